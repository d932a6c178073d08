#include "sim/model/flashLayout.h"

#include <algorithm>

#include "sim/model/byteOrder.h"
#include "sim/model/imageBuilder.h"

namespace sim {

FlashLayout readFlashLayout(const NorFlash& flash) {
    FlashLayout layout;
    std::span<const uint8_t> cells = flash.contents();
    layout.regions.push_back(FlashRegionInfo{0, flash.size(), image::kTypeBootFirmware});
    layout.headerValid = image::hasSignatures(cells);
    if (!layout.headerValid) return layout;

    const uint32_t tableOffset = getLe32(cells, image::kOffTableOffset);
    // Subtracting from the flash size, not adding to the offset, keeps a huge offset from wrapping
    // round and passing the check.
    if (tableOffset > flash.size() || flash.size() - tableOffset < 4) return layout;
    const uint32_t count = std::min<uint32_t>(cells[tableOffset + 2], image::kMaxTableEntries);
    if (flash.size() - tableOffset < 4 + 12 * count) return layout;
    layout.tableRead = true;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = tableOffset + 4 + 12 * i;
        FlashRegionInfo r{getLe32(cells, at + 8), getLe32(cells, at + 4), cells[at]};
        if (i == 0) r.offset = 0;  // entry 0 is the region the header lies in
        // An entry that runs past the flash gets size 0 but keeps its place, so later entries
        // still match their buffer numbers.
        if (r.offset > flash.size() || r.size > flash.size() - r.offset) r.size = 0;
        if (i == 0) {
            layout.regions[0] = r;
            continue;
        }
        layout.regions.push_back(r);
        const std::size_t index = layout.regions.size() - 1;
        if (r.size == 0) continue;
        if (r.typeCode == image::kTypeManufacturing && !layout.manufacturing) layout.manufacturing = index;
        if (r.typeCode == image::kTypeConfiguration && !layout.configuration) layout.configuration = index;
        if (r.typeCode == image::kTypeLog && !layout.log) layout.log = index;
    }
    return layout;
}

std::optional<uint32_t> bootableUpdateNumber(std::span<const uint8_t> region) {
    if (!image::hasSignatures(region)) return std::nullopt;
    const uint32_t word28 = getLe32(region, image::kOffUpdateStamp);
    const uint32_t length = getLe32(region, image::kOffLength);
    if (length == image::kLengthNotGiven) return word28 == 0xFFFFFFFF ? 0 : word28;
    if (length < image::kHeaderSize || length > region.size() || length % 4 != 0) return std::nullopt;
    const uint32_t sum = image::wordSum(region.first(length));
    if (sum == 0) return 0;
    if (sum - word28 == 0) return word28;
    return std::nullopt;
}

}  // namespace sim
