// The Gen3 chip library's open and region list: flash header and region
// table decoding, and the open, version and transfer slots over an owner
// whose interface slots serve a flash image built in the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "hal/quarnHalCommon.h"
#include "hal/quarnHalVantor.h"
#include "hal/quarnHalVantorRegions.h"
#include "quarn/lib.h"

using namespace hal_vantor;

namespace {

using Bytes = std::vector<uint8_t>;

// Stores v low byte first and grows the buffer when the four bytes do not fit, filling new space
// with 0xFF like erased flash. Passing b.size() as the offset therefore appends a word, which the
// image builders below rely on.
void putLe32(Bytes& b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4, 0xFF);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The flash layout as the firmware writes it, spelled out here rather than
// taken from the library: an 84-byte header with three signature words, and
// a 424-byte region table.
constexpr size_t kHeaderBytes = 84;
// A 4-byte head plus 35 entries of 12 bytes: 4 + 35 * 12 = 424.
constexpr size_t kTableBytes = 424;

// Builds a header that parses as valid whatever the table offset is; the offset is stored
// unchecked, so tests can pass one outside the flash. Bytes not set here stay zero, including the
// identity words at 40 and 44 that the image checks compare.
Bytes validHeader(uint32_t tableOffset) {
    Bytes h(kHeaderBytes, 0);
    putLe32(h, 4, 0xC0EABAA0);
    putLe32(h, 8, 0xC0BAEAA0);
    putLe32(h, 12, 0xC0BAA0EA);
    h[39] = 3, h[38] = 12, h[37] = 0, h[36] = 7;
    // All ones as the stated length means that no length is given, so the checksum check sums the
    // whole file.
    putLe32(h, 76, 0xFFFFFFFF);
    putLe32(h, 80, tableOffset);
    return h;
}

struct Entry {
    uint8_t type;
    uint32_t size;
    uint32_t offset;
};

// The count is passed separately from the entries so that a test can make them disagree. At most
// 35 entries fit; the buffer is not grown by the type byte's plain index.
Bytes table(uint8_t count, std::initializer_list<Entry> entries) {
    Bytes t(kTableBytes, 0);
    t[2] = count;
    size_t i = 0;
    for (const Entry& e : entries) {
        // Entry i starts at 4 + 12 * i with its type byte, followed by the size at +4 and the
        // offset at +8. Entry 1 thus has its type at 16, its size at 20 and its offset at 24.
        t[4 + 12 * i] = e.type;
        putLe32(t, 8 + 12 * i, e.size);
        putLe32(t, 12 + 12 * i, e.offset);
        ++i;
    }
    return t;
}

TEST(Gen3Header, SignaturesBlankAndInvalid) {
    const FlashHeader v = parseFlashHeader(validHeader(0x200000));
    EXPECT_EQ(v.kind, HeaderKind::Valid);
    EXPECT_EQ(v.tableOffset, 0x200000u);
    EXPECT_EQ(formatVersion(v), "03.12.00.07");
    EXPECT_EQ(parseFlashHeader(Bytes(84, 0xFF)).kind, HeaderKind::Blank);
    Bytes bad = validHeader(0);
    // One flipped bit in the third signature word is enough to make the header invalid, even
    // though the other two words still match.
    bad[12] ^= 1;
    EXPECT_EQ(parseFlashHeader(bad).kind, HeaderKind::Invalid);
    // 83 bytes of 0xFF would look blank, but the length is judged first: a short read must not
    // pass for erased flash.
    EXPECT_EQ(parseFlashHeader(Bytes(83, 0xFF)).kind, HeaderKind::Invalid) << "too few bytes";
}

TEST(Gen3Table, EntriesUntilTheFirstImplausibleOne) {
    // The first entry describes region 0 and is reported apart from the list. The third, type 1
    // with 0x1000 bytes, ends the scan; the next test shows that type 3 of the same size is
    // accepted, so size alone does not decide.
    const RegionTable t = parseRegionTable(table(3, {{1, 0x100000, 0x0}, {3, 0x10000, 0x100000}, {1, 0x1000, 0x110000}}));
    EXPECT_TRUE(t.hasRegion0);
    EXPECT_EQ(t.region0Size, 0x100000u);
    ASSERT_EQ(t.regions.size(), 1u);
    const Region& r = t.regions[0];
    EXPECT_EQ(r.regionClass, 2u);
    // The buffer ID is 0x80 plus the entry's index in the table, not its position in the regions
    // vector, which starts at entry 1.
    EXPECT_EQ(r.bufferId, 0x81u);
    EXPECT_EQ(r.regionIndex, 1u);
    // Table offsets are relative to the flash, which is mapped at 0x10000000: offset 0x100000
    // becomes 0x10100000.
    EXPECT_EQ(r.baseAddress, 0x10100000u);
    EXPECT_EQ(r.size, 0x10000u);
    EXPECT_EQ(r.typeCode, 3u);
    EXPECT_EQ(r.flashType, FLASH_TYPE_UNKNOWN);
    EXPECT_TRUE(t.stoppedImplausible);

    // The count governs, not the bytes behind it: a plausible entry is present here, but a count
    // of zero leaves it unread.
    const RegionTable empty = parseRegionTable(table(0, {{1, 0x100000, 0}}));
    EXPECT_FALSE(empty.hasRegion0);
    EXPECT_TRUE(empty.regions.empty());
}

TEST(Gen3Table, CountAndPlacementAreBounded) {
    // A count of 255 reads at most the 35 entries a 424-byte table holds.
    Bytes t(kTableBytes, 0);
    t[2] = 255;
    for (size_t i = 0; i < 35; ++i) {
        t[4 + 12 * i] = 3;
        putLe32(t, 8 + 12 * i, 0x1000);
        putLe32(t, 12 + 12 * i, static_cast<uint32_t>(0x100000 + i * 0x1000));
    }
    RegionTable r = parseRegionTable(t);
    EXPECT_EQ(r.entriesTaken, 35u);
    // One fewer than the entries taken, because entry 0 becomes region 0. The last entry has index
    // 34 and so buffer ID 0xA2.
    EXPECT_EQ(r.regions.size(), 34u);
    EXPECT_EQ(r.regions.back().bufferId, 0x80u + 34);

    // Fewer bytes than the count claims: only whole entries are read.
    r = parseRegionTable(Bytes(t.begin(), t.begin() + 4 + 12 * 2 + 5));
    // The 33 bytes hold the 4-byte head, two whole entries and 5 bytes of a third, while the count
    // byte still says 255.
    EXPECT_EQ(r.entriesTaken, 2u);

    // An entry that reaches past the end of the flash ends the scan.
    r = parseRegionTable(table(3, {{1, 0x100000, 0}, {3, 0x10000, 0x03FF8000}, {3, 0x10000, 0x200000}}));
    EXPECT_TRUE(r.stoppedOutsideFlash);
    EXPECT_TRUE(r.regions.empty());
    r = parseRegionTable(table(2, {{1, 0x100000, 0}, {3, 0x10, 0xF0000000}}));
    EXPECT_TRUE(r.stoppedOutsideFlash);
    r = parseRegionTable(table(1, {{1, 0xFFFFFFFF, 0}}));
    EXPECT_FALSE(r.hasRegion0) << "a region 0 larger than the flash is not taken";

    // The last byte of the 424-byte table may lie at 0x03FFFFFF exactly; one byte further on is
    // refused.
    EXPECT_TRUE(regionTableInFlash(0x03FFFFFF - 423));
    EXPECT_FALSE(regionTableInFlash(0x03FFFFFF - 422));
    // In 32 bits 0xFFFFFFF0 + 424 wraps to 0x198, which would look like a small offset inside the
    // flash, so the bound has to hold without wrapping.
    EXPECT_FALSE(regionTableInFlash(0xFFFFFFF0));
}

// An owner whose interface slots read and write a flash image in memory.
struct FakeInterface {
    Bytes flash;           // offset 0 = flash offset 0
    bool failReads = false;
    int uploads = 0;
    int downloads = 0;
    QuarnStatus downloadAnswer = STATUS_SUCCESS;
    std::optional<QuarnStatus> eraseAnswer;  // the download's answer when unset
    Region lastRegion{};
    uint32_t lastOffset = 0;
    std::vector<std::string> calls;  // "erase 0xNN", "down 0xNN+OFFSET"
};
// The interface slots are plain function pointers and the fakes ignore their first argument, so
// they find the current test's state through this pointer. The fixture sets it before each test
// and clears it afterwards.
FakeInterface* gFake = nullptr;

// Serves reads from the image. The call is counted and its target recorded before the failure
// switch is looked at, so a test can also see which read was attempted when it fails.
QuarnStatus fakeUpload(void*, Region* region, uint32_t offset, uint32_t length, FILE*, uint8_t* buffer) {
    ++gFake->uploads;
    gFake->lastRegion = *region;
    gFake->lastOffset = offset;
    if (gFake->failReads) return STATUS_READ_FAILED;
    // Computed in 64 bits so that base plus offset cannot wrap back into the image. An address
    // below 0x10000000 becomes a huge value instead, which fails the size test like any address
    // past the image and reads as 0xFF.
    const uint64_t at = uint64_t{region->baseAddress} - 0x10000000 + offset;
    for (uint32_t i = 0; i < length; ++i) buffer[i] = at + i < gFake->flash.size() ? gFake->flash[at + i] : 0xFF;
    return STATUS_SUCCESS;
}

// Records the write and drops the data: the flash image stays as it was, so a later read does not
// see what was downloaded. In the log the buffer ID is hexadecimal and the offset decimal.
QuarnStatus fakeDownload(void*, Region* region, uint32_t offset, uint32_t, FILE*, const uint8_t*) {
    ++gFake->downloads;
    gFake->lastRegion = *region;
    gFake->lastOffset = offset;
    char call[40];
    std::snprintf(call, sizeof call, "down 0x%02X+%u", region->bufferId, offset);
    gFake->calls.emplace_back(call);
    return gFake->downloadAnswer;
}

// Leaves a trace only in the call log, not in lastRegion or the download counter. Without an
// answer of its own it gives the download's, so setting downloadAnswer alone makes both operations
// fail.
QuarnStatus fakeErase(void*, Region* region) {
    char call[40];
    std::snprintf(call, sizeof call, "erase 0x%02X", region->bufferId);
    gFake->calls.emplace_back(call);
    return gFake->eraseAnswer.value_or(gFake->downloadAnswer);
}

// Holds an owner wired to the fakes and at most one open handle. A test that closes the handle
// itself must set it back to null, otherwise TearDown closes it a second time. The region list
// hangs on the owner and is freed after the close.
struct Gen3Open : ::testing::Test {
    FakeInterface fake;
    QuarnInstance owner{};
    SharedVars shared{};
    void* handle = nullptr;

