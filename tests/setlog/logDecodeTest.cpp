// Decoding the firmware's log entries and trace buffers, from hand-made
// bytes to the exact text.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "frontend/logDecode.h"
#include "frontend/traceDecode.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Low byte first, by shifts, so the layout does not depend on the host's byte order: 0x0102 at
// offset 14 is stored as 02 01. Nothing checks `at`, so the vector must already reach two bytes
// past it.
void put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = uint8_t(v >> (8 * k));
}

// An entry with every field set apart from the others.
Bytes entry(uint16_t sequence, uint16_t locale, uint8_t logClass, uint32_t firstWord = 0x544F4F42 /* "BOOT" */) {
    Bytes e(64, 0);
    put32(e, 0, 0x89ABCDEF);  // stamp low
    put32(e, 4, 0x00000001);  // stamp high
    put32(e, 8, 0xA5A5A5A5);  // not decoded
    put16(e, 12, sequence);
    put16(e, 14, 0x0102);     // qualifier
    put32(e, 16, 0x00C0FFEE); // code
    put16(e, 20, locale);
    e[22] = 0x07;             // argument type
    e[23] = logClass;
    put32(e, 24, firstWord);
    // Words 0x10 to 0x90 go to offsets 28 to 60, and the last one ends the 64 bytes. The two
    // stores below overwrite the first two, so they have to come after this loop.
    for (int w = 0; w < 9; ++w) put32(e, 28 + 4 * w, 0x10 * uint32_t(w + 1));
    put32(e, 28, 0x64636261);  // "abcd" in the first continuation word
    put32(e, 32, 0x7F204180);  // 0x80 'A' ' ' DEL: only 'A' is visible
    return e;
}

std::string decode(const Bytes& bytes, bool fromFile = false) {
    LogDecoder d(fromFile);
    std::string out;
    d.feed(bytes, out);
    return out;
}

TEST(LogEntryText, EveryFieldInItsPlaceAndOrder) {
    // The lines do not follow the byte order of the entry: the locale, at offset 20, comes after
    // the argument type at 22. The stamp joins its two words with the high one first, and the data
    // words alone use upper-case digits. Continuation words leave out the bytes that are not
    // visible, so 0x00000030 shows as a single "0".
    const std::string expected =
        "         Time Stamp: 0x0000000189abcdef\n"
        "Log Entry Qualifier: 0x0102\n"
        "       Log Sequence: 0x0005\n"
        "           Log Code: 0x00c0ffee\n"
        "          Log Class: 0x03\n"
        "      Argument Type: 0x07\n"
        "             Locale: 0x0002\n"
        "  Log Specific Data: 0x544F4F42\t BOOT\n"
        "                   : 0x64636261\t abcd\n"
        "                   : 0x7F204180\t A\n"
        "                   : 0x00000030\t 0\n"
        "                   : 0x00000040\t @\n"
        "                   : 0x00000050\t P\n"
        "                   : 0x00000060\t `\n"
        "                   : 0x00000070\t p\n"
        "                   : 0x00000080\t \n"  // 0x80 is no character
        "                   : 0x00000090\t \n"
        "-------------------------------------------\n";
    std::string out;
    appendLogEntry(entry(5, 2, 3), out);
    EXPECT_EQ(out, expected);
}

