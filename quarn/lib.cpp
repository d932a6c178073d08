// The registry of interface and chip libraries and the mapping of their slots
// into an instance's operation tables by symbol name.
#include "lib.h"

#include <dlfcn.h>

#include <cstring>
#include <new>

#include "quarnInternal.h"

// Holds LibEntry pointers as untyped data; the list frees its nodes but not the entries, which
// libReleaseAll deletes. Lookups move the list's single cursor, so a walk must not call
// findLibEntry from inside its loop.
LinkedList* gLibs = nullptr;

namespace {

constexpr int32_t TAG_STATIC = 0;
constexpr int32_t TAG_DYNAMIC = 1;

bool emptyText(const char* text) { return text == nullptr || text[0] == '\0'; }

// Names are kept cut to LIB_NAME_LEN - 1 characters; a longer name finds the
// entry registered under its cut.
bool sameName(const LibEntry* entry, const char* name) {
    return std::strncmp(entry->name, name, LIB_NAME_LEN - 1) == 0;
}

// libRegisterDll insists on a path and libRegisterSll passes none, so an entry has either a path
// or a lookup function, not both.
bool isDynamic(const LibEntry* entry) { return entry->path != nullptr; }

// Common end of both registrations. The entry joins the list last, once its name and path are in
// place, so a failure on the way frees what was allocated and leaves the registered entries as
// they were.
int registerEntry(const char* name, QuarnQuerySymbolFn querySymbol, const char* path) {
    if (const int rc = initLibs(); rc != LIB_OK) return rc;
    LibEntry* existing = nullptr;
    if (findLibEntry(0, name, nullptr, &existing) == LIB_OK) return LIB_ALREADY_REGISTERED;

    auto* entry = new (std::nothrow) LibEntry{};
    if (entry == nullptr) return LIB_NO_MEMORY;
    quarn_copyText(entry->name, name);
    entry->querySymbol = querySymbol;
    if (path != nullptr) {
        const size_t len = std::strlen(path);
        // The entry outlives the call, so it keeps its own copy; the extra byte holds the
        // terminator, which the memcpy takes along.
        entry->path = new (std::nothrow) char[len + 1];
        if (entry->path == nullptr) {
            delete entry;
            return LIB_NO_MEMORY;
        }
        std::memcpy(entry->path, path, len + 1);
    }
    if (ll_add(gLibs, entry, path != nullptr ? TAG_DYNAMIC : TAG_STATIC, LL_TAIL) != LL_OK) {
        delete[] entry->path;
        delete entry;
        return LIB_NO_MEMORY;
    }
    return LIB_OK;
}

}  // namespace

int initLibs() {
    if (gLibs != nullptr) return LIB_OK;
    gLibs = ll_new();
    return gLibs != nullptr ? LIB_OK : LIB_NO_MEMORY;
}

int libRegisterSll(const char* name, QuarnQuerySymbolFn querySymbol) {
    if (emptyText(name) || querySymbol == nullptr) return LIB_BAD_ARGUMENT;
    return registerEntry(name, querySymbol, nullptr);
}

int libRegisterDll(const char* name, const char* path) {
    if (emptyText(name) || emptyText(path)) return LIB_BAD_ARGUMENT;
    return registerEntry(name, nullptr, path);
}

// Mode 0 searches by name, mode 1 by address. Mode 1 compares the pointer without reading through
// it, so libQuerySym and libClose can check that an entry is registered before touching its
// fields. When nothing matches, `*out` is left unchanged.
int findLibEntry(int mode, const char* name, LibEntry* entry, LibEntry** out) {
    if (out == nullptr) return LIB_BAD_ARGUMENT;
    if (mode == 0 && name == nullptr) return LIB_BAD_ARGUMENT;
    if (mode == 1 && entry == nullptr) return LIB_BAD_ARGUMENT;
    if (mode != 0 && mode != 1) return LIB_BAD_ARGUMENT;
    if (gLibs == nullptr) return LIB_NOT_REGISTERED;
    for (int rc = ll_moveFirst(gLibs); rc == LL_OK; rc = ll_moveNext(gLibs)) {
        void* data = nullptr;
        if (ll_get(gLibs, &data, nullptr) != LL_OK) break;
        auto* candidate = static_cast<LibEntry*>(data);
        if (mode == 0 ? sameName(candidate, name) : candidate == entry) {
            *out = candidate;
            return LIB_OK;
        }
    }
    return LIB_NOT_REGISTERED;
}

int libOpen(const char* name, LibEntry** out) {
    if (emptyText(name) || out == nullptr) return LIB_BAD_ARGUMENT;
    LibEntry* entry = nullptr;
    if (const int rc = findLibEntry(0, name, nullptr, &entry); rc != LIB_OK) return rc;
    // Loading waits for the first open, and later opens share the handle. RTLD_NOW resolves the
    // library's undefined symbols here, so a missing one fails the open and not a later call.
    if (isDynamic(entry) && entry->loadHandle == nullptr) {
        entry->loadHandle = dlopen(entry->path, RTLD_NOW);
        if (entry->loadHandle == nullptr) return LIB_NOT_REGISTERED;
    }
    // Counted after a successful load, so a failed open needs no matching libClose.
    ++entry->openCount;
    *out = entry;
    return LIB_OK;
}

