// The Ethernet library's slots against the emulator's door, with a small
// stand-in for the firmware behind it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <numeric>
#include <set>

#include "fakeExpander.h"
#include "tcpRig.h"
#include "../common/loopback.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::EthDoorRequest;

// Reads the big-endian offset from bytes 3 to 5, so 00 05 00 gives 0x500. It fits the flash and
// descriptor layouts only: a memory command has a 32-bit address in bytes 3 to 6.
uint32_t cdbOffset24(const std::array<uint8_t, 10>& c) { return (uint32_t{c[3]} << 16) | (c[4] << 8) | c[5]; }
uint32_t cdbLength24(const std::array<uint8_t, 10>& c) { return (uint32_t{c[6]} << 16) | (c[7] << 8) | c[8]; }

// i * 7 alone would repeat every 256 bytes; adding i >> 8 shifts each following run by one. Byte 0
// is seed and byte 1024 is seed + 4, so a 1024-byte block that lands in another block's place
// shows up in a comparison.
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return b;
}

TEST(TcpIal, AnswersExactlyItsSevenSlotNames) {
    const char* names[] = {"quarn_ial_open",           "quarn_ial_close",        "quarn_ial_version",
                           "quarn_ial_getExpanders",   "quarn_ial_downloadRegion", "quarn_ial_uploadRegion",
                           "quarn_ial_eraseRegion"};
    // Collecting the pointers in a set shows that the names lead to seven different functions, not
    // just to non-null ones.
    std::set<QuarnSymbol> seen;
    for (const char* n : names) {
        const QuarnSymbol s = ial_tcp_query_symbol(n);
        EXPECT_NE(s, nullptr) << n;
        seen.insert(s);
    }
    EXPECT_EQ(seen.size(), 7u);
    // Near misses: an unknown suffix, wrong case, a trailing blank, the bare prefix, an empty name
    // and another library's prefix. The lookup has to match the whole name exactly.
    for (const char* n : {"quarn_ial_downloadRamdebug", "quarn_ial_Open", "quarn_ial_open ", "quarn_ial_", "", "quarn_hal_open"})
        EXPECT_EQ(ial_tcp_query_symbol(n), nullptr) << n;
    EXPECT_EQ(ial_tcp_query_symbol(nullptr), nullptr);

    // The lookup returns an untyped symbol, so the caller has to cast it to the signature that
    // belongs to the name.
    auto version = reinterpret_cast<IalVersionFn>(ial_tcp_query_symbol("quarn_ial_version"));
    int8_t major = 0, minor = -1;
    EXPECT_EQ(version(&major, &minor), STATUS_SUCCESS);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(version(nullptr, &minor), STATUS_INVALID_ARGUMENT);
}

TEST(TcpIal, DiscoversAndIdentifiesAGen3Expander) {
    FakeExpander target;
    DoorRig rig(loopback::IAL_GEN3, target);
    // Starts as null because discovery fills only an empty list. The caller owns the result and
    // releases it with quarn_freeExpanderList.
    ExpanderDescriptor* list = nullptr;
    ASSERT_EQ(rig.openAndDiscover(list), STATUS_SUCCESS);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(rig.owner.designatedRegionsFlag, 1);
    EXPECT_EQ(list->sasAddressHigh, 0x5000C500u);
    EXPECT_EQ(list->sasAddressLow, 0x12345678u);
    EXPECT_EQ(list->familyCode, FAMILY_VANTOR);
    // The device ID is the upper half of the signature logged below: 0x02300100 >> 16 = 0x0230.
    EXPECT_EQ(list->deviceId, 0x230);
    EXPECT_STREQ(list->typeName, "Sorvan1");
    EXPECT_STREQ(list->revisionName, "B0");
    EXPECT_STREQ(list->familyName, "Vantor");
    EXPECT_EQ(list->next, nullptr);
    EXPECT_TRUE(logged("Device Signature is 0x02300100"));
    EXPECT_TRUE(logged("Expander SAS Address is 0x5000c500:12345678"));

    // A list that already exists is left alone.
    ExpanderDescriptor* again = list;
    EXPECT_EQ(rig.slots.getExpanders(rig.handle, &again), STATUS_SUCCESS);
    EXPECT_EQ(again, list);
    quarn_freeExpanderList(list);

    // Identification belongs to the connection: a second connection in the
    // same process identifies its expander in full.
    DoorRig second(loopback::IAL_GEN3_SECOND, target);
    ExpanderDescriptor* other = nullptr;
    ASSERT_EQ(second.openAndDiscover(other), STATUS_SUCCESS);
    EXPECT_EQ(other->sasAddressLow, 0x12345678u);
    EXPECT_EQ(other->familyCode, FAMILY_VANTOR);
    EXPECT_STREQ(other->typeName, "Sorvan1");
    quarn_freeExpanderList(other);

    // Every request after discovery names the SSP target of the discovery
    // reply, byte for byte as the door sent it (the door's SSP target of SAS
    // address 5000C500:12345678 is 5000C500:1234567E).
    const std::array<uint8_t, 8> sspt = {0x50, 0x00, 0xC5, 0x00, 0x12, 0x34, 0x56, 0x7E};
    const auto requests = rig.door.requests();
    ASSERT_FALSE(requests.empty());
    for (const auto& r : requests) EXPECT_EQ(r.ssptAddress, sspt);
}

