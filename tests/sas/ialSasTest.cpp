// The in-band library above the SCSI layer: command blocks, chunked
// transfers, the special memory writes, erase, identification decoding and
// the symbol table. Commands go to a scripted SG_IO stand-in that records
// them; replies are served per buffer ID and offset.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ial/quarnIalSas.h"
#include "ial/quarnIalSasCdb.h"
#include "ial/quarnIalSasInternal.h"
#include "quarn/lib.h"
#include "sgScript.h"

using namespace ial_sas;

namespace {

using Bytes = std::vector<uint8_t>;

// The expected bytes pin down three layouts. Memory buffers in mode 0x01 carry a 32-bit offset in
// bytes 3 to 6 and a 16-bit length in bytes 7 and 8. Page buffer 0xE6 has a 16-bit ID in bytes 3
// and 4 and a 16-bit length in bytes 5 and 6. The rest use 24 bits for each, so offset 0x123456
// with length 0x10000 gives 12 34 56 01 00 00. All fields are big-endian.
TEST(PrepareCdb, LayoutsByFamilyAndBufferId) {
    struct Case {
        const char* what;
        uint8_t op;
        uint32_t family, id, offset, length, flag;
        BufferCdb expected;
    };
    // The last input does not switch every buffer to descriptor mode: with it set, 0xE5 gets mode
    // 0x03, while 0xE6 keeps 0x01 and 0x81 keeps 0x02.
    const Case cases[] = {
        {"Ostrel memory read", 0x3C, 2, 0xC0, 0xC000002C, 4, 0, {0x3C, 0x01, 0xC0, 0xC0, 0x00, 0x00, 0x2C, 0x00, 0x04, 0x00}},
        {"page header", 0x3C, 4, 0xE6, 0xFF01, 4, 1, {0x3C, 0x01, 0xE6, 0xFF, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00}},
        {"erase backup", 0x3B, 4, 0xEB, 0, 12, 0, {0x3B, 0x02, 0xEB, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x00}},
        {"descriptor mode", 0x3C, 4, 0xE5, 0, 4, 1, {0x3C, 0x03, 0xE5, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00}},
        {"descriptor flag on table region stays data mode", 0x3C, 4, 0x81, 0x10, 4, 1,
         {0x3C, 0x02, 0x81, 0x00, 0x00, 0x10, 0x00, 0x00, 0x04, 0x00}},
        {"reset request", 0x3B, 5, 0xE9, 0, 3, 0, {0x3B, 0x01, 0xE9, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00}},
        {"family 1 memory uses plain layout", 0x3C, 1, 0xC0, 0x123456, 0x10000, 0,
         {0x3C, 0x02, 0xC0, 0x12, 0x34, 0x56, 0x01, 0x00, 0x00, 0x00}},
        {"flash chunk", 0x3B, 4, 0x80, 0x030000, 0x10000, 0, {0x3B, 0x02, 0x80, 0x03, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        const auto cdb = prepareCdb(c.op, c.family, c.id, c.offset, c.length, c.flag);
        // The assertion has to come before the dereference below, because a refused command is an
        // empty optional.
        ASSERT_TRUE(cdb.has_value()) << c.what;
        EXPECT_EQ(*cdb, c.expected) << c.what;
    }
}

// A value one past its field must yield no command at all. Offset 0x1000000 needs 25 bits, and cut
// to 24 it would become 0 and address the start of the buffer.
TEST(PrepareCdb, ValuesThatDoNotFitAreRefusedNotCut) {
    EXPECT_FALSE(prepareCdb(0x3C, 4, 0x80, 0x1000000, 4, 0)) << "24-bit offset";
    EXPECT_FALSE(prepareCdb(0x3C, 4, 0x80, 0, 0x1000000, 0)) << "24-bit length";
    EXPECT_FALSE(prepareCdb(0x3C, 4, 0xC0, 0, 0x10000, 0)) << "16-bit memory length";
    EXPECT_FALSE(prepareCdb(0x3C, 4, 0xE6, 0x10000, 4, 1)) << "16-bit page ID";
    EXPECT_FALSE(prepareCdb(0x3C, 4, 0xE6, 0xFF01, 0x10000, 1)) << "16-bit page length";
    EXPECT_FALSE(prepareCdb(0x3B, 1, 0x00, 0x1000000, 4, 0)) << "family-1 offset";
    // The largest memory offset and length still fit, so the limits are inclusive. cdbMaxLength
    // has to agree with them, since it gives the same bounds without building a command.
    EXPECT_TRUE(prepareCdb(0x3C, 4, 0xC0, 0xFFFFFFFF, 0xFFFF, 0));
    EXPECT_EQ(cdbMaxLength(4, 0xC2), 0xFFFFu);
    EXPECT_EQ(cdbMaxLength(4, 0x80), 0xFFFFFFu);
}

// Offset carried by a buffer command, by layout.
uint32_t cdbOffset(const Bytes& c) {
    // The ID alone does not settle the layout: family 1 sends IDs from 0xC0 with the plain layout
    // and mode 0x02, so the mode byte is tested too. Bytes C0 00 00 2C give 0xC000002C. The casts
    // to uint32_t keep a top byte of 0x80 or more from being shifted into the sign bit of an int.
    const uint8_t id = c[2];
    if (id >= 0xC0 && id <= 0xDF && c[1] == 0x01) return uint32_t{c[3]} << 24 | uint32_t{c[4]} << 16 | uint32_t{c[5]} << 8 | c[6];
    if (id == 0xE6) return uint32_t{c[3]} << 8 | c[4];
    return uint32_t{c[3]} << 16 | uint32_t{c[4]} << 8 | c[5];
}

// Picks the layout by the same tests as cdbOffset, so the two must change together. A page command
// with 00 04 in bytes 5 and 6 gives 4.
uint32_t cdbLength(const Bytes& c) {
    const uint8_t id = c[2];
    if (id >= 0xC0 && id <= 0xDF && c[1] == 0x01) return uint32_t{c[7]} << 8 | c[8];
    if (id == 0xE6) return uint32_t{c[5]} << 8 | c[6];
    return uint32_t{c[6]} << 16 | uint32_t{c[7]} << 8 | c[8];
}

// Replies per (buffer ID, offset); INQUIRY pages under 0x100 + page.
struct Replies {
    std::map<std::pair<uint32_t, uint32_t>, Bytes> map;
    void set(uint32_t id, uint32_t offset, Bytes bytes) { map[{id, offset}] = std::move(bytes); }
    // Stores the word least significant byte first, so 0xC0EABAA0 is served as A0 BA EA C0.
    void setWord(uint32_t id, uint32_t offset, uint32_t v) {
        set(id, offset, Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    }
    // The handler keeps a pointer to this object and looks the map up on each read. Replies set
    // after install are therefore seen, and the object has to outlive the reads made through the
    // script.
    void install(SgScript& script) {
        script.onRead([this](const Bytes& cdb, uint8_t* data, int32_t length, OsalSgAttempt& out) {
            // Opcode 0x12 is INQUIRY, whose page code sits in byte 2. Page 0x83 is looked up as
            // 0x183, which cannot clash with a buffer ID because those are one byte.
            std::pair<uint32_t, uint32_t> key = cdb[0] == 0x12 ? std::pair<uint32_t, uint32_t>{0x100u + cdb[2], 0}
                                                               : std::pair<uint32_t, uint32_t>{cdb[2], cdbOffset(cdb)};
            auto it = map.find(key);
            if (it == map.end()) {  // nothing there: CHECK CONDITION, ILLEGAL REQUEST
                out.status = SCSI_STATUS_CHECK_CONDITION;
                out.senseLength = 18;
                // Fixed-format sense data: response code 0x70 in byte 0 and the sense key in byte
                // 2.
                out.sense[0] = 0x70;
                out.sense[2] = SENSE_KEY_ILLEGAL_REQUEST;
                return;
            }
            // A stored reply may be longer or shorter than the request. Extra bytes are dropped,
            // and missing ones are reported through resid, so 0x8000 stored bytes for a 0x10000
            // request leave resid at 0x8000.
            const int32_t n = std::min<int32_t>(length, static_cast<int32_t>(it->second.size()));
            std::memcpy(data, it->second.data(), static_cast<size_t>(n));
            out.resid = length - n;
        });
    }
};

// A global, because the progress callback is a plain function with no context argument. SetUp
// resets it so that counts do not carry over between tests.
int gProgressSteps = 0;
void countProgress(int event, int value) {
    // Only event 1 with value 0 counts as a step; other notifications are ignored.
    if (event == 1 && value == 0) ++gProgressSteps;
}

// An owner and an in-band instance talking to the scripted device.
struct Fixture : ::testing::Test {
    QuarnInstance owner{};
    SharedVars shared{};
    SasInstance* inst = nullptr;
    SgScript script;

    void SetUp() override {
        owner.sharedVars = &shared;
        owner.progressCallback = countProgress;
        gProgressSteps = 0;
        auto p = std::make_unique<SasInstance>();
        p->owner = &owner;
        // A real descriptor that needs no hardware; the commands themselves are answered by the
        // script.
        p->device = OsalSasDevice(open("/dev/null", O_RDONLY | O_CLOEXEC));
        p->expanderType = FAMILY_VANTOR;
        // Ownership moves into the library here, and inst is only a borrowed handle from then on.
        // It must not be used after TearDown has closed it.
        inst = sasAddInstance(std::move(p));
    }
    void TearDown() override { EXPECT_EQ(quarn_ial_close(inst), STATUS_SUCCESS); }
};

// The region index follows from the buffer ID, so 0x80 is region 0 and 0x81 is region 1.
Region tableRegion(uint32_t id = 0x81) {
    return Region{REGION_TABLE, id, id - 0x80, 0x10100000, 0x400000, 0, FLASH_TYPE_UNKNOWN, 1, nullptr};
}
// Base 0 and the full 32-bit size let tests pass absolute addresses as offsets.
Region memoryRegion() { return Region{REGION_MEMORY, 0xC0, 0, 0, 0xFFFFFFFF, 0, FLASH_TYPE_UNKNOWN, 0, nullptr}; }

using SasTransfer = Fixture;

// 200000 bytes make three chunks of 65536 and a rest of 3392. The offsets run 0x1000, 0x11000,
// 0x21000 and 0x31000, and each command must carry the slice of the data that belongs to its
// offset.
TEST_F(SasTransfer, FlashDownloadGoesIn64KiBChunksWithProgress) {
    Bytes data(200000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    Region r = tableRegion();
    ASSERT_EQ(quarn_ial_downloadRegion(inst, &r, 0x1000, 200000, nullptr, data.data()), STATUS_SUCCESS);
    const auto& cmds = script.commands();
    // Must stop the test on a mismatch, since the loop below indexes four commands.
    ASSERT_EQ(cmds.size(), 4u);
    const uint32_t lengths[] = {65536, 65536, 65536, 3392};
    uint32_t done = 0;
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(cmds[i].cdb[0], 0x3B);
        EXPECT_EQ(cmds[i].cdb[2], 0x81);
        EXPECT_EQ(cdbOffset(cmds[i].cdb), 0x1000 + done);
        EXPECT_EQ(cdbLength(cmds[i].cdb), lengths[i]);
        EXPECT_TRUE(std::equal(cmds[i].dataOut.begin(), cmds[i].dataOut.end(), data.begin() + done));
        done += lengths[i];
    }
    // Progress advances once per chunk, the short last one included.
    EXPECT_EQ(gProgressSteps, 4);
}

// The scripted attempts are used in order: the first chunk succeeds and the second times out. Two
// calls show that the remaining chunks are not sent, and one progress step shows that a failed
// chunk is not counted.
TEST_F(SasTransfer, FlashDownloadStopsAtTheFirstFailingChunk) {
    script.push(OsalSgAttempt{});
    OsalSgAttempt timeout{};
    timeout.hostStatus = SG_HOST_TIME_OUT;
    script.push(timeout);
    Bytes data(200000, 0x5A);
    Region r = tableRegion();
    EXPECT_EQ(quarn_ial_downloadRegion(inst, &r, 0, 200000, nullptr, data.data()), STATUS_WRITE_FAILED);
    EXPECT_EQ(script.calls(), 2);
    EXPECT_EQ(gProgressSteps, 1);
}

// 0xFF0000 + 0x20000 is 0x1010000, past the 24-bit offset range. The first 64 KiB chunk would
// still fit, so the whole range has to be checked up front or the flash would be left half
// written.
TEST_F(SasTransfer, TransfersBeyondWhatTheCommandCanAddressAreRefusedBeforeSending) {
    Bytes data(0x20000, 1);
    Region r = tableRegion();
    EXPECT_EQ(quarn_ial_downloadRegion(inst, &r, 0xFF0000, 0x20000, nullptr, data.data()), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(quarn_ial_uploadRegion(inst, &r, 0xFF0000, 0x20000, nullptr, data.data()), STATUS_INVALID_ARGUMENT);
    // In 32 bits this sum wraps to 0x10, so an end computed without care would look small and
    // pass.
    EXPECT_EQ(quarn_ial_downloadRegion(inst, &r, 0xFFFFFFF0, 0x20, nullptr, data.data()), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(script.calls(), 0);
}

// Covers a null region, zero length, and the rule that exactly one of file and buffer is given:
// neither and both are refused alike.
TEST_F(SasTransfer, ArgumentChecks) {
    uint8_t b[4] = {};
    Region r = tableRegion();
    FILE* f = std::tmpfile();
    EXPECT_EQ(quarn_ial_downloadRegion(inst, nullptr, 0, 4, nullptr, b), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(quarn_ial_downloadRegion(inst, &r, 0, 0, nullptr, b), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(quarn_ial_downloadRegion(inst, &r, 0, 4, nullptr, nullptr), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(quarn_ial_downloadRegion(inst, &r, 0, 4, f, b), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(quarn_ial_uploadRegion(inst, &r, 0, 4, f, b), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(quarn_ial_eraseRegion(inst, nullptr), STATUS_INVALID_ARGUMENT);
    // The address of an ordinary int stands for a handle that was never registered. It must be
    // reported as an invalid handle, which takes precedence over the otherwise valid arguments.
    int dummy = 0;
    EXPECT_EQ(quarn_ial_downloadRegion(&dummy, &r, 0, 4, nullptr, b), STATUS_INVALID_HANDLE);
    EXPECT_EQ(quarn_ial_uploadRegion(&dummy, &r, 0, 4, nullptr, b), STATUS_INVALID_HANDLE);
    EXPECT_EQ(quarn_ial_eraseRegion(&dummy, &r), STATUS_INVALID_HANDLE);
    // A file shorter than the length asked for is never padded with stray bytes.
    std::fputs("abc", f);
    EXPECT_EQ(quarn_ial_downloadRegion(inst, &r, 0, 4, f, nullptr), STATUS_INVALID_ARGUMENT);
    std::fclose(f);
    // None of the refusals above may reach the device, including the one that had to look at the
    // file first.
    EXPECT_EQ(script.calls(), 0);
}

// Follows one stored flash image through a buffer read, a file read and two failing reads.
TEST_F(SasTransfer, UploadAssemblesChunksAndFailsOnShortOrFailedReads) {
    Replies replies;
    Bytes flash(0x30000);
    // Mixing in the second byte of the index makes neighbouring 256-byte blocks differ, so data
    // shifted by a block is noticed.
    for (size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<uint8_t>(i ^ (i >> 8));
    // One reply per 64 KiB boundary, matching the offsets at which the upload issues its reads.
    for (uint32_t off = 0; off < flash.size(); off += 0x10000)
        replies.set(0x81, off, Bytes(flash.begin() + off, flash.begin() + off + 0x10000));
    replies.install(script);
    Region r = tableRegion();
    // Filled with 0xEE so that bytes the upload leaves unwritten do not pass for zeros.
    Bytes out(0x28000, 0xEE);
    // 0x28000 bytes take two full chunks and one of 0x8000. The third stored reply is longer than
    // that request and is served in part, with nothing left over in resid.
    ASSERT_EQ(quarn_ial_uploadRegion(inst, &r, 0, 0x28000, nullptr, out.data()), STATUS_SUCCESS);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), flash.begin()));
    EXPECT_EQ(script.calls(), 3);

    // Into a file.
    FILE* f = std::tmpfile();
    ASSERT_EQ(quarn_ial_uploadRegion(inst, &r, 0x10000, 0x100, f, nullptr), STATUS_SUCCESS);
    // The upload leaves the file position behind the written data, so it has to go back before
    // reading.
    std::rewind(f);
    Bytes fromFile(0x100);
    ASSERT_EQ(std::fread(fromFile.data(), 1, 0x100, f), 0x100u);
    EXPECT_TRUE(std::equal(fromFile.begin(), fromFile.end(), flash.begin() + 0x10000));
    std::fclose(f);

    // The device answers only half of a chunk: a read failure, not zeros.
    replies.set(0x81, 0x20000, Bytes(0x8000, 0x11));
    // The command itself succeeds here, and only resid shows that 0x8000 bytes are missing. An
    // upload that looked at the status alone would hand back stale buffer contents.
    EXPECT_EQ(quarn_ial_uploadRegion(inst, &r, 0x20000, 0x10000, nullptr, out.data()), STATUS_READ_FAILED);
    // Nothing at that offset: CHECK CONDITION.
    EXPECT_EQ(quarn_ial_uploadRegion(inst, &r, 0x50000, 0x10, nullptr, out.data()), STATUS_READ_FAILED);
}

// The device sends one leading byte, 0x04, and then a 24-bit big-endian capacity, 00 10 00, or
// 0x1000. The caller receives that capacity as a 32-bit little-endian word, 00 10 00 00, with the
// leading byte dropped.
TEST_F(SasTransfer, DescriptorModeCapacityIsReturnedLittleEndian) {
    Replies replies;
    replies.set(0xE5, 0, Bytes{0x04, 0x00, 0x10, 0x00});
    replies.install(script);
    // The 1 in the sixth field is what sets this region apart from the others here and leads to
    // mode 0x03 in the command.
    Region r{REGION_LOG, 0xE5, 0, 0, 0, 1, FLASH_TYPE_UNKNOWN, 0, nullptr};
    uint8_t out[4] = {};
    ASSERT_EQ(quarn_ial_uploadRegion(inst, &r, 0, 4, nullptr, out), STATUS_SUCCESS);
    EXPECT_EQ(script.commands()[0].cdb[1], 0x03);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x00, 0x10, 0x00, 0x00}));
}

// Writes to certain register addresses are turned into a three-byte request to buffer 0xE9, and
// the caller's four bytes are not sent. Which addresses count depends on the family: 0xC3800200
// for Vantor, 0xC0000200 for Ostrel.
TEST_F(SasTransfer, ResetRegistersBecomeResetRequests) {
    Region mem = memoryRegion();
    const uint8_t data[4] = {0xAA, 0xBB, 0xCC, 0xDD};
    ASSERT_EQ(quarn_ial_downloadRegion(inst, &mem, 0xC3800200, 4, nullptr, data), STATUS_SUCCESS);
    ASSERT_EQ(quarn_ial_downloadRegion(inst, &mem, 0x42000000, 4, nullptr, data), STATUS_SUCCESS);
    ASSERT_EQ(quarn_ial_downloadRegion(inst, &mem, 0xC0000010, 4, nullptr, data), STATUS_SUCCESS);
    const auto& c = script.commands();
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].cdb[2], 0xE9);
    // The two reset addresses differ only in this payload: 0 0 0 for 0xC3800200 and 1 0 1 for
    // 0x42000000.
    EXPECT_EQ(c[0].dataOut, (Bytes{0, 0, 0}));
    EXPECT_EQ(c[1].cdb[2], 0xE9);
    EXPECT_EQ(c[1].dataOut, (Bytes{1, 0, 1}));
    EXPECT_EQ(c[2].cdb[2], 0xC0) << "Gen3 writes memory through the region's buffer";
    EXPECT_EQ(cdbOffset(c[2].cdb), 0xC0000010u);
    EXPECT_EQ(c[2].dataOut, Bytes(data, data + 4));

    // The family is looked at on each call, so changing it on the open instance is enough to test
    // the other routes.
    inst->expanderType = FAMILY_OSTREL;
    ASSERT_EQ(quarn_ial_downloadRegion(inst, &mem, 0xC0000200, 4, nullptr, data), STATUS_SUCCESS);
    ASSERT_EQ(quarn_ial_downloadRegion(inst, &mem, 0x40000000, 4, nullptr, data), STATUS_SUCCESS);
    EXPECT_EQ(script.commands()[3].cdb[2], 0xE9);
    EXPECT_EQ(script.commands()[4].cdb[2], 0xC2) << "Ostrel writes memory through 0xC2";

    inst->expanderType = FAMILY_TOLM;
    EXPECT_EQ(quarn_ial_downloadRegion(inst, &mem, 0x40000000, 4, nullptr, data), STATUS_UNSUPPORTED_ON_EXPANDER);
    uint8_t out[4];
    EXPECT_EQ(quarn_ial_uploadRegion(inst, &mem, 0x40000000, 4, nullptr, out), STATUS_UNSUPPORTED_ON_EXPANDER);
    // The count stays at three Vantor and two Ostrel commands, so the Tolm refusals sent nothing.
    EXPECT_EQ(script.calls(), 5);
}

// Memory goes in chunks of 32768 bytes, within the 16-bit length field: 70000 becomes 32768, 32768
// and 4464. Cutting the length to 16 bits would also give 4464, but as a single command that
// silently loses the rest.
TEST_F(SasTransfer, LongMemoryTransfersAreSplitNotTruncated) {
    Bytes data(70000, 0x42);
    Region mem = memoryRegion();
    ASSERT_EQ(quarn_ial_downloadRegion(inst, &mem, 0x20000000, 70000, nullptr, data.data()), STATUS_SUCCESS);
    const auto& c = script.commands();
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(cdbLength(c[0].cdb), 32768u);
    EXPECT_EQ(cdbOffset(c[1].cdb), 0x20000000u + 32768);
    EXPECT_EQ(cdbLength(c[2].cdb), 70000u - 65536);

    // A manufacturing page is addressed by its ID: it is never split.
    Region pages{REGION_MFG_PAGES, 0xE6, 0, 0, 0, 0, FLASH_TYPE_UNKNOWN, 0, nullptr};
    // For pages the offset argument is the page ID, so adding a chunk size to it would name a
    // different page. A length over 16 bits is therefore refused, not split.
    EXPECT_EQ(quarn_ial_uploadRegion(inst, &pages, 0xFF01, 70000, nullptr, data.data()), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(script.calls(), 3);
}

// Offset 0xFF27 with length 0x1E6 on a memory region is not a memory write but a request to change
// one Ethernet setting. The cached page is patched and written back whole, so 40 bytes go out
// although 0x1E6 were passed.
TEST_F(SasTransfer, EthernetSettingPatchesTheCachedPage) {
    inst->image.ethPageLength = 40;
    // Each byte holds its own index, so any byte the patch should have left alone is easy to
    // recognise.
    for (int i = 0; i < 40; ++i) inst->image.ethPage[i] = static_cast<uint8_t>(i);
    // Selector 1 places the first four data bytes at page bytes 8 to 11, where the identification
    // test below keeps the subnet mask. The neighbours at 7 and 12 must keep their values.
    owner.setSelector = 1;
    Region mem = memoryRegion();
    Bytes data(0x1E6, 0);
    data[0] = 255, data[1] = 255, data[2] = 0, data[3] = 0;
    ASSERT_EQ(quarn_ial_downloadRegion(inst, &mem, 0xFF27, 0x1E6, nullptr, data.data()), STATUS_SUCCESS);
    const auto& c = script.commands();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].cdb[2], 0xE6);
    EXPECT_EQ(cdbOffset(c[0].cdb), 0xFF27u);
    ASSERT_EQ(c[0].dataOut.size(), 40u);
    EXPECT_EQ(c[0].dataOut[7], 7);
    EXPECT_EQ(c[0].dataOut[8], 255);
    EXPECT_EQ(c[0].dataOut[11], 0);
    EXPECT_EQ(c[0].dataOut[12], 12);
    // The cache takes the new value once the write has succeeded, so a later patch starts from
    // what the device holds.
    EXPECT_EQ(inst->image.ethPage[8], 255);

    // A failed write leaves the cache as it was.
    OsalSgAttempt fail{};
    fail.ioctlResult = -1;
    script.push(fail);
    data[0] = 10;
    EXPECT_EQ(quarn_ial_downloadRegion(inst, &mem, 0xFF27, 0x1E6, nullptr, data.data()), STATUS_WRITE_FAILED);
    // Byte 8 would be 10 if the cache were patched before the result of the write is known.
    EXPECT_EQ(inst->image.ethPage[8], 255);

    inst->image.ethPageLength = 0;
    // With no page cached there is nothing to patch, and a page built from zeros would wipe the
    // other settings.
    EXPECT_EQ(quarn_ial_downloadRegion(inst, &mem, 0xFF27, 0x1E6, nullptr, data.data()), STATUS_NOT_APPLICABLE);
}

// An erase is a write of twelve 0xFF bytes to buffer 0xEB. The region's own ID, 0xE2, is replaced
// only in the command; the record must keep it, because later transfers still use it.
TEST_F(SasTransfer, EraseUsesTheEraseBufferWithoutChangingTheRecord) {
    Region backup{REGION_FW_BACKUP, 0xE2, 0, 0, 0, 0, FLASH_TYPE_UNKNOWN, 0, nullptr};
    ASSERT_EQ(quarn_ial_eraseRegion(inst, &backup), STATUS_SUCCESS);
    const auto& c = script.commands();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].cdb, (Bytes{0x3B, 0x02, 0xEB, 0, 0, 0, 0, 0, 0x0C, 0}));
    EXPECT_EQ(c[0].dataOut, Bytes(12, 0xFF));
    EXPECT_EQ(backup.bufferId, 0xE2u);

    Region mem = memoryRegion();
    EXPECT_EQ(quarn_ial_eraseRegion(inst, &mem), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(script.calls(), 1);

    // The whole-flash region is erased by walking the owner's region list and erasing its table
    // regions one by one, so an empty list is an error and sends nothing.
    Region whole{REGION_FLASH, 0x00, 0, 0x10000000, 0x03FFFFFF, 0, FLASH_TYPE_UNKNOWN, 0, nullptr};
    EXPECT_EQ(quarn_ial_eraseRegion(inst, &whole), STATUS_INVALID_HANDLE) << "no table region to erase";
    Region r1 = tableRegion(0x80), r2 = tableRegion(0x81);
    r1.next = &r2;
    owner.regionList = &r1;
    ASSERT_EQ(quarn_ial_eraseRegion(inst, &whole), STATUS_SUCCESS);
    // The list nodes live on this test's stack, so the owner must let go of them before they
    // disappear.
    owner.regionList = nullptr;
    ASSERT_EQ(script.calls(), 3);
    EXPECT_EQ(script.commands()[1].cdb[2], 0x80);
    EXPECT_EQ(script.commands()[2].cdb[2], 0x81);
}

// Index 0xFF is answered with its own status before any command is sent, which lets the caller
// choose another route.
TEST_F(SasTransfer, ReservedRegionIndexAsksForDirectFlash) {
    Region r = tableRegion();
    r.regionIndex = 0xFF;
    uint8_t b[4] = {};
    EXPECT_EQ(quarn_ial_downloadRegion(inst, &r, 0, 4, nullptr, b), STATUS_LOW_LEVEL_FLASH_REQUIRED);
    EXPECT_EQ(script.calls(), 0);
}

// Identification of a probed device through its replies.
struct SasIdentify : ::testing::Test {
    QuarnInstance owner{};
    SharedVars shared{};
    SgScript script;
    Replies replies;
    SasProbe probe;
    void SetUp() override {
        owner.sharedVars = &shared;
        replies.install(script);
        probe.target = SasTarget{&owner, 7, 0};
    }
    // Overwrites the first four bytes of the body with the page header, length and then ID, both
    // little-endian. A 40-byte page 0xFF01 starts 28 00 01 FF, so callers place their own data
    // from byte 4 on.
    void page(uint16_t id, Bytes body) {
        const uint16_t len = static_cast<uint16_t>(body.size());
        body[0] = uint8_t(len), body[1] = uint8_t(len >> 8), body[2] = uint8_t(id), body[3] = uint8_t(id >> 8);
        replies.set(0xE6, id, Bytes{body[0], body[1], body[2], body[3]});
        // The header read asks 4 bytes, the page read the whole length: one
        // entry serves both.
        replies.set(0xE6, id, body);
    }
};

TEST_F(SasIdentify, Gen3DeviceWithBoardNameAndAddress) {
    replies.setWord(0xE0, 4, 0xC0EABAA0);
    // The upper half of the ID word, 0x0231, selects the Vantor family and the Sorvan2 name, and
    // the byte below it, 0x01, is reported as revision B0.
    replies.setWord(0xC0, 0xC380002C, 0x02310100);
    Bytes mfg(40, 0);
    // The board name field is 16 bytes at offset 12 with no terminator. What follows the first
    // space, rev2 and the padding, does not show in the type name.
    std::memcpy(&mfg[12], "Cobalt-7 rev2   ", 16);
    page(0xFF01, mfg);
    // The SAS address is read as two words, high one first, through buffer 0xC2, although the chip
    // ID came through 0xC0.
    replies.setWord(0xC2, 0xC0000048, 0x500605B0);
    replies.setWord(0xC2, 0xC000004C, 0x0000AB3F);
    ASSERT_EQ(getSignature(probe), STATUS_SUCCESS);
    ASSERT_EQ(getIDAndRevision(probe), STATUS_SUCCESS);
    ASSERT_EQ(quarn_ial_getExpanderSasAddress(probe), STATUS_SUCCESS);
    EXPECT_EQ(probe.image.familyCode, FAMILY_VANTOR);
    EXPECT_STREQ(probe.image.revisionName, "B0");
    EXPECT_STREQ(probe.image.typeName, "Cobalt-7 (Sorvan2)");
    EXPECT_EQ(probe.image.sasAddressHigh, 0x500605B0u);
    EXPECT_EQ(probe.image.sasAddressLow, 0x0000AB3Fu);
    EXPECT_TRUE(probe.fillIpAddrFlag);
}

// The page arrives in full but names another ID in its header. Its text must not be used, so the
// board becomes Unknown while identification as such still succeeds.
TEST_F(SasIdentify, Gen3PageWithWrongIdGivesUnknownBoard) {
    replies.setWord(0xE0, 4, 0xC0EABAA0);
    replies.setWord(0xC0, 0xC380002C, 0x02380000);
    Bytes mfg(40, 0);
    std::memcpy(&mfg[12], "Board", 5);
    mfg[0] = 40, mfg[2] = 0x02, mfg[3] = 0xFF;  // claims to be page 0xFF02
    // Stored directly, because page() would stamp the correct ID over the wrong one.
    replies.set(0xE6, 0xFF01, mfg);
    ASSERT_EQ(getSignature(probe), STATUS_SUCCESS);
    ASSERT_EQ(getIDAndRevision(probe), STATUS_SUCCESS);
    EXPECT_EQ(probe.image.familyCode, FAMILY_SKIV);
    EXPECT_STREQ(probe.image.typeName, "Unknown (Tesmir1)");
    EXPECT_FALSE(probe.fillIpAddrFlag);
}

// The signature gives Ostrel, but chip ID 0x0211 then sets the family code to Tolm, so the two
// fields may differ. For such a chip the address comes from INQUIRY page 0x83.
TEST_F(SasIdentify, OstrelFirmwareOnFirstGenerationChipUsesVpdAddress) {
    replies.setWord(0xE0, 4, 0xB0EABCA7);
    replies.setWord(0xC0, 0xC000002C, 0x02110000);
    // The page length, 0x18, covers two descriptors of 12 bytes. The first, tagged 01 03, belongs
    // to the logical unit and must be passed over. The second, tagged 61 93, is the SAS port's and
    // holds the address, big-endian.
    Bytes vpd = {0x0D, 0x83, 0x00, 0x18, 0x01, 0x03, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8,
                 0x61, 0x93, 0x00, 0x08, 0x50, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    replies.set(0x183, 0, vpd);
    ASSERT_EQ(getSignature(probe), STATUS_SUCCESS);
    EXPECT_EQ(probe.target.expanderType, FAMILY_OSTREL);
    ASSERT_EQ(getIDAndRevision(probe), STATUS_SUCCESS);
    EXPECT_EQ(probe.image.familyCode, FAMILY_TOLM);
    EXPECT_STREQ(probe.image.typeName, "Ulmar1");
    ASSERT_EQ(quarn_ial_getExpanderSasAddress(probe), STATUS_SUCCESS);
    EXPECT_EQ(probe.image.sasAddressHigh, 0x50001122u);
    EXPECT_EQ(probe.image.sasAddressLow, 0x33445566u);
}

// Three ways to fail: no known signature in either place, a known signature with an unknown chip
// ID, and the same under the Gen3 signature, whose ID sits at another address.
TEST_F(SasIdentify, UnknownDevicesAreRejected) {
    replies.setWord(0xE0, 4, 0x12345678);
    replies.setWord(0x00, 4, 0x00000000);
    EXPECT_NE(getSignature(probe), STATUS_SUCCESS);

    replies.setWord(0xE0, 4, 0xB0EABCA7);
    replies.setWord(0xC0, 0xC000002C, 0x02990000);
    ASSERT_EQ(getSignature(probe), STATUS_SUCCESS);
    EXPECT_EQ(getIDAndRevision(probe), STATUS_INVALID_EXPANDER_TYPE);

    replies.setWord(0xE0, 4, 0xC0EABAA0);
    replies.setWord(0xC0, 0xC380002C, 0x02340000);
    ASSERT_EQ(getSignature(probe), STATUS_SUCCESS);
    EXPECT_NE(getIDAndRevision(probe), STATUS_SUCCESS);
}

// Buffer 0xE0 has no reply and fails, so the signature is looked for in buffer 0x00. No chip ID is
// served either, and identification still succeeds with a generic name.
TEST_F(SasIdentify, FirstGenerationSignatureAloneIsFamilyOne) {
    replies.setWord(0x00, 4, 0x5AEAA55A);
    ASSERT_EQ(getSignature(probe), STATUS_SUCCESS);
    ASSERT_EQ(getIDAndRevision(probe), STATUS_SUCCESS);
    EXPECT_EQ(probe.image.familyCode, FAMILY_TOLM);
    // The 30-character name is cut to the 29 characters the field holds.
    EXPECT_STREQ(probe.image.typeName, "Ulmar - Unknown no of phys...");
}

TEST_F(SasIdentify, Gen3EthernetSettings) {
    // Set by hand, since this test skips the signature and ID steps that would normally fill these
    // fields.
    probe.image.familyCode = FAMILY_VANTOR;
    probe.target.expanderType = FAMILY_VANTOR;
    probe.fillIpAddrFlag = true;
    replies.setWord(0xC2, 0x424000C0, 0);
    Bytes eth(40, 0);
    const uint8_t ip[] = {192, 0, 2, 10, 255, 255, 255, 0, 192, 0, 2, 1};
    // One copy fills three fields in a row: address at byte 4, subnet mask at 8 and gateway at 12.
    std::memcpy(&eth[4], ip, sizeof ip);
    page(0xFF27, eth);
    Bytes mac(12, 0);
    const uint8_t m[] = {0, 1, 2, 3, 4, 5};
    std::memcpy(&mac[4], m, 6);
    page(0xFE05, mac);
    ASSERT_EQ(quarn_ial_getExpanderIpAddress(probe), STATUS_SUCCESS);
    EXPECT_STREQ(probe.image.ipAddress, "192.0.2.10");
    EXPECT_STREQ(probe.image.subnetMask, "255.255.255.0");
    EXPECT_STREQ(probe.image.gateway, "192.0.2.1");
    EXPECT_STREQ(probe.image.macAddress, "0.1.2.3.4.5");
    EXPECT_EQ(probe.image.dhcpState, 0);
    EXPECT_EQ(probe.image.ethPageLength, 40u);

    // A page too long for the cache is treated as missing.
    Bytes big(300, 0);
    page(0xFF27, big);
    shared.forceFlag = 1;
    ASSERT_EQ(quarn_ial_getExpanderIpAddress(probe), STATUS_SUCCESS);
    EXPECT_STREQ(probe.image.ipAddress, "Unknown");
    EXPECT_EQ(probe.image.dhcpState, -1);
    // The length goes back from 40 to 0, so the page cached earlier cannot be patched and written
    // back by a later Ethernet setting.
    EXPECT_EQ(probe.image.ethPageLength, 0u);

    // The word at 0x424000C0 decides before the page does: 0 above let the settings be read, 0x40
    // reports NotConfigured.
    replies.setWord(0xC2, 0x424000C0, 0x40);
    ASSERT_EQ(quarn_ial_getExpanderIpAddress(probe), STATUS_SUCCESS);
    EXPECT_STREQ(probe.image.ipAddress, "NotConfigured");
}

// The name starts at byte 12 and takes at most 16 characters. A 14-byte page leaves two, and a
// 5-byte page ends before the name begins, which must give an empty string and not a negative
// length.
TEST(SasDecode, BoardNameIsBounded) {
    Bytes p(40, 'A');
    EXPECT_EQ(sasBoardName(p), std::string(16, 'A'));
    EXPECT_EQ(sasBoardName(Bytes(14, 'B')), "BB");
    EXPECT_EQ(sasBoardName(Bytes(5, 'C')), "");
}

// Lookup is by exact name: a trailing space, other case, the empty string and null all find
// nothing.
TEST(SasSymbols, AnswersExactlyItsSevenSlots) {
    const char* names[] = {"quarn_ial_open", "quarn_ial_close", "quarn_ial_version", "quarn_ial_getExpanders",
                           "quarn_ial_downloadRegion", "quarn_ial_uploadRegion", "quarn_ial_eraseRegion"};
    for (const char* n : names) EXPECT_NE(ial_sas_query_symbol(n), nullptr) << n;
    for (const char* n : {"quarn_ial_downloadRamdebug", "quarn_ial_open ", "QUARN_IAL_OPEN", "", "quarn_hal_open"})
        EXPECT_EQ(ial_sas_query_symbol(n), nullptr) << n;
    EXPECT_EQ(ial_sas_query_symbol(nullptr), nullptr);
    // The start values differ from the expected 1 and 0, so a version call that writes nothing is
    // noticed.
    int8_t major = 0, minor = -1;
    EXPECT_EQ(quarn_ial_version(&major, &minor), STATUS_SUCCESS);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(quarn_ial_version(nullptr, &minor), STATUS_INVALID_ARGUMENT);
}

// Closing is more lenient than the other calls: an unregistered non-null handle counts as already
// closed, while listing expanders with it is an error.
TEST(SasClose, UnknownAndMissingHandles) {
    EXPECT_EQ(quarn_ial_close(nullptr), STATUS_INVALID_HANDLE);
    int dummy = 0;
    EXPECT_EQ(quarn_ial_close(&dummy), STATUS_SUCCESS);
    ExpanderDescriptor* list = nullptr;
    EXPECT_EQ(quarn_ial_getExpanders(&dummy, &list), STATUS_INVALID_HANDLE);
}

}  // namespace
