// Builds the images an emulated expander's flash holds, and the images the
// tests download: Gen3 firmware images (with the flash region table inside),
// manufacturing page images, configuration images and saved logs. Every field
// can be made wrong on purpose, so the same builder makes valid and broken
// images.
//
// Firmware image header (84 bytes, little-endian words):
//   0  entry branch            36 version: 39 major, 38 minor, 37 unit, 36 dev
//   4  signature 1             40 identity word 1 (product line and family)
//   8  signature 2             44 identity word 2 (board)
//   12 signature 3             48 build time (seconds)
//   16 family code             52..75 reserved
//   20 checksum adjust         76 image length (0xFFFFFFFF: not given)
//   24 load address            80 flash offset of the flash region table
//   28 update word: 0 in the images built here unless the recipe says
//      otherwise; the emulated firmware programs its update number there
//      when an image leaves it 0 (sim/model/expander.h)
//   32 reserved
// The 32-bit word sum of the image (its length in words, word 28 included)
// is 0.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim::image {

inline constexpr uint32_t kSignature1 = 0xC0EABAA0;
inline constexpr uint32_t kSignature2 = 0xC0BAEAA0;
inline constexpr uint32_t kSignature3 = 0xC0BAA0EA;
inline constexpr uint32_t kHeaderSize = 84;
inline constexpr uint32_t kLengthNotGiven = 0xFFFFFFFF;

// Header field offsets.
inline constexpr uint32_t kOffEntry = 0;
inline constexpr uint32_t kOffSignature1 = 4;
inline constexpr uint32_t kOffSignature2 = 8;
inline constexpr uint32_t kOffSignature3 = 12;
inline constexpr uint32_t kOffFamily = 16;
inline constexpr uint32_t kOffChecksumAdjust = 20;
inline constexpr uint32_t kOffLoadAddress = 24;
inline constexpr uint32_t kOffUpdateStamp = 28;
inline constexpr uint32_t kOffVersion = 36;
inline constexpr uint32_t kOffIdentity1 = 40;
inline constexpr uint32_t kOffIdentity2 = 44;
inline constexpr uint32_t kOffBuildTime = 48;
inline constexpr uint32_t kOffLength = 76;
inline constexpr uint32_t kOffTableOffset = 80;

// Flash region table: 4-byte head (16-bit table version, entry count, entry
// size 12) and 12-byte entries (type code, 3 flag bytes, size, offset). The
// library reads 424 bytes, so at most 35 entries.
inline constexpr uint32_t kTableReadSize = 424;
inline constexpr uint32_t kMaxTableEntries = 35;

// Type codes of the table entries. 0 to 2 are firmware and 3 manufacturing
// (the library relies on that); the others are this firmware's own.
inline constexpr uint8_t kTypeBootFirmware = 0;
inline constexpr uint8_t kTypeBackupFirmware = 1;
inline constexpr uint8_t kTypeFirmware = 2;
inline constexpr uint8_t kTypeManufacturing = 3;
inline constexpr uint8_t kTypeConfiguration = 4;
inline constexpr uint8_t kTypeLog = 5;

struct TableEntry {
    uint8_t typeCode = 0;
    uint32_t size = 0;
    uint32_t offset = 0;
};

// The layout every standard profile uses (flash of at least 4 MiB):
//   0 boot firmware   0x000000  1 MiB      3 manufacturing  0x210000  64 KiB
//   1 backup firmware 0x100000  1 MiB      4 log            0x220000  128 KiB
//   2 configuration   0x200000  64 KiB
std::vector<TableEntry> standardLayout();

// The table bytes; `count` overrides the entry count written in the head.
std::vector<uint8_t> regionTable(std::span<const TableEntry> entries, std::optional<uint8_t> count = {});

// Identity words of the Gen3 product line.
inline constexpr uint32_t identityWord1(uint32_t family) { return 0x47330000u | (family & 0xFF); }
inline constexpr uint32_t kDefaultBoard = 0x00010001;

struct FirmwareRecipe {
    uint32_t family = 4;
    std::array<uint8_t, 4> version{1, 0, 0, 0};  // major, minor, unit, development
    uint32_t identity1 = identityWord1(4);
    uint32_t identity2 = kDefaultBoard;
    uint32_t size = 0x10000;  // image bytes, a multiple of 4, at least 0x300
    uint32_t seed = 1;        // varies the body bytes
    // The flash region table carried in the image (none when empty and
    // `tableCount` is unset).
    std::vector<TableEntry> table = standardLayout();
    std::optional<uint8_t> tableCount;
    uint32_t tableOffset = 0x100;
    // Deliberate faults.
    std::array<uint32_t, 3> signatures{kSignature1, kSignature2, kSignature3};
    bool lengthGiven = true;  // false: word 76 is 0xFFFFFFFF
    bool validChecksum = true;
    // Header word 28 as the image carries it (counted in the word sum).
    uint32_t word28 = 0;
};

std::vector<uint8_t> buildFirmware(const FirmwareRecipe& recipe);

// The 32-bit sum of the whole words of `bytes` (a trailing partial word is
// ignored).
uint32_t wordSum(std::span<const uint8_t> bytes);
// Rewrites the checksum adjust word so the image sums to 0 over its length,
// every word counted. False when the image is too short.
bool fixChecksum(std::vector<uint8_t>& image);
// True when the three signature words are in place.
bool hasSignatures(std::span<const uint8_t> image);

// Manufacturing data of one board.
struct ManufacturingRecipe {
    std::string productName = "TRIVANE-EXP";
    uint64_t enclosureId = 0x500C0FFEE0000000ULL;
    uint8_t versionMajor = 2;
    uint8_t versionMinor = 7;
    uint32_t timestamp = 0;
    bool ethernetPage = true;  // page 0xFF27
    std::array<uint8_t, 4> ip{192, 168, 10, 20};
    std::array<uint8_t, 4> mask{255, 255, 255, 0};
    std::array<uint8_t, 4> gateway{192, 168, 10, 1};
    bool dhcp = false;
    bool macPage = true;  // page 0xFE05
    std::array<uint8_t, 6> mac{0x00, 0x50, 0x43, 0x0A, 0xBC, 0x01};
};

// Page IDs with a role.
inline constexpr uint16_t kPageIdentity = 0xFF01;
inline constexpr uint16_t kPageEnclosure = 0xFE01;
inline constexpr uint16_t kPageVersion = 0xFF0F;
inline constexpr uint16_t kPageEthernet = 0xFF27;
inline constexpr uint16_t kPageMac = 0xFE05;

// Data layout of the Ethernet page 0xFF27 (offsets in the page data; the
// page as read through the pages buffer starts 4 bytes earlier).
inline constexpr uint32_t kEthIp = 0;
inline constexpr uint32_t kEthMask = 4;
inline constexpr uint32_t kEthGateway = 8;
inline constexpr uint32_t kEthDhcp = 24;  // big-endian word, non-zero: DHCP on
inline constexpr uint32_t kEthDataSize = 28;

std::vector<uint8_t> buildManufacturing(const ManufacturingRecipe& recipe);

// A configuration image: header F9 04 20 08 FF FF 00 02 and one page.
std::vector<uint8_t> buildConfiguration();

// A saved log: a 64-byte head (0xBBC0FFEE, entry size, entry count) and
// `entries` 64-byte log entries.
inline constexpr uint32_t kLogMagic = 0xBBC0FFEE;
inline constexpr uint32_t kLogEntrySize = 64;
std::vector<uint8_t> buildLog(unsigned entries);

}  // namespace sim::image
