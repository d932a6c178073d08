#include "osalTcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "osalTime.h"

namespace {

uint16_t sPort = OSAL_TCP_PORT;

timeval toTimeval(uint32_t ms) {
    return timeval{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
}

bool setSendTimeout(int fd, uint32_t ms) {
    const timeval tv = toTimeval(ms);
    return setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

bool validSocket(int64_t socket) { return socket >= 0 && socket <= INT32_MAX; }

}  // namespace

int64_t osal_tcpConnOpen(const char* address) {
    if (address == nullptr) return -1;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(sPort);
    // inet_pton takes exactly four dotted decimal numbers: no host names, no
    // shortened or hexadecimal forms, nothing trailing.
    if (inet_pton(AF_INET, address, &peer.sin_addr) != 1) return -1;

    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    OsalTcpSocket owned(fd);
    // A blocking connect honours the send time-out, which bounds the wait
    // for an address that never answers.
    if (!setSendTimeout(fd, OSAL_TCP_CONNECT_TIMEOUT_MS)) return -1;
    int r;
    do {
        r = connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    } while (r != 0 && errno == EINTR);
    if (r != 0) return -1;
    if (!setSendTimeout(fd, OSAL_TCP_SEND_TIMEOUT_MS)) return -1;
    // Requests are small and each waits for its reply: send them at once.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return owned.release();
}

int osal_tcpConnWrite(int64_t socket, const uint8_t* data, size_t size, size_t* sent) {
    size_t done = 0;
    if (sent != nullptr) *sent = 0;
    if (!validSocket(socket) || (data == nullptr && size > 0)) return -1;
    while (done < size) {
        const ssize_t n = send(static_cast<int>(socket), data + done, size - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        done += static_cast<size_t>(n);
        if (sent != nullptr) *sent = done;
    }
    return 0;
}

int osal_tcpConnRead(int64_t socket, uint8_t* buffer, size_t size, size_t* received) {
    if (received != nullptr) *received = 0;
    // A zero-byte receive would look like a closed connection.
    if (!validSocket(socket) || buffer == nullptr || size == 0) return OSAL_TCP_FAILED;
    const int fd = static_cast<int>(socket);
    const uint64_t deadline = osal_monotonicMs() + OSAL_TCP_RECEIVE_TIMEOUT_MS;
    for (;;) {
        const uint64_t now = osal_monotonicMs();
        if (now >= deadline) return OSAL_TCP_FAILED;
        const int ready = osal_waitReadable(fd, static_cast<uint32_t>(deadline - now));
        if (ready <= 0) return OSAL_TCP_FAILED;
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
