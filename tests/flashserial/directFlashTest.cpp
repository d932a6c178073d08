// The Gen3 chip library's direct flash path, in one process: an interface
// that answers 27 or 28 for every flash job and carries memory accesses to
// an emulated chip, as the debug-serial library does over its port. The
// expected flash contents are worked out here from the region bounds alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "hal/quarnHalVantor.h"
#include "osal/osalTime.h"
#include "quarn/quarnTypes.h"
#include "sim/model/chip.h"
#include "sim/model/chipDescription.h"
#include "sim/model/norFlash.h"
#include "sim/model/norPartTable.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Chip address of flash offset 0. Region base addresses are chip addresses, so the tests subtract
// this to index a flash image.
constexpr uint32_t kWindow = 0x10000000;

// Stores v lowest byte first, so 0x1000 becomes 00 10 00 00. The caller must leave four bytes of
// room at `at`.
void putLe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A flash with a firmware header and a region table: region 0 at 0 (1 MiB),
// region 1 a small region at 0x100000, region 2 two blocks further on.
struct Layout {
    uint32_t smallSize;
    uint32_t secondOffset;
    uint32_t secondSize;
};

// Starts from erased flash (0xFF) and writes the header words, then the table at 0x1000, whose
// offset is stored at 80. Table entries are 12 bytes apart from 0x1004, with the size 4 bytes in
// and the flash offset 8 bytes in; entry 1 has them at 0x1014 and 0x1018. The bytes scattered from
// 0x2000 on lie past the table's end at 0x1028, and make an erase that reaches too far visible.
Bytes flashImage(uint32_t size, const Layout& l) {
    Bytes f(size, 0xFF);
    putLe32(f, 4, 0xC0EABAA0);
    putLe32(f, 8, 0xC0BAEAA0);
    putLe32(f, 12, 0xC0BAA0EA);
    putLe32(f, 76, 0xFFFFFFFF);
    putLe32(f, 80, 0x1000);
    f[0x1002] = 3;  // entries
    const uint32_t entries[3][3] = {{0, 0x100000, 0}, {3, l.smallSize, 0x100000}, {4, l.secondSize, l.secondOffset}};
    for (size_t i = 0; i < 3; ++i) {
        f[0x1004 + 12 * i] = static_cast<uint8_t>(entries[i][0]);
        putLe32(f, 0x1008 + 12 * i, entries[i][1]);
        putLe32(f, 0x100C + 12 * i, entries[i][2]);
    }
    // Something to keep in the regions around the ones written.
    for (uint32_t at = 0x2000; at < size; at += 0x777) f[at] = static_cast<uint8_t>(at >> 4);
    return f;
}

// The interface: flash jobs answered with `answer`, memory and flash-window
// reads and memory writes carried to the chip's bus.
struct SerialLikeInterface {
    std::unique_ptr<sim::NorFlash> flash;
    std::unique_ptr<sim::Chip> chip;
    QuarnStatus answer = STATUS_LOW_LEVEL_FLASH_REQUIRED;
    // Programs flash regions of an identified type itself, as a bootstrap's
    // flash command does (bytes straight into the part).
    bool programsFlash = false;
    uint64_t bytesRead = 0;
    std::optional<uint32_t> failWritesTo;
    std::optional<uint64_t> powerFailsAfterWrites;  // every memory write after this many fails
    uint64_t memoryWrites = 0;
    // Called after every memory write that reached the chip and after every
    // flash program the interface did itself.
    std::function<void()> afterWrite;
    uint64_t memoryReads = 0;
    uint64_t flashJobs = 0;
    std::vector<bool> runControlWrites;  // processor run state written, in order

    static uint8_t widthAt(uint32_t address, uint32_t remaining) {
        if (address % 4 == 0 && remaining >= 4) return 4;
        if (address % 2 == 0 && remaining >= 2) return 2;
        return 1;
    }
    static SerialLikeInterface& of(void* h) { return *static_cast<SerialLikeInterface*>(h); }

    static QuarnStatus download(void* h, Region* region, uint32_t offset, uint32_t length, FILE*, const uint8_t* b) {
        SerialLikeInterface& self = of(h);
        if (region->regionClass != REGION_MEMORY) {
            ++self.flashJobs;
            if (!self.programsFlash || region->flashType > 5) return self.answer;
            const uint32_t at = region->baseAddress + offset - kWindow;
            const bool ok = self.flash->programBytes(at, std::span<const uint8_t>(b, length)) ==
                            sim::NorFlash::Result::Ok;
            if (self.afterWrite) self.afterWrite();
            return ok ? STATUS_SUCCESS : STATUS_FAILURE;
        }
        ++self.memoryWrites;
        if (self.powerFailsAfterWrites && self.memoryWrites > *self.powerFailsAfterWrites) return STATUS_FAILURE;
        const uint32_t base = region->baseAddress + offset;
        if (self.failWritesTo && *self.failWritesTo == base) return STATUS_FAILURE;
        if (base == 0x43C00000 && length == 4) self.runControlWrites.push_back(b[0] != 0);
        for (uint32_t done = 0; done < length;) {
            const uint8_t w = widthAt(base + done, length - done);
            uint32_t v = 0;
            for (uint8_t i = 0; i < w; ++i) v |= static_cast<uint32_t>(b[done + i]) << (8 * i);
            if (!self.chip->bus().write(base + done, w, v)) return STATUS_FAILURE;
            done += w;
        }
        if (self.afterWrite) self.afterWrite();
        return STATUS_SUCCESS;
    }
    static QuarnStatus upload(void* h, Region* region, uint32_t offset, uint32_t length, FILE*, uint8_t* b) {
        SerialLikeInterface& self = of(h);
        ++self.memoryReads;
        self.bytesRead += length;
        const uint32_t base = region->baseAddress + offset;
        for (uint32_t done = 0; done < length;) {
            const uint8_t w = widthAt(base + done, length - done);
            uint32_t v = 0;
            if (!self.chip->bus().read(base + done, w, v)) return STATUS_READ_FAILED;
            for (uint8_t i = 0; i < w; ++i) b[done + i] = static_cast<uint8_t>(v >> (8 * i));
            done += w;
        }
        return STATUS_SUCCESS;
    }
    static QuarnStatus erase(void* h, Region*) {
        ++of(h).flashJobs;
        return of(h).answer;
    }

    // The emulated Vantor chip over `flash`, and the owner's slots routed here.
    void attach(QuarnInstance& owner, SharedVars& shared) {
        sim::ChipIdentity id;
        id.description = sim::chipForName("vantor");
        id.deviceId = 0x230;
        id.revision = 1;
        id.sasAddress = 0x5000CCAB00001000ull;
        chip = std::make_unique<sim::Chip>(id, *flash);
        owner.interfaceType = INTERFACE_SERIAL;
        owner.ialHandle = this;
        owner.sharedVars = &shared;
        owner.quarn_ial_downloadRegion = &SerialLikeInterface::download;
        owner.quarn_ial_uploadRegion = &SerialLikeInterface::upload;
        owner.quarn_ial_eraseRegion = &SerialLikeInterface::erase;
    }
};

// `part` is looked up with norPartByName and also becomes the suffix of the test name, so it must
// be a known part and unique among the cases.
struct Case {
    const char* part;
    Layout layout;
};

// The default part of the emulated expander, an Intel part on an 8-bit bus,
// and a 16-bit AMD part whose 128 KiB sectors hold two 64 KiB regions.
const Case kCases[] = {
    {"amd16-4m", {0x10000, 0x120000, 0x20000}},
    {"intel-4m-x8", {0x10000, 0x120000, 0x20000}},
    {"amd16-64m", {0x10000, 0x140000, 0x40000}},
};

class DirectFlash : public ::testing::TestWithParam<Case> {
protected:
    OsalVirtualClock clock_;
    OsalScopedClock scope_{clock_};
    SerialLikeInterface bus_;
    QuarnInstance owner_{};
    SharedVars shared_{};
    void* hal_ = nullptr;
    // The image as loaded, kept so that a test expecting no change can compare the whole flash
    // with it.
    Bytes before_;

