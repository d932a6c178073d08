// SIGINT and SIGTERM in the middle of a command, end to end: the program
// runs under the emulator, is stopped while it holds a temporary file (an
// upload's .part beside its target, the binary an XML document was
// converted to) and a serial line at the bootstrap's settings, and must
// leave neither behind; its caller sees it was stopped by the signal.
//
// The program is made to wait where it holds them: a management port that
// answers the first requests and then nothing (its poll really waits, so
// the wait lasts), or the confirmation question with an input that never
// answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/loopback.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Names in `dir` (not recursive), dot files excepted.
Lines namesIn(const fs::path& dir) {
    Lines names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string n = e.path().filename().string();
        if (n[0] != '.') names.push_back(n);
    }
    return names;
}

bool anyEndsWith(const Lines& names, const std::string& tail) {
    for (const std::string& n : names)
        if (n.size() > tail.size() && n.compare(n.size() - tail.size(), tail.size(), tail) == 0) return true;
    return false;
}

struct Stopped {
    bool signalled = false;  // the program was still running when the signal went
    int status = -1;         // the program's status as its shell saw it
    std::string out;
    std::string speedBefore, speedAfter;  // of the serial line, when there is one
    Lines leftInDir, leftInTmp;
};

// What a case runs: emulator options, the program's arguments (words; P is
// the serial line's path), when to stop it and with which signal.
struct Case {
    const char* name;
    Lines sim;
    std::string args;
    // True once the program waits where it should be stopped: given the
    // run directory and its standard output so far.
    std::function<bool(const fs::path& dir, const std::string& out)> ready;
    int signal;
};

// A fresh directory per run, removed afterwards.
struct RunDir {
    RunDir() {
        // No "-" in the path: the command line takes a word with one for an option.
        char tmpl[] = "/tmp/trivaneIntXXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            ADD_FAILURE() << "mkdtemp";
            return;
        }
        path = tmpl;
        fs::create_directory(path / "tmp");
        mkfifo((path / "pipe").c_str(), 0600);
        for (const char* name : {"expander.xml", "trivane_mfg.xsd"})
            fs::copy_file(fs::path(MFG_FIXTURES) / name, path / name);
    }
    ~RunDir() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
    fs::path path;
};

