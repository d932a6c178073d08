// Identification of every emulated part row: flash type, size, CFI or table
// path, the measured bus width and the block that holds an offset.
#include <gtest/gtest.h>

#include "flash/flash.h"
#include "flashTestBus.h"
#include "osal/osalTime.h"
#include "sim/model/norPartTable.h"

namespace {

using flashtest::EmulatedFlashBus;

// One offset to look up and the block that must be found for it. `region` counts the runs of
// equal-sized blocks from 0: in amd-bb-1m, 0x5000 falls in the 0x2000-byte block at 0x4000, which
// belongs to run 1.
struct Located {
    uint32_t offset;
    uint32_t blockStart;
    uint32_t blockSize;
    uint8_t region;
};

struct IdCase {
    const char* part;
    int type;  // -1: not identified
    uint32_t size;
    uint8_t cfi;
    uint8_t factor;
    // Compared only when `cfi` is 0; in the other rows the 0 is a filler.
    uint8_t nonCfiIndex;
    std::vector<Located> located;
};

const IdCase kCases[] = {
    {"amd-bb-1m", FLASH_TYPE_AMD_8, 0x100000, 1, 2, 0,
     {{0x0, 0x0, 0x4000, 0}, {0x5000, 0x4000, 0x2000, 1}, {0x10000, 0x10000, 0x10000, 3}, {0xFFFFF, 0xF0000, 0x10000, 3}}},
    {"intel-1m", FLASH_TYPE_INTEL_8, 0x100000, 0, 1, 1, {{0x12345, 0x10000, 0x10000, 0}}},
    {"intel-2m", FLASH_TYPE_INTEL_8, 0x200000, 0, 1, 2, {{0x1FFFFF, 0x1F0000, 0x10000, 0}}},
    {"fujitsu-bb-1m", FLASH_TYPE_AMD_8, 0x100000, 0, 1, 3, {{0x10000, 0x10000, 0x10000, 3}, {0x3FFF, 0x0, 0x4000, 0}, {0x7FFF, 0x6000, 0x2000, 1}}},
    {"intel-4m-x8", FLASH_TYPE_INTEL_8, 0x400000, 1, 1, 0, {{0x3FFFFF, 0x3F0000, 0x10000, 0}}},
    {"amd16-4m", FLASH_TYPE_AMD_16, 0x400000, 1, 2, 0, {{0x20001, 0x20000, 0x10000, 0}}},
    {"amd16-tb-2m", FLASH_TYPE_AMD_16, 0x200000, 1, 2, 0,
     {{0x1EFFFF, 0x1E0000, 0x10000, 0}, {0x1F4000, 0x1F0000, 0x8000, 1}, {0x1FA000, 0x1FA000, 0x2000, 2},
      {0x1FFFFF, 0x1FC000, 0x4000, 3}}},
    {"intel16-8m", FLASH_TYPE_INTEL_16, 0x800000, 1, 2, 0, {{0x7FFFFE, 0x7E0000, 0x20000, 0}}},
    {"amd16-64m", FLASH_TYPE_AMD_16, 0x4000000, 1, 2, 0, {{0x3FFFFFF, 0x3FE0000, 0x20000, 0}}},
    {"silent-1m", -1, 0, 0, 0, 0, {}},
};

TEST(FlashIdentification, EveryPartRowIsIdentifiedAndLocated) {
    // Declared before the scope, so that it is destroyed after it.
    OsalVirtualClock clock;
    OsalScopedClock scope(clock);
    // Compares counts only, so a part added to the table without a case fails here; a misspelled
    // name is caught by the null check in the loop.
    ASSERT_EQ(std::size(kCases), sim::norPartTable().size()) << "a part row has no identification case";
    for (const IdCase& c : kCases) {
        SCOPED_TRACE(c.part);
        const sim::NorPartRow* part = sim::norPartByName(c.part);
        ASSERT_NE(part, nullptr);
        EmulatedFlashBus bus(*part);
        // Something recognisable in the array, so that a part left in query
        // or identifier mode shows.
        std::vector<uint8_t> image(part->size, 0xFF);
        // 7 is odd, so the 256 values are all different modulo 256 and a read from a wrong offset
        // in this range shows up.
        for (uint32_t i = 0; i < 0x100; ++i) image[i] = static_cast<uint8_t>(i * 7 + 1);
        ASSERT_EQ(bus.flash().load(image), sim::NorFlash::Result::Ok);

        // A start value other than -1 proves that a failed identification writes the output
        // itself.
        int type = 99;
        const QuarnStatus rc = flash_retriveFlashType(bus.owner(), flashtest::kWindow, &type);
        // Checked ahead of the failure branch: the width must be recorded even for the part that
        // is not identified.
        EXPECT_EQ(gFlashInfo.busWidth, part->wideBus() ? 1u : 0u) << "bus width read from the chip register";
        if (c.type < 0) {
            EXPECT_EQ(rc, STATUS_FAILURE);
            EXPECT_EQ(type, -1);
            EXPECT_EQ(flash_retrieveFlashSize(), 0u);
            EXPECT_EQ(bus.contents(), image);
            continue;
        }
        ASSERT_EQ(rc, STATUS_SUCCESS);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(flash_retrieveFlashSize(), c.size);
        EXPECT_EQ(gFlashInfo.cfiCompliance, c.cfi);
        EXPECT_EQ(gFlashInfo.multiplicationFactor, c.factor);
        if (!c.cfi) {
            EXPECT_EQ(gFlashInfo.nonCfiIndex, c.nonCfiIndex);
        }
        EXPECT_EQ(gFlashInfo.maxRegions, part->runCount);

        // Back in read array mode: the window shows the array.
        uint32_t v = 0;
        // Read through the chip's bus instead of the flash model, as the engine's users would see
        // it. Offset 0x10 holds 0x71, 0x78, 0x7F, 0x86, so the little-endian word is 0x867F7871.
        ASSERT_TRUE(bus.chip().bus().read(flashtest::kWindow + 0x10, 4, v));
        // The cast keeps the top byte's shift unsigned; 0x86 << 24 does not fit a signed 32-bit
        // int.
        EXPECT_EQ(v, image[0x10] | image[0x11] << 8 | image[0x12] << 16 | static_cast<uint32_t>(image[0x13]) << 24);

        for (const Located& l : c.located) {
            SCOPED_TRACE(l.offset);
            // Takes only an offset, so it relies on what the identification above left in
            // `gFlashInfo`, and puts its result there too. The checks below must therefore come
            // before the next call.
            ASSERT_EQ(flash_init(l.offset), STATUS_SUCCESS);
            EXPECT_EQ(gFlashInfo.currentBlockStart, l.blockStart);
            EXPECT_EQ(gFlashInfo.blockSize, l.blockSize);
            EXPECT_EQ(gFlashInfo.currentRegion, l.region);
            EXPECT_EQ(gFlashInfo.baseFlashAddress, 0u);
        }
        // The size of the first run is expected whichever block was located last: for amd-bb-1m
        // that is 0x4000, although the last lookup ended in a 0x10000 block.
        EXPECT_EQ(flash_retrieveBlockSize(), part->runs[0].blockSize);
        EXPECT_EQ(bus.contents(), image) << "identification changed the array";
        EXPECT_EQ(bus.flash().zeroToOneCount(), 0u);
    }
}

// Each block builds its own bus, so the transfer fault set in the first does not carry over to the
// others.
TEST(FlashIdentification, FailuresAreReportedNotGuessed) {
    OsalVirtualClock clock;
    OsalScopedClock scope(clock);
    const sim::NorPartRow& part = *sim::norPartByName("amd16-4m");
    {
        // The configuration register cannot be read: no identification.
        EmulatedFlashBus bus(part);
        // With no transfers allowed, the very first access fails. `type` starts at 0 so that the
        // -1 must come from the call.
        bus.failTransfersAfter(0);
        int type = 0;
        EXPECT_EQ(flash_retriveFlashType(bus.owner(), flashtest::kWindow, &type), STATUS_FAILURE);
        EXPECT_EQ(type, -1);
    }
    {
        // No window, no type pointer.
        EmulatedFlashBus bus(part);
        int type = 0;
        // A window address of 0 counts as no window, and a null type pointer must give an error
        // return as well.
        EXPECT_EQ(flash_retriveFlashType(bus.owner(), 0, &type), STATUS_FAILURE);
        EXPECT_EQ(flash_retriveFlashType(bus.owner(), flashtest::kWindow, nullptr), STATUS_FAILURE);
    }
    {
        // Offsets past the only device are out of range.
        EmulatedFlashBus bus(part);
        int type = 0;
        // Must succeed first, so that the failure below comes from the offset and not from a
        // missing identification.
        ASSERT_EQ(flash_retriveFlashType(bus.owner(), flashtest::kWindow, &type), STATUS_SUCCESS);
        // The size is the first offset past the end: 0x400000 here, where 0x3FFFFF is the last
        // valid one.
        EXPECT_EQ(flash_init(part.size), STATUS_FAILURE);
    }
}

}  // namespace
