// Erase and download through the engine against every emulated part: random
// ranges keep every byte outside them, the cost rules (skip, program without
// erase, no 0xFF units), whole-chip handling, and faults of the part or the
// interface ending in errors with nothing outside the range changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "flash/flash.h"
#include "flashTestBus.h"
#include "osal/osalTime.h"
#include "sim/model/norPartTable.h"

namespace {

using flashtest::EmulatedFlashBus;
using flashtest::kLimit;
using flashtest::kWindow;
using Bytes = std::vector<uint8_t>;

const sim::NorPartRow& partNamed(const char* name) {
    const sim::NorPartRow* p = sim::norPartByName(name);
    EXPECT_NE(p, nullptr) << name;
    return *p;
}

Bytes randomBytes(std::mt19937& rng, std::size_t n) {
    Bytes out(n);
    std::uniform_int_distribution<int> byte(0, 255);
    for (auto& b : out) b = static_cast<uint8_t>(byte(rng));
    // Runs of erased bytes, as images have.
    if (n > 64) {
        std::uniform_int_distribution<std::size_t> at(0, n - 1);
        for (int r = 0; r < 4; ++r) {
            const std::size_t from = at(rng);
            std::fill(out.begin() + from, out.begin() + std::min(n, from + n / 8), 0xFF);
        }
    }
    return out;
}

// Every part that answers commands.
std::vector<const sim::NorPartRow*> workingParts() {
    std::vector<const sim::NorPartRow*> out;
    for (const sim::NorPartRow& p : sim::norPartTable()) {
        if (p.commandSet != sim::NorCommandSet::None) out.push_back(&p);
    }
    return out;
}

class FlashProgram : public ::testing::Test {
protected:
    OsalVirtualClock clock_;
    OsalScopedClock scope_{clock_};
};

TEST_F(FlashProgram, RandomRangesHoldExactlyTheirDataAndNothingElseChanges) {
    unsigned seed = 1;
    for (const sim::NorPartRow* part : workingParts()) {
        SCOPED_TRACE(part->name);
        std::mt19937 rng(seed++);
        EmulatedFlashBus bus(*part);
        // A flash full of older content, so every kept byte is checked.
        Bytes expect(part->size);
        {
            std::uniform_int_distribution<int> byte(0, 255);
            for (auto& b : expect) b = static_cast<uint8_t>(byte(rng));
        }
        ASSERT_EQ(bus.flash().load(expect), sim::NorFlash::Result::Ok);
        const uint32_t big = part->largestBlock();
        for (int round = 0; round < 8; ++round) {
            std::uniform_int_distribution<uint32_t> pick(0, part->size - 1);
            uint32_t start = pick(rng);
            if (round % 4 == 1) start = start / big * big;  // block-aligned start
            const uint32_t room = part->size - start;
            std::uniform_int_distribution<uint32_t> len(1, std::min<uint32_t>(room, 2 * big + 0x1234));
            uint32_t length = len(rng);
            if (round % 4 == 2) length = std::min<uint32_t>(room, big - start % big);  // to the block end
            SCOPED_TRACE(testing::Message() << "round " << round << " start 0x" << std::hex << start << " length 0x"
                                            << length);
            const bool erase = round % 3 == 2;
            if (erase) {
                ASSERT_EQ(flash_performErasing(bus.owner(), kWindow, start, length, kLimit), STATUS_SUCCESS);
                std::fill(expect.begin() + start, expect.begin() + start + length, 0xFF);
            } else {
                Bytes data = randomBytes(rng, length);
                if (round % 4 == 3) {
                    // Only clearing bits of what is there: no erase needed.
                    for (uint32_t i = 0; i < length; ++i) data[i] &= expect[start + i];
                }
                ASSERT_EQ(flash_performDownloading(bus.owner(), kWindow, start, length, data.data(), kLimit, 0),
                          STATUS_SUCCESS);
                std::copy(data.begin(), data.end(), expect.begin() + start);
            }
            const auto cells = bus.flash().contents();
            const auto diff = std::mismatch(cells.begin(), cells.end(), expect.begin());
            ASSERT_EQ(diff.first, cells.end()) << "first wrong byte at 0x" << std::hex << (diff.first - cells.begin());
            ASSERT_EQ(bus.flash().zeroToOneCount(), 0u) << "a 0 -> 1 program was attempted";
            EXPECT_EQ(gOperationStarted, 0);
        }
    }
}

TEST_F(FlashProgram, BlockBoundariesAndWhatIsTouched) {
    struct Case {
        const char* name;
        const char* part;
        bool erase;
        uint32_t start, length;
        std::vector<uint32_t> erasedBlocks;  // blocks erased once; all others never
    };
    const Case cases[] = {
        {"aligned erase: whole blocks only", "amd16-4m", true, 0x20000, 0x20000, {2, 3}},
        {"erase inside one block", "amd16-4m", true, 0x10800, 0x1000, {1}},
        {"download inside one block", "amd16-4m", false, 0x10080, 0x100, {1}},
        {"erase across boot blocks", "amd-bb-1m", true, 0x3000, 0x6000, {0, 1, 2, 3}},
        {"erase of all but the last byte is no chip erase", "intel-1m", true, 0, 0xFFFFF,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"odd range on a 16-bit part", "intel16-8m", false, 0x1FFFF, 3, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const sim::NorPartRow& part = partNamed(c.part);
        EmulatedFlashBus bus(part);
        Bytes before(part.size);
        for (uint32_t i = 0; i < part.size; ++i) before[i] = static_cast<uint8_t>(i % 251);
        ASSERT_EQ(bus.flash().load(before), sim::NorFlash::Result::Ok);
        // Data that needs bits set, so the block must be erased.
        const Bytes data(c.length, 0xA5);
        const QuarnStatus rc = c.erase ? flash_performErasing(bus.owner(), kWindow, c.start, c.length, kLimit)
                                       : flash_performDownloading(bus.owner(), kWindow, c.start, c.length,
                                                                  data.data(), kLimit, 0);
        ASSERT_EQ(rc, STATUS_SUCCESS);
        Bytes expect = before;
        std::fill(expect.begin() + c.start, expect.begin() + c.start + c.length, c.erase ? 0xFF : 0xA5);
        EXPECT_EQ(bus.contents(), expect);
        for (uint32_t b = 0; b < bus.flash().blocks().size(); ++b) {
            const bool listed = std::find(c.erasedBlocks.begin(), c.erasedBlocks.end(), b) != c.erasedBlocks.end();
            EXPECT_EQ(bus.flash().eraseCount(b), listed ? 1u : 0u) << "block " << b;
        }
        EXPECT_EQ(flash_lastReport().blocksErased, c.erasedBlocks.size());
    }
}

TEST_F(FlashProgram, WholeChipOnlyWhenTheRangeIsTheWholeChip) {
    struct Case {
        const char* part;
        uint32_t start, length;
        bool erase;
        uint8_t wholeChip;
    };
    const Case cases[] = {
        {"amd16-4m", 0, 0x400000, false, 1},      // chip erase, one pass
        {"intel-1m", 0, 0x100000, false, 1},      // no chip erase: every block
        {"amd-bb-1m", 0, kLimit, true, 0},        // the whole-window length: to the end
        {"intel-2m", 0, kLimit, true, 0},
        {"amd16-4m", 0x10000, 0x100000, false, 1}, // marked whole chip but it is not
    };
    for (const Case& c : cases) {
        const sim::NorPartRow& part = partNamed(c.part);
        SCOPED_TRACE(testing::Message() << c.part << " length 0x" << std::hex << c.length);
        EmulatedFlashBus bus(part);
        Bytes before(part.size, 0x5A);
        ASSERT_EQ(bus.flash().load(before), sim::NorFlash::Result::Ok);
        std::mt19937 rng(7);
        const Bytes data = randomBytes(rng, c.erase ? 0 : c.length);
        const QuarnStatus rc =
            c.erase ? flash_performErasing(bus.owner(), kWindow, c.start, c.length, kLimit)
                    : flash_performDownloading(bus.owner(), kWindow, c.start, c.length, data.data(), kLimit,
                                               c.wholeChip);
        ASSERT_EQ(rc, STATUS_SUCCESS);
        Bytes expect = before;
        const uint32_t end = std::min<uint32_t>(part.size, c.start + c.length);
        if (c.erase) {
            std::fill(expect.begin() + c.start, expect.begin() + end, 0xFF);
        } else {
            std::copy(data.begin(), data.end(), expect.begin() + c.start);
        }
        EXPECT_EQ(bus.contents(), expect);
        for (uint32_t b = 0; b < bus.flash().blocks().size(); ++b) {
            const auto& blk = bus.flash().blocks()[b];
            const bool inside = blk.start < end && blk.start + blk.size > c.start;
            EXPECT_EQ(bus.flash().eraseCount(b), inside ? 1u : 0u) << "block " << b;
        }
        EXPECT_EQ(bus.flash().zeroToOneCount(), 0u);
    }
}

TEST_F(FlashProgram, UnchangedBlocksAreSkippedAndErasedBytesNotProgrammed) {
    const sim::NorPartRow& part = partNamed("amd16-4m");
    EmulatedFlashBus bus(part);
    std::mt19937 rng(11);
    const uint32_t length = 0x50000;
    Bytes image = randomBytes(rng, length);
    std::fill(image.begin() + 0x20000, image.begin() + 0x30000, 0xFF);  // an erased block in the image
    ASSERT_EQ(flash_performDownloading(bus.owner(), kWindow, 0, length, image.data(), kLimit, 0), STATUS_SUCCESS);
    std::size_t units = 0;
    for (uint32_t i = 0; i < length; i += 2) units += (image[i] != 0xFF || image[i + 1] != 0xFF) ? 1 : 0;
    EXPECT_EQ(bus.flash().programOperations(), units) << "only non-erased units are programmed";
    EXPECT_EQ(flash_lastReport().blocksSkipped, 1u);  // erased flash, erased image block
    EXPECT_EQ(flash_lastReport().blocksErased, 0u);   // erased flash needs no erase
    EXPECT_EQ(flash_lastReport().blocksProgrammed, 4u);

    // The same image again: nothing is erased or programmed.
    const uint64_t programs = bus.flash().programOperations();
    const uint64_t erases = bus.flash().eraseOperations();
    ASSERT_EQ(flash_performDownloading(bus.owner(), kWindow, 0, length, image.data(), kLimit, 0), STATUS_SUCCESS);
    EXPECT_EQ(bus.flash().programOperations(), programs);
    EXPECT_EQ(bus.flash().eraseOperations(), erases);
    EXPECT_EQ(flash_lastReport().blocksSkipped, 5u);

    // One block differs: only that one is erased and programmed.
    image[0x31234] ^= 0x81;
    ASSERT_EQ(flash_performDownloading(bus.owner(), kWindow, 0, length, image.data(), kLimit, 0), STATUS_SUCCESS);
    EXPECT_EQ(bus.flash().eraseOperations(), erases + 1);
    EXPECT_EQ(bus.flash().eraseCount(3), 1u);
    EXPECT_EQ(flash_lastReport().blocksSkipped, 4u);
    EXPECT_EQ(flash_lastReport().blocksErased, 1u);
    EXPECT_EQ(flash_lastReport().blocksProgrammed, 1u);
    const Bytes after = bus.contents();
    EXPECT_EQ(Bytes(after.begin(), after.begin() + length), image);
}

TEST_F(FlashProgram, SixteenBitAmdProgramsWordsAndPausesAfterEachErase) {
    const sim::NorPartRow& part = partNamed("amd16-tb-2m");
    EmulatedFlashBus bus(part);
    ASSERT_EQ(bus.flash().load(Bytes(part.size, 0x00)), sim::NorFlash::Result::Ok);
    const Bytes data(0x100, 0x3C);
    bus.recordTransfers(true);
    ASSERT_EQ(flash_performDownloading(bus.owner(), kWindow, 0x1FC000, 0x100, data.data(), kLimit, 0),
              STATUS_SUCCESS);
    // One erase of the 16 KiB block, then every word of it: 0x80 words of
    // data, and the rest of the block kept (zeros programmed back).
    EXPECT_EQ(bus.flash().eraseCount(34), 1u);
    EXPECT_EQ(bus.flash().programOperations(), 0x4000u / 2);
    // The erase confirm (0x0030 as one 2-byte write at the block), then a
    // pause of at least 500 ms before the part is read.
    const auto& log = bus.transferLog();
    const auto confirm = std::find_if(log.begin(), log.end(), [](const EmulatedFlashBus::Transfer& t) {
        return t.write && t.length == 2 && t.address == kWindow + 0x1FC000 && t.firstWord == 0x0030;
    });
    ASSERT_NE(confirm, log.end());
    ASSERT_NE(confirm + 1, log.end());
    EXPECT_FALSE(confirm[1].write);
    EXPECT_GE(confirm[1].atMs - confirm->atMs, 500u);
}

// The engine's status waits outlast every operation of a part that takes its
// stated maximum times, and end with a failure when it takes longer still.
TEST_F(FlashProgram, TimeOutsOutlastThePartsMaximumTimes) {
    struct Case {
        const char* part;
        uint32_t percentOfMaximum;
        bool ok;
    };
    const Case cases[] = {
        {"amd16-4m", 100, true}, {"amd-bb-1m", 100, true},  {"amd16-tb-2m", 100, true},
        {"intel16-8m", 100, true}, {"intel-1m", 100, true}, {"amd16-4m", 200, false},
        {"intel-4m-x8", 200, false},
    };
    for (const Case& c : cases) {
        const sim::NorPartRow& part = partNamed(c.part);
        SCOPED_TRACE(testing::Message() << c.part << " at " << c.percentOfMaximum << "% of its maximum times");
        EmulatedFlashBus bus(part);
        ASSERT_EQ(bus.flash().load(Bytes(part.size, 0x00)), sim::NorFlash::Result::Ok);
        bus.flash().setTiming(sim::NorTiming{true, c.percentOfMaximum});
        const uint32_t big = part.largestBlock();
        const QuarnStatus erase = flash_performErasing(bus.owner(), kWindow, big, 2 * big, kLimit);
        EXPECT_EQ(erase == STATUS_SUCCESS, c.ok);
        if (!c.ok) continue;
        const Bytes data(0x40, 0x00);
        EXPECT_EQ(flash_performDownloading(bus.owner(), kWindow, big, 0x40, data.data(), kLimit, 0), STATUS_SUCCESS);
        // The whole flash: a chip erase where the command set has one.
        EXPECT_EQ(flash_performErasing(bus.owner(), kWindow, 0, kLimit, kLimit), STATUS_SUCCESS);
        EXPECT_EQ(bus.contents(), Bytes(part.size, 0xFF));
    }
}

TEST_F(FlashProgram, SizeChecksCountTheStartOffset) {
    const sim::NorPartRow& part = partNamed("intel-2m");
    EmulatedFlashBus bus(part);
    const Bytes before = bus.contents();
    const Bytes data(0x200, 0x11);
    EXPECT_EQ(flash_performDownloading(bus.owner(), kWindow, part.size - 0x100, 0x200, data.data(), kLimit, 0),
              STATUS_DATA_EXCEEDS_FLASH);
    EXPECT_EQ(flash_performErasing(bus.owner(), kWindow, part.size - 0x100, 0x200, kLimit), STATUS_FAILURE);
    EXPECT_EQ(flash_performErasing(bus.owner(), kWindow, part.size, kLimit, kLimit), STATUS_FAILURE);
    EXPECT_EQ(flash_performDownloading(bus.owner(), kWindow, 0, 0, data.data(), kLimit, 0), STATUS_FAILURE);
    EXPECT_EQ(flash_performDownloading(bus.owner(), kWindow, 0, 4, nullptr, kLimit, 0), STATUS_FAILURE);
    // A window smaller than the part: only the window is flash.
    EXPECT_EQ(flash_performDownloading(bus.owner(), kWindow, 0xFFF00, 0x200, data.data(), 0xFFFFF, 0),
              STATUS_DATA_EXCEEDS_FLASH);
    EXPECT_EQ(bus.contents(), before);
    EXPECT_EQ(bus.flash().programOperations(), 0u);
    EXPECT_EQ(bus.flash().eraseOperations(), 0u);
}

TEST_F(FlashProgram, PartThatAnswersNothingIsRefused) {
    EmulatedFlashBus bus(partNamed("silent-1m"));
    const Bytes before = bus.contents();
    const Bytes data(0x10, 0);
    EXPECT_EQ(flash_performDownloading(bus.owner(), kWindow, 0, 0x10, data.data(), kLimit, 0), STATUS_FAILURE);
    EXPECT_EQ(flash_performErasing(bus.owner(), kWindow, 0, 0x10, kLimit), STATUS_FAILURE);
    EXPECT_EQ(bus.contents(), before);
}

TEST_F(FlashProgram, FaultsEndInErrorsAndKeepEverythingOutsideTheRange) {
    enum class Fault { EraseFails, ProgramFails, Locked, Stuck, TransferFails };
    struct Case {
        const char* part;
        Fault fault;
        bool erase;
    };
    const Case cases[] = {
        {"amd-bb-1m", Fault::EraseFails, false},  {"amd16-4m", Fault::EraseFails, true},
        {"intel-1m", Fault::EraseFails, false},   {"intel16-8m", Fault::EraseFails, true},
        {"amd-bb-1m", Fault::ProgramFails, false}, {"amd16-4m", Fault::ProgramFails, false},
        {"intel-2m", Fault::ProgramFails, false}, {"intel16-8m", Fault::ProgramFails, false},
        {"amd16-4m", Fault::Locked, false},       {"amd-bb-1m", Fault::Locked, true},
        {"intel-1m", Fault::Locked, false},       {"intel16-8m", Fault::Locked, true},
        {"amd16-4m", Fault::Stuck, false},        {"intel-4m-x8", Fault::Stuck, true},
        {"amd16-4m", Fault::TransferFails, false}, {"intel-1m", Fault::TransferFails, true},
    };
    for (const Case& c : cases) {
        const sim::NorPartRow& part = partNamed(c.part);
        SCOPED_TRACE(testing::Message() << c.part << " fault " << static_cast<int>(c.fault)
                                        << (c.erase ? " erase" : " download"));
        EmulatedFlashBus bus(part);
        Bytes before(part.size);
        for (uint32_t i = 0; i < part.size; ++i) before[i] = static_cast<uint8_t>(0x30 + i % 13);
        ASSERT_EQ(bus.flash().load(before), sim::NorFlash::Result::Ok);
        // A range over the second largest-size block, starting inside it.
        // When the part never finishes an erase, or the interface dies after
        // it, the erased block's other bytes cannot be put back: those cases
        // use a block-aligned range.
        const uint32_t big = part.largestBlock();
        const bool aligned = c.fault == Fault::Stuck || c.fault == Fault::TransferFails;
        const uint32_t start = aligned ? big : big + 0x100;
        const uint32_t length = big;
        const uint32_t block = bus.flash().blockIndexAt(start);
        sim::NorFaults faults;
        switch (c.fault) {
            case Fault::EraseFails: faults.eraseFailsBlock = block; break;
            case Fault::ProgramFails: faults.programFailsAt = start + 0x40; break;
            case Fault::Locked: faults.lockedBlocks = {block}; break;
            case Fault::Stuck: faults.stuckBusy = true; break;
            case Fault::TransferFails: {
                // Count what identification costs, then let the interface
                // die a few transfers into the block's own work.
                int type = 0;
                const uint64_t before = bus.transfers();
                ASSERT_EQ(flash_retriveFlashType(bus.owner(), kWindow, &type), STATUS_SUCCESS);
                bus.failTransfersAfter(bus.transfers() + (bus.transfers() - before) + 3);
                break;
            }
        }
        bus.flash().setFaults(faults);
        const Bytes data(length, 0xA5);  // needs an erase of what is there
        const uint64_t startMs = clock_.monotonicMs();
        const QuarnStatus rc = c.erase ? flash_performErasing(bus.owner(), kWindow, start, length, kLimit)
                                       : flash_performDownloading(bus.owner(), kWindow, start, length, data.data(),
                                                                  kLimit, 0);
        EXPECT_EQ(rc, STATUS_FAILURE);
        EXPECT_EQ(gOperationStarted, 0);
        const Bytes after = bus.contents();
        for (uint32_t i = 0; i < part.size; ++i) {
            if (i >= start && i < start + length) continue;
            if (after[i] != before[i]) {
                ADD_FAILURE() << "byte 0x" << std::hex << i << " outside the range changed";
                break;
            }
        }
        if (c.fault == Fault::Stuck) {
            EXPECT_GE(clock_.monotonicMs() - startMs, 500u) << "the wait is bounded in time";
            EXPECT_LT(clock_.monotonicMs() - startMs, 60000u);
        }
        EXPECT_EQ(bus.flash().zeroToOneCount(), 0u);
    }
}

}  // namespace

namespace {

// Through a debug serial port every write under 4 bytes arrives as byte
// writes: commands are single bytes anyway, a 16-bit erase confirm arrives
// as two byte writes (the second while the part is busy), and a 16-bit data
// word cannot be programmed whole.
class FlashOverDebugSerial : public FlashProgram {};

TEST_F(FlashOverDebugSerial, BlockErasesWorkOnEveryPartAndWordProgramsFailCleanly) {
    unsigned seed = 7;
    for (const sim::NorPartRow* part : workingParts()) {
        SCOPED_TRACE(part->name);
        std::mt19937 rng(seed++);
        EmulatedFlashBus bus(*part, flashtest::Transfers::DebugSerial);
        // No erased bytes, so every erase is needed and every kept byte counts.
        Bytes expect(part->size);
        std::uniform_int_distribution<int> byte(0, 254);
        for (auto& b : expect) b = static_cast<uint8_t>(byte(rng));
        ASSERT_EQ(bus.flash().load(expect), sim::NorFlash::Result::Ok);
        const bool words = part->wideBus();

        // Whole blocks: the command cycles and erase confirms do it alone.
        const uint32_t big = part->largestBlock();
        const uint32_t start = part->size - 2 * big;
        ASSERT_EQ(flash_performErasing(bus.owner(), kWindow, start, 2 * big, kLimit), STATUS_SUCCESS);
        std::fill(expect.begin() + start, expect.end(), 0xFF);
        EXPECT_EQ(bus.contents(), expect);
        EXPECT_GE(bus.flash().eraseOperations(), 2u);

        // Part of a block: the kept bytes must be programmed back. Bytes on
        // an 8-bit bus do; a 16-bit part is refused before the erase.
        const uint32_t blockStart = 0;
        const uint32_t from = blockStart + 0x100, length = 0x200;
        const QuarnStatus rc = flash_performErasing(bus.owner(), kWindow, from, length, kLimit);
        if (!words) {
            EXPECT_EQ(rc, STATUS_SUCCESS);
            std::fill(expect.begin() + from, expect.begin() + from + length, 0xFF);
            EXPECT_EQ(bus.contents(), expect);
        } else {
            EXPECT_EQ(rc, STATUS_FAILURE);
            const Bytes after = bus.contents();
            // Only the range may differ, and the block was not erased.
            for (uint32_t i = 0; i < part->size; ++i) {
                if (i >= from && i < from + length) continue;
                ASSERT_EQ(after[i], expect[i]) << "offset 0x" << std::hex << i;
            }
            EXPECT_EQ(bus.flash().eraseCount(bus.flash().blockIndexAt(from)), 0u);
        }

        // Data into erased flash: bytes program; words whose high byte is not
        // 0xFF never report success.
        Bytes data(0x40);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0x11 * (i % 15));
        const QuarnStatus prc = flash_performDownloading(bus.owner(), kWindow, start, static_cast<uint32_t>(data.size()),
                                                          data.data(), kLimit, 0);
        const Bytes now = bus.contents();
        const Bytes got(now.begin() + start, now.begin() + start + data.size());
        if (!words) {
            EXPECT_EQ(prc, STATUS_SUCCESS);
            EXPECT_EQ(got, data);
        } else {
            EXPECT_NE(prc, STATUS_SUCCESS);
            EXPECT_NE(got, data);
        }
    }
}

TEST_F(FlashOverDebugSerial, SixteenBitEraseConfirmArrivesAsTwoByteWrites) {
    EmulatedFlashBus bus(partNamed("amd16-4m"), flashtest::Transfers::DebugSerial);
    const Bytes before(0x400000, 0x5A);
    ASSERT_EQ(bus.flash().load(before), sim::NorFlash::Result::Ok);
    ASSERT_EQ(flash_performErasing(bus.owner(), kWindow, 0x10000, 0x10000, kLimit), STATUS_SUCCESS);
    EXPECT_EQ(bus.flash().eraseCount(1), 1u);
    EXPECT_EQ(bus.flash().eraseOperations(), 1u);
    Bytes want = before;
    std::fill(want.begin() + 0x10000, want.begin() + 0x20000, 0xFF);
    EXPECT_EQ(bus.contents(), want);
    EXPECT_EQ(bus.flash().zeroToOneCount(), 0u);
}

}  // namespace
