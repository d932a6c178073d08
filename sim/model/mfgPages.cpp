/*
 * Reads and writes page images as a chain in which each page's length field locates the next.
 * readPages walks the chain and checks structure only; checksum, marker and ID are left to
 * Page::sound. The pages it returns view the caller's buffer, which must outlive them. PageWriter
 * builds the same chain by appending to an image header.
 */
#include "sim/model/mfgPages.h"

namespace sim::pages {

namespace {

constexpr uint8_t kMarker = 0xF9;

uint16_t le16At(std::span<const uint8_t> b, std::size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

}  // namespace

bool startsWithImageHeader(std::span<const uint8_t> flash) {
    return flash.size() >= kHeaderBytes && (flash[0] & 0x01) != 0 && flash[2] == 0x10 && flash[6] == 0x00 &&
           flash[7] == 0x01;
}

// For length 12 and ID 0xFE05 the fields give 0x0C + 0x00 + 0x05 + 0xFE = 0x10F, so with all-zero
// data the checksum is 0x0F.
uint8_t checksumOf(uint16_t length, uint16_t id, std::span<const uint8_t> data) {
    unsigned sum = (length & 0xFFu) + (length >> 8) + (id & 0xFFu) + (id >> 8);
    for (const uint8_t b : data) sum += b;
    return static_cast<uint8_t>(sum);
}

PageList readPages(std::span<const uint8_t> flash) {
    PageList list;
    if (!startsWithImageHeader(flash)) return list;
    std::size_t at = flash[3];
    if (at < kHeaderBytes) return list;
    for (;;) {
        if (at == flash.size()) break;  // the image ends with its last page
        // A length field that is not there, or reads as erased flash, ends the pages.
        if (at + 6 > flash.size()) return list;
        const uint16_t length = le16At(flash, at + 4);
        if (length == 0x0000 || length == 0xFFFF) break;
        // A length of at least 4 that fits the buffer also guarantees that the ID can be read and
        // that the data size below does not go negative.
        if (length < 4 || length % 4 != 0 || at + 4 + length > flash.size()) return list;
        Page page;
        page.at = at;
        page.marker = flash[at];
        page.checksum = flash[at + 1];
        page.length = length;
        page.id = le16At(flash, at + 6);
        page.data = flash.subspan(at + 8, length - 4u);
        list.pages.push_back(page);
        // The length excludes the first 4 header bytes: a page at 8 with length 12 is followed by
        // one at 24.
        at += 4u + length;
    }
    list.clean = true;
    return list;
}

std::optional<Page> pageById(std::span<const uint8_t> flash, uint16_t id) {
    // The first match wins even if its checksum is wrong, so callers that care must ask sound().
    for (const Page& p : readPages(flash).pages)
        if (p.id == id) return p;
    return std::nullopt;
}

std::vector<uint8_t> pageHeaderBytes(uint16_t length, uint16_t id, std::span<const uint8_t> data) {
    return {kMarker,
            checksumOf(length, id, data),
            0xFF,
            0xFF,
            static_cast<uint8_t>(length & 0xFF),
            static_cast<uint8_t>(length >> 8),
            static_cast<uint8_t>(id & 0xFF),
            static_cast<uint8_t>(id >> 8)};
}

// The header is written only here, and take moves the bytes out, so one writer serves one image.
PageWriter::PageWriter() : bytes_{0xF9, 0x04, 0x10, 0x08, 0xFF, 0xFF, 0x00, 0x01} {}

bool PageWriter::add(uint16_t id, std::span<const uint8_t> data) {
    if (!usableId(id)) return false;
    // Padding comes before the length and checksum, since both cover it: 6 data bytes become 8,
    // and the length is 12.
    const std::size_t padded = (data.size() + 3) / 4 * 4;
    if (4 + padded > kLargestLength) return false;
    std::vector<uint8_t> body(data.begin(), data.end());
    body.resize(padded, 0x00);
    const auto length = static_cast<uint16_t>(4 + padded);
    const std::vector<uint8_t> header = pageHeaderBytes(length, id, body);
    bytes_.insert(bytes_.end(), header.begin(), header.end());
    bytes_.insert(bytes_.end(), body.begin(), body.end());
    return true;
}

}  // namespace sim::pages