    void SetUp() override {
        gFake = &fake;
        owner.sharedVars = &shared;
        owner.interfaceType = INTERFACE_INBAND;
        owner.designatedRegionsFlag = 1;
        owner.quarn_ial_uploadRegion = fakeUpload;
        owner.quarn_ial_downloadRegion = fakeDownload;
        owner.quarn_ial_eraseRegion = fakeErase;
    }
    void TearDown() override {
        if (handle != nullptr) {
            EXPECT_EQ(quarn_hal_close(handle), STATUS_SUCCESS);
        }
        quarn_freeRegionList(owner.regionList);
        gFake = nullptr;
    }
    // The table's position is given apart from the offset stored in the header, so the two can
    // differ. The gap between them reads as 0xFF. A non-empty table placed below byte 84 would
    // overwrite the header, as it is copied second.
    void flashWith(const Bytes& header, uint32_t tableOffset, const Bytes& tbl) {
        fake.flash.assign(std::max<size_t>(header.size(), tableOffset + tbl.size()), 0xFF);
        std::copy(header.begin(), header.end(), fake.flash.begin());
        std::copy(tbl.begin(), tbl.end(), fake.flash.begin() + tableOffset);
    }
    // Returns copies of the nodes, so tests can index the list and pass single regions around. The
    // next pointers in the copies still lead into the owner's list and must not be used after that
    // list is freed.
    std::vector<Region> regions() const {
        std::vector<Region> out;
        for (const Region* r = owner.regionList; r != nullptr; r = r->next) out.push_back(*r);
        return out;
    }
    QuarnStatus open() { return quarn_hal_open(&owner, &handle, FAMILY_VANTOR); }
    // Opens over a flash whose header names product 0x00010001 / 0x0000ABCD,
    // the one the image files of the checks are made for.
    QuarnStatus openForImageChecks() {
        Bytes flashHeader = validHeader(0x1000);
        putLe32(flashHeader, 40, 0x00010001);
        putLe32(flashHeader, 44, 0x0000ABCD);
        flashWith(flashHeader, 0x1000, table(0, {}));
        return open();
    }
};

TEST_F(Gen3Open, TableRegionsFollowTheStaticOnesAndPrecedeTheDesignated) {
    // Table offset 0x3000 differs from the 0x1000 used elsewhere, so the later check on lastOffset
    // proves that the value came from the header.
    flashWith(validHeader(0x3000), 0x3000, table(3, {{1, 0x100000, 0}, {3, 0x10000, 0x100000}, {2, 0x80000, 0x110000}}));
    ASSERT_EQ(open(), STATUS_SUCCESS);
    const auto r = regions();
    // Three static regions (memory, whole flash, region 0), two from table entries 1 and 2, and
    // eight designated ones. Region 0 keeps its static place and only takes its size from table
    // entry 0.
    ASSERT_EQ(r.size(), 3u + 2u + 8u);
    EXPECT_EQ(r[0].regionClass, 0u);
    EXPECT_EQ(r[1].regionClass, 1u);
    EXPECT_EQ(r[2].bufferId, 0x80u);
    EXPECT_EQ(r[2].size, 0x100000u);
    EXPECT_EQ(r[2].baseAddress, 0x10000000u);
    EXPECT_EQ(r[3].bufferId, 0x81u);
    EXPECT_EQ(r[4].bufferId, 0x82u);
    EXPECT_EQ(r[4].baseAddress, 0x10110000u);
    EXPECT_EQ(r[4].typeCode, 2u) << "0x80000 is above the implausible size";
    const uint32_t designated[] = {0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7};
    // The classes do not simply count up with the buffer IDs: 0xE6 has class 12 and 0xE7 has class
    // 9.
    const uint32_t classes[] = {3, 4, 5, 6, 7, 8, 12, 9};
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(r[5 + i].bufferId, designated[i]);
        EXPECT_EQ(r[5 + i].regionClass, classes[i]);
    }
    EXPECT_EQ(fake.lastOffset, 0x3000u) << "table read at the header's offset";

