// In-band transfers: download (WRITE BUFFER), upload (READ BUFFER) and
// erase of flash regions, firmware-designated regions, manufacturing pages,
// memory and registers, and the reset and Ethernet-setting requests that
// travel as memory writes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "quarnIalSas.h"
#include "quarnIalSasCdb.h"
#include "quarnIalSasInternal.h"
#include "quarnIalShared.h"

namespace ial_sas {

namespace {

// downloadMemory compares the final chip address (offset plus region base) with these. A write
// that hits one of them is not sent as a register write but replaced by a fixed BUFFER_RESET
// command.
constexpr uint32_t OSTREL_RESET_REG = 0xC0000200;
constexpr uint32_t OSTREL_WATCHDOG_REG = 0x40800000;
constexpr uint32_t GEN3_RESET_REG = 0xC3800200;
constexpr uint32_t GEN3_WATCHDOG_REG = 0x42000000;
// A region carrying this index is refused by downloadFlash before anything is sent.
constexpr uint8_t REGION_INDEX_NO_WRITE = 0xFF;

// A range test on the family codes, so it depends on their numeric order. Families outside the
// range get no memory or register transfers, and their flash downloads go out as one command.
bool firmwareAssisted(uint32_t expanderType) {
    return expanderType >= FAMILY_OSTREL && expanderType <= FAMILY_SKIV;
}

bool isGen3(uint32_t expanderType) {
    return expanderType == FAMILY_VANTOR || expanderType == FAMILY_SKIV;
}

// Reads a whole file into memory, from its start.
QuarnStatus quarn_ial_convertFileToBuffer(FILE* file, std::vector<uint8_t>& data) {
    data.clear();
    // The size is found by seeking to the end, so the source must be seekable; a pipe fails here.
    // The second seek puts the position back at the start, whatever it was when the caller handed
    // the file over.
    if (std::fseek(file, 0, SEEK_END) != 0) return STATUS_FAILURE;
    const long size = std::ftell(file);
    if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) return STATUS_FAILURE;
    // Running out of memory becomes a status, so this exception does not leave through the slot.
    try {
        data.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    }
    // An empty file skips the read and succeeds with an empty vector; quarn_ial_downloadRegion
    // then refuses it because it holds fewer bytes than requested.
    if (size > 0 && std::fread(data.data(), 1, data.size(), file) != data.size()) return STATUS_FAILURE;
    return STATUS_SUCCESS;
}

// The offset of the last block of a chunked transfer must still fit the
// command: checked before the first byte moves, so a transfer is refused
// whole rather than stopped half-way.
bool chunksFit(const SasTarget& t, uint32_t bufferId, uint32_t offset, uint32_t length, uint32_t chunk) {
    // Start of the last block: offset 0x1000 with 150000 bytes in blocks of 65536 gives 149999 /
    // 65536 = 2 full steps, so 0x1000 + 0x20000 = 0x21000. `length` and `chunk` must both be
    // non-zero, since the formula subtracts 1 from one and divides by the other.
    const uint64_t lastOffset = static_cast<uint64_t>(offset) + (static_cast<uint64_t>(length) - 1) / chunk * chunk;
    // The end may be exactly 2^32 (0xFFFF0000 plus 0x10000 bytes passes) but not beyond. This also
    // keeps `lastOffset` within 32 bits for the cast below.
    if (static_cast<uint64_t>(offset) + length > 0x100000000ULL) return false;
    // Built only to see whether it can be built. The write opcode stands in for reads too, and the
    // size tried is that of the largest block the transfer loops will send.
    return prepareCdb(SCSI_OP_WRITE_BUFFER, t.expanderType, bufferId, static_cast<uint32_t>(lastOffset),
                      std::min(length, chunk), 0)
        .has_value();
}

// Memory and register blocks: one command when the length field allows;
// longer chip-address transfers go in blocks of SAS_MEMORY_CHUNK_BYTES at
// rising addresses. Other buffers (a page ID as offset) cannot be split.
uint32_t memoryChunk(const SasTarget& t, uint32_t bufferId, uint32_t length) {
    // Returning the whole length makes the caller's loop run exactly once; 0 tells the caller to
    // refuse the transfer.
    if (length <= cdbMaxLength(t.expanderType, bufferId)) return length;
    const bool chipAddress = t.expanderType != FAMILY_TOLM && bufferId >= 0xC0 && bufferId <= 0xDF;
    return chipAddress ? SAS_MEMORY_CHUNK_BYTES : 0;
}

QuarnStatus memoryWrite(const SasTarget& t, uint32_t bufferId, const uint8_t* data, uint32_t length,
                        uint32_t address) {
    const uint32_t chunk = memoryChunk(t, bufferId, length);
    // The zero test must come first, because chunksFit divides by `chunk`.
    if (chunk == 0 || !chunksFit(t, bufferId, address, length, chunk)) return STATUS_INVALID_ARGUMENT;
    // With blocks of 32768, a transfer of 70000 bytes goes out as 32768, 32768 and 4464, and the
    // address rises in step with the data pointer. A failing block ends the loop at once; the
    // blocks before it stay written.
    for (uint32_t done = 0; done < length; done += chunk) {
        const uint32_t n = std::min(chunk, length - done);
        const QuarnStatus rc = quarn_ial_writeData(t, bufferId, data + done, n, address + done, 0);
        if (rc != STATUS_SUCCESS) return rc;
    }
    return STATUS_SUCCESS;
}

QuarnStatus memoryRead(const SasTarget& t, uint32_t bufferId, uint8_t* data, uint32_t length, uint32_t address) {
    const uint32_t chunk = memoryChunk(t, bufferId, length);
    if (chunk == 0 || !chunksFit(t, bufferId, address, length, chunk)) return STATUS_INVALID_ARGUMENT;
    // Same walk as memoryWrite. When a block fails, the blocks already read remain in `data`, and
    // quarn_ial_readData has zeroed the failing one if it got as far as sending its command.
    for (uint32_t done = 0; done < length; done += chunk) {
        const uint32_t n = std::min(chunk, length - done);
        const QuarnStatus rc = quarn_ial_readData(t, bufferId, data + done, n, address + done, 0);
        if (rc != STATUS_SUCCESS) return rc;
    }
    return STATUS_SUCCESS;
}

// The Ethernet-setting write: four bytes of the caller's data patch the
// cached Ethernet page, which is then written back whole. The cache keeps
// its old contents unless the write succeeds.
QuarnStatus setEthernetField(SasInstance& inst, const uint8_t* data, uint32_t length, uint32_t pageId) {
    static const char* const fn = "quarn_ial_downloadRegion";
    static const uint32_t kFieldOffset[] = {4, 8, 12, 28};
    // The length is not a byte count here but a request code: its bits 8 to 11 pick the setting. A
    // length of 0x1E6 gives selector 1, hence page offset 8, the network mask. Only four bytes of
    // `data` are read, whatever the length says.
    const uint32_t selector = (length >> 8) & 0x0F;
    if (selector >= std::size(kFieldOffset)) {
        sasLog(inst.owner, fn, LOG_ERROR, "Unknown Ethernet setting selector %u **** FAILED ****", selector);
        return STATUS_INVALID_ARGUMENT;
    }
    const uint32_t pageLength = inst.image.ethPageLength;
    const uint32_t field = kFieldOffset[selector];
    // The lower bound refuses an instance without a cached page (length 0) or with one too short
    // to hold the field; the upper bound keeps the write below from reading past the local `page`
    // array.
    if (pageLength < field + 4 || pageLength > ETH_PAGE_LEN) {
        sasLog(inst.owner, fn, LOG_ERROR, "No Ethernet configuration page is cached **** FAILED ****");
        return STATUS_NOT_APPLICABLE;
    }
    uint8_t page[ETH_PAGE_LEN];
    // The patch goes into a local copy, so a failed write leaves the cache matching what was last
    // known about the device.
    std::memcpy(page, inst.image.ethPage, ETH_PAGE_LEN);
    std::memcpy(page + field, data, 4);
    // The address computed by downloadMemory serves as the page ID and travels in the offset field
    // of the command.
    const QuarnStatus rc = quarn_ial_writeData(inst.target(), BUFFER_MFG_PAGE, page, pageLength, pageId, 1);
    if (rc == STATUS_SUCCESS) std::memcpy(inst.image.ethPage, page, ETH_PAGE_LEN);
    return rc;
}

// Resolves the chip address, then picks one of four paths: chip reset, watchdog reset, Ethernet
// setting or plain memory write. The address tests come before the length test, so a write to
// either reset register is a reset whatever its length.
QuarnStatus downloadMemory(SasInstance& inst, const Region& region, uint32_t offset, uint32_t length,
                           const uint8_t* data) {
    static const char* const fn = "quarn_ial_downloadRegion";
    const SasTarget t = inst.target();
    if (!firmwareAssisted(t.expanderType)) {
        sasConsole("WARN: This functionality is not supported in TOLM");
        return STATUS_UNSUPPORTED_ON_EXPANDER;
    }
    // Adds the region base to the offset and refuses a range that would leave the 32-bit address
    // space, before any of the special cases are looked at.
    const auto target = ial_shared::chipAddress(offset, region.baseAddress, length);
    if (!target) return STATUS_INVALID_ARGUMENT;
    const uint32_t address = *target;
    sasLog(inst.owner, fn, LOG_INFO, "Writing to Memory/Register using 0x%x buffer Id", region.bufferId);
    // Taken afresh from the owner on each memory write, because the Ethernet test below compares
    // the length with it; an old value would misread an ordinary write as a setting request or the
    // reverse.
    inst.setSelector = inst.owner->setSelector;

    const bool gen3 = isGen3(t.expanderType);
    const uint32_t resetReg = gen3 ? GEN3_RESET_REG : OSTREL_RESET_REG;
    const uint32_t watchdogReg = gen3 ? GEN3_WATCHDOG_REG : OSTREL_WATCHDOG_REG;
    // Follows the path taken, so the failure record names the buffer really used and not the one
    // in the region record.
    uint32_t usedId = region.bufferId;
    QuarnStatus rc;
    // Both reset paths send three fixed bytes to BUFFER_RESET at offset 0; the caller's data and
    // length are ignored.
    if (address == resetReg) {
        static const uint8_t kChipReset[3] = {0x00, 0x00, 0x00};
        usedId = BUFFER_RESET;
        rc = quarn_ial_writeData(t, BUFFER_RESET, kChipReset, 3, 0, 0);
    } else if (address == watchdogReg) {
        static const uint8_t kWatchdogReset[3] = {0x01, 0x00, 0x01};
        usedId = BUFFER_RESET;
        rc = quarn_ial_writeData(t, BUFFER_RESET, kWatchdogReset, 3, 0, 0);
    } else if (length == static_cast<uint32_t>(inst.setSelector) * 256 + 0xE6) {
        usedId = BUFFER_MFG_PAGE;
        rc = setEthernetField(inst, data, length, address);
    } else {
        // Gen3 chips are written through the region's own buffer; the other families that get here
        // use BUFFER_REGISTER regardless of the region record.
        usedId = gen3 ? region.bufferId : BUFFER_REGISTER;
        rc = memoryWrite(t, usedId, data, length, address);
    }
    if (rc != STATUS_SUCCESS)
        sasLog(inst.owner, fn, LOG_ERROR, "Writing to Memory/Register using 0x%x buffer Id ***** FAILED *****", usedId);
    return rc;
}

QuarnStatus downloadFlash(SasInstance& inst, const Region& region, uint32_t offset, uint32_t length,
                          const uint8_t* data) {
    static const char* const fn = "quarn_ial_downloadRegion";
    const SasTarget t = inst.target();
    sasLog(inst.owner, fn, LOG_INFO, "Writing to Flash using 0x%x buffer Id", region.bufferId);
    // Checked before any command is built. The distinct status tells the caller that this region
    // cannot be written through the firmware.
    if (region.regionIndex == REGION_INDEX_NO_WRITE) {
        sasLog(inst.owner, fn, LOG_ERROR, "Invalid Region Id 0x%x **** FAILED ****", region.regionIndex);
        sasConsole(" **** Invalid Download Region ID  ****");
        return STATUS_LOW_LEVEL_FLASH_REQUIRED;
    }
    // Firmware-assisted families take blocks of 64 KiB: 200000 bytes become three of 65536 and one
    // of 3392. For the others the chunk equals the length, so the loop below runs once and
    // chunksFit tests whether a single command can carry it all.
    const uint32_t chunk = firmwareAssisted(t.expanderType) ? SAS_CHUNK_BYTES : length;
    if (!chunksFit(t, region.bufferId, offset, length, chunk)) {
        sasLog(inst.owner, fn, LOG_ERROR,
               "Offset 0x%08x and length %u reach past what buffer 0x%x can address **** FAILED ****", offset,
               length, region.bufferId);
        return STATUS_INVALID_ARGUMENT;
    }
    const bool chunked = firmwareAssisted(t.expanderType);
    for (uint32_t done = 0; done < length; done += chunk) {
        const uint32_t n = std::min(chunk, length - done);
        const uint32_t at = offset + done;
        if (chunked)
            sasLog(inst.owner, fn, LOG_INFO, "Writing to Flash using 0x%x buffer Id at Offset 0x%08x", region.bufferId, at);
        const QuarnStatus rc = quarn_ial_writeData(t, region.bufferId, data + done, n, at, region.descriptorFlag);
        // Stops at the first failing block. What was sent before stays on the device, so the
        // region may be left partly written.
        if (rc != STATUS_SUCCESS) {
            if (chunked)
                sasLog(inst.owner, fn, LOG_ERROR,
                       "Writing to Flash using 0x%x buffer Id at Offset 0x%08x ***** FAILED *****", region.bufferId, at);
            else
                sasLog(inst.owner, fn, LOG_ERROR, "Writing to Flash using 0x%x buffer Id ***** FAILED *****",
                       region.bufferId);
            return rc;
        }
        // Called once per block that succeeded, so four times for the 200000 bytes above.
        // Single-command downloads report no progress.
        if (chunked && inst.owner->progressCallback != nullptr) inst.owner->progressCallback(1, 0);
    }
    return STATUS_SUCCESS;
}

QuarnStatus uploadFlash(SasInstance& inst, const Region& region, uint32_t offset, uint32_t length, uint8_t* data) {
    static const char* const fn = "quarn_ial_uploadRegion";
    const SasTarget t = inst.target();
    sasLog(inst.owner, fn, LOG_INFO, "Reading from Flash using 0x%x buffer Id", region.bufferId);
    // Cleared ahead of the range check, so on a refusal or a failure part way the caller finds
    // zeros, not old contents, where nothing was read.
    std::memset(data, 0, length);
    // Reads are split into 64 KiB blocks for every family, unlike downloadFlash, which does so
    // only for the firmware-assisted ones.
    if (!chunksFit(t, region.bufferId, offset, length, SAS_CHUNK_BYTES)) {
        sasLog(inst.owner, fn, LOG_ERROR,
               "Offset 0x%08x and length %u reach past what buffer 0x%x can address **** FAILED ****", offset,
               length, region.bufferId);
        return STATUS_INVALID_ARGUMENT;
    }
    for (uint32_t done = 0; done < length; done += SAS_CHUNK_BYTES) {
        const uint32_t n = std::min(SAS_CHUNK_BYTES, length - done);
        const uint32_t at = offset + done;
        sasLog(inst.owner, fn, LOG_INFO, "Reading from Flash using 0x%x buffer Id at Offset 0x%08x ", region.bufferId, at);
        const QuarnStatus rc = quarn_ial_readData(t, region.bufferId, data + done, n, at, region.descriptorFlag);
        if (rc != STATUS_SUCCESS) {
            sasConsole(" **** OSAL SAS Device Read data FAILED");
            sasLog(inst.owner, fn, LOG_ERROR, "Reading from Flash using 0x%x buffer Id at Offset 0x%08x **** FAILED **** ",
                   region.bufferId, at);
            return rc;
        }
    }
    // Only a descriptor request of exactly four bytes is converted; descriptor replies of other
    // lengths are handed over as they arrived.
    if (region.descriptorFlag == 1 && length == 4) {
        // Descriptor mode answers the buffer's capacity big-endian in bytes
        // 1-3; the caller gets it as a little-endian word.
        const uint8_t b1 = data[1], b2 = data[2], b3 = data[3];
        // The bytes were copied first because the swap is done in place. A reply of 00 10 00 00
        // becomes 00 00 10 00, which reads as the little-endian word 0x00100000, or 1 MiB. Byte 0
        // of the reply is dropped.
        data[0] = b3;
        data[1] = b2;
        data[2] = b1;
        data[3] = 0x00;
    }
    return STATUS_SUCCESS;
}

QuarnStatus uploadMemory(SasInstance& inst, const Region& region, uint32_t offset, uint32_t length, uint8_t* data) {
    static const char* const fn = "quarn_ial_uploadRegion";
    const SasTarget t = inst.target();
    if (!firmwareAssisted(t.expanderType)) {
        sasConsole("WARN: This functionality is not supported in TOLM");
        return STATUS_UNSUPPORTED_ON_EXPANDER;
    }
    // The same address rule as downloadMemory, so an offset names the same chip location in both
    // directions.
    const auto target = ial_shared::chipAddress(offset, region.baseAddress, length);
    if (!target) return STATUS_INVALID_ARGUMENT;
    const uint32_t address = *target;
    sasLog(inst.owner, fn, LOG_INFO, "Reading from Memory/Register using 0x%x buffer Id", region.bufferId);
    sasLog(inst.owner, fn, LOG_INFO, "Exact offset after adding the base is 0x%08x\n", address);
    // Reads go through the region's own buffer ID for every supported family; the switch to
    // BUFFER_REGISTER applies to writes only.
    const QuarnStatus rc = memoryRead(t, region.bufferId, data, length, address);
    if (rc != STATUS_SUCCESS)
        sasLog(inst.owner, fn, LOG_ERROR, "Reading from Memory/Register using 0x%x buffer Id **** FAILED ****",
               region.bufferId);
    return rc;
}

// Sends the erase pattern as one write at offset 0. It takes the buffer ID as a parameter instead
// of a region, so the caller can substitute another buffer without touching the region record.
QuarnStatus eraseOne(const SasInstance& inst, uint32_t bufferId, uint32_t descriptorFlag) {
    uint8_t pattern[ial_shared::ERASE_PATTERN_BYTES];
    std::memset(pattern, 0xFF, sizeof pattern);
    return quarn_ial_writeData(inst.target(), bufferId, pattern, sizeof pattern, 0, descriptorFlag);
}

// Common checks of the transfer slots; nullptr with the status set when
// the call cannot go on.
SasInstance* transferInstance(void* handle, QuarnStatus& rc) {
    // `rc` is set only when nullptr is returned; callers start it at STATUS_SUCCESS. An unknown
    // handle is refused without a log record, as there is no instance and so no owner to log
    // through.
    SasInstance* inst = sasFindInstance(handle);
    if (inst == nullptr) {
        rc = STATUS_INVALID_HANDLE;
        return nullptr;
    }
    // An instance opened in list mode is in the list but holds no device, so it must be turned
    // away before a transfer uses its handle.
    if (!inst->device.valid()) {
        sasLog(inst->owner, "quarn_ial_transfer", LOG_ERROR, "No SAS device is open **** FAILED ****");
        rc = STATUS_INVALID_HANDLE;
        return nullptr;
    }
    return inst;
}

}  // namespace

