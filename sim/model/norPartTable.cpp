#include "sim/model/norPartTable.h"

#include <algorithm>
#include <bit>

namespace sim {

namespace {

constexpr uint32_t KiB = 1024;
constexpr uint32_t MiB = 1024 * KiB;

// Datasheet figures of the part generations: 16 us per program cycle (at
// most 32 times that), 1 s per block erase (at most 16 s); the 16-bit AMD
// parts state a chip erase time (about the sum of their block erases, at
// most 16 times that), the older ones state none; the Intel parts program
// more slowly and have no chip erase.
constexpr NorTimes kAmdByteModeTimes{4, 0, 10, 0, 5, 0, 4, 0};
constexpr NorTimes kIntelTimes{7, 0, 10, 0, 3, 0, 4, 0};
constexpr NorTimes kAmd16Times4M{4, 0, 10, 16, 5, 0, 4, 4};     // 64 sectors: 65 s, at most 17.5 min
constexpr NorTimes kAmd16Times2M{4, 0, 10, 15, 5, 0, 4, 4};     // 35 sectors: 33 s, at most 9 min
constexpr NorTimes kAmd16Times64M{4, 0, 10, 19, 5, 0, 4, 3};    // 512 sectors: 9 min, at most 70 min
constexpr NorTimes kNoTimes{0, 0, 0, 0, 0, 0, 0, 0};

// Rows: the boot-block and uniform parts boards of this kind were built with,
// the 16-bit parts that replaced them, one very large part, and a device that
// answers no command at all.
constexpr NorPartRow kParts[] = {
    {"amd-bb-1m", "AMD 1 MiB bottom boot block, x8/x16 part in byte mode, CFI", 0x01, 0x5B, 1 * MiB,
     NorCommandSet::Amd, NorBusMode::X8ByteMode, true, false,
     {{{16 * KiB, 1}, {8 * KiB, 2}, {32 * KiB, 1}, {64 * KiB, 15}}}, 4, kAmdByteModeTimes},
    {"intel-1m", "Intel 1 MiB uniform 64 KiB blocks, 8-bit, identifiers only (no CFI)", 0x89, 0xA6, 1 * MiB,
     NorCommandSet::Intel, NorBusMode::X8, false, false, {{{64 * KiB, 16}}}, 1, kIntelTimes},
    {"intel-2m", "Intel 2 MiB uniform 64 KiB blocks, 8-bit, identifiers only (no CFI)", 0x89, 0xAA, 2 * MiB,
     NorCommandSet::Intel, NorBusMode::X8, false, false, {{{64 * KiB, 32}}}, 1, kIntelTimes},
    {"fujitsu-bb-1m", "Fujitsu 1 MiB bottom boot block, byte mode, identifiers only (no CFI)", 0x04, 0x5B, 1 * MiB,
     NorCommandSet::Amd, NorBusMode::X8ByteMode, false, false,
     {{{16 * KiB, 1}, {8 * KiB, 2}, {32 * KiB, 1}, {64 * KiB, 15}}}, 4, kAmdByteModeTimes},
    {"intel-4m-x8", "Intel 4 MiB uniform 64 KiB blocks, 8-bit-only part, CFI", 0x89, 0x16, 4 * MiB,
     NorCommandSet::Intel, NorBusMode::X8, true, false, {{{64 * KiB, 64}}}, 1, kIntelTimes},
    {"amd16-4m", "AMD 4 MiB uniform 64 KiB sectors, 16-bit bus, CFI", 0x01, 0x22F9, 4 * MiB, NorCommandSet::Amd,
     NorBusMode::X16, true, false, {{{64 * KiB, 64}}}, 1, kAmd16Times4M},
    {"amd16-tb-2m", "AMD 2 MiB top boot block, 16-bit bus, CFI", 0x01, 0x22C4, 2 * MiB, NorCommandSet::Amd,
     NorBusMode::X16, true, false, {{{64 * KiB, 31}, {32 * KiB, 1}, {8 * KiB, 2}, {16 * KiB, 1}}}, 4, kAmd16Times2M},
    {"intel16-8m", "Intel 8 MiB uniform 128 KiB blocks, 16-bit bus, CFI", 0x89, 0x0018, 8 * MiB,
     NorCommandSet::Intel, NorBusMode::X16, true, false, {{{128 * KiB, 64}}}, 1, kIntelTimes},
    {"amd16-64m", "AMD 64 MiB uniform 128 KiB sectors, 16-bit bus, CFI, sparse on disk", 0x01, 0x227E, 64 * MiB,
     NorCommandSet::Amd, NorBusMode::X16, true, true, {{{128 * KiB, 512}}}, 1, kAmd16Times64M},
    {"silent-1m", "1 MiB memory that answers no flash command", 0x00, 0x00, 1 * MiB, NorCommandSet::None,
     NorBusMode::X8, false, false, {{{64 * KiB, 16}}}, 1, kNoTimes},
};

// Low byte first, as CFI stores its 16-bit fields. The vector must already reach at + 1, since
// nothing here grows it.
void put16(std::vector<uint8_t>& t, std::size_t at, uint16_t v) {
    t[at] = static_cast<uint8_t>(v);
    t[at + 1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

uint32_t NorPartRow::largestBlock() const {
    uint32_t largest = 0;
    for (const NorEraseRun& r : eraseRuns()) largest = std::max(largest, r.blockSize);
    return largest;
}

// For amd-bb-1m this is 1 + 2 + 1 + 15 = 19 blocks, covering 16 + 16 + 32 + 960 = 1024 KiB, which
// has to equal the row's size.
uint32_t NorPartRow::blockCount() const {
    uint32_t n = 0;
    for (const NorEraseRun& r : eraseRuns()) n += r.count;
    return n;
}

std::span<const NorPartRow> norPartTable() { return kParts; }

const NorPartRow* norPartByName(std::string_view name) {
    for (const NorPartRow& p : kParts) {
        if (name == p.name) return &p;
    }
    return nullptr;
}

NorPartRow uniformNorPart(uint32_t size, uint32_t blockSize) {
    const uint32_t blocks = blockSize ? size / blockSize : 0;
    // The chip erase states about the sum of the block erases, as the
    // 16-bit rows do.
    NorTimes times = kAmd16Times4M;
    times.chipEraseLog2Ms = static_cast<uint8_t>(times.blockEraseLog2Ms + std::bit_width(blocks > 1 ? blocks - 1 : 0));
    NorPartRow p{"uniform", "AMD uniform sectors, 16-bit bus, CFI", 0x01, 0x2201, size, NorCommandSet::Amd,
                  NorBusMode::X16, true, false, {{{blockSize, blocks}}}, 1, times};
    return p;
}

std::vector<uint8_t> cfiQueryTable(const NorPartRow& part) {
    if (!part.cfi) return {};
    std::vector<uint8_t> t(0x50, 0x00);
    t[0x10] = 'Q';
    t[0x11] = 'R';
    t[0x12] = 'Y';
    // Primary command set: 0x0002 AMD/Fujitsu standard, 0x0003 Intel standard.
    put16(t, 0x13, part.commandSet == NorCommandSet::Amd ? 0x0002 : 0x0003);
    put16(t, 0x15, 0x0040);  // primary extended table
    t[0x1B] = 0x27;          // Vcc 2.7 V to 3.6 V
    t[0x1C] = 0x36;
    const NorTimes& tm = part.times;
    t[0x1F] = tm.programLog2Us;
    t[0x20] = tm.bufferLog2Us;
    t[0x21] = tm.blockEraseLog2Ms;
    t[0x22] = tm.chipEraseLog2Ms;
    t[0x23] = tm.programMaxLog2;
    t[0x24] = tm.bufferMaxLog2;
    t[0x25] = tm.blockEraseMaxLog2;
    t[0x26] = tm.chipEraseMaxLog2;
    t[0x27] = static_cast<uint8_t>(std::countr_zero(part.size));
    put16(t, 0x28, part.busMode == NorBusMode::X8 ? 0x0000 : 0x0002);
    t[0x2C] = part.runCount;
    for (uint8_t i = 0; i < part.runCount; ++i) {
        const NorEraseRun& r = part.runs[i];
        put16(t, 0x2D + 4u * i, static_cast<uint16_t>(r.count - 1));
        put16(t, 0x2F + 4u * i, static_cast<uint16_t>(r.blockSize / 256));
    }
    t[0x40] = 'P';
    t[0x41] = 'R';
    t[0x42] = 'I';
    t[0x43] = '1';
    t[0x44] = '0';
    return t;
}

}  // namespace sim