int libQuerySym(LibEntry* entry, const char* symbolName, QuarnSymbol* out) {
    if (entry == nullptr || emptyText(symbolName) || out == nullptr) return LIB_BAD_ARGUMENT;
    LibEntry* found = nullptr;
    if (const int rc = findLibEntry(1, nullptr, entry, &found); rc != LIB_OK) return rc;
    // Static libraries must be opened as well, although they have nothing to load.
    if (entry->openCount == 0) return LIB_NOT_OPEN;
    QuarnSymbol symbol = nullptr;
    if (entry->querySymbol != nullptr) {
        symbol = entry->querySymbol(symbolName);
    } else if (entry->loadHandle != nullptr) {
        symbol = reinterpret_cast<QuarnSymbol>(dlsym(entry->loadHandle, symbolName));
    } else {
        return LIB_NOT_OPEN;
    }
    if (symbol == nullptr) return LIB_NO_SYMBOL;
    *out = symbol;
    return LIB_OK;
}

int libClose(LibEntry* entry) {
    if (entry == nullptr) return LIB_BAD_ARGUMENT;
    LibEntry* found = nullptr;
    if (const int rc = findLibEntry(1, nullptr, entry, &found); rc != LIB_OK) return rc;
    if (entry->openCount == 0) return LIB_NOT_OPEN;
    // After two opens, the first close takes the count from 2 to 1 and keeps the library loaded;
    // the second reaches 0 and unloads it. Function pointers obtained from a dynamic library must
    // not be called after that. Clearing the handle makes the next libOpen load it again.
    if (--entry->openCount == 0 && entry->loadHandle != nullptr) {
        dlclose(entry->loadHandle);
        entry->loadHandle = nullptr;
    }
    return LIB_OK;
}

void libReleaseAll() {
    if (gLibs == nullptr) return;
    // Open counts are ignored here, so entry pointers handed out by libOpen are dangling
    // afterwards. Deleting entries during the walk works because ll_moveNext follows the nodes,
    // which stay allocated until ll_delete.
    for (int rc = ll_moveFirst(gLibs); rc == LL_OK; rc = ll_moveNext(gLibs)) {
        void* data = nullptr;
        if (ll_get(gLibs, &data, nullptr) != LL_OK) break;
        auto* entry = static_cast<LibEntry*>(data);
        if (entry->loadHandle != nullptr) dlclose(entry->loadHandle);
        delete[] entry->path;
        delete entry;
    }
    ll_delete(gLibs);
    gLibs = nullptr;
}

int registerLibs() {
    struct Registration {
        const char* name;
        QuarnQuerySymbolFn querySymbol;
        const char* failure;
    };
    static const Registration kLibs[] = {
        {"IAL-COM", ial_com_query_symbol, "Registering IAL-COM library **** FAILED ****"},
        {"IAL-CLI", ial_cli_query_symbol, "Registering IAL-CLI library **** FAILED ****"},
        {"IAL-TCP", ial_tcp_query_symbol, "Registering IAL-TCP library **** FAILED ****"},
        {"IAL-SAS", ial_sas_query_symbol, "Registering IAL-SAS library **** FAILED ****"},
        {"HAL-Tolm", hal_tolm_query_symbol, "Registering HAL-TOLM library **** FAILED ****"},
        {"HAL-Ostrel", hal_ostrel_query_symbol, "Registering HAL-OSTREL library **** FAILED ****"},
        {"HAL-Vantor", hal_vantor_query_symbol, "Registering HAL-GEN3 library **** FAILED ****"},
    };
    int result = 0;
    // A failure is logged and the loop goes on, so the other libraries still get registered.
    // Calling this twice without libReleaseAll in between returns 1, because the names are already
    // taken.
    for (const auto& lib : kLibs) {
        if (libRegisterSll(lib.name, lib.querySymbol) != LIB_OK) {
            QUARN_LOG_ERROR("quarn_open", "%s", lib.failure);
            result = 1;
        }
    }
    return result;
}

namespace {

// One slot of an operation table: its symbol name and where it is stored.
template <typename Fn>
bool querySlot(LibEntry* entry, const char* slotName, Fn& slot, const char* mapper) {
    QuarnSymbol symbol = nullptr;
    if (libQuerySym(entry, slotName, &symbol) != LIB_OK) {
        QUARN_LOG_ERROR(mapper, "Querying %s symbol **** FAILED ****", slotName);
        return false;
    }
    // Casts back to the slot's own type, deduced from the table member. The library's function
    // must really have that type, as the compiler cannot check it across the lookup. After a
    // failed query the slot keeps its old value.
    slot = reinterpret_cast<Fn>(symbol);
    return true;
}

// The member name doubles as the symbol text: quarn_ial_open is looked up as "quarn_ial_open" and
// stored in that member. Renaming a slot therefore means renaming it in the libraries' lookup
// functions too.
#define QUERY(entry, inst, slot, mapper) querySlot(entry, #slot, (inst)->slot, mapper)

}  // namespace

