// The shim's connection to the emulator: one Unix socket per process, made on
// first use, remade after fork, and checked before every use so that a
// program which closed or reused its descriptor never has its own file
// written to.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "shim.h"

namespace shim {

namespace wire = sim::wire;

void* nextSymbol(const char* name) {
    void* p = dlsym(RTLD_NEXT, name);
    // dlsym can miss a function that glibc keeps only under an old symbol version, so the x86-64
    // baseline version is asked for by name.
    if (p == nullptr) p = dlvsym(RTLD_NEXT, name, "GLIBC_2.2.5");
    return p;
}

bool active() {
    // Read once and kept, so later changes to the environment in this process do not switch the
    // shim on or off.
    static const bool on = [] {
        const char* s = getenv(wire::kSocketEnv);
        return s != nullptr && *s != '\0';
    }();
    return on;
}

void debug(const char* fmt, ...) {
    static const bool on = [] {
        const char* s = getenv(wire::kDebugEnv);
        return s != nullptr && *s != '\0' && *s != '0';
    }();
    if (!on) return;
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    fprintf(stderr, "sgshim[%d]: %s\n", static_cast<int>(getpid()), line);
}

namespace {

// Kept well above the numbers a program normally uses.
constexpr int kSocketFdFloor = 900;

// Owns the process's single socket. transact holds mutex_ across the request and its reply,
// because replies carry nothing that would tie them to a request if two threads interleaved. fd_
// counts as ours only together with pid_, dev_ and ino_, which ensure compares before each
// attempt.
class Connection {
public:
    // Sends a request and reads the reply header and payload. 0, or an errno
    // describing why the emulator could not be reached.
    int transact(const wire::RequestHeader& h, const void* body, size_t bodyLen, const void* data, size_t dataLen,
                 wire::ReplyHeader& rh, std::vector<uint8_t>& payload, uint32_t maxPayload) {
        std::lock_guard lock(mutex_);
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!ensure()) return ENODEV;
            // Only a failed send is tried again. Once the request has gone out whole the command
            // may have run, so a failure while reading the reply returns ENODEV instead of risking
            // a second execution.
            bool sent = sendAll(&h, sizeof h) && sendAll(body, bodyLen) && sendAll(data, dataLen);
            if (!sent) {
                // The server closed an idle connection: a fresh one may do.
                drop();
                continue;
            }
            // After a bad header or an oversized length the stream position is useless, so the
            // connection is dropped; checking the length here also bounds the resize.
            if (!recvAll(&rh, sizeof rh) || rh.magic != wire::kMagic || rh.length > maxPayload) {
                drop();
                return ENODEV;
            }
            payload.resize(rh.length);
            if (!recvAll(payload.data(), payload.size())) {
                drop();
                return ENODEV;
            }
            return 0;
        }
        return ENODEV;
    }

private:
    bool ensure() {
        if (fd_ >= 0) {
            struct stat st {};
            // After fork the parent's connection is not ours to use; after a
            // close_range or dup2 by the program the number may be another file.
            const bool same = SHIM_REAL(fstat)(fd_, &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
            if (pid_ != getpid() || !same) {
                // In a forked child this closes the child's copy, and the parent's connection
                // stays open. When the number now refers to another file it belongs to the
                // program, so it is forgotten, not closed.
                if (same) close(fd_);
                fd_ = -1;
            }
        }
        if (fd_ >= 0) return true;
        const char* path = getenv(wire::kSocketEnv);
        if (path == nullptr) return false;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Leaves room for the NUL that strcpy writes.
        if (strlen(path) >= sizeof addr.sun_path) return false;
        strcpy(addr.sun_path, path);
        const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) return false;
        if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            debug("cannot reach the emulator at %s: %s", path, strerror(errno));
            close(s);
            return false;
        }
        // F_DUPFD_CLOEXEC picks the lowest free number from 900 up. It fails when the descriptor
        // limit is lower, and the original number then serves.
        int fd = SHIM_REAL(fcntl)(s, F_DUPFD_CLOEXEC, kSocketFdFloor);
        if (fd >= 0) {
            close(s);
        } else {
            fd = s;
        }
        struct stat st {};
        SHIM_REAL(fstat)(fd, &st);
        fd_ = fd;
        pid_ = getpid();
        dev_ = st.st_dev;
        ino_ = st.st_ino;
        return true;
    }

    void drop() {
        if (fd_ >= 0 && pid_ == getpid()) close(fd_);
        fd_ = -1;
    }

    bool sendAll(const void* buf, size_t len) {
        const auto* p = static_cast<const uint8_t*>(buf);
        while (len > 0) {
            const ssize_t n = send(fd_, p, len, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            p += n;
            len -= static_cast<size_t>(n);
        }
        return true;
    }

    bool recvAll(void* buf, size_t len) {
        auto* p = static_cast<uint8_t*>(buf);
        while (len > 0) {
            const ssize_t n = recv(fd_, p, len, 0);
            if (n < 0 && errno == EINTR) continue;
            // 0 is the server closing the connection; a partly received reply counts as a failure.
            if (n <= 0) return false;
            p += n;
            len -= static_cast<size_t>(n);
        }
        return true;
    }

    std::mutex mutex_;
    int fd_ = -1;
    pid_t pid_ = 0;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

Connection& connection() {
    static Connection* c = new Connection;  // never destroyed: used until exit
    return *c;
}

}  // namespace

