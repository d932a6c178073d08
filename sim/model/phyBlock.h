// The phy side of an emulated Gen3 expander: the 52-byte phy records of the
// real phys (in the chip's phy record pages) and of the three virtual phys,
// the enable and Caldrine masks, the zone registers, and the per-phy control
// blocks of the two chip layouts (rate capability, reset control, error
// counters, Caldrine link rate). A phy reset counts in the phy's change
// count; a chip reset brings everything back to the topology's state.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "sim/model/chipDescription.h"
#include "sim/model/memoryBus.h"
#include "sim/model/topology.h"

namespace sim {

class Chip;

// Chip addresses the phy side answers at.
namespace phymap {
inline constexpr uint32_t kMasks = 0xC3800044;
inline constexpr uint32_t kMaskBytes = 24;
inline constexpr uint32_t kRecordBytes = 52;
inline constexpr uint32_t kZoneInPage = 0x154;
inline constexpr uint32_t kZoneActive = 1u << 24;
inline constexpr uint32_t virtualPage(unsigned v) { return 0xB0000000 + v * 0x100000; }
inline constexpr uint32_t kVirtualBlockInPage = 0x10;
inline constexpr uint32_t kVirtualRecordInBlock = 48;
inline constexpr uint32_t kVirtualZoneInPage = 0x37C;
inline constexpr uint32_t virtualSecondRecord(unsigned v) {
    constexpr uint32_t kAt[3] = {0xB0020044, 0xB0010044, 0xB0000844};
    return kAt[v];
}
// Per-phy control block of real phy p: where it starts and the offsets of
// its registers.
struct ControlLayout {
    uint32_t base;
    uint32_t size;
    uint32_t rateCapability, resetControl, counters, counterStride, caldrineRate;
};
ControlLayout controlLayout(ChipFamily family, unsigned p);
}  // namespace phymap

class PhySide {
public:
    // Maps the masks, virtual phy pages and control blocks on the chip's bus.
    // `recordPages` are the chip's phy record pages, one per real phy.
    PhySide(Chip& chip, std::vector<RamDevice*> recordPages);
    ~PhySide();
    PhySide(const PhySide&) = delete;
    PhySide& operator=(const PhySide&) = delete;

    // Fills every record, mask and counter from the topology (after the chip
    // has cleared its memory).
    void reset();

    // What a write of the reset control register of phy p does.
    void phyReset(unsigned p, uint32_t value);
    uint32_t resetControl(unsigned p) const;
    uint8_t changeCount(unsigned p) const;

    const Topology& topology() const;
    unsigned realPhys() const { return static_cast<unsigned>(pages_.size()); }

private:
    class ControlBlock;
    void fillReal(unsigned p);
    void fillVirtual(unsigned v);

    Chip& chip_;
    std::vector<RamDevice*> pages_;
    RamDevice* masks_ = nullptr;
    std::vector<RamDevice*> virtualPages_;
    std::vector<RamDevice*> virtualSecond_;
    std::vector<std::unique_ptr<ControlBlock>> controls_;
    std::vector<uint32_t> resetControl_;
};

}  // namespace sim
