/*
 * Keeps the flash part rows as constant data and derives from a row what a flash model needs: its
 * block count, its largest block and its CFI query bytes. A row is found by exact name or built by
 * uniformNorPart, and both kinds then go through the same functions. The erase runs feed the block
 * count, the largest block and the CFI erase regions alike. Nothing here is mutable, so the calls
 * need no order.
 */
#include "sim/model/norPartTable.h"

#include <algorithm>
#include <bit>

namespace sim {

namespace {

constexpr uint32_t KiB = 1024;
constexpr uint32_t MiB = 1024 * KiB;

// Rows: the boot-block and uniform parts boards of this kind were built with,
// the 16-bit parts that replaced them, one very large part, and a device that
// answers no command at all.
constexpr NorPartRow kParts[] = {
    {"amd-bb-1m", "AMD 1 MiB bottom boot block, x8/x16 part in byte mode, CFI", 0x01, 0x5B, 1 * MiB,
     NorCommandSet::Amd, NorBusMode::X8ByteMode, true, false,
     {{{16 * KiB, 1}, {8 * KiB, 2}, {32 * KiB, 1}, {64 * KiB, 15}}}, 4, 1, 3},
    {"intel-1m", "Intel 1 MiB uniform 64 KiB blocks, 8-bit, identifiers only (no CFI)", 0x89, 0xA6, 1 * MiB,
     NorCommandSet::Intel, NorBusMode::X8, false, false, {{{64 * KiB, 16}}}, 1, 1, 3},
    {"intel-2m", "Intel 2 MiB uniform 64 KiB blocks, 8-bit, identifiers only (no CFI)", 0x89, 0xAA, 2 * MiB,
     NorCommandSet::Intel, NorBusMode::X8, false, false, {{{64 * KiB, 32}}}, 1, 1, 3},
    {"fujitsu-bb-1m", "Fujitsu 1 MiB bottom boot block, byte mode, identifiers only (no CFI)", 0x04, 0x5B, 1 * MiB,
     NorCommandSet::Amd, NorBusMode::X8ByteMode, false, false,
     {{{16 * KiB, 1}, {8 * KiB, 2}, {32 * KiB, 1}, {64 * KiB, 15}}}, 4, 1, 3},
    {"intel-4m-x8", "Intel 4 MiB uniform 64 KiB blocks, 8-bit-only part, CFI", 0x89, 0x16, 4 * MiB,
     NorCommandSet::Intel, NorBusMode::X8, true, false, {{{64 * KiB, 64}}}, 1, 1, 3},
    {"amd16-4m", "AMD 4 MiB uniform 64 KiB sectors, 16-bit bus, CFI", 0x01, 0x22F9, 4 * MiB, NorCommandSet::Amd,
     NorBusMode::X16, true, false, {{{64 * KiB, 64}}}, 1, 1, 3},
    {"amd16-tb-2m", "AMD 2 MiB top boot block, 16-bit bus, CFI", 0x01, 0x22C4, 2 * MiB, NorCommandSet::Amd,
     NorBusMode::X16, true, false, {{{64 * KiB, 31}, {32 * KiB, 1}, {8 * KiB, 2}, {16 * KiB, 1}}}, 4, 1, 3},
    {"intel16-8m", "Intel 8 MiB uniform 128 KiB blocks, 16-bit bus, CFI", 0x89, 0x0018, 8 * MiB,
     NorCommandSet::Intel, NorBusMode::X16, true, false, {{{128 * KiB, 64}}}, 1, 1, 3},
    {"amd16-64m", "AMD 64 MiB uniform 128 KiB sectors, 16-bit bus, CFI, sparse on disk", 0x01, 0x227E, 64 * MiB,
     NorCommandSet::Amd, NorBusMode::X16, true, true, {{{128 * KiB, 512}}}, 1, 1, 3},
    {"silent-1m", "1 MiB memory that answers no flash command", 0x00, 0x00, 1 * MiB, NorCommandSet::None,
     NorBusMode::X8, false, false, {{{64 * KiB, 16}}}, 1, 1, 3},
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
    // A block size of 0 gives a run of 0 blocks instead of a division by zero; 4 MiB over 64 KiB
    // gives 64 blocks.
    NorPartRow p{"uniform", "AMD uniform sectors, 16-bit bus, CFI", 0x01, 0x2201, size, NorCommandSet::Amd,
                  NorBusMode::X16, true, false, {{{blockSize, blockSize ? size / blockSize : 0}}}, 1, 1, 3};
    return p;
}

std::vector<uint8_t> cfiQueryTable(const NorPartRow& part) {
    if (!part.cfi) return {};
    // Room for four erase runs, which end at byte 0x3C, and for the extended table at 0x40 to
    // 0x44. Bytes not set below read 0.
    std::vector<uint8_t> t(0x50, 0x00);
    t[0x10] = 'Q';
    t[0x11] = 'R';
    t[0x12] = 'Y';
    // Primary command set: 0x0002 AMD/Fujitsu standard, 0x0003 Intel standard.
    put16(t, 0x13, part.commandSet == NorCommandSet::Amd ? 0x0002 : 0x0003);
    put16(t, 0x15, 0x0040);  // primary extended table
    t[0x1B] = 0x27;          // Vcc 2.7 V to 3.6 V
    t[0x1C] = 0x36;
    // The timing bytes are exponents of two: 4 means 2^4 = 16 us here, and 0x0A below means 2^10 =
    // 1024 ms.
    t[0x1F] = 0x04;  // typical word program 16 us
    t[0x21] = 0x0A;  // typical block erase 1 s
    t[0x22] = part.commandSet == NorCommandSet::Amd ? 0x10 : 0x00;  // chip erase (Intel: none)
    t[0x23] = 0x05;
    t[0x25] = 0x04;
    t[0x26] = part.commandSet == NorCommandSet::Amd ? 0x04 : 0x00;
    // The size is also stored as an exponent, 22 for 4 MiB, so this is exact only for a power of
    // two.
    t[0x27] = static_cast<uint8_t>(std::countr_zero(part.size));
    put16(t, 0x28, part.busMode == NorBusMode::X8 ? 0x0000 : 0x0002);
    t[0x2C] = part.runCount;
    for (uint8_t i = 0; i < part.runCount; ++i) {
        const NorEraseRun& r = part.runs[i];
        // CFI stores the block count less one and the block size in units of 256 bytes: 31 blocks
        // of 64 KiB become 30 and 0x0100. A run therefore needs at least one block, or the count
        // wraps to 0xFFFF.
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
