// Loading a program into an expander's internal RAM over its debug serial
// port: the bootstrap that adds block reads and flash programming, or an
// operator's ramdebug image (Gen3 only). The image goes dword by dword
// through a debug monitor with the processor stopped; then the boot address
// points at internal RAM, the flash bad-signature flag is cleared and the
// processor restarts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "quarnIalComInstance.h"

namespace ial_com {

// Bootstrap files, looked up in the current directory and then in the
// directory named by QUARN_SUPPORT_FILES.
inline constexpr const char* COM_OSTREL_BOOTSTRAP_FILE = "bootstrapOstrel.fw";
inline constexpr const char* COM_GEN3_BOOTSTRAP_FILE = "bstrapVantorSkiv.bin";
inline constexpr const char* COM_SUPPORT_FILES_VARIABLE = "QUARN_SUPPORT_FILES";

// Images go in blocks of 4096 bytes, dword by dword from address 0 upward.
inline constexpr uint32_t COM_IMAGE_BLOCK_BYTES = 4096;
// The last dword of an image whose size is not a multiple of 4 is completed
// with this byte so the tail is loaded rather than dropped.
inline constexpr uint8_t COM_IMAGE_PAD_BYTE = 0x00;

// Chip registers of the load.
inline constexpr uint32_t OSTREL_MISC_REG = 0x40900018;
inline constexpr uint32_t OSTREL_CPU_CTRL = 0x40F00000;
inline constexpr uint32_t OSTREL_BOOT_ADDR = 0x40F00004;
inline constexpr uint32_t GEN3_CPU_CTRL = 0x43C00000;
inline constexpr uint32_t GEN3_BOOT_ADDR = 0x43C00004;
inline constexpr uint32_t GEN3_MISC_REG = 0x42400018;
inline constexpr uint32_t GEN3_WDT_INT_CTRL = 0x42000000;
inline constexpr uint32_t GEN3_WDT_RST_CTRL = 0x42000004;

// Prepares an Ostrel chip found at 38400 baud: identifies it and switches its
// UART to 115200 8N1. 0; 1; 5/4 for a bad instance.
QuarnStatus doHws38400(ComInstance* instance);
// Whether the Gen3 bootstrap image can be found (current directory, then
// QUARN_SUPPORT_FILES), as a load would look for it; nothing is printed.
bool comGen3BootstrapAvailable();

// The whole load of an image (the family's bootstrap when `ramdebugFile` is
// null): stop, transfer, optional read-back (`postValidate` 1), boot
// address, bad-signature flag, start. 0; 1; 5/4 for a bad instance.
QuarnStatus doHws115200(ComInstance* instance, FILE* ramdebugFile, uint8_t postValidate);

// Finds and transfers the image to `baseAddress` upward (the loads use 0).
// 0; 1 without instance; 2 without owner or port; 3 wrong primitive for an
// Ostrel bootstrap; 10 no support directory set; 4 file not found there;
// 7 no memory; 8 the file cannot be read; 11 the line cannot be flushed;
// 9 a dword write (or its prompt) failed. A ramdebug file stays open.
QuarnStatus downloadImageInRam(ComInstance* instance, uint32_t baseAddress, FILE* ramdebugFile);

// Turns off the Gen3 watchdog (bit 31 of WatchdogIntCtrl and WatchdogRstCtrl)
// through the Gen3 debug monitor, writing only a register that has it set.
QuarnStatus disableWatchdog(ComInstance* instance);

// Reads the loaded ramdebug image back through the Gen3 debug monitor and
// compares it with the file: 0 when identical, non-zero otherwise (1 also
// without instance or file, 2 without owner or port, 7 no memory, 8 the
// file cannot be read, 11 the line cannot be flushed).
QuarnStatus postValidateRamdebugImage(ComInstance* instance, FILE* ramdebugFile);

// Where a support file is found: `name` in the current directory, else in
// the directory of QUARN_SUPPORT_FILES (a "/" added unless the value already
// ends with "/" or "\\"). `path` is the path tried last.
enum class SupportLookup { Found, VariableUnset, NotFound };
SupportLookup comFindSupportFile(const char* name, std::string& path);

// Number of dwords an image of `size` bytes is loaded as: every whole dword
// plus one padded dword for a tail of 1 to 3 bytes.
inline uint32_t comImageDwords(uint64_t size) { return static_cast<uint32_t>((size + 3) / 4); }

}  // namespace ial_com
