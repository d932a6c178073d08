/*
 * Starts a program as a child process in a new temporary directory and gathers its output and end
 * status into a BinaryRun. The public runners only build the command words; runProgram prepares
 * files and pipe, forks, reads standard output to its end, waits, and then reads standard error
 * back from a file. The returned object owns the directory, which its destructor deletes, so
 * anything a test wants from there must be read while the object lives. Failures of the harness
 * are recorded as test failures, and the run still comes back with its default values.
 */
#include "runBinary.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#ifndef TRIVANE_BIN
#error "TRIVANE_BIN must name the program under test"
#endif

namespace {

// Enough of standard error to show a sanitizer report with its stack.
constexpr size_t kErrShown = 16384;

// Reads until end of file, which comes once no process holds the writing end any more. An error
// other than an interrupted call ends the loop too, and the text read so far is returned.
std::string readAll(int fd) {
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    return text;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A text of 20000 bytes is cut to its first 16384 and followed by a note of 3616 more bytes.
std::string shown(const std::string& err) {
    if (err.size() <= kErrShown) return err;
    return err.substr(0, kErrShown) + "\n[... " + std::to_string(err.size() - kErrShown) + " more bytes]\n";
}

// Joins the words with spaces and no quoting: good for a message, not for pasting into a shell
// when a word holds spaces.
std::string commandText(const std::vector<std::string>& command) {
    std::string text;
    for (const std::string& word : command) text += (text.empty() ? "" : " ") + word;
    return text;
}

// Closes a descriptor once.
struct Fd {
    int fd = -1;
    ~Fd() { reset(); }
    // Setting the descriptor to -1 lets the destructor run after an early reset without closing a
    // number that may have been reused.
    void reset() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

// Declared ahead because the runners below call it; the default for env is given here and may not
// be repeated at the definition.
BinaryRun runProgram(const std::vector<std::string>& command, const char* stdinText, StdoutTo stdoutTo,
                     const std::vector<std::string>& env = {});

}  // namespace

BinaryRun::BinaryRun(BinaryRun&& other) noexcept
    : exitStatus(other.exitStatus), signal(other.signal), out(std::move(other.out)), err(std::move(other.err)),
      dir(std::move(other.dir)), errTrace(std::move(other.errTrace)) {
    // A moved-from string has no guaranteed content. Clearing it keeps the source's destructor
    // from deleting the directory the new object now owns.
    other.dir.clear();
}

BinaryRun::~BinaryRun() {
    if (dir.empty()) return;
    // With an error code, remove_all reports file system errors there instead of throwing out of a
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

std::ostream& operator<<(std::ostream& os, const BinaryRun& run) {
    os << "exit status " << run.exitStatus;
    if (run.signal != 0) os << ", signal " << run.signal;
    os << "\n--- standard output ---\n" << run.out;
    if (!run.err.empty()) os << "\n--- standard error ---\n" << shown(run.err);
    return os;
}

bool hasSanitizerReport(const std::string& text) {
    static const char* const kMarks[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                                         "SUMMARY: UndefinedBehaviorSanitizer", "SUMMARY: AddressSanitizer"};
    for (const char* mark : kMarks)
        if (text.find(mark) != std::string::npos) return true;
    return false;
}

BinaryRun runTrivane(const std::vector<std::string>& args, const char* stdinText, StdoutTo stdoutTo) {
    std::vector<std::string> command{TRIVANE_BIN};
    command.insert(command.end(), args.begin(), args.end());
    return runProgram(command, stdinText, stdoutTo);
}

BinaryRun runTrivaneWithEnv(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<std::string> command{TRIVANE_BIN};
    command.insert(command.end(), args.begin(), args.end());
    return runProgram(command, nullptr, StdoutTo::Pipe, env);
}

BinaryRun runTrivaneUnderSim(const std::string& simPath, const std::vector<std::string>& simArgs,
                             const std::vector<std::string>& args) {
    std::vector<std::string> command{simPath, "run"};
    command.insert(command.end(), simArgs.begin(), simArgs.end());
    // Separates the emulator's own arguments from the command it is to run.
    command.push_back("--");
    command.push_back(TRIVANE_BIN);
    command.insert(command.end(), args.begin(), args.end());
    return runProgram(command, nullptr, StdoutTo::Pipe);
}

BinaryRun runCommandUnderSim(const std::string& simPath, const std::vector<std::string>& simArgs,
                             const std::vector<std::string>& command, const char* stdinText) {
    std::vector<std::string> whole{simPath, "run"};
    whole.insert(whole.end(), simArgs.begin(), simArgs.end());
    whole.push_back("--");
    whole.insert(whole.end(), command.begin(), command.end());
    return runProgram(whole, stdinText, StdoutTo::Pipe);
}

namespace {

BinaryRun runProgram(const std::vector<std::string>& command, const char* stdinText, StdoutTo stdoutTo,
                     const std::vector<std::string>& env) {
    BinaryRun run;
    char dirTemplate[] = "/tmp/trivane-fe-XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        return run;
    }
    run.dir = dirTemplate;

    const std::string inputPath = run.dir + "/.stdin";
    const std::string errPath = run.dir + "/.stderr";
    {
        // Input comes from a file, so the child can read it at any pace without the parent feeding
        // it. The inner scope closes the descriptor before the fork.
        Fd input{open(inputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)};
        if (input.fd < 0 || (stdinText != nullptr && write(input.fd, stdinText, std::strlen(stdinText)) < 0)) {
            ADD_FAILURE() << "cannot write " << inputPath << ": " << std::strerror(errno);
            return run;
        }
    }

    int out[2];
    // Close-on-exec drops the child's original pipe ends when the program starts; the copy that
    // dup2 makes on descriptor 1 stays open.
    if (pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return run;
    }
    Fd readEnd{out[0]};
    Fd writeEnd{out[1]};
    // Closed before the fork, so no process holds a reading end and the program's writes to the
    // pipe fail from the first one.
    if (stdoutTo == StdoutTo::ClosedPipe) readEnd.reset();

    // Everything the child needs is made before the fork: after it, only
    // async-signal-safe calls.
    std::vector<std::string> copies(command);
    std::vector<char*> argv;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envCopies(env);

    const pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno) << " (running " << commandText(command) << ")";
        return run;
    }
    if (pid == 0) {
        // The directory changes before execv, so a relative program path would be looked up in the
        // temporary directory.
        if (chdir(run.dir.c_str()) != 0) _exit(127);
        const int in = open(inputPath.c_str(), O_RDONLY);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int outFd = stdoutTo == StdoutTo::DevFull ? open("/dev/full", O_WRONLY) : writeEnd.fd;
        if (in < 0 || err < 0 || outFd < 0) _exit(127);
        dup2(in, 0);
        dup2(outFd, 1);
        dup2(err, 2);
        for (std::string& e : envCopies) putenv(e.data());
        // A pending alarm survives execv, so unless the program handles SIGALRM, a hang ends as a
        // signal in run.signal.
        alarm(60);  // a run that hangs fails the test instead of the suite
        execv(argv[0], argv.data());
        _exit(127);
    }
    // While the parent kept its own writing end, readAll would never see end of file.
    writeEnd.reset();
    // Read before waiting: a child blocked on a full pipe would not exit, and waitpid would hang.
    // Standard error goes to a file, so there is no second pipe to drain.
    if (readEnd.fd >= 0) run.out = readAll(readEnd.fd);
    readEnd.reset();
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited < 0) {
        ADD_FAILURE() << "waitpid: " << std::strerror(errno);
    } else if (WIFEXITED(status)) {
        run.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    run.err = readFile(errPath);
    if (!run.err.empty()) {
        run.errTrace = std::make_unique<testing::ScopedTrace>(
            __FILE__, __LINE__, "standard error of " + commandText(command) + ":\n" + shown(run.err));
    }
    if (hasSanitizerReport(run.err))
        ADD_FAILURE() << "sanitizer report while running " << commandText(command) << ":\n" << shown(run.err);
    // The child leaves with 127 and no output when its setup or execv fails, which is what this
    // combination is taken for.
    if (run.exitStatus == 127 && run.out.empty() && run.err.empty())
        ADD_FAILURE() << "could not start " << commandText(command) << "\n" << shown(run.err);
    return run;
}

}  // namespace

// A final line end adds no empty line, but an empty line inside counts: "a\n\nb\n" gives "a", ""
// and "b", and an empty text gives no lines.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}
