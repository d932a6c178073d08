// The Ethernet library's slots against the emulator's door, with a small
// stand-in for the firmware behind it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <numeric>
#include <set>

#include "fakeExpander.h"
#include "tcpRig.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::EthDoorRequest;

uint32_t cdbOffset24(const std::array<uint8_t, 10>& c) { return (uint32_t{c[3]} << 16) | (c[4] << 8) | c[5]; }
uint32_t cdbLength24(const std::array<uint8_t, 10>& c) { return (uint32_t{c[6]} << 16) | (c[7] << 8) | c[8]; }

Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return b;
}

TEST(TcpIal, AnswersExactlyItsSevenSlotNames) {
    const char* names[] = {"quarn_ial_open",           "quarn_ial_close",        "quarn_ial_version",
                           "quarn_ial_getExpanders",   "quarn_ial_downloadRegion", "quarn_ial_uploadRegion",
                           "quarn_ial_eraseRegion"};
    std::set<QuarnSymbol> seen;
    for (const char* n : names) {
        const QuarnSymbol s = ial_tcp_query_symbol(n);
        EXPECT_NE(s, nullptr) << n;
        seen.insert(s);
    }
    EXPECT_EQ(seen.size(), 7u);
    for (const char* n : {"quarn_ial_downloadRamdebug", "quarn_ial_Open", "quarn_ial_open ", "quarn_ial_", "", "quarn_hal_open"})
        EXPECT_EQ(ial_tcp_query_symbol(n), nullptr) << n;
    EXPECT_EQ(ial_tcp_query_symbol(nullptr), nullptr);

    auto version = reinterpret_cast<IalVersionFn>(ial_tcp_query_symbol("quarn_ial_version"));
    int8_t major = 0, minor = -1;
    EXPECT_EQ(version(&major, &minor), STATUS_SUCCESS);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(version(nullptr, &minor), STATUS_INVALID_ARGUMENT);
}

TEST(TcpIal, DiscoversAndIdentifiesAGen3Expander) {
    FakeExpander target;
    DoorRig rig("127.0.0.60", target);
    ExpanderDescriptor* list = nullptr;
    ASSERT_EQ(rig.openAndDiscover(list), STATUS_SUCCESS);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(rig.owner.designatedRegionsFlag, 1);
    EXPECT_EQ(list->sasAddressHigh, 0x5000C500u);
    EXPECT_EQ(list->sasAddressLow, 0x12345678u);
    EXPECT_EQ(list->familyCode, FAMILY_VANTOR);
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

    // Identification runs once per process: a second connection learns only
    // the SAS address.
    DoorRig second("127.0.0.61", target);
    ExpanderDescriptor* other = nullptr;
    ASSERT_EQ(second.openAndDiscover(other), STATUS_SUCCESS);
    EXPECT_EQ(other->sasAddressLow, 0x12345678u);
    EXPECT_EQ(other->familyCode, 0u);
    quarn_freeExpanderList(other);

    // Every later request names the SSP target of the discovery reply; the
    // door refuses requests that name another.
    for (const auto& r : rig.door.requests()) EXPECT_NE(r.frameType, 0);
}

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

INSTANTIATE_TEST_SUITE_P(
    Boards, TcpOstrel,
    ::testing::Values(OstrelCase{"127.0.0.62", 0x02200000, 0, 0, 0, "A0", 0, "Halvik1", FAMILY_OSTREL},
                      OstrelCase{"127.0.0.63", 0x02110100, 0, 0, 0, "A1", 1, "Ulmar1", FAMILY_TOLM},
                      OstrelCase{"127.0.0.64", 0x02210200, 0x80, 0, 0, "B0/B1", 2, "Halvik2", FAMILY_OSTREL},
                      OstrelCase{"127.0.0.65", 0x02240200, 0x40, 0, 0, "B2", 4, "Halvik5", FAMILY_OSTREL},
                      OstrelCase{"127.0.0.66", 0x02270200, 0x00, 0, 0, "B3", 5, "Halvik7A", FAMILY_OSTREL},
                      OstrelCase{"127.0.0.67", 0x02230000, 0, 0xC8, 0, "A0", 0, "Halvik4", FAMILY_OSTREL_SWITCH},
                      OstrelCase{"127.0.0.68", 0x02230000, 0, 0x00, 0, "A0", 0, "Halvik3", FAMILY_OSTREL},
                      OstrelCase{"127.0.0.69", 0x02990000, 0, 0, 0, "A0", 0, "Unknown Expander", 0},
                      OstrelCase{"127.0.0.70", 0x02200300, 0, 0, STATUS_FAILURE, "", 0, "", 0}),
    [](const ::testing::TestParamInfo<OstrelCase>& info) { return "Board" + std::to_string(info.index); });