    void SetUp() override {
        const sim::NorPartRow* part = sim::norPartByName(GetParam().part);
        ASSERT_NE(part, nullptr);
        bus_.flash = std::make_unique<sim::NorFlash>(*part);
        // The part keeps its busy times on the clock the engine's time-outs read.
        bus_.flash->setClock([] { return osal_monotonicMs() * 1000; });
        before_ = flashImage(part->size, GetParam().layout);
        ASSERT_EQ(bus_.flash->load(before_), sim::NorFlash::Result::Ok);
        bus_.attach(owner_, shared_);
        ASSERT_EQ(hal_vantor::quarn_hal_open(&owner_, &hal_, FAMILY_VANTOR), STATUS_SUCCESS);
    }
    void TearDown() override {
        if (hal_ != nullptr) {
            EXPECT_EQ(hal_vantor::quarn_hal_close(hal_), STATUS_SUCCESS);
        }
        quarn_freeRegionList(owner_.regionList);
    }
    Bytes contents() const { return Bytes(bus_.flash->contents().begin(), bus_.flash->contents().end()); }
    Region region(uint32_t index) const {
        for (const Region* r = owner_.regionList; r != nullptr; r = r->next)
            if (r->regionClass == REGION_TABLE && r->regionIndex == index) return *r;
        ADD_FAILURE() << "no region " << index;
        return Region{};
    }
    // The first byte that differs, for a readable failure.
    static std::string firstDifference(const Bytes& want, const Bytes& got) {
        const auto m = std::mismatch(want.begin(), want.end(), got.begin(), got.end());
        if (m.first == want.end()) return "none";
        char text[96];
        std::snprintf(text, sizeof text, "at 0x%zx: want 0x%02x, got 0x%02x",
                      static_cast<size_t>(m.first - want.begin()), *m.first, *m.second);
        return text;
    }
};

// i * 7 alone repeats every 256 bytes, so i >> 8 is added to tell neighbouring 256-byte pages
// apart. With seed 1, byte 0 is 1 and byte 256 is 2, which exposes data programmed one page off.
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return b;
}

// The jobs run on one flash and build on each other, so their order matters. The first writes
// 0x600 bytes at the start of region 1 and leaves the rest of it erased. The third writes 0x200
// bytes at 0x800 of that region, where the cells are already blank, and the first job's data must
// survive it.
TEST_P(DirectFlash, DownloadsAnsweredWith27EraseTheRegionAndProgramIt) {
    // (answer, region, offset, length): at the start of a region, inside one,
    // and with the processor stopped meanwhile.
    struct Job {
        QuarnStatus answer;
        uint32_t index;
        uint32_t offset;
        uint32_t length;
    };
    const Job jobs[] = {
        {STATUS_LOW_LEVEL_FLASH_REQUIRED, 1, 0, 0x600},
        {STATUS_LOW_LEVEL_FLASH_REQUIRED, 2, 0x10100, 0x300},
        {STATUS_LOW_LEVEL_FLASH_ARM_STOP_REQUIRED, 1, 0x800, 0x200},
    };
    uint8_t seed = 1;
    for (const Job& job : jobs) {
        SCOPED_TRACE(testing::Message() << "region " << job.index << " offset 0x" << std::hex << job.offset);
        bus_.answer = job.answer;
        bus_.runControlWrites.clear();
        Region r = region(job.index);
        const Bytes data = pattern(job.length, seed++);
        // Taken afresh for each job, since the earlier ones have changed the flash. For the second
        // job in the first layout, `at` is 0x120000 + 0x10100 = 0x130100: 0xFF is expected from
        // there to 0x140000 apart from the new data, and the region's bytes below 0x130100 must be
        // kept.
        Bytes want = contents();
        const uint32_t start = r.baseAddress - kWindow;
        const uint32_t at = start + job.offset;
        if (job.answer == STATUS_LOW_LEVEL_FLASH_REQUIRED) {
            // Erased from the write's start to the region's end, then written.
            std::fill(want.begin() + at, want.begin() + start + r.size, 0xFF);
        }
        std::copy(data.begin(), data.end(), want.begin() + at);
        ASSERT_EQ(hal_vantor::quarn_hal_downloadRegion(hal_, &r, job.offset, job.length, nullptr, data.data()),
                  STATUS_SUCCESS);
        EXPECT_EQ(contents(), want) << firstDifference(want, contents());
        EXPECT_NE(r.flashType, FLASH_TYPE_UNKNOWN) << "the identified type is recorded";
        if (job.answer == STATUS_LOW_LEVEL_FLASH_ARM_STOP_REQUIRED) {
            // Exactly one stop followed by one start; a repeated or missing write to the run
            // control address fails the comparison.
            EXPECT_EQ(bus_.runControlWrites, (std::vector<bool>{false, true}));
        } else {
            EXPECT_TRUE(bus_.runControlWrites.empty());
        }
        EXPECT_TRUE(bus_.chip->processorRunning());
    }
}

