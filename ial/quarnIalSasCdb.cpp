// Command block layouts of the in-band buffer commands (quarnIalSasCdb.h).
#include "quarnIalSasCdb.h"

#include "quarn/quarnTypes.h"

namespace ial_sas {

namespace {

enum class Layout { Plain, Memory, MfgPage, Reset, Buffer };

// The family is tested first, so under FAMILY_TOLM even 0xC2 or 0xE6 maps to Plain. For the other
// families 0xC2 gives Memory and 0xE6 MfgPage, while 0x00, 0xE0 and 0xEB fall through to Buffer.
Layout layoutFor(uint32_t expanderType, uint8_t id) {
    if (expanderType == FAMILY_TOLM) return Layout::Plain;
    if (id >= 0xC0 && id <= 0xDF) return Layout::Memory;
    if (id == BUFFER_MFG_PAGE) return Layout::MfgPage;
    if (id == BUFFER_RESET) return Layout::Reset;
    return Layout::Buffer;
}

// Big-endian. Bits above 23 are dropped silently, so the caller must check the range first or
// store the top byte itself.
void put24(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 16);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v);
}

void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

}  // namespace

// Narrows the buffer ID to 8 bits just as prepareCdb does, so both pick the same layout and a
// length within this limit passes the check there.
uint32_t cdbMaxLength(uint32_t expanderType, uint32_t bufferId) {
    switch (layoutFor(expanderType, static_cast<uint8_t>(bufferId))) {
    case Layout::Memory:
    case Layout::MfgPage:
        return CDB_MAX_16;
    default:
        return CDB_MAX_24;
    }
}

std::optional<BufferCdb> prepareCdb(uint8_t opcode, uint32_t expanderType, uint32_t bufferId,
                                    uint32_t offset, uint32_t length, uint32_t descriptorFlag) {
    const uint8_t id = static_cast<uint8_t>(bufferId);
    BufferCdb cdb{};
    cdb[0] = opcode;
    cdb[2] = id;
    switch (layoutFor(expanderType, id)) {
    case Layout::Plain:
    case Layout::Reset:
        if (offset > CDB_MAX_24 || length > CDB_MAX_24) return std::nullopt;
        cdb[1] = expanderType == FAMILY_TOLM ? BUFFER_MODE_DATA : BUFFER_MODE_VENDOR;
        put24(&cdb[3], offset);
        put24(&cdb[6], length);
        break;
    case Layout::Memory:
        if (length > CDB_MAX_16) return std::nullopt;
        cdb[1] = BUFFER_MODE_VENDOR;
        // This layout carries all 32 offset bits, so only the length is checked: offset 0xB0000048
        // becomes B0 00 00 48 in bytes 3 to 6.
        cdb[3] = static_cast<uint8_t>(offset >> 24);
        put24(&cdb[4], offset);
        put16(&cdb[7], length);
        break;
    case Layout::MfgPage:
        if (offset > CDB_MAX_16 || length > CDB_MAX_16) return std::nullopt;
        cdb[1] = BUFFER_MODE_VENDOR;
        put16(&cdb[3], offset);
        put16(&cdb[5], length);
        break;
    case Layout::Buffer:
        if (offset > CDB_MAX_24 || length > CDB_MAX_24) return std::nullopt;
        // Descriptor mode needs a flag of exactly 1 and either buffer 0x00 or an ID from 0xE0 up;
        // 0x80 stays in data mode even with the flag.
        cdb[1] = descriptorFlag == 1 && (id == BUFFER_FLASH || id >= 0xE0) ? BUFFER_MODE_DESCRIPTOR
                                                                          : BUFFER_MODE_DATA;
        put24(&cdb[3], offset);
        put24(&cdb[6], length);
        break;
    }
    return cdb;
}

// The 0x01 is the EVPD bit, without which the page code would not select a VPD page.
InquiryCdb prepareVpdInquiry(uint8_t page, uint8_t allocationLength) {
    return InquiryCdb{SCSI_OP_INQUIRY, 0x01, page, 0x00, allocationLength, 0x00};
}

}  // namespace ial_sas
