// Identification of one in-band device: firmware signature, chip family,
// device ID and revision, board name, SAS address and Ethernet settings.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "quarn/quarnBytes.h"
#include "quarnIalSasCdb.h"
#include "quarnIalSasInternal.h"
#include "quarnIalShared.h"

namespace ial_sas {

namespace {

using ial_shared::GEN3_DEVICE_SIGNATURE;
using ial_shared::OSTREL_DEVICE_SIGNATURE;
using ial_shared::OSTREL_MISC_CONFIG_REG;
using ial_shared::OSTREL_SWITCH_ID_REG;

// getSignature compares these with the little-endian word at offset 4. The first two are looked
// for through BUFFER_FW_FLASH, and SIG_TOLM only through BUFFER_FLASH once neither of them
// matched.
constexpr uint32_t SIG_GEN3 = 0xC0EABAA0;
constexpr uint32_t SIG_OSTREL = 0xB0EABCA7;
constexpr uint32_t SIG_TOLM = 0x5AEAA55A;

constexpr uint32_t OSTREL_SAS_HIGH = 0xB0000048;
constexpr uint32_t OSTREL_SAS_LOW = 0xB000004C;
constexpr uint32_t GEN3_SAS_HIGH = 0xC0000048;
constexpr uint32_t GEN3_SAS_LOW = 0xC000004C;
constexpr uint32_t ETH_STATUS_REG = 0x424000C0;

constexpr uint16_t PAGE_MFG_CONFIG = 0xFF01;
constexpr uint16_t PAGE_ETH_OSTREL = 0xFF10;
constexpr uint16_t PAGE_ETH_GEN3 = 0xFF27;
constexpr uint16_t PAGE_MAC_GEN3 = 0xFE05;

// Chip access of the identification steps: one READ or WRITE BUFFER each.
class SasChip final : public ial_shared::ChipAccess {
public:
    // Keeps a reference, so the target must outlive the adapter. readWord and writeWord below
    // build one on the stack for a single access, which meets that.
    explicit SasChip(const SasTarget& t) : t_(t) {}
    // The size comes from the span, and the order changes on the way down: quarn_ial_readData
    // takes the length before the address.
    QuarnStatus readBytes(uint8_t bufferId, uint32_t address, std::span<uint8_t> dest) override {
        return quarn_ial_readData(t_, bufferId, dest.data(), static_cast<uint32_t>(dest.size()), address, 0);
    }
    QuarnStatus writeBytes(uint8_t bufferId, uint32_t address, std::span<const uint8_t> source) override {
        return quarn_ial_writeData(t_, bufferId, source.data(), static_cast<uint32_t>(source.size()), address, 0);
    }

private:
    const SasTarget& t_;
};

// 32-bit chip words (little-endian) through a memory or register buffer ID.
QuarnStatus readWord(const SasTarget& t, uint8_t bufferId, uint32_t address, uint32_t& value) {
    SasChip chip(t);
    return ial_shared::readWord(chip, bufferId, address, value);
}

// Writes the whole word, so a caller that wants to change one bit has to read the register first
// and pass the other bits back, as the stepping probe in identifyOstrel does.
QuarnStatus writeWord(const SasTarget& t, uint8_t bufferId, uint32_t address, uint32_t value) {
    SasChip chip(t);
    return ial_shared::writeWord(chip, bufferId, address, value);
}

// A manufacturing page: its 4-byte header (length and ID, little-endian),
// then the page itself (header included) of that length.
struct PageHeader {
    // The length counts the header too, so byte offsets into a page read by readPage start at the
    // header and the first payload byte is 4.
    uint16_t length = 0;
    uint16_t id = 0;
};

// The page ID travels in the offset argument, as manufacturing pages are addressed by ID. Bytes 20
// 00 01 FF decode to length 32 and ID 0xFF01. On a failed read h is left untouched, so a fresh
// PageHeader keeps length 0.
QuarnStatus readPageHeader(const SasTarget& t, uint16_t pageId, PageHeader& h) {
    uint8_t b[4];
    const QuarnStatus rc = quarn_ial_readData(t, BUFFER_MFG_PAGE, b, 4, pageId, 1);
    if (rc != STATUS_SUCCESS) return rc;
    h.length = static_cast<uint16_t>(b[0] | b[1] << 8);
    h.id = static_cast<uint16_t>(b[2] | b[3] << 8);
    return STATUS_SUCCESS;
}

// Reads the page again from its first byte, header included, with the length taken from
// readPageHeader. A zero length is reported as a failed read without sending a command, and the
// buffer is sized before the read because data() must point at length writable bytes.
QuarnStatus readPage(const SasTarget& t, uint16_t pageId, uint16_t length, std::vector<uint8_t>& page) {
    page.assign(length, 0);
    if (length == 0) return STATUS_READ_FAILED;
    return quarn_ial_readData(t, BUFFER_MFG_PAGE, page.data(), length, pageId, 1);
}

// Board name from page 0xFF01; family 3 uses the board name alone, the
// others "board (model)".
QuarnStatus fillBoardName(SasProbe& p, const char* function, bool gen3) {
    const QuarnInstance* owner = p.target.owner;
    const bool isSwitch = p.image.familyCode == FAMILY_OSTREL_SWITCH;
    std::string board;
    sasLog(owner, function, LOG_INFO, "Reading Report Manufacturer Configuration Page header");
    PageHeader h;
    QuarnStatus rc = readPageHeader(p.target, PAGE_MFG_CONFIG, h);
    // Only Gen3 also insists that the header echoes the requested ID; for Ostrel a nonzero length
    // is enough.
    const bool headerOk = rc == STATUS_SUCCESS && h.length != 0 && (!gen3 || h.id == PAGE_MFG_CONFIG);
    if (!headerOk) {
        // fillIpAddr reads this flag later to choose its message: false makes a missing Ethernet
        // page a consequence of a blank manufacturing region, true makes it a problem of its own.
        p.fillIpAddrFlag = false;
        sasLog(owner, function, LOG_ERROR, "Unable to read report manufacture page Header **** FAILED ****");
        board = isSwitch ? "Unknown Switch" : "Unknown";
    } else {
        sasLog(owner, function, LOG_INFO, "Reading Report Manufacturer Configuration Page data");
        std::vector<uint8_t> page;
        rc = readPage(p.target, PAGE_MFG_CONFIG, h.length, page);
        if (rc != STATUS_SUCCESS) {
            sasLog(owner, function, LOG_ERROR, "Unable to read report manufacture page data **** FAILED ****");
            board = isSwitch ? "Unknown Switch" : (gen3 ? "Unknown " : "Unknown");
        } else {
            board = sasBoardName(page);
            p.fillIpAddrFlag = true;
        }
    }
    if (isSwitch) {
        quarn_copyText(p.image.typeName, board.c_str());
    } else {
        // typeName holds the model at this point and is replaced by the combined text: board "X1"
        // and model "M2" give "X1 (M2)". A second run on the same probe would wrap the result
        // again, as "X1 (X1 (M2))".
        char model[TYPE_NAME_LEN];
        quarn_copyText(model, p.image.typeName);
        const std::string combined = board + " (" + model + ")";
        quarn_copyText(p.image.typeName, combined.c_str());
    }
    return STATUS_SUCCESS;
}

// One signature word supplies both the revision and the device ID. The revision may stay unknown
// without failing the call, but an unknown device ID ends it with STATUS_INVALID_EXPANDER_TYPE,
// because the later steps choose their registers and pages by the family derived from it.
QuarnStatus identifyOstrel(SasProbe& p) {
    static const char* const fn = "quarn_ial_getExpanderIDAndRevision";
    const QuarnInstance* owner = p.target.owner;
    uint32_t word = 0;
    QuarnStatus rc = readWord(p.target, BUFFER_MEMORY, OSTREL_DEVICE_SIGNATURE, word);
    if (rc != STATUS_SUCCESS) {
        sasLog(owner, fn, LOG_ERROR,
               "Unable to read %d bytes of data at 0x%08x offset using 0x%x Buffer ID **** FAILED ****",
               4, OSTREL_DEVICE_SIGNATURE, BUFFER_MEMORY);
        return rc;
    }
    sasLog(owner, fn, LOG_INFO, "DeviceSignatureAddress(0x%08x) value is 0x%08x",
           OSTREL_DEVICE_SIGNATURE, word);

    // Bits 8 to 15 are the revision and bits 16 to 31 the device ID, so a word of 0x12345678 gives
    // revision 0x56 and, further down, ID 0x1234.
    const uint8_t revision = static_cast<uint8_t>(word >> 8);
    p.image.revisionId = revision;
    const ial_shared::OstrelStepping stepping = ial_shared::ostrelStepping(revision);
    if (stepping == ial_shared::OstrelStepping::Unknown) {
        quarn_copyText(p.image.revisionName, "Unknown Revision");
    } else if (stepping != ial_shared::OstrelStepping::B) {
        ial_shared::setOstrelRevisionA(p.image, stepping);
    } else {
        // The B steppings differ in which MISC_CONFIG_REG bits stick; a
        // failed step leaves the revision name unset.
        auto probeBit = [&](uint32_t bit, bool& set) -> bool {
            // One probe is read, set, read again. It returns false when an access fails and
            // reports the outcome through set, so "bit did not stick" and "could not tell" remain
            // distinct.
            uint32_t v = 0;
            if (readWord(p.target, BUFFER_REGISTER, OSTREL_MISC_CONFIG_REG, v) != STATUS_SUCCESS) {
                sasLog(owner, fn, LOG_ERROR,
                       "Reading %d bytes of MISC_CONFIG_REG at 0x%08x offset using 0x%x buffer ID **** FAILED ****",
                       4, OSTREL_MISC_CONFIG_REG, BUFFER_REGISTER);
                return false;
            }
            // Writing v | bit hands the other bits back as they were read. The probe does not
            // clear the bit afterwards, so a chip that keeps it is left with it set.
            if (writeWord(p.target, BUFFER_REGISTER, OSTREL_MISC_CONFIG_REG, v | bit) != STATUS_SUCCESS) {
                sasLog(owner, fn, LOG_ERROR,
                       "Writing %d bytes of MISC_CONFIG_REG at 0x%08x offset using 0x%x buffer ID **** FAILED ****",
                       4, OSTREL_MISC_CONFIG_REG, BUFFER_REGISTER);
                return false;
            }
            if (readWord(p.target, BUFFER_REGISTER, OSTREL_MISC_CONFIG_REG, v) != STATUS_SUCCESS) {
                sasLog(owner, fn, LOG_ERROR,
                       "Reading %d bytes of MISC_CONFIG_REG at 0x%08x offset using 0x%x buffer ID **** FAILED ****",
                       4, OSTREL_MISC_CONFIG_REG, BUFFER_REGISTER);
                return false;
            }
            // Only the value read back after the write tells the steppings apart; testing the
            // first read would show the earlier state of the register instead of whether the bit
            // can be set.
            set = (v & bit) != 0;
            return true;
        };
        bool b0b1 = false;
        bool b2 = false;
        // The second probe runs only if the first one worked and its bit did not stick. When the
        // first bit sticks, b2 stays false and MISC_STICKY_B2 is never written. If a probe that
        // runs fails, setOstrelRevisionB is skipped.
        if (probeBit(ial_shared::MISC_STICKY_B0B1, b0b1) && (b0b1 || probeBit(ial_shared::MISC_STICKY_B2, b2)))
            ial_shared::setOstrelRevisionB(p.image, b0b1, b2);
    }
    sasLog(owner, fn, LOG_INFO, "Expander Revision is %s ", p.image.revisionName);

    const uint16_t id = static_cast<uint16_t>(word >> 16);
    p.image.deviceId = id;
    bool known = false;
    if (id == ial_shared::OSTREL_SWITCH_DEVICE_ID) {
        uint32_t v = 0;
        // This device ID alone does not settle the model, so the low 16 bits of a further register
        // decide between two table entries. A failed read ends identification, as there would be
        // no family code to go on with.
        if (readWord(p.target, BUFFER_REGISTER, OSTREL_SWITCH_ID_REG, v) != STATUS_SUCCESS)
            return STATUS_READ_FAILED;
        const auto& model = ial_shared::ostrelSwitchModel((v & 0xFFFF) == ial_shared::OSTREL_SWITCH_MARKER);
        quarn_copyText(p.image.typeName, model.typeName);
        p.image.familyCode = model.familyCode;
        known = true;
    } else if (const ial_shared::OstrelModel* m = ial_shared::ostrelModel(id)) {
        quarn_copyText(p.image.typeName, m->typeName);
        p.image.familyCode = m->familyCode;
        known = true;
    }
    if (!known) {
        quarn_copyText(p.image.typeName, "Unknown Expander");
        return STATUS_INVALID_EXPANDER_TYPE;
    }
    // Other families found in the model table keep the type name from the table and skip the
    // manufacturing page, which also means fillBoardName does not touch fillIpAddrFlag for them.
    if (p.image.familyCode == FAMILY_OSTREL || p.image.familyCode == FAMILY_OSTREL_SWITCH) {
        rc = fillBoardName(p, fn, false);
        if (rc != STATUS_SUCCESS) return rc;
    }
    sasLog(owner, fn, LOG_INFO, "Expander type is %s ", p.image.typeName);
    return STATUS_SUCCESS;
}

// Gen3 counterpart of identifyOstrel. The signature word is split the same way, but no register is
// probed for the stepping: productIDAndRevDecode works on the image, so revisionId and deviceId
// have to be stored before it is called.
QuarnStatus identifyGen3(SasProbe& p) {
    static const char* const fn = "quarn_ial_getExpanderIDAndRevisionGen3";
    const QuarnInstance* owner = p.target.owner;
    uint32_t word = 0;
    const QuarnStatus rc = readWord(p.target, BUFFER_MEMORY, GEN3_DEVICE_SIGNATURE, word);
    if (rc != STATUS_SUCCESS) {
        sasLog(owner, fn, LOG_ERROR,
               "Unable to read %d bytes of data at 0x%08x offset using 0x%x Buffer ID **** FAILED ****",
               4, GEN3_DEVICE_SIGNATURE, BUFFER_MEMORY);
        return rc;
    }
    sasLog(owner, fn, LOG_INFO, "DeviceSignatureAddress(0x%08x) value is 0x%08x",
           GEN3_DEVICE_SIGNATURE, word);
    p.image.revisionId = static_cast<uint8_t>(word >> 8);
    p.image.deviceId = static_cast<uint16_t>(word >> 16);
    productIDAndRevDecode(&p.image);
    sasLog(owner, fn, LOG_INFO, "Device found is %s ", p.image.familyName);
    // The comparison relies on the numeric order of the family codes: everything from
    // FAMILY_OSTREL to FAMILY_SKIV is accepted. A new family code outside that range would be
    // rejected here until the bounds are changed.
    if (p.image.familyCode < FAMILY_OSTREL || p.image.familyCode > FAMILY_SKIV) {
        // An unknown device ID leaves no family to drive the chip library.
        sasLog(owner, fn, LOG_ERROR, "Unknown Gen3 device ID 0x%x **** FAILED ****", p.image.deviceId);
        return STATUS_INVALID_EXPANDER_TYPE;
    }
    const QuarnStatus nameRc = fillBoardName(p, fn, true);
    if (nameRc != STATUS_SUCCESS) return nameRc;
    sasLog(owner, fn, LOG_INFO, "Expander Type is %s ", p.image.typeName);
    return STATUS_SUCCESS;
}

// Both halves are collected locally and copied to the image only after the second read succeeds,
// so a failure on the low word cannot leave a new high half beside an old low half.
QuarnStatus readSasHalves(SasProbe& p, const char* fn, uint32_t highAddr, uint32_t lowAddr) {
    const QuarnInstance* owner = p.target.owner;
    uint32_t halves[2] = {0, 0};
    const uint32_t addrs[2] = {highAddr, lowAddr};
    const char* const names[2] = {"High", "Low"};
    for (int i = 0; i < 2; ++i) {
        sasLog(owner, fn, LOG_INFO, "Reading %d bytes using 0x%x buffer ID at 0x%08x offset for SAS address %s",
               4, BUFFER_REGISTER, addrs[i], names[i]);
        const QuarnStatus rc = readWord(p.target, BUFFER_REGISTER, addrs[i], halves[i]);
        if (rc != STATUS_SUCCESS) {
            sasConsole(" **** OSAL SAS Device Read data FAILED");
            sasLog(owner, fn, LOG_ERROR,
                   "Unable to read %d bytes using 0x%x buffer ID at 0x%08x offset for SAS address %s **** FAILED ****",
                   4, BUFFER_REGISTER, addrs[i], names[i]);
            return rc;
        }
        sasLog(owner, fn, LOG_INFO, "SAS address %s 0x%08x ", names[i], halves[i]);
    }
    p.image.sasAddressHigh = halves[0];
    p.image.sasAddressLow = halves[1];
    return STATUS_SUCCESS;
}

// This family gets its SAS address from VPD page 0x83, the SCSI device identification page,
// instead of from chip registers.
QuarnStatus fillTolmInfo(SasProbe& p) {
    static const char* const fn = "quarn_ial_fillTolmSpecificInfo";
    sasLog(p.target.owner, fn, LOG_INFO, "Reading VPD page");
    uint8_t page[255];
    uint32_t received = 0;
    const QuarnStatus rc = sasInquiryVpd(p.target, 0x83, page, &received);
    if (rc != STATUS_SUCCESS) {
        sasLog(p.target.owner, fn, LOG_ERROR, "Unable to read VPD page **** FAILED ****");
        return rc;
    }
    // The span ends at the bytes actually received, since the rest of the buffer was never
    // initialised. An address of 0 counts as "none found" and becomes a read failure.
    const uint64_t address = getSASAddress(std::span<const uint8_t>(page, received));
    if (address == 0) {
        sasLog(p.target.owner, fn, LOG_ERROR, "No target port SAS address in VPD page **** FAILED ****");
        return STATUS_READ_FAILED;
    }
    // Split to match the two-word form the register path stores: 0x5000123456789ABC becomes high
    // 0x50001234 and low 0x56789ABC.
    p.image.sasAddressHigh = static_cast<uint32_t>(address >> 32);
    p.image.sasAddressLow = static_cast<uint32_t>(address);
    sasLog(p.target.owner, fn, LOG_INFO, "Sas Address %08x%08x", p.image.sasAddressHigh,
           p.image.sasAddressLow);
    return STATUS_SUCCESS;
}

// The value -1 keeps "not known" apart from 0, which the code treats as DHCP off. Code that tests
// only for nonzero will take it for enabled.
void markEthernetUnknown(ExpanderDescriptor& image) {
    image.dhcpState = -1;
    quarn_copyText(image.ipAddress, "Unknown");
    quarn_copyText(image.subnetMask, "Unknown");
    quarn_copyText(image.gateway, "Unknown");
    quarn_copyText(image.macAddress, "Unknown");
}

void logEthernet(const QuarnInstance* owner, const char* fn, const ExpanderDescriptor& image) {
    sasLog(owner, fn, LOG_INFO, "IP Address = %s", image.ipAddress);
    sasLog(owner, fn, LOG_INFO, "Subnet Mask = %s", image.subnetMask);
    sasLog(owner, fn, LOG_INFO, "Gateway = %s", image.gateway);
    sasLog(owner, fn, LOG_INFO, "MAC Address = %s", image.macAddress);
    sasLog(owner, fn, LOG_INFO, "%s", image.dhcpState != 0 ? "DHCP Status = ENABLED" : "DHCP Status = DISABLED");
}

// The Ethernet page of either family. Ostrel: page 0xFF10 with its MAC;
// Gen3: page 0xFF27 with the MAC from page 0xFE05.
QuarnStatus fillIpAddr(SasProbe& p, bool gen3) {
    const char* fn = gen3 ? "quarn_ial_fillIpAddrGen3" : "quarn_ial_fillIpAddr";
    const QuarnInstance* owner = p.target.owner;
    const uint16_t pageId = gen3 ? PAGE_ETH_GEN3 : PAGE_ETH_OSTREL;
    ExpanderDescriptor& image = p.image;
    // The cached page is emptied first and filled only at the very end, so each early return
    // leaves ethPageLength at 0 and no bytes of a former page can be mistaken for current ones.
    image.ethPageLength = 0;
    std::memset(image.ethPage, 0, sizeof image.ethPage);

    sasLog(owner, fn, LOG_INFO, "Reading Ethernet Config page header");
    PageHeader h;
    QuarnStatus rc = readPageHeader(p.target, pageId, h);
    // The page must hold every field decoded below and fit the cache that
    // the set path writes back whole.
    const bool usable = rc == STATUS_SUCCESS && h.length >= SAS_ETH_PAGE_MIN &&
                        h.length <= (gen3 ? ETH_PAGE_LEN - 1 : ETH_PAGE_LEN);
    if (!usable) {
        // A readable manufacturing page means the flash is populated, so a missing Ethernet page
        // deserves a warning of its own; otherwise one log line about the blank region is enough.
        if (p.fillIpAddrFlag) {
            if (gen3)
                sasLog(owner, fn, LOG_WARN, "Unable to read ethernet page Header **** FAILED ****");
            else
                sasLog(owner, fn, LOG_ERROR, "Unable to read ethernet page Header**** FAILED ****");
            const SharedVars* shared = owner != nullptr ? owner->sharedVars : nullptr;
            // The console warning is held back only by a nonzero forceFlag. With no owner or no
            // shared variables there is no such flag to consult, and the warning is printed.
            if (shared == nullptr || shared->forceFlag == 0) {
                sasLog(owner, fn, LOG_WARN, "%s",
                       gen3 ? "Ethernet Configuration Page (0xFF27) not found in Flash"
                            : "Ethernet Configuration Page (0xFF10) not found in Flash ");
                std::fputs(gen3 ? "\n\nWARN: Ethernet Configuration Page (0xFF27) not found in flash\n"
                                : "\n\nWARN: Ethernet Configuration Page (0xFF10) not found in flash\n",
                           stdout);
                std::fflush(stdout);
            }
        } else {
            sasLog(owner, fn, LOG_WARN, "Unable to read Ethernet parameters as Manufacturing Region is blank.");
        }
        markEthernetUnknown(image);
        logEthernet(owner, fn, image);
        return STATUS_SUCCESS;
    }

    sasLog(owner, fn, LOG_INFO, "Reading Ethernet Config page data");
    std::vector<uint8_t> page;
    rc = readPage(p.target, pageId, h.length, page);
    if (rc != STATUS_SUCCESS) {
        sasLog(owner, fn, LOG_ERROR, "Unable to read ethernet data **** FAILED ****");
        return rc;
    }
    // Passing !gen3 takes the MAC from this page for Ostrel only. For Gen3 the field is left alone
    // here and set by the block below.
    sasDecodeEthernetPage(page, image, !gen3);

    if (gen3) {
        PageHeader mh;
        std::vector<uint8_t> macPage;
        rc = readPageHeader(p.target, PAGE_MAC_GEN3, mh);
        // The MAC occupies bytes 4 to 9, right after the header, so the page needs at least 10
        // bytes. A shorter one is turned into a read failure to share the error path.
        if (rc == STATUS_SUCCESS && mh.length >= 10) rc = readPage(p.target, PAGE_MAC_GEN3, mh.length, macPage);
        else if (rc == STATUS_SUCCESS) rc = STATUS_READ_FAILED;
        // A missing MAC is not fatal: it becomes "Unknown" and the addresses already decoded are
        // kept. rc is not returned from this branch.
        if (rc != STATUS_SUCCESS) {
            sasLog(owner, fn, LOG_ERROR, "Unable to read ethernet data**** FAILED ****");
            quarn_copyText(image.macAddress, "Unknown");
        } else {
            char mac[MAC_ADDRESS_LEN];
            std::snprintf(mac, sizeof mac, "%u.%u.%u.%u.%u.%u", macPage[4], macPage[5], macPage[6],
                          macPage[7], macPage[8], macPage[9]);
            quarn_copyText(image.macAddress, mac);
        }
    }

    // With DHCP on, the addresses stored in the page are not the ones in use, so the current one
    // is asked for through VPD page 0x85, management network addresses. The mask and gateway
    // decoded earlier are then overwritten with "Unknown", as only the address text is taken from
    // the reply.
    if (image.dhcpState != 0) {
        sasLog(owner, fn, LOG_INFO, "Reading VPD page");
        uint8_t vpd[255];
        uint32_t received = 0;
        rc = sasInquiryVpd(p.target, 0x85, vpd, &received);
        if (rc != STATUS_SUCCESS) {
            sasLog(owner, fn, LOG_ERROR, "Unable to read VPD page **** FAILED ****");
            return rc;
        }
        // The first network address descriptor's text, as far as it came back.
        char ip[IP_TEXT_LEN] = {};
        // The text starts at byte 8, after the 4-byte page header and the 4-byte descriptor
        // header. With 20 bytes received at most 12 are copied; with 8 or fewer none are, which
        // ends as "Unknown". The limit of IP_TEXT_LEN - 1 leaves the last zero of the cleared
        // array as terminator.
        if (received > 8) std::memcpy(ip, vpd + 8, std::min<size_t>(received - 8, IP_TEXT_LEN - 1));
        quarn_copyText(image.ipAddress, ip[0] != '\0' ? ip : "Unknown");
        quarn_copyText(image.subnetMask, "Unknown");
        quarn_copyText(image.gateway, "Unknown");
    }

    // The raw page is kept as it was read, even where DHCP replaced the decoded texts, because the
    // set path writes these bytes back. The length was checked against the size of ethPage above.
    image.ethPageLength = h.length;
    std::memcpy(image.ethPage, page.data(), h.length);
    logEthernet(owner, fn, image);
    return STATUS_SUCCESS;
}

}  // namespace

// The name field is bytes 12 to 27, at most 16 characters, and ends at the first space or zero
// byte: "AB CD" yields "AB". A page that ends sooner gives a shorter name, and one of 12 bytes or
// less an empty one.
std::string sasBoardName(std::span<const uint8_t> page) {
    std::string name;
    for (size_t i = 12; i < 28 && i < page.size(); ++i) {
        const char c = static_cast<char>(page[i]);
        if (c == ' ' || c == '\0') break;
        name.push_back(c);
    }
    return name;
}

// Fills the image from fixed offsets: address at 4, mask at 8, gateway at 12, MAC at 16, DHCP
// state at 28. A page that is too short marks all of them unknown, the MAC included, whatever
// macFromPage says.
void sasDecodeEthernetPage(std::span<const uint8_t> page, ExpanderDescriptor& image, bool macFromPage) {
    if (page.size() < SAS_ETH_PAGE_MIN) {
        markEthernetUnknown(image);
        return;
    }
    const uint8_t* b = page.data();
    // Unlike the little-endian page header, this field is big-endian: 00 00 00 01 reads as 1. Byte
    // 31 is the highest one used, so SAS_ETH_PAGE_MIN must not drop below 32.
    image.dhcpState = static_cast<int32_t>(static_cast<uint32_t>(b[28]) << 24 |
                                           static_cast<uint32_t>(b[29]) << 16 |
                                           static_cast<uint32_t>(b[30]) << 8 | b[31]);
    char text[IP_TEXT_LEN];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[4], b[5], b[6], b[7]);
    quarn_copyText(image.ipAddress, text);
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[8], b[9], b[10], b[11]);
    quarn_copyText(image.subnetMask, text);
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[12], b[13], b[14], b[15]);
    quarn_copyText(image.gateway, text);
    if (macFromPage) {
        char mac[MAC_ADDRESS_LEN];
        std::snprintf(mac, sizeof mac, "%u.%u.%u.%u.%u.%u", b[16], b[17], b[18], b[19], b[20], b[21]);
        quarn_copyText(image.macAddress, mac);
    }
}

