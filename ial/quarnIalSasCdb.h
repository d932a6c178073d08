// The 10-byte READ BUFFER / WRITE BUFFER command blocks of the in-band
// interface and the INQUIRY blocks for the two VPD pages it reads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace ial_sas {

inline constexpr uint8_t SCSI_OP_INQUIRY = 0x12;
inline constexpr uint8_t SCSI_OP_WRITE_BUFFER = 0x3B;
inline constexpr uint8_t SCSI_OP_READ_BUFFER = 0x3C;

// Buffer IDs.
inline constexpr uint8_t BUFFER_FLASH = 0x00;
inline constexpr uint8_t BUFFER_FLASH_REGION_BASE = 0x80;
inline constexpr uint8_t BUFFER_MEMORY = 0xC0;
inline constexpr uint8_t BUFFER_REGISTER = 0xC2;
inline constexpr uint8_t BUFFER_FW_FLASH = 0xE0;
inline constexpr uint8_t BUFFER_FW_BACKUP = 0xE2;
inline constexpr uint8_t BUFFER_MFG_PAGE = 0xE6;
inline constexpr uint8_t BUFFER_RESET = 0xE9;
inline constexpr uint8_t BUFFER_ERASE_BACKUP = 0xEB;

// Buffer command modes.
inline constexpr uint8_t BUFFER_MODE_VENDOR = 0x01;
inline constexpr uint8_t BUFFER_MODE_DATA = 0x02;
inline constexpr uint8_t BUFFER_MODE_DESCRIPTOR = 0x03;

// Largest offset and length each layout can carry.
inline constexpr uint32_t CDB_MAX_24 = 0xFFFFFF;
inline constexpr uint32_t CDB_MAX_16 = 0xFFFF;

using BufferCdb = std::array<uint8_t, 10>;

// Builds a buffer command for `opcode` (READ or WRITE BUFFER). `expanderType`
// is the family whose layout applies (1 uses the plain layout for every
// buffer ID). Returns nothing when the offset or the length does not fit the
// layout's fields: a value is never cut to fit.
std::optional<BufferCdb> prepareCdb(uint8_t opcode, uint32_t expanderType, uint32_t bufferId,
                                    uint32_t offset, uint32_t length, uint32_t descriptorFlag);

// Largest length one command of this layout can carry.
uint32_t cdbMaxLength(uint32_t expanderType, uint32_t bufferId);

using InquiryCdb = std::array<uint8_t, 6>;
// INQUIRY for a VPD page with an allocation length of up to 255 bytes.
InquiryCdb prepareVpdInquiry(uint8_t page, uint8_t allocationLength);

}  // namespace ial_sas
