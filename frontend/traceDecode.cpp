// Trace buffers to text, with a formatter of its own for the expander's
// format strings.
#include "traceDecode.h"

#include <array>
#include <cstdio>
#include <algorithm>
#include <string>
#include <vector>

#include "messages.h"
#include "quarn/quarnBytes.h"

namespace {

constexpr size_t kLineMax = TRACE_LINE_SIZE - 1;
constexpr size_t kHeaderSize = 16;
constexpr size_t kSectionHeaderSize = 16;

bool isFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// One conversion after its '%': flags, width, precision, length letters and
// the conversion letter. False when it is not one a trace may use.
struct Conversion {
    std::string flags;
    size_t width = 0;
    bool hasPrecision = false;
    size_t precision = 0;
    int shortness = 0;  // 1 for h, 2 for hh
    char letter = 0;
    size_t length = 0;  // characters from '%' to the letter, both included
};

// `at` is the index of the '%'. For "%-08x" the flags are "-0", the width 8, the letter 'x' and
// the length 5. `c` must be freshly made, since flags and digits are added to what it holds; after
// false its contents are not to be used.
bool parseConversion(std::string_view f, size_t at, Conversion& c) {
    size_t i = at + 1;
    while (i < f.size() && isFlag(f[i])) c.flags += f[i++];
    // A width or precision larger than the line is cut to the line.
    while (i < f.size() && isDigit(f[i])) c.width = std::min<size_t>(c.width * 10 + size_t(f[i++] - '0'), kLineMax);
    // A '.' with no digits after it is a precision of 0, as in printf.
    if (i < f.size() && f[i] == '.') {
        c.hasPrecision = true;
        ++i;
        while (i < f.size() && isDigit(f[i]))
            c.precision = std::min<size_t>(c.precision * 10 + size_t(f[i++] - '0'), kLineMax);
    }
    // Only h and hh are kept, for convert to narrow the argument.
    if (i < f.size() && f[i] == 'h') {
        c.shortness = 1;
        if (++i < f.size() && f[i] == 'h') {
            c.shortness = 2;
            ++i;
        }
    } else if (i < f.size() && f[i] == 'l') {
        // The arguments are 32-bit words whatever the string says.
        if (++i < f.size() && f[i] == 'l') ++i;
    }
    if (i >= f.size()) return false;
    switch (f[i]) {
    case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'c': case 'p': case 's':
        c.letter = f[i];
        c.length = i - at + 1;
        return true;
    default: return false;
    }
}

// Digits come out lowest first and each is put in front: 26 in base 16 gives 'a', then '1', so
// "1a". The do loop runs once even for 0, which yields "0".
std::string digitsOf(uint32_t value, unsigned base, bool upper) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string d;
    do {
        d.insert(d.begin(), set[value % base]);
        value /= base;
    } while (value != 0);
    return d;
}

// `body` (sign or prefix excluded) padded to the conversion's width.
std::string padded(const Conversion& c, const std::string& lead, std::string body, bool zeroAllowed) {
    const bool left = c.flags.find('-') != std::string::npos;
    // '-' wins over '0', as in printf.
    const bool zero = zeroAllowed && !left && c.flags.find('0') != std::string::npos;
    const size_t used = lead.size() + body.size();
    if (used >= c.width) return lead + body;
    const size_t fill = c.width - used;
    if (left) return lead + body + std::string(fill, ' ');
    // Zeros go between sign and digits, blanks before both: -42 in width 6 is "-00042" or "
    // -42".
    if (zero) return lead + std::string(fill, '0') + body;
    return std::string(fill, ' ') + lead + body;
}

bool has(const Conversion& c, char flag) { return c.flags.find(flag) != std::string::npos; }