// A firmware image written from the start of a firmware region: its branch
// and signature words (its first 16 bytes) go in last, so a write cut short
// anywhere leaves the boot code no image to start in the region.
TEST_P(DirectFlash, AFirmwareImageGetsItsBranchAndSignatureWordsLast) {
    for (const QuarnStatus answer : {STATUS_LOW_LEVEL_FLASH_REQUIRED, STATUS_LOW_LEVEL_FLASH_ARM_STOP_REQUIRED}) {
        SCOPED_TRACE(answer);
        bus_.answer = answer;
        Region r = region(0);
        Bytes data = pattern(0x3000, static_cast<uint8_t>(answer));
        putLe32(data, 4, 0xC0EABAA0);
        putLe32(data, 8, 0xC0BAEAA0);
        putLe32(data, 12, 0xC0BAA0EA);

        ASSERT_EQ(bus_.flash->load(before_), sim::NorFlash::Result::Ok);
        bus_.powerFailsAfterWrites.reset();
        // Watched after every write: once the erase took the old image's
        // signature words away, the moment they stand in the flash again the
        // rest of the new image must stand there already.
        bool signaturesGone = false;
        bool signaturesBack = false;
        bool bodyThenComplete = false;
        bus_.afterWrite = [&] {
            const auto flash = bus_.flash->contents();
            const bool present = std::equal(data.begin() + 4, data.begin() + 16, flash.begin() + 4);
            if (!present) signaturesGone = true;
            if (!present || !signaturesGone || signaturesBack) return;
            signaturesBack = true;
            bodyThenComplete = std::equal(data.begin() + 16, data.end(), flash.begin() + 16);
        };
        const uint64_t first = bus_.memoryWrites;
        ASSERT_EQ(hal_vantor::quarn_hal_downloadRegion(hal_, &r, 0, data.size(), nullptr, data.data()), STATUS_SUCCESS);
        bus_.afterWrite = nullptr;
        const uint64_t writes = bus_.memoryWrites - first;
        Bytes got = contents();
        EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin())) << "the whole image, header included";
        EXPECT_TRUE(signaturesBack);
        EXPECT_TRUE(bodyThenComplete) << "the signature words went in before the rest of the image";

        for (const uint64_t cut : {writes / 4, writes / 2}) {
            SCOPED_TRACE(testing::Message() << "power fails after " << cut << " of " << writes << " writes");
            ASSERT_EQ(bus_.flash->load(before_), sim::NorFlash::Result::Ok);
            bus_.powerFailsAfterWrites = bus_.memoryWrites + cut;
            EXPECT_NE(hal_vantor::quarn_hal_downloadRegion(hal_, &r, 0, data.size(), nullptr, data.data()),
                      STATUS_SUCCESS);
            bus_.powerFailsAfterWrites.reset();
            got = contents();
            EXPECT_FALSE(std::equal(data.begin() + 4, data.begin() + 16, got.begin() + 4))
                << "the signature words are not all there";
            EXPECT_TRUE(std::equal(before_.begin() + r.size, before_.end(), got.begin() + r.size))
                << "nothing after the region changed";
        }
        ASSERT_EQ(bus_.flash->load(before_), sim::NorFlash::Result::Ok);
    }
}

