/*
 * Turns a named log kind into the bytes of a flash log region, and works out from such bytes what
 * the firmware serves. On the way in, logKind yields entries and flags, and buildLogRegion lays
 * them out as a head and 64-byte slots packed by entryBytes. On the way out, servedEntries walks
 * the slots and servedText formats its result, so both stop at the same slot. No state is kept
 * between calls: the cut-off length and the erased-slot flag travel in the head, and the walk goes
 * by slot contents, not by the head's entry count.
 */
#include "sim/model/firmwareLog.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "sim/model/byteOrder.h"

namespace sim::fwlog {

namespace {

// With the head and the closing zero slot, 2000 entries take 2002 slots, or 128128 of the 131072
// bytes in 128 KiB. The error text in logKind repeats this number, so the two change together.
constexpr uint32_t kMaxCount = 2000;
constexpr uint32_t kRaggedBytes = 40;

// Twelve entries that between them use every field: each log class from 0
// to 7 and two negative ones, a negative sequence and locale, specific data
// of characters, of control bytes and of bytes above 0x7E.
std::vector<Entry> standardEntries() {
    std::vector<Entry> v;
    const int8_t classes[] = {0, 1, 2, 3, 4, 5, 6, 7, -1, -128, 0x7F, 3};
    const char* const tags[] = {"BOOT", "LINK", "PHYR", "TEMP", "ZONE", "DISC", "FLSH", "RSET", "FAUL", "PANI", "WDOG", "I2C "};
    for (uint32_t i = 0; i < 12; ++i) {
        Entry e;
        e.stamp = 0x0000000100000000ULL + 1000ULL * i;
        e.reserved = 0xA5A5A5A5;
        e.sequence = static_cast<int16_t>(i + 1);
        e.qualifier = static_cast<uint16_t>(0x0100 + i);
        e.code = 0x00010000u + i;
        e.locale = 0x0002;
        e.argumentType = static_cast<uint8_t>(i % 3);
        e.logClass = classes[i];
        const char* t = tags[i];
        // The first character goes into the low byte, so after the little-endian store in
        // entryBytes the tag reads in order: "BOOT" lies in flash as 'B' 'O' 'O' 'T' at bytes 24
        // to 27.
        e.data[0] = uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
                    uint32_t(uint8_t(t[3])) << 24;
        for (uint32_t k = 1; k < 10; ++k) e.data[k] = i * 0x01010101u + k;
        v.push_back(e);
    }
    // The signed fields at their extremes.
    v[8].sequence = -1;          // 0xFFFF
    v[9].sequence = INT16_MIN;   // 0x8000
    v[9].locale = -2;            // 0xFFFE
    v[10].locale = INT16_MIN;
    v[11].stamp = 0xFEDCBA9876543210ULL;
    // Specific data that is not all text: a control byte, a byte above 0x7E
    // and a blank among letters.
    v[3].data[0] = 0x1B41420Du;  // CR 'B' 'A' ESC
    v[3].data[1] = 0x7F204180u;  // 0x80 'A' ' ' DEL
    v[3].data[2] = 0x64636261u;  // "abcd"
    return v;
}

}  // namespace

std::vector<uint8_t> entryBytes(const Entry& e) {
    std::vector<uint8_t> b(kEntrySize, 0);
    setLe32(b, 0, static_cast<uint32_t>(e.stamp));
    setLe32(b, 4, static_cast<uint32_t>(e.stamp >> 32));
    setLe32(b, 8, e.reserved);
    // The cast keeps the bit pattern, so a sequence of -1 is stored as FF FF; servedText casts
    // back to int16_t to print it as -1.
    setLe16(b, 12, static_cast<uint16_t>(e.sequence));
    setLe16(b, 14, e.qualifier);
    setLe32(b, 16, e.code);
    setLe16(b, 20, static_cast<uint16_t>(e.locale));
    b[22] = e.argumentType;
    b[23] = static_cast<uint8_t>(e.logClass);
    for (int k = 0; k < 10; ++k) setLe32(b, 24 + 4 * k, e.data[k]);
    return b;
}

bool logKind(std::string_view kind, std::vector<Entry>& entries, uint32_t& raggedTail, bool& zeroSlot,
             bool& serveErased, std::string& error) {
    // All outputs are reset before the name is looked at, so a caller's old values can't leak into
    // the result. The "cleared" branch relies on this: it is empty because the reset state is its
    // whole meaning.
    entries.clear();
    raggedTail = 0;
    zeroSlot = false;
    serveErased = false;
    if (kind == "standard") {
        entries = standardEntries();
    } else if (kind == "empty") {
        zeroSlot = true;
    } else if (kind == "erased") {
        serveErased = true;
    } else if (kind == "cleared") {
    } else if (kind == "ragged") {
        entries = standardEntries();
        raggedTail = kRaggedBytes;
    } else if (kind.starts_with("count=")) {
        uint32_t n = 0;
        const auto digits = kind.substr(6);
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        // from_chars reports an error for no digits, a minus sign or a value too large for 32
        // bits, but it stops quietly at the first other character. The end check is what turns
        // away "12x". N = 0 passes and gives the same result as "empty".
        if (ec != std::errc{} || end != digits.data() + digits.size() || n > kMaxCount) {
            error = "log count=N takes N from 0 to 2000";
            return false;
        }
        const std::vector<Entry> kinds = standardEntries();
        for (uint32_t i = 0; i < n; ++i) {
            // Kinds repeat every twelve entries, but sequence and stamp are replaced to keep the
            // order visible: entry 12 copies kind 0 and gets sequence 13.
            Entry e = kinds[i % kinds.size()];
            e.sequence = static_cast<int16_t>(i + 1);
            e.stamp = 0x0000000200000000ULL + i;
            entries.push_back(e);
        }
        zeroSlot = true;
    } else {
        error = "log must be standard, empty, erased, cleared, ragged or count=N";
        return false;
    }
    return true;
}

bool buildLogRegion(std::string_view kind, std::vector<uint8_t>& out, std::string& error) {
    std::vector<Entry> entries;
    uint32_t ragged = 0;
    bool zeroSlot = false;
    bool serveErased = false;
    if (!logKind(kind, entries, ragged, zeroSlot, serveErased, error)) return false;
    out.assign(kEntrySize, 0);
    setLe32(out, 0, kMagic);
    setLe32(out, 4, kEntrySize);
    // Counts whole entries only. For "ragged" it is 12 although 13 are written, the last being the
    // one served in part.
    setLe32(out, 8, static_cast<uint32_t>(entries.size()));
    setLe32(out, 12, ragged);
    setLe32(out, 16, serveErased ? 1 : 0);
    for (const Entry& e : entries) {
        const auto b = entryBytes(e);
        out.insert(out.end(), b.begin(), b.end());
    }
    if (ragged != 0) {
        // The cut-off entry: a whole one is written, the firmware serves part.
        Entry extra = entries.back();
        extra.sequence = static_cast<int16_t>(entries.size() + 1);
        const auto b = entryBytes(extra);
        out.insert(out.end(), b.begin(), b.end());
    }
    if (zeroSlot) out.resize(out.size() + kEntrySize, 0);
    return true;
}

std::vector<uint8_t> servedEntries(std::span<const uint8_t> region) {
    std::vector<uint8_t> out;
    if (region.size() < kEntrySize || getLe32(region, 0) != kMagic) return out;
    // The length comes from flash, so it is limited to 63; a larger value would make the partial
    // copy below run past the end of its slot.
    const uint32_t ragged = std::min<uint32_t>(getLe32(region, 12), kEntrySize - 1);
    const bool serveErased = getLe32(region, 16) == 1;
    std::size_t at = kEntrySize;
    for (; at + kEntrySize <= region.size(); at += kEntrySize) {
        std::span<const uint8_t> e = region.subspan(at, kEntrySize);
        const bool erased = std::all_of(e.begin(), e.end(), [](uint8_t b) { return b == 0xFF; });
        const bool zero = std::all_of(e.begin(), e.end(), [](uint8_t b) { return b == 0; });
        if (ragged != 0 && at + 2 * kEntrySize <= region.size()) {
            // Serving stops inside the entry after the last whole one.
            std::span<const uint8_t> next = region.subspan(at + kEntrySize, kEntrySize);
            const bool nextEnds = std::all_of(next.begin(), next.end(), [](uint8_t b) { return b == 0xFF || b == 0; });
            // Only the last used slot is cut, which is recognised by a blank slot after it that
            // must lie inside the region. With the "ragged" image in a longer erased region,
            // twelve entries go out whole, then 40 bytes of the thirteenth, 808 bytes in all, and
            // the closing slot is not served.
            if (nextEnds && !erased && !zero) {
                out.insert(out.end(), e.begin(), e.begin() + ragged);
                break;
            }
        }
        // An all-zero slot that ends the log is served with it; an erased
        // one only by a firmware that hands out its buffer up to there.
        if (erased && !serveErased) break;
        out.insert(out.end(), e.begin(), e.end());
        if (erased || zero) break;
    }
    return out;
}

std::vector<uint8_t> servedText(std::span<const uint8_t> region) {
    std::string text;
    const std::vector<uint8_t> entries = servedEntries(region);
    // Requiring a full 64 bytes drops the cut-off entry: from 808 served bytes, twelve lines are
    // made and the last 40 bytes give none.
    for (std::size_t at = 0; at + kEntrySize <= entries.size(); at += kEntrySize) {
        std::span<const uint8_t> e(entries.data() + at, kEntrySize);
        if (std::all_of(e.begin(), e.end(), [](uint8_t b) { return b == 0; }) ||
            std::all_of(e.begin(), e.end(), [](uint8_t b) { return b == 0xFF; }))
            break;
        const uint64_t stamp = (static_cast<uint64_t>(getLe32(e, 4)) << 32) | getLe32(e, 0);
        char tag[5] = {};
        for (int k = 0; k < 4; ++k) {
            const uint8_t c = e[24 + k];
            // Blanks are replaced as well as control bytes, so the tag stays one word of four
            // characters: "I2C " prints as "I2C.".
            tag[k] = (c > 32 && c < 127) ? static_cast<char>(c) : '.';
        }
        char line[128];
        // The first standard entry prints as "1 0x0000000100000000 code 0x00010000 class 0 BOOT
        // 0x00000001", with the 1 padded to five columns. The longest line is 69 characters, well
        // within the buffer.
        std::snprintf(line, sizeof line, "%5d 0x%016llx code 0x%08x class %d %s 0x%08x\n",
                      static_cast<int>(static_cast<int16_t>(getLe16(e, 12))), static_cast<unsigned long long>(stamp),
                      static_cast<unsigned>(getLe32(e, 16)), static_cast<int>(static_cast<int8_t>(e[23])), tag,
                      static_cast<unsigned>(getLe32(e, 28)));
        text += line;
    }
    std::vector<uint8_t> out(text.begin(), text.end());
    // Added even when no entry was served, so an empty log reads as a single NUL byte.
    out.push_back(0);
    return out;
}

}  // namespace sim::fwlog
