// The manufacturing image builder and reader, checked against literal bytes.
#include "mfgxml/mfgImage.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The image header that the tests start from. Byte 3 holds the offset of the first page, here 8,
// which is the header's own size; the reader test sets it to 0x40 to point past the end.
Bytes header() { return {0xF9, 0x04, 0x10, 0x08, 0xFF, 0xFF, 0x00, 0x01}; }

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A page is the marker 0xF9, a checksum, two 0xFF bytes, the length, the ID, then the data padded
// with zeros to a multiple of 4. Length and ID are stored low byte first. The length counts
// itself, the ID and the padded data, so one data byte gives 2 + 2 + 4 = 8. The checksum is the
// low byte of the sum from the length onward: 0x08 + 0x01 + 0x12 = 0x1B.
TEST(MfgImageBuilder, WritesLiteralLayout) {
    struct Case {
        const char* name;
        uint16_t id;
        Bytes data;
        Bytes page;  // expected page bytes
    };
    const Case cases[] = {
        {"one byte is padded", 0x0001, {0x12},
         {0xF9, 0x1B, 0xFF, 0xFF, 0x08, 0x00, 0x01, 0x00, 0x12, 0x00, 0x00, 0x00}},
        {"four bytes need no padding", 0xFF0F, {0x02, 0x01, 0x00, 0x00},
         {0xF9, 0x19, 0xFF, 0xFF, 0x08, 0x00, 0x0F, 0xFF, 0x02, 0x01, 0x00, 0x00}},
        {"empty data", 0x1234, {}, {0xF9, 0x4A, 0xFF, 0xFF, 0x04, 0x00, 0x34, 0x12}},
        {"five bytes pad to eight", 0xFE01, {1, 2, 3, 4, 5},
         {0xF9, 0x1A, 0xFF, 0xFF, 0x0C, 0x00, 0x01, 0xFE, 1, 2, 3, 4, 5, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // A new builder for each case, so that the page directly follows the image header.
        mfg::ImageBuilder builder;
        ASSERT_TRUE(builder.addPage(c.id, c.data)) << c.name;
        EXPECT_EQ(builder.bytes(), concat({header(), c.page})) << c.name;
    }
}

TEST(MfgImageBuilder, RefusesReservedIdsAndOversizePages) {
    mfg::ImageBuilder builder;
    EXPECT_FALSE(builder.addPage(0x0000, Bytes{1}));
    EXPECT_FALSE(builder.addPage(0xFFFF, Bytes{1}));
    EXPECT_FALSE(builder.addPage(0x0100, Bytes(mfg::kMaxPageData + 1)));
    // A refused page must leave nothing behind: after three refusals the image is still the bare
    // header.
    EXPECT_EQ(builder.bytes(), header());
    // The largest page still fits and its length field stays below 0xFFFF.
    ASSERT_TRUE(builder.addPage(0x0100, Bytes(mfg::kMaxPageData, 0xAB)));
    // Offset 12 is the 8-byte image header plus 4 bytes into the page, the low byte of the length.
    // The value is 0xFFFC, or 65532.
    EXPECT_EQ(builder.bytes()[12], 0xFC);
    EXPECT_EQ(builder.bytes()[13], 0xFF);
    EXPECT_TRUE(mfg::checkImage(builder.bytes(), mfg::EndMark::Fault).ok);
}

TEST(MfgImageBuilder, ThreePageExampleIsReadBack) {
    mfg::ImageBuilder image;
    Bytes identity(24, 0x00);
    // The name has 13 characters, so three spaces fill the 16-byte field that starts at offset 8.
    mfg::putText(identity, 8, 16, "TRIVANE-EXP48", ' ');
    ASSERT_TRUE(image.addPage(0xFF01, identity));
    Bytes enclosure;
    // The vector starts empty, so writing at offsets 0 and 4 must grow it to 8 bytes.
    mfg::putLe32(enclosure, 0, 0x5000A0B0);
    mfg::putLe32(enclosure, 4, 0x00C0FFEE);
    ASSERT_TRUE(image.addPage(0xFE01, enclosure));
    Bytes version(12, 0x00);
    version[8] = 2;
    version[9] = 7;
    ASSERT_TRUE(image.addPage(0xFF0F, version));
    const Bytes bytes = image.take();
    // The image header takes 8 bytes, and each page adds 8 bytes in front of its data of 24, 8 and
    // 12 bytes.
    ASSERT_EQ(bytes.size(), 8u + 32 + 16 + 20);

    auto name = mfg::findPage(bytes, 0xFF01, mfg::EndMark::ErasedFlashEnds);
    ASSERT_TRUE(name && name->intact());
    EXPECT_EQ(std::string(name->data.begin() + 8, name->data.begin() + 24), "TRIVANE-EXP48   ");
    auto enc = mfg::findPage(bytes, 0xFE01, mfg::EndMark::Fault);
    ASSERT_TRUE(enc && enc->intact());
    EXPECT_EQ(Bytes(enc->data.begin(), enc->data.end()),
              (Bytes{0xB0, 0xA0, 0x00, 0x50, 0xEE, 0xFF, 0xC0, 0x00}));
    auto ver = mfg::findPage(bytes, 0xFF0F, mfg::EndMark::Fault);
    ASSERT_TRUE(ver && ver->intact());
    // The offset counts from the start of the image to the page's marker, not to its data.
    EXPECT_EQ(ver->offset, 8u + 32 + 16);
    EXPECT_FALSE(mfg::findPage(bytes, 0x0042, mfg::EndMark::Fault));
    auto check = mfg::checkImage(bytes, mfg::EndMark::Fault);
    EXPECT_TRUE(check.ok);
    EXPECT_EQ(check.pages, 3u);
}

// The page count covers the pages accepted before the walk stopped, so a good page followed by a
// bad one gives 1. The end mark decides only how an erased tail is judged: in flash it ends the
// image normally, in a file its length of 0xFFFF fails as not a multiple of 4.
TEST(MfgImageReader, HandlesDamagedAndErasedImages) {
    const Bytes page1 = {0xF9, 0x1B, 0xFF, 0xFF, 0x08, 0x00, 0x01, 0x00, 0x12, 0x00, 0x00, 0x00};
    const Bytes erased(8, 0xFF);
    struct Case {
        const char* name;
        Bytes image;
        mfg::EndMark mark;
        bool ok;
        mfg::WalkStop stop;
        std::size_t pages;
    };
    Bytes badSum = page1;
    badSum[1] = 0x1C;
    Bytes badMarker = page1;
    badMarker[0] = 0xF8;
    // These three pages carry correct checksums, for example 0x06 + 0x01 = 0x07, so that the ID or
    // the length is the only reason to refuse them. The last one claims 4 + 16 = 20 bytes where 12
    // are present.
    Bytes idZero = {0xF9, 0x08, 0xFF, 0xFF, 0x08, 0x00, 0x00, 0x00, 0, 0, 0, 0};
    Bytes oddLength = {0xF9, 0x07, 0xFF, 0xFF, 0x06, 0x00, 0x01, 0x00, 0, 0, 0, 0};
    Bytes tooLong = {0xF9, 0x11, 0xFF, 0xFF, 0x10, 0x00, 0x01, 0x00, 0, 0, 0, 0};
    Bytes badHeader = header();
    badHeader[2] = 0x11;
    Bytes headerPastEnd = header();
    headerPastEnd[3] = 0x40;
    const Case cases[] = {
        {"header only", header(), mfg::EndMark::Fault, true, mfg::WalkStop::EndOfData, 0},
        {"one page", concat({header(), page1}), mfg::EndMark::Fault, true, mfg::WalkStop::EndOfData, 1},
        {"erased tail in flash", concat({header(), page1, erased}), mfg::EndMark::ErasedFlashEnds, true,
         mfg::WalkStop::ErasedMark, 1},
        {"short erased tail in flash", concat({header(), page1, Bytes(3, 0xFF)}),
         mfg::EndMark::ErasedFlashEnds, true, mfg::WalkStop::ErasedMark, 1},
        {"erased tail in a file", concat({header(), page1, erased}), mfg::EndMark::Fault, false,
         mfg::WalkStop::BadLength, 1},
        {"bad checksum", concat({header(), page1, badSum}), mfg::EndMark::Fault, false,
         mfg::WalkStop::BadPage, 1},
        {"marker bit clear", concat({header(), badMarker}), mfg::EndMark::Fault, false,
         mfg::WalkStop::BadPage, 0},
        {"page ID zero", concat({header(), idZero}), mfg::EndMark::Fault, false, mfg::WalkStop::BadPage, 0},
        {"length not a multiple of 4", concat({header(), oddLength}), mfg::EndMark::Fault, false,
         mfg::WalkStop::BadLength, 0},
        {"length past the end", concat({header(), tooLong}), mfg::EndMark::ErasedFlashEnds, false,
         mfg::WalkStop::Truncated, 0},
        {"partial page header", concat({header(), Bytes{0xF9, 0x00, 0xFF}}), mfg::EndMark::Fault, false,
         mfg::WalkStop::Truncated, 0},
        {"not an image", concat({badHeader, page1}), mfg::EndMark::Fault, false, mfg::WalkStop::BadHeader, 0},
        {"first page offset past the end", headerPastEnd, mfg::EndMark::Fault, false,
         mfg::WalkStop::Truncated, 0},
        {"empty buffer", Bytes{}, mfg::EndMark::ErasedFlashEnds, false, mfg::WalkStop::BadHeader, 0},
    };
    for (const auto& c : cases) {
        auto check = mfg::checkImage(c.image, c.mark);
        EXPECT_EQ(check.ok, c.ok) << c.name;
        EXPECT_EQ(check.stop, c.stop) << c.name;
        EXPECT_EQ(check.pages, c.pages) << c.name;
    }
}

TEST(MfgImageReader, FindPageReportsDamagedPageAsNotIntact) {
    Bytes image = concat({header(), {0xF9, 0x00, 0xFF, 0xFF, 0x08, 0x00, 0x01, 0xFF, 'A', 'B', 'C', 'D'}});
    auto page = mfg::findPage(image, 0xFF01, mfg::EndMark::ErasedFlashEnds);
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->checksumValid());
    EXPECT_FALSE(page->intact());
    // Byte 9 is the checksum of the first page. The sum is 0x212 and the cast keeps 0x12, which
    // turns the damaged page into an intact one.
    image[9] = static_cast<uint8_t>(0x08 + 0x01 + 0xFF + 'A' + 'B' + 'C' + 'D');
    page = mfg::findPage(image, 0xFF01, mfg::EndMark::ErasedFlashEnds);
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->intact());
}

}  // namespace