// First step for a device: it settles target.expanderType, on which the command layout and
// getIDAndRevision depend. The type is cleared at the start and again on failure, so a device
// without a known signature is refused by getIDAndRevision.
QuarnStatus getSignature(SasProbe& p) {
    static const char* const fn = "getSignature";
    p.target.expanderType = 0;
    sasLog(p.target.owner, fn, LOG_INFO, "Reading Firmware Signature");
    uint8_t b[4];
    uint32_t sig = 0;
    // A failed read is not reported by itself: sig stays 0, matches neither constant, and the
    // first-generation attempt follows.
    if (quarn_ial_readData(p.target, BUFFER_FW_FLASH, b, 4, 4, 0) == STATUS_SUCCESS) sig = quarn_getLe32(b);
    if (sig == SIG_GEN3) {
        p.target.expanderType = FAMILY_VANTOR;
    } else if (sig == SIG_OSTREL) {
        p.target.expanderType = FAMILY_OSTREL;
    } else {
        sig = 0;
        // The plain layout is the one a first-generation firmware answers.
        p.target.expanderType = FAMILY_TOLM;
        if (quarn_ial_readData(p.target, BUFFER_FLASH, b, 4, 4, 0) == STATUS_SUCCESS) sig = quarn_getLe32(b);
        if (sig != SIG_TOLM) {
            p.target.expanderType = 0;
            sasLog(p.target.owner, fn, LOG_ERROR, "Valid Firmware Signature Not Found");
            return STATUS_FAILURE;
        }
        // No later step in this family reads a model or revision, so these texts remain the final
        // ones.
        quarn_copyText(p.image.typeName, "Ulmar - Unknown no of phys....");
        quarn_copyText(p.image.revisionName, "Unknown Revision");
    }
    sasLog(p.target.owner, fn, LOG_INFO, "Valid Firmware Signature Found");
    return STATUS_SUCCESS;
}

