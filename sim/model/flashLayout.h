// The firmware's own view of its flash, taken when it boots: whether the
// image at flash offset 0 is bootable, and which flash regions its region
// buffers (0x80 + entry number) and its designated buffers address. The
// firmware takes the flash region table as written (every counted entry,
// at most 35); it does not apply the library's plausibility cut.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/model/norFlash.h"

namespace sim {

struct FlashRegionInfo {
    uint32_t offset = 0;  // from the start of the flash
    uint32_t size = 0;    // 0: the entry names no usable flash
    uint8_t typeCode = 0;
};

struct FlashLayout {
    bool headerValid = false;  // the three signature words at flash offset 0
    bool tableRead = false;    // a flash region table was found and taken
    // Entry i is served through buffer 0x80 + i. Entry 0 always exists: it
    // starts at flash offset 0 and, without a table, spans the whole flash.
    std::vector<FlashRegionInfo> regions;
    std::optional<std::size_t> manufacturing;   // first entry of type 3
    std::optional<std::size_t> configuration;   // first entry of type 4
    std::optional<std::size_t> log;             // first entry of type 5

    bool isFirmwareRegion(std::size_t index) const {
        return index < regions.size() && regions[index].typeCode <= 2;
    }
};

FlashLayout readFlashLayout(const NorFlash& flash);

// The update number of the image `region` starts with, or nothing when the
// boot code would not start it. Bootable: the three signatures, a length
// that fits, and a word sum of 0 over that length, either as the image was
// sent or with header word 28 counted as 0 (the firmware programmed its
// update number into a word the image left 0). The number is that word in
// the second form and 0 in the first; an image without a length is taken on
// its signatures alone, with word 28 as its number.
std::optional<uint32_t> bootableUpdateNumber(std::span<const uint8_t> region);

}  // namespace sim
