// Two pseudo-terminals joined by a relay thread, like a null-modem cable
// between two serial ports: each end is a terminal of its own, so one side's
// flush (a receiver that discards its line after its last answer) cannot
// discard what the other side has yet to read, as it can when both sides
// share one pseudo-terminal. With a baud rate the cable takes a line's time
// per byte (10 bits), so a peer that flushes its input right after its own
// answer does not lose a reply that no real line could deliver that soon.
//
// The peer reads its terminal and writes into a pipe (peerOutput): a
// pseudo-terminal's drain does not wait for the far side to take the bytes,
// so a peer that drains and then flushes its terminal (as rx does after its
// last ACK) would otherwise throw away its own answer before the relay took
// it; a real line sends it first.
#pragma once

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <thread>

#include "ptyPair.h"

class PtyCable {
public:
    explicit PtyCable(uint32_t baud = 0) : byteNs_(baud == 0 ? 0 : 10'000'000'000ull / baud) {
        if (!a_.ok() || !b_.ok() || pipe2(stop_, O_CLOEXEC) != 0 || pipe2(peerOut_, O_CLOEXEC) != 0) return;
        // Hold each far end open so a relay read never sees a hang-up while
        // one side is between processes.
        holdA_ = open(a_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        holdB_ = open(b_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        // Both ends start raw, like serial ports: no echo, no line editing,
        // no character translation, whatever the process on them sets later.
        for (int fd : {holdA_, holdB_}) {
            termios t{};
            if (fd >= 0 && tcgetattr(fd, &t) == 0) {
                cfmakeraw(&t);
                tcsetattr(fd, TCSANOW, &t);
            }
        }
        relay_ = std::thread([this] { run(); });
    }
    ~PtyCable() {
        if (relay_.joinable()) {
            const char x = 0;
            (void)!write(stop_[1], &x, 1);
            relay_.join();
        }
        for (int fd : {stop_[0], stop_[1], peerOut_[0], peerOut_[1], holdA_, holdB_}) {
            if (fd >= 0) close(fd);
        }
    }
    PtyCable(const PtyCable&) = delete;
    PtyCable& operator=(const PtyCable&) = delete;

    bool ok() const { return relay_.joinable() && holdA_ >= 0 && holdB_ >= 0; }
    // The program's end (opened by path) and the peer's end.
    const std::string& programPath() const { return a_.slavePath(); }
    const std::string& peerPath() const { return b_.slavePath(); }
    // Where the peer writes (its standard output).
    int peerOutput() const { return peerOut_[1]; }

private:
    void run() {
        for (;;) {
            pollfd p[4] = {{a_.master(), POLLIN, 0},
                           {b_.master(), POLLIN, 0},
                           {peerOut_[0], POLLIN, 0},
                           {stop_[0], POLLIN, 0}};
            if (poll(p, 4, 1000) < 0) return;
            if (p[3].revents != 0) return;
            if ((p[0].revents & POLLIN) != 0) copy(a_.master(), b_.master());
            if ((p[1].revents & POLLIN) != 0) copy(b_.master(), a_.master());
            if ((p[2].revents & POLLIN) != 0) copy(peerOut_[0], a_.master());
        }
    }
    void copy(int from, int to) {
        char buf[4096];
        const ssize_t n = read(from, buf, sizeof buf);
        if (byteNs_ == 0) {
            for (ssize_t off = 0; n > 0 && off < n;) {
                const ssize_t w = write(to, buf + off, static_cast<size_t>(n - off));
                if (w <= 0) return;
                off += w;
            }
            return;
        }
        // Each byte arrives one byte time after the previous one (or after
        // it was read, when the line was idle).
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        for (ssize_t i = 0; i < n; ++i) {
            const uint64_t ns = static_cast<uint64_t>(next.tv_nsec) + byteNs_;
            next.tv_sec += static_cast<time_t>(ns / 1'000'000'000u);
            next.tv_nsec = static_cast<long>(ns % 1'000'000'000u);
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
            }
            if (write(to, buf + i, 1) != 1) return;
        }
    }

    uint64_t byteNs_;
    PtyPair a_;
    PtyPair b_;
    int stop_[2] = {-1, -1};
    int peerOut_[2] = {-1, -1};
    int holdA_ = -1;
    int holdB_ = -1;
    std::thread relay_;
};
