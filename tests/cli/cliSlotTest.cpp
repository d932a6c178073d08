// The smart CLI library's slots and steps against a scripted console
// (cliFirmware.h) on a virtual clock: the port is configured like the
// console's (38400 8N1) on a pseudo-terminal and the bytes then travel over
// a socket pair in its place (xmodemPeer.h). The open and the debug-monitor
// fallback run against scripted peers on the pseudo-terminal itself
// (consolePeer.h), since the open opens the path by itself.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cliFirmware.h"
#include "consoleRig.h"
#include "ial/quarnIalCli.h"
#include "ial/quarnIalComInstance.h"
#include "osal/osalCom.h"
#include "osal/osalTime.h"
#include "ptyPair.h"
#include "quarn/lib.h"
#include "quarn/linklist.h"

namespace {

using clitest::CliFirmware;
using xpeer::Bytes;
using namespace ial_cli;

// Plain substring search over the captured log. SetUp empties that log, so a hit comes from the
// running test, though possibly from an earlier call within it.
bool capturedHas(const std::string& fragment) {
    for (const LogRecord& r : capturedLog())
        if (r.text.find(fragment) != std::string::npos) return true;
    return false;
}

// Registers the instance in the global list, which is created on first use. The slots refuse a
// handle they don't know with STATUS_INVALID_HANDLE, so a test can call them only after this. A
// failed ASSERT here leaves just this helper, not the calling SetUp.
void addToList(CliInstance* inst) {
    if (ial_com::gComInstanceList == nullptr) ial_com::gComInstanceList = ll_new();
    ASSERT_EQ(ll_add(ial_com::gComInstanceList, inst, 0, LL_TAIL), LL_OK);
}

// Gives each test an open CLI instance wired to the scripted firmware. A test sets up fw_, makes
// its slot calls inside withConsole, then compares the command lines and memory that fw_ recorded.
class CliSlots : public ::testing::Test {
protected:
    void SetUp() override {
        capturedLog().clear();
        // A write to a socket whose other end has closed then returns an error instead of killing
        // the test process.
        signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(pty_.ok());
        ASSERT_TRUE(line_.ok());
        SerialPort* port = osal_serialPortOpen(pty_.slavePath().c_str());
        ASSERT_NE(port, nullptr);
        auto* inst = new CliInstance{};
        // Stored before the assertions that follow, so that TearDown still reaches the instance if
        // one of them ends SetUp early.
        inst_ = inst;
        inst->port = port;
        SerialParams params{};
        ASSERT_TRUE(cliModeParams(*inst, 1, &params));
        // Has to come before takeOver: the serial parameters belong to a terminal, and a socket
        // has none to set.
        ASSERT_EQ(osal_serialPortSetParam(port, &params), OSAL_SERIAL_OK);
        ASSERT_TRUE(line_.takeOver(static_cast<int>(port->descriptor)));
        owner_.messageLog = captureLog;
        // Tests change shared_.maxRegionIndex afterwards and the library sees it through this
        // pointer, which is how the whole-flash erase learns its top region.
        owner_.sharedVars = &shared_;
        inst->owner = &owner_;
        inst->memoryPrimitive = &cli_operation;
        addToList(inst);
    }
    // Joins the console before closing, so that the peer is no longer using the line when the port
    // goes away. The chip flag is a global that one test sets to 1, and it must not carry over
    // into the next test.
    void TearDown() override {
        peer_.join();
        if (inst_ != nullptr) {
            EXPECT_EQ(quarn_ial_close(inst_), STATUS_SUCCESS);
        }
        gChipTypeFlag = 0;
    }

    // Runs `call` with the firmware answering, and waits for the console to finish.
    template <class Call>
    QuarnStatus withConsole(Call call) {
        // Passed by reference because a copied firmware would record its lines and memory in the
        // copy, and the test would find fw_ empty.
        peer_.run(std::ref(fw_));
        const QuarnStatus rc = call();
        // After the join the console no longer touches fw_, so the caller can read its lines and
        // memory and replace it before the next run.
        peer_.join();
        return rc;
    }

