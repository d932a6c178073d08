// The debug serial port end to end: the program opens a pseudo-terminal that
// trivane-sim serves as the emulated expander's debug serial port, finds the
// Gen3 debug monitor, loads the bootstrap the build made (or finds it already
// running), and runs one command line. Each case is a command line, its exit
// status and the lines it must print, one after the other.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "../frontend/runBinary.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Stands for the serial device's path in arguments and expected lines.
const std::string kPort = "<port>";
// Any lines may stand here.
const std::string kGap = "<gap>";

// Selects how runCase launches the program: Monitor runs the command under test directly on a
// fresh emulator, Bootstrap wraps it in a shell script that runs another command first.
enum class Start { Monitor, Bootstrap };
// Describes what the command under test sees in QUARN_SUPPORT_FILES: Found is the build's
// TRIVANE_SUPPORT_DIR, Missing is the variable unset. A first run under Start::Bootstrap gets the
// directory either way, since it has to load the bootstrap.
enum class Support { Found, Missing };

// One row of expectations, filled by position in cases(), so a new field in the middle shifts
// every initialiser after it. runCase uses sim to args to launch the program; checkRun compares
// the result with status, lines and absent.
struct Case {
    const char* name;
    Lines sim;      // trivane-sim device and fault options before --serial
    Lines fault;    // serial faults (after --serial)
    Start start;    // Bootstrap: a first run leaves the bootstrap running
    Support support;
    Lines args;     // the program's command line
    // Rows write the program's full code masked to a byte: 4134 & 0xFF is 38 and 4136 & 0xFF is
    // 40.
    int status;     // as the shell sees it (low eight bits)
    // Compared as whole lines, so leading blanks, trailing blanks and tabs count. A kGap entry
    // ends one run of adjacent lines and lets the next begin anywhere later.
    Lines lines;    // must appear in this order, one right after the other
    // Searched for as substrings of the raw output, so part of a line is enough. checkRun does not
    // put the real port into these, so a <port> here would be looked for literally.
    Lines absent;   // texts that must not appear anywhere
};

// Takes the text by value and edits that copy, so the shared rows in cases() keep their
// placeholder for the next run, which has another path.
std::string replacePort(std::string text, const std::string& port) {
    // The search resumes after the inserted path, not at its start, so a path that itself held the
    // placeholder could not make the loop run forever.
    for (size_t at = text.find(kPort); at != std::string::npos; at = text.find(kPort, at + port.size()))
        text.replace(at, kPort.size(), port);
    return text;
}

// Cuts expected at each kGap and looks for the pieces in order, each starting where the previous
// one ended. With output A, B, C, D and expected A, B, <gap>, D, the first piece matches at index
// 0, the search moves to index 2, and D is found at index 3. Taking the earliest match is enough,
// because it leaves the most lines for the pieces that follow.
bool hasBlock(const Lines& lines, const Lines& expected) {
    auto from = lines.begin();
    auto start = expected.begin();
    while (start != expected.end()) {
        const auto end = std::find(start, expected.end(), kGap);
        const auto found = std::search(from, lines.end(), start, end);
        // An empty piece, from a leading or doubled gap, matches where the search stands. At the
        // end of the output that position equals lines.end() too, so the second test keeps it from
        // counting as a failure.
        if (found == lines.end() && start != end) return false;
        from = found + (end - start);
        // Steps over the gap marker itself. At the end of expected there is no marker to skip, and
        // adding one would move past the end iterator.
        start = end == expected.end() ? end : end + 1;
    }
    return true;
}

const Lines kVantor = {"--profile", "vantor"};
const Lines kSkiv = {"--profile", "skiv"};
// Kept with the placeholder because the path is new for each run; checkRun fills it in just before
// comparing.
const char* const kMonitorFound = "INFO: <port> port baudrate and settings are 115200,8,N,1.";
const char* const kBootstrapFound = "INFO: <port> port baudrate and settings are 57600,8,N,1.";
// Shared by the cases where the program gets no usable answer on the line. The entries contain no
// gap, so all five must appear next to each other, trailing blanks included.
const Lines kCommunicationFailure = {" **** ERROR **** Quarn cannot communicate using debug serial (<port>) port ",
                                     " Please check the ", "\t1) Jumper settings", "\t2) Cable connection",
                                     "\t3) reset the board and retry "};

