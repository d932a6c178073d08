// The debug-serial interface library's slots against scripted consoles on a
// pseudo-terminal: the symbol table, refused and missing ports, a silent
// line, memory transfers through the Gen3 bootstrap (block reads split into
// 1024-byte units, single dword and byte reads, dword-and-byte writes),
// bounded retries of failing and short blocks, transfers through the Gen3
// debug monitor, the flash jobs that go back to the chip library, and the
// expander query.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "consoleRig.h"
#include "ial/quarnIalCom.h"
#include "ial/quarnIalComConsole.h"
#include "ial/quarnIalComInstance.h"
#include "ial/quarnIalComLoader.h"
#include "quarn/lib.h"

using namespace ial_com;

namespace {

uint32_t le32(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}

// The Gen3 bootstrap over a byte memory (absent bytes read as the low byte
// of their address): CA FE 01 / 03 writes answered with a status word (0
// done, 1 refused) and "#", 04 / 0E reads with the value, status 0 and "#"
// (nine / six bytes), 05 block reads with one byte, the data and "#".
// Keeps every request as (command, address, count).
struct Gen3Bootstrap {
    struct Request {
        uint8_t command;
        uint32_t address;
        uint32_t count;
    };
    std::map<uint32_t, uint8_t> memory;
    std::vector<Request> requests;
    int failBlocks = 0;            // this many block reads are not answered at all
    bool shortBlocks = false;      // block reads send half the data
    uint32_t answeredReads = UINT32_MAX;  // single reads after this many go unanswered
    std::set<uint32_t> refused;    // writes to these are refused (status 1)

    static Bytes status(bool done) { return Bytes{static_cast<uint8_t>(done ? 0 : 1), 0, 0, 0, '#'}; }
    bool write(uint32_t address, const Bytes& value) {
        if (refused.count(address) != 0) return false;
        for (size_t i = 0; i < value.size(); ++i) memory[address + static_cast<uint32_t>(i)] = value[i];
        return true;
    }

    uint8_t byteAt(uint32_t a) const {
        const auto it = memory.find(a);
        return it != memory.end() ? it->second : static_cast<uint8_t>(a);
    }

    void operator()(ConsolePeer& c) {
        uint32_t reads = 0;
        for (;;) {
            const Bytes head = c.take(3);
            if (head.size() < 3 || head[0] != 0xCA || head[1] != 0xFE) return;
            const Bytes args = c.take(8);
            if (args.size() < 8) return;
            const uint32_t address = le32(args, 0);
            const uint32_t count = le32(args, 4);
            requests.push_back({head[2], address, count});
            switch (head[2]) {
            case 0x01: c.send(status(write(address, c.take(4)))); break;
            case 0x03: c.send(status(write(address, c.take(1)))); break;
            case 0x04: {
                if (reads++ >= answeredReads) break;
                Bytes r;
                for (uint32_t i = 0; i < 4; ++i) r.push_back(byteAt(address + i));
                const Bytes done = status(true);
                r.insert(r.end(), done.begin(), done.end());
                c.send(r);
                break;
            }
            case 0x0E: {
                if (reads++ >= answeredReads) break;
                Bytes r{byteAt(address)};
                const Bytes done = status(true);
                r.insert(r.end(), done.begin(), done.end());
                c.send(r);
                break;
            }
            case 0x05: {
                if (failBlocks > 0) {
                    --failBlocks;
                    break;
                }
                Bytes r{'#'};
                const uint32_t n = shortBlocks ? count / 2 : count;
                for (uint32_t i = 0; i < n; ++i) r.push_back(byteAt(address + i));
                if (!shortBlocks) r.push_back('#');
                c.send(r);
                break;
            }
            case 0x07: {
                // Flash program: "#", the data, "#"; the data lands in `flash`.
                c.send(Bytes{'#'});
                const Bytes data = c.take(count);
                if (data.size() < count) return;
                for (uint32_t i = 0; i < count; ++i) flash[address + i] = data[i];
                c.send(Bytes{'#'});
                break;
            }
            default: return;
            }
        }
    }
    std::map<uint32_t, uint8_t> flash;
};

Region memoryRegion() {
    Region r{};
    r.regionClass = REGION_MEMORY;
    r.bufferId = 0xC0;
    r.size = 0xFFFFFFFF;
    return r;
}

// One instance in the library's list, talking to a scripted console.
class IalComSlots : public ConsoleRig {
protected:
    void SetUp() override {
        ConsoleRig::SetUp();
        if (gComInstanceList == nullptr) gComInstanceList = ll_new();
        ASSERT_NE(gComInstanceList, nullptr);
        instance_.image.familyCode = FAMILY_VANTOR;
        gChipTypeFlag = 1;
        ASSERT_EQ(ll_add(gComInstanceList, &instance_, 0, LL_TAIL), LL_OK);
        owner_.progressCallback = &IalComSlots::countProgress;
        progressSteps() = 0;
    }
    void TearDown() override {
        if (comFindInstance(&instance_) != nullptr) ll_remove(gComInstanceList, LL_CURSOR);
        ConsoleRig::TearDown();
    }