// The signed fields are widened as signed values: a negative one keeps its
// leading "ffff" digits; the unsigned ones never do.
TEST(LogEntryText, SignedFieldsTable) {
    struct Row {
        uint16_t sequence, locale;
        uint8_t logClass;
        const char *seqText, *localeText, *classText;
    };
    // 0x8000 is -32768 as a signed 16-bit value and widens to 0xffff8000; a class of 0x80 is -128
    // and widens to 0xffffff80. 0x7FFF and 0x7F are the largest values that stay short, and small
    // values are still padded to four or two digits.
    const Row rows[] = {
        {0x0000, 0x0000, 0x00, "0x0000", "0x0000", "0x00"},
        {0x7FFF, 0x7FFF, 0x7F, "0x7fff", "0x7fff", "0x7f"},
        {0xFFFF, 0xFFFE, 0xFF, "0xffffffff", "0xfffffffe", "0xffffffff"},
        {0x8000, 0x8000, 0x80, "0xffff8000", "0xffff8000", "0xffffff80"},
        {0x1234, 0xABCD, 0x05, "0x1234", "0xffffabcd", "0x05"},
    };
    for (const Row& r : rows) {
        std::string out;
        appendLogEntry(entry(r.sequence, r.locale, r.logClass), out);
        SCOPED_TRACE(out);
        // The newline in the searched text matters: without it, an expected 0x7fff would also
        // match a longer number that begins with those digits.
        EXPECT_NE(out.find(std::string("       Log Sequence: ") + r.seqText + "\n"), std::string::npos);
        EXPECT_NE(out.find(std::string("             Locale: ") + r.localeText + "\n"), std::string::npos);
        EXPECT_NE(out.find(std::string("          Log Class: ") + r.classText + "\n"), std::string::npos);
        EXPECT_NE(out.find("Log Entry Qualifier: 0x0102\n"), std::string::npos);
    }
}

// Every log class the firmware uses, 0 to 7, decodes to its own value.
TEST(LogEntryText, EveryLogClass) {
    for (uint8_t c = 0; c < 8; ++c) {
        std::string out;
        appendLogEntry(entry(1, 1, c), out);
        EXPECT_NE(out.find("          Log Class: 0x0" + std::to_string(c) + "\n"), std::string::npos) << out;
    }
}

// The characters of the first specific-data word never reach the terminal
// as control bytes.
TEST(LogEntryText, ControlBytesOfTheFirstWordShowAsDots) {
    std::string out;
    // In memory the word is 0D 00 41 1B. The NUL does not end the text, and a dot keeps the place
    // of each hidden byte, unlike the continuation words, which drop them.
    appendLogEntry(entry(1, 1, 1, 0x1B41000D), out);  // CR NUL 'A' ESC
    EXPECT_NE(out.find("  Log Specific Data: 0x1B41000D\t ..A.\n"), std::string::npos) << out;
    for (char c : out) EXPECT_TRUE(c == '\n' || c == '\t' || (c >= 0x20 && c <= 0x7E)) << int(c);
}

