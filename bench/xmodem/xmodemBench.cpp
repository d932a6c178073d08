// XMODEM throughput on a 115200-baud line. The line is a pseudo-terminal whose
// far end is a paced peer written here on its own (it shares no code with the
// program's XMODEM): every byte it writes leaves one byte time (10 bits) after
// the previous one, and every byte it reads counts as arrived one byte time
// after the previous one, so both directions run at the line rate.
//
// Figures, for an image of 256 KiB by default (first argument: KiB):
//   program sends, peer receives:  bytes/s and the ratio to the line-rate
//                                  bound 128/132 x 11520 B/s (goal >= 0.95)
//   peer sends, program receives:  the same
//   lrzsz sx sends the same image to the same paced receiver: the ratio of
//                                  the program's time to sx's (goal <= 1.0)
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ial/xmodem.h"
#include "osal/osalCom.h"
#include "quarn/quarnTypes.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kBaud = 115200;
constexpr double kLineBytesPerSecond = kBaud / 10.0;
constexpr double kBoundBytesPerSecond = 128.0 / 132.0 * kLineBytesPerSecond;
constexpr auto kByteTime = std::chrono::nanoseconds(1'000'000'000ull * 10 / kBaud);

constexpr uint8_t SOH = 0x01, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18;

// The peer's end of the line: a pseudo-terminal master.
class PacedEnd {
public:
    explicit PacedEnd(int fd) : fd_(fd) {}

    // The bytes leave back to back from the moment the line is free; each
    // is handed over when its last bit would have arrived.
    bool write(const uint8_t* data, size_t size) {
        const auto start = std::max(txFree_, Clock::now());
        for (size_t i = 0; i < size; ++i) {
            txFree_ = start + kByteTime * static_cast<long>(i + 1);
            std::this_thread::sleep_until(txFree_);
            if (::write(fd_, data + i, 1) != 1) return false;
        }
        return true;
    }
    bool write(uint8_t byte) { return write(&byte, 1); }

    // Exactly `size` bytes, each counted as arrived one byte time after the
    // previous (or after it was read, on an idle line); returns once the
    // last of them has arrived. False after `timeoutMs` without data.
    bool read(uint8_t* out, size_t size, int timeoutMs = 15'000, bool waitArrival = true) {
        size_t got = 0;
        Clock::time_point last{};
        while (got < size) {
            if (head_ == pending_.size()) {
                pending_.clear();
                head_ = 0;
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, timeoutMs) <= 0) return false;
                uint8_t buf[4096];
                const ssize_t n = ::read(fd_, buf, sizeof buf);
                if (n <= 0) return false;
                const auto now = Clock::now();
                for (ssize_t i = 0; i < n; ++i) {
                    rxDone_ = std::max(rxDone_, now) + kByteTime;
                    pending_.push_back({buf[i], rxDone_});
                }
            }
            while (got < size && head_ < pending_.size()) {
                last = consumed_ = pending_[head_].arrives;
                out[got++] = pending_[head_++].byte;
            }
        }
        if (waitArrival) std::this_thread::sleep_until(last);
        return true;
    }
    int readByte(int timeoutMs = 15'000) {
        uint8_t b = 0;
        return read(&b, 1, timeoutMs) ? b : -1;
    }
    // Waits until the bytes taken so far have arrived.
    void settle() { std::this_thread::sleep_until(consumed_); }
    // A block's first byte: no need to wait for it, the wait for the block's
    // last byte covers it.
    int readHeader() {
        uint8_t b = 0;
        return read(&b, 1, 15'000, false) ? b : -1;
    }

private:
    struct Arrival {
        uint8_t byte;
        Clock::time_point arrives;
    };
    int fd_;
    Clock::time_point txFree_{};
    Clock::time_point rxDone_{};
    Clock::time_point consumed_{};
    std::vector<Arrival> pending_;
    size_t head_ = 0;
};

// Sleeps of the pacing thread end as close to their deadline as the kernel
// allows (the default slack of 50 us is half a byte time).
void finePacing() { prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

uint8_t sum(const uint8_t* data) {
    unsigned s = 0;
    for (int i = 0; i < 128; ++i) s += data[i];
    return static_cast<uint8_t>(s);
}

struct Timing {
    bool ok = false;
    double seconds = 0;  // first NAK to the ACK of EOT, on the peer's side
    Bytes data;
};

// Checksum-mode receiver.
Timing receive(PacedEnd& line) {
    Timing t;
    const auto start = Clock::now();
    line.write(NAK);
    uint8_t expected = 1;
    for (;;) {
        const int header = line.readHeader();
        if (header == EOT) {
            line.settle();  // the EOT has arrived
            line.write(ACK);
            t.seconds = std::chrono::duration<double>(Clock::now() - start).count();
            t.ok = true;
            return t;
        }
        if (header != SOH) return t;
        uint8_t body[131];
        if (!line.read(body, sizeof body)) return t;
        if (body[0] == expected && body[1] == 255 - expected && sum(body + 2) == body[130]) {
            t.data.insert(t.data.end(), body + 2, body + 130);
            ++expected;
            line.write(ACK);
        } else if (body[0] == static_cast<uint8_t>(expected - 1)) {
            line.write(ACK);
        } else {
            line.write(NAK);
        }
    }
}

// Checksum-mode sender.
Timing send(PacedEnd& line, const Bytes& data) {
    Timing t;
    if (line.readByte() != NAK) return t;
    const auto start = Clock::now();
    uint8_t number = 0;
    for (size_t off = 0; off < data.size(); off += 128) {
        ++number;
        uint8_t block[132];
        std::memset(block, 0x1A, sizeof block);
        block[0] = SOH;
        block[1] = number;
        block[2] = static_cast<uint8_t>(255 - number);
        std::memcpy(block + 3, data.data() + off, std::min<size_t>(128, data.size() - off));
        block[131] = sum(block + 3);
        for (int tries = 0;; ++tries) {
            if (tries == 10 || !line.write(block, sizeof block)) return t;
            const int reply = line.readByte();
            if (reply == ACK) break;
            if (reply < 0 || reply == CAN) return t;
        }
    }
    line.write(EOT);
    if (line.readByte() != ACK) return t;
    t.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    t.ok = true;
    return t;
}

struct Pty {
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        char name[128];
        if (ptsname_r(master, name, sizeof name) == 0) path = name;
    }
    ~Pty() {
        if (master >= 0) close(master);
    }
    int master = -1;
    std::string path;
};

