// The firmware's trace buffer: seven tables of format strings (one per
// firmware subsystem) and records that name a string and carry up to five
// 32-bit arguments. The strings come from the expander, so they are never
// handed to printf: traceFormat takes only the conversions a trace needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

inline constexpr size_t TRACE_SUBSYSTEMS = 7;
inline constexpr size_t TRACE_MAX_STRINGS = 1000;  // per subsystem
inline constexpr size_t TRACE_LINE_SIZE = 1024;    // a line holds one byte less
inline constexpr size_t TRACE_MAX_ARGS = 5;

// Formats `format` with `args` as one trace line of at most
// TRACE_LINE_SIZE - 1 characters (the rest is cut). Accepted: %d %i %u %x
// %X %o %c, %p and %s (both print the argument in pointer form; nothing is
// ever read through it), %%, the flags - + blank # 0, a width, a precision
// and the length letters h hh l ll. Anything else (%n, %*d, %f, ...) and
// a conversion with no argument left print as they stand.
std::string traceFormat(std::string_view format, std::span<const uint32_t> args);

// Decodes a whole trace buffer; the lines and error texts are appended to
// `out`, failures are also logged. Each line is device text and shows only
// printable ASCII (see printableText). Returns 0 at the end of the records, 1
// for a record naming a string that does not exist, -1 for a buffer whose
// structure is inconsistent (after the lines already made).
int decodeTrace(std::span<const uint8_t> buffer, std::string& out);