QuarnStatus quarn_ial_downloadRegion(void* ialHandle, Region* region, uint32_t offset, uint32_t length,
                                     FILE* source, const uint8_t* buffer) {
    static const char* const fn = "quarn_ial_downloadRegion";
    QuarnStatus rc = STATUS_SUCCESS;
    SasInstance* inst = transferInstance(ialHandle, rc);
    if (inst == nullptr) return rc;
    // Opened only after the handle has been resolved, because the entry and exit records need the
    // owner.
    SasSlotScope scope(inst->owner, fn);
    // Comparing the two null tests demands exactly one data source: both a file and a buffer, or
    // neither, is refused.
    if (region == nullptr || length == 0 || (source == nullptr) == (buffer == nullptr)) {
        sasLog(inst->owner, fn, LOG_ERROR, "Invalid Arguments **** FAILED ****");
        sasConsole(" ****Invalid Arguments for  IAL Download Region   ****");
        return STATUS_INVALID_ARGUMENT;
    }
    sasLog(inst->owner, fn, LOG_INFO, "Downloading %d bytes at 0x%08x Offset", static_cast<int>(length), offset);
    std::vector<uint8_t> fileData;
    const uint8_t* data = buffer;
    if (source != nullptr) {
        rc = quarn_ial_convertFileToBuffer(source, fileData);
        // A file shorter than `length` is refused before the device is touched. A longer one is
        // accepted, and only its first `length` bytes are sent.
        if (rc == STATUS_SUCCESS && fileData.size() < length) rc = STATUS_INVALID_ARGUMENT;
        if (rc != STATUS_SUCCESS) {
            sasLog(inst->owner, fn, LOG_ERROR, "Converting File to buffer **** FAILED ****");
            return rc;
        }
        // Points into `fileData`, which therefore has to live, unresized, until the transfer
        // returns.
        data = fileData.data();
    }
    // The region class decides the path: classes 1 to 10 go as flash, anything else as memory or
    // registers.
    if (quarn_ial_checkRegion(inst->owner, region)) return downloadFlash(*inst, *region, offset, length, data);
    return downloadMemory(*inst, *region, offset, length, data);
}

