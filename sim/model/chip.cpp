#include "sim/model/chip.h"

#include <algorithm>

#include "sim/model/byteOrder.h"
#include "sim/model/phyBlock.h"
#include "sim/model/tableEngine.h"

namespace sim {

// Ties one bus mapping to one row of the register table; the value itself stays in the chip, so a
// slot holds no state of its own.
class Chip::RegisterSlot : public BusDevice {
public:
    RegisterSlot(Chip& chip, std::size_t index) : chip_(chip), index_(index) {}
    // The bus passes only accesses inside the register's own width.
    bool read(uint32_t offset, uint8_t width, uint32_t& value) override {
        uint32_t word = 0;
        if (!chip_.registerRead(index_, word)) return false;
        // Full words skip the mask because shifting a 32-bit 1 by 32 is undefined. A one-byte read
        // at offset 2 of 0x12345678 gives 0x34.
        value = width == 4 ? word : (word >> (8 * offset)) & ((1u << (8 * width)) - 1);
        return true;
    }
    bool write(uint32_t offset, uint8_t width, uint32_t value) override {
        // The lane mask marks the bits this access covers: two bytes at offset 2 give 0xFFFF0000,
        // and the value is shifted up to match.
        const uint32_t lane = width == 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1) << (8 * offset);
        return chip_.registerWrite(index_, width == 4 ? value : value << (8 * offset), lane, width);
    }

private:
    Chip& chip_;
    std::size_t index_;
};

// Reads and writes of the window are bus cycles to the part: a read shows
// the array, or status, CFI or identifier data when the part is in that mode.
// Reads always reach the part (the processor boots from it); a write reaches
// it only while the flash control register enables the flash, and is
// otherwise taken by the bus and lost, as the chip drives no write strobe.
class Chip::FlashWindow : public BusDevice {
public:
    FlashWindow(const Chip& chip, NorFlash& flash) : chip_(chip), flash_(flash) {}
    bool read(uint32_t offset, uint8_t width, uint32_t& value) override {
        return flash_.busRead(offset, width, value);
    }
    bool write(uint32_t offset, uint8_t width, uint32_t value) override {
        if (!chip_.flashWritesEnabled()) return offset < flash_.size() && width <= flash_.size() - offset;
        return flash_.busWrite(offset, width, value);
    }

private:
    const Chip& chip_;
    NorFlash& flash_;
};

Chip::Chip(const ChipIdentity& identity, NorFlash& flash) : identity_(identity), flash_(flash) {
    const ChipDescription& d = description();
    registers_.resize(d.registers.size());
    for (std::size_t i = 0; i < d.registers.size(); ++i) {
        slots_.push_back(std::make_unique<RegisterSlot>(*this, i));
        bus_.map(d.registers[i].address, d.registers[i].width, *slots_.back(), d.registers[i].name);
    }
    window_ = std::make_unique<FlashWindow>(*this, flash_);
    const uint32_t windowSize = std::min<uint32_t>(flash_.size(), d.flashWindowSize);
    bus_.map(d.flashWindow, windowSize, *window_, "flash window");
    internalRam_ = addRam(kInternalRamBase, kInternalRamSize, "internal RAM");
    // One record page per real phy; the phy record, the attached phy byte and
    // the zone register all live in it.
    for (unsigned p = 0; p < realPhyCount(); ++p) {
        phyPages_.push_back(addRam(d.phyRecordBase + p * d.phyRecordStride, 0x200,
                                   "phy " + std::to_string(p) + " record page"));
    }
    phySide_ = std::make_unique<PhySide>(*this, phyPages_);
    tables_ = std::make_unique<TableEngine>(*this);
    reset();
}

// Defined here, where PhySide and TableEngine are complete types, as their unique_ptr members need
// for deletion.
Chip::~Chip() = default;

unsigned Chip::phyCount() const {
    const ChipModel* m = modelFor(description(), identity_.deviceId);
    // The fallback of 3 makes realPhyCount() 0 for an unlisted device id instead of wrapping below
    // zero.
    return m ? m->phyCount : 3;
}

RamDevice* Chip::addRam(uint32_t base, uint32_t size, std::string name) {
    auto ram = std::make_unique<RamDevice>(size);
    // If the bus refuses the range, the new block is freed on return and the caller gets null.
    if (!bus_.map(base, size, *ram, std::move(name))) return nullptr;
    ram_.push_back(std::move(ram));
    return ram_.back().get();
}

