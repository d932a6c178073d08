// scripts/tour with the programs of this build, started from a directory
// that is not the repository's: it walks to the end, stays short, shows the
// edited manufacturing value, and leaves nothing in its temporary directory.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../common/loopback.h"

namespace {

namespace fs = std::filesystem;

size_t linesIn(const std::string& text) {
    size_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

TEST(Tour, WalksFromAnyDirectoryAndCleansUp) {
    char tmpl[] = "/tmp/trivanetourtestXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    fs::create_directory(dir / "elsewhere");
    fs::create_directory(dir / "tmp");
    // The tour's own temporary directory goes under tmp/, which must be
    // empty again afterwards.
    const std::string command = "cd '" + (dir / "elsewhere").string() + "' && TMPDIR='" + (dir / "tmp").string() +
                                "' '" + TOUR_SCRIPT + "' --built '" + BUILD_DIR + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    const int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_LT(linesIn(out), 150u) << out;

    // Every interface, a read and a write on each, and the edit seen.
    const std::string ethernetWrite = std::string("-e ") + loopback::TOUR + " down fw new.fw -y";
    for (const std::string& step : {std::string("$ Trivane -q -i get avail"), ethernetWrite,
                                    std::string("Firmware Region Version: 07.00.00.01"),
                                    std::string("-s ttyTourPort0 set mem"), std::string("0x00040004: 0x9ABCDEF0"),
                                    std::string("-c ttyTourConsole0 set mem"), std::string("0x00040010: 0xCAFEF00D"),
                                    std::string("up mfg current.xml 3 -y"), std::string("down mfg current.xml 3 -y")})
        EXPECT_NE(out.find(step), std::string::npos) << step << "\n" << out;
    const size_t down = out.find("down mfg current.xml");
    ASSERT_NE(down, std::string::npos) << out;
    EXPECT_NE(out.find("IP Address: 192.168.10.30", down), std::string::npos) << out;
    EXPECT_EQ(out.find("(the tour stopped"), std::string::npos) << out;

    EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "the tour removes its temporary directory";
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere")) << "the tour writes nothing where it was started";
    fs::remove_all(dir);
}

}  // namespace