    // The caller owns the list it gets and frees it here, while TearDown frees the owner's list.
    // Shared nodes would be freed twice.
    Region* copy = nullptr;
    ASSERT_EQ(quarn_hal_getRegions(handle, &copy), STATUS_SUCCESS);
    size_t n = 0;
    for (Region* c = copy; c != nullptr; c = c->next, ++n) EXPECT_NE(c, owner.regionList);
    EXPECT_EQ(n, r.size());
    quarn_freeRegionList(copy);
}

TEST_F(Gen3Open, BlankFlashHasOnlyTheFixedRegions) {
    fake.flash.assign(0x1000, 0xFF);
    ASSERT_EQ(open(), STATUS_SUCCESS);
    EXPECT_EQ(regions().size(), 11u);
    // With no table to give a size, region 0 spans the whole flash.
    EXPECT_EQ(regions()[2].size, 0x03FFFFFFu);
    ASSERT_EQ(quarn_hal_close(handle), STATUS_SUCCESS);
    handle = nullptr;

    owner.designatedRegionsFlag = 0;
    ASSERT_EQ(open(), STATUS_SUCCESS);
    EXPECT_EQ(regions().size(), 3u) << "eight fewer without the firmware-designated regions";
}

TEST_F(Gen3Open, UnreadableOrImplausibleFlashStillOpens) {
    fake.failReads = true;
    EXPECT_EQ(open(), STATUS_DYNAMIC_REGIONS_FAILED);
    // Open can report an error and still hand out a handle with the fixed regions, so the caller
    // has to close it even after a failure.
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(regions().size(), 11u);
    ASSERT_EQ(quarn_hal_close(handle), STATUS_SUCCESS);
    handle = nullptr;

    fake.failReads = false;
    // The offset itself is inside the flash, but 0x03FFFF00 + 424 = 0x040000A8 is not: the whole
    // table has to fit, not just its start.
    flashWith(validHeader(0x03FFFF00), 0, {});
    EXPECT_EQ(open(), STATUS_DYNAMIC_REGIONS_FAILED) << "table offset outside the flash";
    // One header read from the failed open above and one from this open; a read of the table would
    // make it three.
    EXPECT_EQ(fake.uploads, 2) << "only the header was read";
    ASSERT_EQ(quarn_hal_close(handle), STATUS_SUCCESS);
    handle = nullptr;

    Bytes corrupt = validHeader(0x1000);
    // Damages one byte of the first signature word. The header is then neither valid nor blank,
    // which gives a different status from a blank flash, where open succeeds.
    corrupt[5] = 0;
    flashWith(corrupt, 0x1000, table(0, {}));
    EXPECT_EQ(open(), STATUS_NO_VALID_FIRMWARE);
    EXPECT_EQ(regions().size(), 11u);
}

