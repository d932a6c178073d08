// get region: the regions of the flash region table, one line each.
#include "getDisplay.h"
#include "messages.h"
#include "run.h"

std::vector<const Region*> regionTableRows(const Region* list) {
    std::vector<const Region*> rows;
    // Memory and the whole flash come first and are not shown.
    const Region* r = list != nullptr && list->next != nullptr ? list->next->next : nullptr;
    uint32_t row = 0;
    int64_t lastIndex = -1;
    for (; r != nullptr; r = r->next) {
        // Flash-table regions carry buffer ID 0x80 + their index, so the row
        // counter's bits lie within it; the designated regions (0xE0 and on,
        // index 0, base 0) drop out.
        bool shown;
        if ((row & r->bufferId) == row) {
            shown = r->regionIndex != lastIndex;
            if (shown) lastIndex = r->regionIndex;
        } else {
            shown = r->baseAddress != 0;
        }
        if (!shown) continue;
        rows.push_back(r);
        ++row;
    }
    return rows;
}

std::string regionRowText(const Region& region) {
    return textf("\tRegion Id is    %x    \tBase Addr is    0x%08x    \tSize is    0x%08x\n", region.regionIndex,
                 region.baseAddress, region.size);
}

QuarnStatus getRegionTable() {
    FunctionLog log("getRegionTable");
    if (gInstance.regionList == nullptr) return STATUS_REGION_NOT_FOUND;
    for (const Region* r : regionTableRows(gInstance.regionList)) printText("%s", regionRowText(*r).c_str());
    return STATUS_SUCCESS;
}