// Two connections open at once, to two expanders: each keeps its own SSP
// target, transaction counter and identification.
TEST(TcpIal, TwoConnectionsAtOnceKeepTheirOwnState) {
    // The expanders are declared before the rigs that serve them, so they are destroyed after
    // them.
    FakeExpander gen3;
    FakeExpander ostrel;
    ostrel.kind = FakeExpander::Kind::Ostrel;
    ostrel.sasAddress = 0x5000C5009ABCDE00ULL;
    DoorRig first(loopback::IAL_TWO_CONNECTIONS_FIRST, gen3);
    ExpanderDescriptor* a = nullptr;
    ASSERT_EQ(first.openAndDiscover(a), STATUS_SUCCESS);
    DoorRig second(loopback::IAL_TWO_CONNECTIONS_SECOND, ostrel);
    ExpanderDescriptor* b = nullptr;
    ASSERT_EQ(second.openAndDiscover(b), STATUS_SUCCESS);
    EXPECT_EQ(a->familyCode, FAMILY_VANTOR);
    EXPECT_EQ(b->familyCode, FAMILY_OSTREL);
    EXPECT_STREQ(b->typeName, "Halvik1");
    quarn_freeExpanderList(a);
    quarn_freeExpanderList(b);

    // Interleaved reads: each door refuses a request naming the other's target.
    Region region = makeRegion(REGION_TABLE, 0x80);
    for (int round = 0; round < 2; ++round) {
        Bytes got(32);
        ASSERT_EQ(first.slots.upload(first.handle, &region, 0, 32, nullptr, got.data()), STATUS_SUCCESS);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), gen3.flash.begin()));
        ASSERT_EQ(second.slots.upload(second.handle, &region, 0, 32, nullptr, got.data()), STATUS_SUCCESS);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), ostrel.flash.begin()));
    }
    // Each connection numbers its own requests from 0.
    EXPECT_EQ(second.door.requests().front().transactionId, 1);  // 0 went to discovery
    EXPECT_EQ(first.door.requests().front().transactionId, 1);
}

// One board: what the fake reports (signature, sticky bits, marker) and what identification must
// make of it. With a failing status the name, revision and family fields are not compared.
struct OstrelCase {
    const char* address;
    uint32_t signature;
    uint8_t stickyBits;
    uint8_t marker;
    QuarnStatus status;
    const char* revision;
    uint8_t revisionId;
    const char* type;
    uint32_t family;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// OstrelCase. Without it the parameter would be printed as raw bytes, pointers included. The row
// with the empty type name is the one whose revision is unknown.
void PrintTo(const OstrelCase& c, std::ostream* os) { *os << (c.type[0] != '\0' ? c.type : "unknown revision"); }

class TcpOstrel : public ::testing::TestWithParam<OstrelCase> {};

TEST_P(TcpOstrel, IdentifiesRevisionAndBoard) {
    const OstrelCase& c = GetParam();
    FakeExpander target;
    target.kind = FakeExpander::Kind::Ostrel;
    target.ostrelSignature = c.signature;
    target.stickyMiscBits = c.stickyBits;
    target.switchMarker = c.marker;
    DoorRig rig(c.address, target);
    ExpanderDescriptor* list = nullptr;
    ASSERT_EQ(rig.openAndDiscover(list), c.status);
    // A failed identification hands out no list, so there is nothing to compare or free and the
    // test ends here.
    if (c.status != STATUS_SUCCESS) {
        EXPECT_EQ(list, nullptr);
        EXPECT_TRUE(logged("Unable to find the Expanders SAS Address **** FAILED ****"));
        return;
    }
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->revisionName, c.revision);
    EXPECT_EQ(list->revisionId, c.revisionId);
    EXPECT_STREQ(list->typeName, c.type);
    EXPECT_EQ(list->familyCode, c.family);
    EXPECT_EQ(list->sasAddressLow, 0x12345678u);
    quarn_freeExpanderList(list);
}

