// The far end of an XMODEM transfer, scripted by a test, and the line and
// clock it runs on. Blocks are built and checked here on their own, from the
// protocol's definition, not with the program's code.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "osal/osalTime.h"

namespace xpeer {

using Bytes = std::vector<uint8_t>;

inline constexpr uint8_t SOH = 0x01, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18;

// One 132-byte block: SOH, number, 255 - number, 128 data bytes padded with
// 0x1A, arithmetic checksum of the data.
inline Bytes block(uint8_t number, const Bytes& chunk) {
    Bytes b{SOH, number, static_cast<uint8_t>(255 - number)};
    for (size_t i = 0; i < 128; ++i) b.push_back(i < chunk.size() ? chunk[i] : 0x1A);
    unsigned sum = 0;
    for (size_t i = 3; i < 131; ++i) sum += b[i];
    b.push_back(static_cast<uint8_t>(sum));
    return b;
}

inline Bytes pattern(size_t size, unsigned seed = 7) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>((i * 131 + seed * 17 + (i >> 8)) & 0xff);
    return out;
}

inline Bytes chunkOf(const Bytes& data, size_t index) {
    const size_t from = index * 128;
    const size_t to = std::min(data.size(), from + 128);
    return from >= to ? Bytes{} : Bytes(data.begin() + static_cast<long>(from), data.begin() + static_cast<long>(to));
}

// The line between the program's port and a scripted peer: a stream socket
// pair, one end of which takes the place of the port's descriptor once the
// port has been configured (on a pseudo-terminal, which the settings need).
// What one side writes is readable on the other at once, so the clock below
// can tell exactly when both sides wait for each other.
class Line {
public:
    Line() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
        program_ = fds[0];
        peer_ = fds[1];
    }
    ~Line() {
        closePeer();
        if (program_ >= 0) close(program_);
    }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    bool ok() const { return program_ >= 0 && peer_ >= 0; }
    // Puts the program's end in the place of `descriptor` (closing what was
    // there).
    bool takeOver(int descriptor) const { return dup2(program_, descriptor) == descriptor; }
    int peer() const { return peer_; }
    // The peer goes away: the program's reads see the end, its writes fail.
    void closePeer() {
        if (peer_ >= 0) close(peer_);
        peer_ = -1;
    }
    // Drops what the program has not read yet (a socket has no driver
    // buffer to flush).
    static void discardInput(int descriptor) {
        uint8_t buf[512];
        for (;;) {
            pollfd p{descriptor, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) return;
            if (::read(descriptor, buf, sizeof buf) <= 0) return;
        }
    }

private:
    int program_ = -1;
    int peer_ = -1;
};

class Peer;

// The clock of the XMODEM tests. Sleeps return at once and move it on; a
// wait of the program for the peer returns as soon as the peer's bytes are
// there, and is a time-out at once (moving the clock on by the whole
// time-out) when the peer itself waits with nothing of the program's left to
// read, or its script is over. No result depends on elapsed time. Safe to
// read from the peer's thread.
class PeerClock : public OsalClock {
public:
    void attach(const Peer& peer) { peer_ = &peer; }
    uint64_t monotonicMs() override { return nowUs_.load() / 1000; }
    void sleepMs(uint32_t ms) override { nowUs_ += uint64_t{ms} * 1000; }
    void sleepUs(uint32_t us) override { nowUs_ += us; }
    std::time_t wallTime() override { return static_cast<std::time_t>(nowUs_.load() / 1'000'000); }
    inline int waitReadable(int fd, uint32_t timeoutMs) override;

private:
    inline bool peerSilent(int fd) const;
    static bool readable(int fd, int ms) {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, ms) > 0;
    }

    std::atomic<uint64_t> nowUs_{0};
    const Peer* peer_ = nullptr;
};