QuarnStatus quarn_ial_uploadRegion(void* ialHandle, Region* region, uint32_t offset, uint32_t length,
                                   FILE* destination, uint8_t* buffer) {
    static const char* const fn = "quarn_ial_uploadRegion";
    QuarnStatus rc = STATUS_SUCCESS;
    SasInstance* inst = transferInstance(ialHandle, rc);
    if (inst == nullptr) return rc;
    SasSlotScope scope(inst->owner, fn);
    // As for a download, exactly one of file and buffer must be given.
    if (region == nullptr || length == 0 || (destination == nullptr) == (buffer == nullptr)) {
        sasLog(inst->owner, fn, LOG_ERROR, "Invalid Arguments **** FAILED ****");
        sasConsole(" ****Invalid Arguments for  IAL Upload Region   ****");
        return STATUS_INVALID_ARGUMENT;
    }
    sasLog(inst->owner, fn, LOG_INFO, "Uploading %d bytes from 0x%08x offset", static_cast<int>(length), offset);
    std::vector<uint8_t> fileData;
    uint8_t* data = buffer;
    if (destination != nullptr) {
        try {
            // An upload to a file is collected in memory first, so it needs `length` bytes free.
            // An upload to a buffer is read straight into the caller's memory, which must hold at
            // least `length` bytes.
            fileData.assign(length, 0);
        } catch (const std::bad_alloc&) {
            sasLog(inst->owner, fn, LOG_ERROR,
                   "Unable to allocate memory for copying the data from target device to local buffer. **** FAILED ****");
            return STATUS_NO_MEMORY;
        }
        data = fileData.data();
    }
    rc = quarn_ial_checkRegion(inst->owner, region) ? uploadFlash(*inst, *region, offset, length, data)
                                                    : uploadMemory(*inst, *region, offset, length, data);
    // The file is written only once the whole upload has succeeded, so a failed read adds nothing
    // to it.
    if (rc == STATUS_SUCCESS && destination != nullptr) {
        // The flush is part of the test because fwrite may only fill the stdio buffer; a full disk
        // can show up as late as here. The file stays open for the caller.
        if (std::fwrite(data, 1, length, destination) != length || std::fflush(destination) != 0) {
            sasLog(inst->owner, fn, LOG_ERROR, "Writing the uploaded data to the file **** FAILED ****");
            rc = STATUS_FAILURE;
        }
    }
    return rc;
}

