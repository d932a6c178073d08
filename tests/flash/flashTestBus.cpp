/*
 * Carries the owner's memory-region transfers to an emulated chip's bus, splitting each one into
 * little-endian accesses of 1, 2 or 4 bytes. Both slots recover the bus object from the handle,
 * check the region and buffer, then pass one gate that logs, spends clock time and counts before
 * any byte moves. The progress count is shared by all buses, so constructing another one resets
 * it.
 */
#include "flashTestBus.h"

#include "osal/osalTime.h"
#include "sim/model/chipDescription.h"

namespace flashtest {

namespace {

unsigned sProgressSteps = 0;
void countProgress(int event, int value) {
    if (event == 1 && value == 0) ++sProgressSteps;
}

constexpr uint32_t kFlashControl = 0x2C000004;

// Never wider than what remains, so the loops end exactly at the length: 7 bytes from 0x10000001
// go as 1, 2, then 4.
uint8_t widthAt(uint32_t address, uint32_t remaining) {
    if (address % 4 == 0 && remaining >= 4) return 4;
    if (address % 2 == 0 && remaining >= 2) return 2;
    return 1;
}

}  // namespace

EmulatedFlashBus::EmulatedFlashBus(const sim::NorPartRow& part, Transfers transfers) : mode_(transfers) {
    flash_ = std::make_unique<sim::NorFlash>(part);
    // Scales milliseconds to microseconds, so the part sees time move in steps of 1000.
    flash_->setClock([] { return osal_monotonicMs() * 1000; });
    sim::ChipIdentity id;
    id.description = sim::chipForName("vantor");
    id.deviceId = 0x230;
    id.revision = 1;
    id.sasAddress = 0x5000CCAB00001000ull;
    chip_ = std::make_unique<sim::Chip>(id, *flash_);
    uint32_t control = 0;
    // Read first so that setting the enable bit keeps the register's other bits.
    chip_->bus().read(kFlashControl, 4, control);
    chip_->bus().write(kFlashControl, 4, control | sim::Chip::kFlashEnable);
    owner_.interfaceType = INTERFACE_SERIAL;
    // The static slots get this pointer back as their handle, so the bus must outlive every use of
    // the owner.
    owner_.ialHandle = this;
    owner_.quarn_ial_downloadRegion = &EmulatedFlashBus::download;
    owner_.quarn_ial_uploadRegion = &EmulatedFlashBus::upload;
    owner_.progressCallback = &countProgress;
    sProgressSteps = 0;
}

EmulatedFlashBus::~EmulatedFlashBus() = default;

unsigned EmulatedFlashBus::progressSteps() const { return sProgressSteps; }

bool EmulatedFlashBus::transferAllowed(bool write, uint32_t address, uint32_t length, const uint8_t* data) {
    if (recording_) {
        uint32_t first = 0;
        for (uint32_t i = 0; i < length && i < 4; ++i) first |= static_cast<uint32_t>(data[i]) << (8 * i);
        // Logged before the sleep, so the time is the transfer's start; an upload records 0
        // because its buffer is not filled yet.
        log_.push_back(Transfer{osal_monotonicMs(), write, address, length, write ? first : 0});
    }
    osal_sleepUs(kTransferUs);
    // Refused transfers count too. On a new bus with a limit of 2, counts 0 and 1 pass and the
    // third call fails.
    return transfers_++ < failAfter_;
}

QuarnStatus EmulatedFlashBus::download(void* handle, Region* region, uint32_t offset, uint32_t length, FILE*,
                                       const uint8_t* buffer) {
    auto* self = static_cast<EmulatedFlashBus*>(handle);
    if (region == nullptr || region->regionClass != REGION_MEMORY || buffer == nullptr) return STATUS_INVALID_ARGUMENT;
    if (!self->transferAllowed(true, region->baseAddress + offset, length, buffer)) return STATUS_WRITE_FAILED;
    for (uint32_t done = 0; done < length;) {
        const uint32_t address = region->baseAddress + offset + done;
        const uint8_t w = self->mode_ == Transfers::DebugSerial ? (length - done >= 4 ? 4 : 1)
                                                                : widthAt(address, length - done);
        uint32_t v = 0;
        for (uint8_t i = 0; i < w; ++i) v |= static_cast<uint32_t>(buffer[done + i]) << (8 * i);
        ++self->busWrites_;
        // A failure here leaves the accesses already made in place on the chip.
        if (!self->chip_->bus().write(address, w, v)) return STATUS_WRITE_FAILED;
        done += w;
    }
    return STATUS_SUCCESS;
}

QuarnStatus EmulatedFlashBus::upload(void* handle, Region* region, uint32_t offset, uint32_t length, FILE*,
                                     uint8_t* buffer) {
    auto* self = static_cast<EmulatedFlashBus*>(handle);
    if (region == nullptr || region->regionClass != REGION_MEMORY || buffer == nullptr) return STATUS_INVALID_ARGUMENT;
    if (!self->transferAllowed(false, region->baseAddress + offset, length, buffer)) return STATUS_READ_FAILED;
    for (uint32_t done = 0; done < length;) {
        const uint32_t address = region->baseAddress + offset + done;
        // Tests the whole length, not the remainder: 6 bytes from an aligned address go as 4 and
        // 2, even in DebugSerial mode.
        const uint8_t w = self->mode_ == Transfers::DebugSerial && length < 4 ? 1 : widthAt(address, length - done);
        uint32_t v = 0;
        if (!self->chip_->bus().read(address, w, v)) return STATUS_READ_FAILED;
        for (uint8_t i = 0; i < w; ++i) buffer[done + i] = static_cast<uint8_t>(v >> (8 * i));
        done += w;
    }
    return STATUS_SUCCESS;
}

}  // namespace flashtest
