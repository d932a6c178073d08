// Identification of the expander behind an Ethernet connection: Gen3 or
// Ostrel from the identification word, then the device signature, revision
// and model. The chip addresses and model tables are those every interface
// library uses (quarnIalShared.h).
#include "quarnIalTcpInternal.h"

namespace ial_tcp {

namespace {

using namespace ial_shared;

// Both IDs lie in 0xC0-0xDF, so commandBlock gives these accesses a full 32-bit address and a
// 16-bit length.
constexpr uint8_t kRegisterBuffer = 0xC2;
constexpr uint8_t kMemoryBuffer = 0xC0;

// Fills the Gen3 part of t.expander from the signature register. A failed read is tried once more,
// and a second failure returns before the descriptor is touched.
QuarnStatus tcpFillGen3SpecificInfo(TcpInstance& t) {
    const char* fn = "tcpFillGen3SpecificInfo";
    uint32_t signature = 0;
    if (readWord(t.link, kRegisterBuffer, GEN3_DEVICE_SIGNATURE, signature) != STATUS_SUCCESS) {
        tcpLog(t.owner, fn, LOG_ERROR, "Reading Device Signature **** FAILED ****");
        tcpLog(t.owner, fn, LOG_INFO, "Retrying to read Device Signature");
        if (readWord(t.link, kRegisterBuffer, GEN3_DEVICE_SIGNATURE, signature) != STATUS_SUCCESS) {
            tcpLog(t.owner, fn, LOG_ERROR, "Retrying to read Device Signature **** FAILED ****");
            return STATUS_FAILURE;
        }
    }
    tcpLog(t.owner, fn, LOG_INFO, "Device Signature is 0x%08x", signature);
    ExpanderDescriptor& d = t.expander;
    // The upper half of the signature is the device ID and the next byte the revision: 0x12345678
    // gives 0x1234 and 0x56. The lowest byte is not used.
    d.deviceId = static_cast<uint16_t>(signature >> 16);
    d.revisionId = static_cast<uint8_t>(signature >> 8);
    // The decoder receives only the descriptor, so both IDs must be stored before this call.
    productIDAndRevDecode(&d);
    // familyName is a pointer that may be null, which %s must not receive.
    tcpLog(t.owner, fn, LOG_INFO, "Device found is %s", d.familyName != nullptr ? d.familyName : "Unknown");
    tcpLog(t.owner, fn, LOG_INFO, "Expander Revision Id is %s", d.revisionName);
    tcpLog(t.owner, fn, LOG_INFO, "Expander Type is %s", d.typeName);
    return STATUS_SUCCESS;
}

// The Ostrel identification; every step logs its text, and the same text
// marked failed when it fails.
class OstrelSteps {
public:
    explicit OstrelSteps(TcpInstance& t) : t_(t) {}

    // Returns false on a failed access, so callers can chain steps with || and stop at the first
    // failure. The same holds for write().
    bool read(const char* text, uint32_t address, uint32_t& value) {
        tcpLog(t_.owner, fn, LOG_INFO, "%s", text);
        return ok(text, readWord(t_.link, kRegisterBuffer, address, value));
    }
    bool write(const char* text, uint32_t address, uint32_t value) {
        tcpLog(t_.owner, fn, LOG_INFO, "%s", text);
        return ok(text, writeWord(t_.link, kRegisterBuffer, address, value));
    }
    // Sets `bit` in MISC_CONFIG_REG and reads back whether it stayed set.
    bool probeSticky(const char* readText, const char* writeText, const char* rereadText, uint32_t bit, bool& sticky) {
        uint32_t misc = 0;
        // The order matters and short-circuiting keeps it: read, write back with `bit` added so
        // the other bits keep their values, then read again into the same variable. A failed step
        // returns false and leaves `sticky` as the caller set it.
        if (!read(readText, OSTREL_MISC_CONFIG_REG, misc) || !write(writeText, OSTREL_MISC_CONFIG_REG, misc | bit) ||
            !read(rereadText, OSTREL_MISC_CONFIG_REG, misc))
            return false;
        // `misc` now holds the second read, so this tests what the chip kept, not what was
        // written.
        sticky = (misc & bit) != 0;
        return true;
    }