// Runs `script` on its own thread against the peer's end of the line;
// joined when the peer goes. A read ends when its bytes are there, after
// `ms` of the clock without a byte, or once the program's call is over
// (join() says so) and nothing more is there.
class Peer {
public:
    Peer(const Line& line, PeerClock& clock) : line_(line), clock_(clock) { clock.attach(*this); }
    ~Peer() { join(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    void run(std::function<void(Peer&)> script) {
        join();
        done_ = false;
        waiting_ = false;
        thread_ = std::thread([this, script = std::move(script)] {
            script(*this);
            waiting_ = true;  // the script is over: silent from now on
        });
    }
    // Called once the program's call has returned.
    void join() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }

    // Exactly `n` bytes, or what came before `ms` of silence.
    Bytes read(size_t n, uint64_t ms = 5000) {
        Bytes out;
        uint64_t quietSince = clock_.monotonicMs();
        // Only a broken test gets here: no script waits this long for real.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (out.size() < n) {
            waiting_ = true;
            pollfd p{line_.peer(), POLLIN, 0};
            if (poll(&p, 1, 1) > 0 && (p.revents & (POLLIN | POLLHUP)) != 0) {
                waiting_ = false;
                ++activity_;
                uint8_t buf[512];
                const ssize_t got = ::read(line_.peer(), buf, std::min(sizeof buf, n - out.size()));
                if (got <= 0) break;
                out.insert(out.end(), buf, buf + got);
                quietSince = clock_.monotonicMs();
                continue;
            }
            // The program wrote its last bytes before its call returned: one
            // more look finds them.
            if (done_) {
                if (poll(&p, 1, 0) > 0) continue;
                break;
            }
            if (clock_.monotonicMs() - quietSince >= ms || std::chrono::steady_clock::now() >= giveUp) break;
        }
        waiting_ = false;
        ++activity_;
        return out;
    }
    int readByte(uint64_t ms = 5000) {
        const Bytes b = read(1, ms);
        return b.empty() ? -1 : b[0];
    }
    void send(const Bytes& bytes) {
        ++activity_;
        size_t off = 0;
        while (off < bytes.size()) {
            const ssize_t n = ::write(line_.peer(), bytes.data() + off, bytes.size() - off);
            ASSERT_GT(n, 0);
            off += static_cast<size_t>(n);
        }
    }
    void send(uint8_t byte) { send(Bytes{byte}); }

    // Everything until `ms` of silence (what the program still says).
    Bytes rest(uint64_t ms = 300) { return read(SIZE_MAX, ms); }

    bool waiting() const { return waiting_; }
    uint64_t activity() const { return activity_; }
    int fd() const { return line_.peer(); }

private:
    const Line& line_;
    PeerClock& clock_;
    std::thread thread_;
    std::atomic<bool> done_{true};
    std::atomic<bool> waiting_{true};  // no script yet: silent
    std::atomic<uint64_t> activity_{0};
};

bool PeerClock::peerSilent(int fd) const {
    if (peer_ == nullptr) return true;
    const uint64_t before = peer_->activity();
    if (!peer_->waiting()) return false;
    int pending = 0;
    if (peer_->fd() >= 0 && ioctl(peer_->fd(), FIONREAD, &pending) != 0) pending = 0;
    if (pending > 0 || readable(fd, 0)) return false;
    return peer_->waiting() && peer_->activity() == before;
}

int PeerClock::waitReadable(int fd, uint32_t timeoutMs) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        if (readable(fd, 0)) return 1;
        if (peerSilent(fd) || std::chrono::steady_clock::now() >= giveUp) break;
        if (readable(fd, 1)) return 1;
    }
    nowUs_ += uint64_t{timeoutMs} * 1000;
    return 0;
}

// The peer clock for a program that keeps waiting through a peer's quiet
// spell (a receiver that answers an EOT only after a second of quiet line,
// a console whose receiver asks with NAK after a pause): every wait that
// ends in a time-out also costs a little real time, so the peer, which
// watches the clock between short polls, sees the time pass and answers
// before the program's own bound has run out.
class PacedClock : public OsalClock {
public:
    // `paceMs`: the real time one time-out costs.
    PacedClock(PeerClock& base, int paceMs) : base_(base), paceMs_(paceMs) {}
    uint64_t monotonicMs() override { return base_.monotonicMs(); }
    void sleepMs(uint32_t ms) override { base_.sleepMs(ms); }
    void sleepUs(uint32_t us) override { base_.sleepUs(us); }
    std::time_t wallTime() override { return base_.wallTime(); }
    int waitReadable(int fd, uint32_t timeoutMs) override {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, paceMs_) > 0) return 1;
        return base_.waitReadable(fd, timeoutMs);
    }

private:
    PeerClock& base_;
    int paceMs_;
};

}  // namespace xpeer
