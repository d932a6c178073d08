#include "sim/serial/cliFaults.h"

#include <charconv>

namespace sim::serial {

bool parseCliFault(std::string_view text, CliFaults& faults, std::string& error) {
    const std::size_t eq = text.find('=');
    const std::string_view name = text.substr(0, eq);
    std::optional<uint64_t> number;
    if (eq != std::string_view::npos) {
        std::string_view digits = text.substr(eq + 1);
        int base = 10;
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
            digits.remove_prefix(2);
            base = 16;
        }
        uint64_t v = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || v > 0xFFFFFFFFu) {
            error = "console fault \"" + std::string(text) + "\": N must be a decimal or 0x hexadecimal number";
            return false;
        }
        number = v;
    }
    const bool flag = name == "none" || name == "prompt-garbled" || name == "prompt-blank" ||
                      name == "ful-failed" || name == "wrong-speed";
    const bool counted = name == "stall" || name == "corrupt-block" || name == "short";
    if (!flag && !counted) {
        error = "unknown console fault \"" + std::string(name) + "\" (" + kCliFaultNames + ")";
        return false;
    }
    if (flag && number) {
        error = "console fault " + std::string(name) + " takes no number";
        return false;
    }
    if (counted && !number) {
        error = "console fault " + std::string(name) + " needs =N";
        return false;
    }
    if (name == "none") faults.noConsole = true;
    if (name == "prompt-garbled") faults.garbledPrompt = true;
    if (name == "prompt-blank") faults.blankPrompt = true;
    if (name == "ful-failed") faults.fulFails = true;
    if (name == "wrong-speed") faults.wrongSpeed = true;
    if (name == "stall") faults.stallAfterBlocks = *number;
    if (name == "corrupt-block") {
        if (*number == 0) {
            error = "console fault corrupt-block counts blocks from 1";
            return false;
        }
        faults.corruptBlock = *number;
    }
    if (name == "short") faults.cutAnswer = *number;
    return true;
}

}  // namespace sim::serial
