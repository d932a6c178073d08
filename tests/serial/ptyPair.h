// A pseudo-terminal standing in for a serial device: the program opens the
// slave by its path, the test (or a peer process) plays the expander on the
// master side.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

class PtyPair {
public:
    PtyPair() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        char name[128];
        if (ptsname_r(master_, name, sizeof name) == 0) path_ = name;
    }
    ~PtyPair() { closeMaster(); }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return master_ >= 0 && !path_.empty(); }
    int master() const { return master_; }
    const std::string& slavePath() const { return path_; }
    void closeMaster() {
        if (master_ >= 0) close(master_);
        master_ = -1;
    }

    // What the expander sends.
    bool send(const std::string& bytes) const { return send(bytes.data(), bytes.size()); }
    bool send(const void* data, size_t size) const {
        const auto* p = static_cast<const uint8_t*>(data);
        while (size > 0) {
            const ssize_t n = write(master_, p, size);
            if (n <= 0) return false;
            p += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    // Everything the program wrote, waiting up to `quietMs` of real time for
    // more after each piece (a test synchronisation, not a timing check).
    std::vector<uint8_t> drain(int quietMs = 50) const {
        std::vector<uint8_t> out;
        for (;;) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, quietMs) <= 0 || (p.revents & POLLIN) == 0) return out;
            uint8_t buf[4096];
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) return out;
            out.insert(out.end(), buf, buf + n);
        }
    }

private:
    int master_ = -1;
    std::string path_;
};

// Waits (real time, bounded) until `fd` has input: the pseudo-terminal hands
// written bytes to the reading side asynchronously.
inline bool waitForInput(int fd, int ms = 2000) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0 && (p.revents & POLLIN) != 0;
}