// The table is built on the first call and lives until the program ends. In register and memory
// lines the text after the two tabs is the value's printable bytes: 0x5000CCAB shows P for 0x50
// and nothing for 00, CC and AB, while 0x00001000 shows nothing at all.
const std::vector<Case>& cases() {
    static const std::vector<Case> kCases = {
        {"ExpLoadsTheBootstrap", kVantor, {}, Start::Monitor, Support::Found,
         {"-s", kPort, "get", "exp"}, 0,
         {kMonitorFound, "", "INFO: Bootstrap is not present on board.", "", kGap, kBootstrapFound, kGap,
          "Expander: TRIVANE-EXP48 (Sorvan1)", kGap, "            Expander: TRIVANE-EXP48 (Sorvan1) B0",
          "         SAS Address: 5000CCAB:00001000", "Enclosure Logical Id: 500C0FFE:E0001000",
          "Component Identifier: 0x0230", "  Component Revision: 0x01"},
         {"          IP Address:"}},
        {"ExpWithTheBootstrapRunning", kVantor, {}, Start::Bootstrap, Support::Missing,
         {"-s", kPort, "get", "exp"}, 0,
         {"Initializing Interface..", kBootstrapFound, kGap, "            Expander: TRIVANE-EXP48 (Sorvan1) B0",
          "         SAS Address: 5000CCAB:00001000"},
         {"Downloading the Bootstrap", "Unable to locate"}},
        {"SkivExp", kSkiv, {}, Start::Monitor, Support::Found,
         {"-s", kPort, "get", "exp"}, 0,
         {"            Expander: TRIVANE-SKV24 (Tesmir1) C0", "         SAS Address: 5000CCAB:00002000",
          "Enclosure Logical Id: 500C0FFE:E0002000", "Component Identifier: 0x0238", "  Component Revision: 0x02"},
         {}},
        {"Avail", kVantor, {}, Start::Bootstrap, Support::Found,
         {"-s", kPort, "get", "avail"}, 0,
         {"Expander: TRIVANE-EXP48 (Sorvan1)", "", "", "1) TRIVANE-EXP48 (Sorvan1) (5000CCAB:00001000)  "},
         {"2) "}},
        // No region designated over this port: a refusal, not a success.
        {"VerNeedsARegion", kVantor, {}, Start::Bootstrap, Support::Found,
         {"-s", kPort, "get", "ver"}, 4134 & 0xFF,
         {" You must specify a region."},
         {"Firmware Region Version", "Unable to retrieve version.", "does not contain valid firmware"}},
        {"VerOfRegion0", kVantor, {}, Start::Bootstrap, Support::Found,
         {"-s", kPort, "get", "ver", "0"}, 0,
         {"Firmware Region Version: 01.02.00.05 "},
         {}},
        {"VerOfTheManufacturingRegion", kVantor, {}, Start::Bootstrap, Support::Found,
         {"-s", kPort, "get", "ver", "3"}, 0,
         {"\tMFG Version           :\t02.07"},
         {}},
        {"VerBeyondTheTable", kVantor, {}, Start::Bootstrap, Support::Found,
         {"-s", kPort, "get", "ver", "7"}, 4134 & 0xFF,
         {"Invalid Region Index Provided."},
         {"does not contain valid firmware"}},
        {"RegionTableWithoutDesignatedRegions", kVantor, {}, Start::Bootstrap, Support::Found,
         {"-s", kPort, "get", "region"}, 0,
         {"\tRegion Id is    0    \tBase Addr is    0x10000000    \tSize is    0x00100000",
          "\tRegion Id is    1    \tBase Addr is    0x10100000    \tSize is    0x00100000",
          "\tRegion Id is    2    \tBase Addr is    0x10200000    \tSize is    0x00010000",
          "\tRegion Id is    3    \tBase Addr is    0x10210000    \tSize is    0x00010000",
          "\tRegion Id is    4    \tBase Addr is    0x10220000    \tSize is    0x00020000"},
         {"\tRegion Id is    5"}},
        {"RegistersAsWords", kVantor, {}, Start::Bootstrap, Support::Found,
         {"-s", kPort, "get", "reg", "0xC0000048", "2"}, 0,
         {"0xC0000048: 0x5000CCAB\t\tP", "0xC000004C: 0x00001000\t\t"},
         {}},
        {"UnalignedMemoryReadsTheDwordsAround", kVantor, {}, Start::Bootstrap, Support::Found,
         {"-s", kPort, "get", "mem", "0xC0000049", "1"}, 0,
         {"0xC0000049: 0x005000CC\t\tP"},
         {}},
        {"ChipSignatureFromTheMonitorState", kVantor, {}, Start::Monitor, Support::Found,
         {"-s", kPort, "get", "reg", "0xC380002C"}, 0,
         {"0xC380002C: 0x02300100\t\t0"},
         {}},
        {"SinglePhy", kVantor, {}, Start::Bootstrap, Support::Found,
         {"-s", kPort, "get", "phy", "1"}, 0,
         {"                 SAS Address: 5000ccab00001000", "              Phy Identifier: 01", kGap,
          "        Attached SAS Address: 5000ccab0000a000", "     Attached Phy Identifier: 01",
          "        Attached Device Type: Expander"},
         {}},
        {"Ports", kVantor, {}, Start::Bootstrap, Support::Found,
         {"-s", kPort, "get", "port"}, 0,
         {"Port Id    Number of Phy(s)        Attached SAS Address            Phy Id(s)", kGap,
          " 00            04                   5000CCAB:0000A000             00-01-02-03",
          " 01            02                   500605B0:00C0FFE0             04-05      "},
         {}},
        {"AttachedDevices", kVantor, {}, Start::Bootstrap, Support::Found,
         {"-s", kPort, "get", "attach"}, 0,
         {"Expander     5000CCAB:0000A000     00-01-02-03  5000CCAB:00001000  00-01-02-03",
          "End          500605B0:00C0FFE0     00-01        5000CCAB:00001000  04-05      "},
         {}},
        {"ZoneGroups", kVantor, {}, Start::Bootstrap, Support::Found,
         {"-s", kPort, "get", "zgrp"}, 0,
         {"Phy 03 -> Zone Group 1", "Phy 04 -> Zone Group 8", "Phy 05 -> Zone Group 8"},
         {}},
        {"ZonePermissions", kVantor, {}, Start::Bootstrap, Support::Found,
         {"-s", kPort, "get", "zperm", "1"}, 0,
         {"", "Zone Group [1] Permissions:", "Zone Group 0", "Zone Group 1"},
         {}},
        {"RamdebugFromTheMonitor", kVantor, {}, Start::Monitor, Support::Missing,
         {"-s", kPort, "down", "ram", "<image>", "-y"}, 0,
         {kMonitorFound, "INFO: FLASH mode is 16-bit.", "INFO: Watchdog is already disabled.", "",
          "Downloading File....Download Complete.", "Post-validating....Post-Validation of image is successful.", "",
          "Download Successful."},
         {"Downloading the Bootstrap", "ERROR"}},
        {"RamdebugMovesTheRunningBootstrapFirst", kVantor, {}, Start::Bootstrap, Support::Missing,
         {"-s", kPort, "down", "ram", "<image>", "-y"}, 0,
         {kBootstrapFound,
          "INFO: FLASH mode is 16-bit.INFO: Modifying COM port baudrate and settings to 115200,8,N,1.INFO: COM port "
          "baudrate and settings are 115200,8,N,1.",
          "INFO: Watchdog is already disabled.", "", "Downloading File....Download Complete.",
          "Post-validating....Post-Validation of image is successful.", "", "Download Successful."},
         {"ERROR"}},
        {"RamdebugFileMissing", kVantor, {}, Start::Monitor, Support::Missing,
         {"-s", kPort, "down", "ram", "/tmp/noSuchRamdebugImage.bin", "-y"}, 4136 & 0xFF,
         {"INFO: FLASH mode is 16-bit.File \"/tmp/noSuchRamdebugImage.bin\" not found."},
         {"Download Successful."}},
        {"BootstrapFileMissing", kVantor, {}, Start::Monitor, Support::Missing,
         {"-s", kPort, "get", "exp"}, 12,
         {"", "**** ERROR **** Unable to locate bstrapVantorSkiv.bin",
          "This file must either reside in the current directory, or the environment variable QUARN_SUPPORT_FILES "
          "needs to be set up to direct Brisel/Morlet to its present location.",
          "Please refer readmeBrisel.txt/readmeMorlet.txt files for more details", kGap,
          "ERROR: Failed to download the Bootstrap", kGap, "Failed to Initialize Communication!"},
         {"            Expander:"}},
        {"SilentLine", kVantor, {"--serial-fault", "silence"}, Start::Monitor, Support::Found,
         {"-s", kPort, "get", "exp"}, 12,
         kCommunicationFailure,
         {"            Expander:"}},
        {"LineDropsDuringTheBootstrapLoad", kVantor, {"--serial-fault", "drop=40"}, Start::Monitor, Support::Found,
         {"-s", kPort, "get", "exp"}, 12,
         {"ERROR: FAILED to receive % response after Dword write during download", "ERROR: Download Bootstrap failed.",
          "ERROR: Failed to download the Bootstrap", kGap, "Failed to Initialize Communication!"},
         {"            Expander:"}},
        {"ConsoleAtTheWrongSpeed", kVantor, {"--serial-fault", "wrong-speed"}, Start::Monitor, Support::Found,
         {"-s", kPort, "get", "exp"}, 12,
         kCommunicationFailure,
         {"            Expander:"}},
        {"ShortRepliesAreNotValues", kVantor, {"--serial-fault", "readlen=3"}, Start::Monitor, Support::Found,
         {"-s", kPort, "get", "exp"}, 18,
         {"**** ERROR **** Unable to get SAS address**** Quarn is unable to get Expanders detail  FAILED****"},
         {"            Expander:"}},
    };
    return kCases;
}