TEST_F(Gen3Open, CorruptHeaderOverTheDebugPortAllowsRegisterCommandsOnly) {
    Bytes corrupt = validHeader(0x1000);
    corrupt[5] = 0;
    flashWith(corrupt, 0x1000, table(0, {}));
    // The serial interface is what changes the outcome: the same corrupt header over the in-band
    // interface fails in the test above whatever the command is.
    owner.interfaceType = INTERFACE_SERIAL;
    owner.designatedRegionsFlag = 0;
    // (verb row, sub-command row) of the front end's tables: set is row 0
    // with mem 0, reg 1, smartcli 2; get is row 3 with mem 3, reg 4.
    struct Case {
        const char* name;
        uint32_t cmdIndex;
        uint32_t subCmdIndex;
        QuarnStatus expected;
    };
    const Case cases[] = {
        {"set mem", 0, 0, STATUS_SUCCESS},
        {"set reg", 0, 1, STATUS_SUCCESS},
        {"get mem", 3, 3, STATUS_SUCCESS},
        {"get reg", 3, 4, STATUS_SUCCESS},
        {"set smartcli", 0, 2, STATUS_NO_VALID_FIRMWARE},
        {"get ver", 3, 2, STATUS_NO_VALID_FIRMWARE},
        {"get region", 3, 5, STATUS_NO_VALID_FIRMWARE},
        {"down ram", 1, 0, STATUS_NO_VALID_FIRMWARE},
        {"up mem", 5, 3, STATUS_NO_VALID_FIRMWARE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Open itself decides by the command rows found in the shared variables, so they have to
        // be set before each call.
        shared.cmdIndex = c.cmdIndex;
        shared.subCmdIndex = c.subCmdIndex;
        testing::internal::CaptureStdout();
        EXPECT_EQ(open(), c.expected);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("WARN: Invalid FW Header present in Flash"), std::string::npos);
        // The warning appears in every case, but the hint about supported commands only when the
        // command is refused.
        EXPECT_EQ(out.find("INFO: Only reg get/set commands are supported in this mode") != std::string::npos,
                  c.expected != STATUS_SUCCESS);
        // A refused open leaves a handle too, so both outcomes are closed the same way.
        ASSERT_EQ(quarn_hal_close(handle), STATUS_SUCCESS);
        handle = nullptr;
    }
}

TEST_F(Gen3Open, LibraryOnlyOpenReadsNothing) {
    // A missing upload slot marks an owner that has no interface to read through. Open then
    // succeeds without building even the fixed regions.
    owner.quarn_ial_uploadRegion = nullptr;
    EXPECT_EQ(open(), STATUS_SUCCESS);
    EXPECT_EQ(owner.regionList, nullptr);
    EXPECT_EQ(fake.uploads, 0);
    EXPECT_EQ(quarn_hal_open(nullptr, &handle, 4), STATUS_INVALID_ARGUMENT);
}

TEST_F(Gen3Open, RegionVersion) {
    flashWith(validHeader(0x1000), 0x1000, table(0, {}));
    ASSERT_EQ(open(), STATUS_SUCCESS);
    // Entry 2 of the list is region 0, which starts at the beginning of the flash, where the
    // header lies.
    Region r = regions()[2];
    char version[VERSION_TEXT_LEN] = {};
    ASSERT_EQ(quarn_hal_getRegionVersion(handle, &r, version), STATUS_SUCCESS);
    EXPECT_STREQ(version, "03.12.00.07");
    // The header is read again on each call: changing the image after open changes the answer.
    // Erasing all 84 bytes gives a blank region, and a single other byte below turns it into an
    // invalid one.
    std::fill(fake.flash.begin(), fake.flash.begin() + 84, 0xFF);
    EXPECT_EQ(quarn_hal_getRegionVersion(handle, &r, version), STATUS_REGION_BLANK);
    fake.flash[4] = 0;
    EXPECT_EQ(quarn_hal_getRegionVersion(handle, &r, version), STATUS_NO_VALID_FIRMWARE);
    fake.failReads = true;
    EXPECT_EQ(quarn_hal_getRegionVersion(handle, &r, version), STATUS_READ_FAILED);
    int dummy = 0;
    EXPECT_EQ(quarn_hal_getRegionVersion(&dummy, &r, version), STATUS_INVALID_HANDLE);
    EXPECT_EQ(quarn_hal_getRegionVersion(handle, nullptr, version), STATUS_INVALID_ARGUMENT);
}

