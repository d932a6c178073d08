// Log entries to text. The digits are made here rather than by printf: a
// saved log of many megabytes is decoded as fast as it can be read.
#include "logDecode.h"

#include <algorithm>
#include <cstring>

#include "messages.h"
#include "quarn/quarnBytes.h"

namespace {

const char kLower[] = "0123456789abcdef";
const char kUpper[] = "0123456789ABCDEF";

// Writes "0x" and the value in hexadecimal, at least `minDigits` digits (as
// printf's "%0Nx" does for an unsigned value); returns the end.
char* putHex(char* p, uint64_t value, int minDigits, bool upper = false) {
    const char* digits = upper ? kUpper : kLower;
    char text[16];
    int n = 0;
    do {
        text[n++] = digits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    while (n < minDigits && n < 16) text[n++] = '0';
    *p++ = '0';
    *p++ = 'x';
    while (n > 0) *p++ = text[--n];
    return p;
}

// Copies a literal without its NUL; returns the end.
template <size_t N>
char* put(char* p, const char (&text)[N]) {
    std::memcpy(p, text, N - 1);
    return p + N - 1;
}

// A signed field widened as a signed integer and shown as printf's "%x"
// shows an int: a negative value keeps its leading "ffff" digits.
uint32_t widened(int32_t value) { return static_cast<uint32_t>(value); }

// A byte the continuation lines show: visible characters, blank excluded.
bool visible(uint8_t b) { return b >= 33 && b <= 126; }

bool allBytes(std::span<const uint8_t> e, uint8_t value) {
    return std::all_of(e.begin(), e.end(), [value](uint8_t b) { return b == value; });
}

bool erased(std::span<const uint8_t> e) {
    return quarn_getLe32(e.data()) == 0xFFFFFFFFu && quarn_getLe32(e.data() + 4) == 0xFFFFFFFFu &&
           quarn_getLe32(e.data() + 12) == 0xFFFFFFFFu;
}

}  // namespace

void appendLogEntry(std::span<const uint8_t> e, std::string& out) {
    // One entry's text is bounded: 18 lines of at most 44 characters.
    char text[1024];
    char* t = text;
    const uint8_t* p = e.data();
    const uint64_t stamp = (uint64_t{quarn_getLe32(p + 4)} << 32) | quarn_getLe32(p);
    t = putHex(put(t, "         Time Stamp: "), stamp, 16);
    t = putHex(put(t, "\nLog Entry Qualifier: "), quarn_getLe16(p + 14), 4);
    t = putHex(put(t, "\n       Log Sequence: "), widened(static_cast<int16_t>(quarn_getLe16(p + 12))), 4);
    t = putHex(put(t, "\n           Log Code: "), quarn_getLe32(p + 16), 8);
    t = putHex(put(t, "\n          Log Class: "), widened(static_cast<int8_t>(p[23])), 2);
    t = putHex(put(t, "\n      Argument Type: "), p[22], 2);
    t = putHex(put(t, "\n             Locale: "), widened(static_cast<int16_t>(quarn_getLe16(p + 20))), 4);
    t = putHex(put(t, "\n  Log Specific Data: "), quarn_getLe32(p + 24), 8, true);
    t = put(t, "\t ");
    // The first word's bytes stand as characters; a byte the terminal
    // would take as a control shows as '.'.
    for (int k = 0; k < 4; ++k) *t++ = isPrintableByte(p[24 + k]) ? static_cast<char>(p[24 + k]) : '.';
    *t++ = '\n';
    for (int w = 0; w < 9; ++w) {
        const uint8_t* word = p + 28 + 4 * w;
        t = putHex(put(t, "                   : "), quarn_getLe32(word), 8, true);
        t = put(t, "\t ");
        for (int k = 0; k < 4; ++k)
            if (visible(word[k])) *t++ = static_cast<char>(word[k]);
        *t++ = '\n';
    }
    t = put(t, "-------------------------------------------\n");
    out.append(text, static_cast<size_t>(t - text));
}

bool LogDecoder::feed(std::span<const uint8_t> bytes, std::string& out) {
    for (size_t at = 0; !ended_ && at + LOG_ENTRY_SIZE <= bytes.size(); at += LOG_ENTRY_SIZE) {
        const std::span<const uint8_t> e = bytes.subspan(at, LOG_ENTRY_SIZE);
        const bool first = !begun_;
        begun_ = true;
        if (first && fromFile_ && quarn_getLe32(e.data()) == LOG_REGION_MAGIC) {
            // A saved log region: its header describes the region and is
            // no entry.
            regionHeader_ = true;
            continue;
        }
        if (allBytes(e, 0)) {
            ended_ = true;
            if (printed_ == 0) {
                out += fromFile_ ? LOG_NONE_IN_FILE : LOG_NONE_IN_REGION;
                out += '\n';
            }
            break;
        }
        if (erased(e)) {
            ended_ = true;
            // An erased region after its header holds no entry; a buffer
            // that starts erased ends silently.
            if (printed_ == 0 && regionHeader_) {
                out += LOG_NONE_IN_FILE;
                out += '\n';
            }
            break;
        }
        if (printed_ == 0) out += "Decoding the Log \n";
        appendLogEntry(e, out);
        ++printed_;
    }
    return !ended_;
}
