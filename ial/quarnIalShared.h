// What the interface libraries share: the chip addresses and tables of
// expander identification, 32-bit chip word access over any transport, and
// the rules every interface applies to a region record (what may be erased,
// through which buffer, which chip addresses a transfer may reach). Each
// library keeps its own transport and its own log texts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "quarn/quarnTypes.h"

namespace ial_shared {

// ---- identification --------------------------------------------------------

// Chip words read while identifying an expander.
inline constexpr uint32_t OSTREL_DEVICE_SIGNATURE = 0xC000002C;
inline constexpr uint32_t GEN3_DEVICE_SIGNATURE = 0xC380002C;
inline constexpr uint32_t OSTREL_MISC_CONFIG_REG = 0xC00000A0;
inline constexpr uint32_t OSTREL_SWITCH_ID_REG = 0x14000028;
// Non-zero on a Gen3 chip (its SAS address low half), zero on an Ostrel chip.
inline constexpr uint32_t GEN3_IDENTIFICATION_WORD = 0xC000004C;

// The Ostrel device that is either a SAS switch or an expander board; the
// board marker at OSTREL_SWITCH_ID_REG tells them apart.
inline constexpr uint16_t OSTREL_SWITCH_DEVICE_ID = 0x223;
inline constexpr uint32_t OSTREL_SWITCH_MARKER = 0xC8;

// MISC_CONFIG_REG bits whose stickiness tells the B steppings apart.
inline constexpr uint32_t MISC_STICKY_B0B1 = 0x80;
inline constexpr uint32_t MISC_STICKY_B2 = 0x40;

struct OstrelModel {
    uint16_t deviceId;
    const char* typeName;
    uint32_t familyCode;
};
// The model of an Ostrel-generation device ID; nullptr for an unknown ID and
// for OSTREL_SWITCH_DEVICE_ID, which needs the board marker (ostrelSwitchModel).
const OstrelModel* ostrelModel(uint16_t deviceId);
const OstrelModel& ostrelSwitchModel(bool isSwitch);

// Revision of an Ostrel chip. The revision code of the signature names the A
// steppings directly; code 2 is one of the B steppings, told apart by which
// MISC_CONFIG_REG bit keeps a written 1.
enum class OstrelStepping { A0, A1, B, Unknown };
OstrelStepping ostrelStepping(uint8_t revisionCode);
// Sets revision name, index and (for B2 and B3) code in `image`: A0, A1,
// "B0/B1" (b0b1Sticky), "B2" (b2Sticky) or "B3".
void setOstrelRevisionA(ExpanderDescriptor& image, OstrelStepping stepping);
void setOstrelRevisionB(ExpanderDescriptor& image, bool b0b1Sticky, bool b2Sticky);

// ---- chip words over any transport ----------------------------------------

// One library's way to move bytes at a chip address through a buffer ID.
class ChipAccess {
public:
    virtual QuarnStatus readBytes(uint8_t bufferId, uint32_t address, std::span<uint8_t> dest) = 0;
    virtual QuarnStatus writeBytes(uint8_t bufferId, uint32_t address, std::span<const uint8_t> source) = 0;

protected:
    ~ChipAccess() = default;
};

// A 32-bit chip word (little-endian on the expander side). A failed read
// leaves 0 in `value`.
QuarnStatus readWord(ChipAccess& chip, uint8_t bufferId, uint32_t address, uint32_t& value);
QuarnStatus writeWord(ChipAccess& chip, uint8_t bufferId, uint32_t address, uint32_t value);

// ---- region rules ----------------------------------------------------------

// Twelve bytes of 0xFF at offset 0 ask the firmware to erase a region.
inline constexpr uint32_t ERASE_PATTERN_BYTES = 12;
inline constexpr uint8_t BUFFER_FW_BACKUP = 0xE2;
inline constexpr uint8_t BUFFER_ERASE_BACKUP = 0xEB;

// Only flash-backed regions can be erased: memory, RAM and manufacturing
// page regions (and unknown classes) have nothing to erase, and the erase
// pattern there would land on live chip addresses or page IDs.
bool regionErasable(uint32_t regionClass);
// The buffer an erase goes to: the backup firmware region has an erase
// buffer of its own. The caller's region record keeps its buffer ID.
uint32_t eraseBufferId(uint32_t bufferId);

// The chip address `offset` + `base` when the `length` bytes from there stay
// within the 32-bit chip address space (checked in 64 bits, never wrapped).
std::optional<uint32_t> chipAddress(uint32_t offset, uint32_t base, uint32_t length);

}  // namespace ial_shared
