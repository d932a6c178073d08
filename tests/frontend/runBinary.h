// Runs the Trivane program in a fresh temporary working directory and
// collects what the shell would see: standard output, standard error and the
// exit status.
//
// Standard error is never dropped: while a BinaryRun with something on its
// standard error is alive, every failing assertion of the test carries that
// text, and a sanitizer report on it fails the test by itself (a sanitizer
// that only reports leaves the exit status alone). A harness step that fails
// (temporary directory, pipe, fork) fails the test too.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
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
    std::string err;      // standard error
    std::string dir;      // the working directory the program ran in (kept for inspection)

    // Attaches standard error to the test's failure messages while the run lives.
    std::unique_ptr<testing::ScopedTrace> errTrace;
};

// Status, signal, standard output and standard error, for a failure message.
std::ostream& operator<<(std::ostream& os, const BinaryRun& run);

// Where the program's standard output goes.
enum class StdoutTo {
    Pipe,        // collected in BinaryRun::out
    DevFull,     // /dev/full: every write fails with ENOSPC
    ClosedPipe,  // a pipe whose reading end is closed before the program starts
};

// `stdinText` is fed to standard input (then it is closed); nullptr gives an
// empty standard input.
BinaryRun runTrivane(const std::vector<std::string>& args, const char* stdinText = nullptr,
                     StdoutTo stdoutTo = StdoutTo::Pipe);

// The same with extra environment entries ("NAME=value").
BinaryRun runTrivaneWithEnv(const std::vector<std::string>& args, const std::vector<std::string>& env);

// The same under the emulator: `trivane-sim run SIMARGS -- Trivane ARGS`
// (the SCSI generic stand-in preloaded, emulated devices behind it).
BinaryRun runTrivaneUnderSim(const std::string& simPath, const std::vector<std::string>& simArgs,
                             const std::vector<std::string>& args);

// Any command under the emulator (`trivane-sim run SIMARGS -- COMMAND`),
// with `stdinText` on its standard input (nullptr: an empty, closed input).
BinaryRun runCommandUnderSim(const std::string& simPath, const std::vector<std::string>& simArgs,
                             const std::vector<std::string>& command, const char* stdinText = nullptr);

// True when `text` holds a report of AddressSanitizer, LeakSanitizer or
// UndefinedBehaviorSanitizer.
bool hasSanitizerReport(const std::string& text);

// The lines of a text, without their line ends.
std::vector<std::string> linesOf(const std::string& text);
