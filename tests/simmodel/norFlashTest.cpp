#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "sim/model/norFlash.h"
#include "simTestSupport.h"

using sim::NorFlash;

TEST(NorFlash, ProgrammingOnlyClearsBitsAndEraseIsPerBlock) {
    NorFlash flash(0x4000, 0x1000);
    simtest::Bytes cells(4);
    ASSERT_TRUE(flash.read(0x1FFE, cells));
    EXPECT_EQ(cells, (simtest::Bytes{0xFF, 0xFF, 0xFF, 0xFF})) << "a new part is erased";

    const simtest::Bytes first = {0xF0, 0x0F, 0xAA, 0x55};
    EXPECT_EQ(flash.programBytes(0x1FFE, first), NorFlash::Result::Ok);
    // Programming over programmed cells can clear more bits but set none.
    const simtest::Bytes second = {0xFF, 0xFF, 0x0F, 0x55};
    EXPECT_EQ(flash.programBytes(0x1FFE, second), NorFlash::Result::ProgramMismatch);
    ASSERT_TRUE(flash.read(0x1FFE, cells));
    EXPECT_EQ(cells, (simtest::Bytes{0xF0, 0x0F, 0x0A, 0x55}));

    // The range straddles blocks 1 and 2: erasing block 1 leaves block 2.
    EXPECT_EQ(flash.eraseBlock(1), NorFlash::Result::Ok);
    ASSERT_TRUE(flash.read(0x1FFE, cells));
    EXPECT_EQ(cells, (simtest::Bytes{0xFF, 0xFF, 0x0A, 0x55}));
    EXPECT_EQ(flash.eraseCount(1), 1u);
    EXPECT_EQ(flash.eraseCount(2), 0u);

    EXPECT_EQ(flash.eraseRange(0x1FFF, 2), NorFlash::Result::Ok);
    EXPECT_EQ(flash.eraseCount(1), 2u);
    EXPECT_EQ(flash.eraseCount(2), 1u);
    EXPECT_EQ(flash.programBytes(0x3FFF, simtest::Bytes{1, 2}), NorFlash::Result::OutOfRange);
    EXPECT_EQ(flash.eraseBlock(4), NorFlash::Result::OutOfRange);
}

TEST(NorFlash, EveryChangeIsWrittenThroughToTheBackingFile) {
    simtest::ScratchDir dir;
    std::filesystem::create_directories(dir.path());
    const auto file = dir.path() / "flash.bin";
    std::string error;
    {
        NorFlash flash(0x2000, 0x1000);
        ASSERT_TRUE(flash.create(file, error)) << error;
        ASSERT_EQ(flash.programBytes(0x10, simtest::Bytes{0x12, 0x34}), NorFlash::Result::Ok);
        ASSERT_EQ(flash.eraseBlock(1), NorFlash::Result::Ok);
        // No close, no flush call: the bytes must already be in the file.
        std::ifstream in(file, std::ios::binary);
        simtest::Bytes onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(onDisk.size(), 0x2000u);
        EXPECT_EQ(onDisk[0x10], 0x12);
        EXPECT_EQ(onDisk[0x11], 0x34);
    }
    NorFlash again(0x2000, 0x1000);
    ASSERT_TRUE(again.attach(file, error)) << error;
    EXPECT_EQ(again.contents()[0x11], 0x34);
    NorFlash wrongSize(0x4000, 0x1000);
    EXPECT_FALSE(wrongSize.attach(file, error));
}

TEST(NorFlash, BusWritesAreCommandsNotArrayWrites) {
    // A plain write cycle into the window is a command to the part: it never
    // lands in the array by itself.
    NorFlash flash(0x10000, 0x1000);
    EXPECT_TRUE(flash.busWrite(0x54, 2, 0x1234));
    uint32_t v = 0;
    ASSERT_TRUE(flash.busRead(0x54, 2, v));
    EXPECT_EQ(v, 0xFFFFu);
    EXPECT_EQ(flash.contents()[0x54], 0xFF);
    EXPECT_FALSE(flash.busWrite(0x10000, 1, 0x98));
}
