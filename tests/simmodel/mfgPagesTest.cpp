// The emulated firmware's manufacturing pages against bytes written out by
// hand from the page format, so that neither the emulator nor the program
// can be the only judge of a page's encoding.
#include <gtest/gtest.h>

#include <vector>

#include "sim/model/imageBuilder.h"
#include "sim/model/mfgPages.h"

namespace {

namespace pages = sim::pages;
using Bytes = std::vector<uint8_t>;

Bytes slice(const Bytes& b, std::size_t at, std::size_t n) { return Bytes(b.begin() + at, b.begin() + at + n); }

TEST(MfgPages, WriterLaysOutHeaderPaddingLengthAndChecksum) {
    struct Case {
        const char* name;
        uint16_t id;
        Bytes data;
        Bytes image;
    };
    const Case cases[] = {
        // One byte 0x12: padded to four, L = 8, checksum 08 + 00 + 01 + 00 + 12 = 1B.
        {"one byte", 0x0001, {0x12},
         {0xF9, 0x04, 0x10, 0x08, 0xFF, 0xFF, 0x00, 0x01,
          0xF9, 0x1B, 0xFF, 0xFF, 0x08, 0x00, 0x01, 0x00, 0x12, 0x00, 0x00, 0x00}},
        // A whole word: no padding; the DWORD 0x102 as 02 01 00 00; the ID's
        // high byte counts in the sum (08 + 00 + 34 + 12 + 02 + 01 = 51).
        {"whole word", 0x1234, {0x02, 0x01, 0x00, 0x00},
         {0xF9, 0x04, 0x10, 0x08, 0xFF, 0xFF, 0x00, 0x01,
          0xF9, 0x51, 0xFF, 0xFF, 0x08, 0x00, 0x34, 0x12, 0x02, 0x01, 0x00, 0x00}},
        // The sum wraps at 256: 0C + 00 + 01 + FF + FF + FF + FF + FF + 01 = 0x509.
        {"sum wraps", 0xFF01, {0xFF, 0xFF, 0xFF, 0xFF, 0x01},
         {0xF9, 0x04, 0x10, 0x08, 0xFF, 0xFF, 0x00, 0x01,
          0xF9, 0x09, 0xFF, 0xFF, 0x0C, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pages::PageWriter writer;
        ASSERT_TRUE(writer.add(c.id, c.data));
        EXPECT_EQ(writer.take(), c.image);
    }
    pages::PageWriter writer;
    EXPECT_FALSE(writer.add(0x0000, Bytes{1}));
    EXPECT_FALSE(writer.add(0xFFFF, Bytes{1}));
    EXPECT_FALSE(writer.add(0x0001, Bytes(0xFFF9, 0)));  // L would be 0x10000
    EXPECT_TRUE(writer.add(0x0001, Bytes(0xFFF8, 0)));   // L = 0xFFFC, the largest
}

// The board's manufacturing image as the emulated expander is made with it.
TEST(MfgPages, ManufacturingImageBytes) {
    sim::image::ManufacturingRecipe recipe;  // "TRIVANE-EXP", enclosure 500C0FFE:E0000000, version 2.7
    recipe.ethernetPage = false;
    recipe.macPage = false;
    const Bytes image = sim::image::buildManufacturing(recipe);
    ASSERT_EQ(image.size(), 8u + 32 + 16 + 20);
    EXPECT_EQ(slice(image, 0, 8), (Bytes{0xF9, 0x04, 0x10, 0x08, 0xFF, 0xFF, 0x00, 0x01}));
    // Identity page FF01: layout version 1, 4 zero bytes, the name blank-padded to 16.
    EXPECT_EQ(slice(image, 8, 32),
              (Bytes{0xF9, 0xF0, 0xFF, 0xFF, 0x1C, 0x00, 0x01, 0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                     0x00, 0x00, 'T',  'R',  'I',  'V',  'A',  'N',  'E',  '-',  'E',  'X',  'P',  ' ',
                     ' ',  ' ',  ' ',  ' '}));
    // Enclosure page FE01: the high word first, each little-endian.
    EXPECT_EQ(slice(image, 40, 16), (Bytes{0xF9, 0x54, 0xFF, 0xFF, 0x0C, 0x00, 0x01, 0xFE, 0xFE, 0x0F, 0x0C, 0x50,
                                           0x00, 0x00, 0x00, 0xE0}));
    // Version page FF0F: time stamp 0, then major 2 and minor 7 at data bytes 8 and 9.
    // 10 + 00 + 0F + FF + 02 + 07 = 0x127.
    EXPECT_EQ(slice(image, 56, 20), (Bytes{0xF9, 0x27, 0xFF, 0xFF, 0x10, 0x00, 0x0F, 0xFF, 0x00, 0x00, 0x00, 0x00,
                                           0x00, 0x00, 0x00, 0x00, 0x02, 0x07, 0x00, 0x00}));
}

TEST(MfgPages, ConfigurationImageBytes) {
    EXPECT_EQ(sim::image::buildConfiguration(),
              (Bytes{0xF9, 0x04, 0x20, 0x08, 0xFF, 0xFF, 0x00, 0x02, 0xF9, 0x0C, 0xFF, 0xFF, 0x0C, 0x00, 0x01, 0x00,
                     0x0B, 0x09, 0x00, 0x00, 0xE8, 0x03, 0x00, 0x00}));
}

// Reading: the pages end at the end of the buffer or at erased flash; a page
// that runs past the buffer or a length that cannot be one is a fault; a
// page with a wrong checksum, a clear marker bit or no ID is read but not sound.
TEST(MfgPages, ReaderEndsAtErasedFlashAndJudgesEachPage) {
    const Bytes header = {0xF9, 0x04, 0x10, 0x08, 0xFF, 0xFF, 0x00, 0x01};
    const Bytes good = {0xF9, 0x1B, 0xFF, 0xFF, 0x08, 0x00, 0x01, 0x00, 0x12, 0x00, 0x00, 0x00};
    auto image = [&](std::initializer_list<Bytes> parts) {
        Bytes out = header;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    struct Case {
        const char* name;
        Bytes flash;
        std::size_t pages;
        bool clean;
        bool firstSound;
    };
    const Case cases[] = {
        {"ends with the buffer", image({good}), 1, true, true},
        {"erased length FFFF", image({good, Bytes(16, 0xFF)}), 1, true, true},
        {"length 0000", image({good, Bytes{0xF9, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x00}}), 1, true, true},
        {"runs past the buffer", image({good, Bytes{0xF9, 0x00, 0xFF, 0xFF, 0x10, 0x00, 0x02, 0x00, 1, 2}}), 1,
         false, true},
        {"length not a multiple of 4", image({Bytes{0xF9, 0x00, 0xFF, 0xFF, 0x06, 0x00, 0x02, 0x00, 1, 2}}), 0,
         false, false},
        {"wrong checksum", image({Bytes{0xF9, 0x1C, 0xFF, 0xFF, 0x08, 0x00, 0x01, 0x00, 0x12, 0x00, 0x00, 0x00}}), 1,
         true, false},
        {"marker bit 0 clear", image({Bytes{0xF8, 0x1B, 0xFF, 0xFF, 0x08, 0x00, 0x01, 0x00, 0x12, 0x00, 0x00, 0x00}}),
         1, true, false},
        {"no header", Bytes{0xF8, 0x04, 0x10, 0x08, 0xFF, 0xFF, 0x00, 0x01}, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pages::PageList list = pages::readPages(c.flash);
        EXPECT_EQ(list.pages.size(), c.pages);
        EXPECT_EQ(list.clean, c.clean);
        if (!list.pages.empty()) {
            EXPECT_EQ(list.pages[0].sound(), c.firstSound);
            EXPECT_EQ(list.pages[0].at, 8u);
        }
    }
    // A found page's data points into the flash it was read from.
    const Bytes flash = image({good});
    const auto found = pages::pageById(flash, 0x0001);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(Bytes(found->data.begin(), found->data.end()), (Bytes{0x12, 0x00, 0x00, 0x00}));
    EXPECT_FALSE(pages::pageById(flash, 0x0002).has_value());
}

}  // namespace
