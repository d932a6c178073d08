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

}  // namespace