    void throughBootstrap() {
        useMode(COM_MODE_GEN3_BOOTSTRAP);
        instance_.memoryPrimitive = &pbs_operation_vantor;
    }
    void throughMonitor() {
        useMode(COM_MODE_115200_8N1);
        instance_.memoryPrimitive = &hws_operation_vantor;
    }

    static int& progressSteps() {
        static int steps = 0;
        return steps;
    }
    static void countProgress(int event, int) {
        if (event == 1) ++progressSteps();
    }

    Region memory_ = memoryRegion();
};

TEST(IalComSymbols, AnswersItsEightSlotsAndNothingElse) {
    const char* const slots[] = {"quarn_ial_version",       "quarn_ial_open",
                                 "quarn_ial_close",         "quarn_ial_getExpanders",
                                 "quarn_ial_downloadRegion", "quarn_ial_downloadRamdebug",
                                 "quarn_ial_uploadRegion",  "quarn_ial_eraseRegion"};
    for (const char* name : slots) EXPECT_NE(ial_com_query_symbol(name), nullptr) << name;
    for (const char* name : {"quarn_hal_open", "quarn_ial_Open", "quarn_ial_open ", "", "quarn_ial_setXip"})
        EXPECT_EQ(ial_com_query_symbol(name), nullptr) << name;
    EXPECT_EQ(ial_com_query_symbol(nullptr), nullptr);
    int8_t major = 0, minor = 5;
    EXPECT_EQ(quarn_ial_version(&major, &minor), STATUS_SUCCESS);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(quarn_ial_version(nullptr, &minor), STATUS_INVALID_ARGUMENT);
}

// Ports the library refuses or cannot open: nothing is handed out and the
// operator is told why.
// The read cache counts what it holds: bytes stored again at the start of a
// longer run replace that run, and the room it took is free again, so the
// cache keeps storing up to its bound and never past it.
TEST(IalComReadCache, ReplacedRunsGiveTheirRoomBack) {
    constexpr uint32_t MiB = 1u << 20;
    ial_com::ComReadCache cache;
    const std::vector<uint8_t> longRun(COM_READ_CACHE_BYTES - 4 * MiB, 0x11);
    const std::vector<uint8_t> shortRun(MiB, 0x22);
    cache.store(0, longRun);
    cache.store(0, shortRun);  // replaces the longer run starting there
    std::vector<uint8_t> got(MiB);
    ASSERT_TRUE(cache.lookup(0, got));
    EXPECT_EQ(got, shortRun);
    // One MiB is held: a run of all but that fits.
    const std::vector<uint8_t> rest(COM_READ_CACHE_BYTES - MiB, 0x33);
    cache.store(0x2000000, rest);
    std::vector<uint8_t> back(rest.size());
    ASSERT_TRUE(cache.lookup(0x2000000, back)) << "the replaced run's room was given back";
    EXPECT_EQ(back, rest);
    // And the bound still holds: nothing more fits.
    const std::vector<uint8_t> more(1, 0x44);
    cache.store(0x4000000, more);
    std::vector<uint8_t> one(1);
    EXPECT_FALSE(cache.lookup(0x4000000, one));
}

TEST(IalComOpen, RefusedAndMissingPorts) {
    struct Case {
        const char* path;
        QuarnStatus status;
        const char* message;
    };
    const Case cases[] = {
        {"/dev/tty", STATUS_FAILURE, "Quarn cannot communicate using debug serial (/dev/tty) port"},
        {"/dev/systty", STATUS_FAILURE, "Quarn cannot communicate using debug serial (/dev/systty) port"},
        {"/dev/ttyS", STATUS_FAILURE, "Quarn cannot communicate using debug serial (/dev/ttyS) port"},
        {"/tmp/noSuchSerialPort0", STATUS_NO_SUCH_INTERFACE, "/tmp/noSuchSerialPort0 port does not exist"},
    };
    for (const Case& c : cases) {
        SharedVars shared{};
        QuarnInstance owner{};
        owner.messageLog = captureLog;
        owner.sharedVars = &shared;
        owner.interfaceType = INTERFACE_SERIAL;
        void* handle = reinterpret_cast<void*>(1);
        testing::internal::CaptureStdout();
        InterfaceArg arg;
        arg.text = c.path;
        const QuarnStatus rc = quarn_ial_open(&owner, arg, &handle);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, c.status) << c.path;
        EXPECT_EQ(handle, nullptr) << c.path;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.path << ": " << out;
    }
    gChipTypeFlag = 0;
    gVantorConnectionFlag = 0;
    sPtrQuarnHandle = nullptr;
}