// An interface that programs the flash itself (answer 27 with its own flash
// command): a new firmware image over an old one. Watched after every erase
// command and every program: whenever signature words stand in the region,
// the region is wholly the old one or wholly the new one, so a cut anywhere
// never leaves an image the boot code would start over a changed or erased
// body. Cases: a new image with another header over a region whose tail is
// to be erased, and a new image whose first block samples as the old one
// while a later block and an unsampled byte of the first differ.
TEST_P(DirectFlash, NoSignatureWordsEverStandOverAChangedBody) {
    bus_.programsFlash = true;
    const uint32_t regionSize = region(0).size;
    Bytes otherHeader = pattern(0x3000, 5);
    putLe32(otherHeader, 4, 0xC0EABAA0);
    putLe32(otherHeader, 8, 0xC0BAEAA0);
    putLe32(otherHeader, 12, 0xC0BAA0EA);
    Bytes sameFirstSamples(before_.begin(), before_.begin() + 0x40000);
    sameFirstSamples[100] ^= 0x5A;      // between the first block's samples
    sameFirstSamples[0x20000] ^= 0x5A;  // a sampled byte: the first of a later block
    struct Case {
        const char* name;
        const Bytes& data;
    };
    for (const Case& c : {Case{"another header", otherHeader}, Case{"same first samples", sameFirstSamples}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(bus_.flash->load(before_), sim::NorFlash::Result::Ok);
        // As a fresh run sees it: no flash type recorded, so the interface
        // answers 27 and the engine does the job.
        Region r = region(0);
        r.flashType = FLASH_TYPE_UNKNOWN;
        ASSERT_EQ(r.baseAddress, kWindow);
        Bytes want = before_;
        std::fill(want.begin(), want.begin() + regionSize, 0xFF);
        std::copy(c.data.begin(), c.data.end(), want.begin());
        uint64_t events = 0, badEvents = 0;
        bool headerBack = false;
        bus_.afterWrite = [&] {
            ++events;
            const auto flash = bus_.flash->contents();
            const auto sig = flash.subspan(4, 12);
            if (std::all_of(sig.begin(), sig.end(), [](uint8_t b) { return b == 0xFF; })) return;
            const bool old = std::equal(before_.begin(), before_.begin() + regionSize, flash.begin());
            const bool complete = std::equal(want.begin(), want.begin() + regionSize, flash.begin());
            if (complete) headerBack = true;
            if (!old && !complete && badEvents++ == 0)
                ADD_FAILURE() << "event " << events << ": signature words over a body that is neither image";
        };
        const QuarnStatus rc = hal_vantor::quarn_hal_downloadRegion(hal_, &r, 0, static_cast<uint32_t>(c.data.size()),
                                                                     nullptr, c.data.data());
        bus_.afterWrite = nullptr;
        ASSERT_EQ(rc, STATUS_SUCCESS);
        EXPECT_EQ(badEvents, 0u);
        EXPECT_TRUE(headerBack);
        EXPECT_EQ(contents(), want) << firstDifference(want, contents());
    }
}

// Comparing the whole flash catches an erase that spills over. In the amd16-64m case, region 1
// covers 0x100000 to 0x10FFFF, half of a 128 KiB sector, so the other half up to 0x11FFFF has to
// come out unchanged.
TEST_P(DirectFlash, ErasesAnsweredWith27Or28EraseExactlyTheRegion) {
    for (const QuarnStatus answer : {STATUS_LOW_LEVEL_FLASH_REQUIRED, STATUS_LOW_LEVEL_FLASH_ARM_STOP_REQUIRED}) {
        bus_.answer = answer;
        // Each answer gets its own region, so the second erase still finds the image's scattered
        // bytes to remove.
        Region r = region(answer == STATUS_LOW_LEVEL_FLASH_REQUIRED ? 1 : 2);
        Bytes want = contents();
        std::fill(want.begin() + (r.baseAddress - kWindow), want.begin() + (r.baseAddress - kWindow) + r.size, 0xFF);
        ASSERT_EQ(hal_vantor::quarn_hal_eraseRegion(hal_, &r), STATUS_SUCCESS) << answer;
        EXPECT_EQ(contents(), want) << firstDifference(want, contents());
        EXPECT_TRUE(bus_.chip->processorRunning());
    }
}

// Checks only the bytes on either side of region 2, since what a failed job leaves inside the
// region is not fixed. The exact error code is left open too; it just must not be success.
TEST_P(DirectFlash, ABlockThatWillNotEraseFailsAndChangesNothingOutsideTheRange) {
    for (const QuarnStatus answer : {STATUS_LOW_LEVEL_FLASH_REQUIRED, STATUS_LOW_LEVEL_FLASH_ARM_STOP_REQUIRED}) {
        SCOPED_TRACE(answer);
        bus_.answer = answer;
        Region r = region(2);
        const uint32_t start = r.baseAddress - kWindow;
        // The region's last block is the one that fails.
        const auto blockHolding = [&](uint32_t offset) {
            // Counts blocks across all erase runs, because block sizes can differ from run to run.
            // If a part began with eight blocks of 0x2000, offset 0x4000 would be in block 2. An
            // offset past the last block yields the total block count.
            uint32_t index = 0, at = 0;
            for (const sim::NorEraseRun& run : bus_.flash->part().eraseRuns()) {
                for (uint32_t i = 0; i < run.count; ++i, at += run.blockSize, ++index)
                    if (offset < at + run.blockSize) return index;
            }
            return index;
        };
        sim::NorFaults faults;
        faults.eraseFailsBlock = blockHolding(start + r.size - 1);
        bus_.flash->setFaults(faults);
        // Read again on each pass, because the previous pass may have left region 2 partly erased
        // or programmed.
        const Bytes before = contents();
        const Bytes data = pattern(r.size, 9);
        const QuarnStatus rc = hal_vantor::quarn_hal_downloadRegion(hal_, &r, 0, r.size, nullptr, data.data());
        EXPECT_NE(rc, STATUS_SUCCESS);
        const Bytes after = contents();
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + start, after.begin()));
        EXPECT_TRUE(std::equal(before.begin() + start + r.size, before.end(), after.begin() + start + r.size));
        // The fault is still set, so a plain erase of the region runs into the same block.
        EXPECT_NE(hal_vantor::quarn_hal_eraseRegion(hal_, &r), STATUS_SUCCESS);
        const Bytes afterErase = contents();
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + start, afterErase.begin()));
        EXPECT_TRUE(std::equal(before.begin() + start + r.size, before.end(), afterErase.begin() + start + r.size));
        EXPECT_TRUE(bus_.chip->processorRunning()) << "started again after the failure";
        bus_.flash->setFaults(sim::NorFaults{});
    }
}

