/*
 * Exercises the flash model at two levels: direct calls that read, program and erase the array,
 * and bus cycles, where a change to the array takes a command sequence. The command tests send
 * single cycles through rd and wr, and modeOf supplies the addresses and width that suit the part.
 * A busy part answers with status instead of data and advances as it is read, so the number and
 * order of reads matter. Persistence is checked by attaching a second object to the file the first
 * one wrote. Two further tests reach the flash through a chip and through a saved device
 * directory.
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

TEST(NorFlash, ProgrammingOnlyClearsBitsAndEraseIsPerBlock) {
    // 0x4000 bytes in blocks of 0x1000 give four blocks, numbered 0 to 3, which is why block 4 is
    // out of range at the end of the test.
    NorFlash flash(0x4000, 0x1000);
    simtest::Bytes cells(4);
    ASSERT_TRUE(flash.read(0x1FFE, cells));
    EXPECT_EQ(cells, (simtest::Bytes{0xFF, 0xFF, 0xFF, 0xFF})) << "a new part is erased";

    const simtest::Bytes first = {0xF0, 0x0F, 0xAA, 0x55};
    EXPECT_EQ(flash.programBytes(0x1FFE, first), NorFlash::Result::Ok);
    // Programming over programmed cells can clear more bits but set none.
    const simtest::Bytes second = {0xFF, 0xFF, 0x0F, 0x55};
    // The result reports that the cells do not hold the requested data, yet the cells have still
    // changed. Each one now holds old AND new: 0xAA & 0x0F is 0x0A, and 0xF0 & 0xFF stays 0xF0.
    EXPECT_EQ(flash.programBytes(0x1FFE, second), NorFlash::Result::ProgramMismatch);
    ASSERT_TRUE(flash.read(0x1FFE, cells));
    EXPECT_EQ(cells, (simtest::Bytes{0xF0, 0x0F, 0x0A, 0x55}));

    // The range straddles blocks 1 and 2: erasing block 1 leaves block 2.
    EXPECT_EQ(flash.eraseBlock(1), NorFlash::Result::Ok);
    ASSERT_TRUE(flash.read(0x1FFE, cells));
    EXPECT_EQ(cells, (simtest::Bytes{0xFF, 0xFF, 0x0A, 0x55}));
    EXPECT_EQ(flash.eraseCount(1), 1u);
    EXPECT_EQ(flash.eraseCount(2), 0u);

    // Two bytes from 0x1FFF cover the last byte of block 1 and the first of block 2. A range
    // erases each block it touches in full, so both counts go up by one.
    EXPECT_EQ(flash.eraseRange(0x1FFF, 2), NorFlash::Result::Ok);
    EXPECT_EQ(flash.eraseCount(1), 2u);
    EXPECT_EQ(flash.eraseCount(2), 1u);
    // The first of the two bytes fits at 0x3FFF, the last cell, but the second would land at
    // 0x4000, so the request is refused.
    EXPECT_EQ(flash.programBytes(0x3FFF, simtest::Bytes{1, 2}), NorFlash::Result::OutOfRange);
    EXPECT_EQ(flash.eraseBlock(4), NorFlash::Result::OutOfRange);
}

TEST(NorFlash, EveryChangeIsWrittenThroughToTheBackingFile) {
    simtest::ScratchDir dir;
    std::filesystem::create_directories(dir.path());
    const auto file = dir.path() / "flash.bin";
    std::string error;
    {
        // The inner scope destroys this object before the next one attaches to the same file, but
        // the stream below reads the file while the object is still alive.
        NorFlash flash(0x2000, 0x1000);
        ASSERT_TRUE(flash.create(file, error)) << error;
        ASSERT_EQ(flash.programBytes(0x10, simtest::Bytes{0x12, 0x34}), NorFlash::Result::Ok);
        ASSERT_EQ(flash.eraseBlock(1), NorFlash::Result::Ok);
        // No close, no flush call: the bytes must already be in the file.
        std::ifstream in(file, std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        simtest::Bytes onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(onDisk.size(), 0x2000u);
        EXPECT_EQ(onDisk[0x10], 0x12);
        EXPECT_EQ(onDisk[0x11], 0x34);
    }
    NorFlash again(0x2000, 0x1000);
    ASSERT_TRUE(again.attach(file, error)) << error;
    EXPECT_EQ(again.contents()[0x11], 0x34);
    // The file holds 0x2000 bytes, half of what this part needs. Attaching checks the size and
    // does not pad the file.
    NorFlash wrongSize(0x4000, 0x1000);
    EXPECT_FALSE(wrongSize.attach(file, error));
}

TEST(NorFlash, BusWritesAreCommandsNotArrayWrites) {
    // A plain write cycle into the window is a command to the part: it never
    // lands in the array by itself.
    NorFlash flash(0x10000, 0x1000);
    // True means that the cycle fell inside the window, not that anything was stored. The write
    // below at 0x10000, the first offset past the end, returns false.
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

// The name must be in the part table, because the pointer is dereferenced whether or not the
// expectation holds.
const NorPartRow& part(const char* name) {
    const NorPartRow* p = sim::norPartByName(name);
    EXPECT_NE(p, nullptr) << name;
    return *p;
}

// One call is one read cycle, which can itself move the part on: after a program command the first
// read may return status and the next one data. Do not add or drop calls in the sequences below.
// The width is in bytes.
uint32_t rd(NorFlash& f, uint32_t offset, uint8_t width = 1) {
    uint32_t v = 0;
    EXPECT_TRUE(f.busRead(offset, width, v)) << std::hex << offset;
    return v;
}

// Success means that the bus took the cycle. A part that ignores the command still passes here, so
// the tests look for the effect with later reads.
void wr(NorFlash& f, uint32_t offset, uint32_t value, uint8_t width = 1) {
    EXPECT_TRUE(f.busWrite(offset, width, value)) << std::hex << offset;
}

// Command cycles of each bus mode: where the unlock, query and identifier
// cycles go, and how wide they are.
struct Mode {
    uint8_t width;
    // These are byte offsets into the window, not word addresses. idStep is the distance from the
    // manufacturer identifier to the device identifier.
    uint32_t unlock1, unlock2, query, idStep;
};
// The conventional unlock addresses 0x555 and 0x2AA count in the part's own units. A 16-bit part
// counts words, so as byte offsets they double to 0xAAA and 0x554, and the query address 0x55
// becomes 0xAA. In byte mode the second unlock is the odd offset 0x555, while an 8-bit part takes
// the addresses unchanged.
Mode modeOf(const NorPartRow& p) {
    switch (p.busMode) {
        case sim::NorBusMode::X16: return {2, 0xAAA, 0x554, 0xAA, 2};
        case sim::NorBusMode::X8ByteMode: return {1, 0xAAA, 0x555, 0xAA, 2};
        case sim::NorBusMode::X8: return {1, 0x555, 0x2AA, 0x55, 1};
    }
    return {};
}

// Sends the two unlock cycles and then the command at the first unlock address. Program and erase
// are not complete after this: 0xA0 still needs the data cycle, and 0x80 needs another unlock pair
// and the erase cycle.
void amdCommand(NorFlash& f, uint8_t cmd) {
    const Mode m = modeOf(f.part());
    wr(f, m.unlock1, 0xAA, m.width);
    wr(f, m.unlock2, 0x55, m.width);
    wr(f, m.unlock1, cmd, m.width);
}

}  // namespace

TEST(NorParts, CfiQueryAnswersAtTheAddressOfEachBusMode) {
    // The expected values come from the table row itself, so a part added to the table is covered
    // without a change here.
    for (const NorPartRow& p : sim::norPartTable()) {
        SCOPED_TRACE(p.name);
        NorFlash f(p);
        const Mode m = modeOf(p);
        wr(f, m.query, 0x98, m.width);
        // On 16-bit and byte-mode parts each query byte occupies a two-byte slot, so entry 0x10 is
        // read at offset 0x20. On an 8-bit part the entries are adjacent.
        const uint32_t step = p.busMode == sim::NorBusMode::X8 ? 1 : 2;
        const uint32_t q = rd(f, 0x10 * step), r = rd(f, 0x11 * step), y = rd(f, 0x12 * step);
        if (!p.cfi) {
            EXPECT_EQ(q, 0xFFu);  // the array
            continue;
        }
        EXPECT_EQ(q, 'Q');
        EXPECT_EQ(r, 'R');
        EXPECT_EQ(y, 'Y');
        // The query table stores the size as a power of two: a value of 0x16 would mean 4 MiB.
        EXPECT_EQ(1u << rd(f, 0x27 * step), p.size);
        EXPECT_EQ(rd(f, 0x2C * step), p.runCount);
        const uint32_t cmdSet = rd(f, 0x13 * step);
        EXPECT_EQ(cmdSet, p.commandSet == sim::NorCommandSet::Amd ? 2u : 3u);
        // Each erase region takes four query bytes: the block count minus one, then the block size
        // in units of 256 bytes, both low byte first. The second region therefore starts at 0x31,
        // and 64 KiB blocks are stored as 0x0100.
        for (uint8_t i = 0; i < p.runCount; ++i) {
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
        // Without a command set there is no sequence that would bring up the identifiers.
        if (p.commandSet == sim::NorCommandSet::None) continue;
        SCOPED_TRACE(p.name);
        NorFlash f(p);
        const Mode m = modeOf(p);
        // The AMD set accepts 0x90 only after the unlock cycles, while the Intel set takes it as a
        // single write at any address.
        if (p.commandSet == sim::NorCommandSet::Amd) {
            amdCommand(f, 0x90);
        } else {
            wr(f, 0, 0x90, m.width);
        }
        EXPECT_EQ(rd(f, 0, m.width), p.manufacturerId);
        EXPECT_EQ(rd(f, m.idStep, m.width), p.deviceId);
        wr(f, 0, p.commandSet == sim::NorCommandSet::Amd ? 0xF0 : 0xFF, m.width);
        // The reset command differs by command set, but either one must bring back the array,
        // which is erased in a new part.
        EXPECT_EQ(rd(f, 0, m.width), m.width == 2 ? 0xFFFFu : 0xFFu);
    }
    // A 16-bit part does not take byte-mode unlock addresses, nor byte
    // writes to odd addresses (the low data lane floats high).
    NorFlash f(part("amd16-4m"));
    wr(f, 0x555, 0xAA);
    wr(f, 0x2AA, 0x55);
    wr(f, 0x555, 0x90);
    EXPECT_EQ(rd(f, 0, 2), 0xFFFFu);
    // No read was counted as a status poll, so the ignored cycles did not leave the part busy.
    EXPECT_EQ(f.busCounts().polls, 0u);
}

TEST(NorParts, AmdProgramAndEraseReportStatusUntilDone) {
    NorFlash f(part("amd-bb-1m"));
    amdCommand(f, 0xA0);
    wr(f, 0x100, 0x12);
    // The data 0x12 has bit 7 clear, so status shows 0x80 while the part is busy. This read uses
    // up the busy time, and the next one returns the array.
    const uint32_t s1 = rd(f, 0x100);
    EXPECT_EQ(s1 & 0x80, 0x80u) << "DQ7 is the complement of the data's bit 7";
    EXPECT_EQ(rd(f, 0x100), 0x12u);
    EXPECT_EQ(f.contents()[0x100], 0x12);
    EXPECT_EQ(f.busCounts().polls, 1u);

    // A 0 -> 1 request: recorded, the 0 stays, the part gives up (DQ5) and
    // answers status until reset.
    amdCommand(f, 0xA0);
    wr(f, 0x100, 0x13);
    // A toggle bit shows only as a difference between two successive reads. The initializers run
    // left to right, so b is the later status.
    const uint32_t a = rd(f, 0x100), b = rd(f, 0x100);
    EXPECT_NE(a & 0x40, b & 0x40) << "DQ6 toggles";
    EXPECT_EQ(b & 0x20, 0x20u) << "DQ5: time limit exceeded";
    EXPECT_EQ(f.zeroToOneCount(), 1u);
    ASSERT_EQ(f.zeroToOneAttempts().size(), 1u);
    EXPECT_EQ(f.zeroToOneAttempts()[0].offset, 0x100u);
    // Changing 0x12 to 0x13 asks for bit 0 to be set. The cell keeps 0x12 & 0x13, which is 0x12.
    EXPECT_EQ(f.contents()[0x100], 0x12);
    wr(f, 0, 0xF0);
    EXPECT_EQ(rd(f, 0x100), 0x12u);

    // Sector erase: DQ3 set, DQ2 toggles on reads of the erasing sector.
    amdCommand(f, 0x80);
    const Mode m = modeOf(f.part());
    // After the setup command 0x80 the part wants a second unlock pair. The 0x30 that follows
    // selects the sector by its address, so any offset inside the sector would do.
    wr(f, m.unlock1, 0xAA);
    wr(f, m.unlock2, 0x55);
    wr(f, 0x10, 0x30);  // block 0 (16 KiB)
    const uint32_t e1 = rd(f, 0x0), e2 = rd(f, 0x0);
    EXPECT_EQ(e1 & 0x08, 0x08u);
    EXPECT_NE(e1 & 0x04, e2 & 0x04);
    EXPECT_EQ(rd(f, 0x0) & 0x08, 0x08u);  // the part's last busy read
    // This cell held 0x12 before, so 0xFF shows both that the erase took place and that status
    // reads have ended after three polls.
    EXPECT_EQ(rd(f, 0x100), 0xFFu);
    EXPECT_EQ(f.eraseCount(0), 1u);

    // A protected sector: busy for a moment, nothing changes, no error.
    f.load(std::vector<uint8_t>(f.size(), 0x00));
    // All cells are 0x00 at this point, so an erase that reached a protected cell would show up as
    // 0xFF.
    sim::NorFaults faults;
    faults.lockedBlocks = {1};
    f.setFaults(faults);
    amdCommand(f, 0x80);
    wr(f, m.unlock1, 0xAA);
    wr(f, m.unlock2, 0x55);
    wr(f, 0x4000, 0x30);
    // Uses up the one busy read of a refused erase, so that the next read sees the array.
    rd(f, 0x4000);
    EXPECT_EQ(rd(f, 0x4000), 0x00u);
    EXPECT_EQ(f.eraseCount(1), 0u);

    // Chip erase passes over the protected sector.
    amdCommand(f, 0x80);
    wr(f, m.unlock1, 0xAA);
    wr(f, m.unlock2, 0x55);
    // Chip erase ends with 0x10 at the unlock address, where a sector erase has 0x30 at a sector
    // address.
    wr(f, m.unlock1, 0x10);
    // Offset 0 lies outside the protected sector and was loaded with 0x00, so it reads 0xFF once
    // the erase is done. Until then DQ7 reads 0 during an erase, which keeps status from looking
    // like 0xFF.
    while (rd(f, 0) != 0xFF) {
    }
    EXPECT_EQ(f.contents()[0x4000], 0x00);
    EXPECT_EQ(f.contents()[0x8000], 0xFF);
    EXPECT_EQ(f.contents()[f.size() - 1], 0xFF);
}

TEST(NorParts, IntelStatusRegisterErrorBitsAndLocks) {
    NorFlash f(part("intel-1m"));
    // The pattern has both set and clear bits, so a stray erase or a stray program to 0x00 would
    // show. It also allows the good program step: 0x5A & 0x12 is 0x12, so no bit has to rise.
    f.load(std::vector<uint8_t>(f.size(), 0x5A));
    // One command sequence with the faults in force while it runs and the status register it must
    // end with.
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
    // In the status values 0x80 is ready, 0x20 an erase error, 0x10 a program error and 0x02 a
    // locked block. A wrong confirm byte sets both error bits: 0x80 + 0x20 + 0x10 is 0xB0.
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
        // Error bits stay set until 0x50 clears them. Without this write the program error's 0x90
        // would carry over and turn the next step's 0xA0 into 0xB0.
        wr(f, 0, 0x50);
        for (auto [at, v] : s.cycles) wr(f, at, v);
        uint32_t sr = 0;
        // Polls until the ready bit is set, but at most ten times, so a part that stays busy fails
        // the comparison below instead of hanging the test.
        for (int i = 0; i < 10 && !((sr = rd(f, 0)) & 0x80); ++i) {
        }
        EXPECT_EQ(sr, s.status);
        // Leaves status mode, since the part keeps answering with status after an operation has
        // finished.
        wr(f, 0, 0xFF);
    }
    EXPECT_EQ(f.contents()[0x10], 0x12);
    EXPECT_EQ(f.contents()[0x20], 0x5A);
    EXPECT_EQ(f.contents()[0x20000], 0x5A);
    EXPECT_EQ(f.contents()[0x30000], 0x5A);
    EXPECT_EQ(f.contents()[0x40000], 0x5A);
    // Lock and unlock by command.
    f.setFaults({});
    // 0x60 is the setup cycle, and the second cycle decides: 0x01 locks, 0xD0 unlocks. Blocks are
    // 64 KiB here, so 0x50000 is block 5.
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
    for (int i = 0; i < 100; ++i) EXPECT_EQ(rd(f, 0) & 0x80, 0u);
}

TEST(NorParts, BusWidthRegisterFollowsThePart) {
    for (const char* name : {"intel-1m", "amd-bb-1m", "amd16-4m", "intel16-8m"}) {
        SCOPED_TRACE(name);
        NorFlash f(part(name));
        // The chip is assembled by hand rather than from a saved profile, so parts of different
        // sizes can be tried with the same identity.
        sim::ChipIdentity id;
        id.description = sim::chipForName("vantor");
        id.deviceId = 0x230;
        sim::Chip chip(id, f);
        uint32_t v = 0;
        ASSERT_TRUE(chip.bus().read(0x2C000000, 4, v));
        // The mask keeps a two-bit field at bits 28 and 29, which reads 1 for a part on the wide
        // bus and 0 otherwise.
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
        ASSERT_EQ(f.programBytes(0x2000000, simtest::Bytes{0x12, 0x34}), NorFlash::Result::Ok);
        ASSERT_EQ(f.programBytes(0x3FFFFFE, simtest::Bytes{0x56, 0x00}), NorFlash::Result::Ok);
    }
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), 0x4000000u);
    // st_blocks counts units of 512 bytes, whatever the file system's block size. The file is 64
    // MiB long but must occupy less than 1 MiB.
    EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 0x100000u) << "not sparse";
    NorFlash again(part("amd16-64m"));
    ASSERT_TRUE(again.attach(file, error)) << error;
    EXPECT_EQ(again.contents()[0x2000001], 0x34);
    EXPECT_EQ(again.contents()[0x3FFFFFF], 0x00);
    // A hole in a file reads as zero bytes, yet erased flash must come back as 0xFF. Together with
    // the 0x00 programmed at 0x3FFFFFF, this checks that attaching tells an erased cell from a
    // programmed zero.
    EXPECT_EQ(again.contents()[0x1000000], 0xFF);
    EXPECT_EQ(again.contents()[0x2000002], 0xFF);
    // The erase goes through a reattached object, so the third one shows that it reached the file
    // and left the data at the end of the part alone.
    ASSERT_EQ(again.eraseBlock(again.blockIndexAt(0x2000000)), NorFlash::Result::Ok);
    NorFlash third(part("amd16-64m"));
    ASSERT_TRUE(third.attach(file, error)) << error;
    EXPECT_EQ(third.contents()[0x2000001], 0xFF);
    EXPECT_EQ(third.contents()[0x3FFFFFE], 0x56);
}

TEST(NorParts, ProfileKeysChooseThePartAndItsFaults) {
    struct Case {
        std::vector<std::string> overrides;
        bool ok;
    };
    // intel-1m is a 1 MiB part, so it is accepted once flashSize is 0x100000, here along with a
    // blank header and firmware in RAM. Unknown part names and unknown fault words are refused
    // when the device is created.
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
        simtest::ScratchDir dir;
        std::string error;
        EXPECT_EQ(sim::createDeviceState(dir.path(), "vantor", c.overrides, error), c.ok) << error;
    }
    simtest::ScratchDir dir;
    std::string error;
    // Creating and loading are separate calls that share only the directory, so the faults checked
    // below have been saved and parsed again.
    ASSERT_TRUE(sim::createDeviceState(dir.path(), "vantor", {"flashFaults=eraseFails=3; locked=1,2; stuck"}, error));
    auto expander = sim::loadExpander(dir.path(), error);
    ASSERT_TRUE(expander) << error;
    EXPECT_EQ(expander->flash().faults().eraseFailsBlock, 3u);
    EXPECT_TRUE(expander->flash().blockLocked(2));
    EXPECT_TRUE(expander->flash().faults().stuckBusy);
}
