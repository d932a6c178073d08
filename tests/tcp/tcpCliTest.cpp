// The program over Ethernet end to end: Trivane -e talks through its socket
// layer to the emulator's door in trivane-sim, which serves the device model.
#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace
