// The manufacturing image: the byte layout in which an expander keeps its
// manufacturing pages in flash, shared by every part of the program that
// writes, checks or reads one (the XML engine, the chip libraries, the front
// end and the emulator).
//
// Layout (all numbers little-endian):
//   image header  F9 04 10 08 FF FF 00 01         (byte 3: offset of page 1)
//   page          F9 <sum> FF FF <L:16> <ID:16> <data: L-4 bytes>
// L counts the length field, the ID and the data, is a multiple of 4 and at
// most 65532; the checksum is the byte sum (mod 256) of the L bytes from the
// length field on. Pages follow one another without gaps. In a file the image
// ends at the end of the file; in flash a length of 0x0000 or 0xFFFF (erased
// flash) ends it too.
//
// Building an image with an identity page, an enclosure identifier and a
// version page:
//
//   mfg::ImageBuilder image;
//   std::vector<uint8_t> identity(24, 0x00);
//   mfg::putText(identity, 8, 16, "TRIVANE-EXP48", ' ');   // product name
//   image.addPage(0xFF01, identity);
//   std::vector<uint8_t> enclosure(8);
//   mfg::putLe32(enclosure, 0, 0x00C0FFEE);                 // high word
//   mfg::putLe32(enclosure, 4, 0x5000A0B0);                 // low word
//   image.addPage(0xFE01, enclosure);
//   std::vector<uint8_t> version(12, 0x00);
//   version[8] = 2; version[9] = 7;                          // version 2.7
//   image.addPage(0xFF0F, version);
//   std::vector<uint8_t> bytes = image.take();               // write to flash
//
// Finding a page in what was read back from flash:
//
//   auto page = mfg::findPage(bytes, 0xFF01, mfg::EndMark::ErasedFlashEnds);
//   if (page && page->intact()) { /* page->data is the page data */ }
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace mfg {

inline constexpr std::size_t kImageHeaderSize = 8;
inline constexpr std::size_t kPageHeaderSize = 8;
inline constexpr uint8_t kPageMarker = 0xF9;
// Largest page length L: the biggest multiple of 4 that is neither 0xFFFF
// nor taken for erased flash.
inline constexpr uint32_t kMaxPageLength = 65532;
inline constexpr std::size_t kMaxPageData = kMaxPageLength - 4;

// The 8 bytes every image starts with.
std::array<uint8_t, kImageHeaderSize> imageHeader();

// The 8 bytes of a page header.
std::array<uint8_t, kPageHeaderSize> pageHeader(uint8_t marker, uint8_t checksum, uint16_t length,
                                                uint16_t id);

// The checksum of a page with this length, ID and data (data as written,
// padding included).
uint8_t pageChecksum(uint16_t length, uint16_t id, std::span<const uint8_t> data);

// True for an ID a page may carry (neither 0x0000 nor 0xFFFF).
constexpr bool isValidPageId(uint32_t id) { return id != 0x0000 && id != 0xFFFF && id <= 0xFFFF; }

// Small helpers for filling page data; they grow `data` when needed.
void putLe16(std::vector<uint8_t>& data, std::size_t offset, uint16_t value);
void putLe32(std::vector<uint8_t>& data, std::size_t offset, uint32_t value);
// Copies at most `width` bytes of `text` to `offset` and fills the rest of
// the field with `pad`.
void putText(std::vector<uint8_t>& data, std::size_t offset, std::size_t width,
             std::string_view text, uint8_t pad);

// Builds an image page by page. Each page's data is padded with zero bytes to
// a multiple of 4 and gets its length and checksum.
class ImageBuilder {
public:
    ImageBuilder();
    // False (and nothing added) for an ID of 0x0000 or 0xFFFF or data that
    // would make L exceed kMaxPageLength. `marker` is the page's first byte;
    // only a test of a reader has a reason to pass anything but 0xF9.
    bool addPage(uint16_t id, std::span<const uint8_t> data, uint8_t marker = kPageMarker);
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    std::vector<uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
};

// True when `image` starts with a manufacturing image header: bit 0 of byte
// 0 set, byte 2 = 0x10, bytes 6 and 7 = 00 01.
bool isImageHeader(std::span<const uint8_t> image);

// How a length field of 0x0000 or 0xFFFF is taken: the end of the pages in
// flash, a fault in a file.
enum class EndMark { Fault, ErasedFlashEnds };

// One page as it lies in the image; `data` points into the image.
struct PageView {
    std::size_t offset = 0;  // of the page's first byte in the image
    uint8_t marker = 0;
    uint8_t checksum = 0;
    uint16_t length = 0;  // L
    uint16_t id = 0;
    std::span<const uint8_t> data;  // L - 4 bytes

    bool markerValid() const { return (marker & 0x01) != 0; }
    // The stored checksum matches the bytes.
    bool checksumValid() const { return pageChecksum(length, id, data) == checksum; }
    // Marker, checksum and ID all as a reader requires.
    bool intact() const { return markerValid() && checksumValid() && isValidPageId(id); }
};

// Why a walk stopped.
enum class WalkStop {
    None,          // still walking
    EndOfData,     // the image ended right after a page
    ErasedMark,    // a length of 0x0000 or 0xFFFF, taken as erased flash
    BadHeader,     // no image header, or its first-page offset lies outside
    BadLength,     // a length below 4, not a multiple of 4, or (in a file) 0x0000/0xFFFF
    Truncated,     // a page header or page data reaches past the end of the image
    BadPage,       // (checkImage only) a page whose marker, checksum or ID is wrong
};

// Walks the pages of an image. Every length and offset is checked against
// the buffer before a byte is read. The walker does not judge checksums or
// markers: it hands every page out and the caller decides (PageView::intact).
class PageWalker {
public:
    PageWalker(std::span<const uint8_t> image, EndMark endMark);
    // The next page, or nothing when the walk stopped (see stop()).
    std::optional<PageView> next();
    WalkStop stop() const { return stop_; }
    // Offset at which the walk stopped (or the next page's offset).
    std::size_t offset() const { return offset_; }
    // True when the walk ended at a proper end (end of data, or the erased
    // mark where that is allowed) rather than at a fault.
    bool endedCleanly() const { return stop_ == WalkStop::EndOfData || stop_ == WalkStop::ErasedMark; }

private:
    std::span<const uint8_t> image_;
    EndMark endMark_;
    std::size_t offset_ = 0;
    WalkStop stop_ = WalkStop::None;
};

// The first page with this ID, or nothing when the walk ends before one is
// found. The caller checks page->intact() before it trusts the data.
std::optional<PageView> findPage(std::span<const uint8_t> image, uint16_t id, EndMark endMark);

// Checks a whole image: header, every page intact, the walk ending cleanly.
struct ImageCheck {
    bool ok = false;
    WalkStop stop = WalkStop::None;
    std::size_t faultOffset = 0;  // the offset of the first faulty page or spot
    std::size_t pages = 0;        // intact pages before the end or the fault
};
ImageCheck checkImage(std::span<const uint8_t> image, EndMark endMark);

}  // namespace mfg
