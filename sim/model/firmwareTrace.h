// The firmware's trace buffer as the emulated expander serves it: a 16-byte
// header (trace length at 4, total length of the string sections at 12),
// seven string sections (a 16-byte section header with the string count at
// 2 and the string-area length at 4, then NUL-terminated strings), then
// records: string index (16 bits), subsystem, argument count, the 32-bit
// arguments; a zero word is filler.
//
// The emulator's own account of the layout, written apart from the
// program's decoder.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim::fwtrace {

// What the firmware puts in its first records.
struct TraceFacts {
    std::array<uint8_t, 4> version{};  // major, minor, build, patch
    uint32_t bootRegion = 0;
};

// The kinds a profile's "trace" setting names:
//   standard       strings in four subsystems, every accepted conversion, a
//                  "%s", filler words and records of 0 to 5 arguments
//   hostile        format strings a decoder must not trust: %n, %s, %*d, a
//                  2,000-character string, more conversions than arguments,
//                  and a record of six arguments
//   empty          seven empty sections and no record
//   bad-count      a section header that counts one string too many
//   bad-length     a section whose string area is as long as all of them
//   bad-subsystem  a record naming subsystem 7
//   bad-index      a record naming a string its subsystem does not have
//   bad-record     a record whose arguments run past the trace length
bool validKind(std::string_view kind);

std::vector<uint8_t> buildTrace(std::string_view kind, const TraceFacts& facts);

}  // namespace sim::fwtrace
