// The operation log: one file per process, written record by record by the
// library core and, through the instance's messageLog pointer, by the chip and
// interface libraries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quarnStatus.h"

inline constexpr size_t LOG_FILE_NAME_LEN = 500;

struct LogSettings {
    char fileName[LOG_FILE_NAME_LEN];
    uint8_t truncate;
    uint32_t unitMask;
    uint8_t levelMask;
};

// Levels.
inline constexpr uint32_t LOG_INFO = 1;
inline constexpr uint32_t LOG_WARN = 2;
inline constexpr uint32_t LOG_ERROR = 4;

// Category bits: the module, plus 1 for an entry record and 2 for an exit record.
inline constexpr uint32_t LOG_ENTRY = 0x1;
inline constexpr uint32_t LOG_EXIT = 0x2;
inline constexpr uint32_t LOG_CAT_QUARN = 0x00000004;
inline constexpr uint32_t LOG_CAT_IAL_COM = 0x00000010;
inline constexpr uint32_t LOG_CAT_IAL_TCP = 0x00000040;
inline constexpr uint32_t LOG_CAT_IAL_SAS = 0x00000080;
inline constexpr uint32_t LOG_CAT_IAL_CLI = 0x00000100;
inline constexpr uint32_t LOG_CAT_HAL_GEN3 = 0x00000200;
inline constexpr uint32_t LOG_CAT_HAL_GEN3_B = 0x00040000;
inline constexpr uint32_t LOG_CAT_HAL_OSTREL = 0x00000400;
inline constexpr uint32_t LOG_CAT_HAL_TOLM = 0x00000800;
inline constexpr uint32_t LOG_CAT_FLASH = 0x00001000;
inline constexpr uint32_t LOG_CAT_FRONTEND = 0x80000000;

// Longest formatted message text; longer ones are cut.
inline constexpr size_t LOG_MESSAGE_MAX = 511;

QuarnStatus quarn_initLogger(const LogSettings* settings);

// Writes one record. `format` is a printf format: a message that is data (a
// file name, a peer's text) must be passed as an argument to "%s", never as
// the format itself.
void quarn_messageLog(const char* module, const char* function, uint32_t category, uint32_t level,
                      uint32_t stamp, const char* format, ...) __attribute__((format(printf, 6, 7)));

QuarnStatus quarn_closeLogger();
