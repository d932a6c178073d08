// The Gen3 chip library: symbol table, opening (the region list built from
// the static regions, the flash header and flash region table read through
// the interface, and the firmware-designated regions), closing, the region
// list copy and a region's firmware version.
#include "quarnHalVantor.h"

#include <cstdarg>
#include <cstring>
#include <new>
#include <string_view>

#include "quarn/lib.h"
#include "quarn/quarnCommands.h"
#include "quarnHalVantorRegions.h"

namespace hal_vantor {

namespace {

// Commands that still work on a flash whose header is invalid, over the
// debug serial port: get mem/reg and set mem/reg.
bool memoryRegisterCommand(const SharedVars* shared) {
    // Without shared variables the running command is unknown, so it does not count as a mem/reg
    // command.
    if (shared == nullptr) return false;
    return isCommand(shared->cmdIndex, shared->subCmdIndex, QuarnCommand::Set, QuarnSetCommand::Mem) ||
           isCommand(shared->cmdIndex, shared->subCmdIndex, QuarnCommand::Set, QuarnSetCommand::Reg) ||
           isCommand(shared->cmdIndex, shared->subCmdIndex, QuarnCommand::Get, QuarnGetCommand::Mem) ||
           isCommand(shared->cmdIndex, shared->subCmdIndex, QuarnCommand::Get, QuarnGetCommand::Reg);
}

void consoleLine(const char* text) {
    // This text goes to the user's console rather than the log, and the flush makes it appear at
    // once even when stdout is buffered.
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// Reads `length` bytes at `offset` of `region` through the owner's upload slot.
QuarnStatus uploadThroughOwner(QuarnInstance* owner, Region* region, uint32_t offset, uint32_t length,
                               uint8_t* buffer) {
    // Zeroing first gives the caller defined bytes even when the slot is missing or the transfer
    // fails. The buffer must hold at least length bytes.
    std::memset(buffer, 0, length);
    if (owner->quarn_ial_uploadRegion == nullptr) return STATUS_NOT_SUPPORTED_ON_INTERFACE;
    return owner->quarn_ial_uploadRegion(owner->ialHandle, region, offset, length, nullptr, buffer);
}

// Reads the flash header and region table and adds the table's regions.
// Returns 0, 26 (not readable), 32 (invalid header) or 6.
QuarnStatus loadDynamicRegions(QuarnInstance* owner, Region* flashRegion0) {
    static const char* const fn = "quarn_hal_open";
    uint8_t header[FLASH_HEADER_BYTES];
    gen3Log(owner, fn, LOG_INFO, "Reading %d bytes at 0x%08x offset", static_cast<int>(FLASH_HEADER_BYTES), 0u);
    QuarnStatus rc = uploadThroughOwner(owner, flashRegion0, 0, FLASH_HEADER_BYTES, header);
    if (rc != STATUS_SUCCESS) {
        gen3Log(owner, fn, LOG_ERROR, "Reading %d bytes at 0x%08x offset **** FAILED ****",
                static_cast<int>(FLASH_HEADER_BYTES), 0u);
        gen3Log(owner, fn, LOG_ERROR, "Error loading Dynamic regions");
        return STATUS_DYNAMIC_REGIONS_FAILED;
    }
    const FlashHeader h = parseFlashHeader(header);
    // A blank flash is not an error: no table is read, and the list keeps the static regions, to
    // which populateRegionList may still add the designated ones.
    if (h.kind == HeaderKind::Blank) {
        gen3Log(owner, fn, LOG_INFO, "Flash is BLANK");
        return STATUS_SUCCESS;
    }
    if (h.kind == HeaderKind::Invalid) {
        // Over the serial port the user also gets a console warning, and mem/reg commands go on
        // with success. On other interfaces an invalid header ends in 32 whatever the command is.
        if (owner->interfaceType == INTERFACE_SERIAL) {
            consoleLine("\n\nWARN: Invalid FW Header present in Flash\n");
            gen3Log(owner, fn, LOG_WARN, "Invalid FW Header present in Flash");
            if (memoryRegisterCommand(owner->sharedVars)) return STATUS_SUCCESS;
            consoleLine("INFO: Only reg get/set commands are supported in this mode\n");
            consoleLine("INFO: Please refer user guide for details.\n");
            return STATUS_NO_VALID_FIRMWARE;
        }
        gen3Log(owner, fn, LOG_ERROR, "Invalid FW Header");
        return STATUS_NO_VALID_FIRMWARE;
    }
    // The table must lie inside the flash before anything is read from it.
    if (!regionTableInFlash(h.tableOffset)) {
        gen3Log(owner, fn, LOG_ERROR, "Flash region table offset 0x%08x lies outside the flash **** FAILED ****",
                h.tableOffset);
        gen3Log(owner, fn, LOG_ERROR, "Error loading Dynamic regions");
        return STATUS_DYNAMIC_REGIONS_FAILED;
    }
    uint8_t table[REGION_TABLE_BYTES];
    gen3Log(owner, fn, LOG_INFO, "Reading %d bytes at 0x%08x offset", static_cast<int>(REGION_TABLE_BYTES),
            h.tableOffset);
    rc = uploadThroughOwner(owner, flashRegion0, h.tableOffset, REGION_TABLE_BYTES, table);
    if (rc != STATUS_SUCCESS) {
        gen3Log(owner, fn, LOG_ERROR, "Reading %d bytes at 0x%08x offset **** FAILED ****",
                static_cast<int>(REGION_TABLE_BYTES), h.tableOffset);
        gen3Log(owner, fn, LOG_ERROR, "Error loading Dynamic regions");
        return STATUS_DYNAMIC_REGIONS_FAILED;
    }
    const RegionTable t = parseRegionTable(table);
    if (t.stoppedOutsideFlash)
        gen3Log(owner, fn, LOG_WARN, "Flash region table entry %u lies outside the flash **** WARNING ****",
                t.entriesTaken);
    // Region 0 already has a node from the static list, so the table's size is written into that
    // node instead of appending a second one. This changes the owner's list directly, since
    // flashRegion0 points into it.
    if (t.hasRegion0) {
        flashRegion0->size = t.region0Size;
        flashRegion0->flashType = FLASH_TYPE_UNKNOWN;
    }
    // Nodes are appended at the tail, so flashRegion0 stays valid. If memory runs out here, the
    // regions added so far stay in the list until quarn_hal_open frees it.
    for (const Region& r : t.regions) {
        rc = addNodeToRegionList(&owner->regionList, &r);
        if (rc != STATUS_SUCCESS) return rc;
    }
    return STATUS_SUCCESS;
}

// halPopulateRegionList: rebuilds the owner's region list.
QuarnStatus populateRegionList(QuarnInstance* owner) {
    static const char* const fn = "halPopulateRegionList";
    quarn_freeRegionList(owner->regionList);
    // The pointer must be cleared after the free, because addNodeToRegionList walks the list from
    // it and would otherwise follow freed nodes.
    owner->regionList = nullptr;
    for (const Region& r : gVantorRegions) {
        if (addNodeToRegionList(&owner->regionList, &r) != STATUS_SUCCESS) {
            gen3Log(owner, fn, LOG_ERROR, "Unable to Initialize Region List **** FAILED ****");
            return STATUS_NO_MEMORY;
        }
    }
    // Takes the third static region as the flash to read from. gVantorRegions must therefore keep
    // at least three entries with that region third; reordering it would send the header read to
    // another region.
    Region* flashRegion0 = owner->regionList->next->next;
    QuarnStatus result = STATUS_SUCCESS;
    // INTERFACE_MONITOR skips the flash read, so result stays 0 and the list gets no regions from
    // the flash table.
    if (owner->interfaceType != INTERFACE_MONITOR) result = loadDynamicRegions(owner, flashRegion0);
    // 26 and 32 do not stop the build: the static regions are in place, so the designated ones are
    // still added and the code is handed on at the end. Another error, such as 6, returns at once
    // and leaves freeing the list to quarn_hal_open.
    if (result != STATUS_SUCCESS && result != STATUS_DYNAMIC_REGIONS_FAILED && result != STATUS_NO_VALID_FIRMWARE)
        return result;
    if (owner->designatedRegionsFlag != 0) {
        for (const Region& r : gDesignatedRegionsVantor) {
            if (addNodeToRegionList(&owner->regionList, &r) != STATUS_SUCCESS) {
                gen3Log(owner, fn, LOG_ERROR, "Unable to allocate memory **** FAILED ****");
                gen3Log(owner, fn, LOG_ERROR, "Unable to populate the region List  **** FAILED ****");
                return STATUS_NO_MEMORY;
            }
        }
    }
    return result;
}

}  // namespace

void gen3Log(const QuarnInstance* owner, const char* function, uint32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    quarn_ownerLogV(owner, GEN3_MODULE, GEN3_CATEGORY, function, level, format, args);
    va_end(args);
}

QuarnStatus notBuiltYet(void* halHandle, const char* function) {
    HalInstance* inst = getHALInstance(halHandle);
    if (inst == nullptr) return STATUS_INVALID_HANDLE;
    gen3Log(inst->owner, function, LOG_ERROR, "%s is not available in this build **** FAILED ****", function);
    return STATUS_NOT_APPLICABLE;
}

QuarnStatus quarn_hal_version(int8_t* major, int8_t* minor) {
    if (major == nullptr || minor == nullptr) return STATUS_INVALID_ARGUMENT;
    *major = 1;
    *minor = 0;
    return STATUS_SUCCESS;
}

QuarnStatus quarn_hal_open(QuarnInstance* owner, void** halHandle, uint32_t familyCode) {
    static const char* const fn = "quarn_hal_open";
    if (owner == nullptr || halHandle == nullptr) return STATUS_INVALID_ARGUMENT;
    QuarnOwnerScope slotLog(owner, GEN3_MODULE, GEN3_OPEN_CATEGORY, fn);
    auto* inst = new (std::nothrow) HalInstance;
    if (inst == nullptr) {
        gen3Log(owner, fn, LOG_ERROR, "Unable to allocate %d bytes of Memory **** FAILED ****",
                static_cast<int>(sizeof(HalInstance)));
        return STATUS_NO_MEMORY;
    }
    inst->owner = owner;
    inst->expType = familyCode;
    gen3Log(owner, fn, LOG_INFO, "Populating the region List");

    QuarnStatus result = STATUS_SUCCESS;
    // The library-only interface types have no interface to read through.
    if (owner->quarn_ial_uploadRegion != nullptr) {
        result = populateRegionList(owner);
        // 26 and 32 are kept as the answer but do not fail the open: the caller gets a listed
        // handle together with a nonzero status. For other errors the partial list is freed and
        // its pointer cleared, and *halHandle is left unwritten.
        if (result != STATUS_SUCCESS && result != STATUS_DYNAMIC_REGIONS_FAILED &&
            result != STATUS_NO_VALID_FIRMWARE) {
            quarn_freeRegionList(owner->regionList);
            owner->regionList = nullptr;
            gen3Log(owner, fn, LOG_ERROR, "Unable to populate the region List  **** FAILED ****");
            delete inst;
            return result;
        }
    }
    // On failure the list has not taken ownership, so inst is deleted here by hand. After success
    // it is released through halRemoveInstance.
    if (halAddInstance(inst) != STATUS_SUCCESS) {
        gen3Log(owner, fn, LOG_ERROR, "Unable to add the HAL instance to List **** FAILED ****");
        delete inst;
        return STATUS_HAL_OPEN_FAILED;
    }
    *halHandle = inst;
    // This may be 26 or 32 although *halHandle has been set, so a nonzero status alone does not
    // mean that there is nothing to close.
    return result;
}

QuarnStatus quarn_hal_close(void* halHandle) {
    static const char* const fn = "quarn_hal_close";
    HalInstance* inst = getHALInstance(halHandle);
    if (inst == nullptr) return STATUS_INVALID_HANDLE;
    // The owner is copied out first because halRemoveInstance releases inst, while slotLog, built
    // on the owner, lives on to the end of the function.
    const QuarnInstance* owner = inst->owner;
    QuarnOwnerScope slotLog(owner, GEN3_MODULE, GEN3_CATEGORY, fn);
    // Removal frees only the instance. The region list hangs on the owner and is left as it is.
    if (!halRemoveInstance(inst)) {
        gen3Log(owner, fn, LOG_ERROR, "Unable to remove the HAL instance form the List **** FAILED ****");
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

QuarnStatus quarn_hal_getRegions(void* halHandle, Region** list) {
    static const char* const fn = "quarn_hal_getRegions";
    HalInstance* inst = getHALInstance(halHandle);
    if (inst == nullptr) return STATUS_INVALID_HANDLE;
    if (list == nullptr) return STATUS_INVALID_ARGUMENT;
    *list = nullptr;
    const QuarnInstance* owner = inst->owner;
    QuarnOwnerScope slotLog(owner, GEN3_MODULE, GEN3_CATEGORY, fn);
    QuarnStatus rc = STATUS_SUCCESS;
    // An owner without a list, as after an open without an upload slot, is a success with *list
    // left null, so callers must accept an empty result.
    if (owner->regionList == nullptr) {
        gen3Log(owner, fn, LOG_INFO, "Region List does not exist");
    } else if ((rc = copyRegionList(owner->regionList, list)) != STATUS_SUCCESS) {
        gen3Log(owner, fn, LOG_ERROR, "Unable to allocate memory of %d bytes for QUARN_REGION_LIST**** FAILED ****",
                static_cast<int>(sizeof(Region)));
    } else {
        gen3Log(owner, fn, LOG_INFO, "Region List Populated successfully.");
    }
    return rc;
}

QuarnStatus quarn_hal_getRegionVersion(void* halHandle, Region* region, char* version) {
    static const char* const fn = "quarn_hal_getRegionVersion";
    HalInstance* inst = getHALInstance(halHandle);
    if (inst == nullptr) return STATUS_INVALID_HANDLE;
    if (region == nullptr || version == nullptr) return STATUS_INVALID_ARGUMENT;
    QuarnInstance* owner = inst->owner;
    QuarnOwnerScope slotLog(owner, GEN3_MODULE, GEN3_CATEGORY, fn);
    uint8_t header[FLASH_HEADER_BYTES];
    gen3Log(owner, fn, LOG_INFO, "Reading Firmware Header of %d bytes at 0x00000000 offset",
            static_cast<int>(FLASH_HEADER_BYTES));
    // The header is read from the region the caller names, not from the flash node used during the
    // open, so the version belongs to the image in that region.
    const QuarnStatus rc = uploadThroughOwner(owner, region, 0, FLASH_HEADER_BYTES, header);
    if (rc != STATUS_SUCCESS) {
        gen3Log(owner, fn, LOG_ERROR, "Reading Firmware Header of %d bytes at 0x00000000 offset **** FAILED ****",
                static_cast<int>(FLASH_HEADER_BYTES));
        return rc;
    }
    gen3Log(owner, fn, LOG_INFO, "Validating Firmware Header");
    const FlashHeader h = parseFlashHeader(header);
    // Blank and invalid get different answers, so that a region with nothing in it can be told
    // from one with a bad header. version is not written in either case.
    if (h.kind != HeaderKind::Valid) {
        gen3Log(owner, fn, LOG_ERROR, "Validating Firmware Header **** FAILED ****");
        return h.kind == HeaderKind::Blank ? STATUS_REGION_BLANK : STATUS_NO_VALID_FIRMWARE;
    }
    gen3Log(owner, fn, LOG_INFO, "Validating Firmware Header Successful");
    // version carries no length, so the caller must provide room for VERSION_TEXT_LEN characters.
    // The string made by formatVersion lives until the end of this statement, long enough for the
    // copy.
    quarn_copyText(version, VERSION_TEXT_LEN, formatVersion(h).c_str());
    return STATUS_SUCCESS;
}

}  // namespace hal_vantor

QuarnSymbol hal_vantor_query_symbol(const char* name) {
    if (name == nullptr) return nullptr;
    using namespace hal_vantor;
    // The slots have different signatures, so they are stored under one generic pointer type.
    // Whoever looks one up must cast it back to the slot's exact type before calling it.
    struct Entry {
        std::string_view name;
        QuarnSymbol fn;
    };
// Name and address come from the same token, so they cannot drift apart, and a misspelt slot fails
// to compile.
#define GEN3_SLOT(slot) {#slot, reinterpret_cast<QuarnSymbol>(&hal_vantor::slot)}
    static const Entry kSymbols[] = {
        GEN3_SLOT(quarn_hal_open),
        GEN3_SLOT(quarn_hal_close),
        GEN3_SLOT(quarn_hal_version),
        GEN3_SLOT(quarn_hal_getRegions),
        GEN3_SLOT(quarn_hal_getRegionVersion),
        GEN3_SLOT(quarn_hal_getDevices),
        GEN3_SLOT(quarn_hal_getPhy),
        GEN3_SLOT(quarn_hal_getPhys),
        GEN3_SLOT(quarn_hal_getPorts),
        GEN3_SLOT(quarn_hal_getRouteTable),
        GEN3_SLOT(quarn_hal_getZonePermissions),
        GEN3_SLOT(quarn_hal_setXip),
        GEN3_SLOT(quarn_hal_setSmartCli),
        GEN3_SLOT(quarn_hal_downloadRamdebug),
        GEN3_SLOT(quarn_hal_resetExpander),
        GEN3_SLOT(quarn_hal_resetPhy),
        GEN3_SLOT(quarn_hal_xml2bin),
        GEN3_SLOT(quarn_hal_bin2xml),
        GEN3_SLOT(quarn_hal_testPhy),
        GEN3_SLOT(quarn_hal_fwExpanderValidation),
        GEN3_SLOT(quarn_hal_fwChecksumValidation),
        GEN3_SLOT(quarn_hal_getFwVersion),
        GEN3_SLOT(quarn_hal_fwImageValidation),
        GEN3_SLOT(quarn_hal_mfgImageValidation),
        GEN3_SLOT(quarn_hal_mfgChecksumValidation),
        GEN3_SLOT(quarn_hal_getRegionChecksum),
        GEN3_SLOT(quarn_hal_downloadRegion),
        GEN3_SLOT(quarn_hal_uploadRegion),
        GEN3_SLOT(quarn_hal_eraseRegion),
    };
#undef GEN3_SLOT
    // The whole name must match, including case. A name that is not listed gives nullptr, which
    // tells the caller that this library has no such slot.
    for (const Entry& e : kSymbols)
        if (e.name == name) return e.fn;
    return nullptr;
}