TEST(IalComOpen, MissingArgumentsAndLogFunction) {
    QuarnInstance owner{};
    void* handle = nullptr;
    InterfaceArg arg;
    arg.text = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(quarn_ial_open(&owner, arg, &handle), STATUS_INVALID_ARGUMENT);
    arg.text = "/dev/ttyS0000";
    EXPECT_EQ(quarn_ial_open(&owner, arg, nullptr), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(quarn_ial_open(&owner, arg, &handle), STATUS_API_FAILED);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("IAL-COM: Invalid Arguments"), std::string::npos);
    EXPECT_NE(out.find("IAL-COM: Quarn has not queried for quarn_messageLog"), std::string::npos);
    gVantorConnectionFlag = 0;
    sPtrQuarnHandle = nullptr;
}

// A line where nobody answers: the 115200 round and the 57600 round stay
// silent and the open gives up with the communication failure, on the
// virtual clock.
TEST_F(IalComSlots, SilentLineEndsTheOpen) {
    console([](ConsolePeer& c) {
        while (!c.take(1).empty()) {
        }
    });
    owner_.interfaceType = INTERFACE_SERIAL;
    void* handle = reinterpret_cast<void*>(1);
    InterfaceArg arg;
    arg.text = pty_.slavePath().c_str();
    testing::internal::CaptureStdout();
    const QuarnStatus rc = quarn_ial_open(&owner_, arg, &handle);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, STATUS_FAILURE);
    EXPECT_EQ(handle, nullptr);
    EXPECT_NE(out.find("Please check the \n\t1) Jumper settings"), std::string::npos) << out;
    EXPECT_TRUE(logged("Opening the " + pty_.slavePath() + " port"));
}

TEST_F(IalComSlots, BlockReadsGoInUnitsOf1024) {
    throughBootstrap();
    Gen3Bootstrap boot;
    console(std::ref(boot));
    std::vector<uint8_t> data(2500);
    ASSERT_EQ(quarn_ial_uploadRegion(&instance_, &memory_, 0x20001000, 2500, nullptr, data.data()), STATUS_SUCCESS);
    peer_.stop();
    ASSERT_EQ(boot.requests.size(), 3u);
    const uint32_t sizes[] = {1024, 1024, 452};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(boot.requests[i].command, 0x05);
        EXPECT_EQ(boot.requests[i].address, 0x20001000 + 1024 * i);
        EXPECT_EQ(boot.requests[i].count, sizes[i]);
    }
    for (uint32_t i = 0; i < 2500; ++i) ASSERT_EQ(data[i], static_cast<uint8_t>(0x20001000 + i)) << i;
}