// The upper half of the signature picks the board and the next byte the revision: 00 is A0, 01 is
// A1, and 02 needs the sticky bits, where 0x80 gives B0/B1, 0x40 gives B2 and 0 gives B3. Board
// 0x0223 is a switch only with marker 0xC8. An unknown board (0x0299) still succeeds with a
// placeholder name, but an unknown revision (03) fails. Tests are named by index because
// GoogleTest allows only letters, digits and underscores, which a type name with a blank would
// break.
INSTANTIATE_TEST_SUITE_P(
    Boards, TcpOstrel,
    ::testing::Values(OstrelCase{loopback::IAL_OSTREL_A0, 0x02200000, 0, 0, 0, "A0", 0, "Halvik1", FAMILY_OSTREL},
                      OstrelCase{loopback::IAL_OSTREL_A1, 0x02110100, 0, 0, 0, "A1", 1, "Ulmar1", FAMILY_TOLM},
                      OstrelCase{loopback::IAL_OSTREL_B0, 0x02210200, 0x80, 0, 0, "B0/B1", 2, "Halvik2", FAMILY_OSTREL},
                      OstrelCase{loopback::IAL_OSTREL_B2, 0x02240200, 0x40, 0, 0, "B2", 4, "Halvik5", FAMILY_OSTREL},
                      OstrelCase{loopback::IAL_OSTREL_B3, 0x02270200, 0x00, 0, 0, "B3", 5, "Halvik7A", FAMILY_OSTREL},
                      OstrelCase{loopback::IAL_OSTREL_SWITCH, 0x02230000, 0, 0xC8, 0, "A0", 0, "Halvik4", FAMILY_OSTREL_SWITCH},
                      OstrelCase{loopback::IAL_OSTREL_NO_SWITCH, 0x02230000, 0, 0x00, 0, "A0", 0, "Halvik3", FAMILY_OSTREL},
                      OstrelCase{loopback::IAL_OSTREL_UNKNOWN, 0x02990000, 0, 0, 0, "A0", 0, "Unknown Expander", 0},
                      OstrelCase{loopback::IAL_OSTREL_BAD_REVISION, 0x02200300, 0, 0, STATUS_FAILURE, "", 0, "", 0}),
    [](const ::testing::TestParamInfo<OstrelCase>& info) { return "Board" + std::to_string(info.index); });

TEST(TcpIal, DiscoveryReplyWithoutAnAddressIsRefused) {
    FakeExpander target;
    // Set before the rig opens the connection, since the door takes the address in its discovery
    // reply from the fake.
    target.sasAddress = 0;  // the door then answers with an empty address
    DoorRig rig(loopback::IAL_NO_ADDRESS, target);
    ExpanderDescriptor* list = nullptr;
    EXPECT_EQ(rig.openAndDiscover(list), STATUS_FAILURE);
    EXPECT_EQ(list, nullptr);
    EXPECT_TRUE(logged("Discovery reply carries no valid SAS address **** FAILED ****"));
}

// Works on the slots directly instead of through DoorRig, because there must be no door to connect
// to. The last two texts fail for their form, the first because nothing answers.
TEST(TcpIal, UnreachableOrNonDottedAddressFailsToConnect) {
    for (const std::string& text :
         {std::string(loopback::IAL_UNREACHABLE), std::string("localhost"), std::string(loopback::IAL_UNREACHABLE) + "x"}) {
        const char* address = text.c_str();
        OsalScopedTcpPort port(1);  // nothing listens on port 1
        QuarnInstance owner{};
        owner.messageLog = captureLog;
        char host[HOST_TEXT_LEN] = {};
        quarn_copyText(host, address);
        // The instance keeps a pointer to this buffer, so host has to stay alive for as long as
        // owner is used.
        owner.hostText = host;
        IalSlots slots;
        InterfaceArg arg{};
        arg.text = address;
        void* handle = reinterpret_cast<void*>(1);
        // Capture starts right before open and ends right after it, so the exact comparison below
        // covers the output of open alone, including its leading line break.
        testing::internal::CaptureStdout();
        EXPECT_EQ(slots.open(&owner, arg, &handle), STATUS_NO_SUCH_INTERFACE) << address;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, std::string("\n**** ERROR **** Unable to connect to ") + address + "\n");
        EXPECT_TRUE(logged(std::string("Connecting to ") + address + " **** FAILED ****"));
    }
}

