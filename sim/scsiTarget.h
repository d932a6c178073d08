// The boundary between the emulated devices (sim/model) and the transports
// that reach them (sim/host: the SCSI generic stand-in and its server). A
// target sees one SCSI command at a time and answers it as the device would;
// transport-level faults are layered on top by the host side.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sim {

enum class DataDirection { None, ToDevice, FromDevice };

struct ScsiResult {
    uint8_t status = 0;          // SCSI status byte (0 GOOD, 2 CHECK CONDITION)
    uint16_t hostStatus = 0;     // as the SCSI generic driver reports it (e.g. 3 time-out)
    uint16_t driverStatus = 0;   // driver status (e.g. 8 sense available)
    std::vector<uint8_t> sense;  // fixed-format sense data when status is CHECK CONDITION
    std::vector<uint8_t> dataIn; // data returned to the host (at most the host's length)
    int32_t resid = 0;           // requested data-in length minus what was transferred
    int ioctlErrno = 0;          // non-zero: the ioctl itself fails with this errno
};

class ScsiTarget {
public:
    virtual ~ScsiTarget() = default;
    // Peripheral device type of the standard INQUIRY data (0x0D enclosure
    // services, 0x00 direct-access block device).
    virtual uint8_t peripheralType() const = 0;
    // Executes one command. `dataInLength` is the host's buffer length for a
    // FromDevice transfer.
    virtual ScsiResult execute(std::span<const uint8_t> cdb, DataDirection direction,
                               std::span<const uint8_t> dataOut, uint32_t dataInLength) = 0;
};

}  // namespace sim
