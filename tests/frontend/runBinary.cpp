#include "runBinary.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifndef TRIVANE_BIN
#error "TRIVANE_BIN must name the program under test"
#endif

namespace {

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

}  // namespace

BinaryRun::BinaryRun(BinaryRun&& other) noexcept
    : exitStatus(other.exitStatus), signal(other.signal), out(std::move(other.out)), dir(std::move(other.dir)) {
    other.dir.clear();
}

BinaryRun::~BinaryRun() {
    if (dir.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

namespace {
BinaryRun runProgram(const std::vector<std::string>& command, const char* stdinText);
}

BinaryRun runTrivane(const std::vector<std::string>& args, const char* stdinText) {
    std::vector<std::string> command{TRIVANE_BIN};
    command.insert(command.end(), args.begin(), args.end());
    return runProgram(command, stdinText);
}

BinaryRun runTrivaneUnderSim(const std::string& simPath, const std::vector<std::string>& simArgs,
                             const std::vector<std::string>& args) {
    std::vector<std::string> command{simPath, "run"};
    command.insert(command.end(), simArgs.begin(), simArgs.end());
    command.push_back("--");
    command.push_back(TRIVANE_BIN);
    command.insert(command.end(), args.begin(), args.end());
    return runProgram(command, nullptr);
}

namespace {

BinaryRun runProgram(const std::vector<std::string>& command, const char* stdinText) {
    BinaryRun run;
    char dirTemplate[] = "/tmp/trivane-fe-XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) return run;
    run.dir = dirTemplate;

    const std::string inputPath = run.dir + "/.stdin";
    {
        const int fd = open(inputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) return run;
        if (stdinText != nullptr && write(fd, stdinText, std::strlen(stdinText)) < 0) {
            close(fd);
            return run;
        }
        close(fd);
    }

    int out[2];
    if (pipe(out) != 0) return run;
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(run.dir.c_str()) != 0) _exit(127);
        const int in = open(inputPath.c_str(), O_RDONLY);
        const int err = open((run.dir + "/.stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || err < 0) _exit(127);
        dup2(in, 0);
        dup2(out[1], 1);
        dup2(err, 2);
        close(out[0]);
        close(out[1]);
        alarm(60);  // a run that hangs fails the test instead of the suite
        std::vector<std::string> copies(command);
        std::vector<char*> argv;
        for (std::string& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    run.out = readAll(out[0]);
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        run.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    return run;
}

}  // namespace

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
