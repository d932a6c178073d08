// The program end to end over the in-band interface: the real library and
// interface and chip libraries talk to emulated expanders served by
// trivane-sim. The command executors beyond init are not part of this
// check; what matters here is that the front end opens the right expander,
// names it and shows failures once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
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
    EXPECT_TRUE(hasLine(vantor.out, "Expander: TRIVANE-EXP48 (Sorvan1)")) << vantor;
    EXPECT_FALSE(hasLine(vantor.out, "Failed to Initialize Communication!")) << vantor;

    const BinaryRun skiv = runTrivaneUnderSim(TRIVANE_SIM, kDevices, {"-q", "-i", "0x5000ccab00002000", "get", "ver"});
    EXPECT_TRUE(hasLine(skiv.out, "Expander: TRIVANE-SKV24 (Tesmir1)")) << skiv;
}

TEST(InbandRun, GetAvailWithoutAddress) {
    const BinaryRun run = runTrivaneUnderSim(TRIVANE_SIM, kDevices, {"-q", "-i", "get", "avail"});
    EXPECT_TRUE(hasLine(run.out, "Expander: TRIVANE-EXP48 (Sorvan1)")) << run;
    EXPECT_FALSE(hasLine(run.out, "Failed to Initialize Communication!")) << run;
}

TEST(InbandRun, UnknownAddressFailsOnceWithItsMessage) {
    const BinaryRun run = runTrivaneUnderSim(TRIVANE_SIM, kDevices, {"-q", "-i", "5000CCAB0000FFFF", "get", "exp"});
    EXPECT_NE(run.exitStatus, 0);
    EXPECT_NE(run.exitStatus, 4134 & 0xFF);
    EXPECT_TRUE(hasLine(run.out, "Failed to Initialize Communication!")) << run;
    EXPECT_EQ(run.out.find("Expander: "), std::string::npos) << run;
    // The status message appears once: init showed it, main does not repeat it.
    const auto lines = linesOf(run.out);
    const auto failed = std::find(lines.begin(), lines.end(), "Failed to Initialize Communication!");
    ASSERT_NE(failed, lines.begin());
    const std::string message = *(failed - 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), message), 1) << run;
}

// Why an in-band open found nothing, in plain words: a host without SCSI
// generic devices says so; nodes this user may not open give "Interface
// permission denied." and status 22 instead of a failed instantiation.
TEST(InbandRun, OpenFailuresSayWhy) {
    const struct {
        const char* name;
        std::vector<std::string> sim;
        std::vector<std::string> lines;
        int status;
    } kCases[] = {
        {"denied", {"--profile", "vantor", "--fault", "denied"},
         {"1 of the 1 SCSI generic devices (/dev/sgN) may not be opened by this user.", "Interface permission denied."},
         22},
        {"one of two denied", {"--profile", "vantor", "--disk", "--fault", "sg0:denied"},
         {"1 of the 2 SCSI generic devices (/dev/sgN) may not be opened by this user.", "Interface permission denied."},
         22},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const BinaryRun run = runTrivaneUnderSim(TRIVANE_SIM, c.sim, {"-q", "-i", "5000CCAB00001000", "get", "exp"});
        for (const std::string& line : c.lines) EXPECT_TRUE(hasLine(run.out, line)) << line << "\n" << run;
        EXPECT_TRUE(hasLine(run.out, "Failed to Initialize Communication!")) << run;
        EXPECT_EQ(run.exitStatus, c.status) << run;
    }
    // The operation log names the refused open for what it is.
    const BinaryRun logged = runTrivaneUnderSim(TRIVANE_SIM, {"--profile", "vantor", "--fault", "denied"},
                                                {"-q", "-l", "denied.log", "-i", "5000CCAB00001000", "get", "exp"});
    std::ifstream file(logged.dir + "/denied.log");
    std::stringstream log;
    log << file.rdbuf();
    EXPECT_NE(log.str().find("Permission denied opening SCSI device 0 **** FAILED ****"), std::string::npos)
        << log.str();
    EXPECT_EQ(log.str().find("may not be ENCLOSURE type"), std::string::npos) << log.str();
}

// A host without SCSI generic devices: the stand-in preloaded with no
// emulator behind it shows no /sys/class/scsi_generic, whatever the machine
// running the test has.
TEST(InbandRun, HostWithoutScsiGenericDevicesSaysSo) {
    const std::string asan = std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
    const std::vector<std::string> env = {std::string("LD_PRELOAD=") + TRIVANE_SGSHIM,
                                          "TRIVANE_SIM_SOCKET=/nonexistent/trivane-sim.sock",
                                          "ASAN_OPTIONS=verify_asan_link_order=0" + (asan.empty() ? "" : ":" + asan)};
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-q", "-i", "5000CCAB00001000", "get", "exp"},
          std::vector<std::string>{"-q", "-i", "get", "avail"}}) {
        SCOPED_TRACE(args[2]);
        const BinaryRun run = runTrivaneWithEnv(args, env);
        EXPECT_TRUE(hasLine(run.out, "No SCSI generic device was found on this host (/sys/class/scsi_generic lists "
                                     "none).")) << run;
        EXPECT_TRUE(hasLine(run.out, "Failed to Initialize Communication!")) << run;
        EXPECT_NE(run.exitStatus, 0) << run;
    }
}

TEST(InbandRun, LogFollowsTheRun) {
    const BinaryRun run =
        runTrivaneUnderSim(TRIVANE_SIM, kDevices, {"-q", "-l", "inband.log", "-i", "5000CCAB00001000", "get", "exp"});
    // trivane-sim runs the program in the test's working directory.
    std::ifstream file(run.dir + "/inband.log");
    ASSERT_TRUE(file.good()) << run;
    std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("morlet::init : Entry."), std::string::npos);
    EXPECT_NE(all.find("quarn::quarn_open : Entry"), std::string::npos);
    EXPECT_NE(all.find("quarn::quarn_getRegions : Entry"), std::string::npos);
    EXPECT_NE(all.find("morlet::main : Exit."), std::string::npos);
}

}  // namespace
