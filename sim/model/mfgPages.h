// The emulated firmware's own reading and writing of the manufacturing pages
// it keeps in flash. Written for the emulator alone, so that the program's
// encoding of a page and the emulator's never come from the same code: when
// the two disagree on a byte, a test sees it.
//
// Image in flash (little-endian numbers):
//   header  F9 04 10 08 FF FF 00 01      byte 3 is where the first page starts
//   page    marker F9, checksum, FF FF, length L (16 bits), page ID (16 bits),
//           L - 4 data bytes (zero padded so that L is a multiple of 4)
// The checksum is the byte sum of the L bytes from the length field on. The
// pages end at the end of the buffer or at a length of 0x0000 or 0xFFFF
// (erased flash).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sim::pages {

inline constexpr std::size_t kHeaderBytes = 8;      // image header and page header alike
inline constexpr uint32_t kLargestLength = 0xFFFC;  // L: a multiple of 4 below the erased mark

// 0x0000 and 0xFFFF name no page.
constexpr bool usableId(uint32_t id) { return id > 0x0000 && id < 0xFFFF; }

// The image header: bit 0 of byte 0 set, byte 2 = 0x10, bytes 6 and 7 = 00 01.
bool startsWithImageHeader(std::span<const uint8_t> flash);

// The byte sum (mod 256) the checksum byte must equal for a page of this
// length, ID and data.
uint8_t checksumOf(uint16_t length, uint16_t id, std::span<const uint8_t> data);

// One page as it lies in flash.
struct Page {
    std::size_t at = 0;   // offset of its marker byte
    uint8_t marker = 0;
    uint8_t checksum = 0;
    uint16_t length = 0;  // L
    uint16_t id = 0;
    std::span<const uint8_t> data;  // L - 4 bytes

    // What the firmware takes: marker bit 0, a checksum that matches, an ID.
    bool sound() const { return (marker & 1) != 0 && checksum == checksumOf(length, id, data) && usableId(id); }
};

// The pages of an image, in order. `clean` is false when they end at a
// fault (no header, a length that is not a multiple of 4 or is below 4, a
// page that runs past the buffer) rather than at the buffer's end or at
// erased flash.
struct PageList {
    std::vector<Page> pages;
    bool clean = false;
};
PageList readPages(std::span<const uint8_t> flash);

// The first page with this ID, or nothing.
std::optional<Page> pageById(std::span<const uint8_t> flash, uint16_t id);

// Writes images: the header, then pages with their padding, length and
// checksum.
class PageWriter {
public:
    PageWriter();
    // False (nothing added) for an unusable ID or data too long for a page.
    bool add(uint16_t id, std::span<const uint8_t> data);
    std::vector<uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
};

// The 8 bytes of one page header: marker F9, checksum, FF FF, L, ID.
std::vector<uint8_t> pageHeaderBytes(uint16_t length, uint16_t id, std::span<const uint8_t> data);

}  // namespace sim::pages
