// Gen3 direct flash programming through the flash engine. The interface
// answered 27 (it can move memory but cannot program the flash) or 28 (the
// same, and the processor must not run meanwhile): the flash is enabled,
// identified, and erased and programmed with memory accesses through the
// owner's slots.
//
// Every range is checked against the region it belongs to before anything
// is sent: an erase never reaches past the region, a write never leaves it,
// and a region outside the flash window is refused.
#include "quarnHalVantorFlash.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "flash/flash.h"
#include "quarnHalVantorChip.h"
#include "quarnHalVantorRegions.h"

namespace hal_vantor {

namespace {

// A firmware image's branch and signature words: the boot code starts an
// image by them, so they are programmed last (see HeaderLast).
constexpr uint32_t FW_HEADER_HELD_BYTES = 16;

gen3::Access accessFor(HalInstance& instance, const char* function) {
    return gen3::Access{&instance, instance.owner, getHALRegion(instance.owner), function};
}

// The flash offsets [start, end) a region covers; false when the region is
// not in the flash window. A size of the window's limit reaches to the end
// of the window.
bool flashSpan(const Region& region, uint64_t& start, uint64_t& end) {
    if (region.baseAddress < GEN3_FLASH_BASE || region.size == 0) return false;
    start = uint64_t{region.baseAddress} - GEN3_FLASH_BASE;
    if (start >= GEN3_FLASH_BYTES) return false;
    end = region.size >= GEN3_FLASH_LIMIT ? GEN3_FLASH_BYTES : std::min(start + region.size, GEN3_FLASH_BYTES);
    return true;
}

// Stops the processor for an answer of 28 and starts it again when it goes
// out of scope, whatever happened in between: a processor left stopped
// would leave the expander dead until it is power-cycled.
class ProcessorHold {
public:
    ProcessorHold(const gen3::Access& access, bool needed, const char* stopText)
        : access_(access), needed_(needed) {
        if (!needed_) return;
        access_.log(LOG_INFO, "%s", stopText);
        status_ = access_.memory == nullptr ? STATUS_HAL_INCOMPATIBLE : access_.writeWord(REG_RUN_CONTROL, 0);
        if (status_ != STATUS_SUCCESS) {
            access_.log(LOG_ERROR, "%s **** FAILED ****", stopText);
            needed_ = false;
        }
    }
    ~ProcessorHold() {
        if (needed_) (void)start();
    }
    ProcessorHold(const ProcessorHold&) = delete;
    ProcessorHold& operator=(const ProcessorHold&) = delete;

    QuarnStatus status() const { return status_; }
    // Starts the processor now; `outcome` is the result of the work done
    // while it was stopped. The start's own failure is returned.
    QuarnStatus startAfter(QuarnStatus outcome) {
        if (!needed_) return STATUS_SUCCESS;
        if (outcome != STATUS_SUCCESS)
            access_.log(LOG_WARN, "Starting the ARM processor even though the retVal is not SUCCESS");
        return start();
    }

private:
    QuarnStatus start() {
        needed_ = false;
        access_.log(LOG_INFO, "Starting the ARM processor");
        const QuarnStatus rc = access_.writeWord(REG_RUN_CONTROL, 1);
        if (rc != STATUS_SUCCESS) access_.log(LOG_ERROR, "Starting the ARM processor **** FAILED ****");
        return rc;
    }