QuarnStatus mapIalVectors(QuarnInstance* in) {
    constexpr const char* fn = "mapIalVectors";
    if (in == nullptr) return STATUS_IAL_MAP_FAILED;
    LibEntry* e = in->ial;
    // The chain stops at the first missing symbol, with earlier slots already filled and later
    // ones untouched, so a table must not be used after a failure. For interfaces other than
    // INTERFACE_MONITOR the downloadRamdebug term is true without a query, and that slot is not
    // written.
    const bool ok = QUERY(e, in, quarn_ial_open, fn) && QUERY(e, in, quarn_ial_close, fn) &&
                    QUERY(e, in, quarn_ial_version, fn) && QUERY(e, in, quarn_ial_getExpanders, fn) &&
                    QUERY(e, in, quarn_ial_downloadRegion, fn) &&
                    (in->interfaceType != INTERFACE_MONITOR ||
                     QUERY(e, in, quarn_ial_downloadRamdebug, fn)) &&
                    QUERY(e, in, quarn_ial_uploadRegion, fn) && QUERY(e, in, quarn_ial_eraseRegion, fn);
    return ok ? STATUS_SUCCESS : STATUS_IAL_MAP_FAILED;
}

QuarnStatus mapHalVectors(QuarnInstance* in, uint32_t family) {
    constexpr const char* fn = "mapHalVectors";
    if (in == nullptr) return STATUS_HAL_MAP_FAILED;
    LibEntry* e = in->hal;
    const bool gen3 = family == FAMILY_VANTOR || family == FAMILY_SKIV;
    // Which slots are required depends on the family. FAMILY_TOLM skips setXip and setSmartCli but
    // needs bootRecordValidation; for other families it is the reverse. FAMILY_VANTOR over
    // INTERFACE_MONITOR makes `!gen3` and the interface test both false, so downloadRamdebug is
    // queried too; over another interface it is skipped. Skipped slots keep their earlier value,
    // so callers need the same conditions before using them.
    const bool ok =
        QUERY(e, in, quarn_hal_open, fn) && QUERY(e, in, quarn_hal_close, fn) &&
        QUERY(e, in, quarn_hal_version, fn) && QUERY(e, in, quarn_hal_getRegions, fn) &&
        QUERY(e, in, quarn_hal_getRegionVersion, fn) && QUERY(e, in, quarn_hal_getDevices, fn) &&
        QUERY(e, in, quarn_hal_getPhy, fn) && QUERY(e, in, quarn_hal_getPhys, fn) &&
        QUERY(e, in, quarn_hal_getPorts, fn) && QUERY(e, in, quarn_hal_getRouteTable, fn) &&
        QUERY(e, in, quarn_hal_getZonePermissions, fn) &&
        (family == FAMILY_TOLM ||
         (QUERY(e, in, quarn_hal_setXip, fn) && QUERY(e, in, quarn_hal_setSmartCli, fn) &&
          (!gen3 || in->interfaceType != INTERFACE_MONITOR ||
           QUERY(e, in, quarn_hal_downloadRamdebug, fn)))) &&
        QUERY(e, in, quarn_hal_resetExpander, fn) && QUERY(e, in, quarn_hal_resetPhy, fn) &&
        QUERY(e, in, quarn_hal_xml2bin, fn) && QUERY(e, in, quarn_hal_bin2xml, fn) &&
        QUERY(e, in, quarn_hal_testPhy, fn) &&
        (family != FAMILY_TOLM || QUERY(e, in, quarn_hal_bootRecordValidation, fn)) &&
        QUERY(e, in, quarn_hal_fwExpanderValidation, fn) &&
        QUERY(e, in, quarn_hal_fwChecksumValidation, fn) &&
        QUERY(e, in, quarn_hal_mfgChecksumValidation, fn) && QUERY(e, in, quarn_hal_getFwVersion, fn) &&
        QUERY(e, in, quarn_hal_fwImageValidation, fn) &&
        QUERY(e, in, quarn_hal_mfgImageValidation, fn) &&
        QUERY(e, in, quarn_hal_getRegionChecksum, fn) && QUERY(e, in, quarn_hal_downloadRegion, fn) &&
        QUERY(e, in, quarn_hal_uploadRegion, fn) && QUERY(e, in, quarn_hal_eraseRegion, fn);
    return ok ? STATUS_SUCCESS : STATUS_HAL_MAP_FAILED;
}