    // The library adds the transfer offset to the base, so offset 8 becomes address 0x20000008.
    // Index 0xFF does no harm here, while a flash region with that index is refused.
    static Region memoryRegion(uint32_t base = 0x20000000) {
        Region r{};
        r.regionClass = REGION_MEMORY;
        r.baseAddress = base;
        r.regionIndex = 0xFF;
        return r;
    }
    static Region flashRegion(uint32_t regionClass, uint32_t bufferId, uint32_t index) {
        Region r{};
        r.regionClass = regionClass;
        r.bufferId = bufferId;
        r.regionIndex = index;
        r.size = 1u << 20;
        return r;
    }

    // Declaration order matters: members are built from top to bottom and destroyed in reverse.
    // programClock_ refers to clock_, scope_ to programClock_, and peer_ to both line_ and clock_,
    // so each must come after what it uses.
    PtyPair pty_;
    xpeer::Line line_;
    xpeer::PeerClock clock_;
    xpeer::PacedClock programClock_{clock_, 2};
    OsalScopedClock scope_{programClock_};
    xpeer::Peer peer_{line_, clock_};
    CliFirmware fw_;
    SharedVars shared_{};
    QuarnInstance owner_{};
    CliInstance* inst_ = nullptr;
};

// The expected lines follow from little-endian order. At an address ending in 2, the low half
// 0x3344 goes to that address and 0x1122 two bytes higher. At an odd address the four bytes go out
// singly, 0x44 first. Reading the word back shows that all three ways leave the same memory.
TEST_F(CliSlots, UnalignedDwordWritesGoAsHalvesOrBytes) {
    const struct {
        uint32_t address;
        std::vector<std::string> lines;
    } kCases[] = {
        {0x20000000, {"mw32 0x20000000 0x11223344"}},
        {0x20000002, {"mw16 0x20000002 0x3344", "mw16 0x20000004 0x1122"}},
        {0x20000001,
         {"mw8 0x20000001 0x44", "mw8 0x20000002 0x33", "mw8 0x20000003 0x22", "mw8 0x20000004 0x11"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.address);
        // A fresh console for each case: the three address ranges overlap, so bytes left by an
        // earlier case could hide a missing write.
        fw_ = CliFirmware{};
        EXPECT_EQ(withConsole([&] { return static_cast<QuarnStatus>(cli_operation(inst_->port, CLI_OP_DWORD_WRITE,
                                                                                  c.address, 0x11223344, nullptr)); }),
                  0);
        EXPECT_EQ(fw_.lines, c.lines);
        EXPECT_EQ(fw_.word(c.address), 0x11223344u);
    }
}

// value starts at 1, which neither read expects. It still holds 0x02300100 when the byte read
// begins, so the result 0x7F also shows that the upper three bytes are replaced and not kept.
TEST_F(CliSlots, ReadsParseTheAnswer) {
    fw_.setWord(0xC380002C, 0x02300100);
    fw_.memory[0x14000029] = 0x7F;
    uint32_t value = 1;
    EXPECT_EQ(withConsole([&] {
                  return static_cast<QuarnStatus>(cli_operation(inst_->port, CLI_OP_DWORD_READ, 0xC380002C, 0, &value));
              }),
              0);
    EXPECT_EQ(value, 0x02300100u);
    EXPECT_EQ(withConsole([&] {
                  return static_cast<QuarnStatus>(cli_operation(inst_->port, CLI_OP_BYTE_READ, 0x14000029, 0, &value));
              }),
              0);
    EXPECT_EQ(value, 0x7Fu);
    EXPECT_EQ(fw_.lines, (std::vector<std::string>{"mr32 0xc380002c 1", "mr8 0x14000029 1"}));
}

// Six bytes make one dword, 11 22 33 44 read as 0x44332211, and two single bytes at 0x2000000c and
// 0x2000000d. These byte writes print eight digits, where the split dword write prints two. The
// console parses both alike, so only the comparison of lines tells them apart.
TEST_F(CliSlots, MemoryDownloadIsDwordsThenBytes) {
    Region region = memoryRegion();
    const uint8_t data[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    EXPECT_EQ(withConsole([&] { return quarn_ial_downloadRegion(inst_, &region, 8, 6, nullptr, data); }),
              STATUS_SUCCESS);
    EXPECT_EQ(fw_.lines, (std::vector<std::string>{"mw32 0x20000008 0x44332211", "mw8 0x2000000c 0x00000055",
                                                   "mw8 0x2000000d 0x00000066"}));
}

// XMODEM carries whole 128-byte blocks, so 129 bytes travel as 256 and "mdl" stores all of them.
// Without the read-back first, the 127 bytes after the caller's data would be overwritten with
// padding.
TEST_F(CliSlots, MemoryDownloadAbove128BytesIsOneMdlKeepingTheRestOfTheBlock) {
    for (uint32_t i = 0; i < 256; ++i) fw_.memory[0x20000000 + i] = static_cast<uint8_t>(0xA0 ^ i);
    const Bytes data = xpeer::pattern(129);
    Region region = memoryRegion();
    EXPECT_EQ(withConsole([&] { return quarn_ial_downloadRegion(inst_, &region, 0, 129, nullptr, data.data()); }),
              STATUS_SUCCESS);
    // The read-back takes the whole blocks the download will write.
    EXPECT_EQ(fw_.lines, (std::vector<std::string>{"mul 20000000 00000256", "mdl 20000000"}));
    ASSERT_EQ(fw_.received.size(), 1u);
    EXPECT_EQ(fw_.received[0].size(), 256u);
    // Up to index 128 the new data is expected, from 129 on the old fill. At 129 (0x81), for
    // example, the old byte is 0xA0 ^ 0x81 = 0x21.
    for (uint32_t i = 0; i < 256; ++i) {
        const uint8_t want = i < 129 ? data[i] : static_cast<uint8_t>(0xA0 ^ i);
        ASSERT_EQ(fw_.memory[0x20000000 + i], want) << i;
    }
}

// The base is 0, so the offset 0x42000000 is the full address. The register still reads 0
// afterwards, which shows that the dword 1 was turned into the command and not also written with
// "mw32".
TEST_F(CliSlots, DownloadToTheWatchdogRegisterIsAWatchdogReset) {
    Region region = memoryRegion(0);
    const uint8_t data[4] = {1, 0, 0, 0};
    EXPECT_EQ(withConsole([&] { return quarn_ial_downloadRegion(inst_, &region, 0x42000000, 4, nullptr, data); }),
              STATUS_SUCCESS);
    EXPECT_EQ(fw_.lines, std::vector<std::string>{"reset watchdog"});
    EXPECT_EQ(fw_.word(0x42000000), 0u);
    // A reset the console did not answer is no reset.
    fw_ = CliFirmware{};
    fw_.silentWatchdog = true;
    EXPECT_EQ(withConsole([&] { return quarn_ial_downloadRegion(inst_, &region, 0x42000000, 4, nullptr, data); }),
              STATUS_FAILURE);
}

TEST_F(CliSlots, BackupRegionIsErasedFirstWithoutBytesPastTheCallersData) {
    Region region = flashRegion(REGION_FW_BACKUP, 0xE2, 2);
    const Bytes data = xpeer::pattern(10);
    EXPECT_EQ(withConsole([&] { return quarn_ial_downloadRegion(inst_, &region, 0, 10, nullptr, data.data()); }),
              STATUS_SUCCESS);
    // The first transfer goes to buffer eb and carries the erase request; the second puts the data
    // into the region's own buffer e2.
    EXPECT_EQ(fw_.lines, (std::vector<std::string>{"fdl eb 00000000 y", "fdl e2 00000000 y"}));
    ASSERT_EQ(fw_.received.size(), 2u);
    // 129 bytes in two blocks: the caller's ten, then 0xFF, then padding.
    const Bytes& request = fw_.received[0];
    ASSERT_EQ(request.size(), 256u);
    EXPECT_EQ(Bytes(request.begin(), request.begin() + 10), data);
    // 10 data bytes and 119 of 0xFF make the 129 bytes of the request. The other 127 bytes of the
    // second block are XMODEM padding and are left unchecked.
    EXPECT_EQ(Bytes(request.begin() + 10, request.begin() + 129), Bytes(119, 0xFF));
    EXPECT_EQ(Bytes(fw_.buffers[0xE2].begin(), fw_.buffers[0xE2].begin() + 10), data);
}

// The console takes all three blocks (300 bytes rounded up to 384) and acknowledges the end, then
// sends just one character of its closing text. The download must still report failure, because
// success needs the confirmation as well as the transfer.
TEST_F(CliSlots, UnconfirmedTransfersFail) {
    Region region = flashRegion(REGION_FW_ACTIVE, 0xE1, 1);
    const Bytes data = xpeer::pattern(300);
    fw_.cutClosingText = true;
    EXPECT_EQ(withConsole([&] { return quarn_ial_downloadRegion(inst_, &region, 0, 300, nullptr, data.data()); }),
              STATUS_FAILURE);
    EXPECT_TRUE(capturedHas("Reading additional string after download to clear serial receive buffer **** FAILED ****"));
}

// A Halvik4 restarts its console after a flash write: its prompt is waited
// for, a bounded number of greetings.
TEST_F(CliSlots, Halvik4FlashWriteWaitsForTheConsole) {
    // Set by hand because no identification runs in this test. The wait after the flash write
    // depends on this family code.
    inst_->image.familyCode = FAMILY_OSTREL_SWITCH;
    Region region = flashRegion(REGION_FW_ACTIVE, 0xE1, 1);
    const Bytes data = xpeer::pattern(64);
    EXPECT_EQ(withConsole([&] { return quarn_ial_downloadRegion(inst_, &region, 0, 64, nullptr, data.data()); }),
              STATUS_SUCCESS);
    // Each empty string is a lone carriage return sent to draw the greeting, so a console that
    // answers properly is asked twice.
    EXPECT_EQ(fw_.lines, (std::vector<std::string>{"fdl e1 00000000 y", "", ""}));
    // A prompt that never comes right ends the wait after 600 greetings.
    fw_ = CliFirmware{};
    // The added blank makes the greeting 10 characters instead of 9, so it does not match although
    // the prompt text is in it. Replacing fw_ leaves inst_->image alone, and the family code set
    // above still applies.
    fw_.greeting = "\r\n\n cmd > ";
    testing::internal::CaptureStdout();
    EXPECT_EQ(withConsole([&] { return quarn_ial_downloadRegion(inst_, &region, 0, 64, nullptr, data.data()); }),
              STATUS_FAILURE);
    testing::internal::GetCapturedStdout();
    // One "fdl" line and two empty lines for each of 600 rounds, 1201 in all.
    EXPECT_EQ(fw_.lines.size(), 1u + 2 * 600);
}

// The console runs as usual but must see no line at all: the index is checked before the first
// byte goes out, and the caller gets a status of its own for this case.
TEST_F(CliSlots, FlashRegionFFIsRefusedBeforeAnythingIsSent) {
    Region region = flashRegion(REGION_FW_ACTIVE, 0xE1, 0xFF);
    const uint8_t data[4] = {};
    testing::internal::CaptureStdout();
    EXPECT_EQ(withConsole([&] { return quarn_ial_downloadRegion(inst_, &region, 0, 4, nullptr, data); }),
              STATUS_LOW_LEVEL_FLASH_REQUIRED);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Invalid flash Region Id 0xff"), std::string::npos);
    EXPECT_TRUE(fw_.lines.empty());
}

// Both commands take the address or offset in hex and the length in decimal: 16 appears as
// 00000010, 200 as 200 or 00000200. The 200 bytes arrive as two blocks, 256 bytes, and the buffer
// has room for 200, so the last 56 must be dropped.
TEST_F(CliSlots, UploadsThroughFulAndMul) {
    fw_.buffers[0xE1] = xpeer::pattern(1024, 3);
    Region flash = flashRegion(REGION_FW_ACTIVE, 0xE1, 1);
    std::vector<uint8_t> got(200);
    EXPECT_EQ(withConsole([&] { return quarn_ial_uploadRegion(inst_, &flash, 16, 200, nullptr, got.data()); }),
              STATUS_SUCCESS);
    EXPECT_EQ(Bytes(got.begin(), got.end()), Bytes(fw_.buffers[0xE1].begin() + 16, fw_.buffers[0xE1].begin() + 216));
    for (uint32_t i = 0; i < 200; ++i) fw_.memory[0x20000010 + i] = static_cast<uint8_t>(i * 7);
    Region memory = memoryRegion();
    EXPECT_EQ(withConsole([&] { return quarn_ial_uploadRegion(inst_, &memory, 16, 200, nullptr, got.data()); }),
              STATUS_SUCCESS);
    for (uint32_t i = 0; i < 200; ++i) ASSERT_EQ(got[i], static_cast<uint8_t>(i * 7)) << i;
    EXPECT_EQ(fw_.lines, (std::vector<std::string>{"ful e1 00000010 200", "mul 20000010 00000200"}));
}

TEST_F(CliSlots, FailedUploadLeavesTheFileUnwritten) {
    fw_.fulFails = true;
    Region flash = flashRegion(REGION_FW_ACTIVE, 0xE1, 1);
    // The deleter closes the temporary file even when an ASSERT leaves the test early.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::tmpfile(), &std::fclose);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(withConsole([&] { return quarn_ial_uploadRegion(inst_, &flash, 0, 64, file.get(), nullptr); }),
              STATUS_FAILURE);
    // The position is still 0, so nothing was written to the file, not even part of a block.
    EXPECT_EQ(std::ftell(file.get()), 0L);
    EXPECT_TRUE(capturedHas("Received 'Xmodem Transfer Failed' response"));
    EXPECT_EQ(fw_.lines, std::vector<std::string>{"ful e1 00000000 64"});
    // The same refusal of a memory upload ends it at once, before the
    // receiver's start bound (ten NAKs a second apart) has run.
    Region memory = memoryRegion();
    const uint64_t before = clock_.monotonicMs();
    EXPECT_EQ(withConsole([&] { return quarn_ial_uploadRegion(inst_, &memory, 0, 64, file.get(), nullptr); }),
              STATUS_FAILURE);
    // Measured on the virtual clock, so the bound does not depend on how fast the host runs.
    EXPECT_LT(clock_.monotonicMs() - before, 5'000u);
    EXPECT_EQ(std::ftell(file.get()), 0L);
}

TEST_F(CliSlots, BuffsizeIsCheckedAgainstTheRegion) {
    Region region = flashRegion(REGION_FW_ACTIVE, 0xE5, 1);
    // With this flag set the upload asks "buffsize" instead of starting a transfer, and the four
    // bytes returned are the reported size in little-endian order: 65536 arrives as 00 00 01 00.
    region.descriptorFlag = 1;
    region.size = 1u << 20;
    fw_.bufferSizes[0xE5] = 65536;
    uint8_t got[4] = {};
    EXPECT_EQ(withConsole([&] { return quarn_ial_uploadRegion(inst_, &region, 0, 4, nullptr, got); }), STATUS_SUCCESS);
    EXPECT_EQ(got[0] | (got[1] << 8) | (got[2] << 16) | (got[3] << 24), 65536);
    EXPECT_EQ(fw_.lines, std::vector<std::string>{"buffsize e5"});
    // A size beyond the region is no size.
    fw_.bufferSizes[0xE5] = (1u << 20) + 1;
    EXPECT_EQ(withConsole([&] { return quarn_ial_uploadRegion(inst_, &region, 0, 4, nullptr, got); }), STATUS_FAILURE);
}

TEST_F(CliSlots, WholeFlashEraseGoesDownTheRegionsWithPauses) {
    // 3 is the highest index, not the count, so four regions are erased, from 03 down to 00. With
    // a pause of at least 5 seconds for each, 20,000 ms or more pass on the virtual clock.
    shared_.maxRegionIndex = 3;
    Region flash = flashRegion(REGION_FLASH, 0, 0);
    const uint64_t before = clock_.monotonicMs();
    EXPECT_EQ(withConsole([&] { return quarn_ial_eraseRegion(inst_, &flash); }), STATUS_SUCCESS);
    EXPECT_GE(clock_.monotonicMs() - before, 4 * 5000u);
    EXPECT_EQ(fw_.lines, (std::vector<std::string>{"regerase 03", "regerase 02", "regerase 01", "regerase 00"}));

    const struct {
        int32_t top;
        QuarnStatus status;
    } kRefused[] = {{-1, STATUS_INVALID_HANDLE}, {100, STATUS_FAILURE}};
    for (const auto& c : kRefused) {
        fw_ = CliFirmware{};
        shared_.maxRegionIndex = c.top;
        testing::internal::CaptureStdout();
        EXPECT_EQ(withConsole([&] { return quarn_ial_eraseRegion(inst_, &flash); }), c.status) << c.top;
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(fw_.lines.empty()) << c.top;
    }
}

// Silence counts as failure, reported both on standard output and in the log. The index is decimal
// in the command and hex in the log message; for 5 the two look alike.
TEST_F(CliSlots, RegionEraseMustBeAnswered) {
    Region region = flashRegion(REGION_CFG_ACTIVE, 0xE3, 5);
    EXPECT_EQ(withConsole([&] { return quarn_ial_eraseRegion(inst_, &region); }), STATUS_SUCCESS);
    EXPECT_EQ(fw_.lines, std::vector<std::string>{"regerase 05"});
    fw_ = CliFirmware{};
    fw_.silentRegerase = true;
    // The capture has to be ended with GetCapturedStdout before another can start, so each one in
    // these tests is closed even where its text is not used.
    testing::internal::CaptureStdout();
    EXPECT_EQ(withConsole([&] { return quarn_ial_eraseRegion(inst_, &region); }), STATUS_FAILURE);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("CLI regerase command failed"), std::string::npos);
    EXPECT_TRUE(capturedHas("CLI regerase command with region Id 0x5 **** FAILED ****"));
    // An index the two-digit field cannot hold is not sent.
    fw_ = CliFirmware{};
    region.regionIndex = 100;
    testing::internal::CaptureStdout();
    EXPECT_EQ(withConsole([&] { return quarn_ial_eraseRegion(inst_, &region); }), STATUS_FAILURE);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fw_.lines.empty());
}

TEST_F(CliSlots, ExpanderQueryReadsSasAddressAndIp) {
    gChipTypeFlag = 1;
    fw_.setWord(CLI_GEN3_SAS_HIGH_REG, 0x50012345);
    fw_.setWord(CLI_GEN3_SAS_LOW_REG, 0x6789ABCD);
    const struct {
        uint32_t ipState;
        bool hasAddress;
        const char* ip;
        bool asksIpconfig;
    } kCases[] = {
        {0, true, "10.0.0.7", true},
        {CLI_IP_NOT_CONFIGURED, true, "NotConfigured", false},
        {0, false, "0.0.0.0", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.ip);
        // Clears the lines alone. A new CliFirmware would also lose the two SAS address registers
        // set before the loop.
        fw_.lines.clear();
        fw_.setWord(CLI_IP_STATE_REG, c.ipState);
        fw_.ipconfigHasAddress = c.hasAddress;
        ExpanderDescriptor* list = nullptr;
        ASSERT_EQ(withConsole([&] { return quarn_ial_getExpanders(inst_, &list); }), STATUS_SUCCESS);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->sasAddressHigh, 0x50012345u);
        EXPECT_EQ(list->sasAddressLow, 0x6789ABCDu);
        EXPECT_STREQ(list->ipAddress, c.ip);
        EXPECT_EQ(list->next, nullptr);
        // The list belongs to the caller, who has to free it.
        quarn_freeExpanderList(list);
        std::vector<std::string> want{"mr32 0xc0000048 1", "mr32 0xc000004c 1", "mr32 0x424000c0 1"};
        if (c.asksIpconfig) want.push_back("ipconfig");
        EXPECT_EQ(fw_.lines, want);
    }
}