QuarnStatus quarn_ial_eraseRegion(void* ialHandle, Region* region) {
    static const char* const fn = "quarn_ial_eraseRegion";
    QuarnStatus rc = STATUS_SUCCESS;
    SasInstance* inst = transferInstance(ialHandle, rc);
    if (inst == nullptr) return rc;
    SasSlotScope scope(inst->owner, fn);
    if (region == nullptr) {
        sasLog(inst->owner, fn, LOG_ERROR, "Invalid Argument **** FAILED ****");
        sasConsole(" **** Invalid Arguments for  IAL Erase Region  ****");
        return STATUS_INVALID_ARGUMENT;
    }
    // REGION_FLASH stands for the entire flash: the passed record only selects this mode, and the
    // regions erased come from the owner's list.
    if (region->regionClass == REGION_FLASH) {
        sasLog(inst->owner, fn, LOG_INFO, "Erasing entire Flash");
        bool any = false;
        for (const Region* r = inst->owner->regionList; r != nullptr; r = r->next) {
            // Only REGION_TABLE records are erased; other entries in the list are passed over.
            if (r->regionClass != REGION_TABLE) continue;
            any = true;
            sasLog(inst->owner, fn, LOG_INFO, "Erasing 0x%x Region using 0x%x buffer Id", r->regionIndex, r->bufferId);
            rc = eraseOne(*inst, r->bufferId, r->descriptorFlag);
            // The first failure ends the walk. Regions handled before it have already been sent
            // their erase, and the later ones are untouched.
            if (rc != STATUS_SUCCESS) {
                sasLog(inst->owner, fn, LOG_ERROR, "Erasing 0x%x Region ID**** FAILED ****", r->regionIndex);
                sasConsole(" **** Invalid Erase Region ID  ****");
                return rc;
            }
        }
        // A list without a single REGION_TABLE record means nothing was erased, so this is
        // reported as an error instead of a success.
        return any ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
    }
    // The same rules as every interface: only flash-backed regions are
    // erased, the backup firmware region through its own erase buffer, and
    // the caller's record keeps its buffer ID.
    if (!ial_shared::regionErasable(region->regionClass)) {
        sasLog(inst->owner, fn, LOG_ERROR, "Region class %u cannot be erased **** FAILED ****", region->regionClass);
        return STATUS_INVALID_ARGUMENT;
    }
    const uint32_t bufferId = ial_shared::eraseBufferId(region->bufferId);
    sasLog(inst->owner, fn, LOG_INFO, "Writing data using 0x%02x bufferId", bufferId);
    rc = eraseOne(*inst, bufferId, region->descriptorFlag);
    if (rc != STATUS_SUCCESS)
        sasLog(inst->owner, fn, LOG_ERROR, "Write data using 0x%02x bufferId **** FAILED ****", bufferId);
    return rc;
}

}  // namespace ial_sas