// Region base plus offset is the chip address: flash is read through its
// window.
TEST_F(IalComSlots, FlashIsReadThroughItsWindow) {
    throughBootstrap();
    Gen3Bootstrap boot;
    console(std::ref(boot));
    Region flash{};
    flash.regionClass = REGION_TABLE;
    flash.baseAddress = 0x10000000;
    flash.size = 0x100000;
    std::vector<uint8_t> data(84);
    ASSERT_EQ(quarn_ial_uploadRegion(&instance_, &flash, 0x40, 84, nullptr, data.data()), STATUS_SUCCESS);
    peer_.stop();
    ASSERT_EQ(boot.requests.size(), 1u);
    EXPECT_EQ(boot.requests[0].address, 0x10000040u);
    EXPECT_EQ(boot.requests[0].count, 84u);
}

TEST_F(IalComSlots, SingleReadsForFourBytesAndFewer) {
    throughBootstrap();
    Gen3Bootstrap boot;
    boot.memory = {{0x4400, 0x78}, {0x4401, 0x56}, {0x4402, 0x34}, {0x4403, 0x12}};
    console(std::ref(boot));
    uint8_t dword[4] = {};
    ASSERT_EQ(quarn_ial_uploadRegion(&instance_, &memory_, 0x4400, 4, nullptr, dword), STATUS_SUCCESS);
    uint8_t three[3] = {};
    ASSERT_EQ(quarn_ial_uploadRegion(&instance_, &memory_, 0x4401, 3, nullptr, three), STATUS_SUCCESS);
    peer_.stop();
    EXPECT_EQ(Bytes(dword, dword + 4), (Bytes{0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(Bytes(three, three + 3), (Bytes{0x56, 0x34, 0x12}));
    ASSERT_EQ(boot.requests.size(), 4u);
    EXPECT_EQ(boot.requests[0].command, 0x04);
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(boot.requests[i].command, 0x0E);
        EXPECT_EQ(boot.requests[i].address, 0x4400 + i);
        EXPECT_EQ(boot.requests[i].count, 1u);
    }
}

// Six bytes are one dword write and two byte writes, each after the flash
// mode registers were read for the log.
TEST_F(IalComSlots, MemoryWriteIsDwordsThenBytes) {
    throughBootstrap();
    Gen3Bootstrap boot;
    console(std::ref(boot));
    const uint8_t data[6] = {0x44, 0x33, 0x22, 0x11, 0xAA, 0xBB};
    ASSERT_EQ(quarn_ial_downloadRegion(&instance_, &memory_, 0x20000000, 6, nullptr, data), STATUS_SUCCESS);
    peer_.stop();
    std::vector<std::pair<uint8_t, uint32_t>> writes;
    int senseReads = 0;
    for (const auto& r : boot.requests) {
        if (r.command == 0x04 && (r.address == 0x1C000000 || r.address == 0x1C000004)) ++senseReads;
        if (r.command == 0x01 || r.command == 0x03) writes.emplace_back(r.command, r.address);
    }
    EXPECT_EQ(senseReads, 6);
    EXPECT_EQ(writes, (std::vector<std::pair<uint8_t, uint32_t>>{{0x01, 0x20000000}, {0x03, 0x20000004},
                                                                   {0x03, 0x20000005}}));
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(boot.memory[0x20000000 + i], data[i]) << i;
}

// A source file is read whole and rounded up to whole dwords.
TEST_F(IalComSlots, MemoryWriteFromAFileIsRoundedToDwords) {
    throughBootstrap();
    Gen3Bootstrap boot;
    console(std::ref(boot));
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fwrite("\x01\x02\x03\x04\x05", 1, 5, f);
    std::rewind(f);
    ASSERT_EQ(quarn_ial_downloadRegion(&instance_, &memory_, 0x100, 1, f, nullptr), STATUS_SUCCESS);
    std::fclose(f);
    peer_.stop();
    int dwordWrites = 0;
    for (const auto& r : boot.requests)
        if (r.command == 0x01) ++dwordWrites;
    EXPECT_EQ(dwordWrites, 2);
    EXPECT_EQ(boot.memory[0x104], 0x05);
    EXPECT_EQ(boot.memory[0x105], 0x00);
}

// A block that never comes is tried five times; one that keeps coming back
// short is given up on too. Neither waits without bound.
TEST_F(IalComSlots, FailingAndShortBlocksEndTheUpload) {
    struct Case {
        int failBlocks;
        bool shortBlocks;
        QuarnStatus status;
        size_t requests;  // block requests the console saw; 0: not counted
    };
    const Case cases[] = {
        {4, false, STATUS_SUCCESS, 5},  // four failures, the fifth attempt answers
        {5, false, STATUS_FAILURE, 5},
        {0, true, STATUS_READ_FAILED, 0},  // short every time: read again, then given up on
    };
    throughBootstrap();
    for (const Case& c : cases) {
        Gen3Bootstrap boot;
        boot.failBlocks = c.failBlocks;
        boot.shortBlocks = c.shortBlocks;
        console(std::ref(boot));
        std::vector<uint8_t> data(1024);
        testing::internal::CaptureStdout();
        const QuarnStatus rc = quarn_ial_uploadRegion(&instance_, &memory_, 0x8000, 1024, nullptr, data.data());
        const std::string out = testing::internal::GetCapturedStdout();
        peer_.stop();
        osal_serialPortEmptyBuffer(instance_.port, 2);
        EXPECT_EQ(rc, c.status) << c.failBlocks << c.shortBlocks;
        if (c.requests != 0) {
            EXPECT_EQ(boot.requests.size(), c.requests) << c.failBlocks << c.shortBlocks;
        }
        if (c.status != STATUS_SUCCESS) {
            EXPECT_NE(out.find("ERROR: Unable to read 1024 bytes at offset 0x00008000"), std::string::npos) << out;
        }
    }
}

// The Gen3 debug monitor has no block read and no byte access: reads go
// dword by dword, a write's tail is merged into its dword, and each
// request's prompt character is taken.
TEST_F(IalComSlots, ThroughTheMonitorDwordByDword) {
    throughMonitor();
    Gen3Monitor monitor;
    monitor.memory = {{0x4400, 0x11223344}, {0x4404, 0x55667788}, {0x4408, 0x99AABBCC}};
    console(std::ref(monitor));
    uint8_t data[6] = {};
    ASSERT_EQ(quarn_ial_uploadRegion(&instance_, &memory_, 0x4401, 6, nullptr, data), STATUS_SUCCESS);
    EXPECT_EQ(Bytes(data, data + 6), (Bytes{0x33, 0x22, 0x11, 0x88, 0x77, 0x66}));
    const uint8_t write[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xB0, 0xB1};
    ASSERT_EQ(quarn_ial_downloadRegion(&instance_, &memory_, 0x4400, 6, nullptr, write), STATUS_SUCCESS);
    peer_.stop();
    EXPECT_EQ(monitor.memory[0x4400], 0xA3A2A1A0u);
    EXPECT_EQ(monitor.memory[0x4404], 0x5566B1B0u);
}

// A write the console refuses ends the memory download as a failure, and
// nothing after it is written: through the bootstrap (its status word) and
// through the debug monitor (its answer instead of the prompt).
TEST_F(IalComSlots, RefusedWriteEndsTheDownload) {
    const uint8_t data[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    struct Case {
        const char* name;
        bool monitor;
    };
    for (const Case& k : {Case{"bootstrap", false}, Case{"monitor", true}}) {
        SCOPED_TRACE(k.name);
        Gen3Bootstrap boot;
        Gen3Monitor monitor;
        boot.refused = {0x4404};
        monitor.refused = {0x4404};
        if (k.monitor) {
            throughMonitor();
            console(std::ref(monitor));
        } else {
            throughBootstrap();
            console(std::ref(boot));
        }
        testing::internal::CaptureStdout();
        EXPECT_EQ(quarn_ial_downloadRegion(&instance_, &memory_, 0x4400, sizeof data, nullptr, data),
                  STATUS_FAILURE);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("Writing at 0x00004404 memory failed"),
                  std::string::npos);
        peer_.stop();
        std::vector<uint32_t> writes;
        if (k.monitor) {
            for (const auto& [write, address] : monitor.requests)
                if (write) writes.push_back(address);
        } else {
            for (const auto& r : boot.requests)
                if (r.command == 0x01) writes.push_back(r.address);
        }
        EXPECT_EQ(writes, (std::vector<uint32_t>{0x4400, 0x4404}));
    }
}

// Flash jobs go back to the chip library (27); arguments and handles are
// checked first.
TEST_F(IalComSlots, FlashJobsAndRefusedArguments) {
    throughBootstrap();
    Region flash{};
    flash.regionClass = REGION_TABLE;
    flash.baseAddress = 0x10000000;
    flash.size = 0x1000;
    flash.flashType = 0xFFFFFFFE;  // not identified yet
    const uint8_t data[8] = {};
    uint8_t out[8] = {};
    testing::internal::CaptureStdout();
    EXPECT_EQ(quarn_ial_downloadRegion(&instance_, &flash, 0, 8, nullptr, data), STATUS_LOW_LEVEL_FLASH_REQUIRED);
    EXPECT_EQ(quarn_ial_eraseRegion(&instance_, &flash), STATUS_LOW_LEVEL_FLASH_REQUIRED);
    EXPECT_EQ(quarn_ial_eraseRegion(&instance_, nullptr), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(quarn_ial_downloadRegion(&instance_, &memory_, 0, 0, nullptr, data), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(quarn_ial_uploadRegion(&instance_, &memory_, 0, 8, nullptr, nullptr), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(quarn_ial_uploadRegion(&instance_, &memory_, 0xFFFFFFFC, 8, nullptr, out), STATUS_INVALID_ARGUMENT);
    int dummy = 0;
    EXPECT_EQ(quarn_ial_uploadRegion(&dummy, &memory_, 0, 8, nullptr, out), STATUS_INVALID_HANDLE);
    EXPECT_EQ(quarn_ial_eraseRegion(&dummy, &flash), STATUS_INVALID_HANDLE);
    EXPECT_EQ(quarn_ial_close(&dummy), STATUS_INVALID_HANDLE);
    ExpanderDescriptor* list = nullptr;
    EXPECT_EQ(quarn_ial_getExpanders(&dummy, &list), STATUS_INVALID_HANDLE);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Invalid arguments for IAL Upload Region"), std::string::npos);
    EXPECT_NE(printed.find("Invalid Argument for IAL Erase Region"), std::string::npos);
}

// Every expander query reads the SAS address again and hands out a copy of
// the instance's identification.
TEST_F(IalComSlots, ExpanderQueryReadsTheSasAddress) {
    throughBootstrap();
    quarn_copyText(instance_.image.typeName, "Sorvan1");
    Gen3Bootstrap boot;
    const uint32_t high = 0x5000CCAB, low = 0x00001000;
    for (int i = 0; i < 4; ++i) {
        boot.memory[0xC0000048 + i] = static_cast<uint8_t>(high >> (8 * i));
        boot.memory[0xC000004C + i] = static_cast<uint8_t>(low >> (8 * i));
    }
    console(std::ref(boot));
    ExpanderDescriptor* list = nullptr;
    ASSERT_EQ(quarn_ial_getExpanders(&instance_, &list), STATUS_SUCCESS);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->sasAddressHigh, high);
    EXPECT_EQ(list->sasAddressLow, low);
    EXPECT_STREQ(list->typeName, "Sorvan1");
    EXPECT_EQ(list->next, nullptr);
    quarn_freeExpanderList(list);
    list = nullptr;
    ASSERT_EQ(quarn_ial_getExpanders(&instance_, &list), STATUS_SUCCESS);
    quarn_freeExpanderList(list);
    peer_.stop();
    EXPECT_EQ(boot.requests.size(), 4u);
}

TEST_F(IalComSlots, ExpanderQueryFailsWhenTheAddressIsNotRead) {
    throughBootstrap();
    Gen3Bootstrap boot;
    boot.answeredReads = 1;
    console(std::ref(boot));
    ExpanderDescriptor* list = reinterpret_cast<ExpanderDescriptor*>(&boot);
    testing::internal::CaptureStdout();
    EXPECT_EQ(quarn_ial_getExpanders(&instance_, &list), STATUS_FAILURE);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(list, nullptr);
    EXPECT_NE(out.find("Unable to get SAS address"), std::string::npos);
}

}  // namespace

// Once the flash engine has identified the part, a flash region is written
// through the bootstrap's own flash command: 1024-byte requests at the flash
// offset (window base taken off), the mode registers read before the first.
TEST_F(IalComSlots, IdentifiedFlashIsProgrammedThroughTheBootstrap) {
    throughBootstrap();
    Gen3Bootstrap bootstrap;
    console(std::ref(bootstrap));
    Region flash{};
    flash.regionClass = REGION_TABLE;
    flash.baseAddress = 0x10200000;
    flash.size = 0x10000;
    flash.flashType = 4;  // 16-bit AMD
    Bytes data(2000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    ASSERT_EQ(quarn_ial_downloadRegion(&instance_, &flash, 0x100, 2000, nullptr, data.data()), STATUS_SUCCESS);
    peer_.stop();
    std::vector<std::pair<uint32_t, uint32_t>> programs;
    std::vector<uint32_t> reads;
    for (const auto& r : bootstrap.requests) {
        if (r.command == 0x07) programs.emplace_back(r.address, r.count);
        if (r.command == 0x04) reads.push_back(r.address);
    }
    EXPECT_EQ(programs, (std::vector<std::pair<uint32_t, uint32_t>>{{0x200100, 1024}, {0x200500, 976}}));
    EXPECT_EQ(reads, (std::vector<uint32_t>{0x1C000000, 0x1C000004}));
    Bytes landed;
    for (uint32_t i = 0; i < 2000; ++i) landed.push_back(bootstrap.flash[0x200100 + i]);
    EXPECT_EQ(landed, data);
}

// A speed request whose write fails may have reached the bootstrap whole or
// in part: the close looks for it at 115200 first, then at 57600, and with
// no console answering at either it reports the failure. The write fails
// because the port's descriptor is, for that moment, a read-only file.
TEST_F(IalComSlots, ASpeedRequestCutShortHasTheCloseLookAtBothSpeeds) {
    char pattern[] = "/tmp/trivaneLineSpeedXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path support = pattern;
    std::ofstream(support / COM_GEN3_BOOTSTRAP_FILE, std::ios::binary) << "boot";
    setenv(COM_SUPPORT_FILES_VARIABLE, support.c_str(), 1);
    throughBootstrap();

    const int fd = slaveFd();
    const int saved = dup(fd);
    const int readOnly = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(saved, 0);
    ASSERT_GE(readOnly, 0);
    ASSERT_EQ(dup2(readOnly, fd), fd);
    const QuarnStatus changed = comBootstrapToFastLine(instance_);
    ASSERT_EQ(dup2(saved, fd), fd);
    close(saved);
    close(readOnly);
    EXPECT_NE(changed, STATUS_SUCCESS);

    capturedLog().clear();
    // A console that takes everything and never answers.
    console([](ConsolePeer& c) {
        while (c.take(1).size() == 1) {
        }
    });
    EXPECT_NE(comBootstrapToHomeLine(instance_), STATUS_SUCCESS);
    std::vector<std::string> looked;
    for (const LogRecord& r : capturedLog())
        if (r.text.rfind("Looking for the bootstrap", 0) == 0) looked.push_back(r.text);
    EXPECT_EQ(looked, (std::vector<std::string>{"Looking for the bootstrap at 115200,8,N,1",
                                                "Looking for the bootstrap at 57600,8,N,1"}));
    // Both tries handed the line back to the monitor (CA FE 06) first.
    const Bytes line = sent();
    size_t handBacks = 0;
    for (size_t i = 0; i + 1 < line.size(); ++i) handBacks += line[i] == 0xCA && line[i + 1] == 0xFE;
    EXPECT_GE(handBacks, 2u);
    unsetenv(COM_SUPPORT_FILES_VARIABLE);
    std::filesystem::remove_all(support);
}
