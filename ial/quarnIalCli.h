// The smart CLI interface library ("IAL-CLI"): reaches an expander through
// the command console of its running firmware on a serial line (options -c
// and -u alike). The library core reaches the slots only through
// ial_cli_query_symbol (quarn/lib.h); they are declared here for tests,
// together with the steps the library's files share.
#pragma once

#include <cstdint>
#include <cstdio>

#include "quarnIalCliInstance.h"

struct SerialParams;

namespace ial_cli {

// ---- Slots ---------------------------------------------------------------
QuarnStatus quarn_ial_version(int8_t* major, int8_t* minor);
QuarnStatus quarn_ial_open(QuarnInstance* owner, InterfaceArg argument, void** ialHandle);
QuarnStatus quarn_ial_close(void* ialHandle);
QuarnStatus quarn_ial_getExpanders(void* ialHandle, ExpanderDescriptor** list);
QuarnStatus quarn_ial_downloadRegion(void* ialHandle, Region* region, uint32_t offset, uint32_t length,
                                     FILE* source, const uint8_t* buffer);
QuarnStatus quarn_ial_uploadRegion(void* ialHandle, Region* region, uint32_t offset, uint32_t length,
                                   FILE* destination, uint8_t* buffer);
QuarnStatus quarn_ial_eraseRegion(void* ialHandle, Region* region);

// ---- Chip registers --------------------------------------------------------
inline constexpr uint32_t CLI_GEN3_MISC_REG = 0xC38000A0;
inline constexpr uint32_t CLI_GEN3_P2H_REG = 0x42400010;
inline constexpr uint32_t CLI_GEN3_BYPASS_REG = 0x42400018;
inline constexpr uint32_t CLI_IP_STATE_REG = 0x424000C0;
inline constexpr uint32_t CLI_IP_NOT_CONFIGURED = 1u << 6;
inline constexpr uint32_t CLI_UART_LINE_CONTROL_REG = 0x4280000C;
inline constexpr uint32_t CLI_UART_DIVISOR_LOW_REG = 0x42800000;
inline constexpr uint32_t CLI_UART_DIVISOR_ACCESS = 1u << 7;
inline constexpr uint32_t CLI_OSTREL_SAS_HIGH_REG = 0xB0000048;
inline constexpr uint32_t CLI_OSTREL_SAS_LOW_REG = 0xB000004C;
inline constexpr uint32_t CLI_GEN3_SAS_HIGH_REG = 0xC0000048;
inline constexpr uint32_t CLI_GEN3_SAS_LOW_REG = 0xC000004C;
// The watchdog register: a memory download there is the console's watchdog reset.
inline constexpr uint32_t CLI_WATCHDOG_REG = 0x42000000;
// The firmware signature word: buffer 0xE0, offset 4; its first byte tells
// an Ostrel firmware (0xA7) from a Gen3 one.
inline constexpr uint8_t CLI_FW_FLASH_BUFFER = 0xE0;
inline constexpr uint32_t CLI_FW_SIGNATURE_OFFSET = 4;
inline constexpr uint8_t CLI_OSTREL_SIGNATURE_BYTE = 0xA7;

// ---- Bounds of the open ------------------------------------------------------
// Rounds in which the debug monitor's greeting is looked for at 7 data bits
// before the open gives up (status 25).
inline constexpr int CLI_MONITOR_ROUNDS = 3;
// Greetings read while a Halvik4 restarts its console after a flash download.
inline constexpr int CLI_FLASH_PROMPT_ROUNDS = 600;
inline constexpr uint32_t CLI_FLASH_PROMPT_CHARS = 16;
// Pause before each region's "regerase" of a whole-flash erase.
inline constexpr uint32_t CLI_REGERASE_PAUSE_MS = 5000;
// The 0xEB request before a download to the backup firmware region.
inline constexpr uint32_t CLI_BACKUP_ERASE_REQUEST_BYTES = 129;

// ---- Steps shared by the library's files -------------------------------------------
// Serial settings of connection mode 0, 1 or 2 (2 from the UART settings).
bool cliModeParams(const CliInstance& instance, int mode, SerialParams* params);

QuarnStatus doCli38400(CliInstance* instance);
QuarnStatus doHwSerial38400(CliInstance* instance, bool* active);
QuarnStatus getGen3ExptIDAndRevision(CliInstance* instance);
QuarnStatus getOstrelExptIDAndRevision(CliInstance* instance);
QuarnStatus sdbBypass(CliInstance* instance, bool on);
QuarnStatus getUARTConnParams(CliInstance* instance);
QuarnStatus getGen3ExpSASAddress(CliInstance* instance);
QuarnStatus getOstrelExpSASAddress(CliInstance* instance);
QuarnStatus getGen3ExpIPAddress(CliInstance* instance);
QuarnStatus perform_reset_watchdog(CliInstance* instance);
// The instance behind a handle, or nullptr when it is not in the list.
CliInstance* cliFindInstance(const void* handle);

}  // namespace ial_cli
