// Transfers over the debug serial port: chip memory and registers written
// dword by dword and read in blocks through the bootstrap (or, when the open
// left the line with the Gen3 debug monitor, dword by dword through it).
// Flash regions are programmed through the bootstrap's flash command once the
// chip library has identified the part; until then, and for every erase, the
// answer 27 makes the chip library do the job through memory accesses.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "osal/osalCom.h"
#include "osal/osalTime.h"
#include "quarn/quarnBytes.h"
#include "quarnIalCom.h"
#include "quarnIalComConsole.h"

namespace ial_com {

namespace {

// Progress is reported once per this many bytes moved.
constexpr uint32_t COM_PROGRESS_BYTES = 8192;
// A block whose acknowledgement never comes costs a full acknowledgement
// wait per attempt; once its failed attempts have taken this long, no
// further attempt is made.
constexpr uint64_t COM_BLOCK_RETRY_BUDGET_MS = 60000;
// The bootstrap programs flash in requests of at most this many bytes, and a
// failed request is tried this many times in all.
constexpr uint32_t COM_FLASH_CHUNK = 1024;
constexpr unsigned COM_FLASH_ATTEMPTS = 5;
// Flash type codes 0 to 5 name parts the flash engine identified; the
// regions start with 0xFFFFFFFE (not identified).
constexpr uint32_t FLASH_TYPE_MAX_KNOWN = 5;
// Where the flash is mapped in each chip's address space.
constexpr uint32_t GEN3_FLASH_WINDOW = 0x10000000;
constexpr uint32_t OSTREL_FLASH_WINDOW = 0x14000000;
constexpr uint64_t COM_FLASH_WINDOW_BYTES = 0x4000000;

bool isFlashClass(uint32_t regionClass) { return regionClass >= REGION_FLASH && regionClass <= REGION_TRACE; }

void progress(const QuarnInstance* owner) {
    if (owner->progressCallback != nullptr) owner->progressCallback(1, 0);
}

bool smartCliMode(const QuarnInstance* owner) {
    return owner->sharedVars != nullptr && owner->sharedVars->smartCliMode != 0;
}

// The checks every transfer slot starts with. 0 and the instance, or 4.
QuarnStatus findTransferInstance(void* handle, ComInstance*& inst) {
    inst = comFindInstance(handle);
    if (inst == nullptr) return STATUS_INVALID_HANDLE;
    if (inst->owner == nullptr) {
        comPrint("\n**** ERROR **** Invalid QUARN argument");
        return STATUS_INVALID_HANDLE;
    }
    if (inst->port == nullptr) return STATUS_INVALID_HANDLE;
    return STATUS_SUCCESS;
}

// The chip address of a transfer; false when the range would run past the
// end of the 32-bit address space.
bool chipAddress(const Region& region, uint32_t offset, uint32_t length, uint32_t& address) {
    const uint64_t start = uint64_t{region.baseAddress} + offset;
    if (start + length > 0x100000000ULL) return false;
    address = static_cast<uint32_t>(start);
    return true;
}

// The log texts of the flash mode register reads: memory writes and flash
// chunks word them slightly differently.
struct FlashModeTexts {
    const char* readSense;
    const char* senseFailed;
    bool configPadded;  // the configuration value with all eight digits
};
constexpr FlashModeTexts MEMORY_WRITE_TEXTS{"Reading Power ON Sense register",
                                            "Reading Power ON Sense Register  **** FAILED ****",
                                            false};
constexpr FlashModeTexts FLASH_CHUNK_TEXTS{"Reading Power On Sense Register",
                                           "Reading Power On Sense Register **** FAILED ****",
                                           true};

// The Gen3 side logs the flash mode registers before each memory write and
// before every 40th flash chunk.
QuarnStatus logFlashModeRegisters(ComInstance& inst, const char* fn, const FlashModeTexts& texts) {
    const QuarnInstance* owner = inst.owner;
    uint32_t value = 0;
    comLog(owner, fn, LOG_INFO, "%s", texts.readSense);
    if (comReadDword(inst, GEN3_POWER_ON_SENSE_REG, &value) != 0) {
        comLog(owner, fn, LOG_ERROR, "%s", texts.senseFailed);
        return STATUS_FAILURE;
    }
    comLog(owner, fn, LOG_INFO, "Power On Sense Register 0x%x ", value);
    comLog(owner, fn, LOG_INFO, "Reading NOR Flash Config Register");
    if (comReadDword(inst, GEN3_NOR_CONFIG_REG, &value) != 0) {
        comLog(owner, fn, LOG_ERROR, "Reading NOR Flash Configuration Register **** FAILED ****");
        return STATUS_FAILURE;
    }
    if (texts.configPadded)
        comLog(owner, fn, LOG_INFO, "NOR Flash Config Register 0x%08x ", value);
    else
        comLog(owner, fn, LOG_INFO, "NOR Flash Config Register 0x%x ", value);
    return STATUS_SUCCESS;
}

// One access of the miscellaneous register through the Gen3 debug monitor,
// the target of every unit while the console is being switched to the
// smart CLI. The monitor's prompt character is taken afterwards.
int smartCliAccess(ComInstance& inst, uint32_t operation, uint32_t value, uint32_t* read) {
    uint32_t stored = 0;
    int rc = hws_operation_vantor(inst.port, operation, GEN3_SMARTCLI_REG, value, &stored, inst.image.revisionId);
    if (rc == 0) rc = comTakeGen3Prompt(inst.port);
    if (read != nullptr) *read = rc == 0 ? comGen3MonitorValue(stored) : 0;
    return rc;
}

// Writes 1 to 3 bytes. The Gen3 debug monitor has no byte access, so there
// the containing dword is read, patched and written back; the bootstraps
// write single bytes.
int writeTailBytes(ComInstance& inst, uint32_t address, const uint8_t* bytes, uint32_t count) {
    if (!comThroughGen3Monitor(inst)) {
        for (uint32_t i = 0; i < count; ++i) {
            const int rc = comWrite(inst, COM_OP_BYTE_WRITE, address + i, bytes[i]);
            if (rc != 0) return rc;
        }
        return 0;
    }
    const uint32_t aligned = address & ~3u;
    uint32_t word = 0;
    int rc = comReadDword(inst, aligned, &word);
    if (rc != 0) return rc;
    uint8_t le[4];
    quarn_putLe32(le, word);
    for (uint32_t i = 0; i < count; ++i) le[(address - aligned + i) & 3] = bytes[i];
    // A tail that crosses into the next dword is finished there.
    const uint32_t inFirst = std::min(count, 4 - (address - aligned));
    rc = comWrite(inst, COM_OP_DWORD_WRITE, aligned, quarn_getLe32(le));
    if (rc != 0 || inFirst == count) return rc;
    return writeTailBytes(inst, aligned + 4, bytes + inFirst, count - inFirst);
}

QuarnStatus writeMemory(ComInstance& inst, uint32_t address, const uint8_t* data, uint32_t length) {
    static const char* const fn = "quarn_ial_downloadRegion";
    const QuarnInstance* owner = inst.owner;
    const bool gen3 = comIsGen3(inst);
    comLog(owner, fn, LOG_INFO, "Writing %u bytes at 0x%08x offset", length, address);
    uint32_t done = 0;
    while (done < length) {
        // Dwords while four bytes remain, then single bytes; the Gen3 monitor
        // takes the tail as one merged dword.
        const uint32_t rest = length - done;
        const uint32_t unit = rest >= 4 ? 4 : (comThroughGen3Monitor(inst) ? rest : 1);
        const uint32_t at = address + done;
        int rc;
        if (smartCliMode(owner)) {
            comLog(owner, fn, LOG_INFO,
                   "Writing in to the Miscellaneous Register when executing \"set smartcli\" command");
            uint8_t le[4] = {};
            std::memcpy(le, data + done, unit);
            if (smartCliAccess(inst, COM_OP_DWORD_WRITE, quarn_getLe32(le), nullptr) != 0) {
                comLog(owner, fn, LOG_ERROR,
                       "Writing in to the Miscellaneous Register when executing \"set smartcli\" command **** "
                       "FAILED ****");
                return STATUS_FAILURE;
            }
            done += unit;
            continue;
        }
        if (gen3) {
            const QuarnStatus logged = logFlashModeRegisters(inst, fn, MEMORY_WRITE_TEXTS);
            if (logged != STATUS_SUCCESS) return logged;
        }
        rc = unit == 4 ? comWrite(inst, COM_OP_DWORD_WRITE, at, quarn_getLe32(data + done))
                       : writeTailBytes(inst, at, data + done, unit);
        if (rc != 0) {
            comLog(owner, fn, LOG_ERROR, "Unable to Write to Memory **** FAILED ****");
            comPrint("\n**** ERROR **** Writing at 0x%08x memory failed\n", at);
            return STATUS_FAILURE;
        }
        done += unit;
    }
    return STATUS_SUCCESS;
}

// Reads `length` bytes (more than 4) in blocks through the bootstrap. A
// failed block is tried five times; a block that keeps coming back short is
// given up on after as many short replies.
QuarnStatus readBlocks(ComInstance& inst, uint32_t address, uint8_t* dest, uint32_t length) {
    static const char* const fn = "quarn_ial_uploadRegion";
    const QuarnInstance* owner = inst.owner;
    const bool gen3 = comIsGen3(inst);
    comLog(owner, fn, LOG_INFO, "Reading %u bytes at offset 0x%08x\n", length, address);
    const uint32_t window = gen3 ? GEN3_FLASH_WINDOW : OSTREL_FLASH_WINDOW;
    const bool cacheable = address >= window && uint64_t{address} + length <= uint64_t{window} + COM_FLASH_WINDOW_BYTES;
    uint32_t done = 0;
    int attempts = 0;
    int shortReplies = 0;
    uint64_t blockStart = osal_monotonicMs();
    while (done < length) {
        const uint32_t chunk = std::min(COM_BLOCK_BYTES, length - done);
        const uint32_t at = address + done;
        const std::span<uint8_t> into(dest + done, chunk);
        if (cacheable && inst.readCache.lookup(at, into)) {
            done += chunk;
            if (done % COM_PROGRESS_BYTES == 0) progress(owner);
            continue;
        }
        unsigned received = 0;
        if (attempts == 0 && shortReplies == 0) blockStart = osal_monotonicMs();
        const QuarnStatus rc = gen3 ? pbs_rB_operation_Gen3(&inst, dest + done, at, chunk, &received)
                                    : pbs_rB_operation(&inst, dest + done, at, chunk, &received);
        if (rc == STATUS_SUCCESS && received < chunk && ++shortReplies < COM_BLOCK_ATTEMPTS) continue;
        if (rc != STATUS_SUCCESS || received < chunk) {
            const bool shortReply = rc == STATUS_SUCCESS;
            if (!shortReply) {
                ++attempts;
                comLog(owner, fn, LOG_WARN, "Flash upload operation attempt %02d **** FAILED **** ", attempts);
            }
            const bool outOfTime = osal_monotonicMs() - blockStart >= COM_BLOCK_RETRY_BUDGET_MS;
            if (shortReply || attempts >= COM_BLOCK_ATTEMPTS || outOfTime) {
                comLog(owner, fn, LOG_ERROR, "Unable to read %u bytes at offset 0x%08x **** FAILED ****", chunk, at);
                comPrint("\n\nERROR: Unable to read %u bytes at offset 0x%08x \n", chunk, at);
                return shortReply ? STATUS_READ_FAILED : rc;
            }
            comLog(owner, fn, LOG_INFO, "Retrying flash upload operation at offset 0x%x for 0x%x bytes", at, chunk);
            continue;
        }
        if (cacheable) inst.readCache.store(at, into);
        done += chunk;
        attempts = 0;
        shortReplies = 0;
        if (done % COM_PROGRESS_BYTES == 0) progress(owner);
    }
    return STATUS_SUCCESS;
}

// Reads `length` bytes dword by dword through the instance's primitive (the
// Gen3 debug monitor has no block read); bytes outside the range are read
// but not stored.
QuarnStatus readDwords(ComInstance& inst, uint32_t address, uint8_t* dest, uint32_t length) {
    const uint32_t first = address & ~3u;
    const uint64_t end = uint64_t{address} + length;
    for (uint64_t at = first; at < end; at += 4) {
        uint32_t word = 0;
        if (comReadDword(inst, static_cast<uint32_t>(at), &word) != 0) return STATUS_FAILURE;
        uint8_t le[4];
        quarn_putLe32(le, word);
        for (uint32_t i = 0; i < 4; ++i) {
            const uint64_t byteAddress = at + i;
            if (byteAddress >= address && byteAddress < end) dest[byteAddress - address] = le[i];
        }
        if ((at + 4 - first) % COM_PROGRESS_BYTES == 0) progress(inst.owner);
    }
    return STATUS_SUCCESS;
}

// Single reads: one dword for 4 bytes, single bytes for 1 to 3.
QuarnStatus readUnits(ComInstance& inst, uint32_t address, uint8_t* dest, uint32_t length) {
    static const char* const fn = "quarn_ial_uploadRegion";
    const QuarnInstance* owner = inst.owner;
    if (smartCliMode(owner)) {
        comLog(owner, fn, LOG_INFO, "Reading Miscellaneous Register when executing \"set smartcli\" command");
        uint32_t value = 0;
        if (smartCliAccess(inst, COM_OP_DWORD_READ, 0, &value) != 0) {
            comLog(owner, fn, LOG_ERROR,
                   "Reading Miscellaneous Register when executing \"set smartcli\" command **** FAILED ****");
            return STATUS_FAILURE;
        }
        uint8_t le[4];
        quarn_putLe32(le, value);
        std::memcpy(dest, le, length);
        return STATUS_SUCCESS;
    }
    if (length == 4 || comThroughGen3Monitor(inst)) return readDwords(inst, address, dest, length);
    for (uint32_t i = 0; i < length; ++i) {
        uint32_t value = 0;
        if (inst.memoryPrimitive(inst.port, COM_OP_BYTE_READ, address + i, 0, &value, inst.image.revisionId) != 0)
            return STATUS_FAILURE;
        dest[i] = static_cast<uint8_t>(value);
    }
    return STATUS_SUCCESS;
}

// The bootstraps offer block reads; the debug monitors only single dwords.
bool hasBlockRead(const ComInstance& inst) {
    return inst.memoryPrimitive == &pbs_operation_vantor || inst.memoryPrimitive == &pbs_operation;
}

// A bulk transfer of at least this many bytes moves the Gen3 bootstrap to
// its fast speed first: putting it back at the close costs a bootstrap load
// (about 18 KB at 115200), which a transfer this long more than saves.
constexpr uint32_t COM_FAST_LINE_BYTES = 32 * 1024;

// 0 to go on (at whichever speed), or the status of a speed change that
// failed after the bootstrap had been told to change.
QuarnStatus fastLineFor(ComInstance& inst, uint32_t length) {
    if (length < COM_FAST_LINE_BYTES || inst.bootstrapFast || inst.memoryPrimitive != &pbs_operation_vantor ||
        smartCliMode(inst.owner))
        return STATUS_SUCCESS;
    const QuarnStatus rc = comBootstrapToFastLine(inst);
    return rc == STATUS_SUCCESS || !inst.bootstrapFast ? STATUS_SUCCESS : rc;
}

// Programs flash through the bootstrap's own flash command, in chunks of at
// most 1024 bytes, each tried up to five times. `address` is the chip
// address in the flash window.
QuarnStatus writeFlash(ComInstance& inst, const Region& region, uint32_t address, const uint8_t* data,
                       uint32_t length) {
    static const char* const fn = "quarn_ial_downloadRegion";
    const QuarnInstance* owner = inst.owner;
    const bool gen3 = comIsGen3(inst);
    const uint32_t window = gen3 ? GEN3_FLASH_WINDOW : OSTREL_FLASH_WINDOW;
    if (address < window) {
        comLog(owner, fn, LOG_ERROR, "Invalid Arguments **** FAILED ****");
        comPrint("\n**** ERROR **** Invalid arguments for IAL Download Region ");
        return STATUS_INVALID_ARGUMENT;
    }
    const uint32_t flashOffset = address - window;
    comLog(owner, fn, LOG_INFO, "Writing %u bytes at 0x%08x offset", length, flashOffset);
    uint32_t written = 0;
    while (written < length) {
        const uint32_t chunk = std::min<uint32_t>(COM_FLASH_CHUNK, length - written);
        const uint32_t at = flashOffset + written;
        if (gen3 && inst.flashChunkCount % 40 == 0) {
            const QuarnStatus logged = logFlashModeRegisters(inst, fn, FLASH_CHUNK_TEXTS);
            if (logged != STATUS_SUCCESS) return logged;
        }
        QuarnStatus rc = STATUS_FAILURE;
        for (unsigned attempt = 1; attempt <= COM_FLASH_ATTEMPTS; ++attempt) {
            rc = gen3 ? pbs_f_operation_vantor(&inst, region.flashType, at, data + written, chunk)
                      : pbs_f_operation(&inst, region.flashType, at, data + written, chunk);
            if (rc == STATUS_SUCCESS) break;
            comLog(owner, fn, LOG_WARN, "Flash download operation attempt %02u **** FAILED **** ", attempt);
            if (attempt < COM_FLASH_ATTEMPTS)
                comLog(owner, fn, LOG_INFO, "Retrying flash download operation at offset 0x%x for 0x%x bytes", at,
                       chunk);
        }
        if (rc != STATUS_SUCCESS) {
            comLog(owner, fn, LOG_ERROR, "Unable to Write to flash **** FAILED ****");
            comPrint("\n\nERROR: Download operation failed at offset 0x%x\n", at);
            return rc;
        }
        if (gen3) ++inst.flashChunkCount;
        written += chunk;
        if (written % COM_PROGRESS_BYTES == 0) progress(owner);
    }
    return STATUS_SUCCESS;
}

}  // namespace

void ComReadCache::store(uint32_t address, std::span<const uint8_t> bytes) {
    if (bytes.empty() || kept_ + bytes.size() > COM_READ_CACHE_BYTES) return;
    const uint64_t end = uint64_t{address} + bytes.size();
    // Runs that lie wholly inside the new bytes go.
    for (auto it = runs_.lower_bound(address); it != runs_.end() && it->first < end;) {
        if (it->first + it->second.size() > end) {
            ++it;
            continue;
        }
        kept_ -= it->second.size();
        it = runs_.erase(it);
    }
    auto before = runs_.lower_bound(address);
    if (before != runs_.begin()) {
        --before;
        if (before->first + before->second.size() == address) {
            before->second.insert(before->second.end(), bytes.begin(), bytes.end());
            kept_ += bytes.size();
            return;
        }
    }
    // A run starting here that reaches past the new bytes (the loop above
    // kept it) is replaced: its room is given back first.
    std::vector<uint8_t>& run = runs_[address];
    kept_ -= run.size();
    run.assign(bytes.begin(), bytes.end());
    kept_ += bytes.size();
}

void ComReadCache::forget(uint32_t address, uint32_t length) {
    const uint64_t end = uint64_t{address} + length;
    for (auto it = runs_.begin(); it != runs_.end();) {
        const uint64_t from = it->first, to = from + it->second.size();
        if (to <= address || from >= end) {
            ++it;
            continue;
        }
        std::vector<uint8_t> bytes = std::move(it->second);
        kept_ -= bytes.size();
        it = runs_.erase(it);
        if (from < address) {
            runs_[static_cast<uint32_t>(from)].assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(address - from));
            kept_ += address - from;
        }
        if (to > end) {
            runs_[static_cast<uint32_t>(end)].assign(bytes.begin() + static_cast<std::ptrdiff_t>(end - from), bytes.end());
            kept_ += to - end;
            it = runs_.upper_bound(static_cast<uint32_t>(end));
        }
    }
}

