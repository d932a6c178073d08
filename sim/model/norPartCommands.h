// The bus interface of a NOR flash part: the command state machine of its
// command set, one bus cycle at a time. A cycle is as wide as the part's data
// bus (16 bits for a part on a 16-bit bus, else 8); NorFlash splits wider
// accesses into cycles and narrower ones into byte lanes.
//
// AMD set: unlock cycles (0xAA at the first unlock address, 0x55 at the
// second), then 0x90 auto-select, 0xA0 program (next cycle is the data), or
// 0x80 and a second unlock pair followed by 0x30 at the sector (sector erase)
// or 0x10 at the first unlock address (chip erase); 0xF0 resets to read
// array; 0x98 at the query address enters CFI. Auto-select and CFI query are
// left only by the reset command: until then reads give identifiers or the
// query structure, and every other command is ignored (a query entered from
// auto-select returns there on reset, so two resets are needed). While an
// operation runs a read answers status: DQ7 the complement of the data's bit
// 7 (0 while erasing), DQ6 toggling on every read, DQ3 set while erasing,
// DQ2 toggling on reads of the erasing sector; every write is ignored (the
// parts have no suspend). A failing operation runs to the part's maximum
// time and then answers status with DQ5 set (DQ6 still toggling) until the
// reset command. Protected sectors are left alone: the part goes busy for a
// moment and returns to read array.
//
// Intel set: 0xFF read array, 0x90 read identifier, 0x70 read status, 0x50
// clear status, 0x98 CFI query, 0x40 or 0x10 program (next cycle is the
// data), 0x20 then 0xD0 at the block to erase it, 0x60 then 0x01 (lock) or
// 0xD0 (unlock) at a block. The status register: bit 7 ready, 5 erase error,
// 4 program error, 1 block locked; error bits stay until clear status. There
// is no chip erase. Read identifier and query end with any other command, as
// on the Intel parts. While an operation runs, reads answer the status
// register with bit 7 clear and only read status is taken; after it the part
// stays in read status until read array.
//
// Operations take their time on the part's clock (NorFlash::setClock): the
// typical or maximum time of the part's table (NorFlash::setTiming), checked
// whenever the part is read or written.
//
// Unlock, query and identifier addresses are decoded on the low address bits
// of the part's own addressing: word addresses for a 16-bit part (0x555,
// 0x2AA, query 0x55), byte addresses with address bit -1 for an x8/x16 part
// in byte mode (0xAAA, 0x555, query 0xAA), byte addresses for an 8-bit part.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/model/norPartTable.h"

namespace sim {

class NorFlash;

class NorCommandMachine {
public:
    explicit NorCommandMachine(NorFlash& flash);
    virtual ~NorCommandMachine() = default;
    NorCommandMachine(const NorCommandMachine&) = delete;
    NorCommandMachine& operator=(const NorCommandMachine&) = delete;

    // One read cycle at a cycle-aligned byte offset. `status` is set when the
    // answer is status rather than array, CFI or identifier data.
    virtual uint16_t readCycle(uint32_t offset, bool& status) = 0;
    virtual void writeCycle(uint32_t offset, uint16_t data) = 0;
    // The reset pin: back to read array, an operation under way abandoned.
    virtual void reset() = 0;

    // The machine for the part's command set.
    static std::unique_ptr<NorCommandMachine> make(NorFlash& flash);

protected:
    // The part's address decoding.
    bool atUnlock1(uint32_t offset) const;
    bool atUnlock2(uint32_t offset) const;
    bool atQuery(uint32_t offset) const;
    // Index into the CFI / identifier space of a read at `offset`.
    uint32_t queryIndex(uint32_t offset) const;
    uint16_t cfiRead(uint32_t offset) const;
    uint16_t arrayRead(uint32_t offset) const;
    uint32_t cycleBytes() const;
    // Programs one cycle of data; false when a requested bit was a 0 -> 1.
    bool programCycle(uint32_t offset, uint16_t data);
    bool eraseOneBlock(uint32_t index);
    uint64_t nowUs() const;
    uint64_t programUs(bool failing) const;
    uint64_t blockEraseUs(bool failing) const;
    uint64_t chipEraseUs(bool failing) const;
    uint32_t blockIndexAt(uint32_t offset) const;
    bool locked(uint32_t index) const;
    void setLocked(uint32_t index, bool on);
    uint32_t blockCount() const;
    bool stuckBusy() const;
    bool eraseFails(uint32_t index) const;
    bool programFailsAt(uint32_t offset) const;
    const NorPartRow& part() const;

    NorFlash& flash_;
    std::vector<uint8_t> cfi_;
};

}  // namespace sim
