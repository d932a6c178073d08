// A firmware download over the smart CLI console with the emulator pacing the
// line (each byte 10 bit times at 38400 baud) on its real clock, beside lrzsz
// sx sending the same image over the same paced line to the same console's
// XMODEM receiver ("fdl" started by hand, then sx on the console's terminal).
//
// Printed: the bytes each way for both, the program's time / sx's, and the
// program's time against the bound: the line time of the bytes that must
// cross (the image out in 132-byte blocks per 128, the read-back of it in
// the same blocks) plus the fixed pause after every write the program makes
// on the console, whose count is measured on an unpaced run under strace.
//
//   build/bench/cli/bench_cli [IMAGE_BYTES]     (default 1 MiB)
//   bench_cli --sx PORT FILE TIMES             (run by the emulator: the sx side)
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kLineBytesPerSecond = 38400.0 / 10.0;
constexpr double kWritePauseSeconds = 0.020;  // after every write in connection modes 1 and 2
constexpr const char* kPrompt = "\n cmd >";

int shell(const std::string& command) {
    const int st = std::system(command.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Counts {
    unsigned long long received = 0, sent = 0;  // by the console
};

Counts readCounts(const fs::path& p, std::string* slave = nullptr) {
    Counts c;
    std::ifstream in(p);
    std::string path, w1, w2;
    in >> path >> w1 >> c.received >> w2 >> c.sent;
    if (slave != nullptr) *slave = path;
    return c;
}

// ---- the sx side, run inside the emulator's run ----

// Reads from the console until `until` has come (the bytes after it stay in
// the terminal for whoever reads next); false after 20 s of silence.
bool readUntil(int fd, const std::string& until, std::string* seen = nullptr) {
    std::string text;
    while (text.size() < until.size() || text.compare(text.size() - until.size(), until.size(), until) != 0) {
        pollfd p{fd, POLLIN, 0};
        char c = 0;
        if (poll(&p, 1, 20'000) <= 0 || read(fd, &c, 1) != 1) {
            std::fprintf(stderr, "no \"%s\" from the console after \"%s\"\n", until.c_str(), text.c_str());
            return false;
        }
        text.push_back(c);
    }
    if (seen != nullptr) *seen = text;
    return true;
}

bool writeAll(int fd, const std::string& s) { return write(fd, s.data(), s.size()) == static_cast<ssize_t>(s.size()); }

int sxSide(const char* port, const char* file, const char* timesPath) {
    const int fd = open(port, O_RDWR | O_NOCTTY);
    if (fd < 0) return 3;
    termios t{};
    if (tcgetattr(fd, &t) != 0) return 3;
    cfmakeraw(&t);
    cfsetispeed(&t, B38400);
    cfsetospeed(&t, B38400);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) != 0) return 3;
    // The region is made ready outside the timing, as sx knows nothing of it.
    if (!writeAll(fd, "\r") || !readUntil(fd, kPrompt)) return 4;
    if (!writeAll(fd, "regerase 01\r") || !readUntil(fd, kPrompt)) return 4;

    const auto t0 = Clock::now();
    if (!writeAll(fd, "fdl 81 00000000 y\r") || !readUntil(fd, "Start XMODEM send now\r\n")) return 5;
    // The console's NAK is still in the terminal: sx takes it as its start.
    // sx talks through pipes relayed here, not on the terminal itself: on
    // leaving, it restores its terminal with a flush of the unread input,
    // which would take the console's closing text with it.
    int toSx[2], fromSx[2];
    if (pipe(toSx) != 0 || pipe(fromSx) != 0) return 5;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(toSx[0], 0);
        dup2(fromSx[1], 1);
        for (int p : {toSx[0], toSx[1], fromSx[0], fromSx[1], fd}) close(p);
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 2);
        execlp("sx", "sx", "-X", "-b", "-q", file, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(toSx[0]);
    close(fromSx[1]);
    std::string fromConsole;  // everything the console said during the transfer
    for (bool sxOpen = pid > 0; sxOpen;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {fromSx[0], POLLIN, 0}};
        if (poll(p, 2, 30'000) <= 0) break;
        char buf[512];
        if (p[0].revents & POLLIN) {
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            fromConsole.append(buf, static_cast<size_t>(n));
            if (write(toSx[1], buf, static_cast<size_t>(n)) != n) {}  // sx may be gone already
        }
        if (p[1].revents & (POLLIN | POLLHUP)) {
            const ssize_t n = read(fromSx[0], buf, sizeof buf);
            if (n <= 0) sxOpen = false;
            else if (write(fd, buf, static_cast<size_t>(n)) != n) break;
        }
    }
    close(toSx[1]);
    close(fromSx[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 6;
    const auto t1 = Clock::now();  // sx has its EOT acknowledged
    std::string closing;
    if (fromConsole.find(kPrompt) == std::string::npos && !readUntil(fd, kPrompt, &closing)) return 7;
    closing = fromConsole + closing;
    const auto t2 = Clock::now();  // the console has written the data and said so
    std::ofstream(timesPath) << std::chrono::duration<double>(t1 - t0).count() << " "
                             << std::chrono::duration<double>(t2 - t0).count() << "\n";
    const std::string expect = std::to_string(fs::file_size(file)) + " bytes written";
    if (closing.find(expect) != std::string::npos) return 0;
    std::fprintf(stderr, "the console closed with \"%s\"\n", closing.substr(closing.size() > 80 ? closing.size() - 80 : 0).c_str());
    return 8;
}

// The number of write calls the program makes on the console's terminal,
// counted by strace on an unpaced run in the emulator's fast time; -1 when
// strace is missing or the run failed.
long countWrites(const std::string& sim, const fs::path& work, const std::string& downArgs) {
    if (shell("command -v strace >/dev/null") != 0) return -1;
    const fs::path state = work / "stateCount", port = work / "cliCount", counts = work / "countsCount",
                   trace = work / "strace.txt";
    if (shell(sim + " init --state " + state.string() + " --profile vantor >/dev/null") != 0) return -1;
    const std::string run = "QUARN_SUPPORT_FILES=" + std::string(SUPPORT_DIR) + " " + sim + " run --state " +
                            state.string() + " --console " + port.string() + " --serial-counts " +
                            counts.string() + " -- strace -f -qq -y -e trace=write -o " + trace.string() + " " +
                            TRIVANE_PROGRAM + " -c " + port.string() + " " + downArgs + " >/dev/null 2>&1";
    if (shell(run) != 0) return -1;
    std::string slave;
    readCounts(counts, &slave);
    if (slave.empty()) return -1;
    const std::string tag = "<" + slave + ">";
    std::ifstream in(trace);
    long writes = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find("write(") != std::string::npos && line.find(tag) != std::string::npos) ++writes;
    return writes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--sx") return sxSide(argv[2], argv[3], argv[4]);
    const unsigned long size = argc > 1 ? std::strtoul(argv[1], nullptr, 0) : 0x100000;
    if (size < 0x20000 || size > 0x100000 || size % 128 != 0) {
        std::fprintf(stderr, "image size: a multiple of 128 from 128 KiB to 1 MiB\n");
        return 2;
    }
    char pattern[] = "/tmp/trivanebenchcli.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const fs::path work = pattern;
    const std::string sim = TRIVANE_SIM;
    const fs::path image = work / "image.fw";
    if (shell(std::string(MAKE_IMAGE) + " " + image.string() + " " + std::to_string(size)) != 0) return 1;
    const std::string downArgs = "down fw " + image.string() + " 1 -y";
    const std::string self = fs::canonical("/proc/self/exe").string();

    const long writes = countWrites(sim, work, downArgs);

    // The program: open, identification, query, erase, transfer, read-back.
    const fs::path state = work / "state", port = work / "cli0", counts = work / "counts";
    if (shell(sim + " init --state " + state.string() + " --profile vantor >/dev/null") != 0) return 1;
    const std::string paced = "QUARN_SUPPORT_FILES=" + std::string(SUPPORT_DIR) + " " + sim + " run --state " +
                              state.string() + " --real-time --pace --console " + port.string() +
                              " --serial-counts " + counts.string() + " -- ";
    const auto t0 = Clock::now();
    const int rc = shell(paced + TRIVANE_PROGRAM + " -c " + port.string() + " " + downArgs + " >" +
                         (work / "out.txt").string() + " 2>&1");
    const double programSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const Counts program = readCounts(counts);

    // sx on a fresh device, over the same paced console.
    const fs::path sxState = work / "stateSx", sxCounts = work / "countsSx", times = work / "times";
    if (shell(sim + " init --state " + sxState.string() + " --profile vantor >/dev/null") != 0) return 1;
    const std::string sxRun = "QUARN_SUPPORT_FILES=" + std::string(SUPPORT_DIR) + " " + sim + " run --state " +
                              sxState.string() + " --real-time --pace --console " + port.string() +
                              " --serial-counts " + sxCounts.string() + " -- " + self + " --sx " + port.string() +
                              " " + image.string() + " " + times.string() + " >" + (work / "sxout.txt").string() +
                              " 2>&1";
    const int sxRc = shell(sxRun);
    const Counts sx = readCounts(sxCounts);
    double sxSeconds = 0, sxClosedSeconds = 0;
    std::ifstream(times) >> sxSeconds >> sxClosedSeconds;

    const double blocks = std::ceil(static_cast<double>(size) / 128.0);
    const double mustCross = 2 * blocks * 132;  // out, and the read-back in
    const double lineSeconds = mustCross / kLineBytesPerSecond;
    const double pauseSeconds = writes > 0 ? static_cast<double>(writes) * kWritePauseSeconds : 0;
    const double bound = lineSeconds + pauseSeconds;

    std::printf("down fw of %lu bytes over the smart CLI console, paced at 38400 baud (real time)\n", size);
    std::printf("%-30s %10s %10s %9s\n", "", "host->dev", "dev->host", "seconds");
    std::printf("%-30s %10llu %10llu %9.1f%s\n", "Trivane -c down fw", program.received, program.sent,
                programSeconds, rc == 0 ? "" : "  (FAILED)");
    std::printf("%-30s %10llu %10llu %9.1f%s\n", "sx -X (fdl by hand)", sx.received, sx.sent, sxSeconds,
                sxRc == 0 ? "" : "  (FAILED)");
    std::printf("  sx to the console's closing text: %.1f s\n", sxClosedSeconds);
    std::printf("bytes that must cross: %.0f (line time %.1f s)\n", mustCross, lineSeconds);
    if (writes > 0)
        std::printf("writes on the console: %ld; fixed pauses %ld x 20 ms = %.1f s\n", writes, writes, pauseSeconds);
    else
        std::printf("writes on the console: not counted (strace missing or its run failed)\n");
    std::printf("bound (line time + fixed pauses): %.1f s\n", bound);
    if (sxSeconds > 0)
        std::printf("program time / sx time: %.2f   (/ twice sx's, as the program also reads the image back: %.2f)\n",
                    programSeconds / sxSeconds, programSeconds / (2 * sxSeconds));
    std::printf("program time / bound: %.2f   bound / program time: %.2f (goal >= 0.9)\n", programSeconds / bound,
                bound / programSeconds);
    std::printf("program time / line time alone: %.2f\n", programSeconds / lineSeconds);
    if (rc != 0) std::fprintf(stderr, "%s\n", slurp(work / "out.txt").c_str());
    if (sxRc != 0) std::fprintf(stderr, "sx side ended with %d\n%s\n", sxRc, slurp(work / "sxout.txt").c_str());
    std::error_code ec;
    fs::remove_all(work, ec);
    return rc == 0 && sxRc == 0 ? 0 : 1;
}
