// The program over Ethernet end to end: Trivane -e talks through its socket
// layer to the emulator's door in trivane-sim, which serves the device model.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "../frontend/runBinary.h"

namespace {

using Lines = std::vector<std::string>;

bool hasLine(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(TcpCli, GetExpIdentifiesTheExpanderOverEthernet) {
    const BinaryRun run = runTrivaneUnderSim(TRIVANE_SIM, {"--profile", "vantor", "--eth", "127.0.0.110"},
                                             {"-e", "127.0.0.110", "get", "exp"});
    EXPECT_EQ(run.exitStatus, 0) << run.out;
    const Lines lines = linesOf(run.out);
    EXPECT_TRUE(hasLine(lines, "            Expander: TRIVANE-EXP48 (Sorvan1) B0")) << run.out;
    EXPECT_TRUE(hasLine(lines, "         SAS Address: 5000CCAB:00001000")) << run.out;
    EXPECT_TRUE(hasLine(lines, "Component Identifier: 0x0230")) << run.out;
}

TEST(TcpCli, RegionTableAndVersionOfASkivExpander) {
    const BinaryRun regions = runTrivaneUnderSim(TRIVANE_SIM, {"--profile", "skiv", "--eth", "127.0.0.111"},
                                                 {"-e", "127.0.0.111", "get", "region"});
    EXPECT_EQ(regions.exitStatus, 0) << regions.out;
    EXPECT_TRUE(hasLine(linesOf(regions.out), "\tRegion Id is    0    \tBase Addr is    0x10000000    \tSize is    0x00100000"))
        << regions.out;

    const BinaryRun version = runTrivaneUnderSim(TRIVANE_SIM, {"--profile", "skiv", "--eth", "127.0.0.112"},
                                                 {"-e", "127.0.0.112", "get", "ver", "0"});
    EXPECT_EQ(version.exitStatus, 0) << version.out;
    EXPECT_NE(version.out.find("Firmware Region Version: "), std::string::npos) << version.out;
}

TEST(TcpCli, NoExpanderAtTheAddressFailsToConnect) {
    // The emulator serves in-band only: nothing listens at the address.
    const BinaryRun run = runTrivaneUnderSim(TRIVANE_SIM, {"--profile", "vantor"}, {"-e", "127.0.0.113", "get", "exp"});
    EXPECT_NE(run.exitStatus, 0);
    EXPECT_TRUE(hasLine(linesOf(run.out), "**** ERROR **** Unable to connect to 127.0.0.113")) << run.out;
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
        EthGetCase{"Avail", "127.0.0.120", {"get", "avail"}, {"1) TRIVANE-EXP48 (Sorvan1) (5000CCAB:00001000)  (127.0.0.120) "}},
        EthGetCase{"PhyTable", "127.0.0.121",
                   {"get", "phy"},
                   {"5000CCAB:00001000 00  T   12.0 001  Y   N   5000CCAB:0000A000  00  Expander 1--1----",
                    "5000CCAB:00001000 17  D   3.0  011  Y   N   5000C500:00AB0202  00  End      ------1-",
                    "5000CCAB:00001000 20  D    -   001  N   N                                   --------"}},
        EthGetCase{"SinglePhy", "127.0.0.122",
                   {"get", "phy", "2"},
                   {"                 SAS Address: 5000ccab00001000", "           Routing Attribute: Table",
                    "        Attached SAS Address: 5000ccab0000a000"}},
        EthGetCase{"Ports", "127.0.0.123",
                   {"get", "port"},
                   {" 00            04                   5000CCAB:0000A000             00-01-02-03",
                    " 06            02                   5000C500:00AB0105             12-13      "}},
        EthGetCase{"Attached", "127.0.0.124",
                   {"get", "attach"},
                   {"Expander     5000CCAB:0000A000     00-01-02-03  5000CCAB:00001000  00-01-02-03",
                    "End          500605B0:00C0FFE0     00-01        5000CCAB:00001000  04-05      "}},
        EthGetCase{"ZoneGroupOfAPhy", "127.0.0.125", {"get", "zgrp", "2"}, {"Phy 02 -> Zone Group 1"}},
        EthGetCase{"ZonePermissions", "127.0.0.126", {"get", "zperm", "1"}, {"Zone Group [1] Permissions:", "Zone Group 11"}},
        EthGetCase{"Memory", "127.0.0.127",
                   {"get", "mem", "0x10210018", "4"},
                   {"0x10210018: 0x56495254\t\tVIRT", "0x10210024: 0x20202038\t\t8"}}),
    [](const ::testing::TestParamInfo<EthGetCase>& info) { return std::string(info.param.name); });

}  // namespace
