// Host side of the checksum XMODEM transfers that the smart CLI console
// announces: 128-byte blocks, one-byte block numbers, 8-bit arithmetic
// checksum (no CRC, no 1024-byte blocks). Every wait for the peer is bounded
// in time through the clock seam (osal/osalTime.h).
#pragma once

#include <cstdint>

struct QuarnInstance;
struct SerialPort;

// What a transfer takes from the interface instance that runs it: the library
// instance that owns it (progress callback, operation log) and its open port.
// The smart CLI library passes {instance->owner, instance->port}.
struct XmodemLink {
    QuarnInstance* owner;
    SerialPort* port;
};

// Results.
inline constexpr int XMODEM_OK = 0;
inline constexpr int XMODEM_FAILED = 1;
inline constexpr int XMODEM_CANCELLED = 3;     // receive: the sender cancelled
inline constexpr int XMODEM_NO_INTERFACE = 4;  // no interface instance (link) was given
inline constexpr int XMODEM_NO_HANDLE = 5;     // the link has no library instance (owner)

inline constexpr uint32_t XMODEM_BLOCK_SIZE = 128;

// Sends `length` bytes of `data` (a length of 0 sends one block of padding).
// 0 only when every block and the end of transfer were acknowledged.
int xFileTransByte(const XmodemLink* link, const uint8_t* data, uint32_t length);

// Receives into `destination` until the sender ends the transfer.
// `destination` must hold `length` rounded up to whole 128-byte blocks; a
// sender that sends more than that, or fewer than `length` bytes, fails the
// transfer (nothing is written past that room). 0 on success, 3 when the
// sender cancelled.
int xFileRcveByte(const XmodemLink* link, uint8_t* destination, uint32_t length);
