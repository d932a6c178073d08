// The per-open record of the smart CLI interface library ("IAL-CLI") and what
// its files share: the single-access primitives, the console exchanges, the
// transfer operations and the bounds of every wait.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "quarn/quarnLog.h"
#include "quarn/quarnTypes.h"

struct SerialPort;

namespace ial_cli {

// Source name and category of every log record of this library.
inline constexpr const char* CLI_MODULE = "quarn_ial_CLI";
inline constexpr uint32_t CLI_CATEGORY = LOG_CAT_IAL_CLI;

// One single access: (port, operation, address, value to write, value read).
// Operation 0 dword read, 1 dword write, 8 byte read, 9 byte write. 0 on
// success, a negative serial status on failure; no port, or a read without
// `result`, gives -2.
using CliMemoryPrimitive = int (*)(SerialPort* port, uint32_t operation, uint32_t address, uint32_t value,
                                   uint32_t* result);

inline constexpr uint32_t CLI_OP_DWORD_READ = 0;
inline constexpr uint32_t CLI_OP_DWORD_WRITE = 1;
inline constexpr uint32_t CLI_OP_BYTE_READ = 8;
inline constexpr uint32_t CLI_OP_BYTE_WRITE = 9;

// UART settings of the expander as the debug monitor reports them.
struct CliUartSettings {
    uint32_t baudIndex;  // osal/osalCom.h baud indexes
    uint32_t dataBits;
    uint32_t stopBits;
    uint32_t parity;  // 0 none, 1 odd, 2 even
};

// One successful open; zero-filled when allocated.
struct CliInstance {
    QuarnInstance* owner = nullptr;
    SerialPort* port = nullptr;
    // Identification (SAS address halves, family, device ID, revision, names)
    // and the expander query (IP text). `next` is unused.
    ExpanderDescriptor image{};
    // cli_operation, or hws_operation_vantor_Cli while the debug monitor is used.
    CliMemoryPrimitive memoryPrimitive = nullptr;
    // 1 once the open switched the console bypass on (the monitor path).
    uint32_t bypassMark = 0;
    CliUartSettings uart{};
};

// ---- Single accesses (quarnIalCliConsole.cpp, quarnIalCliMonitor.cpp) ------
// Through console commands ("mr32", "mr8", "mw32", "mw16", "mw8").
int cli_operation(SerialPort* port, uint32_t operation, uint32_t address, uint32_t value, uint32_t* result);
// Through the Gen3 debug monitor, which moves only dwords: a byte read takes
// its lane of the dword read around it, a byte write is a read-modify-write
// of that dword. The value is the chip's (wire order undone).
int hws_operation_vantor_Cli(SerialPort* port, uint32_t operation, uint32_t address, uint32_t value,
                             uint32_t* result);

// One free console command and its answer: pending input discarded, the text
// written, up to `length` characters collected into `answer`, then up to
// `length` more drained. 0, or the failed write's or read's status.
int cli_specific_command_operation(SerialPort* port, std::string_view text, std::string& answer,
                                   uint32_t length);

// Reads "up to `length` characters": one bounded read (each driver read
// waits at most the port's inter-read time-out, so the whole collect is
// bounded by `length` of them). 0 with `answer` what arrived, or the read's
// failure (a quiet line outside the lenient read mode is one).
int cliCollect(SerialPort* port, uint32_t length, std::string& answer);

// The greeting: "\r", drain, "\r", the pause when asked, one read of up to
// `length` characters into `text`. The status of the second write, or of the read.
int readPrompt(SerialPort* port, std::string& text, uint32_t length, bool pause);

// ---- Transfer operations (quarnIalCliTransfer.cpp) -----------------------
// 5 without instance, 4 without owner or port, 0 when the console confirmed
// every step, 1 otherwise.
QuarnStatus cli_fdl_operation(CliInstance* instance, uint8_t bufferId, uint32_t offset, const uint8_t* data,
                              uint32_t length);
// `destination` holds `length` rounded up to whole 128-byte blocks.
QuarnStatus cli_ful_operation(CliInstance* instance, uint8_t bufferId, uint32_t offset, uint8_t* destination,
                              uint32_t length);
QuarnStatus cli_mdl_operation(CliInstance* instance, uint32_t address, const uint8_t* data, uint32_t length);
QuarnStatus cli_mul_operation(CliInstance* instance, uint32_t address, uint8_t* destination, uint32_t length);
// The size of a firmware buffer, stored little-endian in the first four
// bytes of `destination` (which must hold four).
QuarnStatus cli_buffsize_operation(CliInstance* instance, uint8_t bufferId, std::span<uint8_t> destination,
                                   uint32_t* size);

// ---- Shared helpers (quarnIalCliConsole.cpp) -----------------------------
void cliLog(const QuarnInstance* owner, const char* function, uint32_t level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void cliPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
// 5 without an instance, 4 without its owner or port, else 0.
QuarnStatus cliCheckInstance(const CliInstance* instance);
// A plain write of a command text. The serial status.
int cliWrite(SerialPort* port, std::string_view text);
// One access through the instance's primitive.
int cliRead(CliInstance& instance, uint32_t operation, uint32_t address, uint32_t* value);
int cliWriteValue(CliInstance& instance, uint32_t operation, uint32_t address, uint32_t value);

// Answer sizes the console's contract fixes.
inline constexpr uint32_t CLI_READ_ANSWER_CHARS = 322;
inline constexpr uint32_t CLI_ACCESS_DRAIN_CHARS = 128;
inline constexpr uint32_t CLI_FREE_ANSWER_CHARS = 512;
inline constexpr uint32_t CLI_GREETING_CHARS = 512;
inline constexpr uint32_t CLI_FDL_ANSWER_CHARS = 129;
inline constexpr uint32_t CLI_FUL_ANSWER_CHARS = 173;
inline constexpr uint32_t CLI_MUL_ANSWER_CHARS = 134;
inline constexpr uint32_t CLI_MDL_ANSWER_CHARS = 256;
inline constexpr uint32_t CLI_REGERASE_ANSWER_CHARS = 255;
inline constexpr uint32_t CLI_BUFFSIZE_ANSWER_CHARS = 512;

}  // namespace ial_cli
