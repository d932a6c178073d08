// The firmware's event log as the emulated expander keeps and serves it.
//
// In flash the log region starts with a 64-byte head (0xBBC0FFEE, the entry
// size, the entry count, the number of bytes of a cut-off entry the
// firmware serves after the last whole one (normally 0), and a word that,
// when 1, has the firmware serve an erased slot that ends the log), then
// 64-byte entries; an erased (0xFF) or all-zero slot ends them. The raw log
// buffer serves the entries and an all-zero slot that ended them (an erased
// one only when the head asks); the text buffer serves the firmware's own
// one-line-per-entry text, NUL-terminated.
//
// This is the emulator's own account of the entry layout: the program's
// decoder is checked against it, never the other way round.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim::fwlog {

inline constexpr uint32_t kMagic = 0xBBC0FFEE;
inline constexpr std::size_t kEntrySize = 64;

// One log entry, field by field.
struct Entry {
    uint64_t stamp = 0;
    uint32_t reserved = 0;
    int16_t sequence = 0;
    uint16_t qualifier = 0;
    uint32_t code = 0;
    int16_t locale = 0;
    uint8_t argumentType = 0;
    int8_t logClass = 0;
    uint32_t data[10] = {};
};

std::vector<uint8_t> entryBytes(const Entry& e);

// The entries a profile's "log" setting names:
//   standard  twelve entries: every log class 0 to 7 and negative ones,
//             negative sequence and locale, characters and control bytes
//             in the specific data
//   empty     no entry: the first slot is all zero
//   erased    no entry, and the erased first slot is served
//   cleared   no entry and nothing served (a log just cleared)
//   ragged    the standard entries and 40 bytes of one more
//   count=N   N entries (N up to 2000, what a 128 KiB region holds) of the standard kinds in turn
// False with `error` for anything else.
bool logKind(std::string_view kind, std::vector<Entry>& entries, uint32_t& raggedTail, bool& zeroSlot,
             bool& serveErased, std::string& error);

// The log region image (head and entries) for a kind.
bool buildLogRegion(std::string_view kind, std::vector<uint8_t>& out, std::string& error);

// What the raw log buffer serves for a log region's bytes.
std::vector<uint8_t> servedEntries(std::span<const uint8_t> region);

// What the text buffer serves: one line per whole served entry, then NUL.
std::vector<uint8_t> servedText(std::span<const uint8_t> region);

}  // namespace sim::fwlog