// In these rows the upper half of the signature selects the type and the next byte the revision:
// 0x0227 with 01 is Halvik7A A1. Two cases need more. Halvik2 with 02 is split into B0/B1, B2 and
// B3 by which register bits keep a written 1, and 0x0223 is Halvik4 or Halvik3 depending on the
// switch bytes.
TEST_F(CliSlots, OstrelIdentification) {
    const struct {
        uint32_t signature;
        uint32_t writableMisc;  // bits of the miscellaneous register that keep a written 1
        uint8_t switchLow, switchHigh;
        QuarnStatus status;
        const char* type;
        uint32_t family;
        const char* revision;
        uint8_t revisionIndex, revisionCode;
    } kCases[] = {
        {0x02200000, 0, 0, 0, STATUS_SUCCESS, "Halvik1", FAMILY_OSTREL, "A0", 0, 0},
        {0x02270100, 0, 0, 0, STATUS_SUCCESS, "Halvik7A", FAMILY_OSTREL, "A1", 1, 1},
        {0x02210200, 0xC0, 0, 0, STATUS_SUCCESS, "Halvik2", FAMILY_OSTREL, "B0/B1", 2, 2},
        {0x02210200, 0x40, 0, 0, STATUS_SUCCESS, "Halvik2", FAMILY_OSTREL, "B2", 3, 4},
        {0x02210200, 0x00, 0, 0, STATUS_SUCCESS, "Halvik2", FAMILY_OSTREL, "B3", 4, 5},
        {0x02230000, 0, 200, 0, STATUS_SUCCESS, "Halvik4", FAMILY_OSTREL_SWITCH, "A0", 0, 0},
        {0x02230000, 0, 200, 1, STATUS_SUCCESS, "Halvik3", FAMILY_OSTREL, "A0", 0, 0},
        {0x02220900, 0, 0, 0, STATUS_INVALID_EXPANDER_TYPE, "Unknown Expander", 0, "Unknown Revision", 0, 9},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.type + std::string(" ") + c.revision);
        fw_ = CliFirmware{};
        // Clears the previous row's result. Otherwise the last row, which expects family 0 and
        // index 0, could not tell a field left alone from a stale one.
        inst_->image = ExpanderDescriptor{};
        fw_.setWord(0xC000002C, c.signature);
        // The console merges a write through this mask. If 0xC0 is written over 0, mask 0xC0 reads
        // back 0xC0, mask 0x40 reads back 0x40, and mask 0 reads back 0.
        fw_.writableBits[0xC00000A0] = c.writableMisc;
        fw_.memory[0x14000028] = c.switchLow;
        fw_.memory[0x14000029] = c.switchHigh;
        EXPECT_EQ(withConsole([&] { return getOstrelExptIDAndRevision(inst_); }), c.status);
        EXPECT_STREQ(inst_->image.typeName, c.type);
        EXPECT_EQ(inst_->image.familyCode, c.family);
        EXPECT_STREQ(inst_->image.revisionName, c.revision);
        EXPECT_EQ(inst_->image.revisionIndex, c.revisionIndex);
        EXPECT_EQ(inst_->image.revisionId, c.revisionCode);
    }
}

