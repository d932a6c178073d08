/*
 * Answers SCSI command blocks for an enclosure device, a bare buffer-command channel and a disk.
 * Each execute obtains a CommandOutcome and passes it through toResult, which trims data to the
 * host's buffer and sets sense and residual. The enclosure and disk check the block's length
 * before anything else in it, because later steps index it without checking again. The enclosure
 * also remembers the expander's boot count, so that a firmware restart surfaces as one unit
 * attention. INQUIRY answers are built at full size and cut to the allocation length last.
 */
#include "sim/model/scsiTargets.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "sim/model/byteOrder.h"

namespace sim {

namespace scsi {

// The top three bits of the opcode are its group: 0x12 falls in group 0 (6 bytes), 0x3B and 0x3C
// in group 1 (10 bytes). Groups 3, 6 and 7 give 0, which cdbComplete treats as an invalid block.
std::size_t cdbLength(uint8_t opcode) {
    switch (opcode >> 5) {
        case 0: return 6;
        case 1:
        case 2: return 10;
        case 4: return 16;
        case 5: return 12;
        default: return 0;
    }
}

// Two limits apply in turn: the command's own allocation length has already cut outcome.data where
// the handler uses one, and here the host's buffer length cuts it again.
ScsiResult toResult(const CommandOutcome& outcome, DataDirection direction, uint32_t dataInLength) {
    ScsiResult r;
    if (outcome.noResponse) {
        // Nothing answers: the enclosure device has gone from the host.
        r.ioctlErrno = ENODEV;
        // None of the requested bytes arrived, so the residual is the full buffer length.
        r.resid = direction == DataDirection::FromDevice ? static_cast<int32_t>(dataInLength) : 0;
        return r;
    }
    r.status = outcome.status;
    if (outcome.status == kStatusCheckCondition) {
        r.sense = outcome.sense;
        r.driverStatus = 0x08;  // sense data available
    }
    if (direction == DataDirection::FromDevice) {
        // A 36-byte answer into a 96-byte buffer copies 36 bytes and leaves a residual of 60. A
        // longer answer is cut and leaves 0.
        const std::size_t n = std::min<std::size_t>(outcome.data.size(), dataInLength);
        r.dataIn.assign(outcome.data.begin(), outcome.data.begin() + n);
        r.resid = static_cast<int32_t>(dataInLength - n);
    }
    return r;
}

}  // namespace scsi

namespace {

// Text longer than the field is truncated and shorter text is padded with spaces, not NULs. The
// caller must have sized the buffer to at least at + width.
void putText(std::vector<uint8_t>& out, std::size_t at, std::size_t width, const std::string& text) {
    for (std::size_t i = 0; i < width; ++i) out[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
}

// The field pointer names the offending byte of the command block, and the bit when one is given,
// so the initiator can tell which field was refused.
CommandOutcome invalidField(uint16_t byte, std::optional<uint8_t> bit = {}) {
    return CommandOutcome::check(SenseKey::IllegalRequest, kInvalidFieldInCdb, FieldPointer{true, byte, bit});
}

// Length fields inside the data are left as they were. A 36-byte INQUIRY answer cut to 5 bytes
// still says 31 more follow in byte 4, which tells the host how much to ask for next time.
CommandOutcome cut(std::vector<uint8_t> data, uint32_t allocation) {
    if (data.size() > allocation) data.resize(allocation);
    return CommandOutcome::good(std::move(data));
}

// A designation descriptor: code set binary, an 8-byte NAA name.
void addNaa(std::vector<uint8_t>& page, uint8_t byte0, uint8_t byte1, uint64_t name) {
    // The start offset is taken before the resize, since the descriptor is appended. It occupies
    // 12 bytes: a 4-byte header, whose third byte stays zero, and the 8-byte name.
    const std::size_t at = page.size();
    page.resize(at + 12, 0);
    page[at] = byte0;
    page[at + 1] = byte1;
    page[at + 3] = 8;
    setBe64(page, at + 4, name);
}

// Call this after the last descriptor has been added: the page length counts everything behind the
// 4-byte header, so an 8-byte page stores 4.
void finishVpd(std::vector<uint8_t>& page) {
    setBe16(page, 2, static_cast<uint16_t>(page.size() - 4));
}

// The first byte is the peripheral type, which differs between the enclosure (0x0D) and the disk
// (0x00).
std::vector<uint8_t> serialPage(uint8_t type, const std::string& serial) {
    std::vector<uint8_t> p(4 + serial.size(), 0);
    p[0] = type;
    p[1] = 0x80;
    std::copy(serial.begin(), serial.end(), p.begin() + 4);
    finishVpd(p);
    return p;
}

// Used when no serial is configured. The address is printed as 16 zero-padded upper-case hex
// digits, so the serial has a fixed width and follows the address.
std::string defaultSerial(uint64_t sas) {
    char text[24];
    std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(sas));
    return text;
}

// What every command sees before its own checks: a command block of the
// length its opcode group defines.
bool cdbComplete(std::span<const uint8_t> cdb) {
    return !cdb.empty() && scsi::cdbLength(cdb[0]) != 0 && cdb.size() >= scsi::cdbLength(cdb[0]);
}

// Neither device supports NACA (control byte bit 2).
std::optional<CommandOutcome> controlByteFault(std::span<const uint8_t> cdb) {
    // Needs a block that has passed cdbComplete: an unknown group would make the length 0 and the
    // subtraction wrap. The control byte is the last one of the defined length, byte 5 of a 6-byte
    // command, even if the caller passed a longer span.
    const std::size_t last = scsi::cdbLength(cdb[0]) - 1;
    if (cdb[last] & 0x04) return invalidField(static_cast<uint16_t>(last), 2);
    return std::nullopt;
}

}  // namespace

// bootSeen_ starts at the current count, so boots before this target existed raise no unit
// attention. It reads the member expander_, which is declared first and so already initialised;
// the parameter has been moved from by then.
EnclosureTarget::EnclosureTarget(std::shared_ptr<Expander> expander)
    : expander_(std::move(expander)), bootSeen_(expander_->bootCount()) {}

ScsiResult EnclosureTarget::execute(std::span<const uint8_t> cdb, DataDirection direction,
                                    std::span<const uint8_t> dataOut, uint32_t dataInLength) {
    // A stopped expander is tested first, so that no unit attention is latched or consumed while
    // nothing can answer.
    if (!expander_->running()) return scsi::toResult(CommandOutcome::silent(), direction, dataInLength);
    if (expander_->bootCount() != bootSeen_) {
        // The firmware restarted since this initiator last talked to it.
        bootSeen_ = expander_->bootCount();
        // This is a flag, not a counter: several restarts between two commands are reported once.
        unitAttention_ = true;
    }
    // Block faults are returned before the unit attention is looked at, so a malformed command
    // leaves it pending for the next one.
    if (!cdbComplete(cdb)) {
        return scsi::toResult(
            CommandOutcome::check(SenseKey::IllegalRequest, kInvalidOpcode, FieldPointer{true, 0, {}}), direction,
            dataInLength);
    }
    if (auto fault = controlByteFault(cdb)) return scsi::toResult(*fault, direction, dataInLength);
    const uint8_t op = cdb[0];
    // INQUIRY and REQUEST SENSE are answered while a unit attention is
    // pending; every other command reports it once.
    if (unitAttention_ && op != scsi::kOpInquiry && op != scsi::kOpRequestSense) {
        // Cleared before reporting, so the initiator's retry of the same command goes through. The
        // command that receives this answer is not carried out.
        unitAttention_ = false;
        return scsi::toResult(CommandOutcome::check(SenseKey::UnitAttention, kResetOccurred), direction, dataInLength);
    }
    CommandOutcome outcome;
    switch (op) {
        case scsi::kOpInquiry:
            outcome = inquiry(cdb);
            break;
        case scsi::kOpTestUnitReady:
            outcome = CommandOutcome::good();
            break;
        case scsi::kOpRequestSense: {
            std::vector<uint8_t> sense = unitAttention_ ? fixedSense(SenseKey::UnitAttention, kResetOccurred)
                                                        : fixedSense(SenseKey::NoSense, Asc{0, 0});
            // REQUEST SENSE delivers the pending condition as data with good status, and that
            // counts as reporting it. INQUIRY leaves it pending.
            unitAttention_ = false;
            outcome = cut(std::move(sense), cdb[4]);
            break;
        }
        case scsi::kOpReadBuffer:
        case scsi::kOpWriteBuffer:
            // Both opcodes are in the 10-byte group, so cdbComplete has already ensured that
            // first(10) has enough bytes. Anything beyond the tenth byte is dropped.
            outcome = expander_->bufferCommand(cdb.first(10), dataOut);
            break;
        default:
            outcome = CommandOutcome::check(SenseKey::IllegalRequest, kInvalidOpcode, FieldPointer{true, 0, {}});
            break;
    }
    return scsi::toResult(outcome, direction, dataInLength);
}

// Reads bytes 1 to 4, so the caller must have checked the length. The allocation length is
// big-endian in bytes 3 and 4.
CommandOutcome EnclosureTarget::inquiry(std::span<const uint8_t> cdb) {
    const bool evpd = cdb[1] & 0x01;
    const uint8_t page = cdb[2];
    const uint32_t allocation = getBe16(cdb, 3);
    if (cdb[1] & 0x02) return invalidField(1, 1);  // CMDDT is obsolete
    if (!evpd) {
        // A page code has meaning only with EVPD set, so a nonzero one without it is an error in
        // byte 2.
        if (page != 0) return invalidField(2);
        return cut(standardInquiry(), allocation);
    }
    bool known = false;
    std::vector<uint8_t> data = vpdPage(page, known);
    if (!known) return invalidField(2);
    return cut(std::move(data), allocation);
}

std::vector<uint8_t> EnclosureTarget::standardInquiry() {
    const ExpanderConfig& c = expander_->config();
    const ChipModel* model = modelFor(*c.identity.description, c.identity.deviceId);
    std::vector<uint8_t> d(36, 0);
    d[0] = 0x0D;  // enclosure services device
    d[2] = 0x06;  // SPC-4
    d[3] = 0x12;  // HISUP, response data format 2
    // Additional length: the bytes that follow byte 4, here 36 - 5 = 31.
    d[4] = static_cast<uint8_t>(d.size() - 5);
    d[6] = 0x40;  // ENCSERV
    d[7] = 0x02;  // CMDQUE
    putText(d, 8, 8, c.vendor);
    // Without a matching chip model the product reads "Expander SES". putText cuts the text to 16
    // characters, so a long model name can lose the suffix.
    putText(d, 16, 16, std::string(model ? model->name : "Expander") + " SES");
    putText(d, 32, 4, expander_->revisionText());
    return d;
}

// An unsupported page is signalled through known, not through an empty vector; inquiry turns it
// into a check condition.
std::vector<uint8_t> EnclosureTarget::vpdPage(uint8_t page, bool& known) {
    const ExpanderConfig& c = expander_->config();
    known = true;
    switch (page) {
        case 0x00: {
            // The supported page list has to match the cases of this switch, in ascending order. A
            // page added below must be added here too.
            std::vector<uint8_t> p = {0x0D, 0x00, 0, 0, 0x00, 0x80, 0x83, 0x85};
            finishVpd(p);
            return p;
        }
        case 0x80:
            return serialPage(0x0D, c.serial.empty() ? defaultSerial(c.identity.sasAddress) : c.serial);
        case 0x83: {
            std::vector<uint8_t> p = {0x0D, 0x83, 0, 0};
            // The logical unit's name (the firmware's SSP target), then the
            // target port, named with the expander's own SAS address.
            addNaa(p, 0x01, 0x03, expander_->sspTargetAddress());
            // 0x61 is the SAS protocol with a binary code set; 0x93 marks the protocol as valid,
            // associates the name with the target port and types it NAA. With the next descriptor
            // the page is 4 + 12 + 12 + 8 = 36 bytes, so its length field is 32.
            addNaa(p, 0x61, 0x93, c.identity.sasAddress);
            // Relative target port 1.
            p.insert(p.end(), {0x61, 0x94, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01});
            finishVpd(p);
            return p;
        }
        case 0x85: {
            std::vector<uint8_t> p = {0x0D, 0x85, 0, 0};
            auto eth = expander_->ethernet();
            if (eth && c.identity.ethernetConfigured) {
                // The longest dotted address has 15 characters and fills the buffer together with
                // its NUL.
                char text[16];
                std::snprintf(text, sizeof text, "%u.%u.%u.%u", eth->current[0], eth->current[1], eth->current[2],
                              eth->current[3]);
                // Logical unit association, storage configuration service;
                // the address text NUL-terminated and padded to 4 bytes.
                std::vector<uint8_t> address(text, text + std::char_traits<char>::length(text));
                address.push_back(0);
                while (address.size() % 4) address.push_back(0);
                p.insert(p.end(), {0x01, 0x00, 0x00, static_cast<uint8_t>(address.size())});
                p.insert(p.end(), address.begin(), address.end());
            }
            finishVpd(p);
            return p;
        }
        default:
            known = false;
            return {};
    }
}

// Skips the running, control byte and unit attention checks of EnclosureTarget, so traffic here
// never consumes an attention that the enclosure device still has to report. The size test comes
// first because it guards both cdb[0] and first(10).
ScsiResult FirmwareTarget::execute(std::span<const uint8_t> cdb, DataDirection direction,
                                   std::span<const uint8_t> dataOut, uint32_t dataInLength) {
    CommandOutcome outcome = cdb.size() >= 10 && (cdb[0] == scsi::kOpReadBuffer || cdb[0] == scsi::kOpWriteBuffer)
                                 ? expander_->bufferCommand(cdb.first(10), dataOut)
                                 : CommandOutcome::check(SenseKey::IllegalRequest, kInvalidOpcode,
                                                         FieldPointer{true, 0, {}});
    return scsi::toResult(outcome, direction, dataInLength);
}

// The returned pointer shares ownership, so the expander outlives the target if the caller keeps
// it.
std::shared_ptr<Expander> expanderOf(ScsiTarget& target) {
    if (auto* enclosure = dynamic_cast<EnclosureTarget*>(&target)) return enclosure->sharedExpander();
    if (auto* firmware = dynamic_cast<FirmwareTarget*>(&target)) return firmware->sharedExpander();
    return nullptr;
}

ScsiResult DiskTarget::execute(std::span<const uint8_t> cdb, DataDirection direction, std::span<const uint8_t>,
                               uint32_t dataInLength) {
    CommandOutcome outcome;
    // The order of this chain matters: the later branches read cdb[0], the control byte and
    // cdb[4], which exist only once cdbComplete has passed.
    if (!cdbComplete(cdb)) {
        outcome = CommandOutcome::check(SenseKey::IllegalRequest, kInvalidOpcode, FieldPointer{true, 0, {}});
    } else if (auto fault = controlByteFault(cdb)) {
        outcome = *fault;
    } else if (cdb[0] == scsi::kOpInquiry) {
        outcome = inquiry(cdb);
    } else if (cdb[0] == scsi::kOpTestUnitReady) {
        outcome = CommandOutcome::good();
    } else if (cdb[0] == scsi::kOpRequestSense) {
        // The disk keeps no pending condition, so the answer is always "no sense", cut to the
        // allocation length in byte 4.
        outcome = cut(fixedSense(SenseKey::NoSense, Asc{0, 0}), cdb[4]);
    } else {
        outcome = CommandOutcome::check(SenseKey::IllegalRequest, kInvalidOpcode, FieldPointer{true, 0, {}});
    }
    return scsi::toResult(outcome, direction, dataInLength);
}

CommandOutcome DiskTarget::inquiry(std::span<const uint8_t> cdb) {
    const bool evpd = cdb[1] & 0x01;
    const uint8_t page = cdb[2];
    const uint32_t allocation = getBe16(cdb, 3);
    if (cdb[1] & 0x02) return invalidField(1, 1);
    if (!evpd) {
        if (page != 0) return invalidField(2);
        // Byte 0 stays zero, which is the peripheral type of a disk.
        std::vector<uint8_t> d(36, 0);
        d[2] = 0x06;
        d[3] = 0x12;
        d[4] = static_cast<uint8_t>(d.size() - 5);
        d[7] = 0x02;
        putText(d, 8, 8, identity_.vendor);
        putText(d, 16, 16, identity_.product);
        putText(d, 32, 4, identity_.revision);
        return cut(std::move(d), allocation);
    }
    std::vector<uint8_t> p;
    switch (page) {
        case 0x00:
            p = {0x00, 0x00, 0, 0, 0x00, 0x80, 0x83};
            finishVpd(p);
            break;
        case 0x80:
            p = serialPage(0x00, identity_.serial.empty() ? defaultSerial(identity_.sasAddress) : identity_.serial);
            break;
        case 0x83:
            p = {0x00, 0x83, 0, 0};
            addNaa(p, 0x01, 0x03, identity_.sasAddress);
            // The port name is the disk's address plus one, so it differs from the logical unit's
            // name in the descriptor before it.
            addNaa(p, 0x61, 0x93, identity_.sasAddress + 1);
            finishVpd(p);
            break;
        default:
            // Returns directly, so an unknown page never reaches the cut below as an empty but
            // good answer.
            return invalidField(2);
    }
    return cut(std::move(p), allocation);
}

}  // namespace sim
