// Faults of one emulated smart CLI console port, chosen on the trivane-sim
// command line (--console-fault NAME[=N] after the device):
//   none          there is no console on the port: nothing ever answers
//   stall=N       the console answers nothing more once N XMODEM blocks have
//                 crossed the line (either way, counted from 1 over the run)
//   prompt-garbled  the prompt arrives as "\n cnd >" instead of "\n cmd >"
//   prompt-blank  the prompt carries one blank too many: "\n cmd > "
//   corrupt-block=N  the N-th block the console sends (counted from 1 over
//                 the run) leaves with a wrong checksum the first time; a
//                 repeat after the host's NAK is sound
//   short=N       every command's answer (after the echo) is cut after N
//                 characters; the prompt that would follow is lost too
//   ful-failed    every "ful" is answered "Xmodem Transfer Failed"
//   wrong-speed   the console answers at another speed than it reads
//                 (115200 instead of 38400)
// N is decimal, or hexadecimal after "0x".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/serial/serialFaults.h"

namespace sim::serial {

struct CliFaults {
    bool noConsole = false;
    std::optional<uint64_t> stallAfterBlocks;
    bool garbledPrompt = false;
    bool blankPrompt = false;
    std::optional<uint64_t> corruptBlock;
    std::optional<uint64_t> cutAnswer;
    bool fulFails = false;
    bool wrongSpeed = false;

    // What the line itself does about these (the door's own faults).
    SerialFaults lineFaults() const {
        SerialFaults f;
        f.silent = noConsole;
        f.wrongSpeed = wrongSpeed;
        return f;
    }
};

// Adds one NAME[=N] to `faults`; false with `error` when it is not one of the
// names above or its number is missing or out of range.
bool parseCliFault(std::string_view text, CliFaults& faults, std::string& error);

inline constexpr const char* kCliFaultNames =
    "none, stall=N, prompt-garbled, prompt-blank, corrupt-block=N, short=N, ful-failed, wrong-speed";

}  // namespace sim::serial
