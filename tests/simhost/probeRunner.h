// Runs a program with the SCSI generic stand-in preloaded and collects what
// it prints, for the transport tests.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace simtest {

struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;  // standard error
};

// Status, standard output and standard error, for a failure message.
std::ostream& operator<<(std::ostream& os, const ProcessResult& r);

// Runs `argv` with extra environment entries ("NAME=value"), feeding `input`
// on its standard input and capturing standard output and standard error. A
// sanitizer report on standard error, or a harness step that fails (pipe,
// fork), fails the running test with the text.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& input = "");

// The environment that preloads the stand-in and points it at `socket`.
std::vector<std::string> shimEnvironment(const std::string& socket, bool fastTime = true);

std::vector<std::string> lines(const std::string& text);

}  // namespace simtest