TEST_F(Gen3Open, DownloadChecksTheTargetRegion) {
    flashWith(validHeader(0x1000), 0x1000, table(2, {{1, 0x100000, 0}, {3, 0x10000, 0x100000}}));
    ASSERT_EQ(open(), STATUS_SUCCESS);
    const auto r = regions();
    // The order is memory, whole flash, region 0, table entry 1, then the designated regions from
    // index 4, so index 6 is buffer ID 0xE2.
    Region whole = r[1], mfg = r[3], memory = r[0], backup = r[6];
    uint8_t b[16] = {};
    EXPECT_EQ(quarn_hal_downloadRegion(handle, &whole, 0, 16, nullptr, b), STATUS_UNSUPPORTED_ON_EXPANDER);
    EXPECT_EQ(quarn_hal_uploadRegion(handle, &whole, 0, 16, nullptr, b), STATUS_UNSUPPORTED_ON_EXPANDER);
    // 0xFFF8 + 16 = 0x10008 is 8 bytes past the region's 0x10000.
    EXPECT_EQ(quarn_hal_downloadRegion(handle, &mfg, 0xFFF8, 16, nullptr, b), STATUS_DATA_EXCEEDS_REGION);
    // In 32 bits this sum wraps to 8 and would seem to fit.
    EXPECT_EQ(quarn_hal_downloadRegion(handle, &mfg, 0xFFFFFFF8, 16, nullptr, b), STATUS_DATA_EXCEEDS_REGION)
        << "no wrap-around";
    EXPECT_EQ(fake.downloads, 0);
    // 0xFFF0 + 16 = 0x10000 ends exactly at the region's end and is allowed.
    ASSERT_EQ(quarn_hal_downloadRegion(handle, &mfg, 0xFFF0, 16, nullptr, b), STATUS_SUCCESS);
    ASSERT_EQ(quarn_hal_downloadRegion(handle, &backup, 0x100000, 16, nullptr, b), STATUS_SUCCESS)
        << "designated regions have no size to check";

    // A memory write into the flash lands in the table region holding it.
    ASSERT_EQ(quarn_hal_downloadRegion(handle, &memory, 0x10100010, 16, nullptr, b), STATUS_SUCCESS);
    // Address 0x10100010 lies in the region based at 0x10100000, so the write is passed on with
    // that region and the offset 0x10 within it.
    EXPECT_EQ(fake.lastRegion.bufferId, 0x81u);
    EXPECT_EQ(fake.lastOffset, 0x10u);
    ASSERT_EQ(quarn_hal_downloadRegion(handle, &memory, 0x20000000, 16, nullptr, b), STATUS_SUCCESS);
    // 0x20000000 is outside the flash, so the memory region is kept and the offset remains the
    // absolute address.
    EXPECT_EQ(fake.lastRegion.regionClass, 0u);
    EXPECT_EQ(fake.lastOffset, 0x20000000u);

    // An interface that cannot program the flash itself: a failure, never success.
    fake.downloadAnswer = STATUS_LOW_LEVEL_FLASH_REQUIRED;
    // A write at offset 0 erases first, and the fake erase gives the download's answer while it
    // has none of its own. This status therefore already comes from the erase step.
    EXPECT_EQ(quarn_hal_downloadRegion(handle, &mfg, 0, 16, nullptr, b), STATUS_LOW_LEVEL_FLASH_REQUIRED);
    EXPECT_EQ(quarn_hal_eraseRegion(handle, &mfg), STATUS_LOW_LEVEL_FLASH_REQUIRED);
    fake.downloadAnswer = STATUS_WRITE_FAILED;
    EXPECT_EQ(quarn_hal_downloadRegion(handle, &mfg, 0, 16, nullptr, b), STATUS_WRITE_FAILED);
    EXPECT_EQ(quarn_hal_downloadRegion(handle, &mfg, 0, 0, nullptr, b), STATUS_INVALID_ARGUMENT);
}

// The firmware programs what it is sent and erases nothing by itself: an
// image written from the start of a region goes into an erased region.
TEST_F(Gen3Open, AWriteFromTheStartOfARegionErasesItFirst) {
    flashWith(validHeader(0x1000), 0x1000, table(2, {{1, 0x100000, 0}, {3, 0x10000, 0x100000}}));
    ASSERT_EQ(open(), STATUS_SUCCESS);
    const auto r = regions();
    Region mfg = r[3], memory = r[0], backup = r[6];
    ASSERT_EQ(backup.bufferId, 0xE2u);
    uint8_t b[16] = {};
    struct Case {
        const char* name;
        Region* region;
        uint32_t offset;
        std::vector<std::string> calls;
    };
    // An erase is expected only when the caller names the region and starts at offset 0. The
    // redirected memory write also arrives at offset 0 of 0x81 but must not erase, since it may be
    // a small patch. The last offset is 0x20000000 in decimal.
    const Case cases[] = {
        {"a table region from its start", &mfg, 0, {"erase 0x81", "down 0x81+0"}},
        {"the backup firmware region from its start", &backup, 0, {"erase 0xE2", "down 0xE2+0"}},
        {"a table region further on", &mfg, 0x100, {"down 0x81+256"}},
        {"a memory write into the flash", &memory, 0x10100000, {"down 0x81+0"}},
        {"a memory write", &memory, 0x20000000, {"down 0xC0+536870912"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.calls.clear();
        EXPECT_EQ(quarn_hal_downloadRegion(handle, c.region, c.offset, 16, nullptr, b), STATUS_SUCCESS);
        EXPECT_EQ(fake.calls, c.calls);
    }
    // The smart CLI erases by table index: a designated region has none.
    owner.interfaceType = INTERFACE_CLI;
    fake.calls.clear();
    EXPECT_EQ(quarn_hal_downloadRegion(handle, &backup, 0, 16, nullptr, b), STATUS_SUCCESS);
    EXPECT_EQ(quarn_hal_downloadRegion(handle, &mfg, 0, 16, nullptr, b), STATUS_SUCCESS);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"down 0xE2+0", "erase 0x81", "down 0x81+0"}));
    owner.interfaceType = INTERFACE_INBAND;

    // A failed erase writes nothing.
    fake.calls.clear();
    // Only the erase fails here; the download would still succeed, so a missing "down" entry in
    // the log shows that the write was never tried.
    fake.eraseAnswer = STATUS_WRITE_FAILED;
    EXPECT_EQ(quarn_hal_downloadRegion(handle, &mfg, 0, 16, nullptr, b), STATUS_WRITE_FAILED);
    EXPECT_EQ(fake.calls, std::vector<std::string>{"erase 0x81"});
}

