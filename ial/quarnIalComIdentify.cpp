// Identification over the debug serial port: the chip's device signature
// (device ID and revision), the Ostrel board variants, and the SAS address,
// all read through the instance's memory primitive.
#include <cstring>

#include "osal/osalCom.h"
#include "quarnIalCom.h"
#include "quarnIalComConsole.h"

namespace ial_com {

namespace {

// Pairs a device ID with its type name. An ID belongs in this table only when it settles the name
// by itself. 0x223 is absent because two boards share it, so getOstrelIDAndRevision sends that one
// to identifyOstrel223.
struct OstrelType {
    uint16_t deviceId;
    const char* name;
};

// Device IDs must stay unique here: the lookup loop does not stop at a match, so a later duplicate
// would overwrite the earlier name.
constexpr OstrelType kOstrelTypes[] = {
    {0x220, "Halvik1"}, {0x221, "Halvik2"}, {0x224, "Halvik5"},
    {0x225, "Halvik6"}, {0x226, "Halvik7"}, {0x227, "Halvik7A"},
};

// The board whose flash word at 0x14000028 reads 200 is the switch.
constexpr uint32_t OSTREL_SWITCH_MARK = 200;

// Clears `bit` of a register: read, log, write.
QuarnStatus clearRegisterBit(ComInstance& inst, const char* fn, uint32_t address, uint32_t bit,
                             const char* readText, const char* writeText) {
    const QuarnInstance* owner = inst.owner;
    comLog(owner, fn, LOG_INFO, "%s", readText);
    // `bit` is a mask, not a bit number. Callers pass 1u << 8, so a register reading 0x1FF is
    // written back as 0xFF and the other bits keep the values just read.
    uint32_t value = 0;
    if (comReadDword(inst, address, &value) != 0) {
        comLog(owner, fn, LOG_ERROR, "%s **** FAILED ****", readText);
        return STATUS_FAILURE;
    }
    comLog(owner, fn, LOG_INFO, "%s", writeText);
    if (comWrite(inst, COM_OP_DWORD_WRITE, address, value & ~bit) != 0) {
        comLog(owner, fn, LOG_ERROR, "%s **** FAILED ****", writeText);
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

// Tells the B revisions of an Ostrel chip apart through the miscellaneous
// configuration register: bit 7 sticks on B0/B1, bit 6 sticks on B2.
QuarnStatus identifyOstrelB(ComInstance& inst, const char* fn) {
    const QuarnInstance* owner = inst.owner;
    ExpanderDescriptor& image = inst.image;
    // `first` keeps the register value from before the probing, and both trial writes are built
    // from it. With 0x01 read, the trials write 0x81 and then 0x41, so the second does not carry
    // bit 7 over from the first.
    uint32_t first = 0;
    comLog(owner, fn, LOG_INFO, "Reading Miscellaneous Config register for identifying Ostrel boards");
    if (comReadDword(inst, OSTREL_MISC_CONFIG_REG, &first) != 0) {
        comLog(owner, fn, LOG_ERROR, "Reading Miscellaneous Config register for identifying Ostrel boards**** FAILED ****");
        return STATUS_FAILURE;
    }
    comLog(owner, fn, LOG_INFO, "Writing Miscellaneous Config register for identifying Ostrel boards");
    if (comWrite(inst, COM_OP_DWORD_WRITE, OSTREL_MISC_CONFIG_REG, first | 0x80) != 0) {
        comLog(owner, fn, LOG_ERROR,
               "Writing Miscellaneous Config register for identifying Ostrel boards **** FAILED ****");
        return STATUS_FAILURE;
    }
    // The revision shows only in what the register reads back after a write, so each trial needs
    // its own read; the value written proves nothing.
    uint32_t again = 0;
    comLog(owner, fn, LOG_INFO, "Re-reading Miscellaneous Config register for identifying Ostrel boards");
    if (comReadDword(inst, OSTREL_MISC_CONFIG_REG, &again) != 0) {
        comLog(owner, fn, LOG_ERROR,
               "Re-reading Miscellaneous Config register for identifying Ostrel boards **** FAILED ****");
        return STATUS_FAILURE;
    }
    // This test has to come first, because its early return keeps B0/B1 chips from getting the bit
    // 6 write. On this path revisionId stays at the 2 taken from the signature.
    if (again & 0x80) {
        quarn_copyText(image.revisionName, "B0/B1");
        image.revisionIndex = 2;
        return STATUS_SUCCESS;
    }
    comLog(owner, fn, LOG_INFO, "Writing Miscellaneous Config register for identifying Ostrel B2 and B3 boards");
    if (comWrite(inst, COM_OP_DWORD_WRITE, OSTREL_MISC_CONFIG_REG, first | 0x40) != 0) {
        comLog(owner, fn, LOG_ERROR,
               "Writing Miscellaneous Config register for identifying Ostrel B2 and B3 boards **** FAILED ****");
        return STATUS_FAILURE;
    }
    comLog(owner, fn, LOG_INFO, "Reading Miscellaneous Config register for identifying Ostrel B2 and B3 boards");
    if (comReadDword(inst, OSTREL_MISC_CONFIG_REG, &again) != 0) {
        comLog(owner, fn, LOG_ERROR,
               "Reading Miscellaneous Config register for identifying Ostrel B2 and B3 boards **** FAILED ****");
        return STATUS_FAILURE;
    }
    if (again & 0x40) {
        quarn_copyText(image.revisionName, "B2");
        image.revisionIndex = 3;
        // B2 and B3 both arrive with signature revision 2, so revisionId is replaced by 4 or 5 to
        // keep them apart. After this point it no longer equals the signature byte.
        image.revisionId = 4;
    } else {
        quarn_copyText(image.revisionName, "B3");
        image.revisionIndex = 4;
        image.revisionId = 5;
    }
    return STATUS_SUCCESS;
}

// Device 0x223 is either a plain board or the switch; the switch is told by
// a mark in its flash, readable once the GPIO that guards it is released.
QuarnStatus identifyOstrel223(ComInstance& inst, const char* fn) {
    const QuarnInstance* owner = inst.owner;
    ExpanderDescriptor& image = inst.image;
    // Both GPIO steps must succeed before the flash word is read; a failure in either ends the
    // identification with the type name and family not set here.
    QuarnStatus rc = clearRegisterBit(inst, fn, OSTREL_GPIO_DIRECTION_REG, 1u << 8, "Reading GPIO Data Direction register",
                                      "Writing GPIO Data Direction register");
    if (rc != STATUS_SUCCESS) return rc;
    rc = clearRegisterBit(inst, fn, OSTREL_GPIO_OUT_REG, 1u << 8, "Reading GPIO Data Out register",
                          "Writing GPIO Data Out register");
    if (rc != STATUS_SUCCESS) return rc;
    comLog(owner, fn, LOG_INFO, "Reading 1 Dword from 0x%08x offset", OSTREL_SWITCH_FLASH_WORD);
    uint32_t mark = 0;
    if (comReadDword(inst, OSTREL_SWITCH_FLASH_WORD, &mark) != 0) {
        comLog(owner, fn, LOG_ERROR, "Reading 1 Dword from 0x%08x offset **** FAILED ****", OSTREL_SWITCH_FLASH_WORD);
        // This failure has its own status, so a caller can tell an unreadable flash word from a
        // failed GPIO step, which returns STATUS_FAILURE.
        return STATUS_READ_FAILED;
    }
    // Only the low 16 bits count: a word of 0xABCD00C8 masks to 0x00C8, which is 200, and selects
    // the switch.
    if ((mark & 0xFFFF) == OSTREL_SWITCH_MARK) {
        quarn_copyText(image.typeName, "Halvik4");
        image.familyCode = FAMILY_OSTREL_SWITCH;
    } else {
        quarn_copyText(image.typeName, "Halvik3");
        image.familyCode = FAMILY_OSTREL;
    }
    return STATUS_SUCCESS;
}

}  // namespace

// Works out the revision first and the device ID second, both from one signature read. An unlisted
// device still gets its names filled in and logged, but the result is
// STATUS_INVALID_EXPANDER_TYPE, so the image can be partly filled on failure.
QuarnStatus getOstrelIDAndRevision(ComInstance* instance) {
    static const char* const fn = "getOstrelIDAndRevision";
    if (instance == nullptr) return STATUS_INVALID_ARGUMENT;
    if (instance->owner == nullptr || instance->port == nullptr) return STATUS_INVALID_HANDLE;
    ComInstance& inst = *instance;
    const QuarnInstance* owner = inst.owner;
    QuarnOwnerScope scope(owner, COM_MODULE, COM_CATEGORY, fn);
    ExpanderDescriptor& image = inst.image;

    comLog(owner, fn, LOG_INFO, "Reading Device Signature");
    uint32_t signature = 0;
    // The monitor's register dump assembles the dword in its natural order,
    // so the value is used as read.
    if (comReadDword(inst, OSTREL_SIGNATURE_REG, &signature) != 0) {
        comLog(owner, fn, LOG_ERROR, "Reading Device Signature **** FAILED ****");
        return STATUS_FAILURE;
    }
    comLog(owner, fn, LOG_INFO, "Device Signature is 0x%08x", signature);

    // The cast keeps bits 8 to 15. A signature of 0x02230200 gives revision 0x02 here and device
    // ID 0x0223 from the upper half below.
    image.revisionId = static_cast<uint8_t>(signature >> 8);
    switch (image.revisionId) {
    case 0:
        quarn_copyText(image.revisionName, "A0");
        image.revisionIndex = 0;
        break;
    case 1:
        quarn_copyText(image.revisionName, "A1");
        image.revisionIndex = 1;
        break;
    case 2:
        // A failed probe returns before the device ID is stored, so the image's deviceId keeps its
        // earlier value.
        if (const QuarnStatus rc = identifyOstrelB(inst, fn); rc != STATUS_SUCCESS) return rc;
        break;
    // An unlisted revision is not an error: only the name is set, revisionIndex keeps its earlier
    // value, and identification goes on to the device ID.
    default: quarn_copyText(image.revisionName, "Unknown Revision"); break;
    }

    image.deviceId = static_cast<uint16_t>(signature >> 16);
    QuarnStatus rc = STATUS_SUCCESS;
    bool known = false;
    for (const OstrelType& t : kOstrelTypes) {
        if (t.deviceId == image.deviceId) {
            quarn_copyText(image.typeName, t.name);
            image.familyCode = FAMILY_OSTREL;
            known = true;
        }
    }
    // Reached only after the table has no match, since telling these two boards apart costs
    // register writes and a flash read.
    if (!known && image.deviceId == 0x223) {
        rc = identifyOstrel223(inst, fn);
        if (rc != STATUS_SUCCESS) return rc;
        known = true;
    }
    if (!known) {
        quarn_copyText(image.typeName, "Unknown Expander");
        rc = STATUS_INVALID_EXPANDER_TYPE;
    }
    image.familyName = "Ostrel";
    comLog(owner, fn, LOG_INFO, "Expander Revision is %s", image.revisionName);
    comLog(owner, fn, LOG_INFO, "Expander Type is %s", image.typeName);
    return rc;
}

// Takes the same signature fields as the Ostrel routine but leaves names and family to
// productIDAndRevDecode. Once the signature has been read the result is STATUS_SUCCESS, even if
// the family name is still null.
QuarnStatus getVantorIDAndRevision(ComInstance* instance) {
    static const char* const fn = "getVantorIDAndRevision";
    if (instance == nullptr) return STATUS_INVALID_ARGUMENT;
    if (instance->owner == nullptr || instance->port == nullptr) return STATUS_INVALID_HANDLE;
    ComInstance& inst = *instance;
    const QuarnInstance* owner = inst.owner;
    QuarnOwnerScope scope(owner, COM_MODULE, COM_CATEGORY, fn);
    comLog(owner, fn, LOG_INFO, "Reading Device Signature");
    uint32_t signature = 0;
    if (comReadDword(inst, GEN3_SIGNATURE_REG, &signature) != 0) {
        comLog(owner, fn, LOG_ERROR, "Reading Device Signature **** FAILED ****");
        return STATUS_FAILURE;
    }
    comLog(owner, fn, LOG_INFO, "Device Signature is 0x%08x ", signature);
    ExpanderDescriptor& image = inst.image;
    // Both IDs must be in the image before the decode call, which is given nothing but the image.
    image.revisionId = static_cast<uint8_t>(signature >> 8);
    image.deviceId = static_cast<uint16_t>(signature >> 16);
    productIDAndRevDecode(&image);
    comLog(owner, fn, LOG_INFO, "Device found is %s", image.familyName != nullptr ? image.familyName : "Unknown");
    comLog(owner, fn, LOG_INFO, "Expander Revision Id is %s", image.revisionName);
    comLog(owner, fn, LOG_INFO, "Expander Type is %s", image.typeName);
    return STATUS_SUCCESS;
}

// Reads the address as two dwords, with the register pair chosen by the console type. Run it after
// identification, because the family check below relies on a switch having been recorded already.
QuarnStatus getExpanderSASAddress(ComInstance* instance) {
    static const char* const fn = "getExpanderSASAddress";
    if (instance == nullptr) return STATUS_INVALID_ARGUMENT;
    if (instance->owner == nullptr || instance->port == nullptr) return STATUS_INVALID_HANDLE;
    ComInstance& inst = *instance;
    const QuarnInstance* owner = inst.owner;
    QuarnOwnerScope scope(owner, COM_MODULE, COM_CATEGORY, fn);
    const bool gen3 = gChipTypeFlag == 1;
    comLog(owner, fn, LOG_INFO, "Reading SAS Address High Dword");
    // In a ramdebug run, pending bytes and line errors are cleared first, so that leftover output
    // is not taken for the reply to the first read.
    if (owner->sharedVars != nullptr && owner->sharedVars->ramdebugMode) {
        osal_serialPortEmptyBuffer(inst.port, 2);
        osal_serialPortEmptyBuffer(inst.port, 1);
        osal_serialPortClearError(inst.port);
    }
    // Without a Gen3 console the chip is an Ostrel one; a switch found by the
    // identification stays a switch.
    if (!gen3 && inst.image.familyCode != FAMILY_OSTREL_SWITCH) inst.image.familyCode = FAMILY_OSTREL;
    uint32_t high = 0;
    if (comReadDword(inst, gen3 ? GEN3_SAS_HIGH_REG : OSTREL_SAS_HIGH_REG, &high) != 0) {
        comLog(owner, fn, LOG_ERROR, "Reading SAS Address High Dword **** FAILED ****");
        return STATUS_FAILURE;
    }
    comLog(owner, fn, LOG_INFO, "Reading SAS Address Low Dword");
    uint32_t low = 0;
    if (comReadDword(inst, gen3 ? GEN3_SAS_LOW_REG : OSTREL_SAS_LOW_REG, &low) != 0) {
        comLog(owner, fn, LOG_ERROR, "Reading SAS Address Low Dword **** FAILED ****");
        return STATUS_FAILURE;
    }
    // The halves are stored only after both reads succeed, so a failure never leaves a new high
    // half beside an old low one.
    inst.image.sasAddressHigh = high;
    inst.image.sasAddressLow = low;
    comLog(owner, fn, LOG_INFO, "Expander SAS Address is 0x%08x:%08x", high, low);
    return STATUS_SUCCESS;
}

}  // namespace ial_com