    const gen3::Access& access_;
    bool needed_;
    QuarnStatus status_ = STATUS_SUCCESS;
};

// Identifies the flash behind the Gen3 window, with one retry.
QuarnStatus identifyFlash(QuarnInstance* owner, const char* fn, int& type) {
    gen3Log(owner, fn, LOG_INFO, "Identifying the flash type");
    type = -1;
    if (flash_retriveFlashType(owner, GEN3_FLASH_BASE, &type) == STATUS_SUCCESS) return STATUS_SUCCESS;
    gen3Log(owner, fn, LOG_WARN, "Retrying due to the failure in retriving flash type");
    if (flash_retriveFlashType(owner, GEN3_FLASH_BASE, &type) == STATUS_SUCCESS) return STATUS_SUCCESS;
    gen3Log(owner, fn, LOG_ERROR, "Unknown flash type **** FAILED ****");
    return STATUS_FAILURE;
}

// Records the identified type in a region record and in the owner's record
// of the same region (the caller usually holds a copy of the list).
void recordFlashType(QuarnInstance* owner, Region& region, int type) {
    const uint32_t value = static_cast<uint32_t>(type);
    for (Region* r = owner->regionList; r != nullptr; r = r->next) {
        if (r != &region && r->regionClass == region.regionClass && r->bufferId == region.bufferId &&
            r->regionIndex == region.regionIndex && r->baseAddress == region.baseAddress)
            r->flashType = value;
    }
    region.flashType = value;
}

// How much to erase before a write through an interface that cannot erase:
// the rest of the region from the write's start when the region spans more
// than one block, else the written bytes rounded up to whole blocks; never
// past the region's end. 0 and a message when the block size is unknown.
QuarnStatus eraseLength(QuarnInstance* owner, const char* fn, const DirectDownload& job, uint64_t flashOffset,
                        uint32_t count, uint64_t regionEnd, uint32_t& length) {
    if (job.wholeFlash && flashOffset == 0) {
        length = GEN3_FLASH_LIMIT;  // the whole flash
        return STATUS_SUCCESS;
    }
    const uint32_t block = flash_retrieveBlockSize();
    const uint32_t regionSize = job.target->size;
    gen3Log(owner, fn, LOG_INFO, "Actual Data size = 0x%lx, Flash Block size = 0x%lx, Flash Region size = 0x%lx.\n",
            static_cast<unsigned long>(count), static_cast<unsigned long>(block),
            static_cast<unsigned long>(regionSize));
    if (block == 0) {
        std::fputs("\nERROR: Unable to find the flash block-size information", stdout);
        std::fflush(stdout);
        return STATUS_FAILURE;
    }
    uint64_t wanted;
    if (!job.wholeFlash && block < regionSize && regionSize != GEN3_FLASH_LIMIT) {
        wanted = regionEnd - flashOffset;
    } else {
        wanted = (uint64_t{count} + block - 1) / block * block;
    }
    length = static_cast<uint32_t>(std::min(wanted, regionEnd - flashOffset));
    gen3Log(owner, fn, LOG_INFO, "Calculated Erase size = 0x%lx \n", static_cast<unsigned long>(length));
    return STATUS_SUCCESS;
}

// A firmware image written from the start of a firmware region goes in two
// steps: first everything with its branch and signature words left erased,
// then those words. Until the second step the region holds no image the boot
// code would start, so a power cut or a dead line in the middle leaves the
// expander booting the other firmware region and the next run sees an
// incomplete image, not a version. Erased flash takes the held words without
// another erase.
class HeaderLast {
public:
    HeaderLast(const DirectDownload& job, const uint8_t* data, uint32_t count) : data_(data), count_(count) {
        const bool firmwareRegion = job.target->regionClass != REGION_FLASH && job.target->typeCode <= 2;
        if (!firmwareRegion || job.targetOffset != 0 || count <= FW_HEADER_HELD_BYTES) return;
        body_.assign(data, data + count);
        std::fill_n(body_.begin(), FW_HEADER_HELD_BYTES, 0xFF);
    }
    bool holding() const { return !body_.empty(); }
    // What the first step writes: the whole range, with the held words erased.
    const uint8_t* body() const { return holding() ? body_.data() : data_; }
    uint32_t count() const { return count_; }
    const uint8_t* header() const { return data_; }

private:
    const uint8_t* data_;
    uint32_t count_;
    std::vector<uint8_t> body_;
};

// For an interface that answered 27: one pass of the engine erases from the
// write's start (see eraseLength), programs through the interface's own
// flash command, and keeps the bytes around the range; the held firmware
// words go last.
QuarnStatus eraseThenWrite(QuarnInstance* owner, const char* fn, const DirectDownload& job, uint32_t flashOffset,
                           const HeaderLast& plan, uint64_t regionEnd) {
    uint32_t erase = 0;
    const QuarnStatus sized = eraseLength(owner, fn, job, flashOffset, plan.count(), regionEnd, erase);
    if (sized != STATUS_SUCCESS) return sized;
    gen3Log(owner, fn, LOG_INFO, "Writing %d bytes at 0x%08x offset", static_cast<int>(plan.count()),
            job.targetOffset);
    const QuarnStatus rc =
        flash_performBulkWriting(owner, GEN3_FLASH_BASE, flashOffset, erase, plan.header(), plan.count(),
                                 plan.holding() ? FW_HEADER_HELD_BYTES : 0, GEN3_FLASH_LIMIT);
    if (rc != STATUS_SUCCESS)
        gen3Log(owner, fn, LOG_ERROR, "Writing %d bytes at 0x%08x offset **** FAILED ****",
                static_cast<int>(plan.count()), job.targetOffset);
    return rc;
}

}  // namespace

QuarnStatus hal_flashEnable(HalInstance& instance, const char* function) {
    const gen3::Access a = accessFor(instance, function);
    if (a.memory == nullptr) return STATUS_HAL_INCOMPATIBLE;
    uint32_t value = 0;
    for (const uint32_t bits : {FLASH_ENABLE_FIRST, FLASH_ENABLE_SECOND}) {
        if (const QuarnStatus rc = a.readWord(REG_FLASH_CONTROL, value); rc != STATUS_SUCCESS) return rc;
        if (const QuarnStatus rc = a.writeWord(REG_FLASH_CONTROL, value | bits); rc != STATUS_SUCCESS) return rc;
    }
    if (const QuarnStatus rc = a.readWord(REG_FLASH_CONTROL, value); rc != STATUS_SUCCESS) return rc;
    return (value & FLASH_ENABLED_BIT) != 0 ? STATUS_SUCCESS : STATUS_FAILURE;
}

QuarnStatus directFlashDownload(HalInstance& instance, QuarnStatus answer, const DirectDownload& job) {
    static const char* const fn = "quarn_hal_downloadRegion";
    QuarnInstance* owner = instance.owner;
    if (job.callerRegion == nullptr || job.target == nullptr) return STATUS_INVALID_ARGUMENT;
    if (regionMustNotBeWritten(*job.callerRegion) || regionMustNotBeWritten(*job.target)) {
        gen3Log(owner, fn, LOG_ERROR, "Region 0x%02x must not be written **** FAILED ****", job.target->regionIndex);
        return STATUS_INVALID_ARGUMENT;
    }

    // The data first: a file is taken whole, its size rounded up to whole
    // dwords, and that is the byte count.
    const uint8_t* data = job.buffer;
    uint32_t count = job.length;
    if (job.source != nullptr) {
        gen3Log(owner, fn, LOG_INFO, "Copying File to Buffer");
        const QuarnStatus rc = readFileToBuffer(instance, job.source);
        if (rc != STATUS_SUCCESS || instance.cachedData.empty()) {
            gen3Log(owner, fn, LOG_ERROR, "Copying File to Buffer **** FAILED ****");
            return rc != STATUS_SUCCESS ? rc : STATUS_READ_FAILED;
        }
        data = instance.cachedData.data();
        count = static_cast<uint32_t>(instance.cachedData.size());
    }
    if (data == nullptr || count == 0) return STATUS_INVALID_ARGUMENT;

    // Where it goes: inside the target region and inside the flash window,
    // or nowhere at all.
    uint64_t regionStart = 0, regionEnd = 0;
    const uint64_t chipAddress = uint64_t{job.callerRegion->baseAddress} + job.callerOffset;
    if (!flashSpan(*job.target, regionStart, regionEnd) || chipAddress < GEN3_FLASH_BASE) {
        gen3Log(owner, fn, LOG_ERROR, "Region 0x%02x is not in the flash **** FAILED ****", job.target->regionIndex);
        return STATUS_INVALID_ARGUMENT;
    }
    const uint64_t flashOffset = chipAddress - GEN3_FLASH_BASE;
    if (flashOffset < regionStart || flashOffset + count > regionEnd) {
        gen3Log(owner, fn, LOG_ERROR, "File size is crossing the region boundaries **** FAILED ****");
        return STATUS_DATA_EXCEEDS_REGION;
    }

    const gen3::Access a = accessFor(instance, fn);
    const bool stop = answer == STATUS_LOW_LEVEL_FLASH_ARM_STOP_REQUIRED;
    ProcessorHold hold(a, stop, "Stopping the ARM processor");
    if (hold.status() != STATUS_SUCCESS) return hold.status();

    gen3Log(owner, fn, LOG_INFO, "Enabling the flash");
    if (hal_flashEnable(instance, fn) != STATUS_SUCCESS) {
        gen3Log(owner, fn, LOG_ERROR, "Enabling the flash **** FAILED ****");
        return answer;
    }
    int type = -1;
    if (identifyFlash(owner, fn, type) != STATUS_SUCCESS) return STATUS_FAILURE;
    if (flash_retrieveFlashSize() < count) {
        gen3Log(owner, fn, LOG_ERROR, "Number of bytes to download is greater than Flash size");
        return STATUS_DATA_EXCEEDS_FLASH;
    }
    recordFlashType(owner, *job.target, type);
    if (job.callerRegion != job.target) recordFlashType(owner, *job.callerRegion, type);

    const uint32_t at = static_cast<uint32_t>(flashOffset);
    const HeaderLast plan(job, data, count);
    if (!stop) return eraseThenWrite(owner, fn, job, at, plan, regionEnd);

    gen3Log(owner, fn, LOG_INFO, "Writing %d bytes at 0x%08x offset", static_cast<int>(count), at);
    QuarnStatus rc = flash_performDownloading(owner, GEN3_FLASH_BASE, at, count, plan.body(), GEN3_FLASH_LIMIT,
                                              job.wholeFlash ? 1 : 0);
    if (rc == STATUS_SUCCESS && plan.holding()) {
        gen3Log(owner, fn, LOG_INFO, "Writing the image's branch and signature words");
        rc = flash_performDownloading(owner, GEN3_FLASH_BASE, at, FW_HEADER_HELD_BYTES, plan.header(),
                                      GEN3_FLASH_LIMIT, 0);
    }
    if (rc != STATUS_SUCCESS)
        gen3Log(owner, fn, LOG_ERROR, "Writing %d bytes at 0x%08x offset **** FAILED ****", static_cast<int>(count), at);
    const QuarnStatus started = hold.startAfter(rc);
    return rc != STATUS_SUCCESS ? rc : started;
}

QuarnStatus directFlashErase(HalInstance& instance, QuarnStatus answer, const Region& region) {
    static const char* const fn = "quarn_hal_eraseRegion";
    QuarnInstance* owner = instance.owner;
    if (regionMustNotBeWritten(region)) {
        gen3Log(owner, fn, LOG_ERROR, "Region 0x%02x must not be written **** FAILED ****", region.regionIndex);
        return STATUS_INVALID_ARGUMENT;
    }
    uint64_t start = 0, end = 0;
    if (!flashSpan(region, start, end)) {
        gen3Log(owner, fn, LOG_ERROR, "Region 0x%02x is not in the flash **** FAILED ****", region.regionIndex);
        return STATUS_INVALID_ARGUMENT;
    }

    const gen3::Access a = accessFor(instance, fn);
    const bool stop = answer == STATUS_LOW_LEVEL_FLASH_ARM_STOP_REQUIRED;
    ProcessorHold hold(a, stop, "Stoping the ARM processor");
    if (hold.status() != STATUS_SUCCESS) return hold.status();

    gen3Log(owner, fn, LOG_INFO, "Enabling the Flash");
    if (hal_flashEnable(instance, fn) != STATUS_SUCCESS) {
        gen3Log(owner, fn, LOG_ERROR, "Enabling the Flash **** FAILED ****");
        return answer;
    }
    gen3Log(owner, fn, LOG_INFO, "Performing Flash Erase");
    // A region reaching to the end of the window erases to the end of the
    // flash, whatever its size.
    const uint32_t length = end >= GEN3_FLASH_BYTES ? GEN3_FLASH_LIMIT : static_cast<uint32_t>(end - start);
    // Answer 27: the interface has its own flash command, which programs
    // the kept bytes around the range back in bulk.
    const QuarnStatus rc =
        stop ? flash_performErasing(owner, GEN3_FLASH_BASE, static_cast<uint32_t>(start), length, GEN3_FLASH_LIMIT)
             : flash_performBulkWriting(owner, GEN3_FLASH_BASE, static_cast<uint32_t>(start), length, nullptr, 0, 0,
                                        GEN3_FLASH_LIMIT);
    if (rc != STATUS_SUCCESS) gen3Log(owner, fn, LOG_ERROR, "Performing Flash Erase **** FAILED ****");
    const QuarnStatus started = hold.startAfter(rc);
    return rc != STATUS_SUCCESS ? rc : started;
}

uint32_t directFlashSize(HalInstance& instance, const char* function) {
    QuarnInstance* owner = instance.owner;
    gen3Log(owner, function, LOG_INFO, "Enabling the flash");
    if (hal_flashEnable(instance, function) != STATUS_SUCCESS) {
        gen3Log(owner, function, LOG_ERROR, "Enabling the flash **** FAILED ****");
        return 0;
    }
    int type = -1;
    if (identifyFlash(owner, function, type) != STATUS_SUCCESS) return 0;
    return flash_retrieveFlashSize();
}

}  // namespace hal_vantor
