// Faults of one emulated debug serial port, chosen on the trivane-sim
// command line (--serial-fault NAME[=N] after the device):
//   silence       the consoles read every request and never answer
//   drop=N        the line goes dead after N reply bytes
//   garbage=N     N bytes of line noise before every reply (default 1)
//   readlen=N     the bootstrap's single-read replies are N bytes long (0-16)
//                 instead of 9 (dword) or 6 (byte)
//   greeting12    the debug monitor answers the identification request in
//                 its 12-character form instead of the 17-character one
//   wrong-speed   replies go out at another speed than the console runs at
//                 (57600 for 115200 and the other way round)
//   flipflash=N   byte N of the bootstrap's flash programming data (counted
//                 from 0 over every flash command) arrives inverted, as over
//                 a line that corrupts one byte the protocol does not check
//   blocknoise=N  one byte of line noise before every Nth block-read reply
//                 of the bootstrap (the Nth, the 2Nth, ...): a burst on the
//                 line just as a reply begins
//   powercut=N    the power fails once N bytes of flash programming data have
//                 arrived: the flash command being received is lost, nothing
//                 answers any more, and the flash stays as the cut left it
//   refuse=N      writes that reach the dword at address N through the port
//                 are refused, as by a locked register: the monitor and the
//                 bootstrap answer them as any write the bus refuses
// N is decimal, or hexadecimal after "0x".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim::serial {

struct SerialFaults {
    bool silent = false;
    std::optional<uint64_t> dropAfter;
    uint32_t garbageBefore = 0;
    std::optional<uint32_t> readReplyLength;
    bool shortGreeting = false;
    bool wrongSpeed = false;
    std::optional<uint64_t> flipFlashByte;
    std::optional<uint64_t> powerCutFlashBytes;
    std::optional<uint32_t> refuseWriteAt;
    uint64_t blockNoiseEvery = 0;  // 0: none

    // True when a write of `width` bytes at `address` touches the refused
    // dword.
    bool refusesWrite(uint32_t address, uint8_t width) const {
        if (!refuseWriteAt) return false;
        const uint64_t dword = *refuseWriteAt & ~3u;
        return address < dword + 4 && dword < uint64_t{address} + width;
    }
};

// Splits NAME[=N] (N decimal, or hexadecimal after "0x", up to 32 bits);
// false with `error`, which names the fault as `what`, when N is malformed.
bool splitFaultText(std::string_view text, std::string_view what, std::string_view& name,
                    std::optional<uint64_t>& number, std::string& error);

// Adds one NAME[=N] to `faults`; false with `error` when it is not one of the
// names above or its number is missing or out of range.
bool parseSerialFault(std::string_view text, SerialFaults& faults, std::string& error);

// The fault names for usage messages.
inline constexpr const char* kSerialFaultNames =
    "silence, drop=N, garbage[=N], readlen=N, greeting12, wrong-speed, flipflash=N, blocknoise=N, powercut=N, "
    "refuse=N";

}  // namespace sim::serial