TEST_F(Gen3Open, PhyAndResetSlotsGoThroughTheMemoryRegion) {
    // Erased flash opens with success, and any address outside the 256-byte image also reads as
    // 0xFF.
    fake.flash.assign(0x100, 0xFF);
    ASSERT_EQ(open(), STATUS_SUCCESS);
    PhyRecord* phys = nullptr;
    // Registers here read all ones: a chip claiming 255 phys is refused.
    EXPECT_EQ(quarn_hal_getPhys(handle, &phys), STATUS_FAILURE);
    // A refused list leaves the caller's pointer null, so there is nothing to free.
    EXPECT_EQ(phys, nullptr);
    EXPECT_EQ(quarn_hal_resetExpander(handle, 1), STATUS_SUCCESS);
    EXPECT_EQ(fake.lastRegion.regionClass, 0u);
    // Registers are reached through the memory region with the absolute register address as the
    // offset.
    EXPECT_EQ(fake.lastOffset, 0xC3800200u);
    EXPECT_EQ(quarn_hal_testPhy(handle, 0, 0, nullptr), STATUS_FAILURE);
    int dummy = 0;
    EXPECT_EQ(quarn_hal_getPhys(&dummy, &phys), STATUS_INVALID_HANDLE);
    EXPECT_EQ(quarn_hal_close(&dummy), STATUS_INVALID_HANDLE);
}

// An image file: a valid header with identity words, `extra` payload words
// and, when `balanced`, a last word that makes the 32-bit word sum zero.
FILE* imageFile(uint32_t id1, uint32_t id2, uint32_t statedLength, size_t extra, bool balanced) {
    Bytes b = validHeader(0x1000);
    putLe32(b, 40, id1);
    putLe32(b, 44, id2);
    putLe32(b, 76, statedLength);
    // Each word is appended at the current end; the payload words differ, 0x01010101, 0x02020202
    // and so on.
    for (size_t i = 0; i < extra; ++i) putLe32(b, b.size(), static_cast<uint32_t>(0x01010101 * (i + 1)));
    uint32_t sum = 0;
    for (size_t i = 0; i + 4 <= b.size(); i += 4)
        sum += uint32_t{b[i]} | uint32_t{b[i + 1]} << 8 | uint32_t{b[i + 2]} << 16 | uint32_t{b[i + 3]} << 24;
    putLe32(b, b.size(), balanced ? 0u - sum : 1u - sum);
    FILE* f = std::tmpfile();
    std::fwrite(b.data(), 1, b.size(), f);
    // Writing leaves the position at the end of the file; the checks get it at the start.
    std::rewind(f);
    return f;
}

