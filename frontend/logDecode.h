// The firmware's log: 64-byte little-endian entries, decoded field by field
// into text. The decoder keeps no more than the entries it is handed, so a
// saved log of any size is decoded a piece at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "quarn/quarnStatus.h"

inline constexpr size_t LOG_ENTRY_SIZE = 64;

// A flash log region (one saved with `up log FILE N`) begins with a header
// of one entry's size whose first little-endian word is this mark; the
// entries follow it. The firmware's log buffer (`up log FILE`) has none.
inline constexpr uint32_t LOG_REGION_MAGIC = 0xBBC0FFEE;

// What a decoding that found nothing to print says.
inline constexpr const char* LOG_NONE_IN_FILE = "No valid log entry found in the file.";
inline constexpr const char* LOG_NONE_IN_REGION = "There are no valid log entry in the log region.";

// Appends the text of one entry (`entry` holds at least LOG_ENTRY_SIZE
// bytes), from "Time Stamp" to the dashed line.
void appendLogEntry(std::span<const uint8_t> entry, std::string& out);

class LogDecoder {
public:
    // `fromFile`: a saved log (its "nothing found" text names the file).
    // A file may hold the log buffer or a whole log region: the region's
    // header, the first 64 bytes of the file, is recognised and skipped.
    explicit LogDecoder(bool fromFile) : fromFile_(fromFile) {}

    // Decodes the whole entries of `bytes` (a tail shorter than an entry is
    // not decoded) until an all-zero or an erased entry ends the log. The
    // first call hands the start of the log. Returns false once the log has
    // ended; later calls add nothing.
    bool feed(std::span<const uint8_t> bytes, std::string& out);

    bool ended() const { return ended_; }
    size_t entriesPrinted() const { return printed_; }

private:
    bool fromFile_;
    bool begun_ = false;         // the first entry's place has been looked at
    bool regionHeader_ = false;  // the file began with a log region's header
    bool ended_ = false;
    size_t printed_ = 0;
};
