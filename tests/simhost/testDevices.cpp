/*
 * Answers SCSI commands for the transport tests from memory, without a real device behind them.
 * Each execute() picks the reply by opcode and returns either data cut to the smaller of the
 * command's allocation and the host's buffer, or a CHECK CONDITION with fixed-format sense. The
 * enclosure also records each command and keeps its buffers between calls, so a WRITE BUFFER is
 * visible to a later READ BUFFER. The disk holds no state.
 */
#include "testDevices.h"

#include <algorithm>

#include "sim/host/faults.h"

namespace simtest {
namespace {

sim::ScsiResult checkCondition(uint8_t key, uint8_t asc, uint8_t ascq) {
    sim::ScsiResult r;
    r.status = 0x02;
    r.sense = sim::fixedSense(key, asc, ascq);
    return r;
}

// Data longer than the allocation is cut; shorter data is not padded, which is how a short read
// ends up with a residual.
sim::ScsiResult dataIn(std::vector<uint8_t> data, uint32_t allocation) {
    sim::ScsiResult r;
    if (data.size() > allocation) data.resize(allocation);
    r.dataIn = std::move(data);
    return r;
}

std::vector<uint8_t> standardInquiry(uint8_t type) {
    std::vector<uint8_t> d(36, ' ');
    d[0] = type;
    d[1] = 0;
    d[2] = 0x06;
    d[3] = 0x02;
    // The additional length counts the bytes after byte 4: 36 - 5 = 31.
    d[4] = 31;
    d[5] = d[6] = d[7] = 0;
    return d;
}

}  // namespace

std::vector<uint8_t>& TestEnclosure::buffer(uint8_t id) {
    auto& b = buffers_[id];
    // A buffer gets its pattern on first use and is never empty again, so written data is not
    // overwritten. Byte i is id + i modulo 256.
    if (b.empty()) {
        b.resize(kBufferSize);
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(id + i);
    }
    return b;
}

sim::ScsiResult TestEnclosure::execute(std::span<const uint8_t> cdb, sim::DataDirection direction,
                                       std::span<const uint8_t> out, uint32_t inLength) {
    ++commands;
    cdbs.emplace_back(cdb.begin(), cdb.end());
    switch (cdb[0]) {
    case 0x00:
        return {};
    case 0x12: {
        const uint32_t alloc = (uint32_t{cdb[3]} << 8) | cdb[4];
        if ((cdb[1] & 1) == 0) return dataIn(standardInquiry(0x0D), std::min(alloc, inLength));
        std::vector<uint8_t> page;
        if (cdb[2] == 0x00) {
            page = {0x0D, 0x00, 0x00, 0x02, 0x00, 0x83};
        } else if (cdb[2] == 0x83) {
            page = {0x0D, 0x83, 0x00, 0x00};
            // Logical unit NAA designator first, then the target port one.
            const std::array<uint8_t, 4> lu{0x01, 0x03, 0x00, 0x08};
            page.insert(page.end(), lu.begin(), lu.end());
            // The address is stored big-endian, highest byte first.
            for (int i = 7; i >= 0; --i) page.push_back(static_cast<uint8_t>((sas_ + 0x10) >> (8 * i)));
            const std::array<uint8_t, 4> tp{0x61, 0x93, 0x00, 0x08};
            page.insert(page.end(), tp.begin(), tp.end());
            for (int i = 7; i >= 0; --i) page.push_back(static_cast<uint8_t>(sas_ >> (8 * i)));
            // The page length leaves out the 4-byte header: 28 - 4 = 24, or 0x18.
            page[3] = static_cast<uint8_t>(page.size() - 4);
        } else {
            return checkCondition(0x05, 0x24, 0x00);
        }
        return dataIn(page, std::min(alloc, inLength));
    }
    case 0x3C:
    case 0x3B: {
        if (cdb.size() < 10) return checkCondition(0x05, 0x20, 0x00);
        const uint8_t mode = cdb[1] & 0x1F;
        const uint32_t offset = (uint32_t{cdb[3]} << 16) | (uint32_t{cdb[4]} << 8) | cdb[5];
        const uint32_t length = (uint32_t{cdb[6]} << 16) | (uint32_t{cdb[7]} << 8) | cdb[8];
        std::vector<uint8_t>& b = buffer(cdb[2]);
        if (cdb[0] == 0x3C && mode == 0x03) {
            return dataIn({0x00, 0x00, static_cast<uint8_t>(kBufferSize >> 8), 0x00}, std::min(length, inLength));
        }
        if (mode != 0x01 && mode != 0x02) return checkCondition(0x05, 0x24, 0x00);
        // An offset equal to the size passes and reads zero bytes. Larger ones must be refused
        // here, or the unsigned subtraction below would wrap.
        if (offset > b.size()) return checkCondition(0x05, 0x24, 0x00);
        if (cdb[0] == 0x3C) {
            const size_t n = std::min<size_t>({length, inLength, b.size() - offset});
            return dataIn(std::vector<uint8_t>(b.begin() + offset, b.begin() + offset + n), inLength);
        }
        // A write that does not fit is refused whole, before the copy changes the buffer.
        if (direction != sim::DataDirection::ToDevice || out.size() < length || offset + length > b.size())
            return checkCondition(0x05, 0x24, 0x00);
        std::copy(out.begin(), out.begin() + length, b.begin() + offset);
        return {};
    }
    default:
        return checkCondition(0x05, 0x20, 0x00);
    }
}

sim::ScsiResult TestDisk::execute(std::span<const uint8_t> cdb, sim::DataDirection, std::span<const uint8_t>,
                                  uint32_t inLength) {
    // Anything but TEST UNIT READY and a standard INQUIRY is refused as an unknown opcode, VPD
    // requests included.
    if (cdb[0] == 0x00) return {};
    if (cdb[0] == 0x12 && (cdb[1] & 1) == 0) {
        const uint32_t alloc = (uint32_t{cdb[3]} << 8) | cdb[4];
        return dataIn(standardInquiry(0x00), std::min(alloc, inLength));
    }
    return checkCondition(0x05, 0x20, 0x00);
}

}  // namespace simtest