// The text of one accepted conversion, made here: the expander's string is
// never a format for the C library.
std::string convert(const Conversion& c, uint32_t value) {
    switch (c.letter) {
    case 'p':
    case 's':
        return padded(c, "", value == 0 ? "(nil)" : "0x" + digitsOf(value, 16, false), false);
    case 'c': return padded(c, "", std::string(1, static_cast<char>(static_cast<unsigned char>(value))), false);
    default: break;
    }
    std::string lead;
    uint32_t magnitude = value;
    if (c.letter == 'd' || c.letter == 'i') {
        int32_t v = static_cast<int32_t>(value);
        // For %hd, 0x0001FFFF keeps its low 16 bits, 0xFFFF, and prints as -1.
        if (c.shortness == 1) v = static_cast<int16_t>(value);
        if (c.shortness == 2) v = static_cast<int8_t>(value);
        // Negating as unsigned is defined even for the lowest value: 0x80000000 stays 0x80000000
        // and prints as -2147483648.
        magnitude = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
        if (v < 0)
            lead = "-";
        else if (has(c, '+'))
            lead = "+";
        else if (has(c, ' '))
            lead = " ";
    } else {
        if (c.shortness == 1) magnitude = static_cast<uint16_t>(value);
        if (c.shortness == 2) magnitude = static_cast<uint8_t>(value);
    }
    const unsigned base = c.letter == 'x' || c.letter == 'X' ? 16 : c.letter == 'o' ? 8 : 10;
    std::string body = digitsOf(magnitude, base, c.letter == 'X');
    // A zero with precision 0 has no digits at all, as in printf; the '#' step below can still
    // bring back one '0' for octal.
    if (c.hasPrecision && c.precision == 0 && magnitude == 0) body.clear();
    // Precision counts digits without the sign, so "%.4d" turns -7 into "-0007".
    if (c.hasPrecision && body.size() < c.precision) body.insert(0, c.precision - body.size(), '0');
    if (has(c, '#')) {
        if (base == 16 && magnitude != 0) lead = c.letter == 'X' ? "0X" : "0x";
        if (base == 8 && (body.empty() || body[0] != '0')) body.insert(body.begin(), '0');
    }
    // An explicit precision switches the '0' flag off, so "%08.3d" pads with blanks: 5 becomes "
    // 005".
    return padded(c, lead, body, !c.hasPrecision);
}

}  // namespace

// Walks the string in steps: plain text up to the next '%', a "%%", or a conversion. Each step
// moves `i` forward by at least one, so the loop ends on any input. `add` cuts a piece to the room
// left, and a full line stops the walk.
std::string traceFormat(std::string_view f, std::span<const uint32_t> args) {
    std::string line;
    size_t next = 0;
    auto add = [&line](std::string_view piece) {
        if (line.size() < kLineMax) line.append(piece.substr(0, kLineMax - line.size()));
    };
    for (size_t i = 0; i < f.size() && line.size() < kLineMax;) {
        if (f[i] != '%') {
            const size_t end = std::min(f.find('%', i), f.size());
            add(f.substr(i, end - i));
            i = end;
            continue;
        }
        if (i + 1 < f.size() && f[i + 1] == '%') {
            add("%");
            i += 2;
            continue;
        }
        Conversion c;
        if (!parseConversion(f, i, c)) {
            // Not a conversion a trace may use: the '%' stands as it is and
            // the rest is read as text.
            add("%");
            ++i;
            continue;
        }
        // `next` moves only when an argument is used, so for "%d %d" with the one argument 7 the
        // line is "7 %d".
        if (next >= args.size())
            add(f.substr(i, c.length));  // the record carries no argument for it
        else
            add(convert(c, args[next++]));
        i += c.length;
    }
    return line;
}

