// set, reset, get log, get trace and -d end to end: the program against
// expanders emulated by trivane-sim, over the in-band, Ethernet and debug
// serial interfaces. A case is a shell script run under the emulator, so
// that one emulated expander sees several commands (a write, then the read
// that shows it landed); the emulator's own log and trace generators decide
// what the expander holds.
//
// TRIVANE_BIN is /bin/sh for this test; TRIVANE_PROGRAM is the program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../common/loopback.h"
#include "../frontend/runBinary.h"

namespace {

using Lines = std::vector<std::string>;

const std::string kProgram = TRIVANE_PROGRAM;
const std::string kInband = "-i 0x5000CCAB00001000";
// One debug serial port per process, so that two builds' runs of this test
// do not meet.
const std::string kSerialPort = "/tmp/trivaneSetlogTty" + std::to_string(getpid());

struct Case {
    const char* name;
    // An empty list runs the program without the emulator, for cases that need no expander.
    Lines sim;           // trivane-sim device options
    std::string script;  // T is the program, I the in-band option, S the serial port
    // The shell sees only the low eight bits, so a result of -1 is expected as 255. Where a script
    // echoes status=$?, the earlier command's status is checked in `lines`, and this field belongs
    // to the command that reads back.
    int status;          // of the script's last command, as the shell sees it
    Lines lines;         // each must be a substring of a line, in this order
    Lines absent = {};   // substrings no line may hold
    int dashes = -1;     // decoded entries (their closing lines), when checked
};

// True when each of `expected` stands in a line of `lines`, in order.
bool inOrder(const Lines& lines, const Lines& expected, std::string& missing) {
    // `at` moves only forward, so a text that appears too early counts as missing. An empty
    // `expected` is met by any output.
    size_t at = 0;
    for (const std::string& e : expected) {
        while (at < lines.size() && lines[at].find(e) == std::string::npos) ++at;
        if (at == lines.size()) {
            missing = e;
            return false;
        }
        // Steps past the matched line, so each expected text needs a line of its own; two texts
        // that stand on the same output line cannot both be listed.
        ++at;
    }
    return true;
}

std::string supportDir() { return TRIVANE_SUPPORT_DIR; }

BinaryRun runScript(const Lines& sim, const std::string& script) {
    // The variables are set in the same shell string, ahead of the script, so every command of a
    // case uses the same program and port. The support directory has to be exported, since the
    // program can see only exported variables.
    const std::string prelude = "T=" + kProgram + "; I='" + kInband + "'; S=" + kSerialPort +
                                "; QUARN_SUPPORT_FILES=" + supportDir() + "; export QUARN_SUPPORT_FILES; ";
    if (sim.empty()) return runTrivane({"-c", prelude + script});
    return runTrivaneUnderSim(TRIVANE_SIM, sim, {"-c", prelude + script});
}

// Runs one case and checks its status, the ordered lines, the forbidden texts and, when asked, the
// number of decoded entries. These are EXPECTs, so one failure does not hide the others, and each
// prints the whole run.
void check(const Case& c) {
    SCOPED_TRACE(c.name);
    const BinaryRun r = runScript(c.sim, c.script);
    const Lines lines = linesOf(r.out);
    EXPECT_EQ(r.exitStatus, c.status) << r;
    std::string missing;
    EXPECT_TRUE(inOrder(lines, c.lines, missing)) << "missing \"" << missing << "\"\n" << r;
    // Searches the raw output and not the split lines, so control characters and text of any
    // position are found.
    for (const std::string& a : c.absent) EXPECT_EQ(r.out.find(a), std::string::npos) << a << "\n" << r;
    if (c.dashes >= 0) {
        int n = 0;
        // The comparison yields 0 or 1. The line must equal the dashes exactly, so dashes inside
        // longer text are not counted.
        for (const std::string& l : lines) n += l == "-------------------------------------------";
        EXPECT_EQ(n, c.dashes) << r;
    }
}

std::string eth(const char* address) { return std::string("-e ") + address; }

// --- set and reset over the in-band interface ---

TEST(SetResetInband, Commands) {
    // A case that writes also reads back in the same script, because one case is one run of the
    // emulator and the next starts its own.
    const Lines vantor = {"--profile", "vantor"};
    // Data words are hexadecimal with or without 0x, so 55 is read back as 0x00000055. All of them
    // are parsed before the first write: with G2 in second place, the first word is not written
    // either. The read-only check looks at the whole span: from 0x0FFFFFF8 three words end with
    // the one at 0x10000000, the window's base, and are refused, while two end at 0x0FFFFFFC and
    // go to the expander. The reset cases write AA first, so that a zero read back proves that RAM
    // was cleared.
    const std::vector<Case> cases = {
        {"set mem writes the words in order", vantor,
         "$T $I set mem 0x70000 11223344 55 0xAABBCCDD -y; echo status=$?; $T $I get mem 0x70000 0x10", 0,
         {"Set successful.", "status=0", "0x00070000: 0x11223344", "0x00070004: 0x00000055",
          "0x00070008: 0xAABBCCDD", "0x0007000C: 0x00000000"}},
        {"set reg writes like set mem", vantor,
         "$T $I set reg 0x70010 CAFE -y; echo status=$?; $T $I get reg 0x70010 4", 0,
         {"Set successful.", "status=0", "0x00070010: 0x0000CAFE"}},
        {"a bad data word writes nothing", vantor,
         "$T $I set mem 0x70000 1 G2 -y; echo status=$?; $T $I get mem 0x70000 4", 0,
         {"Invalid data (dword) -- \"G2\"", "status=38", "0x00070000: 0x00000000"}, {"Set successful."}},
        {"a bad address", vantor, "$T $I set mem 0xZZ 1 -y", 38, {"Invalid memory address -- \"0xZZ\""}, {}},
        {"the flash window's base is read-only", vantor, "$T $I set mem 0x10000000 1 -y", 38,
         {"Unable to write to expander", "Attempting to write on Read-only region."}, {"Set successful."}},
        {"so is its end", vantor, "$T $I set mem 0x10400000 1 -y", 38, {"Attempting to write on Read-only region."}, {}},
        {"a write that starts below the window and runs into it", vantor, "$T $I set mem 0x0FFFFFF8 1 2 3 -y", 38,
         {"Unable to write to expander", "Attempting to write on Read-only region."}, {"Set successful."}},
        // The same start with its last word below the window goes to the
        // expander (which has no memory there).
        {"one whose last word stops short of it", vantor, "$T $I set mem 0x0FFFFFF8 1 2 -y", 24,
         {"Unable to write to expander"}, {"Attempting to write on Read-only region."}},
        {"the operator says no", vantor, "printf 'n\\n' | $T $I set mem 0x70000 1", 39,
         {"Are you sure you want to set memory data?(y/n):", "Set operation aborted by user."}, {"Set successful."}},
        {"the operator says yes", vantor, "printf 'y\\n' | $T $I set mem 0x70000 1", 0, {"Set successful."}, {}},
        {"a write the expander refuses is not done", vantor, "$T $I set mem 0x20000000 1 -y", 24,
         {"Unable to write to expander"}, {"Set successful."}},
        {"-r after set mem resets the chip: RAM is cleared", vantor,
         "$T $I set mem 0x70000 AA -y -r; echo status=$?; $T $I get mem 0x70000 4", 0,
         {"Set successful.", "Expander reset request successfully sent to expander.", "status=0",
          "0x00070000: 0x00000000"}},
        {"-w after set mem resets through the watchdog", vantor,
         "$T $I set mem 0x70000 AA -y -w; echo status=$?; $T $I get mem 0x70000 4", 0,
         {"Set successful.", "Expander reset request successfully sent to expander.", "status=0",
          "0x00070000: 0x00000000"}},
        {"set smartcli needs the debug serial port", vantor, "$T $I set smartcli -y", 38,
         {"ERROR: This feature is supported only for debug serial interface i.e. -s option."}, {}},
        {"reset exp resets the chip", vantor,
         "$T $I set mem 0x70000 AA -y; $T $I reset exp -y; echo status=$?; $T $I get mem 0x70000 4", 0,
         {"Expander reset request successfully sent to expander.", "status=0", "0x00070000: 0x00000000"}},
        {"reset exp declined", vantor, "printf 'n\\n' | $T $I reset exp", 39,
         {"Are you sure you want to reset Expander?(y/n):", "Reset operation aborted by user"},
         {"successfully sent"}},
        {"reset phy counts one more change", vantor,
         "$T $I get phy 8; $T $I reset phy 8 -y; echo status=$?; $T $I get phy 8", 0,
         {"Phy Change Count: 1", "Phy [8] reset successful.", "Phy reset successful.", "status=0",
          "Phy Change Count: 2"}},
        {"reset phy in-band needs a number", vantor, "$T $I reset phy -y", 38,
         {"Reset phy using INBAND interface Phy Id is mandatory"}, {"Initializing Interface."}},
        {"reset phy 60", vantor, "$T $I reset phy 60 -y", 1, {"Invalid Phy ID.", "Unable to Reset Phy."}, {}},
        {"reset phy of a virtual phy", {"--profile", "skiv-tesmir6"}, "$T -i 0x5000CCAB00003000 reset phy 24 -y", 1,
         {"Invalid Phy ID.", "Unable to Reset Phy."}, {"reset successful"}},
        {"a phy whose reset never completes", {"--profile", "vantor:phyResetStuck=5"}, "$T $I reset phy 5 -y", 1,
         {"Unable to Reset Phy [5]", "Unable to Reset Phy."}, {"reset successful"}},
    };
    for (const Case& c : cases) check(c);
}

// --- get log and get trace over the in-band interface ---

TEST(LogTraceInband, Log) {
    // The states without entries differ. With log=empty, get log prints a message and returns 0,
    // while get log d returns 1; with log=erased nothing is printed and the status is 0; with
    // log=cleared the command fails with 1. The standard log has twelve entries, the last stamped
    // 0xfedcba9876543210, so that stamp and twelve closing lines show that none was lost. The
    // ragged buffer gives the same twelve, without its partial tail. The two forms show one value
    // differently: sequence -32768 in the text is 0xffff8000 in the decoded fields.
    const std::vector<Case> cases = {
        {"every field, negative ones included", {"--profile", "vantor"}, "$T $I get log", 0,
         {"Decoding the Log ", "         Time Stamp: 0x0000000100000000", "Log Entry Qualifier: 0x0100",
          "       Log Sequence: 0x0001", "           Log Code: 0x00010000", "          Log Class: 0x00",
          "      Argument Type: 0x00", "             Locale: 0x0002", "  Log Specific Data: 0x544F4F42\t BOOT",
          // the fourth entry's first word holds control bytes
          "  Log Specific Data: 0x1B41420D\t .BA.", "                   : 0x7F204180\t A",
          // the ninth: sequence -1 and class -1
          "       Log Sequence: 0xffffffff", "          Log Class: 0xffffffff",
          // the tenth: sequence and locale at their lowest, class -128
          "       Log Sequence: 0xffff8000", "          Log Class: 0xffffff80", "             Locale: 0xfffffffe",
          "          Log Class: 0x7f", "             Locale: 0xffff8000", "         Time Stamp: 0xfedcba9876543210"},
         {},
         12},
        {"the firmware's text", {"--profile", "vantor"}, "$T $I get log d", 0,
         {"    1 0x0000000100000000 code 0x00010000 class 0 BOOT 0x00000001",
          "   -1 0x0000000100001f40 code 0x00010008 class -1 FAUL 0x08080809",
          "-32768 0x0000000100002328 code 0x00010009 class -128 PANI 0x0909090a",
          "   12 0xfedcba9876543210 code 0x0001000b class 3 I2C. 0x0b0b0b0c"},
         {"Decoding the Log"}},
        {"an empty log", {"--profile", "vantor:log=empty"}, "$T $I get log", 0,
         {"There are no valid log entry in the log region."}, {"Decoding the Log"}, 0},
        {"an empty log's text", {"--profile", "vantor:log=empty"}, "$T $I get log d", 1,
         {"There are no valid log entry in the log region.", "Unable to Get Log data from Expander"}, {}},
        {"an erased log ends silently", {"--profile", "vantor:log=erased"}, "$T $I get log", 0, {},
         {"Decoding the Log", "There are no valid log entry"}, 0},
        {"a log just cleared: the expander serves nothing", {"--profile", "vantor:log=cleared"}, "$T $I get log", 1,
         {"Unable to Get Log data from Expander"}, {"Decoding the Log"}, 0},
        {"a buffer ending inside an entry", {"--profile", "vantor:log=ragged"}, "$T $I get log", 0,
         {"Decoding the Log ", "         Time Stamp: 0xfedcba9876543210"}, {}, 12},
        {"many entries", {"--profile", "vantor:log=count=2000"}, "$T $I get log", 0, {"Decoding the Log "}, {}, 2000},
        {"-r after get log", {"--profile", "vantor"}, "$T $I get log -r", 0,
         {"Decoding the Log ", "Expander reset request successfully sent to expander."}, {}, 12},
        {"a log saved by up log, decoded offline", {"--profile", "vantor"},
         "$T $I up log saved.log -y >/dev/null; $T -d saved.log get log", 0,
         {"Decoding the Log ", "         Time Stamp: 0xfedcba9876543210"}, {"Initializing Interface."}, 12},
        {"not over the debug serial port", {"--profile", "vantor"}, "$T -s $S get log", 41,
         {"Get log works only when FirmWare is ACTIVE"}, {"Initializing Interface."}},
    };
    for (const Case& c : cases) check(c);
}

TEST(LogTraceInband, Trace) {
    // Makes the emulator option that picks its trace, for example vantor:trace=hostile.
    auto trace = [](const char* kind) { return Lines{"--profile", std::string("vantor:trace=") + kind}; };
    // 255 is -1 as the shell sees it, for a trace that cannot be followed; a bad string index
    // gives 1. The strings are checked before any record is printed, so a wrong count leaves no
    // "firmware" line, while a bad record comes after the good lines before it. The hostile case
    // expects a line with 1023 letters and forbids 1024, which fixes the cut at exactly 1023. The
    // record with six arguments is skipped, and the record after it is still decoded.
    const std::vector<Case> cases = {
        {"every accepted conversion", trace("standard"), "$T $I get trace", 0,
         {"firmware 1.2.0.5 started", "booted from region 0", "no arguments here", "phy 0 link up at rate 11",
          "phy 1 link down", "phy  3 errors 0000BEEF 0x10 10", "temperature -5 C, fan 1200|", "owner 0x20000000 at OK",
          "mask 2345 short -1 long 4294967295 -1", "width [   42] [42   ] [00042] [-7] [007] 100%",
          "flash region 3 written"},
         {"**** ERROR"}},
        {"hostile format strings", trace("hostile"), "$T $I get trace", 0,
         {"write %n here", "string 0xdeadbeef and (nil)", "star %*d end", std::string(1023, 'A'),
          "too many 1 %d %d", "float %f and %e", "percent at end %", "escape .[2J bell . csi ..A end.",
          "**** ERROR **** Currently max 5 arguments are supported", "string 0x10 and %p"},
         {std::string(1024, 'A'), "six 1", "\x1b", "\x07", "\x9b", "\r"}},
        {"no records", trace("empty"), "$T $I get trace", 0, {}, {"**** ERROR", "Unable to get Trace"}},
        {"a count that does not match", trace("bad-count"), "$T $I get trace", 255,
         {"**** ERROR **** Number of strings are not Matching. Embedded strings header says #4 strings and available #3",
          "SubSystem = 1 ", "Unable to get Trace data from Expander"},
         {"firmware 1.2.0.5"}},
        {"a section as long as all of them", trace("bad-length"), "$T $I get trace", 255,
         {"Embedded String Length of a particular subsystem cannot be greater than Total Embedded Strings Length",
          "Unable to get Trace data from Expander"},
         {}},
        {"subsystem 7", trace("bad-subsystem"), "$T $I get trace", 255,
         {"firmware 1.2.0.5 started", "booted from region 0",
          "**** ERROR **** Currently FW is supporting only #6 subsystems", "Unable to get Trace data from Expander"},
         {"no arguments here"}},
        {"a string index beyond the table", trace("bad-index"), "$T $I get trace", 1,
         {"booted from region 0", "**** ERROR **** Invalid String Index",
          "**** ERROR **** String Index = 5 and Subsystem = 1", "Unable to get Trace data from Expander"},
         {"no arguments here"}},
        {"a record past the trace's end", trace("bad-record"), "$T $I get trace", 255,
         {"flash region 3 written", "Trace record runs beyond the trace length"}, {}},
        {"not over the debug serial port", trace("standard"), "$T -s $S get trace", 41,
         {"Get trace works only when FirmWare is ACTIVE"}, {}},
    };
    for (const Case& c : cases) check(c);
}

// --- the same over Ethernet ---

TEST(SetResetLogTraceEthernet, Commands) {
    // The address goes to the emulator here and to the program through eth(), so a case must use
    // the same loopback constant in both places.
    auto served = [](const char* address, const char* profile = "vantor") {
        return Lines{"--profile", profile, "--eth", address};
    };
    const std::string log = eth(loopback::SETLOG_LOG);
    const std::string text = eth(loopback::SETLOG_LOG_TEXT);
    const std::string tr = eth(loopback::SETLOG_TRACE);
    const std::string set = eth(loopback::SETLOG_SET);
    const std::string phy = eth(loopback::SETLOG_RESET_PHY);
    const std::string exp = eth(loopback::SETLOG_RESET_EXP);
    // Without a number, reset phy covers the real phys 0 to 47 over Ethernet, while in-band the
    // same command is refused. Phys 48 to 50 must not be mentioned. A phy that fails does not stop
    // the loop: 6 to 47 are still reset after 5, but the command ends with 1 and without the
    // closing "Phy reset successful." The change count of phy 8 reads 2 afterwards, as in the
    // in-band case, which shows that the reset reached the expander.
    const std::vector<Case> cases = {
        {"get log", served(loopback::SETLOG_LOG), "$T " + log + " get log", 0,
         {"Decoding the Log ", "       Log Sequence: 0xffff8000", "         Time Stamp: 0xfedcba9876543210"}, {}, 12},
        {"get log d", served(loopback::SETLOG_LOG_TEXT), "$T " + text + " get log d", 0,
         {"    1 0x0000000100000000 code 0x00010000 class 0 BOOT 0x00000001"}, {}},
        {"get trace", served(loopback::SETLOG_TRACE, "vantor:trace=hostile"), "$T " + tr + " get trace", 0,
         {"write %n here", "string 0xdeadbeef and (nil)", "star %*d end", "escape .[2J bell . csi ..A end."},
         {"\x1b", "\x07", "\x9b"}},
        {"set mem and read it back", served(loopback::SETLOG_SET),
         "$T " + set + " set mem 0x70000 11223344 55 -y; echo status=$?; $T " + set + " get mem 0x70000 8", 0,
         {"Set successful.", "status=0", "0x00070000: 0x11223344", "0x00070004: 0x00000055"}},
        {"reset phy of every real phy", served(loopback::SETLOG_RESET_PHY),
         "$T " + phy + " reset phy -y; echo status=$?; $T " + phy + " get phy 8", 0,
         {"Phy [0] reset successful.", "Phy [8] reset successful.",
          "Phy [47] reset successful.", "Phy reset successful.", "status=0", "Phy Change Count: 2"},
         {"Phy [48]", "Phy [49]", "Phy [50]"}},
        {"every real phy, one of which never completes its reset: not done",
         {"--profile", "vantor:phyResetStuck=5", "--eth", loopback::SETLOG_RESET_STUCK},
         "$T " + eth(loopback::SETLOG_RESET_STUCK) + " reset phy -y", 1,
         {"Phy [4] reset successful.", "Unable to Reset Phy [5]", "Phy [6] reset successful.",
          "Phy [47] reset successful.", "Unable to Reset Phy."},
         {"Phy reset successful."}},
        {"reset exp", served(loopback::SETLOG_RESET_EXP),
         "$T " + exp + " set mem 0x70000 AA -y; $T " + exp + " reset exp -y; echo status=$?; $T " + exp +
             " get mem 0x70000 4",
         0, {"Expander reset request successfully sent to expander.", "status=0", "0x00070000: 0x00000000"}},
    };
    for (const Case& c : cases) check(c);
}

// --- the debug serial port ---

TEST(SetResetSerial, Commands) {
    // The same path is S in the scripts, so the emulator and the program meet at one port.
    const Lines served = {"--profile", "vantor", "--serial", kSerialPort};
    auto locked = [&served](const char* fault) {
        // Works on a copy, so the fault is added for one case and `served` stays as it is for the
        // others.
        Lines l = served;
        l.insert(l.end(), {"--serial-fault", fault});
        return l;
    };
    // refuse=0x70004 makes the second of three words fail: 0x11 is in memory, while 0x22 and 0x33
    // are not, and the status is 1. Set mem leaves its bootstrap in the expander's RAM, and set
    // smartcli goes through the debug monitor, so after a set mem it is turned away with 56 until
    // a reset. The -w case has no emulator behind the port; it passes only if the options are
    // refused before the port is opened.
    const std::vector<Case> cases = {
        {"set mem through the bootstrap", served,
         "$T -s $S set mem 0x70000 11223344 -y; echo status=$?; $T -s $S get mem 0x70000 4", 0,
         {"Set successful.", "status=0", "0x00070000: 0x11223344"}},
        // The bootstrap answers a write it could not carry out with a failing
        // status word: neither the word nor a register write is reported done.
        {"a write the bootstrap refuses is not done", served, "$T -s $S set mem 0x20000000 1 -y", 1,
         {"Writing at 0x20000000 memory failed", "Unable to write to expander"}, {"Set successful."}},
        {"nor is a register write it refuses", served, "$T -s $S set reg 0x20000010 CAFE -y", 1,
         {"Writing at 0x20000010 memory failed", "Unable to write to expander"}, {"Set successful."}},
        // A word the bootstrap refuses in the middle: the words before it are
        // written, nothing after it, and the command fails.
        {"a refused word ends set mem", locked("refuse=0x70004"),
         "$T -s $S set mem 0x70000 11 22 33 -y; echo status=$?; $T -s $S get mem 0x70000 0xC", 0,
         {"Writing at 0x00070004 memory failed", "Unable to write to expander", "status=1", "0x00070000: 0x00000011",
          "0x00070004: 0x00000000", "0x00070008: 0x00000000"},
         {"Set successful."}},
        // The debug monitor answers a refused write with "!" for its prompt.
        {"set smartcli whose write the monitor refuses", locked("refuse=0x42400018"), "$T -s $S set smartcli -y", 1,
         {"Failed setting SmartCli."}, {"Set SmartCli successful."}},
        {"reset phy", served, "$T -s $S reset phy 3 -y; echo status=$?; $T -s $S get phy 3", 0,
         {"Phy [3] reset successful.", "Phy reset successful.", "status=0", "Phy Change Count: 2"}},
        {"set smartcli through the debug monitor", served, "$T -s $S set smartcli -y", 0,
         {"Set SmartCli successful."}, {"Downloading the Bootstrap", "Failed setting SmartCli."}},
        {"set smartcli declined", served, "printf 'n\\n' | $T -s $S set smartcli", 39,
         {"Are you sure you want to set smartcli?(y/n):", "Set operation aborted by user."},
         {"Set SmartCli successful."}},
        {"set smartcli with a bootstrap in RAM asks for a reset first", served,
         "$T -s $S set mem 0x70000 1 -y >/dev/null; $T -s $S set smartcli -y", 56,
         {"INFO: The expander must be reset before executing \"set smartcli\" command.", "Failed setting SmartCli."},
         {"Set SmartCli successful."}},
        {"set smartcli refuses -w before the port is opened", {}, "$T -s $S set smartcli -w", 38,
         {"ERROR: Any kind of reset operation is not allowed with \"set smartcli\" command."},
         {"Initializing Interface."}},
    };
    for (const Case& c : cases) check(c);
}

// --- -d on saved files of each kind ---

class DecodeFile : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so it needs a writable array and not a
        // string literal.
        char dirTemplate[] = "/tmp/trivaneSetlogXXXXXX";
        // A failed assertion here keeps the test body from running, so no file is written without
        // a directory of its own.
        ASSERT_NE(mkdtemp(dirTemplate), nullptr);
        dir_ = dirTemplate;
    }
    // Runs after the test body even when a check in it failed, so no files stay behind in /tmp.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = dir_ + "/" + name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the program reads it. Opening it empties an existing file, so a name can
        // be used again for the next row.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    std::string dir_;
};

