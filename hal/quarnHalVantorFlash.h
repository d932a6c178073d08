// Gen3 direct flash programming: when an interface answers that it cannot
// program the flash itself (27, or 28 when the processor must be stopped
// first), the chip library enables the flash, identifies it and erases and
// programs it with the flash engine, through the owner's memory slots.
#pragma once

#include <cstdint>
#include <cstdio>

#include "quarnHalVantor.h"

namespace hal_vantor {

// Flash control register: the enable bits are ORed in, bit 16 reads back
// set once the flash is enabled.
inline constexpr uint32_t REG_FLASH_CONTROL = 0x2C000004;
inline constexpr uint32_t FLASH_ENABLE_FIRST = 0x3370000F;
inline constexpr uint32_t FLASH_ENABLE_SECOND = 0x00010000;
inline constexpr uint32_t FLASH_ENABLED_BIT = 0x00010000;
// Processor run control: 0 stops the processor, 1 runs it.
inline constexpr uint32_t REG_RUN_CONTROL = 0x43C00000;

// The two answers that ask for direct flash programming.
inline bool needsDirectFlash(QuarnStatus rc) {
    return rc == STATUS_LOW_LEVEL_FLASH_REQUIRED || rc == STATUS_LOW_LEVEL_FLASH_ARM_STOP_REQUIRED;
}

// A flash region whose index is 0xFF must never be written or erased.
inline bool regionMustNotBeWritten(const Region& region) {
    return region.regionClass != REGION_MEMORY && region.regionIndex == 0xFF;
}

// One download the interface handed back with 27 or 28. The caller's region
// and offset give the flash offset; the target (the region the interface
// was asked to write) bounds the write and is asked again after an erase.
struct DirectDownload {
    Region* callerRegion;
    uint32_t callerOffset;
    Region* target;
    uint32_t targetOffset;
    uint32_t length;
    FILE* source;
    const uint8_t* buffer;
    bool wholeFlash;  // the caller named the whole-flash region
};

// Programs the flash directly for a download answered with `answer`.
// 0, or a failure status; the answer itself when the flash cannot be enabled.
QuarnStatus directFlashDownload(HalInstance& instance, QuarnStatus answer, const DirectDownload& job);

// Erases the region's bytes directly for an erase answered with `answer`.
QuarnStatus directFlashErase(HalInstance& instance, QuarnStatus answer, const Region& region);

// For the first whole-flash read over the debug serial port: enables and
// identifies the flash and gives its size in bytes, or 0 when it cannot be
// identified.
uint32_t directFlashSize(HalInstance& instance, const char* function);

// The enable sequence on the flash control register. 0 when bit 16 reads
// back set, 1 when it does not, or the failed access's status.
QuarnStatus hal_flashEnable(HalInstance& instance, const char* function);

}  // namespace hal_vantor
