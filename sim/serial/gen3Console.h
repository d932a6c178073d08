// The Gen3 chip's debug serial port as its programs answer it: the resident
// debug monitor at 115200 8N1 and, once the host has loaded the project's
// bootstrap into internal RAM and restarted the processor on it, the
// bootstrap at 57600 8N1 (115200 after its speed change).
//
// Debug monitor (no echo; numbers most significant byte first; one prompt
// character "%" after every request):
//   70 04 A3 A2 A1 A0 V3 V2 V1 V0 0D   dword write of V to A  -> "%" ("!" on a bus error)
//   67 04 A3 A2 A1 A0 0D               dword read of A        -> V3 V2 V1 V0 "%" (nothing on a bus error)
//   "\r"                               -> "%"
//   "r,4,0\r"                          -> "\r\nr4=0xSSSSSSSS\r\n%" (the device signature), or in the
//                                         monitor's short form "\r\nSSSSSSSS\r\n%"
//   any other line ending in "\r"      -> "%"
// A restart of the processor with the boot address on internal RAM (0) that
// holds the bootstrap image hands the port to the bootstrap.
//
// Bootstrap (requests CA FE, a command byte, little-endian numbers):
//   01 A(4) 01 00 00 00 V(4)    dword write   -> status (4) "#"
//   03 A(4) 01 00 00 00 V(1)    byte write    -> status (4) "#"
//   04 A(4) 01 00 00 00         dword read    -> V(4) status (4) "#"
//   0E A(4) 01 00 00 00         byte read     -> V(1) status (4) "#"
//   05 A(4) L(4)                block read    -> "#", L bytes, "#"
//   07 O(4) L(4)                flash program -> "#"; L data bytes from the host; "#"
//   0A 00                       the port moves to 115200; the first byte it then receives is
//                               answered with "#"
//   0B                          the port goes back to the debug monitor
//   "\r"                        -> "\r\nB3#"
// Status 0 is success, 1 a bus error (a failed read then carries no value);
// a refused block read or flash program answers "!" instead of "#".
// A chip reset brings the monitor back.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sim/serial/consoleChip.h"
#include "sim/serial/serialFaults.h"

namespace sim::serial {

inline constexpr uint32_t kMonitorBaud = 115200;
inline constexpr uint32_t kBootstrapBaud = 57600;
inline constexpr uint32_t kBootstrapFastBaud = 115200;
// Longest block read or flash program the bootstrap takes in one request.
inline constexpr uint32_t kBootstrapMaxBlock = 64 * 1024;
inline constexpr char kBootstrapGreeting[] = "\r\nB3#";

// What a console sends, at the speed its UART had when it sent it.
struct ConsoleOutput {
    uint32_t baud;
    std::vector<uint8_t> bytes;
};

class Gen3Console {
public:
    enum class Program { Monitor, Bootstrap };

    // `chip` must outlive the console; the console takes the chip's processor
    // restarts until it is destroyed.
    Gen3Console(ConsoleChip& chip, const SerialFaults& faults);
    ~Gen3Console();
    Gen3Console(const Gen3Console&) = delete;
    Gen3Console& operator=(const Gen3Console&) = delete;

    Program program() const { return program_; }
    // The speed of the chip's UART now (always 8 data bits, no parity, one
    // stop bit).
    uint32_t baud() const { return baud_; }

    // Starts again from power-on when the chip was reset since the last call.
    void followResets();
    // One byte received at the UART's speed and format.
    void receive(uint8_t byte, std::vector<ConsoleOutput>& out);
    // A byte received at another speed or format: the UART takes line noise,
    // which ends the request being gathered.
    void noise();

private:
    void powerOn();
    bool processorStarted(uint32_t bootAddress, std::span<const uint8_t> ram);
    void emit(std::vector<ConsoleOutput>& out, std::vector<uint8_t> bytes);

    // Debug monitor.
    void monitorByte(uint8_t byte, std::vector<ConsoleOutput>& out);
    void monitorBinary(std::vector<ConsoleOutput>& out);
    void monitorLine(std::vector<ConsoleOutput>& out);

    // Bootstrap.
    void bootstrapByte(uint8_t byte, std::vector<ConsoleOutput>& out);
    void bootstrapCommand(std::vector<ConsoleOutput>& out);
    void bootstrapRead(uint32_t address, uint32_t count, uint8_t width, std::vector<ConsoleOutput>& out);
    void bootstrapBlockRead(uint32_t address, uint32_t length, std::vector<ConsoleOutput>& out);
    void bootstrapFlashData(uint8_t byte, std::vector<ConsoleOutput>& out);

    ConsoleChip& chip_;
    SerialFaults faults_;
    uint64_t resetsSeen_ = 0;
    Program program_ = Program::Monitor;
    uint32_t baud_ = kMonitorBaud;
    std::vector<uint8_t> request_;  // the request being gathered

    enum class BootState { Idle, Cafe, Command, Arguments, FlashData };
    BootState bootState_ = BootState::Idle;
    uint8_t command_ = 0;
    std::size_t argumentLength_ = 0;
    bool answerFirstByte_ = false;  // after a speed change
    uint32_t flashOffset_ = 0;
    uint32_t flashLength_ = 0;
    uint64_t flashDataTaken_ = 0;  // flash programming bytes taken so far
    uint64_t blockReplies_ = 0;    // block-read replies sent so far
    bool poweredOff_ = false;      // the power-cut fault struck: nothing runs any more
};

}  // namespace sim::serial
