// Whole get command lines in-process against the stand-in expander of the
// front-end tests: the branches the emulator has no profile for (a switch,
// a first-generation expander, the Ethernet and debug-serial interfaces) and
// the reset after a failed command.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../frontend/fakeExpander.h"
#include "frontend/clparser.h"
#include "frontend/morlet.h"
#include "frontend/run.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

struct Outcome {
    QuarnStatus status;
    std::string out;
};

Outcome runMain(std::vector<std::string> words) {
    static std::vector<std::string> storage;
    static std::vector<char*> argv;
    storage = std::move(words);
    storage.insert(storage.begin(), "Trivane");
    argv.clear();
    for (std::string& w : storage) argv.push_back(w.data());
    argv.push_back(nullptr);
    CaptureStdout();
    const int status = morletMain(static_cast<int>(storage.size()), argv.data());
    return {static_cast<QuarnStatus>(status), GetCapturedStdout()};
}

bool contains(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

class GetRun : public testing::Test {
protected:
    void SetUp() override {
        gFakeExpander = FakeExpander{};
        gFakeExpander.regions = fakeRegionList(3, 0);
        gFakeExpander.flashRegion.assign(0x10000, 0xFF);
    }
};

// A switch has no phy records: the phy, port, attached-device and zoning
// displays refuse it before they ask the library (the stand-in's phy slots
// would abort the test), and no reset follows.
TEST_F(GetRun, SwitchRefusesPhyCommands) {
    gFakeExpander.familyCode = FAMILY_OSTREL_SWITCH;
    for (const char* sub : {"attach", "phy", "port", "zgrp", "zperm"}) {
        SCOPED_TRACE(sub);
        gFakeExpander.resetTypes.clear();
        const Outcome run = runMain({"-r", "-i", "0x5000CCAB00001000", "get", sub});
        EXPECT_EQ(run.status, STATUS_UNSUPPORTED_ON_EXPANDER);
        EXPECT_TRUE(contains(run.out, "\nCommand unsupported on attached expander.\n")) << run.out;
        EXPECT_FALSE(contains(run.out, "Expander reset request")) << run.out;
        EXPECT_TRUE(gFakeExpander.resetTypes.empty());
    }
    // Everything else still runs on a switch.
    const Outcome region = runMain({"-i", "0x5000CCAB00001000", "get", "region"});
    EXPECT_EQ(region.status, STATUS_SUCCESS) << region.out;
    EXPECT_TRUE(contains(region.out, "\tRegion Id is    3    \t")) << region.out;
}

// The line ends of get avail depend on the family and the interface.
TEST_F(GetRun, AvailLineByFamilyAndInterface) {
    const struct {
        uint32_t family;
        std::vector<std::string> words;
        const char* line;
    } kCases[] = {
        {FAMILY_TOLM, {"-i", "get", "avail"}, "1) Sorvan1 (00000000:00000000)  \n"},
        {FAMILY_VANTOR, {"-e", "10.1.2.3", "get", "avail"}, "1) Unknown (Sorvan1) (00000000:00000000)  (10.1.2.3) \n"},
        {FAMILY_VANTOR, {"-s", "ttyS0", "get", "avail"}, "1) Unknown (Sorvan1) (00000000:00000000)  \n"},
        {FAMILY_TOLM, {"-s", "ttyS0", "get", "avail"}, "1) Sorvan1 (00000000:00000000)  \n"},
    };
    for (const auto& c : kCases) {
        gFakeExpander.familyCode = c.family;
        const Outcome run = runMain(c.words);
        EXPECT_EQ(run.status, STATUS_SUCCESS) << run.out;
        EXPECT_TRUE(contains(run.out, std::string("\n\n\n") + c.line)) << c.words[0] << "\n" << run.out;
    }
}

TEST_F(GetRun, ExpanderInfoOverEthernetAndForTheFirstGeneration) {
    Outcome run = runMain({"-e", "10.1.2.3", "get", "exp"});
    EXPECT_EQ(run.status, STATUS_SUCCESS) << run.out;
    EXPECT_TRUE(contains(run.out, "Reading the expander information....\n\n"
                                  "            Expander: Unknown (Sorvan1) \n"
                                  "         SAS Address: 00000000:00000000\n"
                                  "Enclosure Logical Id: Unknown\n"
                                  "          IP Address: 10.1.2.3\n"
                                  "Component Identifier: 0x0000\n"
                                  "  Component Revision: 0x00\n"))
        << run.out;

    gFakeExpander.familyCode = FAMILY_TOLM;
    run = runMain({"-s", "ttyS0", "get", "exp"});
    EXPECT_EQ(run.status, STATUS_SUCCESS) << run.out;
    EXPECT_TRUE(contains(run.out, "Enclosure Logical Id: Unknown\n")) << run.out;
    EXPECT_FALSE(contains(run.out, "IP Address")) << run.out;
    EXPECT_FALSE(contains(run.out, "Component")) << run.out;
}

// The debug monitor reads whole words: a misaligned address is read from the
// word it lies in, and the words shown start at the typed address.
TEST_F(GetRun, MisalignedMemoryOverTheDebugSerialPort) {
    for (uint32_t i = 0; i < 16; ++i) gFakeExpander.flashRegion[0x4400 + i] = static_cast<uint8_t>(0x41 + i);
    const std::string log = testing::TempDir() + "trivane_get_mem_" + std::to_string(getpid()) + ".log";
    const Outcome run = runMain({"-l", log, "-s", "ttyS0", "get", "mem", "0x4401", "2"});
    EXPECT_EQ(run.status, STATUS_SUCCESS) << run.out;
    EXPECT_TRUE(contains(run.out, "0x00004401: 0x45444342\t\tEDCB\n0x00004405: 0x49484746\t\tIHGF\n")) << run.out;
    std::ifstream file(log);
    std::stringstream text;
    text << file.rdbuf();
    std::remove(log.c_str());
    EXPECT_TRUE(contains(text.str(), "Performing DWORD allignement for memory upload operation")) << text.str();

    // In-band the address is used as typed.
    const Outcome inband = runMain({"-i", "0x5000CCAB00001000", "get", "mem", "4401", "1"});
    EXPECT_TRUE(contains(inband.out, "0x00004401: 0x45444342\t\tEDCB\n")) << inband.out;
}

// -r and -w reset after the command whatever its result; a failed command
// keeps its status, a failed reset fails a command that worked.
TEST_F(GetRun, ResetAfterwards) {
    const struct {
        std::vector<std::string> words;
        QuarnStatus resetStatus;
        QuarnStatus status;
        uint8_t resetType;
        const char* tail;
    } kCases[] = {
        {{"-w", "-i", "0x5000CCAB00001000", "get", "region"},
         STATUS_SUCCESS,
         STATUS_SUCCESS,
         2,
         "\nExpander reset request successfully sent to expander.\n"},
        {{"-r", "-i", "0x5000CCAB00001000", "get", "mem", "0x4400", "0"},
         STATUS_SUCCESS,
         STATUS_INVALID_ARGUMENT,
         1,
         "\nExpander reset request successfully sent to expander.\n"},
        {{"-r", "-i", "0x5000CCAB00001000", "get", "region"},
         STATUS_WRITE_FAILED,
         STATUS_WRITE_FAILED,
         1,
         "\nFailed writing to interface.\n\nFailed Resetting Expander\n"},
    };
    for (const auto& c : kCases) {
        gFakeExpander.resetTypes.clear();
        gFakeExpander.resetStatus = c.resetStatus;
        const Outcome run = runMain(c.words);
        EXPECT_EQ(run.status, c.status) << run.out;
        EXPECT_EQ(gFakeExpander.resetTypes, std::vector<uint8_t>{c.resetType});
        const std::string tail = c.tail;
        ASSERT_GE(run.out.size(), tail.size()) << run.out;
        EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail) << run.out;
    }
}

