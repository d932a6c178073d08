#include "osalTcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "osalTime.h"

namespace {

uint16_t sPort = OSAL_TCP_PORT;

// Pause between two looks at a socket that is not yet writable.
constexpr uint32_t kWritablePollMs = 2;

bool validSocket(int64_t socket) { return socket >= 0 && socket <= INT32_MAX; }

// Whether `fd` takes bytes now (a connect in progress has finished, or send
// space is free), without waiting.
bool writableNow(int fd) {
    pollfd p{fd, POLLOUT, 0};
    int r;
    do {
        r = poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

// Waits until `fd` is writable or `timeoutMs` of the clock seam has passed.
// Only readability has a wait of its own in the seam, so this looks without
// waiting and sleeps through the seam in between.
bool waitWritable(int fd, uint32_t timeoutMs) {
    const uint64_t deadline = osal_monotonicMs() + timeoutMs;
    for (;;) {
        if (writableNow(fd)) return true;
        const uint64_t now = osal_monotonicMs();
        if (now >= deadline) return false;
        osal_sleepMs(static_cast<uint32_t>(std::min<uint64_t>(deadline - now, kWritablePollMs)));
    }
}

}  // namespace

int64_t osal_tcpConnOpen(const char* address) {
    if (address == nullptr) return -1;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(sPort);
    // inet_pton takes exactly four dotted decimal numbers: no host names, no
    // shortened or hexadecimal forms, nothing trailing.
    if (inet_pton(AF_INET, address, &peer.sin_addr) != 1) return -1;

    // Non-blocking from the start: the connect, every send and every receive
    // wait through the clock seam, never in a blocking call.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    OsalTcpSocket owned(fd);
    // A connect interrupted by a signal goes on in the background, as one
    // that is still in progress does; it is never started again on this socket.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) return -1;
        if (!waitWritable(fd, OSAL_TCP_CONNECT_TIMEOUT_MS)) return -1;
        int error = 0;
        socklen_t len = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return -1;
    }
    // Requests are small and each waits for its reply: send them at once.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return owned.release();
}

int osal_tcpConnWrite(int64_t socket, const uint8_t* data, size_t size, size_t* sent) {
    size_t done = 0;
    if (sent != nullptr) *sent = 0;
    if (!validSocket(socket) || (data == nullptr && size > 0)) return -1;
    const int fd = static_cast<int>(socket);
    while (done < size) {
        const ssize_t n = send(fd, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The peer has not taken what it was sent so far: wait for room,
            // but not for ever.
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitWritable(fd, OSAL_TCP_SEND_TIMEOUT_MS)) continue;
            return -1;
        }
        done += static_cast<size_t>(n);
        if (sent != nullptr) *sent = done;
    }
    return 0;
}

int osal_tcpConnRead(int64_t socket, uint8_t* buffer, size_t size, size_t* received) {
    return osal_tcpConnReadWithin(socket, buffer, size, received, OSAL_TCP_RECEIVE_TIMEOUT_MS);
}

int osal_tcpConnReadWithin(int64_t socket, uint8_t* buffer, size_t size, size_t* received, uint32_t timeoutMs) {
    if (received != nullptr) *received = 0;
    // A zero-byte receive would look like a closed connection.
    if (!validSocket(socket) || buffer == nullptr || size == 0) return OSAL_TCP_FAILED;
    const int fd = static_cast<int>(socket);
    const uint64_t deadline = osal_monotonicMs() + std::min(timeoutMs, OSAL_TCP_RECEIVE_TIMEOUT_MS);
    for (;;) {
        const uint64_t now = osal_monotonicMs();
        if (now >= deadline) return OSAL_TCP_FAILED;
        const int ready = osal_waitReadable(fd, static_cast<uint32_t>(deadline - now));
        if (ready < 0) return OSAL_TCP_FAILED;
        if (ready == 0) continue;  // the deadline check above ends the wait
        const ssize_t n = recv(fd, buffer, size, MSG_DONTWAIT);
        if (n >= 0) {
            if (received != nullptr) *received = static_cast<size_t>(n);
            return 0;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        return errno == ECONNRESET ? OSAL_TCP_RESET : OSAL_TCP_FAILED;
    }
}

int osal_tcpConnClose(int64_t socket) {
    if (validSocket(socket)) close(static_cast<int>(socket));
    return 0;
}

OsalScopedTcpPort::OsalScopedTcpPort(uint16_t port) : previous_(sPort) { sPort = port; }
OsalScopedTcpPort::~OsalScopedTcpPort() { sPort = previous_; }
