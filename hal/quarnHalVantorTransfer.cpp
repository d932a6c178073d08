// Gen3 transfers: download, upload and erase of regions through the
// owner's interface slots, and the ramdebug pass-through. When an
// interface answers that it cannot program the flash itself (27, 28), the
// flash is programmed directly through memory accesses
// (quarnHalVantorFlash.h).
#include <cstring>

#include "flash/flash.h"
#include "quarnHalVantor.h"
#include "quarnHalVantorFlash.h"
#include "quarnHalVantorRegions.h"

namespace hal_vantor {

namespace {

// A flash-table entry with this index must not be written.
constexpr uint32_t REGION_INDEX_NO_WRITE = 0xFF;

// On these interfaces whole-flash uploads and downloads are refused, and a download is first
// matched to the region that holds its address. Serial is handled apart from them.
bool firmwareInterface(uint32_t type) {
    return type == INTERFACE_INBAND || type == INTERFACE_CLI || type == INTERFACE_ETHERNET;
}

bool contains(const Region& r, uint32_t address) {
    // The end is exclusive and computed in 64 bits, so a region near the top of the address space
    // does not wrap. A region of size 0 contains nothing.
    return address >= r.baseAddress && uint64_t{address} < uint64_t{r.baseAddress} + r.size;
}

// Finds the region a memory or whole-flash transfer lands in: a table or
// designated-by-table region holding the address, else the whole flash
// when the address lies in it, else the memory region.
Region* determineTarget(QuarnInstance* owner, Region* given, uint32_t& offset) {
    // Table and designated regions already name their target, so they come back with the offset
    // unchanged.
    if (given->regionClass != REGION_MEMORY && given->regionClass != REGION_FLASH) return given;
    // A memory offset is already an address, while a flash offset counts from the flash base:
    // 0x1000 in the flash is address 0x10001000. The 64-bit sum lets the next line refuse what
    // does not fit in 32 bits.
    const uint64_t address64 = uint64_t{offset} + (given->regionClass == REGION_FLASH ? GEN3_FLASH_BASE : 0);
    if (address64 > 0xFFFFFFFFULL) return nullptr;
    const uint32_t address = static_cast<uint32_t>(address64);
    Region* wholeFlash = nullptr;
    for (Region* r = owner->regionList; r != nullptr; r = r->next) {
        if (r->regionClass == REGION_FLASH && wholeFlash == nullptr) wholeFlash = r;
        // Ids from 0xE0 up are left out because the designated regions are declared without a real
        // base address, so an address cannot be matched against them.
        if (r->regionClass >= REGION_TABLE && r->bufferId < 0xE0 && contains(*r, address)) {
            // The caller's offset is rewritten to suit the region returned: address 0x10101000 in
            // a region based at 0x10100000 becomes offset 0x1000.
            offset = address - r->baseAddress;
            return r;
        }
    }
    // The base is compared first, since a lower address would wrap in the subtraction that
    // follows.
    if (wholeFlash != nullptr && address >= GEN3_FLASH_BASE && address - GEN3_FLASH_BASE <= GEN3_FLASH_LIMIT) {
        offset = address - GEN3_FLASH_BASE;
        return wholeFlash;
    }
    Region* memory = getHALRegion(owner);
    if (memory != nullptr) offset = address;
    return memory;
}

// The flash-table type code of the manufacturing region.
constexpr uint32_t TYPE_CODE_MANUFACTURING = 3;

// The region to erase before an image is written from the start of
// `target`, or none. Regions that hold one image from their start: a write
// there from offset 0 replaces what the region held, so the region is erased
// first. The smart CLI names a region to erase by its table index alone
// (a designated region's index 0 would name the boot region), and its
// download erases the backup firmware region by itself: there a table
// region is erased itself, and the designated manufacturing region through
// the table's manufacturing entry when the table has exactly one (with
// several, which one the firmware designates cannot be told, and nothing
// is erased).
Region* erasedBeforeAnImage(QuarnInstance* owner, Region* target) {
    const uint32_t c = target->regionClass;
    if (owner->interfaceType != INTERFACE_CLI)
        return c == REGION_TABLE || c == REGION_FW_BACKUP || c == REGION_MFG_ACTIVE || c == REGION_CFG_ACTIVE ? target
                                                                                                                : nullptr;
    if (c == REGION_TABLE) return target;
    if (c != REGION_MFG_ACTIVE) return nullptr;
    Region* manufacturing = nullptr;
    for (Region* r = owner->regionList; r != nullptr; r = r->next) {
        if (r->regionClass != REGION_TABLE || r->typeCode != TYPE_CODE_MANUFACTURING) continue;
        if (manufacturing != nullptr) return nullptr;
        manufacturing = r;
    }
    return manufacturing;
}

}  // namespace

QuarnStatus quarn_hal_downloadRegion(void* halHandle, Region* region, uint32_t offset, uint32_t length,
                                     FILE* source, const uint8_t* buffer) {
    static const char* const fn = "quarn_hal_downloadRegion";
    HalInstance* inst = getHALInstance(halHandle);
    if (inst == nullptr) return STATUS_INVALID_HANDLE;
    QuarnInstance* owner = inst->owner;
    QuarnOwnerScope slotLog(owner, GEN3_MODULE, GEN3_CATEGORY, fn);
    if (region == nullptr || length == 0 || (source == nullptr) == (buffer == nullptr)) return STATUS_INVALID_ARGUMENT;
    if (owner->quarn_ial_downloadRegion == nullptr) return STATUS_NOT_SUPPORTED_ON_INTERFACE;

    gen3Log(owner, fn, LOG_INFO, "Determining the Region");
    if (region->regionClass == REGION_TABLE && region->regionIndex == REGION_INDEX_NO_WRITE) {
        gen3Log(owner, fn, LOG_ERROR, "Region 0x%02x must not be written **** FAILED ****", region->regionIndex);
        return STATUS_INVALID_ARGUMENT;
    }
    QuarnStatus rc;
    Region* target = region;
    uint32_t targetOffset = offset;
    if (firmwareInterface(owner->interfaceType)) {
        if (region->regionClass == REGION_FLASH) {
            gen3Log(owner, fn, LOG_ERROR, "Operation on Flash not supported over selected interface **** FAILED ****");
            return STATUS_UNSUPPORTED_ON_EXPANDER;
        }
        target = determineTarget(owner, region, targetOffset);
        if (target == nullptr) return STATUS_INVALID_ARGUMENT;
        // A flash-table entry marked 0xFF must not be written: refused here,
        // before a byte is sent, rather than left to the interface (whose
        // answer would otherwise lead to programming the flash directly).
        if (target->regionClass == REGION_TABLE && target->regionIndex == REGION_INDEX_NO_WRITE) {
            gen3Log(owner, fn, LOG_ERROR, "Region 0x%02x must not be written **** FAILED ****", target->regionIndex);
            return STATUS_INVALID_ARGUMENT;
        }
        if (uint64_t{targetOffset} + length > target->size && target->bufferId < 0xE0) {
            gen3Log(owner, fn, LOG_ERROR, "File size is crossing the region boundaries **** FAILED ****");
            return STATUS_DATA_EXCEEDS_REGION;
        }
        // The firmware programs what it is sent and erases nothing by itself,
        // so an image written from the start of its region goes into an
        // erased region: nothing of a longer image that was there before
        // stays behind it for a reader to take as more of this one. A memory
        // write that happens to land at a region's start is no image.
        Region* toErase = target == region && targetOffset == 0 ? erasedBeforeAnImage(owner, target) : nullptr;
        if (toErase != nullptr) {
            gen3Log(owner, fn, LOG_INFO, "Erasing the region before writing");
            rc = quarn_hal_eraseRegion(halHandle, toErase);
            if (rc != STATUS_SUCCESS) {
                gen3Log(owner, fn, LOG_ERROR, "Erasing the region before writing **** FAILED ****");
                return rc;
            }
        }
        gen3Log(owner, fn, LOG_INFO, "Writing %d bytes at 0x%08x offset", static_cast<int>(length), targetOffset);
        rc = owner->quarn_ial_downloadRegion(owner->ialHandle, target, targetOffset, length, source, buffer);
    } else if (owner->interfaceType == INTERFACE_SERIAL) {
        rc = owner->quarn_ial_downloadRegion(owner->ialHandle, region, offset, length, source, buffer);
        inst->flashOpsDone = true;
    } else {
        return STATUS_FAILURE;
    }
    if (needsDirectFlash(rc)) {
        const DirectDownload job{region, offset, target, targetOffset, length, source, buffer,
                                 region->regionClass == REGION_FLASH};
        return directFlashDownload(*inst, rc, job);
    }
    if (rc != STATUS_SUCCESS)
        gen3Log(owner, fn, LOG_ERROR, "Writing %d bytes at 0x%08x offset **** FAILED ****", static_cast<int>(length),
                offset);
    return rc;
}

QuarnStatus quarn_hal_uploadRegion(void* halHandle, Region* region, uint32_t offset, uint32_t length,
                                   FILE* destination, uint8_t* buffer) {
    static const char* const fn = "quarn_hal_uploadRegion";
    HalInstance* inst = getHALInstance(halHandle);
    if (inst == nullptr) return STATUS_INVALID_HANDLE;
    QuarnInstance* owner = inst->owner;
    QuarnOwnerScope slotLog(owner, GEN3_MODULE, GEN3_CATEGORY, fn);
    if (region == nullptr || length == 0 || (destination == nullptr) == (buffer == nullptr))
        return STATUS_INVALID_ARGUMENT;
    if (owner->quarn_ial_uploadRegion == nullptr) return STATUS_NOT_SUPPORTED_ON_INTERFACE;
    gen3Log(owner, fn, LOG_INFO, "Reading %d bytes at 0x%08x offset", static_cast<int>(length), offset);
    if (firmwareInterface(owner->interfaceType) && region->regionClass == REGION_FLASH) {
        gen3Log(owner, fn, LOG_ERROR, "Operation on Flash is not supported over the selected interface **** FAILED ****");
        return STATUS_UNSUPPORTED_ON_EXPANDER;
    }
    if (owner->interfaceType == INTERFACE_SERIAL && region->regionClass == REGION_FLASH && !inst->flashOpsDone) {
        // The first whole-flash read reads no more than the flash holds;
        // when it cannot be identified the read goes on as asked. A flash of
        // 32 MiB or more is read whole, never silently cut to its first half.
        const uint32_t readable = directFlashSize(*inst, fn);
        if (readable != 0 && length > readable) {
            gen3Log(owner, fn, LOG_INFO, "Reading the %u bytes the flash holds instead of %u", readable, length);
            length = readable;
        }
        inst->flashOpsDone = true;
    }
    const QuarnStatus rc = owner->quarn_ial_uploadRegion(owner->ialHandle, region, offset, length, destination, buffer);
    if (rc != STATUS_SUCCESS)
        gen3Log(owner, fn, LOG_ERROR, "Reading %d bytes at 0x%08x offset **** FAILED ****", static_cast<int>(length),
                offset);
    return rc;
}

QuarnStatus quarn_hal_eraseRegion(void* halHandle, Region* region) {
    static const char* const fn = "quarn_hal_eraseRegion";
    HalInstance* inst = getHALInstance(halHandle);
    if (inst == nullptr) return STATUS_INVALID_HANDLE;
    QuarnInstance* owner = inst->owner;
    QuarnOwnerScope slotLog(owner, GEN3_MODULE, GEN3_CATEGORY, fn);
    if (region == nullptr) return STATUS_INVALID_ARGUMENT;
    if (owner->quarn_ial_eraseRegion == nullptr) return STATUS_NOT_SUPPORTED_ON_INTERFACE;
    gen3Log(owner, fn, LOG_INFO, "Erasing region 0x%02x", region->regionIndex);
    // Tested before the interface is called, so a refused region reaches neither the interface nor
    // the direct erase below.
    if (regionMustNotBeWritten(*region)) {
        gen3Log(owner, fn, LOG_ERROR, "Region 0x%02x must not be written **** FAILED ****", region->regionIndex);
        return STATUS_INVALID_ARGUMENT;
    }
    const QuarnStatus rc = owner->quarn_ial_eraseRegion(owner->ialHandle, region);
    // The interface's answer is passed along with the region, and the status of the direct erase
    // then replaces it as the result.
    if (needsDirectFlash(rc)) return directFlashErase(*inst, rc, *region);
    return rc;
}

// The arguments go to the interface slot unchanged and unchecked; this function adds only the
// handle and slot checks and a log line on failure.
QuarnStatus quarn_hal_downloadRamdebug(void* halHandle, const char* serialDevice, uint32_t baudChange, FILE* image,
                                       uint8_t verify) {
    static const char* const fn = "quarn_hal_downloadRamdebug";
    HalInstance* inst = getHALInstance(halHandle);
    if (inst == nullptr) return STATUS_INVALID_HANDLE;
    QuarnInstance* owner = inst->owner;
    QuarnOwnerScope slotLog(owner, GEN3_MODULE, GEN3_CATEGORY, fn);
    if (owner->quarn_ial_downloadRamdebug == nullptr) return STATUS_NOT_SUPPORTED_ON_INTERFACE;
    const QuarnStatus rc = owner->quarn_ial_downloadRamdebug(owner->ialHandle, serialDevice, baudChange, image, verify);
    if (rc != STATUS_SUCCESS) gen3Log(owner, fn, LOG_ERROR, "quarn_ial_downloadRamdebug **** FAILED ****");
    return rc;
}

}  // namespace hal_vantor
