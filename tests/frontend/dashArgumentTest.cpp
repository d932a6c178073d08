// Option arguments with a '-' inside: the stable names of USB serial
// adapters (/dev/serial/by-id/usb-...-if00-port0), host names, log and XML
// file names, paths under a directory with a dash. Only a word that begins
// with '-' is refused, as an option the parser took for the argument.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runBinary.h"

namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

constexpr int kRefused = 4134 & 0xFF;

bool hasLine(const std::string& out, const std::string& line) {
    const auto lines = linesOf(out);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A directory whose name carries dashes, removed with the test.
class DashedDirectory {
public:
    DashedDirectory() : path_(fs::temp_directory_path() / ("trivane-dash-" + std::to_string(getpid()))) {
        fs::create_directories(path_);
    }
    ~DashedDirectory() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// The parser's refusal of an option argument.
bool refusedAsArgument(const BinaryRun& run) {
    return run.out.find("Invalid Argument") != std::string::npos ||
           run.out.find("Invalid Log File Name") != std::string::npos;
}

// Arguments with a dash inside reach the interface they name; without an
// expander behind them each fails there, in its own words.
TEST(DashInArgument, ReachesTheInterface) {
    const DashedDirectory dir;
    const struct {
        const char* name;
        Words args;
        std::string line;  // a line the run prints
    } kCases[] = {
        {"debug serial port under a dashed directory", {"-s", dir / "no-such-port", "get", "exp"},
         "**** ERROR **** " + (dir / "no-such-port") + " port does not exist"},
        {"USB serial adapter by id", {"-u", "/dev/serial/by-id/usb-Trivane_Test-if00-port0", "get", "exp"}, ""},
        {"smart CLI port", {"-c", dir / "usb-console-port0", "get", "exp"}, ""},
        {"host name", {"-e", "my-expander.invalid", "get", "exp"}, "**** ERROR **** Unable to connect to my-expander.invalid"},
        {"log file", {"-l", dir / "run-1.log", "-s", dir / "no-such-port", "get", "exp"}, ""},
        {"XML file", {"-x", dir / "my-mfg.xml", "-s", dir / "no-such-port", "down", "mfg", dir / "my-mfg.xml", "3"}, ""},
        {"decoded log file", {"-d", dir / "saved-log.bin", "get", "log"},
         "File \"" + (dir / "saved-log.bin") + "\" not found."},
    };
    // A host name that does not resolve must not hold the test on a slow
    // resolver.
    const Words env = {"RES_OPTIONS=timeout:1 attempts:1"};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const BinaryRun run = runTrivaneWithEnv(c.args, env);
        ASSERT_EQ(run.signal, 0) << run;
        EXPECT_FALSE(refusedAsArgument(run)) << run;
        EXPECT_NE(run.exitStatus, 0) << run;
        EXPECT_NE(run.exitStatus, kRefused) << run;
        if (c.args[0] != "-d") {
            EXPECT_NE(run.out.find("Initializing Interface."), std::string::npos) << run;
        }
        if (!c.line.empty()) {
            EXPECT_TRUE(hasLine(run.out, c.line)) << c.line << "\n" << run;
        }
    }
    // The log was written under the name typed.
    std::ifstream log(dir / "run-1.log");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("# Trivane LOG #"), std::string::npos) << text;
}

// A word that begins with '-' in an argument's place is an option the
// parser swallowed: refused as before.
TEST(DashInArgument, OptionInArgumentPlaceIsRefused) {
    const struct {
        const char* name;
        Words args;
        std::string line;
    } kCases[] = {
        {"-s took -q", {"-s", "-q", "get", "exp"}, "Invalid Argument -q"},
        {"-u took -y", {"-u", "-y", "get", "exp"}, "Invalid Argument -y"},
        {"-c took -n", {"-c", "-n", "get", "exp"}, "Invalid Argument -n"},
        {"-e took --quiet", {"-e", "--quiet", "get", "exp"}, "Invalid Argument --quiet"},
        {"-l took -y", {"-l", "-y", "-s", "/dev/ttyTV9", "get", "exp"}, "Invalid Log File Name: -y"},
        {"-s took a command word", {"-s", "get", "exp"}, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const BinaryRun run = runTrivane(c.args);
        EXPECT_EQ(run.exitStatus, kRefused) << run;
        EXPECT_EQ(run.out.find("Initializing Interface."), std::string::npos) << run;
        if (!c.line.empty()) {
            EXPECT_TRUE(hasLine(run.out, c.line)) << c.line << "\n" << run;
        }
    }
    // -x given an option keeps the swallowed-word rules: the file is not
    // taken, and an up mfg without its template says so.
    const BinaryRun xml = runTrivane({"-x", "-y", "-s", "/dev/ttyTV9", "up", "mfg", "out.xml"});
    EXPECT_EQ(xml.exitStatus, kRefused) << xml;
    EXPECT_EQ(xml.out.find("Initializing Interface."), std::string::npos) << xml;
}

// End to end over the debug serial port: the emulated expander's port is
// linked at a USB-style name under a dashed directory, and the program
// reaches it by that name.
TEST(DashInArgument, SerialPortByIdNameReachesTheExpander) {
    const DashedDirectory dir;
    const std::string port = dir / "usb-Trivane_Serial-if00-port0";
    setenv("QUARN_SUPPORT_FILES", TRIVANE_SUPPORT_DIR, 1);
    const BinaryRun run = runTrivaneUnderSim(TRIVANE_SIM, {"--profile", "vantor", "--serial", port},
                                             {"-q", "-l", "serial-run.log", "-s", port, "get", "exp"});
    EXPECT_EQ(run.exitStatus, 0) << run;
    EXPECT_TRUE(hasLine(run.out, "Expander: TRIVANE-EXP48 (Sorvan1)")) << run;
    EXPECT_TRUE(hasLine(run.out, "         SAS Address: 5000CCAB:00001000")) << run;
    EXPECT_TRUE(fs::exists(run.dir + "/serial-run.log")) << run;
}

}  // namespace
