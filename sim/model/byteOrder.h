// Little- and big-endian field access for the emulator. Expander-side data is
// little-endian; SCSI command blocks and their descriptors are big-endian.
// Callers bound every offset before they call these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace sim {

inline uint16_t getLe16(std::span<const uint8_t> b, std::size_t at) {
    // Both bytes promote to int before the shift, so the high one keeps its bits: bytes 34 12 in
    // hex give 0x1234.
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
inline uint32_t getLe32(std::span<const uint8_t> b, std::size_t at) {
    // Each byte is widened to unsigned first, since a promoted int shifted left by 24 could reach
    // the sign bit.
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
inline void setLe16(std::span<uint8_t> b, std::size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void setLe32(std::span<uint8_t> b, std::size_t at, uint32_t v) {
    // Byte i takes the bits from 8 * i up, so 0x11223344 is stored as 44 33 22 11.
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint16_t getBe16(std::span<const uint8_t> b, std::size_t at) {
    return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}
inline uint32_t getBe24(std::span<const uint8_t> b, std::size_t at) {
    return (static_cast<uint32_t>(b[at]) << 16) | (static_cast<uint32_t>(b[at + 1]) << 8) | b[at + 2];
}
inline uint32_t getBe32(std::span<const uint8_t> b, std::size_t at) {
    // getBe24 supplies the low three bytes, so four bytes from `at` must lie inside the span.
    return (static_cast<uint32_t>(b[at]) << 24) | getBe24(b, at + 1);
}
inline void setBe16(std::span<uint8_t> b, std::size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}
inline void setBe24(std::span<uint8_t> b, std::size_t at, uint32_t v) {
    // Bits 31-24 of the value are dropped: 0x01020304 is stored as 02 03 04.
    b[at] = static_cast<uint8_t>(v >> 16);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
    b[at + 2] = static_cast<uint8_t>(v);
}
inline void setBe64(std::span<uint8_t> b, std::size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}

}  // namespace sim
