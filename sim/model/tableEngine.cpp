/*
 * Presents the topology's route table and zone permissions as bus registers. The constructor maps
 * two word devices onto the chip's bus, so the bus and the identity must be ready before it runs.
 * A load takes two writes in order: the index first, then the command, which copies the selected
 * entry into the address and mask words that later reads return. Those words are a snapshot, while
 * the entry count and the table-enabled bit come from the topology on every read.
 */
#include "sim/model/tableEngine.h"

#include "sim/model/chip.h"
#include "sim/model/wordDevice.h"

namespace sim {

namespace {
constexpr uint32_t kWindowBase = 0xA0000000;
constexpr uint32_t kWindowSize = 0x100;
constexpr uint32_t kCountRegister = 0xC3800100;
constexpr uint32_t kIndex = 0x08, kCommand = 0x0C, kAddress = 0x20, kMask = 0x30, kZoning = 0x8C;
constexpr uint32_t kLoad = 4;
constexpr uint32_t kRowSelect = 0x800;
constexpr uint32_t kTableDisabled = 1u << 31;
constexpr uint32_t kZoningEnabled = 1u << 1;
}  // namespace

class TableEngine::Window : public WordDevice {
public:
    explicit Window(TableEngine& engine) : e_(engine) {}

protected:
    bool readWord(uint32_t offset, uint32_t& value) override {
        const bool enabled = e_.chip_.identity().topology.routeTableEnabled;
        switch (offset) {
            case kIndex: value = e_.index_; break;
            case kCommand: value = e_.command_ | (enabled ? 0 : kTableDisabled); break;
            case kAddress: value = e_.address_[0]; break;
            case kAddress + 4: value = e_.address_[1]; break;
            case kMask: value = e_.mask_[0]; break;
            case kMask + 4: value = e_.mask_[1]; break;
            case kZoning: value = e_.zoningControl_; break;
            default: value = 0; break;
        }
        return true;
    }
    bool writeWord(uint32_t offset, uint32_t value, uint32_t lanes) override {
        // Changes only bits that are both writable and in the written byte lanes. A byte write of
        // 0x08 at offset 0x09 arrives as value 0x800 with lanes 0xFF00; with writable 0xFFF it
        // replaces index bits 8-11 and keeps the low byte.
        auto merge = [&](uint32_t& reg, uint32_t writable) { reg = (reg & ~(lanes & writable)) | (value & lanes & writable); };
        switch (offset) {
            case kIndex: merge(e_.index_, 0xFFF); break;
            case kCommand:
                merge(e_.command_, 0xF);
                if (e_.command_ == kLoad) e_.load();
                e_.command_ = 0;  // the load completes at once
                break;
            case kZoning: merge(e_.zoningControl_, 0x3); break;
            default: break;
        }
        return true;
    }

private:
    TableEngine& e_;
};

class TableEngine::CountRegister : public WordDevice {
public:
    explicit CountRegister(TableEngine& engine) : e_(engine) {}

protected:
    bool readWord(uint32_t, uint32_t& value) override {
        value = static_cast<uint32_t>(e_.chip_.identity().topology.routes.size()) & 0xFFFF;
        return true;
    }
    bool writeWord(uint32_t, uint32_t, uint32_t) override { return true; }

private:
    TableEngine& e_;
};

TableEngine::TableEngine(Chip& chip) : chip_(chip) {
    window_ = std::make_unique<Window>(*this);
    count_ = std::make_unique<CountRegister>(*this);
    chip_.bus().map(kWindowBase, kWindowSize, *window_, "table engine");
    chip_.bus().map(kCountRegister, 4, *count_, "route table entries");
    reset();
}

TableEngine::~TableEngine() = default;

// Each group of four moves up by four more bits: phy 5 gives bit 9, phy 9 bit 17 and phy 12 bit
// 24.
unsigned TableEngine::maskBit(unsigned phy) {
    if (phy < 4) return phy;
    if (phy < 8) return phy + 4;
    if (phy < 12) return phy + 8;
    return phy + 12;
}

void TableEngine::reset() {
    index_ = command_ = 0;
    address_ = {};
    mask_ = {};
    zoningControl_ = chip_.identity().topology.zoning ? kZoningEnabled : 0;
}

void TableEngine::load() {
    const Topology& t = chip_.identity().topology;
    // Cleared first, so an index past the last route loads as an all-zero entry instead of leaving
    // the previous one visible.
    address_ = {};
    mask_ = {};
    if (index_ & kRowSelect) {
        const uint32_t row = index_ & 0x7FF;
        // Eight 32-bit words make up a group's 256 bits: row 10 is group 1, word 2, so permission
        // bits 64-95 land in mask bits 0-31.
        const std::bitset<kZoneGroups> bits = t.permissionsOf(row / 8);
        for (unsigned b = 0; b < 32; ++b)
            if (bits.test((row % 8) * 32 + b)) mask_[0] |= 1u << b;
        return;
    }
    if (index_ >= t.routes.size()) return;
    const RouteRow& r = t.routes[index_];
    address_ = {static_cast<uint32_t>(r.sasAddress >> 32), static_cast<uint32_t>(r.sasAddress)};
    for (unsigned p : r.phys) {
        const unsigned bit = maskBit(p);
        // Phys below 48 reach bit 59 at most; the check keeps a larger one from indexing past the
        // two mask words.
        if (bit < 64) mask_[bit / 32] |= 1u << (bit % 32);
    }
}

}  // namespace sim