// A scratch directory holding the serial device's link and the ramdebug
// image.
class Scratch {
public:
    // mkdtemp rewrites the X characters in place, so the pattern has to be a writable array and
    // not a pointer to a literal. If it fails, root_ stays empty, which the destructor checks.
    Scratch() {
        char pattern[] = "/tmp/trivaneSerialXXXXXX";
        if (mkdtemp(pattern) != nullptr) root_ = pattern;
    }
    ~Scratch() {
        // The overload taking an error_code reports a failed removal through it instead of
        // throwing, which matters in a destructor: an exception leaving one ends the test program.
        std::error_code ignored;
        if (!root_.empty()) fs::remove_all(root_, ignored);
    }
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

// The support-files variable for one run, put back afterwards.
class SupportFilesVariable {
public:
    // Changes the environment of the whole test process, so the object has to stay alive until the
    // run it was made for has finished.
    explicit SupportFilesVariable(Support support) {
        // The old value is copied into a string because the pointer from getenv may become invalid
        // once setenv or unsetenv changes the variable.
        if (const char* v = getenv("QUARN_SUPPORT_FILES")) saved_ = v, had_ = true;
        if (support == Support::Found) {
            setenv("QUARN_SUPPORT_FILES", TRIVANE_SUPPORT_DIR, 1);
        } else {
            unsetenv("QUARN_SUPPORT_FILES");
        }
    }
    // Tells a variable that was unset from one that was set to an empty string, so each is put
    // back as it was found.
    ~SupportFilesVariable() {
        if (had_) {
            setenv("QUARN_SUPPORT_FILES", saved_.c_str(), 1);
        } else {
            unsetenv("QUARN_SUPPORT_FILES");
        }
    }

private:
    std::string saved_;
    bool had_ = false;
};

// Names the case in gtest's messages instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Holds no state of its own; everything a test needs comes from its Case parameter, so the cases
// do not depend on each other's order.
class SerialEndToEnd : public ::testing::TestWithParam<Case> {};

// Runs a case. With Start::Bootstrap, `firstRun` (the words after
// "-s <port>") runs first on the same emulator and must succeed.
BinaryRun runCase(const Case& c, const std::string& firstRun, std::string& port) {
    // The directory goes away when this function returns. The caller then uses port only as text
    // for matching output, not as a path to open.
    Scratch scratch;
    port = (scratch.root() / "ttyExp0").string();
    const std::string image = (scratch.root() / "ramdebug.bin").string();
    {
        // An image whose size is not a whole number of blocks.
        std::ofstream out(image, std::ios::binary);
        // The bytes run 3, 10, 17 and so on; as 7 is odd, every 256 consecutive bytes hold each
        // value once, which exposes shifted or repeated blocks. 10000 is 39 times 256 plus 16. The
        // surrounding braces close the stream, so the image is fully written before the program
        // reads it.
        for (int i = 0; i < 10000; ++i) out.put(static_cast<char>((i * 7 + 3) & 0xFF));
    }

    // Built in the order the emulator's command line needs: device options, the serial port, its
    // faults, and last, for Start::Bootstrap, the command to run after "--".
    Lines sim = c.sim;
    sim.insert(sim.end(), {"--serial", port});
    sim.insert(sim.end(), c.fault.begin(), c.fault.end());
    Lines args;
    // The image marker is replaced only when it is the whole argument, whereas the port marker is
    // replaced anywhere inside one.
    for (const std::string& a : c.args) args.push_back(a == "<image>" ? image : replacePort(a, port));

    // Both commands run under one emulator, since a second emulator would start without the
    // bootstrap. The port and firstRun are spliced in unquoted: the shell splits "get avail" into
    // two words, and the path must hold no blanks. Exit status 99, which no row expects, marks a
    // failed first run. After the shift drops "--", "$@" is the program with its arguments, and
    // exec hands its exit status straight through.
    if (c.start == Start::Bootstrap) {
        // A first run loads the bootstrap (the build's support file); the
        // command under test then meets it running on the same emulator.
        const std::string script =
            "\"$2\" -q -s " + port + " " + firstRun + " >/dev/null 2>&1 || exit 99; shift; "
            "QUARN_SUPPORT_FILES=" + (c.support == Support::Found ? std::string(TRIVANE_SUPPORT_DIR) : "") +
            "; [ -n \"$QUARN_SUPPORT_FILES\" ] && export QUARN_SUPPORT_FILES || unset QUARN_SUPPORT_FILES; "
            "exec \"$@\"";
        // The program and its arguments follow as "$1" ("--"), "$2", ...
        sim.insert(sim.end(), {"--", "/bin/sh", "-c", script, "sh"});
    }
    // With Start::Bootstrap the first run needs the support files even if the case says Missing;
    // the script applies c.support afterwards, for the second command. The old value returns when
    // this function ends, after the run in the return statement is over.
    const SupportFilesVariable variable(c.start == Start::Bootstrap ? Support::Found : c.support);
    return runTrivaneUnderSim(TRIVANE_SIM, sim, args);
}

// Uses EXPECT throughout, so one run reports every mismatch together, each with the full output.
// The port must be the one runCase filled in for this same run, or the expected lines will name
// another path.
void checkRun(const Case& c, const BinaryRun& run, const std::string& port) {
    const Lines lines = linesOf(run.out);
    Lines expected;
    for (const std::string& l : c.lines) expected.push_back(replacePort(l, port));
    // Checked apart from the exit status so that a program killed by a signal is reported as such.
    EXPECT_EQ(run.signal, 0) << run.out;
    EXPECT_EQ(run.exitStatus, c.status) << run.out;
    EXPECT_TRUE(hasBlock(lines, expected)) << run.out;
    for (const std::string& text : c.absent) EXPECT_EQ(run.out.find(text), std::string::npos) << text << "\n" << run.out;
}

// Runs once for each row of cases(). The first command, "get avail", matters only to rows with
// Start::Bootstrap; the others never run it.
TEST_P(SerialEndToEnd, CommandLine) {
    const Case& c = GetParam();
    std::string port;
    const BinaryRun run = runCase(c, "get avail", port);
    checkRun(c, run, port);
}

// The last argument turns the row's name into the test's suffix, as in
// Serial/SerialEndToEnd.CommandLine/SinglePhy. GoogleTest needs these names to be unique and made
// of letters, digits or underscores, so new rows must keep to that.
INSTANTIATE_TEST_SUITE_P(Serial, SerialEndToEnd, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Words written with set read back through the bootstrap, a register set
// through it, and the console switch that needs a reset while the bootstrap
// runs.
TEST(SerialEndToEndSet, WritesReadBackAndTheConsoleSwitch) {
    // Adds a first command of its own to a Case, where the parameterised test uses the same one
    // for all rows.
    struct SetCase {
        Case c;
        std::string firstRun;
    };
    // In the first two rows firstRun does the write and the case's own command reads it back in a
    // second process, so a match shows that the emulator kept the value. 0x11223344 also prints as
    // "3D, since 0x22, 0x33 and 0x44 are those characters and 0x11 is not printable. The empty
    // firstRun belongs to a Start::Monitor row, which ignores it.
    const std::vector<SetCase> setCases = {
        {{"SetMem", kVantor, {}, Start::Bootstrap, Support::Found, {"-s", kPort, "get", "mem", "0x4400", "2"}, 0,
          {"0x00004400: 0x11223344\t\t\"3D", "0x00004404: 0x55667788\t\tUfw"}, {}},
         "set mem 0x4400 0x11223344 0x55667788 -y"},
        {{"SetReg", kVantor, {}, Start::Bootstrap, Support::Found, {"-s", kPort, "get", "reg", "0x42400018"}, 0,
          {"0x42400018: 0x00000080\t\t"}, {}},
         "set reg 0x42400018 0x00000080 -y"},
        {{"SetSmartCliFromTheMonitor", kVantor, {}, Start::Monitor, Support::Found,
          {"-s", kPort, "set", "smartcli", "-y"}, 0, {kMonitorFound, "INFO: FLASH mode is 16-bit.Set SmartCli successful."},
          {"Downloading the Bootstrap"}},
         ""},
        {{"SetSmartCliWithTheBootstrapRunning", kVantor, {}, Start::Bootstrap, Support::Found,
          {"-s", kPort, "set", "smartcli", "-y"}, 56,
          {"INFO: The expander must be reset before executing \"set smartcli\" command.", "",
           "Failed setting SmartCli."},
          {"Set SmartCli successful."}},
         "get avail"},
    };
    for (const SetCase& s : setCases) {
        // All rows share one test here, so the trace is what tells a reader which row a failure
        // came from.
        SCOPED_TRACE(s.c.name);
        std::string port;
        const BinaryRun run = runCase(s.c, s.firstRun, port);
        checkRun(s.c, run, port);
    }
}

// Command lines refused before any port is opened.
TEST(SerialEndToEndRefusals, WithoutAnEmulator) {
    // Lines are compared as written, with no placeholder replaced, because these rows name fixed
    // paths.
    struct Refusal {
        Lines args;
        int status;
        Lines lines;
    };
    // Each row needs at least three arguments with the command word third, since the loop below
    // reads args[2]. The down rows are refused with 4134 & 0xFF, which is 38, and the get rows end
    // with 12.
    const std::vector<Refusal> refusals = {
        {{"-e", "127.0.0.231", "down", "ram", "image.bin"}, 4134 & 0xFF,
         {"", "ERROR: This feature is supported only for debug serial interface i.e. -s option.",
          "Invalid Option check -h for help."}},
        {{"-s", "/tmp/ttyNoSuchPort", "down", "ram", "image.bin", "-r"}, 4134 & 0xFF,
         {"", "ERROR: Any kind of reset operation is not allowed with \"down ram\" command.", "",
          "Invalid Option check -h for help."}},
        {{"-s", "/dev/tty", "get", "exp"}, 12,
         {" **** ERROR **** Quarn cannot communicate using debug serial (/dev/tty) port "}},
        {{"-s", "/dev/ttyS", "get", "exp"}, 12,
         {" **** ERROR **** Quarn cannot communicate using debug serial (/dev/ttyS) port "}},
        {{"-s", "/tmp/ttyNoSuchPort", "get", "exp"}, 12,
         {"**** ERROR **** /tmp/ttyNoSuchPort port does not exist"}},
    };
    for (const Refusal& r : refusals) {
        // Starts the program directly, with no emulator, so nothing answers on any of these paths.
        const BinaryRun run = runTrivane(r.args);
        EXPECT_EQ(run.exitStatus, r.status) << run.out;
        EXPECT_TRUE(hasBlock(linesOf(run.out), r.lines)) << run.out;
        // Demands something only of the down rows, which must stop before the interface is
        // initialised. For the get rows both sides are the same search, so the text may be there
        // or not.
        EXPECT_EQ(run.out.find("Initializing Interface"), r.args[2] == "down" ? std::string::npos
                                                                              : run.out.find("Initializing Interface"))
            << run.out;
    }
}

}  // namespace

// A close that cannot put the bootstrap back at 57600 after a bulk upload at
// 115200 says so, and the run that did its work reports the failure. The
// line goes dead during that restore: the first run counts the bytes the
// emulated port sends, the second cuts them off a little before the end.
TEST(SerialEndToEndClose, ARestoreThatFailsIsReportedAndTheExitIsNotZero) {
    // Shared by both runs, so they use the same port path and the same upload file, and the
    // directory is removed after the second.
    Scratch scratch;
    const std::string port = (scratch.root() / "ttyExp0").string();
    const std::string counts = (scratch.root() / "counts").string();
    const std::string upload = (scratch.root() / "log.bin").string();
    // Both runs get identical arguments. The byte count from the first can place the cut in the
    // second only if the port sends the same traffic up to that point.
    const Lines args = {"-y", "-s", port, "up", "log", upload, "4"};
    const SupportFilesVariable variable(Support::Found);
    // The first run must not print this text and the second must, which ties the message to the
    // failed restore.
    const std::string left = "The bootstrap was left at 115200 baud; the next open finds it there.";

    const BinaryRun whole = runTrivaneUnderSim(TRIVANE_SIM, {"--profile", "vantor", "--serial", port,
                                                             "--serial-counts", counts}, args);
    // Stops the test here on failure, because a byte count from an incomplete run would put the
    // cut in the wrong place.
    ASSERT_EQ(whole.exitStatus, 0) << whole;
    EXPECT_EQ(whole.out.find(left), std::string::npos) << whole;
    std::ifstream in(counts);
    std::string device, received, sent;
    // Starting at zero means a missing or short counts file fails the size check below instead of
    // comparing an unset value.
    uint64_t receivedCount = 0, sentCount = 0;
    in >> device >> received >> receivedCount >> sent >> sentCount;
    // The restore (a bootstrap load through the monitor) has the port send
    // well over a thousand bytes after the upload's last.
    ASSERT_GT(sentCount, 2000u) << "no serial counts";

    // If the first run counted 5000 bytes, the line goes dead after 4300, within the last 700 and
    // so inside the restore. The earlier check for more than 2000 also keeps this unsigned
    // subtraction from wrapping round.
    const BinaryRun cut = runTrivaneUnderSim(
        TRIVANE_SIM,
        {"--profile", "vantor", "--serial", port, "--serial-fault", "drop=" + std::to_string(sentCount - 700)}, args);
    // The dead line has to end in a reported error and a normal exit, not a crash.
    EXPECT_EQ(cut.signal, 0) << cut;
    // Shows that the cut came after the upload had finished, so the failure below belongs to the
    // close and not to the transfer.
    EXPECT_NE(cut.out.find("Upload Completed."), std::string::npos) << cut;
    EXPECT_NE(cut.out.find(left), std::string::npos) << cut;
    // Matched letter for letter against what the program prints, so the spelling here has to
    // follow the program's message.
    EXPECT_NE(cut.out.find("Falied to close quarn instance."), std::string::npos) << cut;
    // The upload itself succeeded, so this status can come only from the failed close.
    EXPECT_EQ(cut.exitStatus, 1) << cut;
}
