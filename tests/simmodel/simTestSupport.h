// Helpers of the emulator model's tests: a scratch state directory and
// command blocks built byte by byte, as an initiator would build them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sim/deviceFactory.h"
#include "sim/model/scsiTargets.h"

namespace simtest {

// Reserves a unique path and removes whatever is there at the end. The directory itself is not
// created, so a test that writes files directly has to create it first.
class ScratchDir {
public:
    ScratchDir() {
        // The counter separates directories within one process, and the process ID separates test
        // processes running at the same time.
        static std::atomic<unsigned> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("simmodel-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        // Process IDs are reused, so an earlier run may have left a directory of this name.
        std::filesystem::remove_all(path_);
    }
    ~ScratchDir() {
        // The error_code overload does not report failures by exception. One leaving a destructor
        // would end the whole test program.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

using Bytes = std::vector<uint8_t>;

// READ BUFFER / WRITE BUFFER with a 24-bit offset and length (modes 2, 3).
inline Bytes bufferCdb(uint8_t op, uint8_t mode, uint8_t id, uint32_t offset, uint32_t length) {
    // Multi-byte fields go high byte first: offset 0x3FF000 becomes 3F F0 00. Bits above the 24th
    // are dropped without a check.
    return {op,
            mode,
            id,
            static_cast<uint8_t>(offset >> 16),
            static_cast<uint8_t>(offset >> 8),
            static_cast<uint8_t>(offset),
            static_cast<uint8_t>(length >> 16),
            static_cast<uint8_t>(length >> 8),
            static_cast<uint8_t>(length),
            0};
}
// Mode 2 returns buffer data. Mode 3 returns a four-byte descriptor instead, with the capacity in
// its last three bytes: 00 40 00 00 is 4 MiB.
inline Bytes readBuffer(uint8_t id, uint32_t offset, uint32_t length, uint8_t mode = 0x02) {
    return bufferCdb(0x3C, mode, id, offset, length);
}
inline Bytes writeBuffer(uint8_t id, uint32_t offset, uint32_t length) {
    return bufferCdb(0x3B, 0x02, id, offset, length);
}
// Memory and register access: 32-bit address, 16-bit length, mode 1.
inline Bytes memoryCdb(uint8_t op, uint8_t id, uint32_t address, uint16_t length) {
    return {op,
            0x01,
            id,
            static_cast<uint8_t>(address >> 24),
            static_cast<uint8_t>(address >> 16),
            static_cast<uint8_t>(address >> 8),
            static_cast<uint8_t>(address),
            static_cast<uint8_t>(length >> 8),
            static_cast<uint8_t>(length),
            0};
}
// Manufacturing pages: 16-bit page ID and length, mode 1.
inline Bytes pageCdb(uint8_t op, uint16_t page, uint16_t length) {
    return {op, 0x01, 0xE6, static_cast<uint8_t>(page >> 8), static_cast<uint8_t>(page),
            static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0, 0, 0};
}
// The page code counts only when evpd is set; standard INQUIRY data is requested with page 0.
inline Bytes inquiryCdb(bool evpd, uint8_t page, uint16_t allocation) {
    return {0x12, static_cast<uint8_t>(evpd ? 1 : 0), page, static_cast<uint8_t>(allocation >> 8),
            static_cast<uint8_t>(allocation), 0};
}

// The caller must make sure that four bytes exist at this position. The top byte is cast before
// the shift, because a value of 0x80 or more would otherwise reach the sign bit of an int.
inline uint32_t le32(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// A device created from a profile in its own scratch directory.
struct Device {
    // Declared before target so that it is destroyed after it: the device is gone before its
    // directory is removed.
    ScratchDir dir;
    std::unique_ptr<sim::ScsiTarget> target;

    explicit Device(const std::string& profile, const std::vector<std::string>& overrides = {}) {
        std::string error;
        EXPECT_TRUE(sim::createDeviceState(dir.path(), profile, overrides, error)) << error;
        target = sim::loadDevice(dir.path(), error);
        EXPECT_TRUE(target) << error;
    }
    // Power cycle: load the same directory again.
    void powerCycle() {
        // The old device is destroyed first, so the two never have the same state files in use
        // together.
        target.reset();
        std::string error;
        target = sim::loadDevice(dir.path(), error);
        // A failed assertion here returns from powerCycle only, and the calling test carries on.
        ASSERT_TRUE(target) << error;
    }
    // The cast is unchecked, so call this only for a device whose target is an enclosure, not for
    // the disk profile.
    sim::Expander& expander() { return static_cast<sim::EnclosureTarget&>(*target).expander(); }

    sim::ScsiResult in(const Bytes& cdb, uint32_t length) {
        return target->execute(cdb, sim::DataDirection::FromDevice, {}, length);
    }
    sim::ScsiResult out(const Bytes& cdb, const Bytes& data) {
        return target->execute(cdb, sim::DataDirection::ToDevice, data, 0);
    }
    // Reads that must succeed.
    Bytes read(const Bytes& cdb, uint32_t length) {
        // A failed command is recorded, and whatever data came with it is still returned. Check
        // the size before indexing if the test could reach that case.
        sim::ScsiResult r = in(cdb, length);
        EXPECT_EQ(r.status, 0) << senseText(r);
        return r.dataIn;
    }
    static std::string senseText(const sim::ScsiResult& r) {
        // Byte 13 is the last one read below, so shorter sense data cannot be decoded.
        if (r.sense.size() < 14) return "no sense";
        char t[64];
        snprintf(t, sizeof t, "sense %x/%02x/%02x", r.sense[2] & 0x0F, r.sense[12], r.sense[13]);
        return t;
    }
};

// Checks a CHECK CONDITION with fixed-format sense.
inline void expectSense(const sim::ScsiResult& r, uint8_t key, uint8_t asc, uint8_t ascq) {
    ASSERT_EQ(r.status, 2);
    // Stops before the indexing below if the sense is short. Fixed-format sense has 8 header
    // bytes, and byte 7 counts the 10 that follow, which makes 18.
    ASSERT_GE(r.sense.size(), 18u);
    EXPECT_EQ(r.sense[0], 0x70);
    EXPECT_EQ(r.sense[2] & 0x0F, key);
    EXPECT_EQ(r.sense[7], 10);
    EXPECT_EQ(r.sense[12], asc);
    EXPECT_EQ(r.sense[13], ascq);
    EXPECT_TRUE(r.dataIn.empty());
}

}  // namespace simtest