bool ComReadCache::lookup(uint32_t address, std::span<uint8_t> out) const {
    auto it = runs_.upper_bound(address);
    if (it == runs_.begin()) return false;
    --it;
    const uint64_t from = address - it->first;
    if (from + out.size() > it->second.size()) return false;
    std::copy_n(it->second.begin() + static_cast<std::ptrdiff_t>(from), out.size(), out.begin());
    return true;
}

QuarnStatus quarn_ial_downloadRegion(void* ialHandle, Region* region, uint32_t offset, uint32_t length,
                                     FILE* source, const uint8_t* buffer) {
    static const char* const fn = "quarn_ial_downloadRegion";
    ComInstance* inst = nullptr;
    if (const QuarnStatus found = findTransferInstance(ialHandle, inst); found != STATUS_SUCCESS) return found;
    const QuarnInstance* owner = inst->owner;
    QuarnOwnerScope scope(owner, COM_MODULE, COM_CATEGORY, fn);
    if (region == nullptr || length == 0 || (source == nullptr) == (buffer == nullptr)) {
        comLog(owner, fn, LOG_ERROR, "Invalid Arguments **** FAILED ****");
        comPrint("\n**** ERROR **** Invalid arguments for IAL Download Region ");
        return STATUS_INVALID_ARGUMENT;
    }
    if (isFlashClass(region->regionClass)) {
        comLog(owner, fn, LOG_INFO, "Flash write with PBS operation.\n");
        // Until the chip library's flash engine has identified the part (and
        // erased the range), or when no bootstrap runs to program it, the
        // engine does the job with this library's memory writes.
        if (region->flashType > FLASH_TYPE_MAX_KNOWN || !hasBlockRead(*inst)) {
            comLog(owner, fn, LOG_WARN, "Flash type is not recognized**** WARNING ****");
            return STATUS_LOW_LEVEL_FLASH_REQUIRED;
        }
    }

    std::vector<uint8_t> fileData;
    const uint8_t* data = buffer;
    if (source != nullptr) {
        // The whole file, its size rounded up to whole dwords.
        if (std::fseek(source, 0, SEEK_END) != 0) return STATUS_READ_FAILED;
        const long size = std::ftell(source);
        if (size <= 0 || static_cast<unsigned long>(size) > 0xFFFFFFFCUL || std::fseek(source, 0, SEEK_SET) != 0) {
            comLog(owner, fn, LOG_ERROR, "Invalid Arguments **** FAILED ****");
            comPrint("\n**** ERROR **** Invalid arguments for IAL Download Region ");
            return STATUS_INVALID_ARGUMENT;
        }
        const uint32_t rounded = (static_cast<uint32_t>(size) + 3) & ~3u;
        try {
            fileData.assign(rounded, 0);
        } catch (const std::bad_alloc&) {
            comLog(owner, fn, LOG_ERROR, "Malloc failed when requested 0x%08x bytes **** FAILED ****", rounded);
            comPrint("\n**** ERROR **** Malloc failed when requested 0x%08x bytes\n", rounded);
            return STATUS_NO_MEMORY;
        }
        if (std::fread(fileData.data(), 1, static_cast<size_t>(size), source) != static_cast<size_t>(size)) {
            comLog(owner, fn, LOG_ERROR, "Reading the source file **** FAILED ****");
            return STATUS_READ_FAILED;
        }
        data = fileData.data();
        length = rounded;
    }
    uint32_t address = 0;
    if (!chipAddress(*region, offset, length, address)) {
        comLog(owner, fn, LOG_ERROR, "Invalid Arguments **** FAILED ****");
        comPrint("\n**** ERROR **** Invalid arguments for IAL Download Region ");
        return STATUS_INVALID_ARGUMENT;
    }
    if (isFlashClass(region->regionClass)) {
        // The bootstrap's flash command changes the bytes it programs.
        inst->readCache.forget(address, length);
        if (const QuarnStatus rc = fastLineFor(*inst, length); rc != STATUS_SUCCESS) return rc;
        return writeFlash(*inst, *region, address, data, length);
    }
    // A memory write may be a flash command: it may change any of it.
    inst->readCache.clear();
    return writeMemory(*inst, address, data, length);
}