uint32_t Chip::computedValue(const RegisterRow& recipe) const {
    switch (recipe.role) {
        case RegisterRole::DeviceSignature:
            // Device id 0x233 with revision 1 gives 0x02330100.
            return (static_cast<uint32_t>(identity_.deviceId) << 16) | (static_cast<uint32_t>(identity_.revision) << 8);
        case RegisterRole::PhyCount:
            // A topology may make the chip claim another count than its model's.
            return static_cast<uint32_t>(identity_.topology.reportedPhyCount ? identity_.topology.reportedPhyCount
                                                                             : phyCount())
                   << 16;
        case RegisterRole::EthernetStatus:
            return identity_.ethernetConfigured ? 0x00000000 : 0x00000040;
        case RegisterRole::FlashInterface:
            // Bits 29-28 tell the bus width the flash part is strapped to.
            return (recipe.resetValue & ~0x30000000u) | (flash_.part().wideBus() ? 0x10000000u : 0u);
        case RegisterRole::PowerOnSense:
            // Bit 25 is the strap of an 8-bit flash bus.
            return (recipe.resetValue & ~0x02000000u) | (flash_.part().wideBus() ? 0u : 0x02000000u);
        default:
            return recipe.resetValue;
    }
}

void Chip::reset() {
    // The chip's reset drives the part's reset pin: the boot code must find
    // it reading the array whatever it was doing.
    flash_.resetPin();
    const ChipDescription& d = description();
    for (std::size_t i = 0; i < d.registers.size(); ++i) registers_[i] = computedValue(d.registers[i]);
    for (auto& ram : ram_) {
        std::fill(ram->bytes().begin(), ram->bytes().end(), 0);
    }
    fillPhyRecords();
}

void Chip::fillPhyRecords() {
    if (phySide_) phySide_->reset();
    if (tables_) tables_->reset();
}

bool Chip::processorRunning() const {
    const ChipDescription& d = description();
    for (std::size_t i = 0; i < d.registers.size(); ++i) {
        if (d.registers[i].role == RegisterRole::RunControl) return (registers_[i] & 1) != 0;
    }
    // A family without a run control register counts as running.
    return true;
}

std::vector<ChipEvent> Chip::takeEvents() {
    std::vector<ChipEvent> out;
    out.swap(events_);
    return out;
}

std::span<const uint8_t> Chip::internalRam() const {
    if (!internalRam_) return {};
    return internalRam_->bytes();
}

bool Chip::flashWritesEnabled() const {
    const ChipDescription& d = description();
    for (std::size_t i = 0; i < d.registers.size(); ++i) {
        if (d.registers[i].role == RegisterRole::FlashControl) return (registers_[i] & kFlashEnable) != 0;
    }
    return true;  // a chip without the register always lets them through
}

uint32_t Chip::registerValue(uint32_t address) const {
    const ChipDescription& d = description();
    // Only a register's start address matches; an address inside one gives 0.
    for (std::size_t i = 0; i < d.registers.size(); ++i) {
        if (d.registers[i].address == address) return registers_[i];
    }
    return 0;
}

bool Chip::registerRead(std::size_t index, uint32_t& value) const {
    value = description().registers[index].role == RegisterRole::ChipReset ? 0 : registers_[index];
    return true;
}

bool Chip::registerWrite(std::size_t index, uint32_t value, uint32_t laneMask, uint8_t width) {
    const RegisterRow& recipe = description().registers[index];
    const uint32_t old = registers_[index];
    const uint32_t changeable = laneMask & recipe.writableMask;
    const uint32_t now = (old & ~changeable) | (value & changeable);
    registers_[index] = now;
    switch (recipe.role) {
        case RegisterRole::ChipReset:
            // Only a whole-word write of the key counts.
            if (width == 4 && value == description().chipResetKey) events_.push_back(ChipEvent::ChipReset);
            break;
        case RegisterRole::Watchdog:
            if (now & 0x80000000u) {
                watchdogCount_ = now & 0x7FFFFFFFu;
                events_.push_back(ChipEvent::WatchdogReset);
            }
            break;
        case RegisterRole::RunControl:
            if ((old & 1) && !(now & 1)) events_.push_back(ChipEvent::ProcessorStopped);
            if (!(old & 1) && (now & 1)) events_.push_back(ChipEvent::ProcessorStarted);
            break;
        default:
            break;
    }
    return true;
}

}  // namespace sim
