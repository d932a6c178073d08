/*
 * Stands in for the libraries that talk to an expander: each query function passes a slot name to
 * lookup, which returns the address of a handler defined here. Handlers whose answers a test can
 * vary read them from gFakeExpander, and the upload and reset handlers also record there what was
 * asked of them. A test therefore fills gFakeExpander before it opens anything and reads the
 * records afterwards. That one global is shared by both fake libraries, so a changed setting lasts
 * until a test assigns a new FakeExpander.
 */
#include "fakeExpander.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "quarn/lib.h"

FakeExpander gFakeExpander;

// Entries carry a null link; halGetRegions chains copies of them later. For example,
// fakeRegionList(5, 3) gives 2 + 6 + 3 = 11 entries, and a lastIndex of -1 leaves out the table
// regions.
std::vector<Region> fakeRegionList(int lastIndex, int designated) {
    std::vector<Region> list;
    list.push_back(Region{REGION_MEMORY, 0, 0, 0, 0, 0, FLASH_TYPE_UNKNOWN, 0, nullptr});
    list.push_back(Region{REGION_FLASH, 0, 0, 0x10000000, 0x400000, 0, FLASH_TYPE_UNKNOWN, 0, nullptr});
    // Table regions lie back to back, 0x40000 bytes apart, so index 3 starts at 0x10000000 +
    // 0xC0000 = 0x100C0000.
    for (int i = 0; i <= lastIndex; ++i)
        list.push_back(Region{REGION_TABLE, 0x80u + i, static_cast<uint32_t>(i), 0x10000000u + 0x40000u * i, 0x40000,
                              0, FLASH_TYPE_UNKNOWN, i == 3 ? 3u : 0u, nullptr});
    // The class is computed by adding to REGION_FW_ACTIVE, so this relies on the designated
    // classes having consecutive values.
    for (int i = 0; i < designated; ++i)
        list.push_back(Region{static_cast<uint32_t>(REGION_FW_ACTIVE + i), 0xE1u + i, 0, 0, 0x40000, 1,
                              FLASH_TYPE_UNKNOWN, 0, nullptr});
    return list;
}