// Works front to back through header, string sections and records, and checks a length before
// anything is read with it. The header's trace length, not the buffer's size, is the limit for
// records. Text is appended to `out` as it is made, so earlier lines remain when a later record
// ends the decoding.
int decodeTrace(std::span<const uint8_t> buffer, std::string& out) {
    auto malformed = [&out](const char* text) {
        out += "**** ERROR **** ";
        out += text;
        out += '\n';
        logError("getTrace", "%s", text);
        return -1;
    };
    if (buffer.size() < kHeaderSize) return malformed("Trace buffer is shorter than its header");
    const uint8_t* b = buffer.data();
    const size_t traceLength = quarn_getLe32(b + 4);
    const size_t totalStrings = quarn_getLe32(b + 12);
    if (traceLength > buffer.size()) return malformed("Trace length is beyond the end of the trace buffer");
    // The min keeps the subtraction from wrapping when the trace length is below 16: it then gives
    // 0.
    if (totalStrings > traceLength - std::min(traceLength, kHeaderSize))
        return malformed("Embedded strings run beyond the trace length");
    const size_t stringsEnd = kHeaderSize + totalStrings;

    std::array<std::vector<std::string>, TRACE_SUBSYSTEMS> tables;
    size_t at = kHeaderSize;
    for (size_t i = 0; i < TRACE_SUBSYSTEMS; ++i) {
        // The section header is read only once it is known to lie inside the strings part. Seven
        // headers alone take 112 bytes, so a smaller strings length cannot pass this loop.
        if (at + kSectionHeaderSize > stringsEnd) return malformed("Embedded strings section is cut short");
        const size_t count = quarn_getLe16(b + at + 2);
        const size_t areaLength = quarn_getLe32(b + at + 4);
        // The sections together must fit the strings length too, not each
        // one on its own.
        if (areaLength >= totalStrings || areaLength > stringsEnd - at - kSectionHeaderSize) {
            out += "Embedded String Length of a particular subsystem cannot be greater than Total Embedded Strings "
                   "Length\n";
            logError("getTrace",
                     "Embedded String Length of a particular subsystem is greater than Total Embedded Strings Length.");
            return -1;
        }
        const std::string_view area(reinterpret_cast<const char*>(b + at + kSectionHeaderSize), areaLength);
        size_t start = 0;
        for (size_t k = 0; k < area.size(); ++k) {
            // A string counts only when its NUL is found, so bytes after the last NUL are left
            // out, and two NULs in a row give an empty string that still takes an index.
            if (area[k] != '\0') continue;
            if (tables[i].size() == TRACE_MAX_STRINGS) {
                out += "**** ERROR **** SubSystem " + std::to_string(i) + " holds more than " +
                       std::to_string(TRACE_MAX_STRINGS) + " strings\n";
                logError("getTrace", "SubSystem %d holds more than %d strings", static_cast<int>(i),
                           static_cast<int>(TRACE_MAX_STRINGS));
                return -1;
            }
            std::string s(area.substr(start, k - start));
            // The firmware's "%s" names a string in its own memory: shown as
            // the pointer it is.
            for (size_t p = s.find("%s"); p != std::string::npos; p = s.find("%s", p + 2)) s[p + 1] = 'p';
            // The position in the table is the index a record names, so no string may be skipped
            // or reordered.
            tables[i].push_back(std::move(s));
            start = k + 1;
        }
        // With a different count the record indexes could point at the wrong strings, so no record
        // is decoded.
        if (tables[i].size() != count) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "**** ERROR **** Number of strings are not Matching. Embedded strings header says #%d "
                          "strings and available #%d\n",
                          static_cast<int>(count), static_cast<int>(tables[i].size()));
            out += text;
            std::snprintf(text, sizeof text, "SubSystem = %d \n", static_cast<int>(i));
            out += text;
            logError("getTrace", "Unmatching number of strings. Embedded strings header says #%d strings and available #%d\n",
                       static_cast<int>(count), static_cast<int>(tables[i].size()));
            return -1;
        }
        // A section at 16 with a 40-byte area puts the next header at 72.
        at += kSectionHeaderSize + areaLength;
    }

    for (at = stringsEnd; at + 4 <= traceLength;) {
        // A zero word is skipped before its fields are read; it would otherwise be taken as string
        // 0 of subsystem 0 with no arguments.
        if (quarn_getLe32(b + at) == 0) {  // filler
            at += 4;
            continue;
        }
        const size_t index = quarn_getLe16(b + at);
        const size_t subsystem = b[at + 2];
        const size_t argCount = b[at + 3];
        if (subsystem >= TRACE_SUBSYSTEMS) {
            out += "**** ERROR **** Currently FW is supporting only #6 subsystems\n";
            logError("getTrace", "Currently only #6 subsystems supported. Subsystem = %d\n", static_cast<int>(subsystem));
            return -1;
        }
        if (index >= tables[subsystem].size()) {
            char text[120];
            std::snprintf(text, sizeof text,
                          "**** ERROR **** Invalid String Index\n**** ERROR **** String Index = %d and Subsystem = %d\n",
                          static_cast<int>(index), static_cast<int>(subsystem));
            out += text;
            logError("getTrace", "Invalid String Index. Subsystem = %d and String index = %d\n", static_cast<int>(subsystem),
                       static_cast<int>(index));
            return 1;
        }
        // One word of header and one per argument: three arguments make 16 bytes.
        const size_t recordLength = 4 + 4 * argCount;
        // The record is stepped over and decoding goes on. If its length passes the trace end, the
        // loop condition ends the walk.
        if (argCount > TRACE_MAX_ARGS) {
            out += "**** ERROR **** Currently max 5 arguments are supported\n";
            at += recordLength;
            continue;
        }
        // The loop condition guarantees at least four bytes from `at`, so the subtraction cannot
        // wrap.
        if (recordLength > traceLength - at) return malformed("Trace record runs beyond the trace length");
        std::array<uint32_t, TRACE_MAX_ARGS> args{};
        for (size_t k = 0; k < argCount; ++k) args[k] = quarn_getLe32(b + at + 4 + 4 * k);
        // The format text and the %c bytes are the expander's: shown as
        // any other device text, so no control sequence reaches the terminal.
        out += printableText(traceFormat(tables[subsystem][index], std::span<const uint32_t>(args.data(), argCount)));
        out += '\n';
        at += recordLength;
    }
    return 0;
}