// nullopt means no usable answer, while an empty vector means the emulator listed no devices.
// errno is put back so that asking does not disturb the caller's value.
std::optional<std::vector<DeviceEntry>> listDevices() {
    if (!active()) return std::nullopt;
    const int saved = errno;
    wire::RequestHeader h{wire::kMagic, static_cast<uint32_t>(wire::Op::List), 0, 0};
    wire::ReplyHeader rh{};
    std::vector<uint8_t> payload;
    // The largest accepted list is 4 + 4096 * 8 = 32772 bytes.
    const uint32_t max = sizeof(wire::ListReply) + wire::kMaxDevices * sizeof(wire::ListEntry);
    const int err = connection().transact(h, nullptr, 0, nullptr, 0, rh, payload, max);
    errno = saved;
    if (err != 0 || rh.error != 0 || payload.size() < sizeof(wire::ListReply)) return std::nullopt;
    wire::ListReply lr{};
    std::memcpy(&lr, payload.data(), sizeof lr);
    // The count is bounded before it is multiplied, and the size must match exactly: two entries
    // need 4 + 2 * 8 = 20 bytes.
    if (lr.count > wire::kMaxDevices || payload.size() != sizeof lr + lr.count * sizeof(wire::ListEntry))
        return std::nullopt;
    std::vector<DeviceEntry> out;
    for (uint32_t i = 0; i < lr.count; ++i) {
        wire::ListEntry e{};
        std::memcpy(&e, payload.data() + sizeof lr + i * sizeof e, sizeof e);
        if (e.sg <= 4095) out.push_back({e.sg, e.peripheralType, (e.flags & wire::kListDenied) != 0});
    }
    return out;
}

std::optional<DeviceEntry> findDevice(uint32_t sg) {
    const auto list = listDevices();
    if (!list) return std::nullopt;
    for (const DeviceEntry& e : *list)
        if (e.sg == sg) return e;
    return std::nullopt;
}

// Returns 0 or an errno: ENODEV when the exchange failed, the server's own error, or EIO for a
// reply whose lengths do not fit. result.reply is filled before the last check, so result is
// meaningful only on 0.
int executeCommand(uint32_t sg, const wire::ExecuteRequest& request, const std::vector<uint8_t>& dataOut,
                   CommandResult& result) {
    wire::RequestHeader h{wire::kMagic, static_cast<uint32_t>(wire::Op::Execute), sg,
                          static_cast<uint32_t>(sizeof request + dataOut.size())};
    wire::ReplyHeader rh{};
    std::vector<uint8_t> payload;
    const uint32_t max = sizeof(wire::ExecuteReply) + wire::kMaxSense + wire::kMaxTransfer;
    const int err = connection().transact(h, &request, sizeof request, dataOut.data(), dataOut.size(), rh, payload, max);
    if (err != 0) return err;
    if (rh.error != 0) return rh.error;
    if (payload.size() < sizeof(wire::ExecuteReply)) return EIO;
    std::memcpy(&result.reply, payload.data(), sizeof result.reply);
    const wire::ExecuteReply& r = result.reply;
    // The lengths must add up to the payload: a 24-byte reply with 18 sense bytes and no data is
    // 42 in all. This keeps the two splits below inside the payload.
    if (r.senseLength > wire::kMaxSense || r.dataInLength > request.dataInLength ||
        payload.size() != sizeof r + r.senseLength + r.dataInLength)
        return EIO;
    const uint8_t* p = payload.data() + sizeof r;
    result.sense.assign(p, p + r.senseLength);
    result.dataIn.assign(p + r.senseLength, p + r.senseLength + r.dataInLength);
    return 0;
}

}  // namespace shim
