// trivane-sim's --console end to end: the console port linked where asked,
// beside the debug port of the same device; "set smartcli" by the program
// over the debug port hands that port to the console; the console's faults
// on the command line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../frontend/runBinary.h"

namespace {

const std::string kProgram = TRIVANE_PROGRAM;
const std::string kProbe = CLI_PROBE_PATH;
const std::string kSerial = "/tmp/trivaneSimcliS" + std::to_string(getpid());
const std::string kConsole = "/tmp/trivaneSimcliC" + std::to_string(getpid());

BinaryRun script(const std::vector<std::string>& sim, const std::string& text) {
    const std::string prelude = "T=" + kProgram + "; P=" + kProbe + "; S=" + kSerial + "; C=" + kConsole +
                                "; QUARN_SUPPORT_FILES=" + std::string(TRIVANE_SUPPORT_DIR) +
                                "; export QUARN_SUPPORT_FILES; ";
    return runCommandUnderSim(TRIVANE_SIM, sim, {"/bin/sh", "-c", prelude + text});
}

TEST(CliCommandLine, ConsoleBesideTheDebugPort) {
    const BinaryRun r = script({"--profile", "vantor", "--serial", kSerial, "--console", kConsole, "--list"},
                               "$P $C '' 'mw32 0x100 0xcafe' 'mr32 0x100 1'");
    EXPECT_EQ(r.exitStatus, 0) << r;
    EXPECT_NE(r.out.find(" console " + kConsole), std::string::npos) << r;
    EXPECT_NE(r.out.find("reply=[\\r\\n\\n cmd >]"), std::string::npos) << r;
    EXPECT_NE(r.out.find("reply=[mr32 0x100 1\\r\\n00000100 : 0x0000cafe\\r\\n\\n cmd >]"), std::string::npos) << r;
}

// The receiving console repeats its NAK every 3 seconds of the program's
// clock, so under the emulator's fast time a waiting program sees the
// repeats without sitting out the seconds.
TEST(CliCommandLine, ReceivingConsoleRepeatsItsNak) {
    const BinaryRun r = script({"--profile", "vantor", "--console", kConsole}, "$P $C 'mdl 00000200' =naks:2");
    EXPECT_EQ(r.exitStatus, 0) << r;
    EXPECT_NE(r.out.find("reply=[mdl 00000200\\r\\nStart XMODEM send now\\r\\n\\x15]"), std::string::npos) << r;
    EXPECT_NE(r.out.find("naks=2"), std::string::npos) << r;
}

TEST(CliCommandLine, SetSmartCliOverTheDebugPortTakesEffect) {
    const BinaryRun r = script({"--profile", "vantor", "--serial", kSerial},
                               "$P $S ''; $T -s $S set smartcli -y; echo status=$?; $P $S ''");
    EXPECT_EQ(r.exitStatus, 0) << r;
    // Before: the monitor at 115200 is noise to a 38400 reader, never a prompt.
    const std::size_t first = r.out.find("reply=[");
    ASSERT_NE(first, std::string::npos) << r;
    EXPECT_NE(r.out.find("Set SmartCli successful."), std::string::npos) << r;
    EXPECT_NE(r.out.find("status=0"), std::string::npos) << r;
    // After: the console's prompt, and only then.
    const std::size_t prompt = r.out.find("reply=[\\r\\n\\n cmd >]");
    ASSERT_NE(prompt, std::string::npos) << r;
    EXPECT_GT(prompt, r.out.find("status=0")) << r;
    EXPECT_EQ(r.out.find("cmd >"), prompt + 14) << r;
}

TEST(CliCommandLine, ConsoleFaultsAndRefusals) {
    const BinaryRun none =
        script({"--profile", "vantor", "--console", kConsole, "--console-fault", "none"}, "$P $C ''");
    EXPECT_NE(none.out.find("reply=[]"), std::string::npos) << none;
    const BinaryRun blank =
        script({"--profile", "vantor", "--console", kConsole, "--console-fault", "prompt-blank"}, "$P $C ''");
    EXPECT_NE(blank.out.find("reply=[\\r\\n\\n cmd > ]"), std::string::npos) << blank;
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--profile", "vantor", "--console-fault", "none"},
          {"--profile", "vantor", "--console", "/tmp/shrt"},
          {"--profile", "vantor", "--console", kConsole, "--console-fault", "stall"},
          {"--profile", "vantor", "--serial", kConsole, "--console", kConsole}}) {
        const BinaryRun r = script(bad, "true");
        EXPECT_EQ(r.exitStatus, 2) << r;
    }
}

}  // namespace
