// The far end of an XMODEM transfer, scripted by a test on the master side of
// a pseudo-terminal. Blocks are built and checked here on their own, from the
// protocol's definition, not with the program's code.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ptyPair.h"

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

// Runs `script` on its own thread against the master side; joined when the
// peer goes. Reads wait in real time, bounded, as a test synchronisation.
class Peer {
public:
    explicit Peer(PtyPair& pty) : pty_(pty) {}
    ~Peer() { join(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    void run(std::function<void(Peer&)> script) {
        thread_ = std::thread([this, script = std::move(script)] { script(*this); });
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

    // Exactly `n` bytes, or what came before `ms` of silence.
    Bytes read(size_t n, int ms = 5000) {
        Bytes out;
        while (out.size() < n) {
            pollfd p{pty_.master(), POLLIN, 0};
            if (poll(&p, 1, ms) <= 0 || (p.revents & POLLIN) == 0) break;
            uint8_t buf[512];
            const ssize_t got = ::read(pty_.master(), buf, std::min(sizeof buf, n - out.size()));
            if (got <= 0) break;
            out.insert(out.end(), buf, buf + got);
        }
        return out;
    }
    int readByte(int ms = 5000) {
        const Bytes b = read(1, ms);
        return b.empty() ? -1 : b[0];
    }
    // Skips bytes until `wanted` arrives; false after `ms` of silence.
    bool waitFor(uint8_t wanted, int ms = 5000) {
        for (;;) {
            const int c = readByte(ms);
            if (c < 0) return false;
            if (c == wanted) return true;
        }
    }
    void send(const Bytes& bytes) { ASSERT_TRUE(pty_.send(bytes.data(), bytes.size())); }
    void send(uint8_t byte) { send(Bytes{byte}); }

    // Everything until `ms` of silence (what the program still says).
    Bytes rest(int ms = 300) { return read(SIZE_MAX, ms); }

private:
    PtyPair& pty_;
    std::thread thread_;
};

}  // namespace xpeer