Bytes image(size_t size) {
    Bytes out(size);
    uint32_t x = 0x2545F491;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return out;
}

OsalSerialPortPtr openProgramEnd(const Pty& pty) {
    // The program's line: 115200 8N1, no pauses.
    OsalSerialPortPtr port(osal_serialPortOpen(pty.path.c_str()));
    const SerialParams line{OSAL_SERIAL_BAUD_115200, 8, 1, 0, 0, 0, 0};
    if (port == nullptr || osal_serialPortSetParam(port.get(), &line) != OSAL_SERIAL_OK) return nullptr;
    return port;
}

void report(const char* what, const Timing& t, size_t size) {
    if (!t.ok) {
        std::printf("%-34s FAILED\n", what);
        return;
    }
    const double rate = static_cast<double>(size) / t.seconds;
    std::printf("%-34s %8.2f s  %8.0f B/s  %.3f of the line-rate bound\n", what, t.seconds, rate,
                rate / kBoundBytesPerSecond);
}

// lrzsz's sx on the pseudo-terminal slave, our paced receiver on the master.
Timing sxToPacedReceiver(const Bytes& data) {
    Timing t;
    const auto dir = std::filesystem::temp_directory_path() / ("trivane-xmodem-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "image.bin";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                static_cast<std::streamsize>(data.size()));
    Pty pty;
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        const int tty = open(pty.path.c_str(), O_RDWR | O_NOCTTY);
        if (tty < 0) _exit(125);
        dup2(tty, 0);
        dup2(tty, 1);
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 2);
        execlp("sx", "sx", "-X", "-b", "-q", "image.bin", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Give sx its terminal before the first NAK, as a console would be ready.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    PacedEnd line(pty.master);
    finePacing();
    t = receive(line);
    int status = 0;
    for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    std::filesystem::remove_all(dir);
    return t;
}

Timing programSends(const Bytes& data) {
    QuarnInstance owner{};
    Timing t;
    Pty pty;
    OsalSerialPortPtr port = openProgramEnd(pty);
    if (port == nullptr) return t;
    XmodemLink link{&owner, port.get()};
    PacedEnd line(pty.master);
    std::thread peer([&] {
        finePacing();
        t = receive(line);
    });
    const int r = xFileTransByte(&link, data.data(), static_cast<uint32_t>(data.size()));
    peer.join();
    t.ok = t.ok && r == XMODEM_OK && t.data == data;
    return t;
}

Timing programReceives(const Bytes& data) {
    QuarnInstance owner{};
    Timing t;
    Pty pty;
    OsalSerialPortPtr port = openProgramEnd(pty);
    if (port == nullptr) return t;
    XmodemLink link{&owner, port.get()};
    PacedEnd line(pty.master);
    std::thread peer([&] {
        finePacing();
        t = send(line, data);
    });
    Bytes destination(data.size());
    const int r = xFileRcveByte(&link, destination.data(), static_cast<uint32_t>(data.size()));
    peer.join();
    t.ok = t.ok && r == XMODEM_OK && destination == data;
    return t;
}

// The fastest of the rounds: the machine's other load only ever slows a run.
Timing best(const std::vector<Timing>& runs) {
    Timing b;
    for (const auto& t : runs) {
        if (!t.ok) return Timing{};
        if (!b.ok || t.seconds < b.seconds) b = t;
    }
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t kib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const Bytes data = image(kib * 1024);
    std::printf("XMODEM at %u baud, %zu KiB image, line-rate bound %.0f B/s, best of %d rounds\n", kBaud, kib,
                kBoundBytesPerSecond, rounds);

    // The program and sx send in turns, so both meet the same load.
    std::vector<Timing> sends, sxSends, receives;
    for (int i = 0; i < rounds; ++i) {
        sends.push_back(programSends(data));
        Timing sx = sxToPacedReceiver(data);
        sx.ok = sx.ok && sx.data == data;
        sxSends.push_back(sx);
        receives.push_back(programReceives(data));
        std::printf("round %d: program send %.2f s, sx send %.2f s, program receive %.2f s\n", i + 1,
                    sends.back().seconds, sxSends.back().seconds, receives.back().seconds);
    }
    const Timing send = best(sends), sx = best(sxSends), receive = best(receives);
    report("program sends, paced receiver", send, data.size());
    report("paced sender, program receives", receive, data.size());
    report("sx sends, paced receiver", sx, data.size());
    if (send.ok && sx.ok) std::printf("program send time / sx send time: %.3f\n", send.seconds / sx.seconds);
    return send.ok && receive.ok && sx.ok ? 0 : 1;
}
