/*
 * Answers symbol lookups for seven fake libraries, all built from the same templates and told
 * apart by the index L. A lookup chooses the interface or chip table by L and returns a function
 * pointer; calling that function leaves a record in gFake.libs[L] and returns a status the test
 * has set there. The two open functions take their status from a queue instead, and handles are
 * counted across all libraries in gFake.liveHandles. Tests set the statuses before the calls and
 * read the records after them.
 */
#include "fakeLibs.h"

#include <cstring>

FakeWorld gFake;

// The live handle count survives the reset. Handles opened earlier still exist and a later close
// lowers the count, so starting again from 0 would drive it negative.
void fakeReset() {
    const int live = gFake.liveHandles;
    gFake = FakeWorld{};
    gFake.liveHandles = live;
}

namespace {

// A library's own handle: it remembers which library made it.
struct FakeHandle {
    int lib;
};

template <int L>
void* newHandle() {
    ++gFake.liveHandles;
    return new FakeHandle{L};
}

// Common end of the plain slots: it logs the slot name, keeps the handle and scalar arguments, and
// finds the status by name. A slot the test has not listed succeeds. The handle and values are
// overwritten by each call, while calls keeps growing.
template <int L>
QuarnStatus slotResult(const char* slot, void* handle, std::vector<uint64_t> values = {}) {
    FakeLib& lib = gFake.libs[L];
    lib.calls.emplace_back(slot);
    lib.lastHandle = handle;
    lib.lastValues = std::move(values);
    const auto it = lib.slotResults.find(slot);
    return it == lib.slotResults.end() ? STATUS_SUCCESS : it->second;
}

// Uses up one queued status per open. With STATUS_RESET_REQUIRED alone in the queue, the first
// open returns it and later ones return STATUS_SUCCESS.
template <int L>
QuarnStatus nextOpenResult() {
    FakeLib& lib = gFake.libs[L];
    ++lib.openCalls;
    if (lib.openResults.empty()) return STATUS_SUCCESS;
    // Copied by value, because pop_front destroys the element that front refers to.
    const QuarnStatus status = lib.openResults.front();
    lib.openResults.pop_front();
    return status;
}

// A null handle still counts as a close call but leaves the live count alone.
template <int L>
QuarnStatus closeHandle(void* handle) {
    ++gFake.libs[L].closeCalls;
    if (handle != nullptr) {
        --gFake.liveHandles;
        // The cast back is needed: deleting through a void pointer is undefined.
        delete static_cast<FakeHandle*>(handle);
    }
    return STATUS_SUCCESS;
}

template <int L>
QuarnStatus version(int8_t* major, int8_t* minor) {
    *major = gFake.libs[L].major;
    *minor = gFake.libs[L].minor;
    // The numbers are filled in even when this status is a failure.
    return gFake.libs[L].versionStatus;
}

// Interface library slots.
template <int L>
QuarnStatus ialOpen(QuarnInstance* instance, InterfaceArg argument, void** handle) {
    // Recorded before the status is known, so a failed open also shows what it was given.
    FakeLib& lib = gFake.libs[L];
    lib.openedInstance = instance;
    lib.openedArgument = argument;
    const QuarnStatus status = nextOpenResult<L>();
    // A required baud change or reset still yields a handle. One that is already in place is kept,
    // so opening again with it neither allocates nor raises the live count.
    if ((status == STATUS_SUCCESS || status == STATUS_BAUD_CHANGE_REQUIRED || status == STATUS_RESET_REQUIRED) &&
        *handle == nullptr) {
        *handle = newHandle<L>();
    }
    // Set whatever the status, so it is 1 after a failed open too.
    instance->designatedRegionsFlag = 1;
    return status;
}

// Makes one descriptor per entry of families, in the same order; an empty vector gives a null
// list. The list is handed over even if getExpandersStatus is a failure, and nothing here frees
// it, so the receiver owns the nodes.
template <int L>
QuarnStatus ialGetExpanders(void* handle, ExpanderDescriptor** list) {
    FakeLib& lib = gFake.libs[L];
    lib.calls.emplace_back("quarn_ial_getExpanders");
    lib.lastHandle = handle;
    ExpanderDescriptor* head = nullptr;
    // Points at the link to fill next: head at first, then the next field of the newest node. The
    // first node therefore needs no special case.
    ExpanderDescriptor** tail = &head;
    for (uint32_t family : lib.families) {
        auto* d = new ExpanderDescriptor{};
        d->familyCode = family;
        quarn_copyText(d->typeName, "Fake");
        *tail = d;
        tail = &d->next;
    }
    *list = head;
    return lib.getExpandersStatus;
}

// Serves both tables. The comparison relies on the enum order, with the interface libraries up to
// FAKE_SAS and the chip libraries after it: FAKE_TCP records the ial name, FAKE_TOLM the hal name.
template <int L>
QuarnStatus downloadRegion(void* handle, Region*, uint32_t offset, uint32_t length, FILE*, const uint8_t*) {
    return slotResult<L>(L <= FAKE_SAS ? "quarn_ial_downloadRegion" : "quarn_hal_downloadRegion", handle,
                         {offset, length});
}

template <int L>
QuarnStatus downloadRamdebug(void* handle, const char*, uint32_t baudChange, FILE*, uint8_t verify) {
    return slotResult<L>(L <= FAKE_SAS ? "quarn_ial_downloadRamdebug" : "quarn_hal_downloadRamdebug", handle,
                         {baudChange, verify});
}

// Uploads fill the buffer with the offset's low byte, counting up.
template <int L>
QuarnStatus uploadRegion(void* handle, Region*, uint32_t offset, uint32_t length, FILE* file, uint8_t* buffer) {
    if (buffer != nullptr) {
        // The cast keeps the low byte, so the pattern wraps: offset 0xFE with length 4 gives 0xFE,
        // 0xFF, 0x00, 0x01.
        for (uint32_t i = 0; i < length; ++i) buffer[i] = static_cast<uint8_t>(offset + i);
    }
    // Nothing is written to the file; the third value only tells whether one was passed.
    return slotResult<L>(L <= FAKE_SAS ? "quarn_ial_uploadRegion" : "quarn_hal_uploadRegion", handle,
                         {offset, length, file != nullptr ? 1u : 0u});
}

template <int L>
QuarnStatus eraseRegion(void* handle, Region*) {
    return slotResult<L>(L <= FAKE_SAS ? "quarn_ial_eraseRegion" : "quarn_hal_eraseRegion", handle);
}

// Chip library slots.
template <int L>
QuarnStatus halOpen(QuarnInstance* instance, void** handle, uint32_t family) {
    FakeLib& lib = gFake.libs[L];
    lib.openedInstance = instance;
    lib.openedFamily = family;
    const QuarnStatus status = nextOpenResult<L>();
    // Failed dynamic regions and missing firmware still give a handle and a region list. Any other
    // failure leaves both outputs as they were.
    if (status == STATUS_SUCCESS || status == STATUS_DYNAMIC_REGIONS_FAILED || status == STATUS_NO_VALID_FIRMWARE) {
        *handle = newHandle<L>();
        // The chip library builds the instance's region list; the core releases it.
        auto* second = new Region{};
        // The second node is made first so that the first can link to it; the list reads memory,
        // then flash.
        second->regionClass = REGION_FLASH;
        auto* first = new Region{};
        first->regionClass = REGION_MEMORY;
        first->next = second;
        instance->regionList = first;
    }
    return status;
}

// The list is cleared whatever status follows, so the caller sees no regions from this slot.
template <int L>
QuarnStatus getRegions(void* h, Region** list) {
    *list = nullptr;
    return slotResult<L>("quarn_hal_getRegions", h);
}
template <int L>
QuarnStatus getRegionVersion(void* h, Region*, char* version) {
    // The text is written even when the slot is set to fail.
    quarn_copyText(version, VERSION_TEXT_LEN, "1.2.3.4");
    return slotResult<L>("quarn_hal_getRegionVersion", h);
}
// This slot and the ones below, up to the tables, write nothing through their output pointers.
// They record the call and their scalar arguments, so a test can check what was passed but gets no
// data back.
template <int L>
QuarnStatus getDevices(void* h, DeviceRecord**) { return slotResult<L>("quarn_hal_getDevices", h); }
template <int L>
QuarnStatus getPhys(void* h, PhyRecord**) { return slotResult<L>("quarn_hal_getPhys", h); }
template <int L>
QuarnStatus getPhy(void* h, uint32_t phy, PhyRecord*) { return slotResult<L>("quarn_hal_getPhy", h, {phy}); }
template <int L>
QuarnStatus getPorts(void* h, PortRecord**) { return slotResult<L>("quarn_hal_getPorts", h); }
template <int L>
QuarnStatus getRouteTable(void* h, uint32_t phy, RouteEntry**) {
    return slotResult<L>("quarn_hal_getRouteTable", h, {phy});
}
template <int L>
QuarnStatus getZonePermissions(void* h, uint32_t group, uint32_t*) {
    return slotResult<L>("quarn_hal_getZonePermissions", h, {group});
}
template <int L>
QuarnStatus setXip(void* h, const uint8_t*, uint8_t selector) {
    return slotResult<L>("quarn_hal_setXip", h, {selector});
}
template <int L>
QuarnStatus setSmartCli(void* h) { return slotResult<L>("quarn_hal_setSmartCli", h); }
template <int L>
QuarnStatus resetExpander(void* h, uint8_t type) { return slotResult<L>("quarn_hal_resetExpander", h, {type}); }
template <int L>
QuarnStatus resetPhy(void* h, uint32_t phy) { return slotResult<L>("quarn_hal_resetPhy", h, {phy}); }
template <int L>
QuarnStatus xml2bin(void* h, const char*, FILE*) { return slotResult<L>("quarn_hal_xml2bin", h); }
template <int L>
QuarnStatus bin2xml(void* h, const char*, const char*, FILE*) { return slotResult<L>("quarn_hal_bin2xml", h); }
template <int L>
QuarnStatus testPhy(void* h, uint32_t a, uint32_t b, void*) { return slotResult<L>("quarn_hal_testPhy", h, {a, b}); }
template <int L>
QuarnStatus bootRecordValidation(void* h, FILE*) { return slotResult<L>("quarn_hal_bootRecordValidation", h); }
template <int L>
QuarnStatus fwExpanderValidation(void* h, FILE*) { return slotResult<L>("quarn_hal_fwExpanderValidation", h); }
template <int L>
QuarnStatus fwChecksumValidation(void* h, FILE*, uint32_t*) {
    return slotResult<L>("quarn_hal_fwChecksumValidation", h);
}
template <int L>
QuarnStatus getFwVersion(void* h, FILE*, char*) { return slotResult<L>("quarn_hal_getFwVersion", h); }
template <int L>
QuarnStatus fwImageValidation(void* h, FILE*) { return slotResult<L>("quarn_hal_fwImageValidation", h); }
template <int L>
QuarnStatus mfgImageValidation(void* h, FILE*) { return slotResult<L>("quarn_hal_mfgImageValidation", h); }
template <int L>
QuarnStatus mfgChecksumValidation(void* h, FILE*) { return slotResult<L>("quarn_hal_mfgChecksumValidation", h); }
template <int L>
QuarnStatus getRegionChecksum(void* h, FILE*, Region*) { return slotResult<L>("quarn_hal_getRegionChecksum", h); }

// Pairs a slot name with the instance of fn for the enclosing template's L, so it works only where
// an L is in scope. The cast drops the signature; a caller must cast back to the exact type before
// calling.
#define SYM(name, fn) {name, reinterpret_cast<QuarnSymbol>(fn<L>)}

// The static is separate for each L, so each library has a table of its own instances, built on
// first use.
template <int L>
const std::map<std::string, QuarnSymbol>& ialTable() {
    static const std::map<std::string, QuarnSymbol> table = {
        SYM("quarn_ial_open", ialOpen),
        SYM("quarn_ial_close", closeHandle),
        SYM("quarn_ial_version", version),
        SYM("quarn_ial_getExpanders", ialGetExpanders),
        SYM("quarn_ial_downloadRegion", downloadRegion),
        SYM("quarn_ial_downloadRamdebug", downloadRamdebug),
        SYM("quarn_ial_uploadRegion", uploadRegion),
        SYM("quarn_ial_eraseRegion", eraseRegion),
    };
    return table;
}

// Close, version and the last four entries use the same templates as the interface table.
template <int L>
const std::map<std::string, QuarnSymbol>& halTable() {
    static const std::map<std::string, QuarnSymbol> table = {
        SYM("quarn_hal_open", halOpen),
        SYM("quarn_hal_close", closeHandle),
        SYM("quarn_hal_version", version),
        SYM("quarn_hal_getRegions", getRegions),
        SYM("quarn_hal_getRegionVersion", getRegionVersion),
        SYM("quarn_hal_getDevices", getDevices),
        SYM("quarn_hal_getPhys", getPhys),
        SYM("quarn_hal_getPhy", getPhy),
        SYM("quarn_hal_getPorts", getPorts),
        SYM("quarn_hal_getRouteTable", getRouteTable),
        SYM("quarn_hal_getZonePermissions", getZonePermissions),
        SYM("quarn_hal_setXip", setXip),
        SYM("quarn_hal_setSmartCli", setSmartCli),
        SYM("quarn_hal_resetExpander", resetExpander),
        SYM("quarn_hal_resetPhy", resetPhy),
        SYM("quarn_hal_xml2bin", xml2bin),
        SYM("quarn_hal_bin2xml", bin2xml),
        SYM("quarn_hal_testPhy", testPhy),
        SYM("quarn_hal_bootRecordValidation", bootRecordValidation),
        SYM("quarn_hal_fwExpanderValidation", fwExpanderValidation),
        SYM("quarn_hal_fwChecksumValidation", fwChecksumValidation),
        SYM("quarn_hal_getFwVersion", getFwVersion),
        SYM("quarn_hal_fwImageValidation", fwImageValidation),
        SYM("quarn_hal_mfgImageValidation", mfgImageValidation),
        SYM("quarn_hal_mfgChecksumValidation", mfgChecksumValidation),
        SYM("quarn_hal_getRegionChecksum", getRegionChecksum),
        SYM("quarn_hal_downloadRegion", downloadRegion),
        SYM("quarn_hal_downloadRamdebug", downloadRamdebug),
        SYM("quarn_hal_uploadRegion", uploadRegion),
        SYM("quarn_hal_eraseRegion", eraseRegion),
    };
    return table;
}

template <int L>
QuarnSymbol lookup(const char* name) {
    // Checked on each lookup and ahead of the table, so a test can hide a slot without changing
    // the static table. An unknown name gives null as well.
    if (gFake.libs[L].missing.count(name) != 0) return nullptr;
    const auto& table = L <= FAKE_SAS ? ialTable<L>() : halTable<L>();
    const auto it = table.find(name);
    return it == table.end() ? nullptr : it->second;
}

}  // namespace

// These stand outside the unnamed namespace because they need external linkage to be found by name
// at link time.
QuarnSymbol ial_com_query_symbol(const char* name) { return lookup<FAKE_COM>(name); }
QuarnSymbol ial_cli_query_symbol(const char* name) { return lookup<FAKE_CLI>(name); }
QuarnSymbol ial_tcp_query_symbol(const char* name) { return lookup<FAKE_TCP>(name); }
QuarnSymbol ial_sas_query_symbol(const char* name) { return lookup<FAKE_SAS>(name); }
QuarnSymbol hal_tolm_query_symbol(const char* name) { return lookup<FAKE_TOLM>(name); }
QuarnSymbol hal_ostrel_query_symbol(const char* name) { return lookup<FAKE_OSTREL>(name); }
QuarnSymbol hal_vantor_query_symbol(const char* name) { return lookup<FAKE_VANTOR>(name); }
