/*
 * Writes manufacturing images page by page into a growing byte vector, and walks finished ones as
 * views into the caller's buffer, which must outlive those views. ImageBuilder starts with the
 * fixed header and appends pages whose length and checksum it works out itself. PageWalker takes
 * the first page's offset from that header, then steps on by each page's length field until it
 * records a reason to stop. findPage and checkImage are both loops over a PageWalker: one compares
 * IDs, the other tests whether each page is intact.
 */
#include "mfgxml/mfgImage.h"

#include <algorithm>

#include "quarn/quarnBytes.h"

namespace mfg {

namespace {

// Callers bound `offset + 2` against the image before they read.
uint16_t le16(std::span<const uint8_t> bytes, std::size_t offset) { return quarn_getLe16(bytes.data() + offset); }

// Only ever lengthens the vector, so fields can be put in any order and a write at a low offset
// keeps what lies behind it.
void grow(std::vector<uint8_t>& data, std::size_t end) {
    if (data.size() < end) {
        data.resize(end, 0x00);
    }
}

}  // namespace

std::array<uint8_t, kImageHeaderSize> imageHeader() {
    // Byte 3 comes from the constant because PageWalker starts at the offset it reads there.
    return {0xF9, 0x04, 0x10, static_cast<uint8_t>(kImageHeaderSize), 0xFF, 0xFF, 0x00, 0x01};
}

std::array<uint8_t, kPageHeaderSize> pageHeader(uint8_t marker, uint8_t checksum, uint16_t length,
                                                uint16_t id) {
    std::array<uint8_t, kPageHeaderSize> header{marker, checksum, 0xFF, 0xFF};
    quarn_putLe16(header.data() + 4, length);
    quarn_putLe16(header.data() + 6, id);
    return header;
}

uint8_t pageChecksum(uint16_t length, uint16_t id, std::span<const uint8_t> data) {
    // The marker, the checksum byte and the two FF bytes stay out of the sum. A page with L = 12,
    // ID 0xFF01 and eight zero bytes of data sums to 0x0C + 0x00 + 0x01 + 0xFF = 0x10C, stored as
    // 0x0C.
    unsigned sum = (length & 0xFFu) + (length >> 8) + (id & 0xFFu) + (id >> 8);
    for (uint8_t byte : data) {
        sum += byte;
    }
    return static_cast<uint8_t>(sum);
}

void putLe16(std::vector<uint8_t>& data, std::size_t offset, uint16_t value) {
    grow(data, offset + 2);
    quarn_putLe16(data.data() + offset, value);
}

void putLe32(std::vector<uint8_t>& data, std::size_t offset, uint32_t value) {
    grow(data, offset + 4);
    quarn_putLe32(data.data() + offset, value);
}

void putText(std::vector<uint8_t>& data, std::size_t offset, std::size_t width,
             std::string_view text, uint8_t pad) {
    grow(data, offset + width);
    // A text that fills the width leaves no pad byte, so a reader must go by the width and not
    // look for a terminator. In a 16-byte field a 13-character name gets three pads, a
    // 20-character one is cut to 16.
    const std::size_t copied = std::min(width, text.size());
    std::copy_n(text.begin(), copied, data.begin() + static_cast<std::ptrdiff_t>(offset));
    std::fill(data.begin() + static_cast<std::ptrdiff_t>(offset + copied),
              data.begin() + static_cast<std::ptrdiff_t>(offset + width), pad);
}

ImageBuilder::ImageBuilder() {
    const auto header = imageHeader();
    bytes_.assign(header.begin(), header.end());
}

bool ImageBuilder::addPage(uint16_t id, std::span<const uint8_t> data, uint8_t marker) {
    if (!isValidPageId(id) || data.size() > kMaxPageData) {
        return false;
    }
    // Rounds up to a multiple of 4: 5 data bytes become 8, so L is 12. The size limit tested above
    // is itself a multiple of 4, so L reaches 65532 at most and the cast to 16 bits loses nothing.
    const std::size_t padded = (data.size() + 3) & ~std::size_t{3};
    const auto length = static_cast<uint16_t>(4 + padded);
    // Zero padding adds nothing to the sum.
    const auto header = pageHeader(marker, pageChecksum(length, id, data), length, id);
    bytes_.insert(bytes_.end(), header.begin(), header.end());
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    bytes_.resize(bytes_.size() + (padded - data.size()), 0x00);
    return true;
}

bool isImageHeader(std::span<const uint8_t> image) {
    return image.size() >= kImageHeaderSize && (image[0] & 0x01) != 0 && image[2] == 0x10 &&
           image[6] == 0x00 && image[7] == 0x01;
}

PageWalker::PageWalker(std::span<const uint8_t> image, EndMark endMark)
    : image_(image), endMark_(endMark) {
    // A first-page offset below 8 would lie inside the header itself. With stop_ set here, next()
    // returns nothing from its first call on.
    if (!isImageHeader(image_) || image_[3] < kImageHeaderSize) {
        stop_ = WalkStop::BadHeader;
        return;
    }
    offset_ = image_[3];
}

std::optional<PageView> PageWalker::next() {
    if (stop_ != WalkStop::None) {
        return std::nullopt;
    }
    const std::size_t size = image_.size();
    if (offset_ >= size) {
        // An image whose header points past its end holds no page; one that
        // ends exactly after a page ends properly.
        stop_ = offset_ == size ? WalkStop::EndOfData : WalkStop::Truncated;
        return std::nullopt;
    }
    if (size - offset_ < kPageHeaderSize) {
        // Erased flash after the last page may be shorter than a header.
        const bool erased = std::all_of(image_.begin() + static_cast<std::ptrdiff_t>(offset_),
                                        image_.end(), [](uint8_t b) { return b == 0xFF; });
        stop_ = erased && endMark_ == EndMark::ErasedFlashEnds ? WalkStop::ErasedMark
                                                               : WalkStop::Truncated;
        return std::nullopt;
    }
    const uint16_t length = le16(image_, offset_ + 4);
    if (length == 0x0000 || length == 0xFFFF) {
        stop_ = endMark_ == EndMark::ErasedFlashEnds ? WalkStop::ErasedMark : WalkStop::BadLength;
        return std::nullopt;
    }
    if (length < 4 || length % 4 != 0) {
        stop_ = WalkStop::BadLength;
        return std::nullopt;
    }
    // L counts from the fifth byte of the page, so the room for it is what remains less 4. At
    // least 8 bytes remain at this point, so the subtraction cannot wrap.
    if (length > size - offset_ - 4) {
        stop_ = WalkStop::Truncated;
        return std::nullopt;
    }
    PageView page;
    page.offset = offset_;
    page.marker = image_[offset_];
    page.checksum = image_[offset_ + 1];
    page.length = length;
    page.id = le16(image_, offset_ + 6);
    page.data = image_.subspan(offset_ + kPageHeaderSize, length - 4u);
    // A page takes 4 + L bytes: with L = 12 it holds 8 bytes of data and the next page starts 16
    // bytes further on.
    offset_ += 4u + length;
    return page;
}

std::optional<PageView> findPage(std::span<const uint8_t> image, uint16_t id, EndMark endMark) {
    PageWalker walker(image, endMark);
    while (auto page = walker.next()) {
        if (page->id == id) {
            return page;
        }
    }
    return std::nullopt;
}

ImageCheck checkImage(std::span<const uint8_t> image, EndMark endMark) {
    ImageCheck check;
    PageWalker walker(image, endMark);
    while (auto page = walker.next()) {
        // The check ends at the first page that is not intact, so `pages` counts just those before
        // it.
        if (!page->intact()) {
            check.stop = WalkStop::BadPage;
            check.faultOffset = page->offset;
            return check;
        }
        ++check.pages;
    }
    check.stop = walker.stop();
    check.faultOffset = walker.offset();
    check.ok = walker.endedCleanly();
    return check;
}

}  // namespace mfg
