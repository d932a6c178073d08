// Host side of the four programs that can answer an expander's debug serial
// port: the Ostrel debug monitor (38400 7N1, echoed text lines, "% "), the
// Ostrel bootstrap (115200 8N1, binary, "#"), the Gen3 debug monitor (115200
// 8N1, binary, no echo, one prompt character after each request) and the Gen3
// bootstrap (57600 8N1, binary requests starting CA FE). Each function builds
// one request byte by byte, sends it, and collects the reply; none retries.
//
// Every wait for a peer is bounded twice: by a count of reads (the consoles'
// own contract, e.g. at most 100 single-character reads for an
// acknowledgement) and by a deadline on osal_monotonicMs(), so a peer that
// keeps talking without ever saying the expected thing cannot hold the
// program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarnIalComInstance.h"

namespace ial_com {

// Serial settings by mode number (no parity, no flow control, no write delay).
inline constexpr uint32_t COM_MODE_OSTREL_MONITOR = 0;      // 38400 7N1, 300 us per character
inline constexpr uint32_t COM_MODE_OSTREL_MONITOR_FAST = 1; // 115200 7N1, 200 us
inline constexpr uint32_t COM_MODE_115200_8N1 = 2;          // Ostrel bootstrap, Gen3 monitor; 3000 us
inline constexpr uint32_t COM_MODE_GEN3_BOOTSTRAP = 3;      // 57600 8N1, 300 us

// Applies the settings of `mode`. 0; 23 when the port refuses them or the
// mode is unknown; 5 without an instance; 4 without a port.
QuarnStatus setConnectionParams(ComInstance* instance, uint32_t mode);

// ---- Ostrel debug monitor ------------------------------------------------
// One access through the monitor's byte registers (address in registers
// 0-3, control in 8, data in 4-7, start with C). A read assembles the dumped
// bytes of registers 4, 5, 6, 7 as bits 0-7, 8-15, 16-23, 24-31 of *result.
// On revision 0 silicon the write and byte bits ride in the top address byte.
int hws_operation(SerialPort* port, uint32_t operation, uint32_t address, uint32_t value,
                  uint32_t* result, uint8_t revision);

// ---- Ostrel bootstrap ----------------------------------------------------
// Dword (1) or byte (9) write; reads (0, 8) are not offered and give -2.
int pbs_operation(SerialPort* port, uint32_t operation, uint32_t address, uint32_t value,
                  uint32_t* result, uint8_t revision);
// Block read of `length` bytes into `buffer` (which holds at least `length`
// bytes). 0 with `received` the count (a short reply is still 0); 1 when the
// request, an acknowledgement or the data failed; 5/4 for a bad instance.
QuarnStatus pbs_rB_operation(ComInstance* instance, uint8_t* buffer, uint32_t address,
                             uint32_t length, unsigned* received);
// Programs `length` bytes of `data` at `flashOffset`. 0; 1 on failure; 5
// without data or length (or instance); 4 without owner or port.
QuarnStatus pbs_f_operation(ComInstance* instance, uint32_t flashType, uint32_t flashOffset,
                            const uint8_t* data, uint32_t length);

// ---- Gen3 debug monitor --------------------------------------------------
// Dword write (operation 1) or, for any other operation, dword read. The read
// stores the four reply bytes in *result in the order received; the monitor
// sends the value most significant byte first, so the value is
// comGen3MonitorValue(*result). The prompt character that follows every
// request is left on the line (readGen3Prompt takes it).
int hws_operation_vantor(SerialPort* port, uint32_t operation, uint32_t address, uint32_t value,
                         uint32_t* result, uint8_t revision);
// The monitor's dword write alone: 70 04 <address BE> <value BE> 0D.
int writeBinDwordDataVantor(SerialPort* port, uint32_t address, uint32_t value);
// The value of a Gen3 debug monitor read: its stored reply bytes read as a
// big-endian number (the same on any host).
uint32_t comGen3MonitorValue(uint32_t stored);
// Takes the monitor's one-character answer to a request: 0 when it is the
// prompt "%", a negative serial status when nothing arrives or another
// character (the monitor's refusal) does.
int comTakeGen3Prompt(SerialPort* port);
// comTakeGen3Prompt for an instance. 0; 1 (printed and logged with
// `context`) when no prompt arrives; 5/4 for a bad instance.
QuarnStatus readGen3Prompt(ComInstance* instance, const char* context);

// ---- Gen3 bootstrap ------------------------------------------------------
// Operations 1, 9, 0, 8 as commands 0x01, 0x03, 0x04, 0x0E. A write is done
// (0) only when its 5-byte reply carries status 0 and the "#" prompt, else
// -1. A read clears *result, then takes the value from a 9-byte (dword) or
// 6-byte (byte) reply; a reply of any other length, or none, gives -1.
int pbs_operation_vantor(SerialPort* port, uint32_t operation, uint32_t address, uint32_t value,
                         uint32_t* result, uint8_t revision);
// Block read: as pbs_rB_operation, but the first reply byte is skipped, not
// waited for as "#".
QuarnStatus pbs_rB_operation_Gen3(ComInstance* instance, uint8_t* buffer, uint32_t address,
                                  uint32_t length, unsigned* received);
// Flash programming; the flash type is not sent to this bootstrap.
QuarnStatus pbs_f_operation_vantor(ComInstance* instance, uint32_t flashType,
                                   uint32_t flashOffset, const uint8_t* data, uint32_t length);
// Step 0 asks the bootstrap to move to 115200 baud (CA FE 0A 00); step 1,
// sent after the host moved too, is three zero bytes that draw an answer.
// 0, or 1 when the write fails.
int pbs_setBootstrapBaudrate_115200(SerialPort* port, int step);
// Hands the line back to the Gen3 debug monitor (CA FE 0B). 0 or 1.
int pbs_SwitchToSdb(SerialPort* port);

// ---- Connection greeting ---------------------------------------------------
// Provokes a console's greeting and collects it into `buffer`, a text buffer
// of `length` bytes: at most length - 1 characters are read and the text is
// always NUL-terminated; `received` is the count. Returns the status of the
// last write, or of the read.
int readConnectionPrompt(SerialPort* port, char* buffer, uint32_t length, unsigned* received,
                         int pauseAfter);

// ---- Request builders --------------------------------------------------------
// The exact bytes of each request, apart from the port so they can be checked
// alone. Multi-byte numbers are little-endian for the bootstraps and
// big-endian for the Gen3 debug monitor.
std::vector<uint8_t> comGen3MonitorWriteRequest(uint32_t address, uint32_t value);
std::vector<uint8_t> comGen3MonitorReadRequest(uint32_t address);
std::vector<uint8_t> comGen3BootstrapRequest(uint8_t command, uint32_t address, uint32_t count,
                                             std::span<const uint8_t> value);
std::vector<uint8_t> comOstrelBootstrapWriteRequest(uint32_t operation, uint32_t address,
                                                    uint32_t value);
std::vector<uint8_t> comOstrelBlockReadRequest(uint32_t address, uint32_t length);
std::vector<uint8_t> comOstrelFlashRequest(uint8_t flashType, uint32_t flashOffset,
                                           uint32_t length);
// The Ostrel monitor's command lines: "p <register> <byte>\r" and "d <register>\r".
std::string comOstrelSetLine(char reg, uint8_t value);
std::string comOstrelDumpLine(unsigned reg);
// Parses a register dump reply ("loc <register> <= <byte>"); false when the
// text holds none.
bool comParseOstrelDump(std::string_view reply, uint8_t* byte);

// Upper bounds of the waits (milliseconds on osal_monotonicMs()).
// An acknowledgement "#": the consoles' contract is at most 100 single reads,
// each ended by the port's inter-read time-out; 100 x 0.3 s.
inline constexpr uint32_t COM_ACK_MAX_READS = 100;
inline constexpr uint64_t COM_ACK_WAIT_MS = 30000;
// After a "#" that may be the first byte of a status word: how long the
// next byte of the same reply may take to follow.
inline constexpr uint32_t COM_ACK_SETTLE_MS = 5;
// Draining a line until it falls silent (after a failed data read, before a
// greeting): a console that keeps talking is given up on after this long.
inline constexpr uint64_t COM_DRAIN_WAIT_MS = 3000;
// Collecting one reply line of the Ostrel monitor or a greeting.
inline constexpr uint64_t COM_REPLY_WAIT_MS = 3000;
// And a count of characters for the drain, so it ends on any clock.
inline constexpr uint32_t COM_DRAIN_MAX_CHARS = 4096;

// ---- Shared by this library's files ------------------------------------------
// One log record through the owner's log function, source "quarn_ial_COM".
void comLog(const QuarnInstance* owner, const char* function, uint32_t level, const char* format,
            ...) __attribute__((format(printf, 4, 5)));
// A console message, flushed at once.
void comPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
// 5 without an instance, 4 without its owner or port, else 0.
QuarnStatus comCheckInstance(const ComInstance* instance);
// One character: 0 when it arrived, a negative serial status otherwise.
int comReadChar(SerialPort* port, uint8_t* c);
// Waits for an acknowledgement "#" (at most COM_ACK_MAX_READS reads and
// COM_ACK_WAIT_MS); true only when one arrived in this wait. Without
// `status` any other characters ahead of the "#" are skipped. With it the
// reply is "#" alone (`status` 0) or exactly four status bytes
// (little-endian) and "#" (`status` that word); any other shape is false.
bool comWaitForAck(SerialPort* port, uint32_t* status = nullptr);
// Sends the first character of `text` and waits for one character in
// answer; false when none came.
bool comPokeAndAnswer(SerialPort* port, const char* text);
// Moves a running Gen3 bootstrap to its fast speed (115200) for bulk work,
// the port with it; a no-op when it runs there already. 0, or 1 with the
// line as it was when the request could not be sent.
QuarnStatus comBootstrapToFastLine(ComInstance& instance);
// Puts a Gen3 bootstrap moved to its fast speed back at 57600, where the
// next open looks for it: the line goes back to the debug monitor, the
// bootstrap is loaded again (it starts at 57600) and the port follows. A
// no-op when the bootstrap was never moved. 0 or the failing step's status.
QuarnStatus comBootstrapToHomeLine(ComInstance& instance);
// The port's settings for the Gen3 bootstrap at its fast speed.
QuarnStatus comSetFastLine(ComInstance& instance);
// Reads and discards single characters until the line falls silent (or
// COM_DRAIN_WAIT_MS / COM_DRAIN_MAX_CHARS pass).
void comDrainLine(SerialPort* port);
// A binary request of a bootstrap: pending output discarded, port errors
// cleared, then written character by character. The serial status.
int comSendRequest(SerialPort* port, std::span<const uint8_t> request);
// The data of a bootstrap's block read and the acknowledgement after it: at
// most `length` bytes into `buffer`, `received` the count, and then "#" as
// the very next byte (a short reply is 0 with the count). A failed read, or
// any other byte where the acknowledgement belongs, drains the line. 0, or
// 1 (logged under `function`).
QuarnStatus comReadBlockData(ComInstance* instance, const char* function, uint8_t* buffer,
                             uint32_t length, unsigned* received);
// A bootstrap's flash programming once its request is built: the request,
// its acknowledgement, the `length` data bytes, their acknowledgement. 0, or
// 1 (logged under `function`, which the texts also name, and printed).
QuarnStatus comFlashExchange(ComInstance* instance, const char* function,
                             std::span<const uint8_t> request, const uint8_t* data, uint32_t length);

}  // namespace ial_com
