// Log entries to text. The digits are made here rather than by printf: a
// saved log of many megabytes is decoded as fast as it can be read.
#include "logDecode.h"

#include <algorithm>

#include "quarn/quarnBytes.h"

namespace {

const char kLower[] = "0123456789abcdef";
const char kUpper[] = "0123456789ABCDEF";

// "0x" and the value in hexadecimal, at least `minDigits` digits (as
// printf's "%0Nx" does for an unsigned value).
void appendHex(std::string& out, uint64_t value, int minDigits, bool upper = false) {
    const char* digits = upper ? kUpper : kLower;
    char text[16];
    int n = 0;
    do {
        text[n++] = digits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    while (n < minDigits && n < 16) text[n++] = '0';
    out += "0x";
    while (n > 0) out += text[--n];
}

// A signed field widened as a signed integer and shown as printf's "%x"
// shows an int: a negative value keeps its leading "ffff" digits.
uint32_t widened(int32_t value) { return static_cast<uint32_t>(value); }

// A byte the terminal shows as itself.
bool printable(uint8_t b) { return b >= 0x20 && b <= 0x7E; }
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
    const uint8_t* p = e.data();
    const uint64_t stamp = (uint64_t{quarn_getLe32(p + 4)} << 32) | quarn_getLe32(p);
    out += "         Time Stamp: ";
    appendHex(out, stamp, 16);
    out += "\nLog Entry Qualifier: ";
    appendHex(out, quarn_getLe16(p + 14), 4);
    out += "\n       Log Sequence: ";
    appendHex(out, widened(static_cast<int16_t>(quarn_getLe16(p + 12))), 4);
    out += "\n           Log Code: ";
    appendHex(out, quarn_getLe32(p + 16), 8);
    out += "\n          Log Class: ";
    appendHex(out, widened(static_cast<int8_t>(p[23])), 2);
    out += "\n      Argument Type: ";
    appendHex(out, p[22], 2);
    out += "\n             Locale: ";
    appendHex(out, widened(static_cast<int16_t>(quarn_getLe16(p + 20))), 4);
    out += "\n  Log Specific Data: ";
    appendHex(out, quarn_getLe32(p + 24), 8, true);
    out += "\t ";
    // The first word's bytes stand as characters; a byte the terminal
    // would take as a control shows as '.'.
    for (int k = 0; k < 4; ++k) out += printable(p[24 + k]) ? static_cast<char>(p[24 + k]) : '.';
    out += '\n';
    for (int w = 0; w < 9; ++w) {
        const uint8_t* word = p + 28 + 4 * w;
        out += "                   : ";
        appendHex(out, quarn_getLe32(word), 8, true);
        out += "\t ";
        for (int k = 0; k < 4; ++k)
            if (visible(word[k])) out += static_cast<char>(word[k]);
        out += '\n';
    }
    out += "-------------------------------------------\n";
}

bool LogDecoder::feed(std::span<const uint8_t> bytes, std::string& out) {
    for (size_t at = 0; !ended_ && at + LOG_ENTRY_SIZE <= bytes.size(); at += LOG_ENTRY_SIZE) {
        const std::span<const uint8_t> e = bytes.subspan(at, LOG_ENTRY_SIZE);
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
            break;
        }
        if (printed_ == 0) out += "Decoding the Log \n";
        appendLogEntry(e, out);
        ++printed_;
    }
    return !ended_;
}