// A type name the device sends with escape sequences and control bytes in it
// is shown with those bytes as '.', in every line that shows it.
TEST_F(GetRun, DeviceNamesReachTheTerminalWithoutControlBytes) {
    quarn_copyText(gFakeExpander.typeName, "Evil\x1b[2J\x1b]0;x\x07\r");
    for (const char* sub : {"avail", "exp"}) {
        SCOPED_TRACE(sub);
        const Outcome run = runMain({"-i", "0x5000CCAB00001000", "get", sub});
        EXPECT_EQ(run.status, STATUS_SUCCESS) << run.out;
        EXPECT_EQ(run.out.find_first_of("\x1b\x07\r"), std::string::npos) << run.out;
        EXPECT_TRUE(contains(run.out, "Evil.[2J.]0;x..")) << run.out;
    }
    const Outcome init = runMain({"-i", "0x5000CCAB00001000", "get", "region"});
    EXPECT_TRUE(contains(init.out, "Expander: Evil.[2J.]0;x..\n")) << init.out;
}

// get mem reads a large count a chunk at a time (what one buffer command
// moves), showing each chunk before it reads the next, so the count never
// decides how much memory the program takes.
TEST_F(GetRun, LargeMemoryReadsGoAChunkAtATime) {
    for (uint32_t i = 0; i < 0x10000; ++i) gFakeExpander.flashRegion[i] = static_cast<uint8_t>(i);
    const Outcome run = runMain({"-i", "0x5000CCAB00001000", "get", "mem", "0x0", "0x4001"});
    EXPECT_EQ(run.status, STATUS_SUCCESS);
    EXPECT_EQ(gFakeExpander.uploadLengths, (std::vector<uint32_t>{0x10000, 4}));
    EXPECT_TRUE(contains(run.out, "0x0000FFFC: 0xFFFEFDFC\t\t\n0x00010000: 0xFFFFFFFF\t\t\n")) << run.out.size();
    size_t words = 0;
    for (size_t at = run.out.find(": 0x"); at != std::string::npos; at = run.out.find(": 0x", at + 1)) ++words;
    EXPECT_EQ(words, 0x4001u);

    // The largest count: the first read is one chunk; when the device fails
    // on the second, the words of the first are shown and the failure ends it.
    gFakeExpander.uploadLengths.clear();
    gFakeExpander.uploads = 0;
    gFakeExpander.failUploadsAfter = 1;
    const Outcome big = runMain({"-i", "0x5000CCAB00001000", "get", "mem", "0x0", "0x3FFFFFFF"});
    EXPECT_EQ(big.status, STATUS_READ_FAILED);
    EXPECT_EQ(gFakeExpander.uploadLengths, (std::vector<uint32_t>{0x10000, 0x10000}));
    EXPECT_TRUE(contains(big.out, "0x0000FFFC: 0xFFFEFDFC\t\t\n")) << big.out.substr(0, 200);
    EXPECT_TRUE(contains(big.out, "\nFailed reading from interface.\n")) << big.out.substr(big.out.size() - 200);

    // Over the debug serial port a misaligned read takes one word more per
    // chunk, and the words shown still start at the typed address.
    gFakeExpander.uploadLengths.clear();
    gFakeExpander.uploads = 0;
    gFakeExpander.failUploadsAfter = -1;
    const Outcome serial = runMain({"-s", "ttyS0", "get", "mem", "0x1", "0x4001"});
    EXPECT_EQ(serial.status, STATUS_SUCCESS);
    // (init reads the identity page first over this interface)
    ASSERT_GE(gFakeExpander.uploadLengths.size(), 2u);
    EXPECT_EQ(std::vector<uint32_t>(gFakeExpander.uploadLengths.end() - 2, gFakeExpander.uploadLengths.end()),
              (std::vector<uint32_t>{0x10004, 8}));
    EXPECT_TRUE(contains(serial.out, "0x00000001: 0x04030201\t\t\n")) << serial.out.substr(0, 200);
    EXPECT_TRUE(contains(serial.out, "0x0000FFFD: 0xFFFFFEFD\t\t\n0x00010001: 0xFFFFFFFF\t\t\n"));
}

}  // namespace
