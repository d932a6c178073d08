/*
 * Runs a child process to completion for a test and returns its status and both output streams,
 * with helpers that build the child's environment and split its output. The parent feeds standard
 * input through one pipe, drains standard output from another until end of file, and only then
 * reaps the child and reads the error file. That order matters: a child blocked on a full output
 * pipe would never exit if it were waited for first. Failed setup steps are reported as test
 * failures and return a result whose status is still -1.
 */
#include "probeRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sim/host/sgWire.h"

namespace simtest {

namespace {

bool hasSanitizerReport(const std::string& text) {
    static const char* const kMarks[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                                         "SUMMARY: UndefinedBehaviorSanitizer", "SUMMARY: AddressSanitizer"};
    for (const char* mark : kMarks)
        if (text.find(mark) != std::string::npos) return true;
    return false;
}

// Returns only at end of file or on a real error, so on a pipe it blocks until every write end is
// closed. An error yields the text read so far.
std::string readFd(int fd) {
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return text;
    }
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const ProcessResult& r) {
    os << "status " << r.status << "\n--- standard output ---\n" << r.out;
    if (!r.err.empty()) os << "\n--- standard error ---\n" << r.err;
    return os;
}

ProcessResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& input) {
    ProcessResult result;
    // Standard error goes to an unlinked temporary file: a pipe would need
    // both pipes read at once.
    char errTemplate[] = "/tmp/simhost-stderr.XXXXXX";
    const int errFd = mkostemp(errTemplate, O_CLOEXEC);
    if (errFd < 0) {
        ADD_FAILURE() << "mkostemp: " << std::strerror(errno);
        return result;
    }
    // The open descriptor keeps the file alive, so nothing is left in /tmp however the test ends.
    unlink(errTemplate);
    int out[2];
    int in[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        close(errFd);
        return result;
    }
    if (pipe2(in, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        close(out[0]);
        close(out[1]);
        close(errFd);
        return result;
    }
    // Built before the fork: the child makes only async-signal-safe calls.
    std::vector<char*> args;
    // The pointers refer to the caller's strings, which outlive the exec call.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // putenv takes a writable string and keeps the pointer itself, hence copies rather than the
    // const originals.
    std::vector<std::string> envCopies(env);
    const pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno) << " (running " << argv.at(0) << ")";
        for (int fd : {out[0], out[1], in[0], in[1], errFd}) close(fd);
        return result;
    }
    if (pid == 0) {
        // dup2 leaves close-on-exec off on the new descriptor, so 0, 1 and 2 survive the exec
        // while the originals close.
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(errFd, 2);
        for (std::string& e : envCopies) putenv(e.data());
        execv(args[0], args.data());
        // Reached only if the exec fails; 127 is the shell's status for a command not found. _exit
        // skips the exit handlers and stdio buffers inherited from the test process.
        _exit(127);
    }
    // While the parent held this write end, readFd would never see end of file.
    close(out[1]);
    close(in[0]);
    // A child that exits without reading its input then causes a write error instead of killing
    // the test process. The setting is process-wide and stays in force.
    signal(SIGPIPE, SIG_IGN);
    if (!input.empty()) {
        [[maybe_unused]] ssize_t n = write(in[1], input.data(), input.size());
    }
    close(in[1]);
    result.out = readFd(out[0]);
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            ADD_FAILURE() << "waitpid: " << std::strerror(errno);
            close(errFd);
            return result;
        }
    }
    // Death by SIGTERM, signal 15, becomes 143.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The child's descriptor shares this file offset, which stands after whatever it wrote, so
    // rewind first.
    if (lseek(errFd, 0, SEEK_SET) == 0) result.err = readFd(errFd);
    close(errFd);
    if (hasSanitizerReport(result.err))
        ADD_FAILURE() << "sanitizer report while running " << argv.at(0) << ":\n" << result.err;
    return result;
}

// AddressSanitizer normally refuses to start when another preloaded library comes ahead of its
// runtime; the last option turns that check off.
std::vector<std::string> shimEnvironment(const std::string& socket, bool fastTime) {
    std::vector<std::string> env = {
        std::string("LD_PRELOAD=") + TRIVANE_SGSHIM_PATH,
        std::string(sim::wire::kSocketEnv) + "=" + socket,
        "ASAN_OPTIONS=verify_asan_link_order=0",
    };
    if (fastTime) env.push_back(std::string(sim::wire::kFastTimeEnv) + "=1");
    return env;
}

// A final newline adds no empty line, but blank lines inside the text are kept: "a\n\nb\n" gives
// "a", "" and "b".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        const size_t nl = text.find('\n', start);
        out.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return out;
}

}  // namespace simtest
