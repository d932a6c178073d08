// The program's command line as the shell sees it: exit statuses (low eight
// bits) and the lines that tell the operator what happened.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "runBinary.h"

namespace {

// The shell gets only the low byte of an exit status: 4134 is 16 * 256 + 38, so a test that
// compared with 4134 itself could not pass. The table masks 4136 and 4137 the same way, which
// gives 40 and 41.
constexpr int kRefused = 4134 & 0xFF;  // STATUS_INVALID_COMMAND_LINE as the shell sees it
// Sixteen hex digits, the length the parser takes. The bad addresses in the table are this one
// with a digit dropped, an f added, or a b turned into a g.
constexpr const char* kSas = "500605b0000272bf";

// Compares whole lines, blanks included: "COMMAND:    " matches only with its four trailing
// blanks, and a wanted text inside a longer line does not count. Where part of a line is enough,
// the tests search run.out with find instead.
bool hasLine(const std::string& out, const std::string& line) {
    const auto lines = linesOf(out);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// What a command line must lead to.
enum class Outcome {
    // The test also demands the closing "Invalid Option" line and the absence of "Initializing
    // Interface.", so a row with no lines of its own still checks something.
    Refused,    // exit 38 (4134) with the given lines
    // The status may be any failure except 38, because what fails after the parser depends on the
    // machine.
    Opens,      // passes the parser and reaches the library: "Initializing Interface." and a failure status
    // Nothing is checked beyond the row itself, so a refusal tested this way has to list the
    // "Invalid Option" line, as the two-interfaces row does.
    Exact,      // the given exit status and lines
};

// One row of the table, run as one test. The name becomes part of the test's name through
// caseName, so it must stay unique once its punctuation is replaced.
struct Case {
    const char* name;
    std::vector<std::string> args;
    Outcome outcome;
    // Whole lines as hasLine compares them; an empty list leaves only the checks of the outcome.
    std::vector<std::string> lines;  // lines that must appear, in any order
    // Already cut to eight bits, since it is compared directly with the exit status.
    int status = 0;                  // for Outcome::Exact
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing row would be shown as a dump of the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Copies each word into a string of its own, so a caller may pass c_str() of a string that does
// not outlive the result. The pointers must not be null.
std::vector<std::string> words(std::initializer_list<const char*> list) {
    return std::vector<std::string>(list.begin(), list.end());
}

std::vector<Case> cases() {
    std::vector<Case> c = {
        // Option spellings.
        {"single dash long name", words({"-inband", kSas, "get", "exp"}), Outcome::Refused, {"Syntax error."}},
        {"abbreviated long name", words({"--inb", kSas, "get", "exp"}), Outcome::Refused, {"Syntax error."}},
        {"short", words({"-i", kSas, "get", "exp"}), Outcome::Opens, {}},
        {"double dash short", words({"--i", kSas, "get", "exp"}), Outcome::Opens, {}},
        {"double dash long", words({"--inband", kSas, "get", "exp"}), Outcome::Opens, {}},
        {"-cli reads as -c li", words({"-cli", "ttyS0", "get", "exp"}), Outcome::Refused, {"Syntax error."}},
        {"unknown -p", words({"-p", "lpt1", "get", "exp"}), Outcome::Refused, {"Syntax error."}},
        {"-qy confirms both letters", words({"-qy", "-s", "/dev/ttyTV9", "get", "ver", "0"}), Outcome::Opens, {}},
        {"-r then -w", words({"-r", "-w", "-s", "ttyS0", "get", "ver", "0"}), Outcome::Refused, {"Syntax error."}},
        {"-w then -r", words({"-w", "-r", "-s", "ttyS0", "get", "ver", "0"}), Outcome::Refused, {"Syntax error."}},
        {"--parallel opens no interface library", words({"--parallel", "lpt1", "get", "exp"}), Outcome::Exact,
         {"Failed loading IAL library.", "Failed to Initialize Communication!"}, 8},

        {"-i without address after another interface", words({"-s", "ttyS0", "get", "ver", "0", "-i"}), Outcome::Refused,
         {"Syntax error."}},
        {"-l without a file", words({"-s", "ttyS0", "get", "ver", "0", "-l"}), Outcome::Refused, {"Syntax error."}},
        {"--log= form is not a spelling of -l", words({"--log=run.log", "-s", "ttyS0", "get", "ver", "0"}),
         Outcome::Refused, {"Syntax error."}},

        // -x and the word it may swallow.
        {"-x swallowed up before mfg", words({"-s", "ttyS0", "-x", "up", "mfg", "out.xml"}), Outcome::Refused,
         {"TEMPLATE.XML file is not provided."}},
        {"-x swallowed down before fw", words({"-s", "ttyS0", "-x", "down", "fw", "image.fw"}), Outcome::Refused, {}},
        {"-x with up other than mfg", words({"-x", "t.xml", "-s", "ttyS0", "up", "fw", "out.fw"}), Outcome::Refused, {}},
        // -x took "down": the image must be the -x file itself.
        {"-x swallowed down before mfg", words({"-s", "/dev/ttyTV9", "-x", "down", "mfg", "mfg.xml", "3"}), Outcome::Refused,
         {"ERROR : Invalid file name specified."}},

        // Interfaces.
        {"no interface", words({"get", "exp"}), Outcome::Refused, {"No interface specified", "Try -h for all valid options"}},
        {"command missing", words({"-s", "ttyS0"}), Outcome::Refused, {"Command missing!"}},
        {"unknown verb", words({"-s", "ttyS0", "fetch", "exp"}), Outcome::Refused, {"Invalid command 'fetch'!"}},
        {"unknown sub-command", words({"-s", "ttyS0", "get", "everything"}), Outcome::Refused,
         {"Invalid command 'everything'!"}},
        {"verb alone", words({"-s", "ttyS0", "get"}), Outcome::Refused, {"No option provided for 'get' command!"}},
        // Host names and paths with a '-' inside: tests/frontend/dashArgumentTest.cpp.
        {"dotted address", words({"-e", "127.0.99.1", "get", "exp"}), Outcome::Opens, {}},

        // In-band addresses.
        {"get avail without address", words({"-i", "get", "avail"}), Outcome::Opens, {}},
        {"-i standing last on get avail", words({"get", "avail", "-i"}), Outcome::Opens, {}},
        {"get exp without address", words({"-i", "get", "exp"}), Outcome::Refused, {"SAS address is not provided."}},
        {"15 digits", words({"-i", "500605b0000272b", "get", "exp"}), Outcome::Refused, {"Invalid SAS Address."}},
        {"17 digits", words({"-i", "500605b0000272bff", "get", "exp"}), Outcome::Refused, {"Invalid SAS Address."}},
        {"a g digit", words({"-i", "500605g0000272bf", "get", "exp"}), Outcome::Refused, {"Invalid SAS Address."}},
        {"0x prefix", words({"-i", "0x500605b0000272bf", "get", "exp"}), Outcome::Opens, {}},
        {"0X prefix upper case", words({"-i", "0X500605B0000272BF", "get", "exp"}), Outcome::Opens, {}},
        {"0x prefix 15 digits", words({"-i", "0x500605b0000272b", "get", "exp"}), Outcome::Refused, {"Invalid SAS Address."}},

        // Sub-command arguments.
        {"phy id not decimal", words({"-s", "ttyS0", "get", "phy", "3a"}), Outcome::Refused, {"Invalid Argument '3a'"}},
        {"erase region not decimal", words({"-s", "/dev/ttyTV9", "erase", "fw", "abc"}), Outcome::Exact,
         {"Invalid Region Index Provided."}, kRefused},
        {"get log x", words({"-s", "ttyS0", "get", "log", "x"}), Outcome::Refused, {"Invalid Argument 'x'"}},
        // Accepted; the debug serial port has no firmware log to read.
        {"get log d", words({"-s", "/dev/ttyTV9", "get", "log", "d"}), Outcome::Exact,
         {"Get log works only when FirmWare is ACTIVE"}, 4137 & 0xFF},
        {"get log dump", words({"-s", "/dev/ttyTV9", "get", "log", "dump"}), Outcome::Exact,
         {"Get log works only when FirmWare is ACTIVE"}, 4137 & 0xFF},
        {"get exp takes no argument", words({"-s", "ttyS0", "get", "exp", "1"}), Outcome::Refused, {"Invalid Argument 1"}},
        {"get ver takes one", words({"-s", "ttyS0", "get", "ver", "1", "2"}), Outcome::Refused, {"Syntax error."}},
        {"set mem needs a word", words({"-s", "ttyS0", "set", "mem", "0x4400"}), Outcome::Refused, {"Syntax error."}},
        {"down fw needs a file", words({"-s", "ttyS0", "down", "fw"}), Outcome::Refused, {"Syntax error."}},
        {"up mem takes three", words({"-s", "ttyS0", "up", "mem", "f", "0x0", "4", "5"}), Outcome::Refused, {"Syntax error."}},

        // The decode interface.
        {"decode get log", words({"-d", "saved.log", "get", "log"}), Outcome::Exact,
         {"File \"saved.log\" not found.", "Unable to decode the log data from the file."}, 4136 & 0xFF},
        {"decode get exp", words({"-d", "saved.log", "get", "exp"}), Outcome::Refused, {"Invalid Option check -h for help."}},
        {"decode with -y", words({"-d", "saved.log", "-y", "get", "log"}), Outcome::Refused,
         {"Invalid Option check -h for help."}},
        {"decode takes digits only", words({"-d", "saved.log", "get", "log", "d"}), Outcome::Refused,
         {"Invalid Argument 'd'"}},

        // Help.
        {"help alone", words({"-h"}), Outcome::Exact, {"SYNTAX:", "OPTIONS:", "    NOTE:", "COMMAND:    "}, 0},
        {"help on get", words({"-h", "get"}), Outcome::Exact, {"SYNTAX:", "\tget attach", "\te.g. Trivane -s com1 get ver 0"}, 0},
        {"help topic is case-sensitive", words({"-h", "GET"}), Outcome::Refused,
         {"GET is not a valid option for help!!", "Try -h for all valid options"}},

        // Log file names.
        {"log that cannot be created", words({"-l", "/nonexistentdir/run.log", "-s", "ttyS0", "get", "ver", "0"}),
         Outcome::Refused, {"ERROR: Log file creation failed."}},
        {"log name with a hyphen", words({"-l", "my-log.txt", "-s", "ttyS0", "get", "ver", "0"}), Outcome::Opens, {}},
        {"log name that is an option", words({"-l", "-q", "-s", "ttyS0", "get", "ver", "0"}), Outcome::Refused,
         {"Invalid Log File Name: -q"}},
    };

    // Two interfaces: refused with nothing but main's line (quiet hides the banner).
    c.push_back({"two interfaces", words({"-q", "-s", "ttyS0", "-e", "127.0.99.1", "get", "exp"}), Outcome::Exact,
                 {"Invalid Option check -h for help."}, kRefused});

    // set mem is not counted: 226 arguments pass the parser.
    std::vector<std::string> many = words({"-s", "/dev/ttyTV9", "set", "mem", "0x20000000"});
    for (int i = 0; i < 225; ++i) many.push_back("1");
    c.push_back({"set mem with 226 arguments", many, Outcome::Opens, {}});
    return c;
}

// Holds no state: each row starts the program anew, so rows can run alone or in any order.
class CommandLineCase : public testing::TestWithParam<Case> {};

TEST_P(CommandLineCase, ExitStatusAndLines) {
    const Case& tc = GetParam();
    const BinaryRun run = runTrivane(tc.args);
    // A program killed by a signal has no exit status worth comparing, so the row ends here.
    ASSERT_EQ(run.signal, 0) << run;
    // EXPECT and not ASSERT, so that one run reports each missing line along with a wrong status.
    for (const std::string& line : tc.lines) EXPECT_TRUE(hasLine(run.out, line)) << "missing: " << line << "\n" << run;
    switch (tc.outcome) {
    case Outcome::Refused:
        EXPECT_EQ(run.exitStatus, kRefused) << run;
        EXPECT_TRUE(hasLine(run.out, "Invalid Option check -h for help.")) << run;
        // Shows that the refusal came from the parser, before the library was reached. A search
        // for the bare text also catches it in the middle of a line.
        EXPECT_EQ(run.out.find("Initializing Interface."), std::string::npos) << run;
        break;
    case Outcome::Opens:
        // The library is reached; which step fails depends on the interface libraries present.
        EXPECT_NE(run.exitStatus, 0) << run;
        // Status and message are checked separately, so a refusal that shows only one of the two
        // is still caught.
        EXPECT_NE(run.exitStatus, kRefused) << run;
        EXPECT_FALSE(hasLine(run.out, "Invalid Option check -h for help.")) << run;
        // rfind with position 0 is a test for a prefix: "-qy" gives 0 and skips the block, "-s"
        // gives npos and enters it. Only the first word is looked at, so a quiet Opens row must
        // begin with its -q, and a row needs at least one word.
        if (tc.args[0].rfind("-q", 0) != 0) {
            EXPECT_NE(run.out.find("Initializing Interface."), std::string::npos) << run;
            // An interface this build does not have says so instead.
            EXPECT_TRUE(hasLine(run.out, "Failed to Initialize Communication!") ||
                        run.out.find(" interface is not available in this build.\n") != std::string::npos)
                << run;
        }
        break;
    case Outcome::Exact:
        EXPECT_EQ(run.exitStatus, tc.status) << run;
        break;
    }
}

// GoogleTest accepts only letters, digits and underscores in these names, and no duplicates. "-r
// then -w" becomes "_r_then__w"; two names that differ only in punctuation would collide.
std::string caseName(const testing::TestParamInfo<Case>& info) {
    std::string name;
    // isalnum is undefined for negative values, which a plain char can hold, hence the cast.
    for (const char* p = info.param.name; *p != '\0'; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

// A single row can be picked with a filter such as
// Table/CommandLineCase.ExitStatusAndLines/_r_then__w.
INSTANTIATE_TEST_SUITE_P(Table, CommandLineCase, testing::ValuesIn(cases()), caseName);

// The table runs the same words but only looks for the line among others. Comparing the whole
// output here also rules out a banner or a second message such as "Syntax error."
TEST(CommandLine, TwoInterfacesPrintNothingElse) {
    const BinaryRun run = runTrivane(words({"-q", "-s", "ttyS0", "-e", "127.0.99.1", "get", "exp"}));
    EXPECT_EQ(run.out, "Invalid Option check -h for help.\n");
    EXPECT_EQ(run.exitStatus, kRefused);
}

// Both runs fail on the same phy id, so -q is the only difference between them.
TEST(CommandLine, QuietHidesTheBannerButNotParserMessages) {
    const BinaryRun loud = runTrivane(words({"-s", "ttyS0", "get", "phy", "3a"}));
    const BinaryRun quiet = runTrivane(words({"-q", "-s", "ttyS0", "get", "phy", "3a"}));
    EXPECT_TRUE(hasLine(loud.out, "    Trivane"));
    // The version is spelled out, so this line has to change together with the program's version.
    EXPECT_TRUE(hasLine(loud.out, "    Version: 19.1.0.0"));
    EXPECT_FALSE(hasLine(quiet.out, "    Trivane"));
    // Equality fixes the order as well: the specific complaint first, then main's general line.
    EXPECT_EQ(quiet.out, "Invalid Argument '3a'\nInvalid Option check -h for help.\n");
}

TEST(Help, TopicShowsOneBlockWithoutNotes) {
    const BinaryRun topic = runTrivane(words({"-q", "-h", "get"}));
    EXPECT_EQ(topic.exitStatus, 0);
    // rfind from position 0 returns 0 only if the output begins with this text, so nothing may be
    // printed ahead of the syntax block.
    EXPECT_EQ(topic.out.rfind("SYNTAX:\n    Trivane OPTIONS INTERFACE COMMAND\nCOMMAND:    \n", 0), 0u) << topic.out;
    // The colon matters: the syntax line itself contains the word OPTIONS, and only the heading
    // has the colon.
    EXPECT_EQ(topic.out.find("OPTIONS:"), std::string::npos);
    // The newline limits the search to the heading. A block may carry "NOTE:" inside a line, as
    // the serial one does.
    EXPECT_EQ(topic.out.find("NOTE:\n"), std::string::npos);
    EXPECT_EQ(topic.out.find("down <flash"), std::string::npos);
}

TEST(Help, ShortAndLongTopicPrintTheSameBlock) {
    const BinaryRun s = runTrivane(words({"-q", "-h", "s"}));
    const BinaryRun serial = runTrivane(words({"-q", "-h", "serial"}));
    EXPECT_EQ(s.exitStatus, 0);
    // Two identical error texts would be equal too; the exit status above and the line below make
    // sure that it is the serial block.
    EXPECT_EQ(s.out, serial.out);
    EXPECT_TRUE(hasLine(s.out,
                        "    -s <port>,     --serial <port>  NOTE: A region must be specified for the commands that involve region id."));
}

TEST(Help, CompleteUsageListsEveryBlockInOrder) {
    const BinaryRun all = runTrivane(words({"-q", "-h"}));
    EXPECT_EQ(all.exitStatus, 0);
    // Each entry is the start of a line, cut before its description so that rewording the help
    // does not break the test. The leading blanks keep a mention inside running text from
    // matching.
    const std::vector<std::string> order = {"OPTIONS:", "    -l <file>, --log <file>", "    -w, --wdreset",
                                            "    -d <filename>, --decode <filename>", "INTERFACE:",
                                            "    -s <port>,     --serial <port>", "    down <flash", "    erase <cfg",
                                            "    get <attach", "    reset <exp", "    set <smartcli", "    up <cfg"};
    // Each search starts where the previous entry was found, so an entry that stands only earlier
    // in the text counts as missing.
    size_t at = 0;
    for (const std::string& item : order) {
        const size_t found = all.out.find(item, at);
        // Has to stop the test: npos as the next starting point would make all later entries fail
        // as well.
        ASSERT_NE(found, std::string::npos) << item;
        at = found;
    }
}

// The three header records, the echo of the command line, main's entry and
// exit, and nothing written for a refused name.
TEST(Log, HeaderRecordsAndMainEntryExit) {
    // The log name is relative and the file is then read from run.dir, so the program must have
    // run in that directory.
    const BinaryRun run = runTrivane(words({"-q", "-l", "run.log", "-i", kSas, "get", "exp"}));
    std::ifstream file(run.dir + "/run.log");
    ASSERT_TRUE(file.good());
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    // Guards the fixed indexes below: a shorter log would be read past its end.
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "******************** # Trivane LOG # *******************");
    EXPECT_EQ(lines[1], "");
    // The search starts at the blank before -q because the program's own path comes first and
    // differs between machines. The echo leaves a blank after the last word too.
    EXPECT_NE(lines[2].find(" -q -l run.log -i 500605b0000272bf get exp "), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3], "");
    EXPECT_NE(lines[4].find(" : INFO : morlet::main : Entry."), std::string::npos) << lines[4];
    // The last records: main's exit and an empty line.
    const auto exit = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& l) { return !l.empty(); });
    // Searching from the back skips the empty lines at the end. A log of nothing but empty lines
    // would give rend, which must not be dereferenced.
    ASSERT_NE(exit, lines.rend());
    EXPECT_NE(exit->find(" : INFO : morlet::main : Exit."), std::string::npos) << *exit;
    // The open failure is logged as init's error.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("ERROR : morlet::init : Failed to Initialize Communication!") != std::string::npos;
    }));
}

