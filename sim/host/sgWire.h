// The wire between the SCSI generic stand-in (the preloaded shim, one client
// per process) and the emulator's server: a Unix stream socket carrying one
// request and one reply at a time. Both ends run on the same host, so the
// records travel in host byte order; every length is bounded by the reader.
#pragma once

#include <cstdint>

namespace sim::wire {

// Environment variables the harness sets for the process it runs. The
// product never reads them; only the shim does.
inline constexpr const char* kSocketEnv = "TRIVANE_SIM_SOCKET";
inline constexpr const char* kFastTimeEnv = "TRIVANE_SIM_FAST_TIME";
inline constexpr const char* kDebugEnv = "TRIVANE_SGSHIM_DEBUG";

inline constexpr uint32_t kMagic = 0x31475354;  // "TSG1"

// Largest data transfer one command may carry (the driver refuses 256 MiB
// and more; the emulator keeps its own bound lower).
inline constexpr uint32_t kMaxTransfer = 16u << 20;
inline constexpr uint32_t kMaxSense = 252;
inline constexpr uint32_t kMaxCdb = 16;
inline constexpr uint32_t kMaxDevices = 4096;

enum class Op : uint32_t {
    List = 1,     // no payload; reply: ListReply + count × ListEntry
    Execute = 2,  // payload: ExecuteRequest + data-out bytes; reply: ExecuteReply + sense + data-in
};

struct RequestHeader {
    uint32_t magic;
    uint32_t op;
    uint32_t sg;      // sg number the request is for (Execute)
    uint32_t length;  // payload bytes that follow
};

struct ReplyHeader {
    uint32_t magic;
    int32_t error;    // 0, or the errno the ioctl fails with (ENODEV, EIO, ...)
    uint32_t length;  // payload bytes that follow
};

struct ListReply {
    uint32_t count;
};

struct ListEntry {
    uint32_t sg;
    uint8_t peripheralType;
    uint8_t flags;  // kListDenied
    uint8_t reserved[2];
};
// The node may not be opened read-write by this user (EACCES).
inline constexpr uint8_t kListDenied = 0x01;

enum class Direction : uint8_t { None = 0, ToDevice = 1, FromDevice = 2 };

struct ExecuteRequest {
    uint8_t direction;     // Direction
    uint8_t cdbLength;     // 6..16
    uint16_t reserved;
    uint32_t dataInLength; // host buffer for FromDevice
    uint32_t timeoutMs;    // the caller's time-out (0: driver default)
    uint8_t cdb[kMaxCdb];
};

struct ExecuteReply {
    uint8_t status;
    uint8_t reserved;
    uint16_t hostStatus;
    uint16_t driverStatus;
    uint16_t reserved2;
    int32_t resid;
    uint32_t senseLength;
    uint32_t dataInLength;
    uint32_t delayMs;      // time the command took (a transport time-out waits the caller's time-out)
};

}  // namespace sim::wire
