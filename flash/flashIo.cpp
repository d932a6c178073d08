// The engine's state and the way bytes move: every flash access is one
// download or upload of the memory region record through the owner's
// interface slots.
#include <cstdarg>
#include <cstdio>

#include "flash/flashInternal.h"
#include "quarn/quarnLog.h"

FlashInfo gFlashInfo{};
Region gRegion{};
uint32_t gHardwareBaseAddress = 0;
uint8_t gOperationStarted = 0;

namespace flash_detail {

// One engine exists for the whole program, created on first use. Owner, geometry and report are
// therefore shared by all callers, and setup redirects all later transfers.
Engine& engine() {
    static Engine sEngine;
    return sEngine;
}

// Has to run before any transfer; with no owner, download and upload report failure.
void setup(QuarnInstance* owner, uint32_t windowBase) {
    Engine& e = engine();
    e.owner = owner;
    e.ialHandle = owner ? owner->ialHandle : nullptr;
    // The stored geometry belonged to the previous owner or window. It is not erased, only marked
    // invalid until the next identification.
    e.identified = false;
    gHardwareBaseAddress = windowBase;
    gRegion = Region{};
    gRegion.regionClass = REGION_MEMORY;
    gRegion.bufferId = 0xC0;
    gRegion.regionIndex = 0;
    // Base 0 with size 0xFFFFFFFF lets the address argument of each transfer carry the full chip
    // address.
    gRegion.baseAddress = 0;
    gRegion.size = 0xFFFFFFFF;
    gRegion.flashType = FLASH_TYPE_UNKNOWN;
}

namespace {

// Takes an absolute chip address; adding the window base is left to the callers. A missing owner
// or slot counts as a failed transfer.
bool download(uint32_t address, const uint8_t* bytes, uint32_t length) {
    Engine& e = engine();
    if (e.owner == nullptr || e.owner->quarn_ial_downloadRegion == nullptr) return false;
    return e.owner->quarn_ial_downloadRegion(e.ialHandle, &gRegion, address, length, nullptr, bytes) ==
           STATUS_SUCCESS;
}

bool upload(uint32_t address, uint8_t* bytes, uint32_t length) {
    Engine& e = engine();
    if (e.owner == nullptr || e.owner->quarn_ial_uploadRegion == nullptr) return false;
    return e.owner->quarn_ial_uploadRegion(e.ialHandle, &gRegion, address, length, nullptr, bytes) ==
           STATUS_SUCCESS;
}

void logV(uint32_t level, const char* function, const char* format, va_list args) {
    Engine& e = engine();
    quarn_ownerLogV(e.owner, kModule, LOG_CAT_FLASH, function, level, format, args);
}

}  // namespace

// Reads the register at its own chip address through upload, because readFlash would add the
// window base. On failure busWidth keeps its previous value.
QuarnStatus measureBusWidth() {
    uint8_t bytes[4] = {};
    if (!upload(FLASH_INTERFACE_CONFIG_ADDRESS, bytes, 4)) {
        print("\n\nERROR: Failed finding flash bus size");
        logError("flash_retriveFlashType()", "Unsupported flash on board");
        return STATUS_FAILURE;
    }
    // The top byte is widened to unsigned before the shift, since shifting it as an int could
    // reach the sign bit.
    const uint32_t value = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    // Either bit is enough: 0x10000000 and 0x20000000 both select the 16-bit bus.
    gFlashInfo.busWidth = (value & 0x30000000u) ? 1 : 0;
    return STATUS_SUCCESS;
}

bool writeFlash(uint32_t offset, uint8_t width, uint32_t value) {
    // Split by shifts, so the low byte goes first whatever the host's byte order. Width 2 with
    // value 0x0030 sends 30 00; bytes beyond width are not sent.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    const uint32_t address = gHardwareBaseAddress + offset;
    if (download(address, bytes, width)) return true;
    if (width == 2) {
        print("\n\nERROR: Flash write word 0x%x, failed at address 0x%x\n", value, address);
    } else {
        print("\n\nERROR: Flash write byte 0x%x, failed at address 0x%x\n", value, address);
    }
    return false;
}

// Width may be at most 4, the size of the buffer. A failed read leaves value at 0, which is also a
// possible flash content, so the result must be tested.
bool readFlash(uint32_t offset, uint8_t width, uint32_t& value) {
    uint8_t bytes[4] = {};
    const uint32_t address = gHardwareBaseAddress + offset;
    value = 0;
    if (!upload(address, bytes, width)) {
        print("\n\nERROR: Flash read failed at 0x%x\n", address);
        return false;
    }
    // Low byte first, matching writeFlash: bytes 34 12 with width 2 give 0x1234.
    for (uint8_t i = 0; i < width; ++i) value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    return true;
}

// Fetches the whole span in one transfer, where calling readFlash in a loop would cost one per
// unit.
bool readFlashBytes(uint32_t offset, std::span<uint8_t> out) {
    const uint32_t address = gHardwareBaseAddress + offset;
    if (upload(address, out.data(), static_cast<uint32_t>(out.size()))) return true;
    print("\n\nERROR: Flash read failed at 0x%x\n", address);
    return false;
}

bool command(uint32_t offset, uint8_t value) { return writeFlash(offset, 1, value); }

bool wordCommand(uint32_t offset, uint16_t value) { return writeFlash(offset, 2, value); }

void logInfo(const char* function, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logV(LOG_INFO, function, format, args);
    va_end(args);
}

void logWarn(const char* function, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logV(LOG_WARN, function, format, args);
    va_end(args);
}

void logError(const char* function, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logV(LOG_ERROR, function, format, args);
    va_end(args);
}

void print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    // Several messages end without a newline, which a line-buffered console would hold back
    // without this flush.
    std::fflush(stdout);
}

void progressStep() {
    Engine& e = engine();
    if (e.owner != nullptr && e.owner->progressCallback != nullptr) e.owner->progressCallback(1, 0);
}

}  // namespace flash_detail

// Returns a reference to the engine's own record, so a caller that wants to keep the figures past
// the next operation has to copy them.
const FlashOperationReport& flash_lastReport() { return flash_detail::engine().report; }
