// Helpers of the smart CLI console tests: an emulated expander with its
// console on a pseudo-terminal, and the host's end of the line with a
// checksum XMODEM sender and receiver written here from the protocol's
// description (block layout, NAK start, ACK/NAK per block, EOT), not taken
// from the program.
#pragma once

#include <poll.h>

#include <optional>
#include <string>

#include "../simserial/serialTestSupport.h"
#include "sim/model/flashLayout.h"

namespace clitest {

using serialtest::Bytes;
using serialtest::HostPort;

inline constexpr uint8_t SOH = 0x01, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18;
inline const std::string kPrompt = "\n cmd >";

// One byte within `ms` milliseconds, or nothing.
inline std::optional<uint8_t> readByte(HostPort& port, int ms = 3000) {
    pollfd p{port.fd(), POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return std::nullopt;
    uint8_t b = 0;
    if (::read(port.fd(), &b, 1) != 1) return std::nullopt;
    return b;
}

// Everything up to and including `end`, or what came before the line went
// quiet for `ms` milliseconds.
inline std::string readUntil(HostPort& port, const std::string& end, int ms = 3000) {
    std::string s;
    while (s.size() < end.size() || s.compare(s.size() - end.size(), end.size(), end) != 0) {
        const auto b = readByte(port, ms);
        if (!b) break;
        s.push_back(static_cast<char>(*b));
    }
    return s;
}

// A command line and its answer up to the prompt.
inline std::string command(HostPort& port, const std::string& line) {
    port.send(serialtest::text(line + "\r"));
    return readUntil(port, kPrompt);
}

inline Bytes block(uint8_t number, const Bytes& data, std::size_t at) {
    Bytes b{SOH, number, static_cast<uint8_t>(0xFF - number)};
    for (std::size_t i = 0; i < 128; ++i) b.push_back(at + i < data.size() ? data[at + i] : 0x1A);
    uint8_t sum = 0;
    for (std::size_t i = 3; i < 131; ++i) sum = static_cast<uint8_t>(sum + b[i]);
    b.push_back(sum);
    return b;
}

// Sends `data` once the receiver's NAK has come (text before it is
// skipped). `spoil`: the block (from 1) whose first sending carries a wrong
// checksum. Returns the replies the receiver gave, one letter per block
// sent: "A" ACK, "N" NAK, "C" CAN, "-" nothing; the last letter answers EOT.
inline std::string xmodemSend(HostPort& port, const Bytes& data, std::optional<std::size_t> spoil = {},
                              int ms = 3000) {
    for (;;) {
        const auto b = readByte(port, ms);
        if (!b) return "no start";
        if (*b == NAK) break;
    }
    std::string replies;
    const std::size_t blocks = (data.size() + 127) / 128;
    for (std::size_t i = 0; i < blocks;) {
        Bytes b = block(static_cast<uint8_t>(i + 1), data, i * 128);
        if (spoil && *spoil == i + 1) {
            b.back() ^= 0xFF;
            spoil.reset();
        }
        port.send(b);
        const auto r = readByte(port, ms);
        if (!r) return replies + "-";
        replies += *r == ACK ? 'A' : *r == NAK ? 'N' : *r == CAN ? 'C' : '?';
        if (*r == CAN) return replies;
        if (*r == ACK) ++i;
        if (replies.size() > 4 * blocks + 8) return replies;
    }
    port.send({EOT});
    const auto r = readByte(port, ms);
    replies += !r ? '-' : *r == ACK ? 'A' : '?';
    return replies;
}

struct Received {
    Bytes data;
    std::string replies;  // what this receiver answered: "A", "N" per block, "E" for EOT
    bool complete = false;
};

// Receives after the console's "Start XMODEM receive now" text: NAK to
// start, a good block ACKed and stored, a bad one NAKed.
inline Received xmodemReceive(HostPort& port) {
    Received r;
    readUntil(port, "Start XMODEM receive now\r\n");
    port.send({NAK});
    uint8_t expected = 1;
    for (int guard = 0; guard < 100000; ++guard) {
        const auto h = readByte(port);
        if (!h) return r;
        if (*h == EOT) {
            port.send({ACK});
            r.replies += 'E';
            r.complete = true;
            return r;
        }
        if (*h != SOH) continue;
        Bytes b{SOH};
        while (b.size() < 132) {
            const auto c = readByte(port);
            if (!c) return r;
            b.push_back(*c);
        }
        uint8_t sum = 0;
        for (std::size_t i = 3; i < 131; ++i) sum = static_cast<uint8_t>(sum + b[i]);
        if (sum != b[131] || static_cast<uint8_t>(b[1] + b[2]) != 0xFF) {
            port.send({NAK});
            r.replies += 'N';
            continue;
        }
        if (b[1] == expected) {
            r.data.insert(r.data.end(), b.begin() + 3, b.begin() + 131);
            ++expected;
        }
        port.send({ACK});
        r.replies += 'A';
    }
    return r;
}

// A fresh emulated expander with its smart CLI console.
class CliRig : public serialtest::Rig {
public:
    explicit CliRig(const sim::serial::CliFaults& faults = {}, const std::string& profile = "vantor")
        : Rig(doorOptions(faults), profile) {}

    Bytes flash() {
        std::lock_guard l(lock());
        const auto c = expander().flash().contents();
        return Bytes(c.begin(), c.end());
    }
    // The flash region table as this test reads it from the flash itself.
    sim::FlashLayout layout() {
        std::lock_guard l(lock());
        return sim::readFlashLayout(expander().flash());
    }
    uint64_t boots() {
        std::lock_guard l(lock());
        expander().runWatchdog();
        return expander().bootCount();
    }

    // The host's end, opened and set to 38400 8N1 raw.
    std::unique_ptr<HostPort> open() {
        auto port = std::make_unique<HostPort>(link());
        EXPECT_TRUE(port->ok());
        port->set(B38400, true);
        return port;
    }

private:
    static sim::serial::SerialDoorOptions doorOptions(const sim::serial::CliFaults& faults) {
        sim::serial::SerialDoorOptions o;
        o.smartCliPort = true;
        o.cliFaults = faults;
        o.faults = faults.lineFaults();
        return o;
    }
};

}  // namespace clitest
