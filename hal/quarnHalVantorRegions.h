// The Gen3 flash layout: the static and firmware-designated regions, the
// flash header at the start of the flash and the flash region table it
// points to. Pure decoding, no device access.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "quarn/quarnTypes.h"

namespace hal_vantor {

inline constexpr uint32_t FLASH_HEADER_BYTES = 84;
inline constexpr uint32_t REGION_TABLE_BYTES = 424;
inline constexpr uint32_t REGION_TABLE_MAX_ENTRIES = 35;
inline constexpr uint32_t REGION_ENTRY_BYTES = 12;
inline constexpr uint32_t BUFFER_ID_TABLE_BASE = 0x80;
inline constexpr uint32_t GEN3_FLASH_BASE = 0x10000000;
inline constexpr uint32_t GEN3_FLASH_LIMIT = 0x03FFFFFF;  // highest flash offset
inline constexpr uint64_t GEN3_FLASH_BYTES = uint64_t{GEN3_FLASH_LIMIT} + 1;
// Firmware-type entries this small are not real regions: the scan ends there.
inline constexpr uint32_t REGION_IMPLAUSIBLE_SIZE = 0x7FFFF;

inline constexpr uint32_t FW_SIGNATURE_1 = 0xC0EABAA0;
inline constexpr uint32_t FW_SIGNATURE_2 = 0xC0BAEAA0;
inline constexpr uint32_t FW_SIGNATURE_3 = 0xC0BAA0EA;
inline constexpr uint32_t ERASED_WORD = 0xFFFFFFFF;

extern const Region gVantorRegions[3];
extern const Region gDesignatedRegionsVantor[8];

enum class HeaderKind { Valid, Blank, Invalid };

struct FlashHeader {
    HeaderKind kind = HeaderKind::Invalid;
    uint32_t tableOffset = 0;   // word 80
    uint32_t imageLength = 0;   // word 76
    uint8_t version[4] = {};    // major, minor, unit, development (bytes 39..36)
};

// Decodes the first 84 bytes of a flash or image; fewer bytes are Invalid.
FlashHeader parseFlashHeader(std::span<const uint8_t> bytes);

// "%02d.%02d.%02d.%02d" of the header's version.
std::string formatVersion(const FlashHeader& header);

// True when a 424-byte table at `tableOffset` lies inside the flash.
bool regionTableInFlash(uint32_t tableOffset);

struct RegionTable {
    bool hasRegion0 = false;
    uint32_t region0Size = 0;     // size of entry 0 (flash region 0)
    std::vector<Region> regions;  // entries 1.. as class-2 regions
    uint32_t entriesTaken = 0;
    bool stoppedImplausible = false;  // a small firmware-type entry ended the scan
    bool stoppedOutsideFlash = false; // an entry reaching past the flash ended the scan
};

// Decodes a flash region table. The entry count is bounded by 35 and by the
// bytes given; the scan stops at the first implausible entry and at the
// first entry that does not lie inside the flash.
RegionTable parseRegionTable(std::span<const uint8_t> table);

}  // namespace hal_vantor
