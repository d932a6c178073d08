// The running firmware's smart CLI console, as it answers on its serial line
// (38400 8N1): a line editor that echoes what it takes, the memory, region
// and transfer commands, and the firmware's side of checksum XMODEM for the
// transfers. It reaches flash, pages and memory through the firmware's own
// buffer commands (ConsoleChip::bufferCommand), so a console write follows
// the same NOR and erase rules as an in-band one.
//
// Line: printable characters are echoed and gathered; backspace (08 or 7F)
// removes the last one ("\b \b"); "\r" echoes "\r\n" and runs the line; "\n"
// is ignored. Every answer ends with the prompt "\n cmd >", so an empty line
// draws "\r\n\n cmd >".
//
// Commands (numbers hexadecimal with or without "0x" unless marked decimal):
//   mr32 A [N]       N (decimal, 1-256, default 1) dwords from A, one line each:
//                    "aaaaaaaa : 0xvvvvvvvv\r\n" (A divisible by 4)
//   mr8 A [N]        N bytes, one line each: "aaaaaaaa : 0xvv\r\n"
//   mw32 A V         dword write (A divisible by 4)
//   mw16 A V         half-word write (A even, V up to 0xffff)
//   mw8 A V          byte write (V up to 0xff, leading zeros allowed)
//   regerase D       erases flash region D (decimal) of the flash region table:
//                    "Region D erased\r\n" or "Region D erase failed\r\n"
//   buffsize ID      "Buffer 0xid size: S\r\n" (S decimal, the buffer's capacity)
//   ipconfig         "IP Address  : a.b.c.d\r\nSubnet Mask : ...\r\nGateway     : ...\r\n
//                    DHCP        : Enabled|Disabled\r\n", or "Ethernet not configured\r\n"
//   reset watchdog   "Watchdog reset\r\n"; the chip resets once it is answered
//   fdl ID OFF y     receives by XMODEM and writes the data at OFF of buffer ID;
//                    buffer eb (at offset 0) erases the backup firmware region
//                    and ignores the data
//   mdl A            receives by XMODEM and writes the data to memory at A
//   ful ID OFF L     sends L (decimal) bytes from OFF of buffer ID by XMODEM
//   mul A L          sends L (decimal) bytes of memory from A by XMODEM
// A bus error answers "aaaaaaaa : bus error\r\n" (reads) or "Bus error\r\n";
// a malformed line answers "Invalid command\r\n" or "Invalid arguments\r\n".
//
// Transfers: before a receive the console says "Start XMODEM send now\r\n"
// and sends NAK at once and every 3 seconds, 20 times at most; before a send
// "Start XMODEM receive now\r\n" and waits up to 60 seconds for the host's
// NAK. A transfer the console cannot serve, or one that fails, ends with
// "Xmodem Transfer Failed\r\n". One that succeeds ends with the byte count
// first: "N bytes written\r\n" (fdl, mdl: N received bytes, padding
// included, all of which are written), "N bytes received, backup firmware
// region erased\r\n" (fdl eb), "N bytes sent\r\n" (ful, mul: the bytes asked
// for); a write the firmware refuses after the transfer answers "Write
// failed\r\n". Times are on the program's clock (the caller's `nowUs`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/serial/cliFaults.h"
#include "sim/serial/consoleChip.h"
#include "sim/serial/gen3Console.h"

namespace sim::serial {

inline constexpr uint32_t kCliBaud = 38400;
inline constexpr char kCliPrompt[] = "\n cmd >";

class CliConsole {
public:
    // `onExpanderUart`: the console's line is the expander UART, whose
    // divisor latch and line control registers set its speed and format;
    // otherwise (the debug port handed to the console) it runs at 38400 8N1.
    CliConsole(ConsoleChip& chip, const CliFaults& faults, bool onExpanderUart);

    // The speed the console's UART runs at with 8 data bits and no parity;
    // 0 when its registers set another character format (nothing a host at
    // 8N1 sends is then understood).
    uint32_t baud();
    // Starts again from power-on when the chip was reset since the last call.
    void followResets();
    void receive(uint8_t byte, uint64_t nowUs, std::vector<ConsoleOutput>& out);
    // Line noise: the line being gathered is lost.
    void noise();
    // Lets the transfer timers run; returns when the next one is due, if any.
    std::optional<uint64_t> tick(uint64_t nowUs, std::vector<ConsoleOutput>& out);

private:
    enum class State { Line, Receiving, Sending };
    enum class Target { Flash, Memory };

    void runLine(const std::string& line, uint64_t nowUs, std::vector<ConsoleOutput>& out);
    std::string command(const std::vector<std::string>& words, uint64_t nowUs, std::vector<ConsoleOutput>& out,
                        bool& transferStarted);
    std::string memoryRead(const std::vector<std::string>& w, uint8_t width);
    std::string memoryWrite(const std::vector<std::string>& w, uint8_t width);
    std::string regionErase(const std::vector<std::string>& w);
    std::string bufferSize(const std::vector<std::string>& w);
    std::string ipConfig();
    std::string watchdogReset();
    bool readBuffer(uint8_t id, uint32_t offset, uint32_t length, std::vector<uint8_t>& data);
    bool writeBuffer(uint8_t id, uint32_t offset, const std::vector<uint8_t>& data);
    bool readMemory(uint32_t address, uint32_t length, std::vector<uint8_t>& data);
    bool writeMemory(uint32_t address, const std::vector<uint8_t>& data);

    void emitText(std::vector<ConsoleOutput>& out, const std::string& text);
    void emitAnswer(std::vector<ConsoleOutput>& out, std::string answer);
    void emitBytes(std::vector<ConsoleOutput>& out, std::vector<uint8_t> bytes);
    std::string prompt() const;
    bool stalled() const;

    // Receiving (fdl, mdl).
    void startReceive(Target target, uint8_t id, uint32_t offset, uint64_t nowUs, std::vector<ConsoleOutput>& out);
    void receiveByte(uint8_t byte, uint64_t nowUs, std::vector<ConsoleOutput>& out);
    void finishReceive(std::vector<ConsoleOutput>& out);
    // Sending (ful, mul).
    void startSend(std::vector<uint8_t> data, uint64_t nowUs, std::vector<ConsoleOutput>& out);
    void sendByte(uint8_t byte, uint64_t nowUs, std::vector<ConsoleOutput>& out);
    void sendBlock(bool repeat, uint64_t nowUs, std::vector<ConsoleOutput>& out);
    void endTransfer(std::vector<ConsoleOutput>& out, const std::string& closing);

    ConsoleChip& chip_;
    CliFaults faults_;
    bool onExpanderUart_;
    uint32_t replyBaud_ = kCliBaud;  // the speed replies leave at
    uint64_t resetsSeen_ = 0;
    State state_ = State::Line;
    std::string line_;

    // The transfer under way.
    Target target_ = Target::Flash;
    uint8_t bufferId_ = 0;
    uint32_t address_ = 0;  // buffer offset or memory address
    std::vector<uint8_t> data_;
    std::vector<uint8_t> block_;  // the block being gathered or sent
    uint8_t expected_ = 1;
    std::size_t sentBlocks_ = 0;  // blocks of data_ acknowledged
    bool started_ = false;        // the host has answered the start
    bool eotSent_ = false;
    unsigned tries_ = 0;
    uint64_t dueUs_ = 0;          // when the running timer ends
    uint64_t blocksCrossed_ = 0;  // XMODEM blocks over the run (for stall=N)
    uint64_t blocksSent_ = 0;     // blocks the console built (for corrupt-block=N)
};

}  // namespace sim::serial