namespace {

int sHandle;

QuarnStatus version(int8_t* major, int8_t* minor) {
    *major = 1;
    *minor = 0;
    return STATUS_SUCCESS;
}
QuarnStatus closeHandle(void*) { return STATUS_SUCCESS; }

QuarnStatus ialOpen(QuarnInstance* instance, InterfaceArg, void** handle) {
    *handle = &sHandle;
    instance->designatedRegionsFlag = 1;
    return STATUS_SUCCESS;
}

QuarnStatus ialGetExpanders(void*, ExpanderDescriptor** list) {
    *list = nullptr;
    // No expander is reported as success with a null list, not as an error status.
    if (!gFakeExpander.reportsExpander) return STATUS_SUCCESS;
    auto* d = new ExpanderDescriptor{};
    d->familyCode = gFakeExpander.familyCode;
    quarn_copyText(d->typeName, gFakeExpander.typeName);
    *list = d;
    return STATUS_SUCCESS;
}

QuarnStatus halOpen(QuarnInstance*, void** handle, uint32_t) {
    *handle = &sHandle;
    // The handle is set even when the status is not success, so a caller that treats the status as
    // a warning can carry on.
    return gFakeExpander.openStatus;
}

QuarnStatus halGetRegions(void*, Region** list) {
    *list = nullptr;
    // tail points at the link to fill next, so the first entry needs no special case and an empty
    // region vector leaves the list null.
    Region** tail = list;
    for (const Region& r : gFakeExpander.regions) {
        auto* copy = new Region(r);
        copy->next = nullptr;
        *tail = copy;
        tail = &copy->next;
    }
    return gFakeExpander.getRegionsStatus;
}

QuarnStatus halUploadRegion(void*, Region* region, uint32_t offset, uint32_t length, FILE*, uint8_t* buffer) {
    // Counted before the failure test, so refused uploads count too: with failUploadsAfter at 2,
    // uploads 1 and 2 go on and the third fails.
    ++gFakeExpander.uploads;
    gFakeExpander.uploadLengths.push_back(length);
    if (gFakeExpander.failUploadsAfter >= 0 && gFakeExpander.uploads > gFakeExpander.failUploadsAfter)
        return STATUS_READ_FAILED;
    if (buffer == nullptr) return STATUS_INVALID_ARGUMENT;
    // Bytes past the end of the stored data stay 0xFF, as in erased flash, and the read still
    // succeeds.
    std::memset(buffer, 0xFF, length);
    if (region->regionClass == REGION_MFG_PAGES) {
        // Pages are addressed by ID: page * 65536 + 512.
        const auto page = gFakeExpander.cliPages.find(static_cast<uint16_t>(offset >> 16));
        if (page == gFakeExpander.cliPages.end()) return STATUS_READ_FAILED;
        std::memcpy(buffer, page->second.data(), std::min<size_t>(length, page->second.size()));
        return STATUS_SUCCESS;
    }
    const std::vector<uint8_t>& flash = gFakeExpander.flashRegion;
    // Must come before the subtraction below, which would wrap for an offset past the end. An
    // offset equal to the size copies nothing and yields all 0xFF.
    if (offset > flash.size()) return STATUS_READ_FAILED;
    std::memcpy(buffer, flash.data() + offset, std::min<size_t>(length, flash.size() - offset));
    return STATUS_SUCCESS;
}

QuarnStatus halResetExpander(void*, uint8_t type) {
    gFakeExpander.resetTypes.push_back(type);
    return gFakeExpander.resetStatus;
}

// Slots no front-end test calls.
void notCalled() { std::abort(); }

QuarnSymbol lookup(const char* name, bool chip) {
    const std::string n(name);
    // Both switches apply to interface libraries alone, so a test can break that mapping while the
    // chip library still answers in full.
    if (!chip && (gFakeExpander.interfaceAnswersNothing || n == gFakeExpander.missingInterfaceSlot)) return nullptr;
    if (n == "quarn_ial_version" || n == "quarn_hal_version") return reinterpret_cast<QuarnSymbol>(version);
    if (n == "quarn_ial_close" || n == "quarn_hal_close") return reinterpret_cast<QuarnSymbol>(closeHandle);
    if (!chip && n == "quarn_ial_open") return reinterpret_cast<QuarnSymbol>(ialOpen);
    if (!chip && n == "quarn_ial_getExpanders") return reinterpret_cast<QuarnSymbol>(ialGetExpanders);
    if (chip && n == "quarn_hal_open") return reinterpret_cast<QuarnSymbol>(halOpen);
    if (chip && n == "quarn_hal_getRegions") return reinterpret_cast<QuarnSymbol>(halGetRegions);
    if (chip && n == "quarn_hal_uploadRegion") return reinterpret_cast<QuarnSymbol>(halUploadRegion);
    if (chip && n == "quarn_hal_resetExpander") return reinterpret_cast<QuarnSymbol>(halResetExpander);
    // Any other name gets a non-null address, so mapping succeeds, and a test that really calls
    // such a slot aborts at once.
    return notCalled;
}

}  // namespace

QuarnSymbol ial_com_query_symbol(const char* name) { return lookup(name, false); }
QuarnSymbol ial_cli_query_symbol(const char* name) { return lookup(name, false); }
QuarnSymbol ial_tcp_query_symbol(const char* name) { return lookup(name, false); }
QuarnSymbol ial_sas_query_symbol(const char* name) { return lookup(name, false); }
QuarnSymbol hal_tolm_query_symbol(const char* name) { return lookup(name, true); }
QuarnSymbol hal_ostrel_query_symbol(const char* name) { return lookup(name, true); }
QuarnSymbol hal_vantor_query_symbol(const char* name) { return lookup(name, true); }
