// The NOR flash parts the emulator can put behind the chip's flash window, one
// row each: the JEDEC identifiers the part answers in auto-select / read
// identifier mode, its size, its erase layout as runs of equal blocks (in
// address order), its command set, whether it answers the CFI query, and how
// it sits on the data bus. A device chooses its row with the settings key
// "flashPart"; without it the device gets a uniform AMD-style CFI part sized
// by "flashSize" and "blockSize".
//
// This table belongs to the emulator and is written from the CFI and JEDEC
// conventions alone; the program keeps its own list of parts.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace sim {

enum class NorCommandSet : uint8_t {
    Amd,    // unlock cycles 0xAA/0x55, auto-select 0x90, program 0xA0, erase 0x80/0x30/0x10, DQ7/DQ6 status
    Intel,  // 0xFF read array, 0x90 identifier, 0x70 status, 0x50 clear, 0x40 program, 0x20/0xD0 erase
    None,   // a plain memory that ignores every command (answers nothing)
};

// How the part's data pins meet the chip's byte-addressed bus.
enum class NorBusMode : uint8_t {
    X8,          // an 8-bit-only part: byte addresses; CFI query at 0x55, table from 0x10
    X8ByteMode,  // an x8/x16 part strapped to byte mode: address bit -1 is the chip's bit 0,
                 // so word address w appears at byte 2w (CFI query at 0xAA, unlock 0xAAA/0x555)
    X16,         // a 16-bit part on a 16-bit bus: chip byte address 2w is part word w
};

struct NorEraseRun {
    uint32_t blockSize;
    uint32_t count;
};

// Operation times as the CFI query structure states them (bytes 0x1F to
// 0x26): each typical time as a power of two (programming in microseconds,
// erases in milliseconds; 0 where the part states none) and each maximum as
// a power-of-two multiple of its typical time. A part without CFI keeps its
// datasheet figures here all the same. None of the parts has a write buffer.
struct NorTimes {
    uint8_t programLog2Us;      // one program cycle (a byte, or a word on a 16-bit bus)
    uint8_t bufferLog2Us;       // a full write buffer (0: no buffer)
    uint8_t blockEraseLog2Ms;
    uint8_t chipEraseLog2Ms;    // 0: not stated; a chip erase then takes every block's erase time
    uint8_t programMaxLog2;
    uint8_t bufferMaxLog2;
    uint8_t blockEraseMaxLog2;
    uint8_t chipEraseMaxLog2;
};

struct NorPartRow {
    const char* name;     // settings value of "flashPart"
    const char* summary;  // one line for listings
    uint8_t manufacturerId;
    uint16_t deviceId;    // as read in the part's current bus mode
    uint32_t size;
    NorCommandSet commandSet;
    NorBusMode busMode;
    bool cfi;             // answers the CFI query
    bool sparseBacking;   // erased blocks are holes in the backing file
    std::array<NorEraseRun, 4> runs;
    uint8_t runCount;
    NorTimes times;

    bool wideBus() const { return busMode == NorBusMode::X16; }
    std::span<const NorEraseRun> eraseRuns() const { return {runs.data(), runCount}; }
    uint32_t largestBlock() const;
    uint32_t blockCount() const;
};

// Every row, in listing order.
std::span<const NorPartRow> norPartTable();
// The row with this name, or nullptr.
const NorPartRow* norPartByName(std::string_view name);
// A uniform AMD-style CFI part on a 16-bit bus (the device default).
NorPartRow uniformNorPart(uint32_t size, uint32_t blockSize);

// The part's CFI query structure as the standard lays it out, indexed by CFI
// byte address (0x10 'Q', 0x11 'R', 0x12 'Y', ...). Empty for a part
// without CFI.
std::vector<uint8_t> cfiQueryTable(const NorPartRow& part);

}  // namespace sim
