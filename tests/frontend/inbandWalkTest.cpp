// How often an in-band run opens each SCSI generic device, counted by the
// stand-in's own log of opens: an address no device has is looked for by
// one walk and its one retry, and the account of why the open failed opens
// no device a third time.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runBinary.h"

namespace {

bool hasLine(const std::string& out, const std::string& line) {
    const auto lines = linesOf(out);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Opens of /dev/sgN the stand-in logged for the run.
int opensOf(const BinaryRun& run, int sg) {
    const std::string mark = "open /dev/sg" + std::to_string(sg) + " ";
    int n = 0;
    for (const std::string& line : linesOf(run.err)) n += line.find(mark) != std::string::npos;
    return n;
}

BinaryRun runCounted(const std::vector<std::string>& sim, const std::string& address) {
    return runCommandUnderSim(TRIVANE_SIM, sim,
                              {"/usr/bin/env", "TRIVANE_SGSHIM_DEBUG=1", TRIVANE_BIN, "-q", "-i", address, "get", "exp"});
}

TEST(InbandWalk, UnknownAddressWalksTheDevicesTwice) {
    const BinaryRun run = runCounted({"--profile", "vantor", "--disk"}, "5000CCAB0000FFFF");
    EXPECT_TRUE(hasLine(run.out, "Failed to Initialize Communication!")) << run;
    EXPECT_NE(run.exitStatus, 0) << run;
    // The expander (sg0) and the disk (sg1): one walk and one retry.
    EXPECT_EQ(opensOf(run, 0), 2) << run;
    EXPECT_EQ(opensOf(run, 1), 2) << run;
}

TEST(InbandWalk, KnownAddressOpensItsDeviceOnce) {
    const BinaryRun run = runCounted({"--profile", "vantor", "--disk"}, "5000CCAB00001000");
    EXPECT_TRUE(hasLine(run.out, "Expander: TRIVANE-EXP48 (Sorvan1)")) << run;
    EXPECT_EQ(opensOf(run, 0), 1) << run;
}

// A node this user may not open still shows in the account of the failure,
// without another walk.
TEST(InbandWalk, DeniedNodeIsCountedWithoutAnotherWalk) {
    const BinaryRun run =
        runCounted({"--profile", "vantor", "--disk", "--fault", "sg0:denied"}, "5000CCAB00001000");
    EXPECT_TRUE(hasLine(run.out, "1 of the 2 SCSI generic devices (/dev/sgN) may not be opened by this user.")) << run;
    EXPECT_EQ(run.exitStatus, 22) << run;
    EXPECT_EQ(opensOf(run, 0), 0) << run;
    EXPECT_EQ(opensOf(run, 1), 2) << run;
}

}  // namespace
