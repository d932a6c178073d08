// The smart CLI interface library's slots: version, close, the expander
// query, download, upload and erase, and the symbol lookup. Opening and
// identification are in quarnIalCliOpen.cpp; the console's single accesses
// in quarnIalCliConsole.cpp, its transfers in quarnIalCliTransfer.cpp.
#include "quarnIalCli.h"

#include <algorithm>
#include <new>
#include <string_view>
#include <vector>

#include "osal/osalCom.h"
#include "osal/osalTime.h"
#include "quarn/lib.h"
#include "quarn/quarnBytes.h"
#include "quarn/linklist.h"
#include "quarnIalCliCommand.h"
#include "quarnIalComInstance.h"
#include "quarnIalShared.h"
#include "xmodem.h"

namespace ial_cli {

namespace {

// Leaves the list's cursor on the instance's node; false when it is not there.
bool moveToInstance(const void* handle) {
    LinkedList* list = ial_com::gComInstanceList;
    if (handle == nullptr || list == nullptr) return false;
    for (int rc = ll_moveFirst(list); rc == LL_OK; rc = ll_moveNext(list)) {
        void* data = nullptr;
        if (ll_get(list, &data, nullptr) != LL_OK) return false;
        if (data == handle) return true;
    }
    return false;
}

bool isFlashClass(uint32_t regionClass) {
    return (regionClass >= REGION_FLASH && regionClass <= REGION_TRACE) || regionClass == REGION_MFG_PAGES;
}

const char* classWords(uint32_t regionClass) {
    return isFlashClass(regionClass) ? "Read/Write to FLASH\n" : "Read/Write to Memory or Register\n";
}

// The instance of a transfer slot: 4 when unknown, without owner (printed)
// or, when `needPort`, without port.
QuarnStatus transferInstance(void* handle, bool needPort, CliInstance*& inst) {
    inst = cliFindInstance(handle);
    if (inst == nullptr) return STATUS_INVALID_HANDLE;
    if (inst->owner == nullptr) {
        cliPrint("\n**** ERROR **** Invalid QUARN argument");
        return STATUS_INVALID_HANDLE;
    }
    if (needPort && inst->port == nullptr) return STATUS_INVALID_HANDLE;
    return STATUS_SUCCESS;
}

// The whole source file, its size rounded up to whole dwords; false when it
// cannot be read or the memory cannot be had.
bool fileToBuffer(FILE* file, std::vector<uint8_t>& buffer) {
    if (std::fseek(file, 0, SEEK_END) != 0) return false;
    const long size = std::ftell(file);
    if (size < 0 || static_cast<unsigned long>(size) > 0xFFFFFFFCUL || std::fseek(file, 0, SEEK_SET) != 0) return false;
    try {
        buffer.assign((static_cast<size_t>(size) + 3) & ~size_t{3}, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return std::fread(buffer.data(), 1, static_cast<size_t>(size), file) == static_cast<size_t>(size);
}

// After a flash download a Halvik4 restarts its console: its greeting is
// waited for, a bounded number of rounds.
QuarnStatus waitForConsole(CliInstance& inst, const char* fn) {
    for (int round = 0; round < CLI_FLASH_PROMPT_ROUNDS; ++round) {
        std::string text;
        if (readPrompt(inst.port, text, CLI_FLASH_PROMPT_CHARS, true) != OSAL_SERIAL_OK) return STATUS_FAILURE;
        if (cliConsoleGreeting(text)) return STATUS_SUCCESS;
    }
    cliLog(inst.owner, fn, LOG_ERROR, "Waiting for the console after the flash write **** FAILED ****");
    return STATUS_FAILURE;
}

QuarnStatus downloadFlash(CliInstance& inst, const Region& region, uint32_t offset, const uint8_t* data,
                          uint32_t length) {
    static const char* const fn = "quarn_ial_downloadRegion";
    const QuarnInstance* owner = inst.owner;
    cliLog(owner, fn, LOG_INFO, "Flash write with CLI operation.\n");
    if ((region.regionIndex & 0xFFu) == 0xFFu) {
        cliLog(owner, fn, LOG_ERROR, "Invalid flash Region Id 0x%02x **** FAILED ****", 0xFFu);
        cliPrint("\n**** ERROR **** Invalid flash Region Id 0x%02x \n", 0xFFu);
        return STATUS_LOW_LEVEL_FLASH_REQUIRED;
    }
    const uint8_t bufferId = static_cast<uint8_t>(region.bufferId);
    if (bufferId == ial_shared::BUFFER_FW_BACKUP) {
        // The erase request of the backup region: the caller's first bytes,
        // never more than it gave, the rest erased-flash 0xFF.
        std::vector<uint8_t> request(CLI_BACKUP_ERASE_REQUEST_BYTES, 0xFF);
        std::copy_n(data, std::min<uint32_t>(length, CLI_BACKUP_ERASE_REQUEST_BYTES), request.begin());
        cliLog(owner, fn, LOG_INFO,
               "Writing %d bytes to Flash at 0x%08x offset using fdl operation and BufferId = 0x%02x",
               static_cast<int>(CLI_BACKUP_ERASE_REQUEST_BYTES), offset, ial_shared::BUFFER_ERASE_BACKUP);
        // Not erased, the region would take the new image over the old one.
        if (cli_fdl_operation(&inst, ial_shared::BUFFER_ERASE_BACKUP, offset, request.data(),
                              CLI_BACKUP_ERASE_REQUEST_BYTES) != STATUS_SUCCESS) {
            cliLog(owner, fn, LOG_ERROR, "FDL operation **** FAILED ****");
            cliPrint("\n**** ERROR **** FDL operation failed");
            return STATUS_FAILURE;
        }
    }
    cliLog(owner, fn, LOG_INFO, "Writing %d bytes to Flash at 0x%08x offset using fdl operation and BufferId = 0x%02x",
           static_cast<int>(length), offset, static_cast<unsigned>(bufferId));
    // fdl carries no length: the console programs every byte of the last
    // block, and XMODEM pads that block with 0x1A. Padded here with 0xFF
    // instead, which programs nothing, the flash after the image stays as
    // it was (erased after a region erase) rather than taking 0x1A bytes a
    // reader would see as more data. Only within the region when its size
    // is known.
    std::vector<uint8_t> padded(data, data + length);
    uint64_t blockEnd = (uint64_t{length} + XMODEM_BLOCK_SIZE - 1) / XMODEM_BLOCK_SIZE * XMODEM_BLOCK_SIZE;
    if (region.size != 0 && uint64_t{offset} < region.size)
        blockEnd = std::min<uint64_t>(blockEnd, std::max<uint64_t>(length, uint64_t{region.size} - offset));
    padded.resize(static_cast<size_t>(blockEnd), 0xFF);
    QuarnStatus rc = cli_fdl_operation(&inst, bufferId, offset, padded.data(), static_cast<uint32_t>(padded.size()));
    if (rc != STATUS_SUCCESS) {
        cliLog(owner, fn, LOG_ERROR, "FDL operation **** FAILED ****");
        cliPrint("\n**** ERROR **** FDL operation failed");
        return rc;
    }
    if (inst.image.familyCode == FAMILY_OSTREL_SWITCH) rc = waitForConsole(inst, fn);
    return rc;
}

QuarnStatus downloadMemory(CliInstance& inst, uint32_t address, const uint8_t* data, uint32_t length) {
    static const char* const fn = "quarn_ial_downloadRegion";
    const QuarnInstance* owner = inst.owner;
    cliLog(owner, fn, LOG_INFO, "Memory or Register write with CLI operation\n");
    if (address == CLI_WATCHDOG_REG) {
        cliLog(owner, fn, LOG_INFO, "Performing reset watchdog operation using CLI");
        const QuarnStatus rc = perform_reset_watchdog(&inst);
        if (rc != STATUS_SUCCESS) cliLog(owner, fn, LOG_ERROR, "reset watchdog operation **** FAILED ****");
        return rc;
    }
    if (length > XMODEM_BLOCK_SIZE) {
        cliLog(owner, fn, LOG_INFO, "Writing %d bytes to Memory at 0x%08x offset using mdl operation ",
               static_cast<int>(length), address);
        const QuarnStatus rc = cli_mdl_operation(&inst, address, data, length);
        if (rc != STATUS_SUCCESS) {
            cliLog(owner, fn, LOG_ERROR, "MDL operation **** FAILED ****");
            cliPrint("\n**** ERROR **** MDL operation failed");
        }
        return rc;
    }
    for (uint32_t done = 0; done < length;) {
        const bool dword = length - done >= 4;
        const uint32_t size = dword ? 4 : 1;
        const uint32_t at = address + done;
        const uint32_t value = dword ? quarn_getLe32(data + done) : data[done];
        cliLog(owner, fn, LOG_INFO, "Writing %d byte to Memory at 0x%08x offset ", static_cast<int>(size), at);
        if (cliWriteValue(inst, dword ? CLI_OP_DWORD_WRITE : CLI_OP_BYTE_WRITE, at, value) != OSAL_SERIAL_OK) {
            cliLog(owner, fn, LOG_ERROR, "Writing %d byte to Memory at 0x%08x offset**** FAILED ****",
                   static_cast<int>(size), at);
            cliPrint("\n**** ERROR **** Writing %d byte to Memory at 0x%08x offset failed\n", static_cast<int>(size),
                     at);
            return STATUS_FAILURE;
        }
        done += size;
    }
    return STATUS_SUCCESS;
}

// One "regerase"; the console must answer it.
bool regerase(CliInstance& inst, uint32_t index) {
    const std::optional<std::string> command = cliRegeraseCommand(index);
    if (!command) return false;
    if (cliWrite(inst.port, *command) != OSAL_SERIAL_OK) return false;
    std::string answer;
    return cliCollect(inst.port, CLI_REGERASE_ANSWER_CHARS, answer) == OSAL_SERIAL_OK &&
           cliAnswered(answer, *command);
}

}  // namespace

CliInstance* cliFindInstance(const void* handle) {
    return moveToInstance(handle) ? static_cast<CliInstance*>(const_cast<void*>(handle)) : nullptr;
}

QuarnStatus quarn_ial_version(int8_t* major, int8_t* minor) {
    if (major == nullptr || minor == nullptr) return STATUS_INVALID_ARGUMENT;
    *major = 1;
    *minor = 0;
    return STATUS_SUCCESS;
}

namespace {

// One free command, its entry, exit, step and failure logged under `fn`.
// 4 without owner or port; 1 when the command failed or, with `confirm`,
// when the console said nothing but its echo.
QuarnStatus freeCommand(CliInstance* instance, const char* fn, std::string_view command, const char* step,
                        const char* failed, bool confirm, std::string& answer) {
    if (instance == nullptr || instance->owner == nullptr || instance->port == nullptr) return STATUS_INVALID_HANDLE;
    QuarnOwnerScope scope(instance->owner, CLI_MODULE, CLI_CATEGORY, fn);
    cliLog(instance->owner, fn, LOG_INFO, "%s", step);
    if (cli_specific_command_operation(instance->port, command, answer, CLI_FREE_ANSWER_CHARS) != OSAL_SERIAL_OK ||
        (confirm && !cliAnswered(answer, command))) {
        cliLog(instance->owner, fn, LOG_ERROR, "%s", failed);
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

}  // namespace

QuarnStatus perform_reset_watchdog(CliInstance* instance) {
    std::string answer;
    // A console that said nothing but the echo did not take the command.
    return freeCommand(instance, "perform_reset_watchdog", CLI_RESET_WATCHDOG,
                       "Executing Watchdog Reset command over Smart/USB serial interface",
                       "Watchdog Reset command over Smart/USB serial interface **** FAILED ****", true, answer);
}

QuarnStatus getGen3ExpIPAddress(CliInstance* instance) {
    std::string answer;
    const QuarnStatus rc =
        freeCommand(instance, "getGen3ExpIPAddress", CLI_IPCONFIG,
                    "Executing \"ipconfig\" command over Smart/USB Serial interface",
                    "Executing \"ipconfig\" command over Smart/USB Serial interface **** FAILED ****", false, answer);
    if (rc == STATUS_SUCCESS) quarn_copyText(instance->image.ipAddress, cliParseIpAnswer(answer).c_str());
    return rc;
}

namespace {

// The instance behind a slot's handle, or nullptr when the handle is unknown
// or its instance has lost its QUARN owner (said on the console).
CliInstance* ownedInstance(void* ialHandle) {
    CliInstance* inst = cliFindInstance(ialHandle);
    if (inst != nullptr && inst->owner == nullptr) {
        cliPrint("\n**** ERROR **** Invalid QUARN handle");
        return nullptr;
    }
    return inst;
}

}  // namespace

QuarnStatus quarn_ial_close(void* ialHandle) {
    static const char* const fn = "quarn_ial_close";
    CliInstance* inst = ownedInstance(ialHandle);
    if (inst == nullptr) return STATUS_INVALID_HANDLE;
    const QuarnInstance* owner = inst->owner;
    QuarnOwnerScope scope(owner, CLI_MODULE, CLI_CATEGORY, fn);
    if (inst->port != nullptr) {
        if (inst->bypassMark != 0) sdbBypass(inst, false);
        if (osal_serialPortClose(inst->port) != OSAL_SERIAL_OK) {
            cliLog(owner, fn, LOG_ERROR, "Unable to close Serial Port**** FAILED ****");
            cliPrint("\n**** ERROR **** Unable to close serial port");
            return STATUS_FAILURE;
        }
        inst->port = nullptr;
    }
    if (!moveToInstance(inst) || ll_remove(ial_com::gComInstanceList, LL_CURSOR) != LL_OK) {
        cliLog(owner, fn, LOG_ERROR, "Invalid CLI instance**** FAILED ****");
        cliPrint("\n**** ERROR **** Invalid CLI instance");
        return STATUS_FAILURE;
    }
    delete inst;
    return STATUS_SUCCESS;
}

QuarnStatus quarn_ial_getExpanders(void* ialHandle, ExpanderDescriptor** list) {
    static const char* const fn = "quarn_ial_getExpanders";
    CliInstance* inst = ownedInstance(ialHandle);
    if (inst == nullptr) return STATUS_INVALID_HANDLE;
    const QuarnInstance* owner = inst->owner;
    QuarnOwnerScope scope(owner, CLI_MODULE, CLI_CATEGORY, fn);
    if (list == nullptr) {
        cliLog(owner, fn, LOG_ERROR, "Invalid Argument **** FAILED ****");
        cliPrint("\n**** ERROR **** Invalid QUARN argument");
        return STATUS_INVALID_ARGUMENT;
    }
    *list = nullptr;
    cliLog(owner, fn, LOG_INFO, "Reading Expander SAS Address");
    QuarnStatus rc = gChipTypeFlag == 1 ? getGen3ExpSASAddress(inst) : getOstrelExpSASAddress(inst);
    if (rc != STATUS_SUCCESS) {
        cliLog(owner, fn, LOG_ERROR, "Unable to get SAS address **** FAILED ****");
        cliPrint("\n**** ERROR **** Unable to get SAS address");
        return rc;
    }
    cliLog(owner, fn, LOG_INFO, "Expander SAS Address is 0x%08x:%08x", inst->image.sasAddressHigh,
           inst->image.sasAddressLow);
    uint32_t ipState = 0;
    if (cliRead(*inst, CLI_OP_DWORD_READ, CLI_IP_STATE_REG, &ipState) == OSAL_SERIAL_OK) {
        if ((ipState & CLI_IP_NOT_CONFIGURED) != 0) {
            quarn_copyText(inst->image.ipAddress, "NotConfigured");
        } else {
            cliLog(owner, fn, LOG_INFO, "Reading Expander IP Address");
            rc = getGen3ExpIPAddress(inst);
            if (rc != STATUS_SUCCESS) {
                cliLog(owner, fn, LOG_ERROR, "Unable to get IP address of the Expander **** FAILED ****");
                return rc;
            }
            cliLog(owner, fn, LOG_INFO, "Expander IP Address is %s", inst->image.ipAddress);
        }
    }
    auto* descriptor = new (std::nothrow) ExpanderDescriptor(inst->image);
    if (descriptor == nullptr) {
        cliLog(owner, fn, LOG_ERROR, "Unable to allocate memory for Expander's list **** FAILED ****");
        cliPrint("\n**** ERROR **** Unable to allocate memory for the Expander's list");
        return STATUS_NO_MEMORY;
    }
    descriptor->next = nullptr;
    *list = descriptor;
    return STATUS_SUCCESS;
}

QuarnStatus quarn_ial_downloadRegion(void* ialHandle, Region* region, uint32_t offset, uint32_t length,
                                     FILE* source, const uint8_t* buffer) {
    static const char* const fn = "quarn_ial_downloadRegion";
    CliInstance* inst = nullptr;
    if (const QuarnStatus rc = transferInstance(ialHandle, true, inst); rc != STATUS_SUCCESS) return rc;
    const QuarnInstance* owner = inst->owner;
    QuarnOwnerScope scope(owner, CLI_MODULE, CLI_CATEGORY, fn);
    if (region == nullptr || length == 0 || (source == nullptr) == (buffer == nullptr)) {
        cliLog(owner, fn, LOG_ERROR, "Invalid Arguments **** FAILED ****");
        cliPrint("\n**** ERROR **** Invalid arguments");
        return STATUS_INVALID_ARGUMENT;
    }
    cliLog(owner, fn, LOG_INFO, "%s", classWords(region->regionClass));
    std::vector<uint8_t> fileData;
    const uint8_t* data = buffer;
    if (source != nullptr) {
        if (!fileToBuffer(source, fileData)) {
            cliLog(owner, fn, LOG_ERROR, "Converting File to Buffer **** FAILED ****");
            cliPrint("\n**** ERROR **** Converting File to Buffer");
            return STATUS_NO_MEMORY;
        }
        // The caller's length may not reach past what the file holds.
        if (length > fileData.size()) {
            cliLog(owner, fn, LOG_ERROR, "Invalid Arguments **** FAILED ****");
            cliPrint("\n**** ERROR **** Invalid arguments");
            return STATUS_INVALID_ARGUMENT;
        }
        data = fileData.data();
    }
    if (isFlashClass(region->regionClass)) return downloadFlash(*inst, *region, offset, data, length);
    const std::optional<uint32_t> address = ial_shared::chipAddress(offset, region->baseAddress, length);
    if (!address) {
        cliLog(owner, fn, LOG_ERROR, "Invalid Arguments **** FAILED ****");
        cliPrint("\n**** ERROR **** Invalid arguments");
        return STATUS_INVALID_ARGUMENT;
    }
    return downloadMemory(*inst, *address, data, length);
}

QuarnStatus quarn_ial_uploadRegion(void* ialHandle, Region* region, uint32_t offset, uint32_t length,
                                   FILE* destination, uint8_t* buffer) {
    static const char* const fn = "quarn_ial_uploadRegion";
    CliInstance* inst = nullptr;
    if (const QuarnStatus rc = transferInstance(ialHandle, true, inst); rc != STATUS_SUCCESS) return rc;
    const QuarnInstance* owner = inst->owner;
    QuarnOwnerScope scope(owner, CLI_MODULE, CLI_CATEGORY, fn);
    if (region == nullptr || length == 0 || (destination == nullptr) == (buffer == nullptr)) {
        cliLog(owner, fn, LOG_ERROR, "Invalid arguments **** FAILED ****");
        cliPrint("\n**** ERROR **** Invalid arguments ");
        return STATUS_INVALID_ARGUMENT;
    }
    cliLog(owner, fn, LOG_INFO, "Reading %d bytes at offset 0x%08x \n", static_cast<int>(length), offset);
    cliLog(owner, fn, LOG_INFO, "%s", classWords(region->regionClass));
    std::vector<uint8_t> work;
    std::vector<uint8_t> fileData;
    try {
        work.assign(static_cast<size_t>((uint64_t{length} + XMODEM_BLOCK_SIZE - 1) / XMODEM_BLOCK_SIZE *
                                        XMODEM_BLOCK_SIZE),
                    0);
        if (destination != nullptr) fileData.assign(length, 0);
    } catch (const std::bad_alloc&) {
        cliLog(owner, fn, LOG_ERROR, "Malloc failed when requested 0x%08x bytes **** FAILED ****", length);
        cliPrint("\n**** ERROR **** Malloc failed when requested 0x%08x bytes\n", length);
        return STATUS_NO_MEMORY;
    }
    uint8_t* dest = destination != nullptr ? fileData.data() : buffer;
    const uint8_t bufferId = static_cast<uint8_t>(region->bufferId);
    QuarnStatus rc = STATUS_FAILURE;
    if (region->descriptorFlag == 1) {
        uint32_t size = 0;
        rc = cli_buffsize_operation(inst, bufferId, work, &size);
        // The size is the firmware's word: it must fit the caller's four
        // bytes and the region it describes.
        if (rc == STATUS_SUCCESS && (length < 4 || (region->size != 0 && size > region->size))) {
            cliLog(owner, fn, LOG_ERROR, "Buffer size %u of buffer 0x%02x out of range **** FAILED ****", size,
                   static_cast<unsigned>(bufferId));
            rc = STATUS_FAILURE;
        }
    } else if (isFlashClass(region->regionClass) && region->regionClass != REGION_FLASH) {
        cliLog(owner, fn, LOG_INFO, "Using FUL operation with Buffer Id 0x%08x", region->bufferId);
        rc = cli_ful_operation(inst, bufferId, offset, work.data(), length);
    } else {
        const std::optional<uint32_t> address = ial_shared::chipAddress(offset, region->baseAddress, length);
        if (!address) {
            cliLog(owner, fn, LOG_ERROR, "Invalid arguments **** FAILED ****");
            cliPrint("\n**** ERROR **** Invalid arguments ");
            return STATUS_INVALID_ARGUMENT;
        }
        cliLog(owner, fn, LOG_INFO, "Using MUL operation to read %d bytes at 0x%08x offset", static_cast<int>(length),
               *address);
        rc = cli_mul_operation(inst, *address, work.data(), length);
    }
    if (rc != STATUS_SUCCESS) {
        cliLog(owner, fn, LOG_ERROR, "Unable to read data from 0x%08x offset **** FAILED ****", offset);
    } else {
        std::copy_n(work.begin(), length, dest);
    }
    if (destination != nullptr) {
        if (rc == STATUS_SUCCESS && std::fwrite(dest, 1, length, destination) != length) rc = STATUS_WRITE_FAILED;
        if (std::fflush(destination) != 0 && rc == STATUS_SUCCESS) rc = STATUS_WRITE_FAILED;
    }
    return rc;
}

QuarnStatus quarn_ial_eraseRegion(void* ialHandle, Region* region) {
    static const char* const fn = "quarn_ial_eraseRegion";
    CliInstance* inst = nullptr;
    if (const QuarnStatus rc = transferInstance(ialHandle, true, inst); rc != STATUS_SUCCESS) return rc;
    const QuarnInstance* owner = inst->owner;
    QuarnOwnerScope scope(owner, CLI_MODULE, CLI_CATEGORY, fn);
    if (region == nullptr) {
        cliLog(owner, fn, LOG_ERROR, "Invalid Argument PtrRegion **** FAILED ****");
        cliPrint("\n**** ERROR **** Invalid Argument");
        return STATUS_INVALID_ARGUMENT;
    }
    if (inst->memoryPrimitive != &cli_operation) {
        cliLog(owner, fn, LOG_INFO, "Low level flash support required.\n");
        return STATUS_LOW_LEVEL_FLASH_REQUIRED;
    }
    cliLog(owner, fn, LOG_INFO, "Erasing using CLI operation.\n");
    auto failed = [&](uint32_t index) {
        cliLog(owner, fn, LOG_ERROR, "CLI regerase command with region Id 0x%x **** FAILED ****", index);
        cliPrint("\n**** ERROR **** CLI regerase command failed");
        return STATUS_FAILURE;
    };
    if (region->regionClass == REGION_FLASH) {
        cliLog(owner, fn, LOG_INFO, "Erasing the complete Flash");
        const int32_t top = owner->sharedVars != nullptr ? owner->sharedVars->maxRegionIndex : -1;
        if (top < 0) return STATUS_INVALID_HANDLE;
        // Refused before anything is erased: an index the command cannot hold.
        if (static_cast<uint32_t>(top) > CLI_REGERASE_INDEX_MAX) return failed(static_cast<uint32_t>(top));
        for (int32_t n = top; n >= 0; --n) {
            if (owner->progressCallback != nullptr) owner->progressCallback(1, 0);
            cliLog(owner, fn, LOG_INFO, "Invoking the CLI regerase command with region Id 0x%x", static_cast<unsigned>(n));
            osal_sleepMs(CLI_REGERASE_PAUSE_MS);
            if (!regerase(*inst, static_cast<uint32_t>(n))) return failed(static_cast<uint32_t>(n));
        }
        return STATUS_SUCCESS;
    }
    cliLog(owner, fn, LOG_INFO, "Erasing region ID 0x%x using CLI regerase command", region->regionIndex);
    if (!regerase(*inst, region->regionIndex)) return failed(region->regionIndex);
    return STATUS_SUCCESS;
}

}  // namespace ial_cli

QuarnSymbol ial_cli_query_symbol(const char* name) {
    if (name == nullptr) return nullptr;
    struct Entry {
        std::string_view name;
        QuarnSymbol fn;
    };
    static const Entry kSymbols[] = {
        {"quarn_ial_version", reinterpret_cast<QuarnSymbol>(&ial_cli::quarn_ial_version)},
        {"quarn_ial_open", reinterpret_cast<QuarnSymbol>(&ial_cli::quarn_ial_open)},
        {"quarn_ial_close", reinterpret_cast<QuarnSymbol>(&ial_cli::quarn_ial_close)},
        {"quarn_ial_getExpanders", reinterpret_cast<QuarnSymbol>(&ial_cli::quarn_ial_getExpanders)},
        {"quarn_ial_downloadRegion", reinterpret_cast<QuarnSymbol>(&ial_cli::quarn_ial_downloadRegion)},
        {"quarn_ial_uploadRegion", reinterpret_cast<QuarnSymbol>(&ial_cli::quarn_ial_uploadRegion)},
        {"quarn_ial_eraseRegion", reinterpret_cast<QuarnSymbol>(&ial_cli::quarn_ial_eraseRegion)},
    };
    for (const Entry& e : kSymbols)
        if (e.name == name) return e.fn;
    return nullptr;
}
