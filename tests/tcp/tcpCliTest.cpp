// The program over Ethernet end to end: Trivane -e talks through its socket
// layer to the emulator's door in trivane-sim, which serves the device model.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "../frontend/runBinary.h"
#include "../common/loopback.h"

namespace {

using Lines = std::vector<std::string>;

bool hasLine(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(TcpCli, GetExpIdentifiesTheExpanderOverEthernet) {
    const BinaryRun run = runTrivaneUnderSim(TRIVANE_SIM, {"--profile", "vantor", "--eth", loopback::CLI_GET_EXP},
                                             {"-e", loopback::CLI_GET_EXP, "get", "exp"});
    EXPECT_EQ(run.exitStatus, 0) << run.out;
    const Lines lines = linesOf(run.out);
    EXPECT_TRUE(hasLine(lines, "            Expander: TRIVANE-EXP48 (Sorvan1) B0")) << run.out;
    EXPECT_TRUE(hasLine(lines, "         SAS Address: 5000CCAB:00001000")) << run.out;
    EXPECT_TRUE(hasLine(lines, "Component Identifier: 0x0230")) << run.out;
}

TEST(TcpCli, RegionTableAndVersionOfASkivExpander) {
    const BinaryRun regions = runTrivaneUnderSim(TRIVANE_SIM, {"--profile", "skiv", "--eth", loopback::CLI_SKIV_REGIONS},
                                                 {"-e", loopback::CLI_SKIV_REGIONS, "get", "region"});
    EXPECT_EQ(regions.exitStatus, 0) << regions.out;
    EXPECT_TRUE(hasLine(linesOf(regions.out), "\tRegion Id is    0    \tBase Addr is    0x10000000    \tSize is    0x00100000"))
        << regions.out;

    const BinaryRun version = runTrivaneUnderSim(TRIVANE_SIM, {"--profile", "skiv", "--eth", loopback::CLI_SKIV_VERSION},
                                                 {"-e", loopback::CLI_SKIV_VERSION, "get", "ver", "0"});
    EXPECT_EQ(version.exitStatus, 0) << version.out;
    EXPECT_NE(version.out.find("Firmware Region Version: "), std::string::npos) << version.out;
}

TEST(TcpCli, NoExpanderAtTheAddressFailsToConnect) {
    // The emulator serves in-band only: nothing listens at the address.
    const BinaryRun run = runTrivaneUnderSim(TRIVANE_SIM, {"--profile", "vantor"}, {"-e", loopback::CLI_NOTHING_LISTENS, "get", "exp"});
    EXPECT_NE(run.exitStatus, 0);
    EXPECT_TRUE(hasLine(linesOf(run.out), std::string("**** ERROR **** Unable to connect to ") + loopback::CLI_NOTHING_LISTENS)) << run.out;
}

// Faults of the emulator's Ethernet door from trivane-sim's command line.
TEST(TcpCli, DoorFaultsFromTheCommandLine) {
    // Every read comes back two bytes short with GOOD status: no display.
    const BinaryRun shortRead = runTrivaneUnderSim(
        TRIVANE_SIM, {"--profile", "vantor", "--eth", loopback::CLI_FAULT_OPTION, "--fault", "eth0:short=2"},
        {"-q", "-e", loopback::CLI_FAULT_OPTION, "get", "exp"});
    EXPECT_NE(shortRead.exitStatus, 0) << shortRead.out;
    EXPECT_EQ(shortRead.out.find("SAS Address: 5000CCAB:00001000"), std::string::npos) << shortRead.out;

    // A few BUSY answers are ridden out.
    const BinaryRun busy = runTrivaneUnderSim(
        TRIVANE_SIM, {"--profile", "vantor", "--eth", loopback::CLI_FAULT_OPTION_BUSY, "--fault", "eth:busy=3"},
        {"-q", "-e", loopback::CLI_FAULT_OPTION_BUSY, "get", "exp"});
    EXPECT_EQ(busy.exitStatus, 0) << busy.out;
    EXPECT_TRUE(hasLine(linesOf(busy.out), "         SAS Address: 5000CCAB:00001000")) << busy.out;

    // A door fault for a device without a door, or one that means nothing,
    // is refused before anything runs.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--profile", "vantor", "--fault", "eth0:silent"},
          std::vector<std::string>{"--profile", "vantor", "--eth", loopback::CLI_FAULT_OPTION, "--fault", "eth0:loud"}}) {
        const BinaryRun refused = runTrivaneUnderSim(TRIVANE_SIM, options, {"-q", "-e", loopback::CLI_FAULT_OPTION, "get", "exp"});
        EXPECT_NE(refused.exitStatus, 0) << options.back();
        EXPECT_NE(refused.err.find("trivane-sim: "), std::string::npos) << options.back() << "\n" << refused.err;
    }
}