QuarnStatus quarn_ial_uploadRegion(void* ialHandle, Region* region, uint32_t offset, uint32_t length,
                                   FILE* destination, uint8_t* buffer) {
    static const char* const fn = "quarn_ial_uploadRegion";
    ComInstance* inst = nullptr;
    if (const QuarnStatus found = findTransferInstance(ialHandle, inst); found != STATUS_SUCCESS) return found;
    const QuarnInstance* owner = inst->owner;
    QuarnOwnerScope scope(owner, COM_MODULE, COM_CATEGORY, fn);
    uint32_t address = 0;
    if (region == nullptr || length == 0 || (destination == nullptr) == (buffer == nullptr) ||
        !chipAddress(*region, offset, length, address)) {
        comLog(owner, fn, LOG_ERROR, "Invalid arguments **** FAILED ****");
        comPrint("\n**** ERROR **** Invalid arguments for IAL Upload Region");
        return STATUS_INVALID_ARGUMENT;
    }
    if (inst->memoryPrimitive == nullptr) return STATUS_INVALID_HANDLE;
    std::vector<uint8_t> fileData;
    uint8_t* dest = buffer;
    if (destination != nullptr) {
        try {
            fileData.assign(length, 0);
        } catch (const std::bad_alloc&) {
            comLog(owner, fn, LOG_ERROR, "Malloc failed when requested 0x%08x bytes **** FAILED ****", length);
            comPrint("\n**** ERROR **** Malloc failed when requested 0x%08x bytes\n", length);
            return STATUS_FAILURE;
        }
        dest = fileData.data();
    }

    QuarnStatus rc;
    const bool blocks = length > 4 && hasBlockRead(*inst) && !smartCliMode(owner);
    if (blocks) {
        rc = fastLineFor(*inst, length);
        if (rc == STATUS_SUCCESS) rc = readBlocks(*inst, address, dest, length);
    } else if (length > 4) {
        comLog(owner, fn, LOG_INFO, "Reading %u bytes at offset 0x%08x\n", length, address);
        rc = readDwords(*inst, address, dest, length);
    } else {
        rc = readUnits(*inst, address, dest, length);
    }
    if (rc != STATUS_SUCCESS && !blocks) {
        comLog(owner, fn, LOG_ERROR, "Unable to read %u bytes at offset 0x%08x **** FAILED ****", length, address);
        comPrint("\n**** ERROR **** Unable to read %u bytes at offset 0x%08x \n", length, address);
    }
    if (destination != nullptr) {
        if (rc == STATUS_SUCCESS && std::fwrite(dest, 1, length, destination) != length) {
            comLog(owner, fn, LOG_ERROR, "Writing %u bytes to the destination file **** FAILED ****", length);
            rc = STATUS_WRITE_FAILED;
        }
        if (std::fflush(destination) != 0 && rc == STATUS_SUCCESS) rc = STATUS_WRITE_FAILED;
    }
    return rc;
}

QuarnStatus quarn_ial_eraseRegion(void* ialHandle, Region* region) {
    static const char* const fn = "quarn_ial_eraseRegion";
    ComInstance* inst = comFindInstance(ialHandle);
    if (inst == nullptr) return STATUS_INVALID_HANDLE;
    if (inst->owner == nullptr) {
        comPrint("\n**** ERROR **** Invalid QUARN argument");
        return STATUS_INVALID_HANDLE;
    }
    const QuarnInstance* owner = inst->owner;
    QuarnOwnerScope scope(owner, COM_MODULE, COM_CATEGORY, fn);
    if (region == nullptr) {
        comLog(owner, fn, LOG_ERROR, "Invalid Argument PtrRegion **** FAILED ****");
        comPrint("\n**** ERROR **** Invalid Argument for IAL Erase Region ");
        return STATUS_INVALID_ARGUMENT;
    }
    // The library never erases itself: the chip library erases through the
    // flash engine, with this library's memory writes and reads.
    comLog(owner, fn, LOG_INFO, "Low level flash support required.\n");
    return STATUS_LOW_LEVEL_FLASH_REQUIRED;
}

}  // namespace ial_com