// Help returns without opening an interface, yet the log must still get main's exit record.
TEST(Log, HelpWithLogEndsTheLogToo) {
    const BinaryRun run = runTrivane(words({"-q", "-l", "help.log", "-h", "up"}));
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_TRUE(hasLine(run.out, "    up <cfg | flash | fw | log | mem | mfg | reg> <file name>")) << run;
    std::ifstream file(run.dir + "/help.log");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("morlet::main : Entry.\n"), std::string::npos) << all;
    EXPECT_NE(all.find("morlet::main : Exit.\n"), std::string::npos) << all;
}

TEST(Log, RefusedNameCreatesNoFile) {
    // -l took the next option for its file name.
    const BinaryRun run = runTrivane(words({"-l", "-q", "-s", "ttyS0", "get", "ver", "0"}));
    EXPECT_EQ(run.exitStatus, kRefused);
    EXPECT_FALSE(std::filesystem::exists(run.dir + "/-q"));
    EXPECT_FALSE(std::filesystem::exists(run.dir + "/morlet.log"));
}

TEST(Log, NoLogWithoutTheOption) {
    // Gets past the parser, so the missing file is not merely the result of an early refusal.
    const BinaryRun run = runTrivane(words({"-q", "-s", "/dev/ttyTV9", "get", "ver", "0"}));
    EXPECT_FALSE(std::filesystem::exists(run.dir + "/morlet.log"));
}

