#include "sim/model/firmwareTrace.h"

#include <algorithm>

#include "sim/model/byteOrder.h"

namespace sim::fwtrace {

namespace {

using Tables = std::vector<std::vector<std::string>>;

constexpr std::string_view kKinds[] = {"standard",   "hostile",       "empty",     "bad-count",
                                       "bad-length", "bad-subsystem", "bad-index", "bad-record"};

Tables standardTables() {
    // A table's position is its subsystem number, so the empty ones must stay to keep later
    // subsystems in place. The records in buildTrace pass one word for each conversion, even for
    // %lld.
    return {
        {"firmware %d.%d.%d.%d started", "booted from region %d", "no arguments here"},
        {"phy %d link up at rate %d", "phy %d link down", "phy %2d errors %08X %#x %o"},
        {},
        {"temperature %+d C, fan %-4u|", "owner %s at %c%c", "mask %hx short %hhd long %lu %lld"},
        {},
        {"width [%5d] [%-5d] [%05d] [% d] [%.3d] 100%%"},
        {"flash region %d written"},
    };
}

Tables hostileTables() {
    return {
        {"write %n here", "string %s and %s", "star %*d end", std::string(2000, 'A') + " %d"},
        {"too many %d %d %d", "float %f and %e", "percent at end %"},
        // Terminal control sequences in the text and in %c arguments.
        {"escape \x1b[2J bell \x07 csi %c%c%c end\r"},
        {}, {}, {}, {"six %d %d %d %d %d %d"},
    };
}

struct Record {
    uint16_t index;
    uint8_t subsystem;
    std::vector<uint32_t> args;
    int declaredCount = -1;  // another count than args.size()
};

void putRecord(std::vector<uint8_t>& out, const Record& r) {
    std::vector<uint8_t> b(4 + 4 * r.args.size(), 0);
    setLe16(b, 0, r.index);
    b[2] = r.subsystem;
    // The count byte may disagree with the words that follow, since the loop below always writes
    // the real arguments.
    b[3] = static_cast<uint8_t>(r.declaredCount >= 0 ? r.declaredCount : static_cast<int>(r.args.size()));
    for (std::size_t i = 0; i < r.args.size(); ++i) setLe32(b, 4 + 4 * i, r.args[i]);
    out.insert(out.end(), b.begin(), b.end());
}

}  // namespace

bool validKind(std::string_view kind) { return std::find(std::begin(kKinds), std::end(kKinds), kind) != std::end(kKinds); }

std::vector<uint8_t> buildTrace(std::string_view kind, const TraceFacts& facts) {
    Tables tables = kind == "hostile" ? hostileTables() : kind == "empty" ? Tables(7) : standardTables();
    std::vector<uint8_t> out(16, 0);
    setLe32(out, 0, 1);
    std::size_t longest = 0;
    std::vector<std::size_t> sectionStart;
    for (std::size_t s = 0; s < tables.size(); ++s) {
        std::vector<uint8_t> area;
        for (const std::string& str : tables[s]) {
            area.insert(area.end(), str.begin(), str.end());
            area.push_back(0);
        }
        std::vector<uint8_t> head(16, 0);
        setLe16(head, 0, static_cast<uint16_t>(s));
        uint16_t count = static_cast<uint16_t>(tables[s].size());
        if (kind == "bad-count" && s == 1) ++count;
        setLe16(head, 2, count);
        setLe32(head, 4, static_cast<uint32_t>(area.size()));
        sectionStart.push_back(out.size());
        out.insert(out.end(), head.begin(), head.end());
        out.insert(out.end(), area.begin(), area.end());
        longest = std::max(longest, area.size());
    }
    // Records start on a word boundary; the fill belongs to the strings.
    while (out.size() % 4) out.push_back(0);
    const uint32_t total = static_cast<uint32_t>(out.size() - 16);
    setLe32(out, 12, total);
    if (kind == "bad-length") setLe32(out, sectionStart[0] + 4, total);

    std::vector<Record> records;
    if (kind == "hostile") {
        records = {{0, 0, {0x1234}},
                   {1, 0, {0xDEADBEEF, 0}},
                   {2, 0, {7, 8}},
                   {3, 0, {42}},
                   {0, 1, {1}},
                   {1, 1, {0x3FF00000, 0}},
                   {2, 1, {}},
                   {0, 2, {0x1B, 0x9B, 'A'}},
                   {0, 6, {1, 2, 3, 4, 5, 6}},
                   {1, 0, {0x10}}};
    } else if (kind != "empty") {
        records = {{0, 0, {facts.version[0], facts.version[1], facts.version[2], facts.version[3]}},
                   {1, 0, {facts.bootRegion}},
                   {2, 0, {}},
                   {0, 1, {0, 11}},
                   {1, 1, {1}},
                   {2, 1, {3, 0xBEEF, 0x10, 8}},
                   {0, 3, {static_cast<uint32_t>(-5), 1200}},
                   {1, 3, {0x20000000, 'O', 'K'}},
                   {2, 3, {0x12345, 0x1FF, 0xFFFFFFFF, 0xFFFFFFFF}},
                   {0, 5, {42, 42, 42, 0xFFFFFFF9, 7}},
                   {0, 6, {3}}};
        if (kind == "bad-subsystem") records.insert(records.begin() + 2, Record{0, 7, {1}});
        if (kind == "bad-index") records.insert(records.begin() + 2, Record{5, 1, {1}});
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        putRecord(out, records[i]);
        if (i == 1 || i == 4) out.insert(out.end(), {0, 0, 0, 0});  // filler
    }
    if (kind == "bad-record") putRecord(out, Record{0, 6, {9}, 5});  // says five, carries one
    setLe32(out, 4, static_cast<uint32_t>(out.size()));
    return out;
}

}  // namespace sim::fwtrace
