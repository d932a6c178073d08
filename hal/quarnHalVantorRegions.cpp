// Gen3 flash layout decoding (quarnHalVantorRegions.h).
#include "quarnHalVantorRegions.h"

#include <algorithm>
#include <cstdio>

#include "quarn/quarnBytes.h"
#include "quarnHalCommon.h"

namespace hal_vantor {

const Region gVantorRegions[3] = {
    {REGION_MEMORY, 0xC0, 0, 0x00000000, 0xFFFFFFFF, 0, FLASH_TYPE_UNKNOWN, 0, nullptr},
    {REGION_FLASH, 0x00, 0, GEN3_FLASH_BASE, GEN3_FLASH_LIMIT, 0, FLASH_TYPE_UNKNOWN, 0, nullptr},
    {REGION_TABLE, 0x80, 0, GEN3_FLASH_BASE, GEN3_FLASH_LIMIT, 0, FLASH_TYPE_UNKNOWN, 0, nullptr},
};

// Buffer ids from 0xE0 up mark these regions: the transfer code leaves them out of address lookup
// and of the size check, because their bases are 0 and most of their sizes are too.
const Region gDesignatedRegionsVantor[8] = {
    {REGION_FW_FLASH, 0xE0, 0, 0, GEN3_FLASH_LIMIT, 0, FLASH_TYPE_UNKNOWN, 0, nullptr},
    {REGION_FW_ACTIVE, 0xE1, 0, 0, 0, 0, FLASH_TYPE_UNKNOWN, 0, nullptr},
    {REGION_FW_BACKUP, 0xE2, 0, 0, 0, 0, FLASH_TYPE_UNKNOWN, 0, nullptr},
    {REGION_MFG_ACTIVE, 0xE3, 0, 0, 0, 0, FLASH_TYPE_UNKNOWN, 0, nullptr},
    {REGION_CFG_ACTIVE, 0xE4, 0, 0, 0, 0, FLASH_TYPE_UNKNOWN, 0, nullptr},
    {REGION_LOG, 0xE5, 0, 0, 0, 0, FLASH_TYPE_UNKNOWN, 0, nullptr},
    {REGION_MFG_PAGES, 0xE6, 0, 0, 0, 0, FLASH_TYPE_UNKNOWN, 0, nullptr},
    {REGION_TRACE, 0xE7, 0, 0, 0, 0, FLASH_TYPE_UNKNOWN, 0, nullptr},
};

FlashHeader parseFlashHeader(std::span<const uint8_t> b) {
    FlashHeader h;
    // The last field read below ends at byte 83, so this one check covers every access.
    if (b.size() < FLASH_HEADER_BYTES) return h;
    const uint32_t s1 = quarn_getLe32(&b[4]), s2 = quarn_getLe32(&b[8]), s3 = quarn_getLe32(&b[12]);
    if (s1 == FW_SIGNATURE_1 && s2 == FW_SIGNATURE_2 && s3 == FW_SIGNATURE_3)
        h.kind = HeaderKind::Valid;
    else if (s1 == ERASED_WORD && s2 == ERASED_WORD && s3 == ERASED_WORD)
        h.kind = HeaderKind::Blank;
    // The fields from here on are filled for a blank or invalid header too, so the kind must be
    // checked before they are used. An erased flash would give version 255.255.255.255.
    h.version[0] = b[39];
    h.version[1] = b[38];
    h.version[2] = b[37];
    h.version[3] = b[36];
    h.imageLength = quarn_getLe32(&b[76]);
    h.tableOffset = quarn_getLe32(&b[80]);
    return h;
}

std::string formatVersion(const FlashHeader& h) {
    char text[VERSION_TEXT_LEN];
    std::snprintf(text, sizeof text, "%02d.%02d.%02d.%02d", h.version[0], h.version[1], h.version[2], h.version[3]);
    return text;
}

bool regionTableInFlash(uint32_t tableOffset) {
    // The sum is made in 64 bits because an offset of 0xFFFFFFFF would wrap to 423 in 32 bits and
    // pass. The highest offset accepted is 0x03FFFE58.
    return uint64_t{tableOffset} + REGION_TABLE_BYTES <= GEN3_FLASH_BYTES;
}

RegionTable parseRegionTable(std::span<const uint8_t> t) {
    RegionTable out;
    if (t.size() < 4) return out;
    // Entries start after a 4-byte head whose third byte is the count. A full 424-byte table fits
    // 35 entries; 100 bytes fit 8, even if the head claims more.
    const size_t fit = (t.size() - 4) / REGION_ENTRY_BYTES;
    const uint32_t count = std::min<uint32_t>({t[2], REGION_TABLE_MAX_ENTRIES, static_cast<uint32_t>(fit)});
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = t.data() + 4 + REGION_ENTRY_BYTES * i;
        const uint32_t type = e[0];
        const uint32_t size = quarn_getLe32(e + 4);
        const uint32_t offset = quarn_getLe32(e + 8);
        // Entry 0 is tested as well. A size of 0x7FFFF ends the scan for types 0 to 2 and 0x80000
        // does not; higher types may be of any size that fits the flash.
        if (size <= REGION_IMPLAUSIBLE_SIZE && type <= 2) {
            out.stoppedImplausible = true;
            break;
        }
        if (uint64_t{offset} + size > GEN3_FLASH_BYTES) {
            out.stoppedOutsideFlash = true;
            break;
        }
        if (i == 0) {
            out.hasRegion0 = true;
            out.region0Size = size;
        } else {
            // Entry 3 at offset 0x100000 becomes buffer id 0x83 at 0x10100000. With at most 35
            // entries the ids end at 0xA2, clear of the designated ones at 0xE0.
            out.regions.push_back(Region{REGION_TABLE, BUFFER_ID_TABLE_BASE + i, i, GEN3_FLASH_BASE + offset, size, 0,
                                         FLASH_TYPE_UNKNOWN, type, nullptr});
        }
        ++out.entriesTaken;
    }
    return out;
}

}  // namespace hal_vantor
