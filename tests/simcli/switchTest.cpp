// The debug port handed to the firmware's console: once the console control
// register's smart CLI bit is set (as "set smartcli" does through the debug
// monitor), the port answers as the smart CLI at 38400 instead of the
// monitor at 115200.
#include "cliTestSupport.h"

namespace {

using clitest::Bytes;
using clitest::HostPort;

constexpr uint32_t kConsoleControl = 0x42400018;

TEST(CliSwitch, SmartCliBitHandsTheDebugPortToTheConsole) {
    serialtest::Rig rig;
    ASSERT_TRUE(rig.started());
    HostPort host(rig.link());
    host.set(B115200);
    EXPECT_EQ(rig.exchange(host, serialtest::text("\r")), Bytes{'%'});
    const uint32_t before = rig.word(kConsoleControl);
    EXPECT_EQ(rig.exchange(host, serialtest::monitorWrite(kConsoleControl, before | 0x400)), Bytes{'%'});

    rig.reconfigure(host, B38400);
    host.send(serialtest::text("mr32 0x42400018 1\r"));
    char expect[96];
    std::snprintf(expect, sizeof expect, "mr32 0x42400018 1\r\n42400018 : 0x%08x\r\n\n cmd >", before | 0x400);
    EXPECT_EQ(clitest::readUntil(host, clitest::kPrompt), expect);
    // The monitor no longer has the port: its request at its speed is noise.
    rig.reconfigure(host, B115200);
    host.send(serialtest::text("\r"));
    EXPECT_EQ(clitest::readUntil(host, "%", 300), "");
}

}  // namespace
