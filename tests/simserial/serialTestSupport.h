// Helpers of the debug serial port tests: an emulated expander with its
// serial door on a pseudo-terminal, and the host's end of the line opened
// and set the way a serial program does it. Requests are written here byte
// by byte from the console descriptions, not taken from the program.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/deviceFactory.h"
#include "sim/model/deviceState.h"
#include "sim/model/expander.h"
#include "sim/serial/expanderConsoleChip.h"
#include "sim/serial/serialDoor.h"

namespace serialtest {

using Bytes = std::vector<uint8_t>;

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

class ScratchDir {
public:
    ScratchDir() {
        static std::atomic<unsigned> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("simserial-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Waits (bounded) for a condition another thread makes true.
template <class F>
bool eventually(F condition) {
    for (int i = 0; i < 5000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

// The program's end of the line.
class HostPort {
public:
    explicit HostPort(const std::filesystem::path& path) { fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC); }
    ~HostPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    HostPort(const HostPort&) = delete;
    HostPort& operator=(const HostPort&) = delete;
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Raw 8N1 at `speed`; with `discardInput` the input is discarded first,
    // as a serial layer does before it applies new settings.
    void set(speed_t speed, bool discardInput = false) {
        termios t{};
        ASSERT_EQ(tcgetattr(fd_, &t), 0);
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
        if (discardInput) tcflush(fd_, TCIFLUSH);
        ASSERT_EQ(tcsetattr(fd_, TCSANOW, &t), 0);
    }
    void send(const Bytes& b) {
        std::size_t done = 0;
        while (done < b.size()) {
            const ssize_t n = ::write(fd_, b.data() + done, b.size() - done);
            ASSERT_GT(n, 0);
            done += static_cast<std::size_t>(n);
        }
    }
    // Exactly `n` bytes, waiting at most a few seconds for them.
    Bytes read(std::size_t n) {
        Bytes out;
        uint8_t buf[4096];
        while (out.size() < n) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) break;
            const ssize_t got = ::read(fd_, buf, std::min(sizeof buf, n - out.size()));
            if (got <= 0) break;
            out.insert(out.end(), buf, buf + got);
        }
        return out;
    }

private:
    int fd_ = -1;
};

// A fresh emulated Vantor expander with a debug serial port.
class Rig {
public:
    explicit Rig(const sim::serial::SerialFaults& faults = {}, const std::string& profile = "vantor",
                 bool pace = false)
        : Rig(doorOptions(faults, pace), profile) {}
    // A door with these options (its link is chosen here).
    Rig(sim::serial::SerialDoorOptions options, const std::string& profile) {
        std::string error;
        const auto state = dir_.path() / "dev";
        if (!sim::createDeviceState(state, profile, {}, error)) ADD_FAILURE() << error;
        expander_ = sim::loadExpander(state, error);
        if (!expander_) {
            ADD_FAILURE() << error;
            return;
        }
        link_ = dir_.path() / "ttyTrivane0";
        options.link = link_;
        started_ = door_.start(options, std::make_unique<sim::serial::ExpanderConsoleChip>(expander_), lock_, error);
        if (!started_) ADD_FAILURE() << error;
    }
    ~Rig() { door_.stop(); }

    bool started() const { return started_; }
    const std::filesystem::path& link() const { return link_; }
    sim::serial::SerialDoor& door() { return door_; }
    std::mutex& lock() { return lock_; }
    sim::Expander& expander() { return *expander_; }

    // Sends a request and returns everything the line carried back for it:
    // waits until the door has handled every byte, then reads what it sent.
    Bytes exchange(HostPort& host, const Bytes& request) {
        const uint64_t sentBefore = door_.bytesSent();
        const uint64_t target = door_.bytesHandled() + request.size();
        host.send(request);
        EXPECT_TRUE(eventually([&] { return door_.bytesHandled() >= target; })) << "the door did not take the request";
        return host.read(static_cast<std::size_t>(door_.bytesSent() - sentBefore));
    }

    // Sets the host's line as a serial layer does (input discarded first)
    // and waits until the door has taken note, as a host that pauses after
    // reconfiguring lets the line settle.
    void reconfigure(HostPort& host, speed_t speed) {
        const uint64_t before = door_.reconfigurationsSeen();
        host.set(speed, true);
        EXPECT_TRUE(eventually([&] { return door_.reconfigurationsSeen() > before; }));
    }

    uint32_t word(uint32_t address) {
        std::lock_guard l(lock_);
        uint32_t v = 0;
        EXPECT_TRUE(expander_->chip().bus().read(address, 4, v)) << std::hex << address;
        return v;
    }

    // The same address read in-band: a READ BUFFER of the memory buffer.
    Bytes inBand(uint32_t address, uint16_t length) {
        std::lock_guard l(lock_);
        const Bytes cdb{0x3C, 0x01, 0xC0, static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                        static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                        static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0};
        return expander_->bufferCommand(cdb, {}).data;
    }

private:
    static sim::serial::SerialDoorOptions doorOptions(const sim::serial::SerialFaults& faults, bool pace) {
        sim::serial::SerialDoorOptions o;
        o.faults = faults;
        o.pace = pace;
        return o;
    }

    ScratchDir dir_;
    std::shared_ptr<sim::Expander> expander_;
    std::mutex lock_;
    sim::serial::SerialDoor door_;
    std::filesystem::path link_;
    bool started_ = false;
};

// Gen3 debug monitor requests, most significant byte first.
inline Bytes monitorWrite(uint32_t address, uint32_t value) {
    return {0x70, 0x04, static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
            static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), static_cast<uint8_t>(value >> 24),
            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value), 0x0D};
}
inline Bytes monitorRead(uint32_t address) {
    return {0x67, 0x04, static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
            static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), 0x0D};
}

// Gen3 bootstrap requests, least significant byte first.
inline void le32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline Bytes bootstrapRequest(uint8_t command, std::initializer_list<uint32_t> words) {
    Bytes b{0xCA, 0xFE, command};
    for (uint32_t w : words) le32(b, w);
    return b;
}

}  // namespace serialtest
