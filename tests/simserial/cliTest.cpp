// trivane-sim's serial options end to end: a probe program reaches the
// emulated monitor through the linked port, the support files command, and
// the refusals of the command line.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "serialTestSupport.h"
#include "sim/serial/bootstrapImage.h"

namespace {

// The status stays -1 when the command could not be started or was ended by a signal, so a value
// of 0 or more is a real exit code.
struct SimRun {
    int status = -1;
    std::string out;
};

// Goes through the shell with stderr folded into stdout, so one string holds both normal output
// and refusals. The output is drained to its end before pclose, because a child blocked on a full
// pipe would never exit.
SimRun run(const std::string& command) {
    SimRun r;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) r.out += buf;
    // pclose returns a wait status, not the exit code: on Linux an exit with 2 arrives as 0x200.
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

const std::string kSim = TRIVANE_SIM_PATH;

TEST(SerialCommandLine, ProbeReachesTheMonitorThroughTheLinkedPort) {
    serialtest::ScratchDir dir;
    const std::string link = (dir.path() / "ttyTrivaneA").string();
    const SimRun r = run(kSim + " run --profile vantor --serial " + link + " --list -- " + SERIAL_PROBE_PATH + " " + link);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(" serial " + link), std::string::npos) << r.out;
    // The probe prints each reply in hex on a line of its own, so the lone prompt '%' for the bare
    // carriage return shows as 25.
    EXPECT_NE(r.out.find("\n25\n"), std::string::npos) << r.out;
    // "\r\nr4=0x02300100\r\n%" for the profile's device ID 0x230, revision 1
    // or whichever it has: the text around the signature is fixed.
    EXPECT_NE(r.out.find("0d0a72343d3078"), std::string::npos) << r.out;
    // symlink_status looks at the link itself. Following it would also report a dangling link as
    // absent.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link))) << "the link is removed afterwards";
}

TEST(SerialCommandLine, SupportFilesWritesTheBootstrapImage) {
    serialtest::ScratchDir dir;
    const SimRun r = run(kSim + " support-files " + (dir.path() / "support").string());
    ASSERT_EQ(r.status, 0) << r.out;
    std::ifstream in(dir.path() / "support" / sim::serial::kGen3BootstrapFileName, std::ios::binary);
    const serialtest::Bytes bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes, sim::serial::gen3BootstrapImage());
    EXPECT_TRUE(sim::serial::isGen3Bootstrap(bytes));
    EXPECT_NE(run(kSim + " support-files").status, 0);
}

TEST(SerialCommandLine, Refusals) {
    serialtest::ScratchDir dir;
    const std::string link = (dir.path() / "ttyTrivaneB").string();
    struct Case {
        std::string args;
        const char* says;
    };
    // The program to run is `true`, which exits 0, so status 2 can only come from the simulator.
    // "/tmp/tty1" has 9 characters, one too few.
    const Case cases[] = {
        {"run --serial " + link + " --profile vantor -- true", "follows the device"},
        {"run --profile vantor --serial /tmp/tty1 -- true", "shorter than 10"},
        {"run --profile vantor --serial /dev/tty -- true", "/dev/tty"},
        {"run --profile vantor --serial " + link + " --serial-fault bogus -- true", "unknown serial fault"},
        {"run --profile vantor --serial-fault silence -- true", "without --serial"},
        {"run --profile vantor --serial " + link + " --serial " + link + "x -- true", "one port per device"},
        {"list --profile vantor --serial " + link, "--serial belongs to run and serve"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const SimRun r = run(kSim + " " + c.args);
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
    // Unlike the cases above, this refusal depends on the chosen device and exits with 1 instead
    // of 2.
    const SimRun disk = run(kSim + " run --disk --serial " + link + " -- true");
    EXPECT_EQ(disk.status, 1) << disk.out;
    EXPECT_NE(disk.out.find("has no debug serial port"), std::string::npos) << disk.out;
}

}  // namespace
