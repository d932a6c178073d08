// IPv4 TCP client for the expander's management port. Every wait for the
// peer (connect, a send the peer does not take, a receive) goes through the
// clock seam (osalTime.h), so a test can run the long time-outs in virtual
// time.
#pragma once

#include <cstddef>
#include <cstdint>

// The expander's management port.
inline constexpr uint16_t OSAL_TCP_PORT = 5574;
// How long a receive waits for the peer before it fails.
inline constexpr uint32_t OSAL_TCP_RECEIVE_TIMEOUT_MS = 40'000;
// How long a connect may take, and how long a send may wait for a peer that
// takes no more bytes.
inline constexpr uint32_t OSAL_TCP_CONNECT_TIMEOUT_MS = 10'000;
inline constexpr uint32_t OSAL_TCP_SEND_TIMEOUT_MS = 40'000;

// Results of osal_tcpConnRead besides 0.
inline constexpr int OSAL_TCP_RESET = -8;   // connection reset by the peer
inline constexpr int OSAL_TCP_FAILED = -9;  // any other failure, the time-out included

// Connects to `address` (dotted-decimal IPv4 text only, no host-name lookup)
// at the management port. Returns the connected socket, or -1.
int64_t osal_tcpConnOpen(const char* address);

// Sends all `size` bytes, one send after another. Never raises SIGPIPE.
// Returns 0 with `*sent` = size, or -1 at the first failing send or when the
// peer takes nothing for OSAL_TCP_SEND_TIMEOUT_MS (`*sent` then holds what
// went out before).
int osal_tcpConnWrite(int64_t socket, const uint8_t* data, size_t size, size_t* sent);

// One receive of at most `size` bytes, waiting at most the receive time-out.
// Returns 0 with the count (0 when the peer closed the connection),
// OSAL_TCP_RESET or OSAL_TCP_FAILED.
int osal_tcpConnRead(int64_t socket, uint8_t* buffer, size_t size, size_t* received);
// The same, waiting at most `timeoutMs` (a caller with a deadline of its own
// waits no longer than what is left of it).
int osal_tcpConnReadWithin(int64_t socket, uint8_t* buffer, size_t size, size_t* received, uint32_t timeoutMs);

// Closes the socket unless it is -1. Returns 0.
int osal_tcpConnClose(int64_t socket);

// Owns one connected socket; -1 means none (descriptor 0 is a valid socket).
class OsalTcpSocket {
public:
    OsalTcpSocket() = default;
    explicit OsalTcpSocket(int64_t fd) : fd_(fd) {}
    ~OsalTcpSocket() { reset(); }
    OsalTcpSocket(OsalTcpSocket&& other) noexcept : fd_(other.release()) {}
    OsalTcpSocket& operator=(OsalTcpSocket&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    OsalTcpSocket(const OsalTcpSocket&) = delete;
    OsalTcpSocket& operator=(const OsalTcpSocket&) = delete;

    static OsalTcpSocket connect(const char* address) { return OsalTcpSocket(osal_tcpConnOpen(address)); }

    bool valid() const { return fd_ >= 0; }
    int64_t get() const { return fd_; }
    int64_t release() {
        const int64_t fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int64_t fd = -1) {
        if (fd_ >= 0) osal_tcpConnClose(fd_);
        fd_ = fd;
    }

private:
    int64_t fd_ = -1;
};

// Test seam: while one exists, connections go to `port` instead of the
// management port, so a test can serve on a port of its own choosing.
class OsalScopedTcpPort {
public:
    explicit OsalScopedTcpPort(uint16_t port);
    ~OsalScopedTcpPort();
    OsalScopedTcpPort(const OsalScopedTcpPort&) = delete;
    OsalScopedTcpPort& operator=(const OsalScopedTcpPort&) = delete;

private:
    uint16_t previous_;
};