TEST(LogDecoder, EndsAndEmptyCases) {
    const Bytes one = entry(1, 0, 0);
    const Bytes zero(64, 0);
    // Only the stamp at 0 to 7 and the four bytes at 12 are set to FF; the rest stays zero, so the
    // decoder has to recognise an erased entry from these twelve bytes.
    Bytes erased(64, 0);
    put32(erased, 0, 0xFFFFFFFF);
    put32(erased, 4, 0xFFFFFFFF);
    put32(erased, 12, 0xFFFFFFFF);
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes b;
        for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    // The head of a flash log region: its mark, then fields of its own.
    Bytes header(64, 0);
    // If these fields were taken for an entry, the mark would be the stamp's low word and 64 its
    // high word. The last row expects just that, 0x00000040bbc0ffee, because a buffer from the
    // firmware is decoded from its first byte.
    put32(header, 0, LOG_REGION_MAGIC);
    put32(header, 4, 64);
    put32(header, 8, 2);
    struct Row {
        const char* name;
        Bytes bytes;
        bool fromFile;
        size_t entries;
        const char* text;  // the whole output when entries == 0, else its start
    };
    // An end mark stops the decoding even when good entries follow: {one, one, zero, one} prints
    // two. The message about no valid entry belongs to a zero first entry, or to a file whose
    // region header is followed by none; erased or missing data at the start of the firmware's
    // buffer gives no output. A tail of 40 bytes is too short for an entry and is dropped without
    // a word.
    const Row rows[] = {
        {"first entry zero, region", zero, false, 0, "There are no valid log entry in the log region.\n"},
        {"first entry zero, file", zero, true, 0, "No valid log entry found in the file.\n"},
        {"erased first entry", erased, false, 0, ""},
        {"nothing at all", {}, false, 0, ""},
        {"shorter than an entry", Bytes(63, 0x11), false, 0, ""},
        {"two then zero", join({one, one, zero, one}), false, 2, "Decoding the Log \n         Time Stamp:"},
        {"one then erased", join({one, erased, one}), false, 1, "Decoding the Log \n"},
        {"ragged tail", join({one, Bytes(40, 0x22)}), false, 1, "Decoding the Log \n"},
        {"saved region: its header is no entry", join({header, one, one, erased}), true, 2,
         "Decoding the Log \n         Time Stamp: 0x0000000189abcdef\n"},
        {"saved region without entries", join({header, erased, erased}), true, 0,
         "No valid log entry found in the file.\n"},
        {"saved region cleared to zero", join({header, zero}), true, 0, "No valid log entry found in the file.\n"},
        // Only a file's first 64 bytes can be a region's header; the
        // firmware's buffer has none.
        {"the mark later in a file", join({one, header}), true, 2, "Decoding the Log \n         Time Stamp: 0x0000000189abcdef\n"},
        {"the mark in the firmware's buffer", join({header, one}), false, 2,
         "Decoding the Log \n         Time Stamp: 0x00000040bbc0ffee\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        LogDecoder d(r.fromFile);
        std::string out;
        d.feed(r.bytes, out);
        EXPECT_EQ(d.entriesPrinted(), r.entries);
        // With no entries the whole output must match, so an expected "" proves silence; otherwise
        // only the start is compared, since rfind with position 0 can match nowhere else.
        if (r.entries == 0)
            EXPECT_EQ(out, r.text);
        else
            EXPECT_EQ(out.rfind(r.text, 0), 0u) << out;
        size_t dashes = 0;
        for (size_t p = out.find("-------------------------------------------\n"); p != std::string::npos;
             p = out.find("-------------------------------------------\n", p + 1))
            ++dashes;
        EXPECT_EQ(dashes, r.entries);
    }
}

// Decoding in pieces gives the same text as decoding at once, and stops for
// good at the end of the log.
TEST(LogDecoder, PiecesMatchTheWhole) {
    // Five entries, one zero entry and one more good entry: 7 * 64 = 448 bytes. The entry after
    // the zero one must not show in either result.
    Bytes all;
    for (int i = 0; i < 5; ++i) {
        const Bytes e = entry(uint16_t(i + 1), 0, uint8_t(i));
        all.insert(all.end(), e.begin(), e.end());
    }
    all.resize(all.size() + 64, 0);
    const Bytes tail = entry(9, 9, 9);
    all.insert(all.end(), tail.begin(), tail.end());
    LogDecoder d(true);
    std::string out;
    // The size is a multiple of 64, which subspan needs here, as a count past the end is
    // undefined. The seventh piece is fed after the log has ended and must add nothing.
    for (size_t at = 0; at < all.size(); at += 64) d.feed(std::span<const uint8_t>(all).subspan(at, 64), out);
    EXPECT_EQ(out, decode(all, true));
    EXPECT_TRUE(d.ended());
    EXPECT_EQ(d.entriesPrinted(), 5u);
}

// --- the trace formatter ---

struct FormatCase {
    const char* format;
    std::vector<uint32_t> args;
    std::string expected;
};

TEST(TraceFormat, AcceptedConversions) {
    // An argument is one 32-bit word whatever the length modifier says: %lld of 0xFFFFFFFF is -1.
    // The short forms cut it: %hhd of 0x1FF keeps 0xFF, which is -1, and %hu of 0x10001 keeps 1.
    // %s prints the word as an address and does not follow it, with "(nil)" for 0.
    const std::vector<FormatCase> cases = {
        {"plain text", {}, "plain text"},
        {"%d %i %u", {uint32_t(-5), 7, uint32_t(-1)}, "-5 7 4294967295"},
        {"%x %X %o", {0xBEEF, 0xBEEF, 8}, "beef BEEF 10"},
        {"%#x %#o", {0x10, 8}, "0x10 010"},
        {"[%5d] [%-5d] [%05d] [% d] [%+d]", {42, 42, 42, 42, 42}, "[   42] [42   ] [00042] [ 42] [+42]"},
        {"%.3d %08X", {7, 0xABC}, "007 00000ABC"},
        {"%c%c", {'O', 'K'}, "OK"},
        {"%-3c|", {'x'}, "x  |"},
        {"%hx %hhd %hu", {0x12345, 0x1FF, 0x10001}, "2345 -1 1"},
        {"%lu %lld %lx", {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, "4294967295 -1 ffffffff"},
        {"100%%", {}, "100%"},
        {"%p", {0x20000000}, "0x20000000"},
        {"%s", {0x1234}, "0x1234"},
        {"%s", {0}, "(nil)"},
        {"%-12s|", {0xAB}, "0xab        |"},
        {"a%db%dc%dd%de%df", {1, 2, 3, 4, 5}, "a1b2c3d4e5f"},
    };
    for (const FormatCase& c : cases) EXPECT_EQ(traceFormat(c.format, c.args), c.expected) << c.format;
}

// Strings from the expander that printf must never see: whatever they ask,
// nothing is written, no memory is read, no argument the record does not
// carry is taken, and the line stays inside its buffer.
TEST(TraceFormat, HostileStrings) {
    const std::string longText(2000, 'A');
    // A refused conversion is copied as it stands and takes no argument; so is one that finds no
    // argument left, as in "too many 1 %d %d". A huge width is reduced until the line has 1023
    // characters, 1022 spaces and the digit, so the value still shows.
    const std::vector<FormatCase> cases = {
        {"write %n here", {1}, "write %n here"},
        {"%hn %lln", {1, 2}, "%hn %lln"},
        {"star %*d end", {7, 8}, "star %*d end"},
        {"%.*d", {3, 4}, "%.*d"},
        {"float %f %e %g %a", {1, 2}, "float %f %e %g %a"},
        {"%1$d", {5}, "%1$d"},
        {"too many %d %d %d", {1}, "too many 1 %d %d"},
        {"none %s %x", {}, "none %s %x"},
        {"ends with %", {1}, "ends with %"},
        {"%99999999999d", {1}, std::string(1022, ' ') + "1"},
        {"%5000x", {0xF}, std::string(1022, ' ') + "f"},
    };
    for (const FormatCase& c : cases) EXPECT_EQ(traceFormat(c.format, c.args), c.expected) << c.format;

    const std::string cut = traceFormat(longText + " %d", std::vector<uint32_t>{1});
    EXPECT_EQ(cut.size(), TRACE_LINE_SIZE - 1);
    EXPECT_EQ(cut, std::string(TRACE_LINE_SIZE - 1, 'A'));
}

// --- the trace buffer ---

// Builds a trace buffer: sections of strings, then records.
struct TraceBuilder {
    std::array<std::vector<std::string>, 7> strings;
    // A value of -1 means the true count is written; 0 or more is written as it is, to make a head
    // that disagrees with its strings.
    std::array<int, 7> countOverride{-1, -1, -1, -1, -1, -1, -1};
    std::array<int64_t, 7> lengthOverride{-1, -1, -1, -1, -1, -1, -1};
    Bytes records;
    int64_t traceLengthOverride = -1;

    // A record is a 16-bit index, a subsystem byte, a count byte and one word per argument.
    // `count` replaces only the count byte, so a record can claim more words than it carries.
    void record(uint16_t index, uint8_t subsystem, std::vector<uint32_t> args, int count = -1) {
        Bytes r(4 + 4 * args.size(), 0);
        put16(r, 0, index);
        r[2] = subsystem;
        r[3] = uint8_t(count >= 0 ? count : int(args.size()));
        for (size_t i = 0; i < args.size(); ++i) put32(r, 4 + 4 * i, args[i]);
        records.insert(records.end(), r.begin(), r.end());
    }
    // Lays out a 16-byte header, seven sections, padding to a multiple of four, then the records.
    // A section is a 16-byte head followed by its strings, each closed by a NUL. The lengths at
    // offsets 4 and 12 can be filled in only once the parts they measure are in place.
    Bytes build() const {
        Bytes b(16, 0);
        for (size_t s = 0; s < 7; ++s) {
            Bytes area;
            for (const std::string& t : strings[s]) {
                area.insert(area.end(), t.begin(), t.end());
                area.push_back(0);
            }
            Bytes head(16, 0);
            put16(head, 2, uint16_t(countOverride[s] >= 0 ? countOverride[s] : int(strings[s].size())));
            put32(head, 4, uint32_t(lengthOverride[s] >= 0 ? lengthOverride[s] : int64_t(area.size())));
            b.insert(b.end(), head.begin(), head.end());
            b.insert(b.end(), area.begin(), area.end());
        }
        while (b.size() % 4) b.push_back(0);
        // Taken before the records are added and without the header, so it covers the sections and
        // their padding: seven empty sections give 7 * 16 = 112.
        put32(b, 12, uint32_t(b.size() - 16));
        b.insert(b.end(), records.begin(), records.end());
        put32(b, 4, uint32_t(traceLengthOverride >= 0 ? traceLengthOverride : int64_t(b.size())));
        return b;
    }
};

TEST(TraceDecode, RecordsBecomeLines) {
    TraceBuilder t;
    t.strings[0] = {"firmware %d.%d", "no arguments"};
    t.strings[3] = {"owner %s"};
    t.strings[6] = {"rate %d%%"};
    t.record(0, 0, {1, 2});
    // Four zero bytes are also what record(0, 0, {}) would build, so a record of index 0,
    // subsystem 0 and no arguments cannot be told from filler; the record below uses index 1.
    t.records.insert(t.records.end(), {0, 0, 0, 0});  // filler
    t.record(1, 0, {});
    t.record(0, 3, {0xCAFE});
    t.record(0, 6, {50});
    std::string out;
    EXPECT_EQ(decodeTrace(t.build(), out), 0);
    EXPECT_EQ(out, "firmware 1.2\nno arguments\nowner 0xcafe\nrate 50%\n");
}

// The expander's format text and the bytes of its %c arguments reach the
// terminal as printable characters only: an escape sequence, a bell, an
// 8-bit CSI or a carriage return each shows as '.'.
TEST(TraceDecode, DeviceBytesShowAsPrintableText) {
    TraceBuilder t;
    // Spaces and visible characters pass; the tab also becomes a dot, though log entries use tabs.
    // The %c arguments 0x1B and 0x9B become ".." and keep their places before Z.
    t.strings[1] = {"title \x1b]0;owned\x07 %c%c%c|\r\t%d"};
    t.record(0, 1, {0x1B, 0x9B, 'Z', 5});
    std::string out;
    EXPECT_EQ(decodeTrace(t.build(), out), 0);
    EXPECT_EQ(out, "title .]0;owned. ..Z|..5\n");
}

TEST(TraceDecode, EmptySectionsAndNoRecords) {
    TraceBuilder t;
    std::string out;
    // Seven empty sections: each string area (0) is below the total (112).
    EXPECT_EQ(decodeTrace(t.build(), out), 0);
    EXPECT_EQ(out, "");
}

TEST(TraceDecode, TooManyArgumentsSkipsTheRecord) {
    TraceBuilder t;
    t.strings[1] = {"six %d %d %d %d %d %d", "next %d"};
    // The record's 4 + 6 * 4 = 28 bytes are stepped over, so the next record is read from its
    // right start, and the result is still 0.
    t.record(0, 1, {1, 2, 3, 4, 5, 6});
    t.record(1, 1, {9});
    std::string out;
    EXPECT_EQ(decodeTrace(t.build(), out), 0);
    EXPECT_EQ(out, "**** ERROR **** Currently max 5 arguments are supported\nnext 9\n");
}

TEST(TraceDecode, InconsistentBuffers) {
    struct Row {
        const char* name;
        TraceBuilder t;
        // -1 is for a buffer that cannot be followed further; 1 is for a record whose index has no
        // string in its subsystem.
        int result;
        std::string text;  // must appear in the output
    };
    std::vector<Row> rows;
    auto base = [] {
        TraceBuilder t;
        t.strings[0] = {"a %d", "b"};
        t.strings[1] = {"c"};
        return t;
    };
    {
        TraceBuilder t = base();
        t.countOverride[1] = 2;
        rows.push_back({"count says more", t, -1,
                        "**** ERROR **** Number of strings are not Matching. Embedded strings header says #2 strings "
                        "and available #1\nSubSystem = 1 \n"});
    }
    {
        TraceBuilder t = base();
        t.lengthOverride[0] = 100000;
        rows.push_back({"section longer than all", t, -1,
                        "Embedded String Length of a particular subsystem cannot be greater than Total Embedded "
                        "Strings Length\n"});
    }
    {
        TraceBuilder t = base();
        // The sections and padding take 124 bytes, and after section 5's head only 19 of them are
        // left.
        t.lengthOverride[5] = 30;  // below the total, but past the strings' end
        rows.push_back({"sections together longer than all", t, -1, "Embedded String Length"});
    }
    {
        TraceBuilder t = base();
        t.record(0, 0, {1});
        t.record(0, 7, {1});
        rows.push_back({"subsystem 7", t, -1, "a 1\n**** ERROR **** Currently FW is supporting only #6 subsystems\n"});
    }
    {
        TraceBuilder t = base();
        t.record(1, 1, {});
        rows.push_back({"index beyond its subsystem", t, 1,
                        "**** ERROR **** Invalid String Index\n**** ERROR **** String Index = 1 and Subsystem = 1\n"});
    }
    {
        TraceBuilder t = base();
        t.record(0, 2, {});
        rows.push_back({"subsystem without strings", t, 1, "String Index = 0 and Subsystem = 2"});
    }
    {
        TraceBuilder t = base();
        t.record(0, 0, {1}, 4);  // says four, carries one
        rows.push_back({"record past the end", t, -1, "Trace record runs beyond the trace length"});
    }
    {
        TraceBuilder t = base();
        t.traceLengthOverride = 1 << 20;
        rows.push_back({"trace length past the buffer", t, -1, "beyond the end of the trace buffer"});
    }
    {
        TraceBuilder t = base();
        t.strings[4] = std::vector<std::string>(1001, "x");
        t.countOverride[4] = 1001;
        rows.push_back({"more strings than the table holds", t, -1, "SubSystem 4 holds more than 1000 strings"});
    }
    for (const Row& r : rows) {
        std::string out;
        EXPECT_EQ(decodeTrace(r.t.build(), out), r.result) << r.name << "\n" << out;
        EXPECT_NE(out.find(r.text), std::string::npos) << r.name << "\n" << out;
    }

    std::string out;
    EXPECT_EQ(decodeTrace(Bytes(15, 0), out), -1);
    // Sections cut short by the buffer's end.
    Bytes cut(40, 0);
    // Both lengths agree with the 40 bytes. The first section is an empty 16-byte head, which
    // leaves 8 bytes, too few for the next head.
    put32(cut, 4, 40);
    put32(cut, 12, 24);
    EXPECT_EQ(decodeTrace(cut, out), -1);
}

// A table of exactly 1000 strings is whole.
TEST(TraceDecode, ThousandStringsFit) {
    TraceBuilder t;
    t.strings[2] = std::vector<std::string>(1000, "s%d");
    t.record(999, 2, {5});
    std::string out;
    EXPECT_EQ(decodeTrace(t.build(), out), 0);
    EXPECT_EQ(out, "s5\n");
}

}  // namespace