// Each refused download must leave the memory write count where it was, so the library may not
// even begin a flash command. Reads are not restricted. The comparison with before_ at the end
// covers both answers together.
TEST_P(DirectFlash, RefusalsComeBeforeAnythingIsSent) {
    const Bytes data = pattern(0x100, 3);
    Region r = region(1);
    struct Refusal {
        const char* what;
        Region region;
        uint32_t offset;
        uint32_t length;
        QuarnStatus status;
    };
    Region noWrite = r;
    // The index alone marks the region as one not to be written; its address and size remain those
    // of region 1.
    noWrite.regionIndex = 0xFF;
    Region memory{};
    memory.regionClass = REGION_MEMORY;
    memory.size = 0xFFFFFFFF;
    Region outside = r;
    // Lies below the flash window, which starts at 0x10000000.
    outside.baseAddress = 0x0F000000;
    const Refusal refusals[] = {
        {"a region that must not be written", noWrite, 0, 0x100, STATUS_INVALID_ARGUMENT},
        {"past the region's end", r, r.size - 0x80, 0x100, STATUS_DATA_EXCEEDS_REGION},
        {"a region outside the flash", outside, 0, 0x100, STATUS_INVALID_ARGUMENT},
    };
    for (const QuarnStatus answer : {STATUS_LOW_LEVEL_FLASH_REQUIRED, STATUS_LOW_LEVEL_FLASH_ARM_STOP_REQUIRED}) {
        bus_.answer = answer;
        for (const Refusal& f : refusals) {
            SCOPED_TRACE(f.what);
            const uint64_t writes = bus_.memoryWrites;
            // The library takes a non-const region and may write to it, so it gets a copy and the
            // table entry stays the same for the second answer.
            Region copy = f.region;
            EXPECT_EQ(hal_vantor::quarn_hal_downloadRegion(hal_, &copy, f.offset, f.length, nullptr, data.data()),
                      f.status);
            EXPECT_EQ(bus_.memoryWrites, writes);
        }
        const uint64_t writes = bus_.memoryWrites;
        // Only the protected region is checked against this count; for the other two erases the
        // test looks at the status and the memory writes.
        const uint64_t jobs = bus_.flashJobs;
        EXPECT_EQ(hal_vantor::quarn_hal_eraseRegion(hal_, &noWrite), STATUS_INVALID_ARGUMENT);
        EXPECT_EQ(bus_.flashJobs, jobs) << "the interface is not even asked";
        EXPECT_EQ(hal_vantor::quarn_hal_eraseRegion(hal_, &memory), STATUS_INVALID_ARGUMENT);
        EXPECT_EQ(hal_vantor::quarn_hal_eraseRegion(hal_, &outside), STATUS_INVALID_ARGUMENT);
        EXPECT_EQ(bus_.memoryWrites, writes);
    }
    EXPECT_EQ(contents(), before_);
}

TEST_P(DirectFlash, AFlashThatCannotBeEnabledGivesTheAnswerBack) {
    // Downloads that start at this address fail with STATUS_FAILURE. The library must not pass
    // that status on: the caller has to get back the original 27 or 28, for downloads and erases
    // alike.
    bus_.failWritesTo = 0x2C000004;
    const Bytes data = pattern(0x40, 5);
    for (const QuarnStatus answer : {STATUS_LOW_LEVEL_FLASH_REQUIRED, STATUS_LOW_LEVEL_FLASH_ARM_STOP_REQUIRED}) {
        bus_.answer = answer;
        Region r = region(1);
        EXPECT_EQ(hal_vantor::quarn_hal_downloadRegion(hal_, &r, 0, 0x40, nullptr, data.data()), answer);
        EXPECT_EQ(hal_vantor::quarn_hal_eraseRegion(hal_, &r), answer);
        EXPECT_TRUE(bus_.chip->processorRunning()) << "a stopped processor is started again";
    }
    EXPECT_EQ(contents(), before_);
}

