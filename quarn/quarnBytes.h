// Byte-order helpers for the program's libraries. Expander-side data is
// little-endian; SCSI command blocks, console requests of the Gen3 debug
// monitor and Ethernet frame headers are big-endian. Callers bound every
// offset before they call these; the emulator keeps its own (sim/model).
#pragma once

#include <cstddef>
#include <cstdint>

inline uint16_t quarn_getLe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t quarn_getLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t quarn_getLe64(const uint8_t* p) {
    return static_cast<uint64_t>(quarn_getLe32(p)) | (static_cast<uint64_t>(quarn_getLe32(p + 4)) << 32);
}
inline void quarn_putLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void quarn_putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint16_t quarn_getBe16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t quarn_getBe24(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
}
inline uint32_t quarn_getBe32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | quarn_getBe24(p + 1);
}
inline void quarn_putBe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void quarn_putBe24(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 16);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v);
}
inline void quarn_putBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    quarn_putBe24(p + 1, v);
}