TEST_F(Gen3Open, FirmwareImageChecks) {
    ASSERT_EQ(openForImageChecks(), STATUS_SUCCESS);

    // The one file goes through four checks without a rewind in between, so each has to find the
    // start by itself.
    FILE* good = imageFile(0x00010001, 0x0000ABCD, 0xFFFFFFFF, 40, true);
    EXPECT_EQ(quarn_hal_fwExpanderValidation(handle, good), STATUS_SUCCESS);
    // An arbitrary marker value, to tell an untouched count from one that was written.
    uint32_t words = 12345;
    EXPECT_EQ(quarn_hal_fwChecksumValidation(handle, good, &words), STATUS_SUCCESS);
    EXPECT_EQ(words, 12345u) << "checked over the whole file: the count is left alone";
    EXPECT_EQ(quarn_hal_fwImageValidation(handle, good), STATUS_SUCCESS);
    EXPECT_EQ(fake.lastRegion.regionClass, 1u) << "compared with the flash header";
    char version[VERSION_TEXT_LEN] = {};
    EXPECT_EQ(quarn_hal_getFwVersion(handle, good, version), STATUS_SUCCESS);
    EXPECT_STREQ(version, "03.12.00.07");
    std::fclose(good);

    // Balanced and correctly signed, so the differing first identity word is the one thing the
    // comparison can refuse.
    FILE* otherProduct = imageFile(0x00020001, 0x0000ABCD, 0xFFFFFFFF, 4, true);
    EXPECT_EQ(quarn_hal_fwImageValidation(handle, otherProduct), STATUS_FAILURE);
    std::fclose(otherProduct);

    FILE* badSum = imageFile(0x00010001, 0x0000ABCD, 0xFFFFFFFF, 4, false);
    EXPECT_EQ(quarn_hal_fwChecksumValidation(handle, badSum, &words), STATUS_FAILURE);
    std::fclose(badSum);

    // A stated length shorter than the file: only that much is summed.
    Bytes b = validHeader(0x1000);
    // Set before the sum is taken, because the length word is itself summed. The 84 header bytes
    // and the 4-byte balancing word make 88 bytes, or 22 words, the count returned below.
    putLe32(b, 76, 84 + 4);
    uint32_t sum = 0;
    for (size_t i = 0; i < b.size(); i += 4) sum += uint32_t{b[i]} | uint32_t{b[i + 1]} << 8 | uint32_t{b[i + 2]} << 16 | uint32_t{b[i + 3]} << 24;
    putLe32(b, b.size(), 0u - sum);
    // These are 16 words of 0x5A5A5A5A, which add up to 0xA5A5A5A0 modulo 2^32. Summing them too
    // would break the zero total, so success shows that the check stopped at the stated length.
    for (int i = 0; i < 64; ++i) b.push_back(0x5A);  // not summed
    FILE* stated = std::tmpfile();
    std::fwrite(b.data(), 1, b.size(), stated);
    std::rewind(stated);
    EXPECT_EQ(quarn_hal_fwChecksumValidation(handle, stated, &words), STATUS_SUCCESS);
    EXPECT_EQ(words, 22u);
    std::fclose(stated);

    FILE* tiny = std::tmpfile();
    // Three bytes are fewer than a header needs. That is a failed check, whereas a null file is an
    // argument error.
    std::fputs("abc", tiny);
    std::rewind(tiny);
    EXPECT_EQ(quarn_hal_fwExpanderValidation(handle, tiny), STATUS_FAILURE);
    EXPECT_EQ(quarn_hal_fwImageValidation(handle, tiny), STATUS_FAILURE);
    EXPECT_EQ(quarn_hal_getFwVersion(handle, tiny, version), STATUS_FAILURE);
    EXPECT_EQ(quarn_hal_mfgImageValidation(handle, tiny), STATUS_FAILURE);
    std::fclose(tiny);
    EXPECT_EQ(quarn_hal_fwExpanderValidation(handle, nullptr), STATUS_INVALID_ARGUMENT);
}

// The checks read their file while they run and keep nothing of it, so a
// download never holds its image twice (the front end keeps its own copy).
TEST_F(Gen3Open, ImageChecksKeepNoCopyOfTheFile) {
    ASSERT_EQ(openForImageChecks(), STATUS_SUCCESS);
    const HalInstance* inst = getHALInstance(handle);
    ASSERT_NE(inst, nullptr);
    FILE* good = imageFile(0x00010001, 0x0000ABCD, 0xFFFFFFFF, 40, true);
    uint32_t words = 0;
    char version[VERSION_TEXT_LEN] = {};
    EXPECT_EQ(quarn_hal_fwExpanderValidation(handle, good), STATUS_SUCCESS);
    // Capacity is tested rather than size, since a vector that was merely cleared would look empty
    // while still holding its memory.
    EXPECT_EQ(inst->cachedData.capacity(), 0u) << "signature check";
    EXPECT_EQ(quarn_hal_fwChecksumValidation(handle, good, &words), STATUS_SUCCESS);
    EXPECT_EQ(inst->cachedData.capacity(), 0u) << "checksum";
    EXPECT_EQ(quarn_hal_fwImageValidation(handle, good), STATUS_SUCCESS);
    EXPECT_EQ(inst->cachedData.capacity(), 0u) << "product match";
    EXPECT_EQ(quarn_hal_getFwVersion(handle, good, version), STATUS_SUCCESS);
    EXPECT_EQ(inst->cachedData.capacity(), 0u) << "version";
    // A firmware image is not a manufacturing image, so this check fails, and the failure path
    // must not leave a buffer behind either.
    EXPECT_EQ(quarn_hal_mfgImageValidation(handle, good), STATUS_FAILURE);
    EXPECT_EQ(inst->cachedData.capacity(), 0u) << "a failed check too";
    std::fclose(good);
}

TEST_F(Gen3Open, RegionChecksumReadsTheRoundedFileLength) {
    fake.flash.assign(0x2000, 0);
    fake.flash[0] = 0xFF;  // sum of the first word 0xFF...
    fake.flash[4] = 0x01;  // ...and the second 0x01: the pair does not cancel
    // A flash of zeros is neither blank nor signed, so open reports it, but the handle and the
    // fixed regions are still usable.
    ASSERT_EQ(open(), STATUS_NO_VALID_FIRMWARE);
    Region r = regions()[2];
    FILE* f = std::tmpfile();
    std::fputs("abcde", f);  // 5 bytes: 8 are read
    std::rewind(f);
    // Two words are summed from the flash: 0xFF + 0x01 = 0x100, which is not zero.
    EXPECT_EQ(quarn_hal_getRegionChecksum(handle, f, &r), STATUS_FAILURE);
    EXPECT_EQ(fake.lastOffset, 0u);
    // The first word alone is not zero; only with the second added does the sum vanish. Success
    // therefore proves that the 5-byte length was rounded up to 8 and not down to 4.
    fake.flash[0] = 0xFF, fake.flash[1] = 0xFF, fake.flash[2] = 0xFF, fake.flash[3] = 0xFF;
    EXPECT_EQ(quarn_hal_getRegionChecksum(handle, f, &r), STATUS_SUCCESS) << "0xFFFFFFFF + 1 wraps to 0";
    std::fclose(f);
}