// The expected status depends on which limit is passed first. On a 64 MiB part the data is
// 0x4000100 bytes, more than the 0x4000000 window, so the region limit answers; on a smaller part
// whose data still fits the window, the flash size does.
TEST_P(DirectFlash, DataLargerThanTheFlashIsRefusedAfterIdentification) {
    // The whole flash named as one region, from offset 0, with more bytes
    // than the part holds.
    Region whole{};
    for (const Region* r = owner_.regionList; r != nullptr; r = r->next)
        if (r->regionClass == REGION_FLASH) whole = *r;
    const Bytes data(bus_.flash->size() + 0x100, 0x5A);
    bus_.answer = STATUS_LOW_LEVEL_FLASH_ARM_STOP_REQUIRED;
    // A flash filling the whole window: the window's end is reached first.
    const QuarnStatus want = data.size() > 0x4000000 ? STATUS_DATA_EXCEEDS_REGION : STATUS_DATA_EXCEEDS_FLASH;
    EXPECT_EQ(hal_vantor::quarn_hal_downloadRegion(hal_, &whole, 0, static_cast<uint32_t>(data.size()), nullptr,
                                                   data.data()),
              want);
    EXPECT_EQ(contents(), before_);
    EXPECT_TRUE(bus_.chip->processorRunning());
}

// Asks for twice the flash size, capped at 0x03FFFFFF, and expects success although less may be
// read. An 8 MiB part is asked for 16 MiB and must fill the first 8. For 32 MiB the cap applies
// and all 0x2000000 bytes are still expected. For 64 MiB the cap is below the flash size, so no
// tail is left to check.
TEST_P(DirectFlash, TheFirstWholeFlashReadStopsAtTheFlashEnd) {
    Region whole{};
    for (const Region* r = owner_.regionList; r != nullptr; r = r->next)
        if (r->regionClass == REGION_FLASH) whole = *r;
    const uint32_t size = bus_.flash->size();
    const uint32_t asked = std::min<uint32_t>(size * 2, 0x03FFFFFF);
    // The fill value marks bytes the read did not touch, which is how the last check sees where it
    // stopped.
    Bytes out(asked, 0xA5);
    ASSERT_EQ(hal_vantor::quarn_hal_uploadRegion(hal_, &whole, 0, asked, nullptr, out.data()), STATUS_SUCCESS);
    // A flash of 32 MiB or more is read whole too, not cut to half.
    const uint32_t readable = std::min(size, asked);
    EXPECT_TRUE(std::equal(before_.begin(), before_.begin() + readable, out.begin()));
    EXPECT_TRUE(std::all_of(out.begin() + readable, out.end(), [](uint8_t b) { return b == 0xA5; }))
        << "nothing read past the flash";
}

TEST_P(DirectFlash, PowerOnSenseAndInterfaceRegisterAgreeOnTheBusWidth) {
    // Bit 25 of the power-on sense register: an 8-bit flash bus; bits 29-28
    // of the flash interface register: 01 for a 16-bit bus.
    const bool wide = bus_.flash->part().busMode == sim::NorBusMode::X16;
    // Both registers are read straight from the chip's bus, so this tests the emulated chip rather
    // than the library.
    uint32_t sense = 0, interface = 0;
    ASSERT_TRUE(bus_.chip->bus().read(0x1C000000, 4, sense));
    ASSERT_TRUE(bus_.chip->bus().read(0x2C000000, 4, interface));
    EXPECT_EQ((sense >> 25) & 1, wide ? 0u : 1u);
    EXPECT_EQ((interface >> 28) & 3, wide ? 1u : 0u);
    // Ties the width to the part name: the Intel x8 case must be the narrow one and the other
    // cases wide, so changing a part's bus mode in the table fails here.
    const bool intel8 = std::string(GetParam().part) == "intel-4m-x8";
    EXPECT_EQ(intel8, !wide) << "the cases cover both widths";
}

// The 1 MiB boot-block parts (AMD 0x01/0x5B with CFI, 0x04/0x5B answering
// only its identifiers) behind an interface that programs flash itself: a
// download of 4,098 bytes into a range that starts and ends inside erase
// blocks, and an erase of such a range, keep every byte outside the range
// and read little more than those kept bytes (twice: before the erase and
// back after programming them).
class BootBlockDirectFlash : public ::testing::TestWithParam<const char*> {};

