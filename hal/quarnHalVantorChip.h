// The Gen3 chip as the phy, port, routing, zoning and reset slots see it:
// its register map, the per-phy control blocks of the two chip layouts, the
// phy count, the decoding of the chip's 52-byte phy records, and memory
// accesses through the owner's interface slots with the memory region.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "quarnHalVantor.h"

namespace hal_vantor::gen3 {

// Registers and memory records.
inline constexpr uint32_t REG_DEVICE_SIGNATURE = 0xC380002C;
inline constexpr uint32_t REG_PHY_COUNT = 0xC3800104;
inline constexpr uint32_t REG_PHY_MASKS = 0xC3800044;
inline constexpr uint32_t PHY_MASK_BYTES = 24;
inline constexpr uint32_t REG_ROUTE_ENTRIES = 0xC3800100;
inline constexpr uint32_t REG_ZONING_CONTROL = 0xA000008C;
inline constexpr uint32_t REG_TABLE_INDEX = 0xA0000008;
inline constexpr uint32_t REG_TABLE_COMMAND = 0xA000000C;
inline constexpr uint32_t TABLE_LOAD = 4;
inline constexpr uint32_t REG_TABLE_ADDRESS = 0xA0000020;
inline constexpr uint32_t REG_TABLE_MASK = 0xA0000030;
inline constexpr uint32_t REG_CHIP_RESET = 0xC3800200;
inline constexpr uint32_t REG_WATCHDOG = 0x42000000;
inline constexpr uint32_t REG_WATCHDOG_MONITOR = 0x42000004;
inline constexpr uint32_t REG_BOOT_ADDRESS = 0x43C00004;
inline constexpr uint32_t REG_CONSOLE_CONTROL = 0x42400018;
inline constexpr uint32_t CONSOLE_SMART_CLI = 0x400;
// The chip resets only when its reset register receives this key.
inline constexpr uint32_t CHIP_RESET_KEY = 0xA55AC3E1;
inline constexpr uint32_t WATCHDOG_RESET = 0x802DC6C0;
inline constexpr uint32_t BOOT_FROM_FLASH = 0x10000000;

inline constexpr uint32_t PHY_RECORD_BYTES = 52;
inline constexpr uint32_t VIRTUAL_BLOCK_BYTES = 88;
inline constexpr uint32_t VIRTUAL_RECORD_AT = 48;
inline constexpr uint32_t VIRTUAL_PHYS = 3;
// What the records and masks can hold: 48 real phys (port and device phy
// lists, 64-bit masks) and the three virtual ones.
inline constexpr uint32_t MAX_REAL_PHYS = 48;
inline constexpr uint32_t MAX_PHYS = MAX_REAL_PHYS + VIRTUAL_PHYS;
inline constexpr uint32_t MAX_CALDRINE_PHY = 40;

inline constexpr uint32_t phyRecordAddress(uint32_t p) { return 0xC0000040 + p * 0x100000; }
inline constexpr uint32_t attachedPhyIdAddress(uint32_t p) { return 0xC0000058 + p * 0x100000; }
inline constexpr uint32_t phyZoneAddress(uint32_t p) { return 0xC0000154 + p * 0x100000; }
inline constexpr uint32_t virtualBlockAddress(uint32_t v) { return 0xB0000010 + v * 0x100000; }
inline constexpr uint32_t virtualZoneAddress(uint32_t v) { return 0xB000037C + v * 0x100000; }
inline constexpr uint32_t virtualRecordAddress(uint32_t v) {
    constexpr uint32_t kSecond[VIRTUAL_PHYS] = {0xB0020044, 0xB0010044, 0xB0000844};
    return kSecond[v];
}
inline constexpr uint32_t ZONE_ACTIVE = 1u << 24;

// Per-phy control registers of real phy p in the layout of `family`.
struct PhyControl {
    uint32_t rateCapability;
    uint32_t resetControl;
    uint32_t counters;
    uint32_t counterBytes;
    uint32_t counterStride;  // distance between two counters in the counter block
    uint32_t caldrineRate;
};
PhyControl phyControl(uint32_t family, uint32_t p);

// Supported link rates from the rate capability register (bits 23-16).
struct SupportedRates {
    uint8_t min;
    uint8_t max;
};
SupportedRates supportedRates(uint32_t rateCapability);

// Fills `record` from a chip phy record (at least 40 bytes; the two chip
// values need all 52, 0 where the bytes are missing).
void decodePhyRecord(std::span<const uint8_t> bytes, PhyRecord& record);

// Bit of phy p in a route entry's 64-bit phy mask; false when it has none.
bool routeMaskBit(uint32_t p, uint32_t& bit);

// The slot context: the chip-library open, its owner, the owner's memory
// region and the slot's name for the log. Every access is logged before it
// is made and again on failure.
struct Access {
    HalInstance* instance;
    QuarnInstance* owner;
    Region* memory;
    const char* function;

    // Family code of this open: the per-phy register layout follows it.
    uint32_t family() const { return instance->expType; }

    QuarnStatus read(uint32_t address, std::span<uint8_t> out) const;
    QuarnStatus readWord(uint32_t address, uint32_t& value) const;
    QuarnStatus writeWord(uint32_t address, uint32_t value) const;
    void log(uint32_t level, const char* format, ...) const __attribute__((format(printf, 3, 4)));
};

// Slot prologue and epilogue: finds the instance (4) and the memory region
// (17, logged), logs entry and, when it goes out of scope, exit.
class SlotScope {
public:
    SlotScope(void* halHandle, const char* function);
    ~SlotScope();
    SlotScope(const SlotScope&) = delete;
    SlotScope& operator=(const SlotScope&) = delete;
    // 0 when the slot may go on; otherwise the status to return.
    QuarnStatus status() const { return status_; }
    HalInstance* instance() const { return instance_; }
    const Access& access() const { return access_; }

private:
    HalInstance* instance_ = nullptr;
    Access access_{};
    QuarnStatus status_ = STATUS_SUCCESS;
    std::optional<QuarnOwnerScope> entryExit_;
};

// Number of phys, virtual ones included: fixed by the device ID for the
// two smallest Skiv models, else read from the chip. A count the records
// cannot hold (above 51, or without the three virtual phys) is refused.
QuarnStatus readPhyCount(const Access& access, uint32_t& count);

// The first steps of the calls that hand out a list built from the phys
// (phys, ports, attached devices): the slot's own refusal, the list pointer
// checked and cleared (so a failure hands out nothing), then the phy count.
// 0 when the call may go on.
template <typename Record>
QuarnStatus beginPhyListCall(const SlotScope& slot, Record** list, uint32_t& phyCount) {
    phyCount = 0;
    if (slot.status() != STATUS_SUCCESS) return slot.status();
    if (list == nullptr) return STATUS_INVALID_ARGUMENT;
    *list = nullptr;
    return readPhyCount(slot.access(), phyCount);
}

// While the attached-device query of one open runs, that open's single-phy
// reads skip the rate capability register (the query does not use the
// supported rates). The mark lasts as long as this object, so a later
// single-phy read reads the register again, and other opens never see it.
class DeviceQueryMark {
public:
    explicit DeviceQueryMark(HalInstance& instance) : instance_(instance) { instance_.deviceQueryRunning = true; }
    ~DeviceQueryMark() { instance_.deviceQueryRunning = false; }
    DeviceQueryMark(const DeviceQueryMark&) = delete;
    DeviceQueryMark& operator=(const DeviceQueryMark&) = delete;

private:
    HalInstance& instance_;
};

}  // namespace hal_vantor::gen3