TEST(TcpIal, UnknownHandlesAndBadArgumentsAreRefused) {
    FakeExpander target;
    DoorRig rig(loopback::IAL_BAD_ARGUMENTS, target);
    ASSERT_EQ(rig.open(), STATUS_SUCCESS);
    // Its address is a valid, non-null pointer that open never returned, so a null check alone
    // would not refuse it.
    int notAHandle = 0;
    Region r = makeRegion(REGION_TABLE, 0x81, 1);
    uint8_t buf[4] = {};
    ExpanderDescriptor* list = nullptr;
    EXPECT_EQ(rig.slots.getExpanders(&notAHandle, &list), STATUS_INVALID_HANDLE);
    EXPECT_EQ(rig.slots.upload(&notAHandle, &r, 0, 4, nullptr, buf), STATUS_INVALID_HANDLE);
    EXPECT_EQ(rig.slots.download(&notAHandle, &r, 0, 4, nullptr, buf), STATUS_INVALID_HANDLE);
    EXPECT_EQ(rig.slots.erase(&notAHandle, &r), STATUS_INVALID_HANDLE);
    EXPECT_EQ(rig.slots.close(&notAHandle), STATUS_INVALID_HANDLE);

    EXPECT_EQ(rig.slots.getExpanders(rig.handle, nullptr), STATUS_INVALID_ARGUMENT);
    // A transfer needs a non-zero length and exactly one of file and buffer: length 0, neither of
    // them and both of them are each refused.
    EXPECT_EQ(rig.slots.upload(rig.handle, &r, 0, 0, nullptr, buf), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(rig.slots.upload(rig.handle, &r, 0, 4, nullptr, nullptr), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(rig.slots.upload(rig.handle, &r, 0, 4, stdout, buf), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(rig.slots.download(rig.handle, nullptr, 0, 4, nullptr, buf), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(rig.slots.erase(rig.handle, nullptr), STATUS_INVALID_ARGUMENT);
    EXPECT_TRUE(logged("Invalid Arguments **** FAILED ****"));

    EXPECT_EQ(rig.slots.close(rig.handle), STATUS_SUCCESS);
    // Closing forgets the handle, so the same value is unknown the second time. The rig's copy is
    // then cleared so that it does not keep a closed handle.
    EXPECT_EQ(rig.slots.close(rig.handle), STATUS_INVALID_HANDLE);
    rig.handle = nullptr;
}

// Each test gets a fresh fake, door and connection that has already been through discovery, so its
// own requests follow the identification traffic. Tests note the request count first and look only
// at what came after it.
class TcpTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        ExpanderDescriptor* list = nullptr;
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can rely on
        // an identified connection.
        ASSERT_EQ(rig.openAndDiscover(list), STATUS_SUCCESS);
        quarn_freeExpanderList(list);
        // The counter is shared by the whole process, so steps counted earlier have to be cleared.
        progressSteps() = 0;
    }
    // The buffer requests sent after discovery and identification.
    std::vector<EthDoorRequest> requestsSince(size_t first) {
        auto all = rig.door.requests();
        return {all.begin() + static_cast<ptrdiff_t>(std::min(first, all.size())), all.end()};
    }

    // Declared before rig because members are built in this order and destroyed in reverse: the
    // door needs the fake for its whole life.
    FakeExpander target;
    DoorRig rig{loopback::IAL_TRANSFER, target};
};

TEST_F(TcpTransfer, FlashDownloadGoesInBlocksOf1024) {
    // 2049 leaves a last block of one byte, while 2048 divides evenly and must not add an empty
    // third block.
    for (uint32_t length : {2049u, 2048u}) {
        const size_t before = rig.door.requests().size();
        progressSteps() = 0;
        Region region = makeRegion(REGION_TABLE, 0x81, 1, 0x10010000);
        // The seed is the length cut to 8 bits, 1 for 2049 and 0 for 2048. The second pass thus
        // writes other bytes than the first, and data left over from the first cannot satisfy its
        // comparison.
        const Bytes data = pattern(length, static_cast<uint8_t>(length));
        ASSERT_EQ(rig.slots.download(rig.handle, &region, 0x100, length, nullptr, data.data()), STATUS_SUCCESS);
        const auto sent = requestsSince(before);
        std::vector<uint32_t> offsets, lengths;
        for (const auto& r : sent) {
            EXPECT_EQ(r.frameType, 1);
            EXPECT_EQ(r.cdb[0], 0x3B);
            EXPECT_EQ(r.cdb[2], 0x81);
            offsets.push_back(cdbOffset24(r.cdb));
            lengths.push_back(cdbLength24(r.cdb));
        }
        if (length == 2049) {
            // The offsets are those within the region: 0x100 plus 1024 (0x400) per block. The
            // region's base 0x10010000 does not appear, because a flash command selects the region
            // by its buffer ID.
            EXPECT_EQ(offsets, (std::vector<uint32_t>{0x100, 0x500, 0x900}));
            EXPECT_EQ(lengths, (std::vector<uint32_t>{1024, 1024, 1}));
        } else {
            EXPECT_EQ(offsets, (std::vector<uint32_t>{0x100, 0x500}));
            EXPECT_EQ(lengths, (std::vector<uint32_t>{1024, 1024}));
        }
        // The number of progress steps is 4 for both lengths, so it does not follow the number of
        // blocks.
        EXPECT_EQ(progressSteps(), 4);
        // The door answers on another thread, so the fake's contents are read under the rig's
        // mutex. In the fake, buffer 0x81 starts at flash offset 0x10000, to which the transfer
        // offset 0x100 is added.
        std::lock_guard lock(rig.mutex);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), target.flash.begin() + 0x10000 + 0x100));
    }
    EXPECT_TRUE(logged("Number of blocks = 2"));
    EXPECT_TRUE(logged("Last block size = 1"));
}

