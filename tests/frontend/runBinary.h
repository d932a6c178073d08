// Runs the Trivane program in a fresh temporary working directory and
// collects what the shell would see: standard output and the exit status.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct BinaryRun {
    BinaryRun() = default;
    BinaryRun(BinaryRun&& other) noexcept;
    BinaryRun& operator=(BinaryRun&&) = delete;
    BinaryRun(const BinaryRun&) = delete;
    ~BinaryRun();  // removes the working directory

    int exitStatus = -1;  // the low eight bits the shell sees; -1 when killed by a signal
    int signal = 0;
    std::string out;
    std::string dir;      // the working directory the program ran in (kept for inspection)
};

// `stdinText` is fed to standard input (then it is closed); nullptr gives an
// empty standard input.
BinaryRun runTrivane(const std::vector<std::string>& args, const char* stdinText = nullptr);

// The same under the emulator: `trivane-sim run SIMARGS -- Trivane ARGS`
// (the SCSI generic stand-in preloaded, emulated devices behind it).
BinaryRun runTrivaneUnderSim(const std::string& simPath, const std::vector<std::string>& simArgs,
                             const std::vector<std::string>& args);

// The lines of a text, without their line ends.
std::vector<std::string> linesOf(const std::string& text);
