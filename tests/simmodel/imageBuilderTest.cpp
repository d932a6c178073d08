/*
 * Builds firmware, manufacturing, configuration and log images with the simulator's builders and
 * checks them at fixed byte offsets. The firmware and manufacturing tests fill a recipe, hand it
 * to the builder and inspect the returned bytes, and no state passes from one test to the next.
 * Many expected values are written out as literals, so a shift in the layout shows here even if
 * builder and reader were changed together. The manufacturing image must first pass the mfgxml
 * check before its pages are looked up.
 */
#include <gtest/gtest.h>

#include "mfgxml/mfgImage.h"
#include "sim/model/imageBuilder.h"
#include "simTestSupport.h"

namespace img = sim::image;
using simtest::le32;

TEST(ImageBuilder, FirmwareHeaderFieldsAndChecksum) {
    img::FirmwareRecipe recipe;
    recipe.family = 5;
    recipe.identity1 = img::identityWord1(5);
    recipe.identity2 = 0x00020003;
    recipe.version = {3, 14, 15, 9};
    recipe.size = 0x4000;
    const simtest::Bytes fw = img::buildFirmware(recipe);

    // The size is asserted first because the reads below index into the image.
    ASSERT_EQ(fw.size(), 0x4000u);
    EXPECT_EQ(le32(fw, 4), 0xC0EABAA0u);
    EXPECT_EQ(le32(fw, 8), 0xC0BAEAA0u);
    EXPECT_EQ(le32(fw, 12), 0xC0BAA0EAu);
    EXPECT_EQ(fw[39], 3);
    EXPECT_EQ(fw[38], 14);
    EXPECT_EQ(fw[37], 15);
    EXPECT_EQ(fw[36], 9);
    EXPECT_EQ(le32(fw, 40), 0x47330005u);
    EXPECT_EQ(le32(fw, 44), 0x00020003u);
    EXPECT_EQ(le32(fw, 76), 0x4000u);
    EXPECT_EQ(le32(fw, 28), 0u) << "the update stamp is the firmware's to write";
    EXPECT_EQ(img::wordSum(fw), 0u);

    // The flash region table sits where word 80 points.
    const uint32_t table = le32(fw, 80);
    // Fatal on a mismatch, since the offset is used as an index from here on.
    ASSERT_EQ(table, 0x100u);
    const auto layout = img::standardLayout();
    EXPECT_EQ(fw[table + 2], layout.size());
    // Entries are 12 bytes after a 4-byte table header: entry 0 has its type at 0x104, size at
    // 0x108 and offset at 0x10C, and entry 1 starts at 0x110.
    for (std::size_t i = 0; i < layout.size(); ++i) {
        EXPECT_EQ(fw[table + 4 + 12 * i], layout[i].typeCode);
        EXPECT_EQ(le32(fw, table + 8 + 12 * i), layout[i].size);
        EXPECT_EQ(le32(fw, table + 12 + 12 * i), layout[i].offset);
    }
}

