#include "sim/model/chipDescription.h"

#include <array>

namespace sim {
namespace {

// The Gen3 register map. Both Gen3 families share it; the per-phy control
// blocks that differ between them are described with the phys (phyBlock.h),
// the table engine's registers with it (tableEngine.h).
constexpr RegisterRow kGen3Registers[] = {
    // Power-on sense: bit 25 set when the flash bus is 8 bits wide, as the
    // flash part is strapped.
    {0x1C000000, 4, "power-on sense", 0x00000000, 0x00000000, RegisterRole::PowerOnSense},
    {0x1C000004, 4, "NOR flash configuration", 0x00001F11, 0xFFFFFFFF, RegisterRole::Plain},
    // Flash interface configuration: bits 29-28 give the bus width (01: 16 bits),
    // as the flash part is strapped.
    {0x2C000000, 4, "flash interface configuration", 0x10000000, 0x00000000, RegisterRole::FlashInterface},
    // Flash control: the flash enable (bit 16) is off after a reset; until it
    // is set the part sees no write cycle.
    {0x2C000004, 4, "flash control", 0x00000000, 0xFFFFFFFF, RegisterRole::FlashControl},
    {0x42000000, 4, "watchdog", 0x00000000, 0xFFFFFFFF, RegisterRole::Watchdog},
    {0x42000004, 4, "watchdog (monitor alias)", 0x00000000, 0xFFFFFFFF, RegisterRole::Watchdog},
    // P2H mailbox: the firmware leaves ">" in its lowest byte while its
    // console is available.
    {0x42400010, 4, "P2H mailbox", 0x00000000, 0xFFFFFFFF, RegisterRole::Plain},
    {0x42400018, 4, "console control", 0x00000000, 0xFFFFFFFF, RegisterRole::Plain},
    {0x424000C0, 4, "ethernet status", 0x00000000, 0x00000000, RegisterRole::EthernetStatus},
    // The expander UART (the smart CLI console's line): divisor latch low
    // byte (a 115200 clock divided by it: 3 gives 38400) and line control
    // (bits 1-0 data bits minus 5, bit 2 two stop bits, bits 3-4 parity,
    // bit 7 divisor latch access). Reset: 38400 8N1.
    {0x42800000, 4, "UART divisor latch low", 0x00000003, 0x000000FF, RegisterRole::Plain},
    {0x4280000C, 4, "UART line control", 0x00000003, 0x000000FF, RegisterRole::Plain},
    {0x43C00000, 4, "processor run control", 0x00000001, 0x00000001, RegisterRole::RunControl},
    {0x43C00004, 4, "boot address", 0x10000000, 0xFFFFFFFF, RegisterRole::Plain},
    {0xC380002C, 4, "device signature", 0x00000000, 0x00000000, RegisterRole::DeviceSignature},
    {0xC3800104, 4, "phy count", 0x00000000, 0x00000000, RegisterRole::PhyCount},
    {0xC3800200, 4, "chip reset", 0x00000000, 0x00000000, RegisterRole::ChipReset},
};

constexpr ChipModel kVantorModels[] = {
    {0x230, "Sorvan1", 51}, {0x231, "Sorvan2", 39}, {0x232, "Sorvan3", 31}, {0x233, "Sorvan4", 27},
    {0x234, "Unknown", 27}, {0x235, "Sorvan5", 19}, {0x236, "Sorvan6", 15},
};

constexpr ChipModel kSkivModels[] = {
    {0x238, "Tesmir1", 51}, {0x239, "Tesmir2", 43}, {0x23A, "Tesmir3", 39},
    {0x23B, "Tesmir4", 35}, {0x23C, "Tesmir5", 31}, {0x23D, "Tesmir6", 27},
};

// The chip reset key is the chip's own constant: the reset register ignores
// every other value, so a stray write cannot reset the chip.
constexpr uint32_t kGen3ResetKey = 0xA55AC3E1;

constexpr std::array<ChipDescription, 2> kChips = {{
    {ChipFamily::Vantor, "vantor", 0x10000000, 0x04000000, kGen3ResetKey, 0xC0000000, 0x00100000, 0x40,
     kVantorModels, kGen3Registers},
    {ChipFamily::Skiv, "skiv", 0x10000000, 0x04000000, kGen3ResetKey, 0xC0000000, 0x00100000, 0x40,
     kSkivModels, kGen3Registers},
}};

}  // namespace

std::span<const ChipDescription> allChips() { return kChips; }

const ChipModel* modelFor(const ChipDescription& chip, uint16_t deviceId) {
    for (const ChipModel& m : chip.models) {
        if (m.deviceId == deviceId) return &m;
    }
    return nullptr;
}

const ChipDescription* chipForDeviceId(uint16_t deviceId) {
    for (const ChipDescription& c : kChips) {
        if (modelFor(c, deviceId)) return &c;
    }
    return nullptr;
}

const ChipDescription* chipForName(std::string_view name) {
    for (const ChipDescription& c : kChips) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

}  // namespace sim