std::string replaced(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

Stopped stopRun(const Case& c) {
    Stopped result;
    RunDir run;
    const fs::path& dir = run.path;
    if (dir.empty()) return result;
    const std::string tty = (dir / "ttyInterrupt").string();
    const fs::path fifo = dir / ".in";
    if (mkfifo(fifo.c_str(), 0600) != 0) {
        ADD_FAILURE() << "mkfifo";
        return result;
    }
    // Held open for writing and never written: a question waits for ever.
    const int input = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    // The inner shell writes its number and becomes the program, so the
    // signal reaches the program itself; the outer one records how it ended
    // and what the line is set to before and after.
    const bool serial = c.args.find("$P") != std::string::npos;
    std::string script = "P=" + tty + "; export P; ";
    if (serial) script += "stty -F $P speed > .speedBefore; ";
    script += "sh -c 'echo $$ > .pid; TMPDIR=tmp exec " + std::string(TRIVANE_BIN) + " " + c.args +
              "' > .out 2>.err; echo $? > .status; ";
    if (serial) script += "stty -F $P speed > .speedAfter; ";
    std::vector<std::string> command{TRIVANE_SIM, "run"};
    for (const std::string& a : c.sim) command.push_back(replaced(a, "$P", tty));
    command.insert(command.end(), {"--", "/bin/sh", "-c", script});
    std::vector<char*> argv;
    for (std::string& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string support = std::string("QUARN_SUPPORT_FILES=") + TRIVANE_SUPPORT_DIR;
    // Socket polls of the emulated host wait as long as they ask: a silent
    // management port holds the program where it is.
    std::string pollCap = "TRIVANE_SIM_POLL_CAP_MS=60000";

    const pid_t sim = fork();
    if (sim == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        const int in = open(fifo.c_str(), O_RDONLY);
        const int out = open(".simout", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        putenv(support.data());
        putenv(pollCap.data());
        alarm(60);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (sim < 0) {
        ADD_FAILURE() << "fork";
        close(input);
        return result;
    }
    // Waits (bounded) until the program is where the case stops it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    pid_t program = 0;
    bool ready = false;
    int st = 0;
    while (!ready && std::chrono::steady_clock::now() < deadline) {
        if (program == 0) program = std::atoi(readText(dir / ".pid").c_str());
        ready = program > 0 && c.ready(dir, readText(dir / ".out"));
        if (ready) break;
        if (waitpid(sim, &st, WNOHANG) == sim) {
            ADD_FAILURE() << "the run ended before it was stopped:\n"
                          << readText(dir / ".out") << readText(dir / ".simout");
            close(input);
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.signalled = ready && kill(program, c.signal) == 0;
    if (!result.signalled) {
        ADD_FAILURE() << "the program never reached the point to stop it:\n" << readText(dir / ".out");
        if (program > 0) kill(program, SIGKILL);
    }
    waitpid(sim, &st, 0);
    close(input);
    fs::remove(fifo);
    result.status = std::atoi(readText(dir / ".status").c_str());
    result.out = readText(dir / ".out");
    result.speedBefore = readText(dir / ".speedBefore");
    result.speedAfter = readText(dir / ".speedAfter");
    result.leftInTmp = namesIn(dir / "tmp");
    for (const std::string& n : namesIn(dir))
        if (n != "tmp" && n != "pipe" && n != "expander.xml" && n != "trivane_mfg.xsd") result.leftInDir.push_back(n);
    return result;
}

std::string joined(const Lines& l) {
    std::string s;
    for (const std::string& n : l) s += n + " ";
    return s;
}

TEST(Interrupt, LeavesNoTemporaryFileAndRestoresTheLine) {
    const std::string eth = loopback::INTERRUPT_UP_PART;
    auto fileEnding = [](const char* where, const char* tail) {
        return [where, tail](const fs::path& dir, const std::string&) {
            return anyEndsWith(namesIn(dir / where), tail);
        };
    };
    auto asking = [](const fs::path&, const std::string& out) {
        return out.find("Are you sure to download file to expander?(y/n):") != std::string::npos;
    };
    const std::vector<Case> cases = {
        // Eight requests answered: the upload's first read is met by
        // silence, with out.bin.XXXXXX.part beside the target.
        {"up over Ethernet, SIGTERM while reading", {"--profile", "vantor", "--eth", eth, "--fault", "eth0:mute=8"},
         "-e " + eth + " up cfg out.bin 1 -y", fileEnding(".", ".part"), SIGTERM},
        {"up over Ethernet, SIGINT while reading", {"--profile", "vantor", "--eth", eth, "--fault", "eth0:mute=8"},
         "-e " + eth + " up cfg out.bin 1 -y", fileEnding(".", ".part"), SIGINT},
        // Written through a FIFO nobody reads: the data waits in TMPDIR.
        {"up to a FIFO, SIGTERM while it waits for a reader", {"--profile", "vantor"},
         "-i 0x5000CCAB00001000 up cfg pipe 1 -y", fileEnding("tmp", ".part"), SIGTERM},
        // The bootstrap is loaded (the line at 57600), the document
        // converted into TMPDIR; the question waits.
        {"down mfg -x over the debug serial port, SIGINT at the question", {"--profile", "vantor", "--serial", "$P"},
         "-x expander.xml -s $P down mfg expander.xml 3", asking, SIGINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Stopped s = stopRun(c);
        if (!s.signalled) continue;
        EXPECT_NE(s.out.find("Initializing Interface."), std::string::npos) << s.out;
        EXPECT_EQ(s.status, 128 + c.signal) << s.out;
        EXPECT_TRUE(s.leftInDir.empty()) << joined(s.leftInDir);
        EXPECT_TRUE(s.leftInTmp.empty()) << joined(s.leftInTmp);
        if (c.args.find("$P") != std::string::npos) {
            EXPECT_FALSE(s.speedBefore.empty());
            EXPECT_EQ(s.speedAfter, s.speedBefore) << "the line was left at another speed";
        }
    }
}

}  // namespace
