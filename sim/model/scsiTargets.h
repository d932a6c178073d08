// The SCSI personalities of the emulated devices as the host's SCSI generic
// layer reaches them: the expander's enclosure-services device (peripheral
// type 0x0D), which hands its buffer commands to the expander's firmware, and
// a plain disk (type 0x00) that only stands in the device list.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "sim/model/commandOutcome.h"
#include "sim/model/expander.h"
#include "sim/scsiTarget.h"

namespace sim {

// INQUIRY, REQUEST SENSE and TEST UNIT READY as both personalities answer
// them, and the cut of a data-in answer to the host's buffer.
namespace scsi {
inline constexpr uint8_t kOpTestUnitReady = 0x00;
inline constexpr uint8_t kOpRequestSense = 0x03;
inline constexpr uint8_t kOpInquiry = 0x12;
inline constexpr uint8_t kOpWriteBuffer = 0x3B;
inline constexpr uint8_t kOpReadBuffer = 0x3C;

// Length of the command block that the opcode's group defines (0: unknown).
std::size_t cdbLength(uint8_t opcode);
// Builds the transport result: status, sense, data cut to the host's buffer
// and the residual count.
ScsiResult toResult(const CommandOutcome& outcome, DataDirection direction, uint32_t dataInLength);
}  // namespace scsi

class EnclosureTarget : public ScsiTarget {
public:
    explicit EnclosureTarget(std::shared_ptr<Expander> expander);
    uint8_t peripheralType() const override { return 0x0D; }
    ScsiResult execute(std::span<const uint8_t> cdb, DataDirection direction, std::span<const uint8_t> dataOut,
                       uint32_t dataInLength) override;
    Expander& expander() { return *expander_; }
    std::shared_ptr<Expander> sharedExpander() { return expander_; }

private:
    CommandOutcome inquiry(std::span<const uint8_t> cdb);
    std::vector<uint8_t> standardInquiry();
    std::vector<uint8_t> vpdPage(uint8_t page, bool& known);

    std::shared_ptr<Expander> expander_;
    uint64_t bootSeen_;
    bool unitAttention_ = false;
};

// The firmware's buffer commands without the SCSI device around them: no
// INQUIRY, no unit attention after a reset. A transport that tunnels buffer
// command blocks to the firmware (the Ethernet management port) serves the
// expander through this, next to the enclosure device on the same expander.
class FirmwareTarget : public ScsiTarget {
public:
    explicit FirmwareTarget(std::shared_ptr<Expander> expander) : expander_(std::move(expander)) {}
    uint8_t peripheralType() const override { return 0x0D; }
    ScsiResult execute(std::span<const uint8_t> cdb, DataDirection direction, std::span<const uint8_t> dataOut,
                       uint32_t dataInLength) override;
    std::shared_ptr<Expander> sharedExpander() { return expander_; }

private:
    std::shared_ptr<Expander> expander_;
};

// The expander behind a target that loadDevice made (nullptr for a disk).
std::shared_ptr<Expander> expanderOf(ScsiTarget& target);

struct DiskIdentity {
    uint64_t sasAddress = 0;
    std::string vendor = "TRIVSIM";
    std::string product = "SIM DISK";
    std::string revision = "0001";
    std::string serial;
};

class DiskTarget : public ScsiTarget {
public:
    explicit DiskTarget(DiskIdentity identity) : identity_(std::move(identity)) {}
    uint8_t peripheralType() const override { return 0x00; }
    ScsiResult execute(std::span<const uint8_t> cdb, DataDirection direction, std::span<const uint8_t> dataOut,
                       uint32_t dataInLength) override;

private:
    CommandOutcome inquiry(std::span<const uint8_t> cdb);
    DiskIdentity identity_;
};

}  // namespace sim
