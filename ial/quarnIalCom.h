// The debug-serial interface library ("IAL-COM"): reaches an expander
// through its debug serial port, talking to the chip's debug monitor or to a
// bootstrap loaded into its RAM. The library core reaches the slots only
// through ial_com_query_symbol (quarn/lib.h); they are declared here for
// tests, together with the steps the library's own files share.
#pragma once

#include <cstdint>
#include <cstdio>

#include "quarn/quarnLog.h"
#include "quarn/quarnTypes.h"
#include "quarnIalComInstance.h"

namespace ial_com {

// ---- Slots ---------------------------------------------------------------------
QuarnStatus quarn_ial_version(int8_t* major, int8_t* minor);
QuarnStatus quarn_ial_open(QuarnInstance* owner, InterfaceArg argument, void** ialHandle);
QuarnStatus quarn_ial_close(void* ialHandle);
QuarnStatus quarn_ial_getExpanders(void* ialHandle, ExpanderDescriptor** list);
QuarnStatus quarn_ial_downloadRegion(void* ialHandle, Region* region, uint32_t offset, uint32_t length,
                                     FILE* source, const uint8_t* buffer);
QuarnStatus quarn_ial_downloadRamdebug(void* ialHandle, const char* serialDevice, uint32_t baudChange,
                                       FILE* image, uint8_t postValidate);
QuarnStatus quarn_ial_uploadRegion(void* ialHandle, Region* region, uint32_t offset, uint32_t length,
                                   FILE* destination, uint8_t* buffer);
QuarnStatus quarn_ial_eraseRegion(void* ialHandle, Region* region);

// ---- Shared by the library's files -------------------------------------------------
// Log category of every record of this library.
inline constexpr uint32_t COM_CATEGORY = LOG_CAT_IAL_COM;

// Chip registers the library reads itself.
inline constexpr uint32_t GEN3_SIGNATURE_REG = 0xC380002C;
inline constexpr uint32_t GEN3_SAS_HIGH_REG = 0xC0000048;
inline constexpr uint32_t GEN3_SAS_LOW_REG = 0xC000004C;
inline constexpr uint32_t GEN3_POWER_ON_SENSE_REG = 0x1C000000;
inline constexpr uint32_t GEN3_NOR_CONFIG_REG = 0x1C000004;
inline constexpr uint32_t GEN3_SMARTCLI_REG = 0x42400018;
inline constexpr uint32_t OSTREL_SIGNATURE_REG = 0xC000002C;
inline constexpr uint32_t OSTREL_MISC_CONFIG_REG = 0xC00000A0;
inline constexpr uint32_t OSTREL_GPIO_DIRECTION_REG = 0x40100010;
inline constexpr uint32_t OSTREL_GPIO_OUT_REG = 0x40100014;
inline constexpr uint32_t OSTREL_SWITCH_FLASH_WORD = 0x14000028;
inline constexpr uint32_t OSTREL_SAS_HIGH_REG = 0xB0000048;
inline constexpr uint32_t OSTREL_SAS_LOW_REG = 0xB000004C;
inline constexpr uint32_t OSTREL_SWITCH_CPU_CTRL = 0x40F00000;

// Bit 25 of the power-on sense register: the flash is 8 bits wide.
inline constexpr uint32_t GEN3_FLASH_8BIT = 1u << 25;

// Bulk transfers through a bootstrap go in units of this size.
inline constexpr uint32_t COM_BLOCK_BYTES = 1024;
// A block read is tried this often before the upload gives up; a block that
// keeps coming back short is given up on after as many short replies.
inline constexpr int COM_BLOCK_ATTEMPTS = 5;

// The instance behind a handle, or nullptr when it is not in the list.
ComInstance* comFindInstance(const void* handle);

// True when the instance talks to a Gen3 chip (debug monitor or bootstrap).
bool comIsGen3(const ComInstance& instance);
// True when single accesses go through the Gen3 debug monitor, which answers
// every request with one prompt character and sends values most significant
// byte first.
bool comThroughGen3Monitor(const ComInstance& instance);

// One dword read through the instance's primitive, as a value: the Gen3
// monitor's reply is turned from its wire order and its prompt character is
// taken, so the line is clean for the next request. 0 or the primitive's
// failure (a missing prompt is a failure too).
int comReadDword(ComInstance& instance, uint32_t address, uint32_t* value);
// One write (operation 1 dword, 9 byte) through the instance's primitive,
// the Gen3 monitor's prompt character taken as above.
int comWrite(ComInstance& instance, uint32_t operation, uint32_t address, uint32_t value);

// Reads the SAS address into the instance's image. 0; 1 when a read fails;
// 5 without an instance; 4 without owner or port.
QuarnStatus getExpanderSASAddress(ComInstance* instance);

}  // namespace ial_com
