// get region: the regions of the flash region table, one line each.
#include "getDisplay.h"
#include "messages.h"
#include "run.h"

std::vector<const Region*> regionTableRows(const Region* list) {
    std::vector<const Region*> rows;
    // Memory and the whole flash come first and are not shown. The regions
    // of the flash region table follow, each shown once; the firmware's
    // designated regions (index 0, base 0) are not flash-table regions.
    // (Matching the row counter against the buffer ID instead would let a
    // designated region through whenever the counter's bits happen to lie
    // within its buffer ID, as 5 within 0xE5.)
    const Region* r = list != nullptr && list->next != nullptr ? list->next->next : nullptr;
    int64_t lastIndex = -1;
    for (; r != nullptr; r = r->next) {
        if (r->regionClass != REGION_TABLE || r->regionIndex == lastIndex) continue;
        lastIndex = r->regionIndex;
        rows.push_back(r);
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
