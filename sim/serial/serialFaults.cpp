/*
 * Turns one NAME[=N] text into a setting on a SerialFaults. The text is first cut at its "=" and N
 * is read as a number; the name then picks the field to write and decides whether N is required,
 * optional or forbidden. A call leaves the other fields alone, so repeated calls on one struct add
 * up, and a repeated name replaces its earlier value.
 */
#include "sim/serial/serialFaults.h"

#include <charconv>

namespace sim::serial {

bool splitFaultText(std::string_view text, std::string_view what, std::string_view& name,
                    std::optional<uint64_t>& number, std::string& error) {
    const std::size_t eq = text.find('=');
    // Without "=", eq is npos and the name is the whole text. The view points into `text`, so it
    // must not outlive it.
    name = text.substr(0, eq);
    number.reset();
    if (eq == std::string_view::npos) return true;
    std::string_view digits = text.substr(eq + 1);
    int base = 10;
    // from_chars takes no "0x" prefix itself. A bare "0x" stays decimal, stops at the "x" and is
    // refused below.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
        base = 16;
    }
    uint64_t v = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
    // from_chars stops at the first foreign character, so "12ab" yields 12 with `end` short of the
    // text. The 32-bit cap keeps the later casts to uint32_t lossless.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || v > 0xFFFFFFFFu) {
        error = std::string(what) + " \"" + std::string(text) + "\": N must be a decimal or 0x hexadecimal number";
        return false;
    }
    number = v;
    return true;
}

bool parseSerialFault(std::string_view text, SerialFaults& faults, std::string& error) {
    std::string_view name;
    std::optional<uint64_t> number;
    if (!splitFaultText(text, "serial fault", name, number, error)) return false;
    auto noNumber = [&]() {
        if (!number) return true;
        error = "serial fault " + std::string(name) + " takes no number";
        return false;
    };
    auto needNumber = [&]() {
        if (number) return true;
        error = "serial fault " + std::string(name) + " needs =N";
        return false;
    };
    if (name == "silence") {
        if (!noNumber()) return false;
        faults.silent = true;
    } else if (name == "drop") {
        if (!needNumber()) return false;
        // drop=0 is valid: the line is dead from the first reply byte.
        faults.dropAfter = *number;
    } else if (name == "garbage") {
        faults.garbageBefore = static_cast<uint32_t>(number.value_or(1));
        if (faults.garbageBefore == 0 || faults.garbageBefore > 4096) {
            error = "serial fault garbage takes 1 to 4096 bytes";
            return false;
        }
    } else if (name == "readlen") {
        if (!needNumber()) return false;
        if (*number > 16) {
            error = "serial fault readlen takes 0 to 16 bytes";
            return false;
        }
        faults.readReplyLength = static_cast<uint32_t>(*number);
    } else if (name == "powercut") {
        if (!needNumber()) return false;
        faults.powerCutFlashBytes = *number;
    } else if (name == "flipflash") {
        if (!needNumber()) return false;
        faults.flipFlashByte = *number;
    } else if (name == "refuse") {
        if (!needNumber()) return false;
        // Any address will do: refusesWrite rounds it down, so 0x1006 covers 0x1004 to 0x1007.
        faults.refuseWriteAt = static_cast<uint32_t>(*number);
    } else if (name == "blocknoise") {
        if (!needNumber()) return false;
        // Zero in this field stands for no fault.
        if (*number == 0) {
            error = "serial fault blocknoise takes a period of at least 1";
            return false;
        }
        faults.blockNoiseEvery = *number;
    } else if (name == "greeting12") {
        if (!noNumber()) return false;
        faults.shortGreeting = true;
    } else if (name == "wrong-speed") {
        if (!noNumber()) return false;
        faults.wrongSpeed = true;
    } else {
        error = "unknown serial fault \"" + std::string(name) + "\" (" + kSerialFaultNames + ")";
        return false;
    }
    return true;
}

}  // namespace sim::serial