TEST_F(CliSlots, RefusedTransferArguments) {
    Region memory = memoryRegion();
    const uint8_t data[8] = {};
    std::unique_ptr<FILE, int (*)(FILE*)> shortFile(std::tmpfile(), &std::fclose);
    ASSERT_NE(shortFile, nullptr);
    // Three bytes in the file against the eight that the first call asks for.
    std::fwrite(data, 1, 3, shortFile.get());
    // The caller's length may not reach past the file; nothing is sent.
    testing::internal::CaptureStdout();
    EXPECT_EQ(withConsole([&] { return quarn_ial_downloadRegion(inst_, &memory, 0, 8, shortFile.get(), nullptr); }),
              STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(withConsole([&] { return quarn_ial_downloadRegion(inst_, &memory, 0, 0, nullptr, data); }),
              STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(withConsole([&] { return quarn_ial_downloadRegion(inst_, nullptr, 0, 8, nullptr, data); }),
              STATUS_INVALID_ARGUMENT);
    uint8_t room[8] = {};
    // Refused because both a file and a buffer are given as destination; the uploads that succeed
    // in the other tests pass just one.
    EXPECT_EQ(withConsole([&] { return quarn_ial_uploadRegion(inst_, &memory, 0, 8, shortFile.get(), room); }),
              STATUS_INVALID_ARGUMENT);
    // A range past the end of the chip's address space.
    EXPECT_EQ(withConsole([&] { return quarn_ial_uploadRegion(inst_, &memory, 0xE0000000, 8, nullptr, room); }),
              STATUS_INVALID_ARGUMENT);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fw_.lines.empty());
}

TEST_F(CliSlots, SlotsOfAnUnknownInstanceAndTheSymbolTable) {
    int other = 0;
    EXPECT_EQ(quarn_ial_close(&other), STATUS_INVALID_HANDLE);
    // The handle is checked before the region, so the null region does not change the status.
    EXPECT_EQ(quarn_ial_eraseRegion(&other, nullptr), STATUS_INVALID_HANDLE);
    for (const char* name : {"quarn_ial_version", "quarn_ial_open", "quarn_ial_close", "quarn_ial_getExpanders",
                             "quarn_ial_downloadRegion", "quarn_ial_uploadRegion", "quarn_ial_eraseRegion"})
        EXPECT_NE(ial_cli_query_symbol(name), nullptr) << name;
    EXPECT_EQ(ial_cli_query_symbol("quarn_ial_downloadRamdebug"), nullptr);
    // Both start at values other than the expected 1 and 0, so a version call that left either one
    // unset would show.
    int8_t major = 0, minor = 9;
    EXPECT_EQ(quarn_ial_version(&major, &minor), STATUS_SUCCESS);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 0);
}

}  // namespace
namespace {
// Prints the captured log after a failed test, and only when CLI_DUMP is set in the environment.
// SetUp clears the log, so what is printed belongs to the test that has just ended.
struct DumpLog : testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo& info) override {
        if (!info.result()->Failed() || std::getenv("CLI_DUMP") == nullptr) return;
        for (const LogRecord& r : capturedLog()) std::printf("  log %s: %s\n", r.function.c_str(), r.text.c_str());
    }
};
// Registers the listener during static initialization, before main runs. Append returns nothing,
// so the comma expression supplies true as the value. The listener list takes ownership of the
// object and deletes it.
const bool kDump = (testing::UnitTest::GetInstance()->listeners().Append(new DumpLog), true);
}  // namespace
