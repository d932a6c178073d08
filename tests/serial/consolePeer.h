// A scripted expander console on the master side of a pseudo-terminal, and a
// virtual clock that knows when that console is silent.
//
// The script runs on its own thread: it takes exactly the bytes it expects
// (everything taken is recorded, so a test can compare the program's bytes
// with the literal request) and sends its answers. The clock lets a read of
// the program wait for real only while the console is busy; once the script
// waits for input or has ended, a wait of the program is a time-out at once
// and moves virtual time on by the full time-out. No test depends on
// elapsed time.
#pragma once

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "osal/osalTime.h"
#include "ptyPair.h"

using Bytes = std::vector<uint8_t>;

inline Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

class ConsolePeer {
public:
    using Script = std::function<void(ConsolePeer&)>;

    explicit ConsolePeer(int master) : master_(master) {}
    ~ConsolePeer() { stop(); }
    ConsolePeer(const ConsolePeer&) = delete;
    ConsolePeer& operator=(const ConsolePeer&) = delete;

    void run(Script script) {
        stop();
        stop_ = false;
        waiting_ = false;
        received_.clear();
        thread_ = std::thread([this, script = std::move(script)] {
            script(*this);
            waiting_ = true;  // the script is over: the console is silent
        });
    }

    // Ends the script (a take() in progress returns short) and joins it.
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

    // Takes exactly `n` bytes from the program (fewer only when stopped or
    // after 10 s of real silence, which fails the comparison of the test).
    Bytes take(size_t n) {
        Bytes out;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (out.size() < n && !stop_ && std::chrono::steady_clock::now() < giveUp) {
            waiting_ = true;
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0 || (p.revents & POLLIN) == 0) continue;
            waiting_ = false;
            uint8_t buf[256];
            const size_t want = std::min(sizeof buf, n - out.size());
            const ssize_t got = read(master_, buf, want);
            if (got <= 0) break;
            out.insert(out.end(), buf, buf + got);
            consumed_ += static_cast<uint64_t>(got);
        }
        waiting_ = false;
        received_.insert(received_.end(), out.begin(), out.end());
        return out;
    }
    uint8_t takeByte() {
        const Bytes b = take(1);
        return b.empty() ? 0 : b[0];
    }

    void send(const Bytes& bytes) {
        size_t off = 0;
        while (off < bytes.size()) {
            const ssize_t n = write(master_, bytes.data() + off, bytes.size() - off);
            if (n <= 0) return;
            off += static_cast<size_t>(n);
        }
    }
    void send(const std::string& text) { send(bytesOf(text)); }

    // A console that keeps talking: sends `chunk` again and again until
    // stopped or `total` bytes went out, never blocking on a program that no
    // longer reads.
    void chatter(const std::string& chunk, uint64_t total) {
        const Bytes bytes = bytesOf(chunk);
        for (uint64_t sent = 0; !stop_ && sent < total;) {
            pollfd p{master_, POLLOUT, 0};
            if (poll(&p, 1, 20) <= 0 || (p.revents & POLLOUT) == 0) continue;
            const ssize_t n = write(master_, bytes.data(), bytes.size());
            if (n < 0 && errno != EAGAIN && errno != EINTR) return;
            if (n > 0) sent += static_cast<uint64_t>(n);
        }
    }

    // An echoing text console: takes one line up to its carriage return,
    // echoing every character, and returns it (without the carriage return).
    std::string echoLine() {
        std::string line;
        for (;;) {
            const Bytes b = take(1);
            if (b.empty()) return line;
            send(b);
            if (b[0] == '\r') return line;
            line.push_back(static_cast<char>(b[0]));
        }
    }

    // Everything the program sent that the script took (valid after stop()).
    const Bytes& received() const { return received_; }

    bool waiting() const { return waiting_; }
    int master() const { return master_; }
    uint64_t consumed() const { return consumed_; }

private:
    int master_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> waiting_{false};
    std::atomic<uint64_t> consumed_{0};
    Bytes received_;
};

// The virtual clock of the console tests. A byte that is there is read at
// once (optionally costing `readyCostMs` of virtual time, to play a console
// that trickles); a wait while the console is silent is a time-out.
class ConsoleClock : public OsalVirtualClock {
public:
    explicit ConsoleClock(const ConsolePeer& peer) : OsalVirtualClock(0, 50), peer_(peer) {}

    void setReadyCostMs(uint64_t ms) { readyCostMs_ = ms; }

    int waitReadable(int fd, uint32_t timeoutMs) override {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            if (readable(fd, 0)) return ready();
            if (peer_.waiting() && pendingForPeer() == 0) {
                // Silent unless bytes still on their way wake the console
                // within a short real window: a long one the first time
                // after the console took something, a short one while it
                // stays silent.
                const uint64_t before = peer_.consumed();
                const int window = before == lastSilentAt_ ? 5 : 50;
                if (readable(fd, window)) return ready();
                if (peer_.waiting() && peer_.consumed() == before && pendingForPeer() == 0) {
                    lastSilentAt_ = before;
                    break;
                }
                continue;
            }
            if (readable(fd, 20)) return ready();
            if (std::chrono::steady_clock::now() >= giveUp) break;
        }
        advanceMs(timeoutMs);
        return 0;
    }

private:
    // Bytes of the program not yet taken by the console script.
    int pendingForPeer() const {
        int n = 0;
        return ioctl(peer_.master(), FIONREAD, &n) == 0 ? n : 0;
    }
    static bool readable(int fd, int ms) {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, ms) > 0;
    }
    int ready() {
        advanceMs(readyCostMs_);
        return 1;
    }

    const ConsolePeer& peer_;
    uint64_t readyCostMs_ = 0;
    uint64_t lastSilentAt_ = UINT64_MAX;
};