    // Public because tcpFillOstrelSpecificInfo uses the same name for its own log records.
    static constexpr const char* fn = "tcpFillOstrelSpecificInfo";

private:
    bool ok(const char* text, QuarnStatus s) {
        if (s != STATUS_SUCCESS) tcpLog(t_.owner, fn, LOG_ERROR, "%s **** FAILED ****", text);
        return s == STATUS_SUCCESS;
    }
    TcpInstance& t_;
};

QuarnStatus tcpFillOstrelSpecificInfo(TcpInstance& t) {
    const char* fn = OstrelSteps::fn;
    OstrelSteps steps(t);
    ExpanderDescriptor& d = t.expander;

    uint32_t signature = 0;
    if (!steps.read("Reading Ostrel Device Signature", OSTREL_DEVICE_SIGNATURE, signature)) return STATUS_FAILURE;
    tcpLog(t.owner, fn, LOG_INFO, "Ostrel Device Signature is 0x%08x", signature);
    d.deviceId = static_cast<uint16_t>(signature >> 16);
    d.revisionId = static_cast<uint8_t>(signature >> 8);

    const OstrelStepping stepping = ostrelStepping(d.revisionId);
    // An unknown stepping ends the identification here, with the revision text set but no model
    // looked up. An unknown model further down is different: it gets a placeholder text and still
    // counts as success.
    if (stepping == OstrelStepping::Unknown) {
        quarn_copyText(d.revisionName, "Unknown Revision");
        tcpLog(t.owner, fn, LOG_INFO, "Expander Revision Id is %s", d.revisionName);
        return STATUS_FAILURE;
    }
    // The revision byte alone settles the steppings other than B; for B the chip has to be probed
    // through its configuration register.
    if (stepping != OstrelStepping::B) {
        setOstrelRevisionA(d, stepping);
    } else {
        bool b0b1 = false;
        bool b2 = false;
        if (!steps.probeSticky(
                "Reading Miscellaneous Config register for identifying Ostrel boards",
                "Clearing Flash Bad Signature bit in Miscellaneous Config register for identifying Ostrel boards",
                "Re-reading Miscellaneous Config register for identifying Ostrel boards", MISC_STICKY_B0B1, b0b1))
            return STATUS_FAILURE;
        // The second probe, with its extra register write, runs only when the first bit did not
        // stay set. If b0b1 is true, b2 therefore keeps its initial false, and setOstrelRevisionB
        // never sees both true.
        if (!b0b1 &&
            !steps.probeSticky("Reading Miscellaneous Config register for identifying Ostrel B2 and B3 boards",
                               "Clearing Flash Bad Signature bit in Miscellaneous Config register for identifying "
                               "Ostrel B2 and B3 boards",
                               "Reading Miscellaneous Config register after clearing Flash Bad Signature bit for "
                               "identifying Ostrel B2 and B3 boards",
                               MISC_STICKY_B2, b2))
            return STATUS_FAILURE;
        setOstrelRevisionB(d, b0b1, b2);
    }
    tcpLog(t.owner, fn, LOG_INFO, "Expander Revision Id is %s", d.revisionName);

    // May be null for a device ID without a model; the switch device replaces the result below.
    const OstrelModel* model = ostrelModel(d.deviceId);
    // This device ID alone does not settle the model, so one byte from chip memory decides between
    // two. If it cannot be read, the function returns without setting a type name.
    if (d.deviceId == OSTREL_SWITCH_DEVICE_ID) {
        tcpLog(t.owner, fn, LOG_INFO, "Reading 1 Dword from 0x%08x memory location", OSTREL_SWITCH_ID_REG);
        uint8_t marker = 0;
        if (t.link.readBytes(kMemoryBuffer, OSTREL_SWITCH_ID_REG, std::span<uint8_t>(&marker, 1)) != STATUS_SUCCESS) {
            tcpLog(t.owner, fn, LOG_ERROR, "Reading 1 Dword from 0x%08x memory location **** FAILED ****",
                   OSTREL_SWITCH_ID_REG);
            return STATUS_READ_FAILED;
        }
        model = &ostrelSwitchModel(marker == OSTREL_SWITCH_MARKER);
    }
    if (model != nullptr) {
        quarn_copyText(d.typeName, model->typeName);
        d.familyCode = model->familyCode;
    } else {
        quarn_copyText(d.typeName, "Unknown Expander");
    }
    tcpLog(t.owner, fn, LOG_INFO, "Expander Type is %s", d.typeName);
    return STATUS_SUCCESS;
}

}  // namespace

// Chooses the family from one register word and lets the matching function fill t.expander. The
// SAS address is already there, because getExpandersImpl runs the discovery exchange first.
QuarnStatus tcpIdentifyExpander(TcpInstance& t) {
    const char* fn = "quarn_ial_getExpanders";
    tcpLog(t.owner, fn, LOG_INFO, "Identifying Expander as Gen2 or Gen3");
    uint32_t word = 0;
    // The result must be checked before `word` is used: its initial zero would otherwise select
    // the Ostrel branch after a failed read.
    if (readWord(t.link, kRegisterBuffer, GEN3_IDENTIFICATION_WORD, word) != STATUS_SUCCESS) {
        tcpLog(t.owner, fn, LOG_ERROR, "Identifying Expander as Gen2 or Gen3 **** FAILED ****");
        tcpLog(t.owner, fn, LOG_INFO, "Retrying to identify Expander as Gen2 or Gen3");
        // A word that could not be read tells nothing about the family.
        if (readWord(t.link, kRegisterBuffer, GEN3_IDENTIFICATION_WORD, word) != STATUS_SUCCESS) {
            tcpLog(t.owner, fn, LOG_ERROR, "Retrying to identify Expander as Gen2 or Gen3 **** FAILED ****");
            return STATUS_FAILURE;
        }
    }
    // A non-zero word means Gen3, and zero, when actually read from the chip, means Ostrel.
    if (word != 0) {
        tcpLog(t.owner, fn, LOG_INFO, "Reading Device Signature");
        uint32_t signature = 0;
        if (readWord(t.link, kRegisterBuffer, GEN3_DEVICE_SIGNATURE, signature) != STATUS_SUCCESS) {
            tcpLog(t.owner, fn, LOG_ERROR, "Reading Device Signature **** FAILED ****");
            return STATUS_FAILURE;
        }
        tcpLog(t.owner, fn, LOG_INFO, "Reading Expander specific information");
        return tcpFillGen3SpecificInfo(t);
    }
    tcpLog(t.owner, fn, LOG_INFO, "Device is Ostrel. Reading device specific information");
    return tcpFillOstrelSpecificInfo(t);
}

}  // namespace ial_tcp