// Low bytes come first: 0x10 at 0 and 0x01 at 4 make the stamp 0x0000000100000010, and the letters
// at 24 to 27 read as the word 0x21474F4C. The sequence fills only the low byte of its field, so
// it stays positive.
std::vector<uint8_t> savedEntry(uint8_t sequence) {
    std::vector<uint8_t> e(64, 0);
    e[0] = 0x10;
    e[4] = 0x01;
    e[12] = sequence;
    e[16] = 0x99;
    e[23] = 0xFE;  // class -2
    e[24] = 'L';
    e[25] = 'O';
    e[26] = 'G';
    e[27] = '!';
    return e;
}

TEST_F(DecodeFile, FilesOfEachKind) {
    auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> b;
        for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    const std::vector<uint8_t> one = savedEntry(1), two = savedEntry(2), zero(64, 0), erased(64, 0xFF);
    // A flash log region's head: its mark 0xBBC0FFEE, then fields of its own.
    std::vector<uint8_t> regionHeader(64, 0);
    // The mark is written byte by byte, lowest first, so that the first word reads 0xBBC0FFEE.
    regionHeader[0] = 0xEE;
    regionHeader[1] = 0xFF;
    regionHeader[2] = 0xC0;
    regionHeader[3] = 0xBB;
    regionHeader[4] = 0x40;
    const std::string none = "No valid log entry found in the file.";
    const std::string failed = "Unable to decode the log data from the file.";
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        int status;
        Lines lines;
        int dashes;
    };
    // A saved file must hold whole entries: 63 bytes, or 64 + 36 = 100, fail with 1 and print no
    // entry, even though the first 64 of the 100 are good. An empty file fails the same way. A
    // file of whole entries with none to show, because the first is zero or the region has only
    // its header, gives the message but status 0. An erased entry ends the decoding, so `two`
    // after it does not count.
    const std::vector<Row> rows = {
        {"empty", {}, 1, {none, failed}, 0},
        {"shorter than an entry", std::vector<uint8_t>(63, 0x11), 1, {none, failed}, 0},
        {"not whole entries", cat({one, std::vector<uint8_t>(36, 0x11)}), 1, {none, failed}, 0},
        {"two entries", cat({one, two}), 0,
         {"Decoding the Log ", "         Time Stamp: 0x0000000100000010", "       Log Sequence: 0x0001",
          "          Log Class: 0xfffffffe", "  Log Specific Data: 0x21474F4C\t LOG!", "       Log Sequence: 0x0002"},
         2},
        {"first entry zero", cat({zero, one}), 0, {none}, 0},
        {"ends at an erased entry", cat({one, erased, two}), 0, {"       Log Sequence: 0x0001"}, 1},
        {"a saved log region: header, entries, erased tail", cat({regionHeader, one, two, erased, erased}), 0,
         {"Decoding the Log ", "         Time Stamp: 0x0000000100000010", "       Log Sequence: 0x0001",
          "       Log Sequence: 0x0002"},
         2},
        {"a saved log region without entries", cat({regionHeader, erased}), 0, {none}, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = write("log.bin", r.bytes);
        // The empty list means that no emulator runs, and "Initializing Interface." must be
        // absent: decoding a file needs no expander. The path stands unquoted in the script, so it
        // must have no spaces, which holds for the mkdtemp name.
        check(Case{r.name, {}, "$T -d " + path + " get log", r.status, r.lines, {"Initializing Interface."}, r.dashes});
    }
    // The shell sees the low eight bits of 4136, that is 4136 - 16 * 256 = 40. This differs from
    // 1, the status of a file that was found but does not decode.
    check(Case{"a file that is not there", {}, "$T -d " + dir_ + "/missing.bin get log", 4136 & 0xFF,
               {"File \"" + dir_ + "/missing.bin\" not found.", failed}, {}});
    check(Case{"a directory is no log", {}, "$T -d " + dir_ + " get log", 4136 & 0xFF, {"not found."}, {}});
    // The file x does not exist, yet the status is 38 and not 40: the options are checked before
    // the file is looked for.
    check(Case{"-d takes no -y", {}, "$T -d " + dir_ + "/x get log -y", 38, {"Invalid Option check -h for help."}, {}});
    check(Case{"-d with another command", {}, "$T -d " + dir_ + "/x get exp", 38, {"Invalid Option check -h for help."}, {}});
}

}  // namespace
