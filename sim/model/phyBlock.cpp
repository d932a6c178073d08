/*
 * Shows phy state to the chip's bus in two ways: as RAM holding records and masks, and as per-phy
 * register blocks that compute each answer when read. The constructor only maps these, so the
 * records mean nothing until reset() has filled them from the topology. After that a write to a
 * reset control register reaches phyReset(), which changes the record in place. Register reads
 * take their values from the topology and from the reset control words kept in PhySide.
 */
#include "sim/model/phyBlock.h"

#include <algorithm>

#include "sim/model/byteOrder.h"
#include "sim/model/chip.h"
#include "sim/model/wordDevice.h"

namespace sim {

namespace phymap {

// Each layout's size ends right after its Caldrine rate register, the last one: 0x130 + 4 = 0x134
// and 0x4C + 4 = 0x50. A register added behind it needs a larger size to be mapped.
ControlLayout controlLayout(ChipFamily family, unsigned p) {
    if (family == ChipFamily::Skiv) {
        unsigned g = 0, l = 0;
        if (p < 4) {
            // The first four phys take places 4 to 7 of group 3, whose places 0 to 3 go to phys 28
            // to 31 by the next branch. Phy 0 thus lands at 0x50080000 + (3 * 64 + 4) * 0x4000 =
            // 0x50390000.
            g = 3, l = p + 4;
        } else if (p < 32) {
            g = (p - 4) / 8, l = (p - 4) % 8;
        } else {
            g = 4 + (p - 32) / 8, l = (p - 32) % 8;
        }
        return {0x50080000 + (g * 64 + l) * 0x4000, 0x134, 0x20, 0x60, 0xC0, 16, 0x130};
    }
    // Four phys share each 0x10000 step, 0x400 apart: phy 5 has its block at 0x50000000 + 0x10000
    // + 0x400 + 0x8000 = 0x50018400.
    const uint32_t base = 0x50000000 + (p / 4) * 0x10000 + (p % 4) * 0x400;
    return {base + 0x8000, 0x50, 0x08, 0x18, 0x30, 4, 0x4C};
}

}  // namespace phymap

namespace {

constexpr uint32_t kResetBit = 1u << 1;
constexpr uint8_t kPartialPathwayTimeout = 7;

struct LinkTraits {
    uint32_t deviceType;
    uint32_t protocols;  // bits of record word 4
    uint32_t routing;    // routing attribute of this expander's phy
};

// Expander and upstream links differ only in the routing value. The zeros after the switch
// describe a phy with nothing attached and serve a kind outside the enumeration.
LinkTraits traits(LinkKind kind) {
    switch (kind) {
        case LinkKind::Expander:
            return {2, 1u << 1 | 1u << 9, 2};
        case LinkKind::Upstream:
            return {2, 1u << 1 | 1u << 9, 1};
        case LinkKind::Initiator:
            return {1, 1u << 9 | 1u << 10 | 1u << 11, 0};
        case LinkKind::Ssp:
            return {1, 1u << 3, 0};
        case LinkKind::Sata:
            return {1, 1u << 0, 0};
        case LinkKind::Stp:
            return {1, 1u << 2, 0};
    }
    return {0, 0, 0};
}

// The change count sits in bits 8 to 15. Since the word is stored little-endian at record offset
// 32, the count becomes record byte 33, the byte changeCount() and phyReset() use directly; moving
// it here means changing both.
uint32_t rateWord(uint8_t changeCount, bool isVirtual) {
    return static_cast<uint32_t>(kRate3) << 28 | static_cast<uint32_t>(kRate3) << 24 |
           static_cast<uint32_t>(kRate12) << 20 | static_cast<uint32_t>(kRate12) << 16 |
           static_cast<uint32_t>(changeCount) << 8 | (isVirtual ? 1u << 7 : 0) | kPartialPathwayTimeout;
}

// The high half goes first, but each half is little-endian, so 0x5000CCAB00001000 is stored as AB
// CC 00 50 00 10 00 00.
void putAddress(std::span<uint8_t> b, std::size_t at, uint64_t sas) {
    setLe32(b, at, static_cast<uint32_t>(sas >> 32));
    setLe32(b, at + 4, static_cast<uint32_t>(sas));
}

}  // namespace

// Rate capability, reset control, error counters and Caldrine link rate of
// one real phy; everything else in the block reads 0 and ignores writes.
class PhySide::ControlBlock : public WordDevice {
public:
    ControlBlock(PhySide& side, unsigned phy, const phymap::ControlLayout& layout)
        : side_(side), phy_(phy), layout_(layout) {}

protected:
    // Each read succeeds, with 0 for offsets between the registers, and looks at the topology
    // anew, so no counter or rate is cached here.
    bool readWord(uint32_t offset, uint32_t& value) override {
        const Topology& t = side_.topology();
        value = 0;
        if (offset == layout_.rateCapability) {
            value = static_cast<uint32_t>(t.rateCapability) << 16;
        } else if (offset == layout_.resetControl) {
            value = side_.resetControl(phy_);
        } else if (offset == layout_.caldrineRate) {
            if (t.caldrine.count(phy_)) value = static_cast<uint32_t>(t.caldrineRate) << 16;
        } else if (offset >= layout_.counters && offset < layout_.counters + 4 * layout_.counterStride &&
                   (offset - layout_.counters) % layout_.counterStride == 0) {
            // The offset picks one of four counters: with a stride of 16 from 0xC0, offset 0xE0 is
            // index 2. A phy without an entry reads 0.
            if (auto it = t.errors.find(phy_); it != t.errors.end())
                value = it->second[(offset - layout_.counters) / layout_.counterStride];
        }
        return true;
    }
    bool writeWord(uint32_t offset, uint32_t value, uint32_t lanes) override {
        // Masking with the lanes drops bits the access did not carry, so a narrow write elsewhere
        // in the word cannot start a reset.
        if (offset == layout_.resetControl) side_.phyReset(phy_, value & lanes);
        return true;
    }

private:
    PhySide& side_;
    unsigned phy_;
    phymap::ControlLayout layout_;
};

PhySide::PhySide(Chip& chip, std::vector<RamDevice*> recordPages) : chip_(chip), pages_(std::move(recordPages)) {
    masks_ = chip_.addRam(phymap::kMasks, phymap::kMaskBytes, "phy enable and Caldrine masks");
    for (unsigned v = 0; v < 3; ++v) {
        virtualPages_.push_back(
            chip_.addRam(phymap::virtualPage(v), 0x400, "virtual phy " + std::to_string(v) + " block"));
        virtualSecond_.push_back(chip_.addRam(phymap::virtualSecondRecord(v), phymap::kRecordBytes,
                                              "virtual phy " + std::to_string(v) + " record"));
    }
    resetControl_.assign(pages_.size(), 0);
    for (unsigned p = 0; p < pages_.size(); ++p) {
        const phymap::ControlLayout layout = phymap::controlLayout(chip_.description().family, p);
        // The bus is given a reference to the block, so each one lives on the heap, where it stays
        // put while the vector grows.
        controls_.push_back(std::make_unique<ControlBlock>(*this, p, layout));
        chip_.bus().map(layout.base, layout.size, *controls_.back(), "phy " + std::to_string(p) + " control");
    }
}

PhySide::~PhySide() = default;

const Topology& PhySide::topology() const { return chip_.identity().topology; }

uint32_t PhySide::resetControl(unsigned p) const { return p < resetControl_.size() ? resetControl_[p] : 0; }

uint8_t PhySide::changeCount(unsigned p) const {
    if (p >= pages_.size()) return 0;
    return pages_[p]->bytes()[chip_.description().phyRecordOffset + 33];
}

// Only the reset bit counts; other writes change nothing. A normal reset finishes at once, so the
// next read of the register gives 0, while a stuck phy keeps the bit set and its change count
// stays as it was.
void PhySide::phyReset(unsigned p, uint32_t value) {
    if (p >= pages_.size() || (value & kResetBit) == 0) return;
    if (topology().resetStuck.count(p)) {
        resetControl_[p] = kResetBit;  // the reset never completes
        return;
    }
    // The link goes down and comes back up: one more change.
    uint8_t& count = pages_[p]->bytes()[chip_.description().phyRecordOffset + 33];
    // The count is one byte and wraps from 255 to 0, so a reader should compare for a difference
    // and not for a larger value.
    ++count;
    resetControl_[p] = 0;
}

void PhySide::reset() {
    std::fill(resetControl_.begin(), resetControl_.end(), 0);
    for (unsigned p = 0; p < pages_.size(); ++p) fillReal(p);
    for (unsigned v = 0; v < virtualPages_.size(); ++v) fillVirtual(v);

    const Topology& t = topology();
    std::span<uint8_t> m = masks_->bytes();
    // One bit per phy, stored as two 32-bit words, low word first. Bit 48 belongs to virtual phy
    // 0, so real phy numbers must stay below 48.
    uint64_t enabled = 0, caldrine = 0;
    for (unsigned p = 0; p < pages_.size(); ++p) {
        if (!t.disabled.count(p)) enabled |= uint64_t{1} << p;
        // A phy with a link is left out of the Caldrine mask even when the topology lists it for
        // Caldrine.
        if (t.caldrine.count(p) && !t.links.count(p)) caldrine |= uint64_t{1} << p;
    }
    // Virtual phy 0 carries the enclosure target; 1 and 2 are unused.
    enabled |= uint64_t{1} << (32 + 16);
    setLe32(m, 0, static_cast<uint32_t>(enabled));
    setLe32(m, 4, static_cast<uint32_t>(enabled >> 32));
    setLe32(m, 16, static_cast<uint32_t>(caldrine));
    setLe32(m, 20, static_cast<uint32_t>(caldrine >> 32));
}

void PhySide::fillReal(unsigned p) {
    const Topology& t = topology();
    std::span<uint8_t> page = pages_[p]->bytes();
    std::span<uint8_t> r = page.subspan(chip_.description().phyRecordOffset, phymap::kRecordBytes);
    std::fill(r.begin(), r.end(), 0);
    r[2] = static_cast<uint8_t>(p);
    putAddress(r, 8, chip_.identity().sasAddress);
    uint32_t word4 = 0, routing = 0;
    uint8_t changes = 0;
    // A link wins over the disabled list: a phy in both gets a full record here, though its enable
    // bit is still clear in the mask.
    if (auto it = t.links.find(p); it != t.links.end()) {
        const LinkTraits k = traits(it->second.kind);
        word4 = k.deviceType << 28 | static_cast<uint32_t>(it->second.rate) << 16 | k.protocols;
        routing = k.routing;
        putAddress(r, 16, it->second.sasAddress);
        r[27] = it->second.devicePhy;
        changes = 1;  // the link came up once since power-on
        setLe32(r, 44, 1);
    } else if (t.disabled.count(p)) {
        word4 = static_cast<uint32_t>(kRateDisabled) << 16;
    }
    setLe32(r, 4, word4);
    setLe32(r, 32, rateWord(changes, false));
    setLe32(r, 36, routing << 24);
    setLe32(r, 40, 0x2u << 16);
    const uint32_t group = t.zoneGroupOf(p);
    // The zone word lies in the page outside the record. Group 10 reads 0x0100000A with zoning on
    // and 0x0000000A with it off.
    setLe32(page, phymap::kZoneInPage, t.zoning ? phymap::kZoneActive | group : group);
}

void PhySide::fillVirtual(unsigned v) {
    const Topology& t = topology();
    const uint64_t sas = chip_.identity().sasAddress;
    std::span<uint8_t> page = virtualPages_[v]->bytes();
    std::span<uint8_t> block = page.subspan(phymap::kVirtualBlockInPage, 88);
    std::fill(block.begin(), block.end(), 0);
    putAddress(block, 0, sas);
    // Only 88 - 48 = 40 bytes of the 52-byte record fit in the block. The words at 40 and 44
    // therefore go into the separate second record further down.
    std::span<uint8_t> r = block.subspan(phymap::kVirtualRecordInBlock);
    // The virtual phys take the last three phy numbers; with 51 phys they would be 48, 49 and 50.
    r[2] = static_cast<uint8_t>(chip_.phyCount() - 3 + v);
    putAddress(r, 8, sas);
    if (v == 0) {
        // The enclosure services target the firmware serves next to the
        // expander: the expander's address with the low six bits 0x3E.
        uint64_t target = (sas & ~uint64_t{0x3F}) | 0x3E;
        // An expander address that already ends in these six bits would equal its own target, so
        // the target moves down by one. Normally 0x5000CCAB00001000 gives 0x5000CCAB0000103E.
        if (target == sas) --target;
        setLe32(r, 4, 1u << 28 | static_cast<uint32_t>(kRate12) << 16 | 1u << 3);
        putAddress(r, 16, target);
    }
    setLe32(r, 32, rateWord(v == 0 ? 1 : 0, true));
    std::span<uint8_t> second = virtualSecond_[v]->bytes();
    std::fill(second.begin(), second.end(), 0);
    setLe32(second, 32, kPartialPathwayTimeout);
    setLe32(second, 40, 0x3u << 16);
    setLe32(second, 44, 1);
    setLe32(page, phymap::kVirtualZoneInPage, t.zoning ? phymap::kZoneActive | 1 : 1);
}

}  // namespace sim
