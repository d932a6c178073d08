// Transport faults the emulator injects between the SCSI generic stand-in and
// a device: what the host would see from a flaky fabric or a failing device,
// without the device model knowing. A fault names what happens and which
// commands it hits; the text form is used on the command line and in a
// device's "faults" file:
//
//   [sgN:]KIND[,at=N][,op=OPCODE][,buf=ID][,times=N]
//
//   KIND  ua               CHECK CONDITION, UNIT ATTENTION (power on or reset)
//         sense=K/ASC/ASCQ CHECK CONDITION with that sense (hex fields)
//         nosense          CHECK CONDITION without sense data
//         timeout          the transport times out (host status DID_TIME_OUT)
//         short=N          the command moves only N bytes (residual count)
//         eio              the SG_IO ioctl itself fails with EIO
//         gone             the device disappears (ENODEV, node removed)
//         powercut=N       the power fails after the device has taken N bytes
//                          of WRITE BUFFER data: the write that crosses N
//                          reaches the device only up to N, is never answered
//                          (time-out), and the device is gone from then on;
//                          its state directory stays as the cut left it
//         flip=N           byte N of the WRITE BUFFER data the device takes
//                          (counted from 0 over every write) arrives inverted,
//                          as from a peer that corrupts what it passes on
//         denied           the node is there but this user may not open it
//                          read-write (EACCES), as for a node owned by root;
//                          it hits no command, so at/op/buf/times do not apply
//   at=N     from the device's Nth command on (1-based; default 1)
//   op=X     only commands with that opcode
//   buf=X    only READ/WRITE BUFFER commands with that buffer ID
//   skip=N   let the first N commands that match pass before firing
//   times=N  fire N times (default 1; 0 means every matching command)
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/scsiTarget.h"

namespace sim {

enum class FaultKind { UnitAttention, Sense, NoSense, Timeout, Short, Eio, Gone, Denied, PowerCut, Flip };

struct FaultRule {
    std::optional<uint32_t> sg;  // device it is for; none: every device
    FaultKind kind = FaultKind::UnitAttention;
    uint8_t senseKey = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;
    uint32_t shortLength = 0;
    uint64_t powerCutBytes = 0;  // powercut=N, and the byte position of flip=N
    uint64_t skip = 0;
    uint64_t at = 1;
    std::optional<uint8_t> opcode;
    std::optional<uint8_t> bufferId;
    uint32_t times = 1;
};

bool parseFault(std::string_view text, FaultRule& out, std::string& error);
std::string describeFault(const FaultRule& rule);

// Reads fault rules from a file (one a line, '#' starts a comment). A missing
// file holds no faults.
bool loadFaultFile(const std::string& path, std::vector<FaultRule>& out, std::string& error);

// Fixed-format sense data (response code 0x70, 18 bytes).
std::vector<uint8_t> fixedSense(uint8_t key, uint8_t asc, uint8_t ascq);

// The faults of one device and its command count.
class FaultInjector {
public:
    void add(const FaultRule& rule) { faults_.push_back({rule, 0}); }
    bool empty() const { return faults_.empty(); }
    // Counts one command and returns the fault that hits it, if any.
    const FaultRule* next(std::span<const uint8_t> cdb);
    uint64_t commands() const { return commands_; }
    // True when a "denied" fault keeps the device's node from being opened.
    bool deniesOpen() const;
    // How many of the `length` bytes of a WRITE BUFFER reach the device
    // before a "powercut" fault cuts the power (all when none is armed).
    uint64_t writeAllowance(uint64_t length);
    // Inverts the bytes of `data` (the next write's data, starting
    // `streamStart` bytes into the write stream) that a "flip" fault names.
    void flipBytes(std::span<uint8_t> data, uint64_t streamStart) const;
    uint64_t writtenBytes() const { return writtenBytes_; }

private:
    struct Armed {
        FaultRule rule;
        uint32_t fired;
        uint64_t matched = 0;
    };
    std::vector<Armed> faults_;
    uint64_t commands_ = 0;
    uint64_t writtenBytes_ = 0;
};

}  // namespace sim