// Words of up to 499 characters fill far more than the 1024-character echo:
// it is cut, the run goes on normally.
TEST(Log, VeryLongCommandLineCutsTheEcho) {
    std::vector<std::string> args = words({"-q", "-l", "run.log", "-s", "/dev/ttyTV9", "set", "mem", "0x20000000"});
    // Twenty words of 499 letters make 9980 characters, nearly ten times the echo's size. Each
    // word has its own letter, 'a' to 't', so the record shows how far the echo got.
    for (int i = 0; i < 20; ++i) args.push_back(std::string(499, 'a' + i));
    const BinaryRun run = runTrivane(args);
    EXPECT_EQ(run.signal, 0);
    EXPECT_NE(run.exitStatus, kRefused) << run;
    std::ifstream file(run.dir + "/run.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 3u);
    // The echo holds at most 1023 characters; the log record may cut it further.
    EXPECT_LE(lines[2].size(), 1023u);
    // The words before the first long one take about 50 characters plus the program's path. The
    // lower bound therefore expects the echo to be cut inside the long text, not to drop the long
    // words whole.
    EXPECT_GT(lines[2].size(), 400u);
    EXPECT_NE(lines[2].find(" -q -l run.log -s /dev/ttyTV9 set mem 0x20000000 aaaa"), std::string::npos);
    EXPECT_EQ(lines[3], "");
}

// A word over 499 characters makes the log impossible; the run goes on
// without it, but the interface argument is still checked.
TEST(Log, OverlongWordRunsWithoutLogAndStillChecksTheAddress) {
    // 101 characters over the limit of 499, which the words of the previous test just meet.
    const std::string longWord(600, 'b');
    // Both messages have to come from one run: if the failed log ended the parsing, the
    // three-digit address would never be judged.
    const BinaryRun bad = runTrivane(words({"-l", "run.log", "-i", "123", "set", "mem", "0x1", longWord.c_str()}));
    EXPECT_TRUE(hasLine(bad.out, "ERROR: Log file creation failed.")) << bad.out;
    EXPECT_TRUE(hasLine(bad.out, "Invalid SAS Address.")) << bad.out;
    EXPECT_EQ(bad.exitStatus, kRefused);
    EXPECT_FALSE(std::filesystem::exists(bad.dir + "/run.log"));

    // The same long word with a valid interface: the log message appears despite -q, and the run
    // goes past the parser, to fail with a status that is neither 38 nor 0.
    const BinaryRun good = runTrivane(words({"-q", "-l", "run.log", "-s", "/dev/ttyTV9", "set", "mem", "0x1", longWord.c_str()}));
    EXPECT_TRUE(hasLine(good.out, "ERROR: Log file creation failed.")) << good.out;
    EXPECT_NE(good.exitStatus, kRefused) << good.out;
    EXPECT_NE(good.exitStatus, 0) << good.out;
    EXPECT_FALSE(std::filesystem::exists(good.dir + "/run.log"));
}

// An argument longer than its field would be cut to another device or file.
TEST(CommandLine, OverlongInterfaceArgumentIsRefused) {
    // 605 characters with the "/dev/" in front.
    const std::string path = "/dev/" + std::string(600, 'x');
    const BinaryRun run = runTrivane(words({"-s", path.c_str(), "get", "exp"}));
    EXPECT_EQ(run.exitStatus, kRefused);
    EXPECT_TRUE(hasLine(run.out, "Syntax error."));
}

// A result the program cannot deliver is a failure: a full disk or a reader
// that went away makes the run fail with a message on standard error, not
// end in silence with status 0 or die of SIGPIPE.
TEST(Output, FailedWritesOfTheResultFailTheRun) {
    // /dev/full accepts the open and fails writes with ENOSPC; writing to a pipe without a reader
    // raises SIGPIPE, or gives EPIPE if the signal is ignored.
    for (const StdoutTo target : {StdoutTo::DevFull, StdoutTo::ClosedPipe}) {
        SCOPED_TRACE(target == StdoutTo::DevFull ? "/dev/full" : "closed pipe");
        // Help would otherwise end with 0, so the status 1 below can only come from the failed
        // output.
        const BinaryRun run = runTrivane({"-h"}, nullptr, target);
        EXPECT_EQ(run.signal, 0) << run;
        EXPECT_EQ(run.exitStatus, 1) << run;
        // Only the beginning is compared, since the reason after the colon differs between the two
        // targets.
        EXPECT_NE(run.err.find("Trivane: writing standard output failed: "), std::string::npos) << run;
    }
    // A refused command line keeps its own status.
    const BinaryRun refused = runTrivane({"-inband", kSas, "get", "exp"}, nullptr, StdoutTo::DevFull);
    // The write fails here as well and is reported on standard error, but 38 must not be replaced
    // by 1.
    EXPECT_EQ(refused.exitStatus, kRefused) << refused;
    EXPECT_NE(refused.err.find("No space left on device"), std::string::npos) << refused;
    // Written in full: no message, status 0.
    const BinaryRun fine = runTrivane({"-h"});
    EXPECT_EQ(fine.exitStatus, 0) << fine;
    EXPECT_EQ(fine.err, "");
}

// -c and -u reach the smart CLI library alike: a port name too short to be
// a device is refused there, before anything is opened.
TEST(CommandLine, SmartCliAndUsbOpenTheConsoleLibrary) {
    for (const char* option : {"-c", "-u"}) {
        SCOPED_TRACE(option);
        const BinaryRun run = runTrivane({option, "ttyS0", "get", "exp"});
        EXPECT_TRUE(hasLine(run.out, "**** ERROR **** Nothing seems to be connected to the port.")) << run;
        EXPECT_EQ(run.out.find("not available in this build"), std::string::npos) << run;
        EXPECT_TRUE(hasLine(run.out, "Failed to Initialize Communication!")) << run;
        EXPECT_NE(run.exitStatus, 0) << run;
    }
}

}  // namespace