// Needs the type set by getSignature. That type only picks the reading method; the exact family,
// such as an Ostrel switch, is stored in image.familyCode, which the address steps use.
QuarnStatus getIDAndRevision(SasProbe& p) {
    switch (p.target.expanderType) {
    case FAMILY_OSTREL:
        return identifyOstrel(p);
    case FAMILY_VANTOR:
    case FAMILY_SKIV:
        return identifyGen3(p);
    case FAMILY_TOLM:
        // A first-generation firmware only shows its signature: the
        // identity is what the signature step set, the family is 1.
        p.image.familyCode = FAMILY_TOLM;
        return STATUS_SUCCESS;
    default:
        sasLog(p.target.owner, "getIDAndRevision", LOG_ERROR, "Reading Expander Id and Revision **** FAILED ****");
        return STATUS_FAILURE;
    }
}

// Must follow getIDAndRevision, because it selects by image.familyCode. The two chip generations
// differ only in the register addresses handed to readSasHalves, and a family without a case fails
// with STATUS_INVALID_EXPANDER_TYPE.
QuarnStatus quarn_ial_getExpanderSasAddress(SasProbe& p) {
    static const char* const fn = "quarn_ial_getExpanderSasAddress";
    sasLog(p.target.owner, fn, LOG_INFO, "Filling Expander specific information");
    QuarnStatus rc;
    switch (p.image.familyCode) {
    case FAMILY_OSTREL:
    case FAMILY_OSTREL_SWITCH:
        rc = readSasHalves(p, "quarn_ial_fillOstrelSpecificInfo", OSTREL_SAS_HIGH, OSTREL_SAS_LOW);
        break;
    case FAMILY_VANTOR:
    case FAMILY_SKIV:
        rc = readSasHalves(p, "quarn_ial_fillGen3SpecificInfo", GEN3_SAS_HIGH, GEN3_SAS_LOW);
        break;
    case FAMILY_TOLM:
        rc = fillTolmInfo(p);
        break;
    default:
        rc = STATUS_INVALID_EXPANDER_TYPE;
        break;
    }
    if (rc != STATUS_SUCCESS)
        sasLog(p.target.owner, fn, LOG_ERROR, "Filling Expander specific information **** FAILED ****");
    return rc;
}