TEST_F(TcpTransfer, DownloadFromAFileAndReadBackIntoAFile) {
    const Bytes data = pattern(3000, 9);
    FILE* in = std::tmpfile();
    ASSERT_NE(in, nullptr);
    std::fwrite(data.data(), 1, data.size(), in);
    Region region = makeRegion(REGION_TABLE, 0x82, 2);
    // The file is still positioned at its end after the fwrite, so the download has to go back to
    // the start by itself. The same holds for the second call.
    EXPECT_EQ(rig.slots.download(rig.handle, &region, 0, 3000, in, nullptr), STATUS_SUCCESS);
    // A file shorter than the transfer is refused, not padded.
    EXPECT_EQ(rig.slots.download(rig.handle, &region, 0, 3001, in, nullptr), STATUS_INVALID_ARGUMENT);
    std::fclose(in);

    FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(rig.slots.upload(rig.handle, &region, 0, 3000, out, nullptr), STATUS_SUCCESS);
    // The upload leaves the position after the data it wrote, and C requires a repositioning
    // between writing and reading the same stream.
    std::rewind(out);
    Bytes back(3000);
    EXPECT_EQ(std::fread(back.data(), 1, back.size(), out), back.size());
    std::fclose(out);
    EXPECT_EQ(back, data);
}

TEST_F(TcpTransfer, UploadsFlashMemoryAndDescriptors) {
    {
        // The block ends the lock before the uploads start: the test thread waits in those calls
        // for the door, which needs the mutex to reach the fake.
        std::lock_guard lock(rig.mutex);
        for (size_t i = 0; i < 5000; ++i) target.flash[0x30000 + i] = static_cast<uint8_t>(i * 13);
        target.memory[0x20001000] = 0xAB;
        target.memory[0x20001001] = 0xCD;
    }
    Region flash = makeRegion(REGION_TABLE, 0x83, 3);
    Bytes got(5000, 0xEE);
    ASSERT_EQ(rig.slots.upload(rig.handle, &flash, 0, 5000, nullptr, got.data()), STATUS_SUCCESS);
    // Stops at the first wrong byte and prints its index, instead of reporting up to 5000
    // failures.
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], static_cast<uint8_t>(i * 13)) << i;

    // Memory: the offset is relative to the region's base.
    Region memory = makeRegion(REGION_MEMORY, 0xC0, 0, 0x20000000);
    uint8_t word[2] = {};
    const size_t before = rig.door.requests().size();
    ASSERT_EQ(rig.slots.upload(rig.handle, &memory, 0x1000, 2, nullptr, word), STATUS_SUCCESS);
    EXPECT_EQ(word[0], 0xAB);
    EXPECT_EQ(word[1], 0xCD);
    const auto sent = requestsSince(before);
    ASSERT_EQ(sent.size(), 1u);
    // 0x20000000 + 0x1000 = 0x20001000, which appears as 20 00 10 00 in bytes 3 to 6, followed by
    // the 16-bit length 00 02.
    EXPECT_EQ(Bytes(sent[0].cdb.begin(), sent[0].cdb.end()), Bytes({0x3C, 0x01, 0xC0, 0x20, 0x00, 0x10, 0x00, 0x00, 0x02, 0x00}));

    // Descriptor form: the 24-bit big-endian capacity comes back little-endian.
    Region backup = makeRegion(REGION_FW_BACKUP, 0xE5, 0, 0, 1);
    uint8_t capacity[4] = {};
    ASSERT_EQ(rig.slots.upload(rig.handle, &backup, 0, 4, nullptr, capacity), STATUS_SUCCESS);
    // The device's bytes 10 00 00 are reversed and filled up with a zero byte, so the result reads
    // as 0x00100000, or 1 MiB, on a little-endian host.
    EXPECT_EQ(Bytes(capacity, capacity + 4), Bytes({0x00, 0x00, 0x10, 0x00}));
    EXPECT_EQ(rig.door.requests().back().cdb[1], 3);
}