TEST(TcpIal, DiscoveryReplyWithoutAnAddressIsRefused) {
    FakeExpander target;
    target.sasAddress = 0;  // the door then answers with an empty address
    DoorRig rig("127.0.0.71", target);
    ExpanderDescriptor* list = nullptr;
    EXPECT_EQ(rig.openAndDiscover(list), STATUS_FAILURE);
    EXPECT_EQ(list, nullptr);
    EXPECT_TRUE(logged("Discovery reply carries no valid SAS address **** FAILED ****"));
}

TEST(TcpIal, UnreachableOrNonDottedAddressFailsToConnect) {
    for (const char* address : {"127.0.0.72", "localhost", "127.0.0.72x"}) {
        OsalScopedTcpPort port(1);  // nothing listens on port 1
        QuarnInstance owner{};
        owner.messageLog = captureLog;
        char host[HOST_TEXT_LEN] = {};
        quarn_copyText(host, address);
        owner.hostText = host;
        IalSlots slots;
        InterfaceArg arg{};
        arg.text = address;
        void* handle = reinterpret_cast<void*>(1);
        testing::internal::CaptureStdout();
        EXPECT_EQ(slots.open(&owner, arg, &handle), STATUS_NO_SUCH_INTERFACE) << address;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, std::string("\n**** ERROR **** Unable to connect to ") + address + "\n");
        EXPECT_TRUE(logged(std::string("Connecting to ") + address + " **** FAILED ****"));
    }
}

