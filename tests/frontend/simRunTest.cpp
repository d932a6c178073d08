// The program end to end over the in-band interface: the real library and
// interface and chip libraries talk to emulated expanders served by
// trivane-sim. The command executors beyond init are not part of this
// check; what matters here is that the front end opens the right expander,
// names it and shows failures once.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "runBinary.h"

namespace {

const std::vector<std::string> kDevices = {"--profile", "vantor", "--disk", "--profile", "skiv"};

bool hasLine(const std::string& out, const std::string& line) {
    const auto lines = linesOf(out);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(InbandRun, OpensTheExpanderWithTheTypedAddress) {
    const BinaryRun vantor = runTrivaneUnderSim(TRIVANE_SIM, kDevices, {"-q", "-i", "5000CCAB00001000", "get", "exp"});
    ASSERT_EQ(vantor.signal, 0);
    // In-band runs switch quiet mode off once the expander is named.
    EXPECT_TRUE(hasLine(vantor.out, "Expander: TRIVANE-EXP48 (Sorvan1)")) << vantor.out;
    EXPECT_FALSE(hasLine(vantor.out, "Failed to Initialize Communication!")) << vantor.out;

    const BinaryRun skiv = runTrivaneUnderSim(TRIVANE_SIM, kDevices, {"-q", "-i", "0x5000ccab00002000", "get", "ver"});
    EXPECT_TRUE(hasLine(skiv.out, "Expander: TRIVANE-SKV24 (Tesmir1)")) << skiv.out;
}

TEST(InbandRun, GetAvailWithoutAddress) {
    const BinaryRun run = runTrivaneUnderSim(TRIVANE_SIM, kDevices, {"-q", "-i", "get", "avail"});
    EXPECT_TRUE(hasLine(run.out, "Expander: TRIVANE-EXP48 (Sorvan1)")) << run.out;
    EXPECT_FALSE(hasLine(run.out, "Failed to Initialize Communication!")) << run.out;
}

TEST(InbandRun, UnknownAddressFailsOnceWithItsMessage) {
    const BinaryRun run = runTrivaneUnderSim(TRIVANE_SIM, kDevices, {"-q", "-i", "5000CCAB0000FFFF", "get", "exp"});
    EXPECT_NE(run.exitStatus, 0);
    EXPECT_NE(run.exitStatus, 4134 & 0xFF);
    EXPECT_TRUE(hasLine(run.out, "Failed to Initialize Communication!")) << run.out;
    EXPECT_EQ(run.out.find("Expander: "), std::string::npos) << run.out;
    // The status message appears once: init showed it, main does not repeat it.
    const auto lines = linesOf(run.out);
    const auto failed = std::find(lines.begin(), lines.end(), "Failed to Initialize Communication!");
    ASSERT_NE(failed, lines.begin());
    const std::string message = *(failed - 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), message), 1) << run.out;
}

TEST(InbandRun, LogFollowsTheRun) {
    const BinaryRun run =
        runTrivaneUnderSim(TRIVANE_SIM, kDevices, {"-q", "-l", "inband.log", "-i", "5000CCAB00001000", "get", "exp"});
    // trivane-sim runs the program in the test's working directory.
    std::ifstream file(run.dir + "/inband.log");
    ASSERT_TRUE(file.good()) << run.out;
    std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("morlet::init : Entry."), std::string::npos);
    EXPECT_NE(all.find("quarn::quarn_open : Entry"), std::string::npos);
    EXPECT_NE(all.find("quarn::quarn_getRegions : Entry"), std::string::npos);
    EXPECT_NE(all.find("morlet::main : Exit."), std::string::npos);
}

}  // namespace