TEST_F(TcpTransfer, LongMemoryTransfersAreSplitAndFarOffsetsRefused) {
    Region memory = makeRegion(REGION_MEMORY, 0xC0);
    // 0x10001 is 65537 bytes, two more than a 16-bit length can express, so at least two requests
    // are needed in each direction.
    const Bytes data = pattern(0x10001, 3);
    const size_t before = rig.door.requests().size();
    ASSERT_EQ(rig.slots.download(rig.handle, &memory, 0x20000000, 0x10001, nullptr, data.data()), STATUS_SUCCESS);
    Bytes back(0x10001);
    ASSERT_EQ(rig.slots.upload(rig.handle, &memory, 0x20000000, 0x10001, nullptr, back.data()), STATUS_SUCCESS);
    EXPECT_EQ(back, data);
    // No request claims a length its 16-bit field cannot hold.
    for (const auto& r : requestsSince(before)) EXPECT_LE(r.dataLength, 0xFFFFu);

    // Flash buffers address 24 bits: a transfer past 16 MiB is refused, not wrapped.
    Region whole = makeRegion(REGION_FLASH, 0x00);
    uint8_t small[16] = {};
    // 0xFFFFF8 + 16 = 0x1000008 passes the 16 MiB limit by 8 bytes although its start is valid;
    // the next call already starts at the limit.
    EXPECT_EQ(rig.slots.upload(rig.handle, &whole, 0xFFFFF8, 16, nullptr, small), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(rig.slots.download(rig.handle, &whole, 0x1000000, 16, nullptr, small), STATUS_INVALID_ARGUMENT);
}

TEST_F(TcpTransfer, RegionsThatMustNotBeWrittenAskForTheFlashEngine) {
    Region region = makeRegion(REGION_TABLE, 0x85, 0xFF);
    uint8_t data[4] = {1, 2, 3, 4};
    const size_t before = rig.door.requests().size();
    EXPECT_EQ(rig.slots.download(rig.handle, &region, 0, 4, nullptr, data), STATUS_LOW_LEVEL_FLASH_REQUIRED);
    // The refusal comes before any traffic: the status tells the caller to take another route, and
    // the flash has not been touched.
    EXPECT_EQ(rig.door.requests().size(), before);
}

TEST_F(TcpTransfer, ResetRequestIsSentAndItsMissingReplyReported) {
    // A 4-byte write to address 0x42000000 is not sent as a memory write. It becomes a 3-byte
    // write to buffer 0xE9 with the fixed data 01 00 01, and the caller's four 9s are not used.
    Region memory = makeRegion(REGION_MEMORY, 0xC0);
    uint8_t ignored[4] = {9, 9, 9, 9};
    // The fake takes the request but gives no answer, so success shows up as STATUS_NO_RESPONSE,
    // and the caller must not take that status as proof that nothing was sent.
    EXPECT_EQ(rig.slots.download(rig.handle, &memory, 0x42000000, 4, nullptr, ignored), STATUS_NO_RESPONSE);
    const auto sent = rig.door.requests().back();
    EXPECT_EQ(Bytes(sent.cdb.begin(), sent.cdb.end()), Bytes({0x3B, 0x02, 0xE9, 0, 0, 0, 0, 0, 3, 0}));
    std::lock_guard lock(rig.mutex);
    ASSERT_EQ(target.resetRequests.size(), 1u);
    EXPECT_EQ(target.resetRequests[0], Bytes({0x01, 0x00, 0x01}));
}

TEST_F(TcpTransfer, EraseWritesTwelveErasedBytesPerRegion) {
    Region r0 = makeRegion(REGION_TABLE, 0x80, 0);
    Region r1 = makeRegion(REGION_TABLE, 0x81, 1);
    Region designated = makeRegion(REGION_FW_BACKUP, 0xE2);
    // The designated region sits between the two table regions, so a walk that stopped at it would
    // miss r1 and one that did not filter would send a third request.
    r0.next = &designated;
    designated.next = &r1;
    rig.owner.regionList = &r0;
    Region whole = makeRegion(REGION_FLASH, 0x00);
    size_t before = rig.door.requests().size();
    ASSERT_EQ(rig.slots.erase(rig.handle, &whole), STATUS_SUCCESS);
    auto sent = requestsSince(before);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].cdb[2], 0x80);
    EXPECT_EQ(sent[1].cdb[2], 0x81);
    for (const auto& r : sent) {
        EXPECT_EQ(cdbOffset24(r.cdb), 0u);
        EXPECT_EQ(r.dataLength, 12u);
    }
    {
        std::lock_guard lock(rig.mutex);
        // 0x10000 to 0x1000B are the first 12 bytes of buffer 0x81, the second region in the list.
        EXPECT_TRUE(std::all_of(target.flash.begin() + 0x10000, target.flash.begin() + 0x1000C, [](uint8_t b) { return b == 0xFF; }));
    }

    // The backup firmware region is erased through buffer 0xEB; the
    // caller's record keeps its buffer ID, as over the in-band interface.
    before = rig.door.requests().size();
    ASSERT_EQ(rig.slots.erase(rig.handle, &designated), STATUS_SUCCESS);
    // The substitute ID has to be used for the request only. Writing it into the record would make
    // later transfers of this region go to the wrong buffer.
    EXPECT_EQ(designated.bufferId, 0xE2u);
    sent = requestsSince(before);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].cdb[2], 0xEB);

    // Whole flash with no region of the flash region table.
    rig.owner.regionList = &designated;
    // Now the list holds the designated region alone, which a whole-flash erase skips, so nothing
    // is left to erase and the call fails instead of reporting an empty success.
    designated.next = nullptr;
    EXPECT_EQ(rig.slots.erase(rig.handle, &whole), STATUS_INVALID_HANDLE);
    // The list nodes are locals of this test and die before the rig does, so the instance must not
    // keep pointing at them.
    rig.owner.regionList = nullptr;
}

// Memory, RAM and manufacturing page regions have nothing to erase: the
// erase pattern there would land on live chip addresses. Nothing is sent.
TEST_F(TcpTransfer, EraseOfARegionWithoutFlashIsRefused) {
    {
        std::lock_guard lock(rig.mutex);
        target.memory[0x20000000] = 0x42;
    }
    const size_t before = rig.door.requests().size();
    for (const uint32_t regionClass : {REGION_MEMORY, REGION_RAM, REGION_MFG_PAGES, REGION_NONE}) {
        Region region = makeRegion(regionClass, regionClass == REGION_MFG_PAGES ? 0xE6 : 0xC0, 0, 0x20000000);
        EXPECT_EQ(rig.slots.erase(rig.handle, &region), STATUS_INVALID_ARGUMENT) << regionClass;
    }
    EXPECT_EQ(rig.door.requests().size(), before);
    std::lock_guard lock(rig.mutex);
    EXPECT_EQ(target.memory[0x20000000], 0x42);
    // count() is used because operator[] would create the entry it asks about. An erase pattern of
    // 12 bytes would have left entries from 0x20000000 onwards.
    EXPECT_EQ(target.memory.count(0x20000001), 0u);
}

