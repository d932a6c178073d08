// What the emulator knows about each chip family: its device IDs and models,
// where the flash window and the identification registers lie, the register
// map (a table per chip layout) and the per-phy record area. Adding a family
// means adding a description here, not branching on the family elsewhere.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace sim {

// Family codes as the library uses them.
enum class ChipFamily : uint32_t { Tolm = 1, Ostrel = 2, OstrelSwitch = 3, Vantor = 4, Skiv = 5 };

// What a register does beyond holding its value.
enum class RegisterRole : uint8_t {
    Plain,            // holds what is written (within its writable mask)
    DeviceSignature,  // read-only: device ID in bits 31-16, revision in bits 15-8
    PhyCount,         // read-only: number of phys (virtual included) in bits 23-16
    EthernetStatus,   // read-only: bit 6 set while the management port is not configured
    ChipReset,        // writing the chip's reset key resets the chip; reads 0
    Watchdog,         // writing a value with bit 31 set lets the watchdog reset the chip
    RunControl,       // processor run control: 0 stops the processor, 1 runs it
    FlashInterface,   // read-only: bits 29-28 the flash bus width (00 8 bits, 01 16 bits)
    PowerOnSense,     // read-only: bit 25 set when the flash part is strapped to an 8-bit bus
    FlashControl,     // bit 16 lets write cycles through the flash window to the part
};

struct RegisterRow {
    uint32_t address;
    uint8_t width;  // bytes the register occupies; narrower accesses reach its byte lanes
    const char* name;
    uint32_t resetValue;
    uint32_t writableMask;  // bits a write changes (0: read-only)
    RegisterRole role;
};

struct ChipModel {
    uint16_t deviceId;
    const char* name;   // model type name, as the product decoding names it
    uint8_t phyCount;   // all phys, the three virtual ones included
};

struct ChipDescription {
    ChipFamily family;
    const char* name;            // settings and profile name: "vantor", "skiv"
    uint32_t flashWindow;        // chip address of flash offset 0
    uint32_t flashWindowSize;    // largest flash the window maps
    uint32_t chipResetKey;       // value the chip reset register takes to reset the chip
    uint32_t phyRecordBase;      // chip address of real phy 0's record page
    uint32_t phyRecordStride;    // distance between two phys' record pages
    uint32_t phyRecordOffset;    // offset of the phy record within its page
    std::span<const ChipModel> models;
    std::span<const RegisterRow> registers;
};

// The description that lists this device ID, or nullptr.
const ChipDescription* chipForDeviceId(uint16_t deviceId);
// The description with this name ("vantor", "skiv"), or nullptr.
const ChipDescription* chipForName(std::string_view name);
// The model entry of a device ID within a description, or nullptr.
const ChipModel* modelFor(const ChipDescription& chip, uint16_t deviceId);
// Every description, in family order.
std::span<const ChipDescription> allChips();

}  // namespace sim