TEST(TcpIal, UnknownHandlesAndBadArgumentsAreRefused) {
    FakeExpander target;
    DoorRig rig("127.0.0.73", target);
    ASSERT_EQ(rig.open(), STATUS_SUCCESS);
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
    EXPECT_EQ(rig.slots.upload(rig.handle, &r, 0, 0, nullptr, buf), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(rig.slots.upload(rig.handle, &r, 0, 4, nullptr, nullptr), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(rig.slots.upload(rig.handle, &r, 0, 4, stdout, buf), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(rig.slots.download(rig.handle, nullptr, 0, 4, nullptr, buf), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(rig.slots.erase(rig.handle, nullptr), STATUS_INVALID_ARGUMENT);
    EXPECT_TRUE(logged("Invalid Arguments **** FAILED ****"));

    EXPECT_EQ(rig.slots.close(rig.handle), STATUS_SUCCESS);
    EXPECT_EQ(rig.slots.close(rig.handle), STATUS_INVALID_HANDLE);
    rig.handle = nullptr;
}

class TcpTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        ExpanderDescriptor* list = nullptr;
        ASSERT_EQ(rig.openAndDiscover(list), STATUS_SUCCESS);
        quarn_freeExpanderList(list);
        progressSteps() = 0;
    }
    // The buffer requests sent after discovery and identification.
    std::vector<EthDoorRequest> requestsSince(size_t first) {
        auto all = rig.door.requests();
        return {all.begin() + static_cast<ptrdiff_t>(std::min(first, all.size())), all.end()};
    }

    FakeExpander target;
    DoorRig rig{"127.0.0.74", target};
};

TEST_F(TcpTransfer, FlashDownloadGoesInBlocksOf1024) {
    for (uint32_t length : {2049u, 2048u}) {
        const size_t before = rig.door.requests().size();
        progressSteps() = 0;
        Region region = makeRegion(REGION_TABLE, 0x81, 1, 0x10010000);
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
            EXPECT_EQ(offsets, (std::vector<uint32_t>{0x100, 0x500, 0x900}));
            EXPECT_EQ(lengths, (std::vector<uint32_t>{1024, 1024, 1}));
        } else {
            EXPECT_EQ(offsets, (std::vector<uint32_t>{0x100, 0x500}));
            EXPECT_EQ(lengths, (std::vector<uint32_t>{1024, 1024}));
        }
        EXPECT_EQ(progressSteps(), 4);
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
    EXPECT_EQ(rig.slots.download(rig.handle, &region, 0, 3000, in, nullptr), STATUS_SUCCESS);
    // A file shorter than the transfer is refused, not padded.
    EXPECT_EQ(rig.slots.download(rig.handle, &region, 0, 3001, in, nullptr), STATUS_INVALID_ARGUMENT);
    std::fclose(in);

    FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(rig.slots.upload(rig.handle, &region, 0, 3000, out, nullptr), STATUS_SUCCESS);
    std::rewind(out);
    Bytes back(3000);
    EXPECT_EQ(std::fread(back.data(), 1, back.size(), out), back.size());
    std::fclose(out);
    EXPECT_EQ(back, data);
}

TEST_F(TcpTransfer, UploadsFlashMemoryAndDescriptors) {
    {
        std::lock_guard lock(rig.mutex);
        for (size_t i = 0; i < 5000; ++i) target.flash[0x30000 + i] = static_cast<uint8_t>(i * 13);
        target.memory[0x20001000] = 0xAB;
        target.memory[0x20001001] = 0xCD;
    }
    Region flash = makeRegion(REGION_TABLE, 0x83, 3);
    Bytes got(5000, 0xEE);
    ASSERT_EQ(rig.slots.upload(rig.handle, &flash, 0, 5000, nullptr, got.data()), STATUS_SUCCESS);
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
    EXPECT_EQ(Bytes(sent[0].cdb.begin(), sent[0].cdb.end()), Bytes({0x3C, 0x01, 0xC0, 0x20, 0x00, 0x10, 0x00, 0x00, 0x02, 0x00}));

    // Descriptor form: the 24-bit big-endian capacity comes back little-endian.
    Region backup = makeRegion(REGION_FW_BACKUP, 0xE5, 0, 0, 1);
    uint8_t capacity[4] = {};
    ASSERT_EQ(rig.slots.upload(rig.handle, &backup, 0, 4, nullptr, capacity), STATUS_SUCCESS);
    EXPECT_EQ(Bytes(capacity, capacity + 4), Bytes({0x00, 0x00, 0x10, 0x00}));
    EXPECT_EQ(rig.door.requests().back().cdb[1], 3);
}

TEST_F(TcpTransfer, LongMemoryTransfersAreSplitAndFarOffsetsRefused) {
    Region memory = makeRegion(REGION_MEMORY, 0xC0);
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
    EXPECT_EQ(rig.slots.upload(rig.handle, &whole, 0xFFFFF8, 16, nullptr, small), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(rig.slots.download(rig.handle, &whole, 0x1000000, 16, nullptr, small), STATUS_INVALID_ARGUMENT);
}

TEST_F(TcpTransfer, RegionsThatMustNotBeWrittenAskForTheFlashEngine) {
    Region region = makeRegion(REGION_TABLE, 0x85, 0xFF);
    uint8_t data[4] = {1, 2, 3, 4};
    const size_t before = rig.door.requests().size();
    EXPECT_EQ(rig.slots.download(rig.handle, &region, 0, 4, nullptr, data), STATUS_LOW_LEVEL_FLASH_REQUIRED);
    EXPECT_EQ(rig.door.requests().size(), before);
}

TEST_F(TcpTransfer, ResetRequestIsSentAndItsMissingReplyReported) {
    Region memory = makeRegion(REGION_MEMORY, 0xC0);
    uint8_t ignored[4] = {9, 9, 9, 9};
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
        EXPECT_TRUE(std::all_of(target.flash.begin() + 0x10000, target.flash.begin() + 0x1000C, [](uint8_t b) { return b == 0xFF; }));
    }

    // The backup firmware region is erased through buffer 0xEB.
    before = rig.door.requests().size();
    ASSERT_EQ(rig.slots.erase(rig.handle, &designated), STATUS_SUCCESS);
    EXPECT_EQ(designated.bufferId, 0xEBu);
    sent = requestsSince(before);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].cdb[2], 0xEB);

    // Whole flash with no region of the flash region table.
    rig.owner.regionList = &designated;
    designated.next = nullptr;
    EXPECT_EQ(rig.slots.erase(rig.handle, &whole), STATUS_INVALID_HANDLE);
    rig.owner.regionList = nullptr;
}

}  // namespace
