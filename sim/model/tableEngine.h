// The chip's table engine: route table entries and zone permission rows are
// loaded into a small window by writing an index and the load command, as
// the firmware's own table accesses do. It also answers the route entry
// count register and the zoning control register.
//
//   0xA0000008  index: a route entry number, or 0x800 + a permission row
//               (row = zone group * 8 + word)
//   0xA000000C  command: writing 4 loads the indexed entry; reads with bit
//               31 set while the route table is not enabled
//   0xA0000020  loaded entry: SAS address (high word, then low word)
//   0xA0000030  loaded entry: phy mask, two words; for a permission row the
//               first word holds its 32 permission bits
//   0xA000008C  zoning control: bit 1 zoning enabled
//   0xC3800100  bits 15-0: number of route table entries
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "sim/model/topology.h"

namespace sim {

class Chip;

class TableEngine {
public:
    explicit TableEngine(Chip& chip);
    ~TableEngine();
    TableEngine(const TableEngine&) = delete;
    TableEngine& operator=(const TableEngine&) = delete;

    // Back to the topology's state (chip reset).
    void reset();

    // Bit of phy p in a route entry's phy mask (the chip numbers its phys in
    // groups: 0-3, 8-11, 16-19, then from 24 on).
    static unsigned maskBit(unsigned phy);

private:
    class Window;
    class CountRegister;
    void load();

    Chip& chip_;
    std::unique_ptr<Window> window_;
    std::unique_ptr<CountRegister> count_;
    uint32_t index_ = 0;
    uint32_t command_ = 0;
    uint32_t zoningControl_ = 0;
    std::array<uint32_t, 2> address_{};
    std::array<uint32_t, 2> mask_{};
};

}  // namespace sim