TEST_P(BootBlockDirectFlash, KeptBytesAreReadOnceAndProgrammedBackInBulk) {
    OsalVirtualClock clock;
    OsalScopedClock scope(clock);
    const sim::NorPartRow* part = sim::norPartByName(GetParam());
    ASSERT_NE(part, nullptr);
    SerialLikeInterface bus;
    bus.flash = std::make_unique<sim::NorFlash>(*part);
    bus.flash->setClock([] { return osal_monotonicMs() * 1000; });
    // Blocks: 16 KiB at 0, 8 KiB at 0x4000 and 0x6000, 32 KiB at 0x8000,
    // then 64 KiB ones. Region 1 runs from inside the 32 KiB block to inside
    // the block at 0x20000.
    Bytes before(part->size, 0xFF);
    putLe32(before, 4, 0xC0EABAA0);
    putLe32(before, 8, 0xC0BAEAA0);
    putLe32(before, 12, 0xC0BAA0EA);
    putLe32(before, 76, 0xFFFFFFFF);
    putLe32(before, 80, 0x1000);
    before[0x1002] = 2;
    const uint32_t entries[2][3] = {{0, 0x100000, 0}, {3, 0x1F000, 0x9000}};
    for (size_t i = 0; i < 2; ++i) {
        before[0x1004 + 12 * i] = static_cast<uint8_t>(entries[i][0]);
        putLe32(before, 0x1008 + 12 * i, entries[i][1]);
        putLe32(before, 0x100C + 12 * i, entries[i][2]);
    }
    for (uint32_t at = 0x2000; at < part->size; at += 0x101) before[at] = static_cast<uint8_t>(at >> 3);
    ASSERT_EQ(bus.flash->load(before), sim::NorFlash::Result::Ok);
    bus.programsFlash = true;
    QuarnInstance owner{};
    SharedVars shared{};
    bus.attach(owner, shared);
    void* hal = nullptr;
    ASSERT_EQ(hal_vantor::quarn_hal_open(&owner, &hal, FAMILY_VANTOR), STATUS_SUCCESS);
    Region r{};
    for (const Region* p = owner.regionList; p != nullptr; p = p->next)
        if (p->regionClass == REGION_TABLE && p->regionIndex == 1) r = *p;
    ASSERT_EQ(r.baseAddress, kWindow + 0x9000);

    // The download: from offset 0x1002 of the region; the rest of the region
    // is erased, the bytes of the 32 KiB block before the write's start and
    // of the 64 KiB block after the region's end are kept.
    const Bytes data = pattern(4098, 21);
    const uint32_t at = 0x9000 + 0x1002, regionEnd = 0x9000 + 0x1F000;
    Bytes want = before;
    std::fill(want.begin() + at, want.begin() + regionEnd, 0xFF);
    std::copy(data.begin(), data.end(), want.begin() + at);
    bus.bytesRead = 0;
    ASSERT_EQ(hal_vantor::quarn_hal_downloadRegion(hal, &r, 0x1002, 4098, nullptr, data.data()), STATUS_SUCCESS);
    Bytes got(bus.flash->contents().begin(), bus.flash->contents().end());
    EXPECT_TRUE(got == want);
    const uint64_t kept = (at - 0x8000) + (0x30000 - regionEnd);
    EXPECT_LE(bus.bytesRead, 2 * kept + 0x4000) << "kept bytes: " << kept;

    // An erase of a range inside the region, from inside one block to
    // inside another.
    Region part1 = r;
    part1.baseAddress = kWindow + 0xB123;
    part1.size = 0x1A000;
    std::fill(want.begin() + 0xB123, want.begin() + 0xB123 + 0x1A000, 0xFF);
    bus.bytesRead = 0;
    ASSERT_EQ(hal_vantor::quarn_hal_eraseRegion(hal, &part1), STATUS_SUCCESS);
    got.assign(bus.flash->contents().begin(), bus.flash->contents().end());
    EXPECT_TRUE(got == want);
    const uint64_t keptByErase = (0xB123 - 0x8000) + (0x30000 - (0xB123 + 0x1A000));
    EXPECT_LE(bus.bytesRead, 2 * keptByErase + 0x4000) << "kept bytes: " << keptByErase;
    EXPECT_EQ(hal_vantor::quarn_hal_close(hal), STATUS_SUCCESS);
    quarn_freeRegionList(owner.regionList);
}

INSTANTIATE_TEST_SUITE_P(Parts, BootBlockDirectFlash, ::testing::Values("amd-bb-1m", "fujitsu-bb-1m"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

INSTANTIATE_TEST_SUITE_P(Parts, DirectFlash, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "amd16-4m" becomes "amd16_4m".
                             std::string name = info.param.part;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