TEST_F(Gen3Open, ManufacturingImageChecks) {
    fake.flash.assign(0x100, 0xFF);
    ASSERT_EQ(open(), STATUS_SUCCESS);
    // Written out byte by byte: the image header, then two pages of twelve
    // 0x33 bytes (IDs 0xFF01 and 0xFE05). L = 16; each checksum is the byte
    // sum of L, the ID and the data: 0x10 + 0x01 + 0xFF + 12 * 0x33 = 0x374
    // and 0x10 + 0x05 + 0xFE + 12 * 0x33 = 0x377, kept mod 256.
    Bytes image = {0xF9, 0x04, 0x10, 0x08, 0xFF, 0xFF, 0x00, 0x01};
    const Bytes page1 = {0xF9, 0x74, 0xFF, 0xFF, 0x10, 0x00, 0x01, 0xFF};
    const Bytes page2 = {0xF9, 0x77, 0xFF, 0xFF, 0x10, 0x00, 0x05, 0xFE};
    // Each page is 8 bytes of head and 12 of data, so the pages start at offsets 8 and 28 of the
    // 48-byte image.
    for (const Bytes* page : {&page1, &page2}) {
        image.insert(image.end(), page->begin(), page->end());
        image.insert(image.end(), 12, 0x33);
    }
    auto file = [](const Bytes& b) {
        FILE* f = std::tmpfile();
        std::fwrite(b.data(), 1, b.size(), f);
        std::rewind(f);
        return f;
    };
    FILE* good = file(image);
    EXPECT_EQ(quarn_hal_mfgImageValidation(handle, good), STATUS_SUCCESS);
    EXPECT_EQ(quarn_hal_mfgChecksumValidation(handle, good), STATUS_SUCCESS);
    std::fclose(good);

    Bytes erasedTail = image;
    // The pages before the tail are unchanged and pass on their own, so the failure comes from the
    // added 0xFF bytes.
    erasedTail.insert(erasedTail.end(), 16, 0xFF);
    FILE* tail = file(erasedTail);
    EXPECT_EQ(quarn_hal_mfgChecksumValidation(handle, tail), STATUS_FAILURE) << "an erased end mark is a fault in a file";
    std::fclose(tail);

    struct Damage {
        const char* name;
        size_t at;
        uint8_t value;
    };
    // Each row changes one byte. Lowering the last data byte makes page two sum to 0x376 against
    // its stored 0x77. The other rows leave the data alone and shift a stored checksum by one, at
    // offsets 29 and 9, in opposite directions.
    const Damage damages[] = {
        {"last data byte", image.size() - 1, 0x32},
        {"second checksum one too high", 8 + 20 + 1, 0x78},
        {"first checksum one too low", 8 + 1, 0x73},
    };
    for (const Damage& d : damages) {
        Bytes corrupt = image;
        corrupt[d.at] = d.value;
        FILE* bad = file(corrupt);
        EXPECT_EQ(quarn_hal_mfgChecksumValidation(handle, bad), STATUS_FAILURE) << d.name;
        std::fclose(bad);
    }

    Bytes notMfg = image;
    // Changes a byte of the image header, outside both pages, so this is about recognising the
    // kind of image and not about page checksums.
    notMfg[2] = 0x11;
    FILE* kind = file(notMfg);
    EXPECT_EQ(quarn_hal_mfgImageValidation(handle, kind), STATUS_FAILURE);
    std::fclose(kind);
}

TEST(Gen3Symbols, AnswersExactlyTwentyNineSlots) {
    const char* names[] = {
        "quarn_hal_open", "quarn_hal_close", "quarn_hal_version", "quarn_hal_getRegions", "quarn_hal_getRegionVersion",
        "quarn_hal_getDevices", "quarn_hal_getPhy", "quarn_hal_getPhys", "quarn_hal_getPorts",
        "quarn_hal_getRouteTable", "quarn_hal_getZonePermissions", "quarn_hal_setXip", "quarn_hal_setSmartCli",
        "quarn_hal_downloadRamdebug", "quarn_hal_resetExpander", "quarn_hal_resetPhy", "quarn_hal_xml2bin",
        "quarn_hal_bin2xml", "quarn_hal_testPhy", "quarn_hal_fwExpanderValidation", "quarn_hal_fwChecksumValidation",
        "quarn_hal_getFwVersion", "quarn_hal_fwImageValidation", "quarn_hal_mfgImageValidation",
        "quarn_hal_mfgChecksumValidation", "quarn_hal_getRegionChecksum", "quarn_hal_downloadRegion",
        "quarn_hal_uploadRegion", "quarn_hal_eraseRegion"};
    // Keeps the list in step with the number in the test's name: a slot added or dropped here
    // stops the build.
    static_assert(std::size(names) == 29);
    std::vector<QuarnSymbol> seen;
    for (const char* n : names) {
        const QuarnSymbol s = hal_vantor_query_symbol(n);
        EXPECT_NE(s, nullptr) << n;
        // Compared with the slots seen so far, before this one is added. Two names wired to one
        // function would both resolve, so the null check alone would not notice.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), s), 0) << n << " shares another slot's function";
        seen.push_back(s);
    }
    // Names must match exactly: a longer name, another letter case or the prefix of the interface
    // layer gets null.
    for (const char* n : {"quarn_hal_bootRecordValidation", "quarn_hal_open2", "Quarn_hal_open", "", "quarn_ial_open"})
        EXPECT_EQ(hal_vantor_query_symbol(n), nullptr) << n;
    EXPECT_EQ(hal_vantor_query_symbol(nullptr), nullptr);
}

}  // namespace
