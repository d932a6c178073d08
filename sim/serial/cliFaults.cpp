/*
 * Turns one console fault, given as a name with an optional number, into a setting in CliFaults.
 */
#include "sim/serial/cliFaults.h"


namespace sim::serial {

// Sets one field and leaves the others alone, so calls on the same `faults` add up. On failure
// `faults` is unchanged and `error` says why.
bool parseCliFault(std::string_view text, CliFaults& faults, std::string& error) {
    std::string_view name;
    std::optional<uint64_t> number;
    if (!splitFaultText(text, "console fault", name, number, error)) return false;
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
    // Zero is accepted and differs from unset: the console is then silent from the start.
    if (name == "stall") faults.stallAfterBlocks = *number;
    if (name == "corrupt-block") {
        // The console raises its block counter before comparing, so 0 would never match.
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