// Also needs familyCode, and fillIpAddrFlag from the board name step for the wording of its
// messages. A failed status read and a family without an Ethernet page both count as success,
// since Ethernet settings are optional for a device.
QuarnStatus quarn_ial_getExpanderIpAddress(SasProbe& p) {
    static const char* const fn = "quarn_ial_getExpanderIpAddress";
    sasLog(p.target.owner, fn, LOG_INFO, "Filling Expander IP address information");
    uint8_t b[4];
    if (quarn_ial_readData(p.target, BUFFER_REGISTER, b, 4, ETH_STATUS_REG, 0) != STATUS_SUCCESS)
        return STATUS_SUCCESS;  // no Ethernet block to ask: nothing is filled
    // Bit 6 of the first byte means there is no configuration to fetch: a value of 0x40 or 0x41
    // stops here with "NotConfigured", while 0x01 goes on to the pages. Only ipAddress is written
    // in that case.
    if ((b[0] & 0x40) != 0) {
        quarn_copyText(p.image.ipAddress, "NotConfigured");
        return STATUS_SUCCESS;
    }
    switch (p.image.familyCode) {
    case FAMILY_OSTREL:
    case FAMILY_OSTREL_SWITCH:
        return fillIpAddr(p, false);
    case FAMILY_VANTOR:
    case FAMILY_SKIV:
        return fillIpAddr(p, true);
    default:
        return STATUS_SUCCESS;
    }
}

}  // namespace ial_sas