TEST(ImageBuilder, BrokenImagesAreBrokenInExactlyTheirOwnWay) {
    // Each case spoils one recipe field and states all three observable results, so a fault that
    // leaks into another property fails. The bad signature still sums to zero: the checksum has to
    // be made over the signature as written.
    struct Case {
        const char* name;
        void (*mutate)(img::FirmwareRecipe&);
        bool signatures;
        bool sumZero;
        uint32_t lengthWord;
    };
    const Case cases[] = {
        {"valid", [](img::FirmwareRecipe&) {}, true, true, 0x2000},
        {"bad checksum", [](img::FirmwareRecipe& s) { s.validChecksum = false; }, true, false, 0x2000},
        {"bad signature 3", [](img::FirmwareRecipe& s) { s.signatures[2] = 0; }, false, true, 0x2000},
        {"no length", [](img::FirmwareRecipe& s) { s.lengthGiven = false; }, true, true, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        img::FirmwareRecipe recipe;
        recipe.size = 0x2000;
        c.mutate(recipe);
        const simtest::Bytes fw = img::buildFirmware(recipe);
        EXPECT_EQ(img::hasSignatures(fw), c.signatures);
        EXPECT_EQ(img::wordSum(fw) == 0, c.sumZero);
        EXPECT_EQ(le32(fw, 76), c.lengthWord);
    }
}

TEST(ImageBuilder, ChecksumCountsEveryWordWord28Included) {
    img::FirmwareRecipe recipe;
    recipe.word28 = 0x13572468;
    simtest::Bytes fw = img::buildFirmware(recipe);
    EXPECT_EQ(le32(fw, 28), 0x13572468u);
    EXPECT_EQ(img::wordSum(fw), 0u);
    // The low byte was 0x68, so the word drops by 0x61 to 0x13572407 and the sum can no longer be
    // zero.
    fw[28] = 0x07;
    EXPECT_NE(img::wordSum(fw), 0u);
    ASSERT_TRUE(img::fixChecksum(fw));
    EXPECT_EQ(img::wordSum(fw), 0u);
    EXPECT_EQ(fw[28], 0x07) << "the adjust word takes the difference";
}

TEST(ImageBuilder, ManufacturingImageHoldsTheRolePages) {
    img::ManufacturingRecipe recipe;
    recipe.productName = "BOARD-X9";
    recipe.enclosureId = 0x5001122334455667ULL;
    recipe.versionMajor = 4;
    recipe.versionMinor = 2;
    recipe.ip = {10, 1, 2, 3};
    recipe.dhcp = true;
    recipe.mac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    const simtest::Bytes image = img::buildManufacturing(recipe);
    const mfg::ImageCheck check = mfg::checkImage(image, mfg::EndMark::Fault);
    ASSERT_TRUE(check.ok);
    EXPECT_EQ(check.pages, 5u);

    auto identity = mfg::findPage(image, 0xFF01, mfg::EndMark::Fault);
    ASSERT_TRUE(identity);
    // The page data has 8 bytes before the name, which is padded with blanks to 16 characters and
    // has no terminating zero.
    EXPECT_EQ(std::string(identity->data.begin() + 8, identity->data.begin() + 24), "BOARD-X9        ");
    auto enclosure = mfg::findPage(image, 0xFE01, mfg::EndMark::Fault);
    ASSERT_TRUE(enclosure);
    simtest::Bytes e(enclosure->data.begin(), enclosure->data.end());
    // The 64-bit identifier is split with its high half first, while each half is little-endian in
    // itself.
    EXPECT_EQ(le32(e, 0), 0x50011223u);
    EXPECT_EQ(le32(e, 4), 0x34455667u);
    auto version = mfg::findPage(image, 0xFF0F, mfg::EndMark::Fault);
    ASSERT_TRUE(version);
    EXPECT_EQ(version->data[8], 4);
    EXPECT_EQ(version->data[9], 2);
    auto eth = mfg::findPage(image, 0xFF27, mfg::EndMark::Fault);
    ASSERT_TRUE(eth);
    EXPECT_EQ(eth->data[0], 10);
    EXPECT_EQ(eth->data[3], 3);
    // The word covers data bytes 24 to 27, so its value 1 sits in the last of them.
    EXPECT_EQ(eth->data[27], 1) << "DHCP word, big-endian";
    auto mac = mfg::findPage(image, 0xFE05, mfg::EndMark::Fault);
    ASSERT_TRUE(mac);
    EXPECT_EQ(mac->data[0], 0x02);
    EXPECT_EQ(mac->data[5], 0x55);
}

TEST(ImageBuilder, ConfigurationAndLogImagesCarryTheirMarks) {
    const simtest::Bytes cfg = img::buildConfiguration();
    EXPECT_TRUE(cfg[0] & 1);
    EXPECT_EQ(cfg[2], 0x20);
    EXPECT_EQ(cfg[6] | (cfg[7] << 8), 0x0200);
    const uint16_t length = static_cast<uint16_t>(cfg[12] | (cfg[13] << 8));
    const uint16_t id = static_cast<uint16_t>(cfg[14] | (cfg[15] << 8));
    // The length counts neither the 8-byte image header nor the page's first 4 bytes, hence the
    // two constants. With a length of 12 the image is 24 bytes.
    EXPECT_EQ(cfg.size(), 8u + 4u + length);
    EXPECT_EQ(cfg[9], mfg::pageChecksum(length, id, std::span<const uint8_t>(cfg).subspan(16)));

    const simtest::Bytes log = img::buildLog(3);
    // One 64-byte header is followed by three 64-byte entries, so the first entry begins at 64.
    EXPECT_EQ(log.size(), 4u * 64u);
    EXPECT_EQ(le32(log, 0), 0xBBC0FFEEu);
    EXPECT_EQ(le32(log, 8), 3u);
    EXPECT_EQ(log[64 + 12], 1) << "first entry's sequence";
}
