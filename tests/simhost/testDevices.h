// Small SCSI targets written for the transport tests: an enclosure-services
// device with a few READ/WRITE BUFFER buffers and a Device Identification
// page, and a disk. They stand in for the emulated expander so the stand-in
// and its server are tested on their own.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "sim/scsiTarget.h"

namespace simtest {

class TestEnclosure : public sim::ScsiTarget {
public:
    explicit TestEnclosure(uint64_t sasAddress) : sas_(sasAddress) {}
    uint8_t peripheralType() const override { return 0x0D; }
    sim::ScsiResult execute(std::span<const uint8_t> cdb, sim::DataDirection direction,
                            std::span<const uint8_t> dataOut, uint32_t dataInLength) override;

    // Buffers are 4096 bytes; reading past the end returns what is there.
    static constexpr size_t kBufferSize = 4096;
    std::vector<uint8_t>& buffer(uint8_t id);
    unsigned commands = 0;
    std::vector<std::vector<uint8_t>> cdbs;  // every CDB seen, in order

private:
    uint64_t sas_;
    std::map<uint8_t, std::vector<uint8_t>> buffers_;
};

class TestDisk : public sim::ScsiTarget {
public:
    uint8_t peripheralType() const override { return 0x00; }
    sim::ScsiResult execute(std::span<const uint8_t> cdb, sim::DataDirection direction,
                            std::span<const uint8_t> dataOut, uint32_t dataInLength) override;
};

}  // namespace simtest
