/*
 * Drives the simulated NOR flash by direct calls such as programBytes and by single bus cycles,
 * and checks cells, status reads, erase counts and injected faults. The bus tests share helpers:
 * modeOf gives a part's command addresses and width, wr and rd issue one cycle each, and PartClock
 * holds time still until a test moves it. A typical run loads known cells, sets faults or timing,
 * sends a command, advances the clock, reads status and resets the part before reading the array.
 * Other tests reach the part through backing files, device settings, a chip's flash window and a
 * SCSI buffer write.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <sys/stat.h>

#include "sim/model/chip.h"
#include "sim/model/chipDescription.h"
#include "sim/model/deviceState.h"
#include "sim/model/norFlash.h"
#include "simTestSupport.h"

using sim::NorFlash;

// Four blocks of 0x1000 bytes are used, and the 4-byte range at 0x1FFE puts two bytes in block 1
// and two in block 2, so one read shows the effect on both.
TEST(NorFlash, ProgrammingOnlyClearsBitsAndEraseIsPerBlock) {
    NorFlash flash(0x4000, 0x1000);
    simtest::Bytes cells(4);
    ASSERT_TRUE(flash.read(0x1FFE, cells));
    EXPECT_EQ(cells, (simtest::Bytes{0xFF, 0xFF, 0xFF, 0xFF})) << "a new part is erased";

    const simtest::Bytes first = {0xF0, 0x0F, 0xAA, 0x55};
    EXPECT_EQ(flash.programBytes(0x1FFE, first), NorFlash::Result::Ok);
    // Programming over programmed cells can clear more bits but set none.
    const simtest::Bytes second = {0xFF, 0xFF, 0x0F, 0x55};
    // Programming ANDs the new data into the cells: 0xAA with 0x0F gives 0x0A, while 0xF0 stays
    // although 0xFF was asked for. That unmet byte makes the result a mismatch, yet the bits that
    // could be cleared are cleared.
    EXPECT_EQ(flash.programBytes(0x1FFE, second), NorFlash::Result::ProgramMismatch);
    ASSERT_TRUE(flash.read(0x1FFE, cells));
    EXPECT_EQ(cells, (simtest::Bytes{0xF0, 0x0F, 0x0A, 0x55}));

    // The range straddles blocks 1 and 2: erasing block 1 leaves block 2.
    EXPECT_EQ(flash.eraseBlock(1), NorFlash::Result::Ok);
    ASSERT_TRUE(flash.read(0x1FFE, cells));
    EXPECT_EQ(cells, (simtest::Bytes{0xFF, 0xFF, 0x0A, 0x55}));
    EXPECT_EQ(flash.eraseCount(1), 1u);
    EXPECT_EQ(flash.eraseCount(2), 0u);

    // Two bytes from 0x1FFF touch both blocks, and each is erased whole, so both counts rise by
    // one.
    EXPECT_EQ(flash.eraseRange(0x1FFF, 2), NorFlash::Result::Ok);
    EXPECT_EQ(flash.eraseCount(1), 2u);
    EXPECT_EQ(flash.eraseCount(2), 1u);
    // The second byte would fall at 0x4000, one past the end. Block indexes likewise stop at 3.
    EXPECT_EQ(flash.programBytes(0x3FFF, simtest::Bytes{1, 2}), NorFlash::Result::OutOfRange);
    EXPECT_EQ(flash.eraseBlock(4), NorFlash::Result::OutOfRange);
}

// The file is read back while the flash object is still alive, so bytes that reach it only on
// destruction would fail the test. A second object then attaches to the same file to show that the
// contents survive.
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
    // The file holds 0x2000 bytes, and attaching refuses a part of another size.
    EXPECT_FALSE(wrongSize.attach(file, error));
}

TEST(NorFlash, BusWritesAreCommandsNotArrayWrites) {
    // A plain write cycle into the window is a command to the part: it never
    // lands in the array by itself.
    NorFlash flash(0x10000, 0x1000);
    // The cycle is accepted, which is what the true result says, but it starts no command, so the
    // array still reads as erased. A cycle beyond the last byte is refused instead.
    EXPECT_TRUE(flash.busWrite(0x54, 2, 0x1234));
    uint32_t v = 0;
    ASSERT_TRUE(flash.busRead(0x54, 2, v));
    EXPECT_EQ(v, 0xFFFFu);
    EXPECT_EQ(flash.contents()[0x54], 0xFF);
    EXPECT_FALSE(flash.busWrite(0x10000, 1, 0x98));
}

// ---- The parts' bus interface, driven cycle by cycle as the CFI and JEDEC
// conventions and the AMD and Intel command sets describe them.

namespace {

using sim::NorPartRow;

const NorPartRow& part(const char* name) {
    const NorPartRow* p = sim::norPartByName(name);
    EXPECT_NE(p, nullptr) << name;
    return *p;
}

// Every call is a real bus cycle and can change the part's state: status reads toggle bits and are
// counted as polls. A failed read is reported with EXPECT, because ASSERT cannot be used in a
// function that returns a value, and then yields 0.
uint32_t rd(NorFlash& f, uint32_t offset, uint8_t width = 1) {
    uint32_t v = 0;
    EXPECT_TRUE(f.busRead(offset, width, v)) << std::hex << offset;
    return v;
}

void wr(NorFlash& f, uint32_t offset, uint32_t value, uint8_t width = 1) {
    EXPECT_TRUE(f.busWrite(offset, width, value)) << std::hex << offset;
}

// Command cycles of each bus mode: where the unlock, query and identifier
// cycles go, and how wide they are.
struct Mode {
    // Offsets are byte addresses. idStep is the distance in bytes from the manufacturer identifier
    // to the device identifier.
    uint8_t width;
    uint32_t unlock1, unlock2, query, idStep;
};
// A 16-bit part decodes word addresses, so its byte offsets are doubled: word 0x555 is byte 0xAAA
// and word 0x2AA is byte 0x554. In byte mode the second unlock goes to 0x555, and a pure 8-bit
// part takes 0x555 and 0x2AA unscaled.
Mode modeOf(const NorPartRow& p) {
    switch (p.busMode) {
        case sim::NorBusMode::X16: return {2, 0xAAA, 0x554, 0xAA, 2};
        case sim::NorBusMode::X8ByteMode: return {1, 0xAAA, 0x555, 0xAA, 2};
        case sim::NorBusMode::X8: return {1, 0x555, 0x2AA, 0x55, 1};
    }
    return {};
}

// A clock the test moves by hand, for the part's busy times.
struct PartClock {
    // The callback keeps a pointer to this object, which is why copying is deleted: a copy's time
    // would not be the time the part sees. The clock must live as long as the part is being used.
    explicit PartClock(NorFlash& f) { f.setClock([this] { return us; }); }
    PartClock(const PartClock&) = delete;
    PartClock& operator=(const PartClock&) = delete;
    // Microseconds; reads and writes do not advance it.
    uint64_t us = 0;
};

// Sends the two unlock cycles and then the command at the first unlock address. For a program or
// an erase this is only the beginning, and the caller must add the remaining cycles.
void amdCommand(NorFlash& f, uint8_t cmd) {
    const Mode m = modeOf(f.part());
    wr(f, m.unlock1, 0xAA, m.width);
    wr(f, m.unlock2, 0x55, m.width);
    wr(f, m.unlock1, cmd, m.width);
}

}  // namespace

// Goes through the whole part table and compares each query answer with the row it was built from,
// so a new row is covered without a new test.
TEST(NorParts, CfiQueryAnswersAtTheAddressOfEachBusMode) {
    for (const NorPartRow& p : sim::norPartTable()) {
        SCOPED_TRACE(p.name);
        NorFlash f(p);
        const Mode m = modeOf(p);
        wr(f, m.query, 0x98, m.width);
        // Query bytes lie one per word on parts with a 16-bit array, so index 0x10 is read at byte
        // 0x20; on a pure 8-bit part it is read at 0x10.
        const uint32_t step = p.busMode == sim::NorBusMode::X8 ? 1 : 2;
        const uint32_t q = rd(f, 0x10 * step), r = rd(f, 0x11 * step), y = rd(f, 0x12 * step);
        if (!p.cfi) {
            EXPECT_EQ(q, 0xFFu);  // the array
            continue;
        }
        EXPECT_EQ(q, 'Q');
        EXPECT_EQ(r, 'R');
        EXPECT_EQ(y, 'Y');
        // The size byte is a power of two: 0x14 means 1 << 20, or 1 MiB.
        EXPECT_EQ(1u << rd(f, 0x27 * step), p.size);
        EXPECT_EQ(rd(f, 0x2C * step), p.runCount);
        const uint32_t cmdSet = rd(f, 0x13 * step);
        EXPECT_EQ(cmdSet, p.commandSet == sim::NorCommandSet::Amd ? 2u : 3u);
        for (uint8_t i = 0; i < p.runCount; ++i) {
            // Each erase region takes four bytes from 0x2D: block count less one, then block size
            // in units of 256 bytes, both low byte first. A size field of 0x0100 therefore means
            // 0x100 * 256 = 64 KiB, and region 1 starts at index 0x31.
            const uint32_t count = rd(f, (0x2D + 4u * i) * step) | rd(f, (0x2E + 4u * i) * step) << 8;
            const uint32_t size = (rd(f, (0x2F + 4u * i) * step) | rd(f, (0x30 + 4u * i) * step) << 8) * 256;
            EXPECT_EQ(count + 1, p.runs[i].count);
            EXPECT_EQ(size, p.runs[i].blockSize);
        }
        // Reset: the array again.
        wr(f, 0, p.commandSet == sim::NorCommandSet::Amd ? 0xF0 : 0xFF, m.width);
        EXPECT_EQ(rd(f, 0x10 * step), 0xFFu);
    }
}

TEST(NorParts, JedecIdentifiersAndTheAddressesThatReachThem) {
    for (const NorPartRow& p : sim::norPartTable()) {
        // Without a command set there is no sequence that leads to the identifiers.
        if (p.commandSet == sim::NorCommandSet::None) continue;
        SCOPED_TRACE(p.name);
        NorFlash f(p);
        const Mode m = modeOf(p);
        if (p.commandSet == sim::NorCommandSet::Amd) {
            // The AMD set needs the unlock cycles before 0x90, while the Intel set takes 0x90
            // directly.
            amdCommand(f, 0x90);
        } else {
            wr(f, 0, 0x90, m.width);
        }
        EXPECT_EQ(rd(f, 0, m.width), p.manufacturerId);
        EXPECT_EQ(rd(f, m.idStep, m.width), p.deviceId);
        wr(f, 0, p.commandSet == sim::NorCommandSet::Amd ? 0xF0 : 0xFF, m.width);
        EXPECT_EQ(rd(f, 0, m.width), m.width == 2 ? 0xFFFFu : 0xFFu);
    }
    // A 16-bit part does not take byte-mode unlock addresses, nor byte
    // writes to odd addresses (the low data lane floats high).
    NorFlash f(part("amd16-4m"));
    wr(f, 0x555, 0xAA);
    wr(f, 0x2AA, 0x55);
    wr(f, 0x555, 0x90);
    // The erased array answers, so none of the three cycles opened the identifier mode.
    EXPECT_EQ(rd(f, 0, 2), 0xFFFFu);
    EXPECT_EQ(f.busCounts().polls, 0u);
}

// One part goes through a program, a program that cannot succeed, a sector erase, a protected
// erase and a chip erase in turn. The steps share cells, clock and erase counts, so their order
// matters.
TEST(NorParts, AmdProgramAndEraseReportStatusUntilDone) {
    NorFlash f(part("amd-bb-1m"));
    PartClock clock(f);
    amdCommand(f, 0xA0);
    wr(f, 0x100, 0x12);
    const uint32_t s1 = rd(f, 0x100);
    // Bit 7 of 0x12 is 0, so the part shows 1 there until the byte is done.
    EXPECT_EQ(s1 & 0x80, 0x80u) << "DQ7 is the complement of the data's bit 7";
    clock.us += 1000;
    EXPECT_EQ(rd(f, 0x100), 0x12u);
    EXPECT_EQ(f.contents()[0x100], 0x12);
    // Just the first read fell in the busy time; the later one returned array data and is not
    // counted.
    EXPECT_EQ(f.busCounts().polls, 1u);

    // A 0 -> 1 request: recorded, the 0 stays, the part gives up (DQ5) and
    // answers status until reset.
    amdCommand(f, 0xA0);
    // 0x13 over 0x12 asks bit 0 to go from 0 to 1, which takes an erase.
    wr(f, 0x100, 0x13);
    clock.us += 1000;
    // The two reads are separate initializers and so run in order, one status cycle after the
    // other.
    const uint32_t a = rd(f, 0x100), b = rd(f, 0x100);
    EXPECT_NE(a & 0x40, b & 0x40) << "DQ6 toggles";
    EXPECT_EQ(b & 0x20, 0x20u) << "DQ5: time limit exceeded";
    EXPECT_EQ(f.zeroToOneCount(), 1u);
    ASSERT_EQ(f.zeroToOneAttempts().size(), 1u);
    EXPECT_EQ(f.zeroToOneAttempts()[0].offset, 0x100u);
    EXPECT_EQ(f.contents()[0x100], 0x12);
    wr(f, 0, 0xF0);
    EXPECT_EQ(rd(f, 0x100), 0x12u);

    // Sector erase: DQ3 set, DQ2 toggles on reads of the erasing sector.
    amdCommand(f, 0x80);
    const Mode m = modeOf(f.part());
    wr(f, m.unlock1, 0xAA);
    wr(f, m.unlock2, 0x55);
    wr(f, 0x10, 0x30);  // block 0 (16 KiB)
    // Two status reads of the same sector are needed: DQ3 can be judged from one, but DQ2 shows
    // only as a difference between them.
    const uint32_t e1 = rd(f, 0x0), e2 = rd(f, 0x0);
    EXPECT_EQ(e1 & 0x08, 0x08u);
    EXPECT_NE(e1 & 0x04, e2 & 0x04);
    clock.us += 2'000'000;
    EXPECT_EQ(rd(f, 0x100), 0xFFu);
    EXPECT_EQ(f.eraseCount(0), 1u);

    // A protected sector: busy for a moment, nothing changes, no error.
    f.load(std::vector<uint8_t>(f.size(), 0x00));
    sim::NorFaults faults;
    faults.lockedBlocks = {1};
    f.setFaults(faults);
    amdCommand(f, 0x80);
    wr(f, m.unlock1, 0xAA);
    wr(f, m.unlock2, 0x55);
    // Block 0 is 16 KiB, so 0x4000 is the start of block 1, the protected one.
    wr(f, 0x4000, 0x30);
    rd(f, 0x4000);
    clock.us += 1000;
    EXPECT_EQ(rd(f, 0x4000), 0x00u);
    EXPECT_EQ(f.eraseCount(1), 0u);

    // Chip erase passes over the protected sector.
    amdCommand(f, 0x80);
    wr(f, m.unlock1, 0xAA);
    wr(f, m.unlock2, 0x55);
    wr(f, m.unlock1, 0x10);
    // Time moves a second per read until the array shows, and the bound of 1000 turns an erase
    // that does not end into a failure rather than a hang.
    for (int i = 0; i < 1000 && rd(f, 0) != 0xFF; ++i) clock.us += 1'000'000;
    EXPECT_EQ(rd(f, 0), 0xFFu);
    EXPECT_EQ(f.contents()[0x4000], 0x00);
    EXPECT_EQ(f.contents()[0x8000], 0xFF);
    EXPECT_EQ(f.contents()[f.size() - 1], 0xFF);
}

// The status byte is made of bits: 0x80 ready, 0x20 erase error, 0x10 program error and 0x02 block
// locked. A locked program therefore gives 0x80 + 0x10 + 0x02 = 0x92, and a wrong erase confirm
// sets both error bits for 0xB0.
TEST(NorParts, IntelStatusRegisterErrorBitsAndLocks) {
    NorFlash f(part("intel-1m"));
    PartClock clock(f);
    // 0x5A has the bits of 0x12 set, so the good program can succeed, and any cell that a failed
    // step changed would stand out afterwards.
    f.load(std::vector<uint8_t>(f.size(), 0x5A));
    struct Step {
        const char* what;
        sim::NorFaults faults;
        std::vector<std::pair<uint32_t, uint8_t>> cycles;
        uint8_t status;  // once ready
    };
    sim::NorFaults progFault;
    progFault.programFailsAt = 0x20;
    sim::NorFaults eraseFault;
    eraseFault.eraseFailsBlock = 2;
    sim::NorFaults locked;
    locked.lockedBlocks = {3};
    const Step steps[] = {
        {"program", {}, {{0x10, 0x40}, {0x10, 0x12}}, 0x80},
        {"program error", progFault, {{0x20, 0x40}, {0x20, 0x00}}, 0x90},
        {"erase error", eraseFault, {{0x20000, 0x20}, {0x20000, 0xD0}}, 0xA0},
        {"locked program", locked, {{0x30000, 0x40}, {0x30000, 0x00}}, 0x92},
        {"locked erase", locked, {{0x30000, 0x20}, {0x30000, 0xD0}}, 0xA2},
        {"bad erase confirm", {}, {{0x40000, 0x20}, {0x40000, 0xFF}}, 0xB0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        f.setFaults(s.faults);
        // Error bits stay until they are cleared, so without this each step would also show the
        // errors of the one before.
        wr(f, 0, 0x50);
        for (auto [at, v] : s.cycles) wr(f, at, v);
        uint32_t sr = 0;
        // Stops at the first status with the ready bit set, or after ten reads, and leaves that
        // status in sr for the comparison.
        for (int i = 0; i < 10 && !((sr = rd(f, 0)) & 0x80); ++i) clock.us += 10'000'000;
        EXPECT_EQ(sr, s.status);
        wr(f, 0, 0xFF);
    }
    EXPECT_EQ(f.contents()[0x10], 0x12);
    EXPECT_EQ(f.contents()[0x20], 0x5A);
    EXPECT_EQ(f.contents()[0x20000], 0x5A);
    EXPECT_EQ(f.contents()[0x30000], 0x5A);
    EXPECT_EQ(f.contents()[0x40000], 0x5A);
    // Lock and unlock by command.
    f.setFaults({});
    // Locking takes two cycles within the block: 0x60, then 0x01 to lock or 0xD0 to unlock. With
    // 64 KiB blocks, 0x50000 is in block 5.
    wr(f, 0x50000, 0x60);
    wr(f, 0x50000, 0x01);
    EXPECT_TRUE(f.blockLocked(5));
    wr(f, 0x50000, 0x60);
    wr(f, 0x50000, 0xD0);
    EXPECT_FALSE(f.blockLocked(5));
    // A part that never finishes.
    sim::NorFaults stuck;
    stuck.stuckBusy = true;
    f.setFaults(stuck);
    wr(f, 0x60000, 0x20);
    wr(f, 0x60000, 0xD0);
    // A thousand seconds pass on the test clock without the ready bit coming up.
    for (int i = 0; i < 100; ++i) {
        clock.us += 10'000'000;
        EXPECT_EQ(rd(f, 0) & 0x80, 0u);
    }
}

TEST(NorParts, BusWidthRegisterFollowsThePart) {
    for (const char* name : {"intel-1m", "amd-bb-1m", "amd16-4m", "intel16-8m"}) {
        SCOPED_TRACE(name);
        NorFlash f(part(name));
        sim::ChipIdentity id;
        id.description = sim::chipForName("vantor");
        id.deviceId = 0x230;
        sim::Chip chip(id, f);
        uint32_t v = 0;
        ASSERT_TRUE(chip.bus().read(0x2C000000, 4, v));
        // The two masked bits must read 01 for a 16-bit part and 00 for an 8-bit one, so a stray
        // upper bit fails as well.
        EXPECT_EQ(v & 0x30000000u, f.part().wideBus() ? 0x10000000u : 0u);
    }
}

TEST(NorParts, LargePartKeepsErasedFlashAsHolesOnDisk) {
    simtest::ScratchDir dir;
    std::filesystem::create_directories(dir.path());
    const auto file = dir.path() / "flash.bin";
    std::string error;
    {
        NorFlash f(part("amd16-64m"));
        ASSERT_TRUE(f.create(file, error)) << error;
        // One write goes to the middle and one to the last two bytes of the 64 MiB part, leaving
        // long erased stretches between them.
        ASSERT_EQ(f.programBytes(0x2000000, simtest::Bytes{0x12, 0x34}), NorFlash::Result::Ok);
        ASSERT_EQ(f.programBytes(0x3FFFFFE, simtest::Bytes{0x56, 0x00}), NorFlash::Result::Ok);
    }
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), 0x4000000u);
    // st_blocks counts units of 512 bytes whatever the file system's block size. The file must
    // have its full length of 64 MiB while less than 1 MiB of it is allocated.
    EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 0x100000u) << "not sparse";
    // A hole in a file reads as zeros, yet erased flash must come back as 0xFF and a programmed
    // 0x00 must stay 0x00. The checks on the fresh object cover both, including the erased byte
    // right after the programmed pair.
    NorFlash again(part("amd16-64m"));
    ASSERT_TRUE(again.attach(file, error)) << error;
    EXPECT_EQ(again.contents()[0x2000001], 0x34);
    EXPECT_EQ(again.contents()[0x3FFFFFF], 0x00);
    EXPECT_EQ(again.contents()[0x1000000], 0xFF);
    EXPECT_EQ(again.contents()[0x2000002], 0xFF);
    // An erase must also reach the file: the third object sees 0xFF where 0x34 was, while the
    // bytes at the far end keep their values.
    ASSERT_EQ(again.eraseBlock(again.blockIndexAt(0x2000000)), NorFlash::Result::Ok);
    NorFlash third(part("amd16-64m"));
    ASSERT_TRUE(third.attach(file, error)) << error;
    EXPECT_EQ(third.contents()[0x2000001], 0xFF);
    EXPECT_EQ(third.contents()[0x3FFFFFE], 0x56);
}

TEST(NorParts, ProfileKeysChooseThePartAndItsFaults) {
    struct Case {
        // Settings are applied together, so a smaller part is accepted when the flash size, header
        // and firmware settings are changed along with it.
        std::vector<std::string> overrides;
        bool ok;
    };
    const Case cases[] = {
        {{"flashPart=amd16-4m"}, true},
        {{"flashPart=intel-1m"}, false},  // the profile's 4 MiB does not match
        {{"flashPart=intel-1m", "flashSize=0x100000", "header=blank", "firmware=ram"}, true},
        {{"flashPart=nonesuch"}, false},
        {{"flashFaults=eraseFails=3; locked=1,2; stuck"}, true},
        {{"flashFaults=melt"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.overrides.front());
        // A new directory for each case keeps one case's device state from affecting the next.
        simtest::ScratchDir dir;
        std::string error;
        EXPECT_EQ(sim::createDeviceState(dir.path(), "vantor", c.overrides, error), c.ok) << error;
    }
    simtest::ScratchDir dir;
    std::string error;
    // The faults are read back from a device loaded from disk, which shows that the setting is
    // stored and parsed again. Entries are split at semicolons and block numbers at commas.
    ASSERT_TRUE(sim::createDeviceState(dir.path(), "vantor", {"flashFaults=eraseFails=3; locked=1,2; stuck"}, error));
    auto expander = sim::loadExpander(dir.path(), error);
    ASSERT_TRUE(expander) << error;
    EXPECT_EQ(expander->flash().faults().eraseFailsBlock, 3u);
    EXPECT_TRUE(expander->flash().blockLocked(2));
    EXPECT_TRUE(expander->flash().faults().stuckBusy);
}

// ---- Time, identification modes, faults on every path, the flash enable.

namespace {

// The CFI times as the standard defines the bytes at 0x1F to 0x26, read from
// the part itself: typical program in us, typical block erase in ms (as us
// here), each maximum a power-of-two multiple.
struct CfiTimes {
    uint64_t programUs, programMaxUs, eraseUs, eraseMaxUs;
};

// Must be called while the part is idle and reading its array, since it enters the query and ends
// with a reset. Reading the times from the part keeps the timing tests free of numbers for each
// part.
CfiTimes readCfiTimes(NorFlash& f) {
    const Mode m = modeOf(f.part());
    const uint32_t step = f.part().busMode == sim::NorBusMode::X8 ? 1 : 2;
    wr(f, m.query, 0x98, m.width);
    auto at = [&](uint32_t i) { return rd(f, i * step); };
    CfiTimes t{};
    // The bytes are exponents: 4 at 0x1F gives 16 us, and 5 at 0x23 makes the maximum 16 << 5 =
    // 512 us. Erase works the same way but in milliseconds, hence the factor of 1000.
    t.programUs = uint64_t{1} << at(0x1F);
    t.programMaxUs = t.programUs << at(0x23);
    t.eraseUs = (uint64_t{1} << at(0x21)) * 1000;
    t.eraseMaxUs = t.eraseUs << at(0x25);
    wr(f, 0, f.part().commandSet == sim::NorCommandSet::Amd ? 0xF0 : 0xFF, m.width);
    return t;
}

// Returns with the part busy; the caller moves the clock. The data cycle has the part's full
// width, so on a 16-bit part a value of 0x00 also clears the byte after it, and the address must
// be even.
void startProgram(NorFlash& f, uint32_t at, uint8_t value) {
    if (f.part().commandSet == sim::NorCommandSet::Amd) {
        amdCommand(f, 0xA0);
    } else {
        wr(f, at, 0x40);
    }
    wr(f, at, value, modeOf(f.part()).width);
}

// Takes a byte address inside the block, not a block index, and leaves the part busy.
void startBlockErase(NorFlash& f, uint32_t block) {
    const Mode m = modeOf(f.part());
    if (f.part().commandSet == sim::NorCommandSet::Amd) {
        amdCommand(f, 0x80);
        wr(f, m.unlock1, 0xAA, m.width);
        wr(f, m.unlock2, 0x55, m.width);
        wr(f, block, 0x30, m.width);
    } else {
        wr(f, block, 0x20);
        wr(f, block, 0xD0);
    }
}

// Busy as the command set reports it at `at`: AMD DQ6 toggling between two
// reads, Intel SR.7 clear.
bool busy(NorFlash& f, uint32_t at) {
    // Both operands are status reads and XOR is symmetric, so their order does not matter. Array
    // data reads the same twice and counts as ready. The Intel test below relies on the part still
    // showing its status register, because array data with bit 7 clear would look busy.
    if (f.part().commandSet == sim::NorCommandSet::Amd) return ((rd(f, at) ^ rd(f, at)) & 0x40) != 0;
    return (rd(f, at) & 0x80) == 0;
}

}  // namespace

// Checks both sides of the limit: busy one microsecond before the stated time and ready exactly at
// it. Each part runs with its typical and its maximum times.
TEST(NorParts, OperationsAreBusyForTheTimesTheCfiTableStates) {
    for (const NorPartRow& p : sim::norPartTable()) {
        if (!p.cfi) continue;
        for (const bool maximum : {false, true}) {
            SCOPED_TRACE(testing::Message() << p.name << (maximum ? " at maximum" : " typical"));
            NorFlash f(p);
            PartClock clock(f);
            const CfiTimes t = readCfiTimes(f);
            // Maximum timing at 100 percent means exactly the maximum in the query table; other
            // percentages scale it.
            if (maximum) f.setTiming(sim::NorTiming{true, 100});
            // One largest block below the end: a 1 MiB part with 64 KiB blocks gives 0x100000 -
            // 0x10000 = 0xF0000, away from the address programmed while the part is busy.
            const uint32_t block = p.size - p.largestBlock();
            ASSERT_TRUE(f.load(std::vector<uint8_t>(p.size, 0x00)) == NorFlash::Result::Ok);

            startBlockErase(f, block);
            const uint64_t eraseUs = maximum ? t.eraseMaxUs : t.eraseUs;
            clock.us += eraseUs - 1;
            EXPECT_TRUE(busy(f, block)) << "one microsecond before its time";
            // Commands while busy are ignored: a reset, and a program of
            // another block.
            wr(f, 0, p.commandSet == sim::NorCommandSet::Amd ? 0xF0 : 0xFF, modeOf(p).width);
            startProgram(f, 0x10, 0x00);
            clock.us += 1;
            EXPECT_FALSE(busy(f, block));
            // An Intel part goes on answering with status after the erase, so the array can be
            // read only after this.
            wr(f, 0, p.commandSet == sim::NorCommandSet::Amd ? 0xF0 : 0xFF, modeOf(p).width);
            EXPECT_EQ(rd(f, block), 0xFFu) << "erased";

            // The cells are set back to erased so that the program of 0x00 has bits to clear.
            f.load(std::vector<uint8_t>(p.size, 0xFF));
            startProgram(f, 0x20, 0x00);
            const uint64_t programUs = maximum ? t.programMaxUs : t.programUs;
            clock.us += programUs - 1;
            EXPECT_TRUE(busy(f, 0x20));
            clock.us += 1;
            EXPECT_FALSE(busy(f, 0x20));
            wr(f, 0, p.commandSet == sim::NorCommandSet::Amd ? 0xF0 : 0xFF, modeOf(p).width);
            EXPECT_EQ(f.contents()[0x20], 0x00);
        }
    }
}

// The full erase time is taken from the query table at 0x22 and 0x26. A zero at 0x22 means no
// figure is given, and the time is then the block maximum times the number of blocks.
TEST(NorParts, AmdChipEraseTakesItsStatedTimeOrEveryBlocksTime) {
    for (const char* name : {"amd16-4m", "amd-bb-1m"}) {
        SCOPED_TRACE(name);
        NorFlash f(part(name));
        PartClock clock(f);
        const Mode m = modeOf(f.part());
        wr(f, m.query, 0x98, m.width);
        const uint32_t step = 2;
        // Powers of two again, in milliseconds. For instance, 10 at 0x21 and 4 at 0x25 make (1000
        // << 10) << 4 = 16,384,000 us for each block.
        const uint32_t typLog2 = rd(f, 0x22 * step), maxLog2 = rd(f, 0x26 * step);
        const uint32_t eraseLog2 = rd(f, 0x21 * step), eraseMaxLog2 = rd(f, 0x25 * step);
        wr(f, 0, 0xF0, m.width);
        // Not stated (0): the sum of the block erases.
        const uint64_t maxUs = typLog2 != 0 ? (uint64_t{1000} << typLog2) << maxLog2
                                            : ((uint64_t{1000} << eraseLog2) << eraseMaxLog2) * f.blocks().size();
        f.setTiming(sim::NorTiming{true, 100});
        amdCommand(f, 0x80);
        wr(f, m.unlock1, 0xAA, m.width);
        wr(f, m.unlock2, 0x55, m.width);
        wr(f, m.unlock1, 0x10, m.width);
        clock.us += maxUs - 1;
        EXPECT_TRUE(busy(f, 0));
        clock.us += 1;
        EXPECT_FALSE(busy(f, 0));
    }
}

TEST(NorParts, BeyondItsMaximumAndStuckThePartKeepsTheProgramWaiting) {
    NorFlash f(part("amd16-4m"));
    PartClock clock(f);
    const CfiTimes t = readCfiTimes(f);
    // At 150 percent the part needs one and a half times its stated maximum, so it is still busy
    // at the maximum and done after another half.
    f.setTiming(sim::NorTiming{true, 150});
    startBlockErase(f, 0x10000);
    clock.us += t.eraseMaxUs;
    EXPECT_TRUE(busy(f, 0x10000)) << "still busy at the stated maximum";
    clock.us += t.eraseMaxUs / 2;
    EXPECT_FALSE(busy(f, 0x10000));

    sim::NorFaults stuck;
    stuck.stuckBusy = true;
    f.setFaults(stuck);
    startBlockErase(f, 0x20000);
    clock.us += 100 * t.eraseMaxUs;
    EXPECT_TRUE(busy(f, 0x20000));
    // The reset pin ends it.
    f.resetPin();
    // The cells were erased from the start, so 0xFF shows that the array answers again, not that
    // the stuck erase finished.
    EXPECT_EQ(rd(f, 0x20000), 0xFFu);
}

TEST(NorParts, IdentificationModesLastUntilTheResetTheCommandSetNeeds) {
    for (const char* name : {"amd16-4m", "amd-bb-1m"}) {
        SCOPED_TRACE(name);
        NorFlash f(part(name));
        PartClock clock(f);
        const Mode m = modeOf(f.part());
        const uint32_t step = 2;
        // 0x5A differs from erased cells and from the identifiers, so a read tells which mode the
        // part is in.
        f.load(std::vector<uint8_t>(f.size(), 0x5A));
        // Auto-select: a program sequence is not taken; identifiers stay.
        amdCommand(f, 0x90);
        amdCommand(f, 0xA0);
        wr(f, 0x100, 0x00, m.width);
        clock.us += 1'000'000;
        EXPECT_EQ(f.contents()[0x100], 0x5A);
        EXPECT_EQ(rd(f, 0, m.width), f.part().manufacturerId);
        // The query from auto-select: one reset back to auto-select, a
        // second to the array.
        wr(f, m.query, 0x98, m.width);
        EXPECT_EQ(rd(f, 0x10 * step), 'Q');
        startBlockErase(f, 0x10000);
        clock.us += 100'000'000;
        // The erase count is checked because reads still give query data and could not show
        // whether the block was erased.
        EXPECT_EQ(f.eraseCount(f.blockIndexAt(0x10000)), 0u) << "no erase from the query";
        EXPECT_EQ(rd(f, 0x10 * step), 'Q');
        wr(f, 0, 0xF0, m.width);
        EXPECT_EQ(rd(f, 0, m.width), f.part().manufacturerId);
        wr(f, 0, 0xF0, m.width);
        EXPECT_EQ(rd(f, 0), 0x5Au);
        // Now the program goes through.
        startProgram(f, 0x100, 0x00);
        clock.us += 1'000'000;
        EXPECT_EQ(f.contents()[0x100], 0x00);
    }
    // Intel: read identifier ends with the next command, as its parts do.
    NorFlash f(part("intel-1m"));
    PartClock clock(f);
    wr(f, 0, 0x90);
    EXPECT_EQ(rd(f, 0), 0x89u);
    // Unlike the AMD parts above, no reset is needed between the identifier mode and the program.
    wr(f, 0x100, 0x40);
    wr(f, 0x100, 0x12);
    clock.us += 1'000'000;
    EXPECT_EQ(rd(f, 0x100), 0x80u) << "read status after the program";
    wr(f, 0, 0xFF);
    EXPECT_EQ(rd(f, 0x100), 0x12u);
}

namespace {

// Bus sends command cycles and judges the status the way a program would; Driver calls the flash
// object directly and takes its result.
enum class Path { Bus, Driver };

// Programs `data` at `at` through the path; true when the path reports
// success.
bool programVia(Path path, NorFlash& f, PartClock& clock, uint32_t at, const std::vector<uint8_t>& data) {
    if (path == Path::Driver) return f.programBytes(at, data) == NorFlash::Result::Ok;
    const bool amd = f.part().commandSet == sim::NorCommandSet::Amd;
    bool ok = true;
    // Goes byte by byte over odd addresses too, so the part must have an 8-bit bus. It does not
    // stop at a failed byte: the rest are still tried, and the result is true only if each one
    // succeeded.
    for (std::size_t i = 0; i < data.size(); ++i) {
        startProgram(f, static_cast<uint32_t>(at + i), data[i]);
        clock.us += 1'000'000;
        // One read might match the data by chance while status is shown. DQ6 toggles in status, so
        // two matching reads mean that the array is answering.
        const uint32_t a = rd(f, static_cast<uint32_t>(at + i)), b = rd(f, static_cast<uint32_t>(at + i));
        // AMD: done when the data reads back; Intel: SR.7 without error bits.
        const bool done = amd ? (a == data[i] && b == data[i]) : (a == 0x80);
        wr(f, 0, amd ? 0xF0 : 0xFF);
        // Clears the error bits, which would otherwise make the next byte or the following erase
        // look failed.
        if (!amd) wr(f, 0, 0x50);
        ok = ok && done;
    }
    return ok;
}

// The block is given by a byte address, turned into an index for the direct call. On the bus a
// finished erase reads 0xFF twice on AMD, and on Intel the status is 0x80 with no error bit.
bool eraseVia(Path path, NorFlash& f, PartClock& clock, uint32_t block) {
    if (path == Path::Driver) return f.eraseBlock(f.blockIndexAt(block)) == NorFlash::Result::Ok;
    const bool amd = f.part().commandSet == sim::NorCommandSet::Amd;
    startBlockErase(f, block);
    clock.us += 100'000'000;
    const uint32_t a = rd(f, block), b = rd(f, block);
    const bool done = amd ? (a == 0xFF && b == 0xFF) : (a == 0x80);
    wr(f, 0, amd ? 0xF0 : 0xFF);
    if (!amd) wr(f, 0, 0x50);
    return done;
}

}  // namespace

// Each fault runs over both command sets and both routes with the same expectations, except for
// the weak cell. The program comes first and the erase second, on the same block.
TEST(NorParts, EveryFaultStrikesTheBusAndTheDriverAlike) {
    enum class Fault { Locked, ProgramFails, EraseFails, Stuck, Weak };
    struct Case {
        const char* part;
        Fault fault;
    };
    const Case cases[] = {
        {"amd-bb-1m", Fault::Locked}, {"intel-1m", Fault::Locked},       {"amd-bb-1m", Fault::ProgramFails},
        {"intel-1m", Fault::ProgramFails}, {"amd-bb-1m", Fault::EraseFails}, {"intel-1m", Fault::EraseFails},
        {"amd-bb-1m", Fault::Stuck},  {"intel-1m", Fault::Stuck},        {"amd-bb-1m", Fault::Weak},
        {"intel-1m", Fault::Weak},
    };
    constexpr uint32_t kBlock = 0x20000, kAt = 0x20010;
    for (const Case& c : cases) {
        for (const Path path : {Path::Bus, Path::Driver}) {
            SCOPED_TRACE(testing::Message() << c.part << " fault " << static_cast<int>(c.fault)
                                            << (path == Path::Bus ? " bus" : " driver"));
            NorFlash f(part(c.part));
            PartClock clock(f);
            f.load(std::vector<uint8_t>(f.size(), 0x5A));
            sim::NorFaults faults;
            switch (c.fault) {
                case Fault::Locked: faults.lockedBlocks = {f.blockIndexAt(kBlock)}; break;
                // Hits the second of the four bytes, so the first shows that programming worked up
                // to the fault.
                case Fault::ProgramFails: faults.programFailsAt = kAt + 1; break;
                case Fault::EraseFails: faults.eraseFailsBlock = f.blockIndexAt(kBlock); break;
                case Fault::Stuck: faults.stuckBusy = true; break;
                case Fault::Weak: faults.weakCell = kAt + 2; break;
            }
            f.setFaults(faults);
            // Each byte only clears bits of 0x5A.
            const std::vector<uint8_t> data = {0x12, 0x50, 0x0A, 0x08};
            const bool programmed = programVia(path, f, clock, kAt, data);
            // Copied before the erase, which would wipe the programmed bytes.
            const std::vector<uint8_t> held(f.contents().begin() + kAt, f.contents().begin() + kAt + 4);
            const bool erased = eraseVia(path, f, clock, kBlock);
            // The block's first byte lies outside the programmed range, so 0x5A here means that
            // the erase changed nothing.
            const uint8_t afterErase = f.contents()[kBlock];
            switch (c.fault) {
                case Fault::Locked:
                    EXPECT_FALSE(programmed);
                    EXPECT_FALSE(erased);
                    EXPECT_EQ(held, std::vector<uint8_t>(4, 0x5A));
                    EXPECT_EQ(afterErase, 0x5A);
                    break;
                case Fault::ProgramFails:
                    EXPECT_FALSE(programmed);
                    EXPECT_EQ(held[0], 0x12);
                    EXPECT_EQ(held[1], 0x5A) << "the failing byte is not programmed";
                    EXPECT_TRUE(erased);
                    break;
                case Fault::EraseFails:
                    EXPECT_TRUE(programmed);
                    EXPECT_FALSE(erased);
                    EXPECT_EQ(afterErase, 0x5A) << "the block keeps its bytes";
                    break;
                // Just the two results are checked, as the cells are left open for an operation
                // that does not end.
                case Fault::Stuck:
                    EXPECT_FALSE(programmed);
                    EXPECT_FALSE(erased);
                    break;
                case Fault::Weak: {
                    // 0x0A over 0x5A clears bits 6 and 4: bit 4 does not take.
                    EXPECT_EQ(held, (std::vector<uint8_t>{0x12, 0x50, 0x1A, 0x08}));
                    // An AMD part's data polling and the driver's check show
                    // it; an Intel part reports success.
                    const bool intelBus = path == Path::Bus && f.part().commandSet == sim::NorCommandSet::Intel;
                    // The Intel status register reports the end of the operation and does not
                    // compare the cell with the data, so this fault goes unnoticed there unless
                    // the caller reads back.
                    EXPECT_EQ(programmed, intelBus);
                    EXPECT_TRUE(erased);
                    break;
                }
            }
        }
    }
}

TEST(NorParts, FlashWindowWritesReachThePartOnlyWhileTheFlashIsEnabled) {
    NorFlash f(part("amd16-4m"));
    PartClock clock(f);
    sim::ChipIdentity id;
    id.description = sim::chipForName("vantor");
    id.deviceId = 0x230;
    sim::Chip chip(id, f);
    constexpr uint32_t kWindow = 0x10000000, kControl = 0x2C000004;
    // Issues a whole word program through the chip's flash window with the 16-bit unlock
    // addresses, then lets a second pass so that the part is idle for the next call. Write results
    // are not checked; the cells show whether the cycles arrived.
    auto program = [&](uint32_t at, uint16_t value) {
        chip.bus().write(kWindow + 0xAAA, 2, 0xAA);
        chip.bus().write(kWindow + 0x554, 2, 0x55);
        chip.bus().write(kWindow + 0xAAA, 2, 0xA0);
        chip.bus().write(kWindow + at, 2, value);
        clock.us += 1'000'000;
    };
    program(0x100, 0x1234);
    EXPECT_EQ(f.contents()[0x100], 0xFF) << "the flash enable is off after reset";
    uint32_t v = 0;
    ASSERT_TRUE(chip.bus().read(kWindow + 0x100, 2, v));
    EXPECT_EQ(v, 0xFFFFu) << "reads reach the part";
    // This value and the next differ in bit 16 alone (0x33700000 against 0x33710000), which pins
    // the enable to that bit.
    ASSERT_TRUE(chip.bus().write(kControl, 4, 0x3370000F));
    program(0x100, 0x1234);
    EXPECT_EQ(f.contents()[0x100], 0xFF) << "only bit 16 enables it";
    ASSERT_TRUE(chip.bus().write(kControl, 4, 0x3371000F));
    program(0x100, 0x1234);
    // The low byte of 0x1234 is stored at the lower address.
    EXPECT_EQ(f.contents()[0x100], 0x34);
    chip.reset();
    program(0x200, 0x1234);
    EXPECT_EQ(f.contents()[0x200], 0xFF) << "a chip reset turns the enable off again";
}

TEST(NorParts, TimingAndWeakCellSettings) {
    // The timing fields are the maximum flag and the percentage. A bare "max" means 100, and zero
    // percent is refused.
    struct Case {
        std::string setting;
        bool ok;
        sim::NorTiming timing;
    };
    const Case cases[] = {
        {"flashTiming=typical", true, {false, 100}}, {"flashTiming=max", true, {true, 100}},
        {"flashTiming=max=150", true, {true, 150}},  {"flashTiming=max=0", false, {}},
        {"flashTiming=slow", false, {}},             {"flashFaults=weak=0x1234", true, {false, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        simtest::ScratchDir dir;
        std::string error;
        ASSERT_EQ(sim::createDeviceState(dir.path(), "vantor", {c.setting}, error), c.ok) << error;
        // Refused settings leave no device to load, so their timing column is not looked at.
        if (!c.ok) continue;
        auto expander = sim::loadExpander(dir.path(), error);
        ASSERT_TRUE(expander) << error;
        EXPECT_EQ(expander->flash().timing().maximum, c.timing.maximum);
        EXPECT_EQ(expander->flash().timing().percent, c.timing.percent);
        // The weak cell case also shows that a fault setting leaves the timing at its default,
        // typical at 100 percent.
        if (c.setting.starts_with("flashFaults")) {
            EXPECT_EQ(expander->flash().faults().weakCell, 0x1234u);
        }
    }
}

TEST(NorParts, TheFirmwaresWriteBufferMeetsTheFaultsOfThePart) {
    // The configuration region (buffer 0x82) lies in block 0x20 of the
    // default part.
    for (const std::string fault : {"locked=0x20", "programFails=0x200000", "stuck"}) {
        SCOPED_TRACE(fault);
        // The fault is given as a device setting, so the write goes through the emulated firmware
        // down to the part and the failure must come all the way back as a SCSI status.
        simtest::Device d("vantor", {"flashFaults=" + fault});
        const auto before = d.expander().flash().contents();
        // This copy of the 64 KiB region is taken before the write, so that it can be compared
        // with the cells afterwards. With 64 KiB blocks, 0x200000 / 0x10000 = 0x20, the block
        // named in the fault.
        const simtest::Bytes region(before.begin() + 0x200000, before.begin() + 0x210000);
        const simtest::Bytes data(0x100, 0x00);
        const sim::ScsiResult r = d.out(simtest::writeBuffer(0x82, 0, 0x100), data);
        // Status 2 is CHECK CONDITION.
        EXPECT_EQ(r.status, 2) << "a failed program is not GOOD";
        const auto after = d.expander().flash().contents();
        // Only a locked block must keep its bytes; with the other two faults the contents after
        // the failed write are not checked.
        if (fault.starts_with("locked")) {
            EXPECT_TRUE(std::equal(region.begin(), region.end(), after.begin() + 0x200000)) << "a locked block stays";
        }
    }
}
