// Serial device access for the expander's consoles: open by path, termios
// configuration, reads bounded by the inter-read time-out, writes with the
// pauses the consoles need, and the echo-checked write of the debug console.
// Every wait (read time-outs, character and write pauses) goes through the
// clock seam (osalTime.h), so tests run them in virtual time.
#pragma once

#include <termios.h>

#include <cstdint>
#include <memory>

// Status values: every function returns one and remembers it as the last
// status (osal_serialPortGetLastStatus).
inline constexpr int OSAL_SERIAL_OK = 0;
inline constexpr int OSAL_SERIAL_FAILED = -1;            // device call failed, silent read, short write, bad echo
inline constexpr int OSAL_SERIAL_INVALID_ARGUMENT = -2;  // missing pointer, zero length, setting out of range
inline constexpr int OSAL_SERIAL_NO_MEMORY = -3;         // the port object could not be allocated
inline constexpr int OSAL_SERIAL_NO_DEVICE = -4;         // open: the path does not exist
inline constexpr int OSAL_SERIAL_ACCESS_DENIED = -5;     // open: permission denied
inline constexpr int OSAL_SERIAL_NOT_CONFIGURED = -6;    // the port was never configured
inline constexpr int OSAL_SERIAL_NULL_PORT = -7;         // no port object was given

// Baud indexes 0..10: 110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400,
// 57600, 115200 baud (input and output alike).
inline constexpr uint32_t OSAL_SERIAL_BAUD_38400 = 8;
inline constexpr uint32_t OSAL_SERIAL_BAUD_57600 = 9;
inline constexpr uint32_t OSAL_SERIAL_BAUD_115200 = 10;
inline constexpr uint32_t OSAL_SERIAL_BAUD_INDEX_MAX = 10;

// Settings of a port, seven unsigned 32-bit fields in this order.
struct SerialParams {
    uint32_t baudIndex;    // 0..10, see above
    uint32_t dataBits;     // 5, 6, 7 or 8
    uint32_t stopBits;     // 1 or 2
    uint32_t parity;       // 0 none, 1 odd, 2 even
    uint32_t flowControl;  // 0 none, 1 XON/XOFF both ways, 2 RTS/CTS
    uint32_t charDelay;    // microseconds after each character of a byte-by-byte write; 0 none
    uint32_t writeDelay;   // microseconds after each completed write call; 0 none
};

// SerialPort flags.
inline constexpr uint32_t OSAL_SERIAL_FLAG_CONFIGURED = 0x1;

// One open device. Allocated zero-filled by osal_serialPortOpen, freed by
// osal_serialPortClose.
struct SerialPort {
    int64_t descriptor;        // the open device's file descriptor
    uint32_t flags;            // OSAL_SERIAL_FLAG_CONFIGURED once a configuration succeeded
    SerialParams settings;     // last settings applied successfully; zero before and after a failed one
    uint32_t readTimeoutTenths;  // inter-read time-out chosen by the last successful configuration
    // The device's settings when it was opened, put back when it is closed
    // and when a stopping signal ends the program (osalCleanup.h).
    bool hasOpenedSettings;
    termios openedSettings;
    int cleanupSlot;             // -1 when the signal cleanup does not hold them
};

// Non-zero while the expander side does not echo characters (set by the
// serial interface libraries): the debug-port write then neither checks
// echoes nor waits for the prompt.
extern int gChipTypeFlag;

// Opens `path` read/write, blocking, not as controlling terminal. Returns the
// port (not yet configured) or null with the last status set: null path -2,
// no such file -4, permission denied -5, allocation failure -3, other -1.
SerialPort* osal_serialPortOpen(const char* path);

// Applies `params` (raw mode, speed, format, flow control, read time-out).
int osal_serialPortSetParam(SerialPort* port, const SerialParams* params);

// Reads up to `length` bytes; each driver read waits at most the inter-read
// time-out for its first byte. 0 when `length` bytes arrived or, after some
// bytes, the line went silent (`*received` tells how many). Silence with
// nothing received gives -1, or 0 in lenient read mode (38400 baud, 8 data
// bits).
int osal_serialPortRead(SerialPort* port, uint8_t* buffer, uint32_t length, uint32_t* received);

// Writes `length` bytes: one byte per driver call with the character delay
// after each when `byteByByte` is set and `length` > 1, otherwise one driver
// call. The write delay follows either way. 0 when every byte went out.
int osal_serialPortWrite(SerialPort* port, const uint8_t* data, uint32_t length, uint32_t* written,
                         int byteByByte);

// Debug-console write: each byte alone, its echo checked (unless
// gChipTypeFlag), then the console's "#" or "% " prompt consumed. 0 when
// every byte was echoed correctly. The prompt wait ends in failure on
// silence, and on a console that keeps talking without a prompt once
// OSAL_DBG_PROMPT_WAIT_MS have passed on the clock seam or
// OSAL_DBG_PROMPT_MAX_CHARS characters were skipped.
inline constexpr uint64_t OSAL_DBG_PROMPT_WAIT_MS = 3000;
inline constexpr uint32_t OSAL_DBG_PROMPT_MAX_CHARS = 4096;
int osal_serialComDbgPortWrite(SerialPort* port, const uint8_t* data, uint32_t length,
                               uint32_t* echoed, int waitPromptAfterError);

// Discards driver data: odd `which` the output not yet sent, even non-zero
// `which` the input not yet read. 0, or -2 for a null port or `which` 0.
int osal_serialPortEmptyBuffer(SerialPort* port, int which);

// 0 for a port, -2 for null; touches nothing on the device.
int osal_serialPortClearError(SerialPort* port);

// The status stored last by any function of this layer.
int osal_serialPortGetLastStatus();

// Suspends the caller for `microseconds` (through the clock seam).
void osal_serialPortSleep(uint32_t microseconds);

// Closes the device and frees the port. -1 (port kept) when close fails, -2
// for null.
int osal_serialPortClose(SerialPort* port);

// Text convenience for the consoles' command strings.
inline int osal_serialPortWrite(SerialPort* port, const char* text, uint32_t length, uint32_t* written,
                                int byteByByte) {
    return osal_serialPortWrite(port, reinterpret_cast<const uint8_t*>(text), length, written, byteByByte);
}
inline int osal_serialComDbgPortWrite(SerialPort* port, const char* text, uint32_t length,
                                      uint32_t* echoed, int waitPromptAfterError) {
    return osal_serialComDbgPortWrite(port, reinterpret_cast<const uint8_t*>(text), length, echoed,
                                      waitPromptAfterError);
}

// Owns one open port and closes it when it goes.
struct OsalSerialPortCloser {
    void operator()(SerialPort* port) const { osal_serialPortClose(port); }
};
using OsalSerialPortPtr = std::unique_ptr<SerialPort, OsalSerialPortCloser>;