// A failing status from the door, answering the one request that carries
// the command (the set's memory write, the get's memory read), is a failed
// command: no success message, a failing exit status, and what a refused
// write was to change stays as it was.
TEST(TcpCli, FailingStatusFailsTheCommand) {
    struct Case {
        const char* name;
        const char* address;
        const char* fault;
        std::string script;  // $T runs the program against the door
        std::vector<std::string> mustShow;
        std::vector<std::string> mustNotShow;
    };
    const std::string program = TRIVANE_BIN;
    const auto eth = [&](const char* address) { return program + " -q -e " + address; };
    const Case cases[] = {
        {"set mem refused with CHECK CONDITION", loopback::CLI_FAILING_STATUS_SET, "eth0:status=2,op=0x3b",
         eth(loopback::CLI_FAILING_STATUS_SET) + " set mem 0x70000 11223344 -y; echo status=$?; " +
             eth(loopback::CLI_FAILING_STATUS_SET) + " get mem 0x70000 4",
         {"0x00070000: 0x00000000"},
         {"Set successful.", "status=0", "0x00070000: 0x11223344"}},
        {"get mem read answered with TASK SET FULL", loopback::CLI_FAILING_STATUS_GET, "eth0:status=0x28,buf=0xc0",
         eth(loopback::CLI_FAILING_STATUS_GET) + " get mem 0x10210018 4; echo status=$?",
         {},
         {"0x10210018:", "status=0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BinaryRun run = runCommandUnderSim(
            TRIVANE_SIM, {"--profile", "vantor", "--eth", c.address, "--fault", c.fault}, {"sh", "-c", c.script});
        const Lines lines = linesOf(run.out);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.rfind("status=", 0) == 0 && l != "status=0"; }))
            << run;
        for (const std::string& text : c.mustShow) EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run;
        for (const std::string& text : c.mustNotShow)
            EXPECT_EQ(run.out.find(text), std::string::npos) << text << "\n" << run;
    }
}

// Every get display over the management port, against the same emulated
// topology the in-band tests use: the chip library reads the same records
// whatever interface carries them, so the rows must be the in-band rows.
struct EthGetCase {
    const char* name;
    const char* address;  // each case its own, so cases may run side by side
    std::vector<std::string> command;
    std::vector<std::string> mustShow;
};

void PrintTo(const EthGetCase& c, std::ostream* os) { *os << c.name; }

class TcpCliGet : public ::testing::TestWithParam<EthGetCase> {};

TEST_P(TcpCliGet, ShowsTheRowsOfTheTopology) {
    const EthGetCase& c = GetParam();
    std::vector<std::string> args{"-q", "-e", c.address};
    args.insert(args.end(), c.command.begin(), c.command.end());
    const BinaryRun run = runTrivaneUnderSim(TRIVANE_SIM, {"--profile", "vantor", "--eth", c.address}, args);
    EXPECT_EQ(run.exitStatus, 0) << run.out;
    const Lines lines = linesOf(run.out);
    for (const std::string& line : c.mustShow) EXPECT_TRUE(hasLine(lines, line)) << line << "\n" << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Displays, TcpCliGet,
    ::testing::Values(
        EthGetCase{"Avail", loopback::CLI_AVAIL, {"get", "avail"}, {std::string("1) TRIVANE-EXP48 (Sorvan1) (5000CCAB:00001000)  (") + loopback::CLI_AVAIL + ") "}},
        EthGetCase{"PhyTable", loopback::CLI_PHY_TABLE,
                   {"get", "phy"},
                   {"5000CCAB:00001000 00  T   12.0 001  Y   N   5000CCAB:0000A000  00  Expander 1--1----",
                    "5000CCAB:00001000 17  D   3.0  011  Y   N   5000C500:00AB0202  00  End      ------1-",
                    "5000CCAB:00001000 20  D    -   001  N   N                                   --------"}},
        EthGetCase{"SinglePhy", loopback::CLI_SINGLE_PHY,
                   {"get", "phy", "2"},
                   {"                 SAS Address: 5000ccab00001000", "           Routing Attribute: Table",
                    "        Attached SAS Address: 5000ccab0000a000"}},
        EthGetCase{"Ports", loopback::CLI_PORTS,
                   {"get", "port"},
                   {" 00            04                   5000CCAB:0000A000             00-01-02-03",
                    " 06            02                   5000C500:00AB0105             12-13      "}},
        EthGetCase{"Attached", loopback::CLI_ATTACHED,
                   {"get", "attach"},
                   {"Expander     5000CCAB:0000A000     00-01-02-03  5000CCAB:00001000  00-01-02-03",
                    "End          500605B0:00C0FFE0     00-01        5000CCAB:00001000  04-05      "}},
        EthGetCase{"ZoneGroupOfAPhy", loopback::CLI_ZONE_GROUP, {"get", "zgrp", "2"}, {"Phy 02 -> Zone Group 1"}},
        EthGetCase{"ZonePermissions", loopback::CLI_ZONE_PERMISSIONS, {"get", "zperm", "1"}, {"Zone Group [1] Permissions:", "Zone Group 11"}},
        EthGetCase{"Memory", loopback::CLI_MEMORY,
                   {"get", "mem", "0x10210018", "4"},
                   {"0x10210018: 0x56495254\t\tVIRT", "0x10210024: 0x20202038\t\t8"}}),
    [](const ::testing::TestParamInfo<EthGetCase>& info) { return std::string(info.param.name); });

}  // namespace