// A chip address is offset plus base, checked in 64 bits: a transfer that
// would run past the top of the 32-bit space is refused, never wrapped to
// the bottom of it.
TEST_F(TcpTransfer, ChipAddressesThatWouldWrapAreRefused) {
    struct Case {
        uint32_t base, offset, length;
        bool fits;
    };
    // The limit is offset + base + length <= 2^32. 0xFFFFFFFC + 4 gives exactly 0x100000000 and
    // fits, while 0x80000000 + 0x80000000 already starts there, so even one byte is refused.
    const Case cases[] = {
        {0xFFFFF000, 0x00002000, 4, false},  // the sum wraps to 0x1000
        {0x00000000, 0xFFFFFFFE, 4, false},  // the last bytes wrap to 0
        {0x00000000, 0xFFFFFFFC, 4, true},   // the last word of the space
        {0x80000000, 0x7FFFFFFC, 4, true},
        {0x80000000, 0x80000000, 1, false},
    };
    for (const Case& c : cases) {
        Region memory = makeRegion(REGION_MEMORY, 0xC0, 0, c.base);
        uint8_t data[4] = {1, 2, 3, 4};
        uint8_t back[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        const size_t before = rig.door.requests().size();
        const QuarnStatus expected = c.fits ? STATUS_SUCCESS : STATUS_INVALID_ARGUMENT;
        EXPECT_EQ(rig.slots.download(rig.handle, &memory, c.offset, c.length, nullptr, data), expected) << c.offset;
        EXPECT_EQ(rig.slots.upload(rig.handle, &memory, c.offset, c.length, nullptr, back), expected) << c.offset;
        // A transfer that fits costs one request for the download and one for the upload; a
        // refused one sends none.
        EXPECT_EQ(rig.door.requests().size() - before, c.fits ? 2u : 0u) << c.offset;
        if (!c.fits) {
            // A refused upload still clears the caller's buffer: the 0xEE filling is replaced by
            // zeros over the requested length, so stale bytes cannot pass for data.
            EXPECT_EQ(Bytes(back, back + c.length), Bytes(c.length, 0)) << c.offset;
        }
    }
    std::lock_guard lock(rig.mutex);
    // 0x1000 and 0 are where the first two cases would have landed after wrapping. count() looks
    // without creating an entry.
    EXPECT_EQ(target.memory.count(0x1000), 0u);
    EXPECT_EQ(target.memory.count(0x0), 0u);
}

// The Ethernet-setting request of the chip library (length selector * 256 +
// 0xE6, four bytes of data) reads no more than its four bytes and sends no
// memory write of that length.
TEST_F(TcpTransfer, EthernetSettingRequestNeverReadsPastItsFourBytes) {
    Region memory = makeRegion(REGION_MEMORY, 0xC0);
    // Exactly four readable bytes: reading one past them is caught by the
    // sanitizer build, and the request must not claim more either.
    auto data = std::make_unique<uint8_t[]>(4);
    std::fill_n(data.get(), 4, uint8_t{10});
    // The length argument is a code here, not a byte count: selector 0 gives 0xE6 = 230 and
    // selector 3 gives 0x3E6 = 998. Taken literally, each would read far past the four bytes.
    for (uint8_t selector = 0; selector < 4; ++selector) {
        // The selector is passed twice, in the instance and in the upper part of the length, and
        // the two are kept equal here.
        rig.owner.setSelector = selector;
        const size_t before = rig.door.requests().size();
        // The stand-in has no manufacturing pages: the setting fails, cleanly.
        EXPECT_NE(rig.slots.download(rig.handle, &memory, 0xFF27, selector * 256u + 0xE6, nullptr, data.get()),
                  STATUS_SUCCESS);
        for (const auto& r : requestsSince(before)) {
            // Whatever is sent has to go to buffer 0xE6. A command for 0xC0, the region's own
            // buffer, would mean that the code was treated as a plain memory write.
            EXPECT_EQ(r.cdb[2], 0xE6) << int{selector};
            EXPECT_LE(r.dataLength, 4u) << int{selector};
        }
    }
    rig.owner.setSelector = 0;
}

}  // namespace
