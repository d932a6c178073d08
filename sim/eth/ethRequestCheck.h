// How the emulated firmware judges the frames that reach its management
// port before it does anything with them: where a frame ends, whether the
// stream can still be followed, and which header field or command-block byte
// breaks the protocol. Kept apart from the door's sockets and faults so that
// the rules can be read (and tested) on their own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace sim {

namespace eth {

inline constexpr uint8_t kWriteRequest = 1;
inline constexpr uint8_t kReadRequest = 2;
inline constexpr uint8_t kDataFrame = 4;
inline constexpr uint8_t kStatusFrame = 5;
inline constexpr uint8_t kDiscovery = 8;
inline constexpr size_t kDiscoveryRequest = 12;
inline constexpr size_t kRequestHeader = 50;
// The largest transfer a command block can describe (24-bit length).
inline constexpr uint32_t kMaxRequestData = 0xFFFFFF;

uint32_t be32(const uint8_t* p);
void putBe32(uint8_t* p, uint32_t v);

// Buffers 0xC0-0xDF (memory and registers) take a 32-bit address and a
// 16-bit length in the command block; all others a 24-bit offset and length.
inline constexpr bool isAddressBuffer(uint8_t bufferId) { return bufferId >= 0xC0 && bufferId <= 0xDF; }

}  // namespace eth

// What the bytes at the front of a connection are.
struct FrameVerdict {
    enum class Kind {
        NeedMore,   // not a whole frame yet
        Discovery,  // a well-formed discovery request of `length` bytes
        Buffer,     // a buffer request of `length` bytes; `wrong` names a broken field
        Lost,       // the stream cannot be followed (or a discovery request is
                    // malformed, which has no status to refuse it with): `wrong` says why
    };
    Kind kind = Kind::NeedMore;
    size_t length = 0;
    std::string wrong;  // empty: nothing wrong
};

// Judges the frame at the front of `held`. `ssptAddress` is the SSP target
// every buffer request must name (bytes 16-23, in wire order).
FrameVerdict judgeFrame(std::span<const uint8_t> held, const std::array<uint8_t, 8>& ssptAddress);

}  // namespace sim
