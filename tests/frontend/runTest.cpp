// The run machinery in-process: argument conversion, region words and
// lookups, confirmations, status display, messages, the parser's records,
// and init against a stand-in expander.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fakeExpander.h"
#include "frontend/clparser.h"
#include "frontend/getDisplay.h"
#include "frontend/imageCheck.h"
#include "frontend/messages.h"
#include "frontend/run.h"
#include "mfgxml/mfgImage.h"
#include "tests/common/loopback.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Fresh run state for each test.
class Run : public testing::Test {
protected:
    // Every global the tests read is replaced here, so a test may set flags, regions or failures
    // without undoing them. InitFailures and InterfaceThatMapsNoSlotIsNotInThisBuild also call
    // TearDown and SetUp by hand to get this same fresh state between two runs of init.
    void SetUp() override {
        resetRun();
        gClParser = ClParser{};
        gFakeExpander = FakeExpander{};
    }
    // The handle is non-null only if init opened one. It is nulled after closing because some
    // tests call TearDown themselves and the framework then calls it again; without that the same
    // handle would be closed twice.
    void TearDown() override {
        cleanBrisel();
        if (gInstance.handle != nullptr) quarn_close(gInstance.handle);
        gInstance.handle = nullptr;
    }
};

// ---- hexStrToU32 -------------------------------------------------------

TEST(HexArgument, AcceptsAndRefuses) {
    // A result of 0 means accepted and 1 refused; value is compared only for accepted texts.
    struct Case {
        const char* text;
        uint32_t result;
        uint32_t value;
    };
    // The prefix is optional in either case, and at most eight digits may follow it: "123456789"
    // has nine and is refused rather than cut. No digits at all, as in "" and "0x", counts as 0,
    // while a sign, a blank or a letter past F refuses the whole text.
    const Case cases[] = {
        {"0x12345678", 0, 0x12345678}, {"12345678", 0, 0x12345678}, {"0XABCDEF01", 0, 0xABCDEF01},
        {"ffffffff", 0, 0xFFFFFFFF},   {"0x1", 0, 1},                {"4400", 0, 0x4400},
        {"0x", 0, 0},                  {"", 0, 0},                   {"123456789", 1, 0},
        {"0x123456789", 1, 0},         {"12G4", 1, 0},               {"0xG", 1, 0},
        {"-1", 1, 0},                  {"0x 1", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The odd starting value shows that an accepted text really writes its result: for "" and
        // "0x" the expected 0 could not be told from an untouched zero.
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(hexStrToU32(c.text, &value), c.result);
        if (c.result == 0) {
            EXPECT_EQ(value, c.value);
        }
    }
    uint32_t value = 0;
    // A null text or a null place for the result is refused with 1, the same answer as a malformed
    // number.
    EXPECT_EQ(hexStrToU32(nullptr, &value), 1u);
    EXPECT_EQ(hexStrToU32("1", nullptr), 1u);
}

// ---- getRegion -----------------------------------------------------------

TEST_F(Run, RegionWordsAndNumbers) {
    // A null number stands for a command line that gives the region word alone.
    struct Case {
        uint32_t verb;
        const char* word;
        const char* number;
        uint32_t regionClass;
    };
    // For fw, mfg, cfg, log and trace a number turns the lookup into REGION_TABLE, whatever the
    // word. Without one, fw depends on the verb: get and set mean the active image, while down,
    // erase and up mean the backup. For rmboot and reg the number does not change the class.
    const Case cases[] = {
        {CMD_GET, "fw", nullptr, REGION_FW_ACTIVE},   {CMD_SET, "fw", nullptr, REGION_FW_ACTIVE},
        {CMD_DOWN, "fw", nullptr, REGION_FW_BACKUP},  {CMD_ERASE, "fw", nullptr, REGION_FW_BACKUP},
        {CMD_UP, "fw", nullptr, REGION_FW_BACKUP},    {CMD_GET, "fw", "3", REGION_TABLE},
        {CMD_DOWN, "mfg", nullptr, REGION_MFG_ACTIVE}, {CMD_DOWN, "mfg", "1", REGION_TABLE},
        {CMD_UP, "cfg", nullptr, REGION_CFG_ACTIVE},  {CMD_UP, "cfg", "2", REGION_TABLE},
        {CMD_GET, "log", nullptr, REGION_LOG},        {CMD_UP, "log", "4", REGION_TABLE},
        {CMD_GET, "trace", nullptr, REGION_TRACE},    {CMD_GET, "trace", "1", REGION_TABLE},
        {CMD_DOWN, "rmboot", "1", REGION_BOOT_RECORD}, {CMD_DOWN, "flash", nullptr, REGION_FLASH},
        {CMD_DOWN, "ram", nullptr, REGION_RAM},       {CMD_GET, "mem", nullptr, REGION_MEMORY},
        {CMD_GET, "reg", "5", REGION_MEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.word) + " " + (c.number ? c.number : "-"));
        EXPECT_EQ(getRegion(c.verb, c.word, c.number), c.regionClass);
    }
    CaptureStdout();
    // The number must be digits to its end: "3a" is refused with its own message and is not read
    // as 3.
    EXPECT_EQ(getRegion(CMD_GET, "fw", "3a"), REGION_NONE);
    EXPECT_EQ(GetCapturedStdout(), "Invalid Region Index Provided.\n");
    // An unknown word and a null word take the same path, so one capture holds the message twice.
    CaptureStdout();
    EXPECT_EQ(getRegion(CMD_GET, "boot", nullptr), REGION_NONE);
    EXPECT_EQ(getRegion(CMD_GET, nullptr, nullptr), REGION_NONE);
    EXPECT_EQ(GetCapturedStdout(), "Unable to retrieve RegionID\nUnable to retrieve RegionID\n");
}

// ---- findRegion ----------------------------------------------------------

Region* linkedCopy(const std::vector<Region>& regions) {
    // The variable tail points at the link to be filled next, first head itself, so the first node
    // needs no special case and an empty vector gives a null list.
    Region* head = nullptr;
    Region** tail = &head;
    for (const Region& r : regions) {
        auto* copy = new Region(r);
        // The link copied from the source is dropped, so the new list holds only the new nodes and
        // ends at the last of them.
        copy->next = nullptr;
        *tail = copy;
        tail = &copy->next;
    }
    return head;
}

// The failed-lookup counter lasts the whole run: only the second failure
// says "Region not found.".
TEST_F(Run, FailedLookupsSpeakOnTheSecondTime) {
    // The order of the lookups below matters, because they share one failure counter. The two that
    // succeed come first and must not count as failures.
    gInstance.regionList = linkedCopy(fakeRegionList(0, 0));
    ASSERT_NE(findRegion(REGION_TABLE, 0), nullptr);
    EXPECT_EQ(findRegion(REGION_FLASH, 7), gInstance.regionList->next);  // index matters for class 2 only

    // First failure: only the hint to name a region is printed.
    CaptureStdout();
    EXPECT_EQ(findRegion(REGION_FW_ACTIVE, 0), nullptr);
    EXPECT_EQ(GetCapturedStdout(), " You must specify a region.\n");

    // Second failure: the message now names what exists. The list was built with highest table
    // index 0, so only region 0 is offered for the 3 asked for.
    CaptureStdout();
    EXPECT_EQ(findRegion(REGION_TABLE, 3), nullptr);
    EXPECT_EQ(GetCapturedStdout(), "Region not found.\nCurrently only region 0 is available.\n");

    // From the third failure on nothing is printed; the null result alone tells the caller.
    CaptureStdout();
    EXPECT_EQ(findRegion(REGION_TABLE, 3), nullptr);
    EXPECT_EQ(GetCapturedStdout(), "");
}

// ---- getConfirmation -----------------------------------------------------

class Confirmation : public Run {
protected:
    // Puts the text in a file and reopens standard input on it, since getConfirmation reads its
    // answers there. A failed ASSERT in here leaves only this helper, not the calling test. The
    // process number in the name keeps test processes running side by side from sharing a file.
    void answer(const std::string& text) {
        path_ = testing::TempDir() + "trivane_answers_" + std::to_string(getpid());
        FILE* f = std::fopen(path_.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        // Reopening also clears the end-of-file state left by the previous case, so each case
        // starts at its own first byte.
        ASSERT_NE(std::freopen(path_.c_str(), "rb", stdin), nullptr);
    }
    // The base class's cleanup must be called explicitly because this override hides it. The path
    // stays empty in a test that never calls answer, and then there is nothing to remove.
    void TearDown() override {
        Run::TearDown();
        if (!path_.empty()) std::remove(path_.c_str());
    }
    std::string path_;
};

TEST_F(Confirmation, Answers) {
    // The number of prompts tells a refused answer, which asks again, from one that ends the
    // question.
    struct Case {
        const char* input;
        QuarnStatus result;
        int prompts;
    };
    // Only a line of exactly one letter is an answer. For "yes\nY\n" the first line is rejected,
    // the question is asked again and Y accepts it: two prompts. When the input ends the result is
    // a refusal, so the loop is bounded by the input.
    const Case cases[] = {
        {"Y\n", STATUS_SUCCESS, 1},
        {"y\n", STATUS_SUCCESS, 1},
        {"yes\nY\n", STATUS_SUCCESS, 2},
        {"\n\nn\n", STATUS_USER_DECLINED, 3},
        {"N\n", STATUS_USER_DECLINED, 1},
        {"y", STATUS_SUCCESS, 1},                       // last line without its end
        {"", STATUS_USER_DECLINED, 1},                  // closed input is a no
        {"yes\n", STATUS_USER_DECLINED, 2},             // then the input ends: no endless loop
        {"Y \n", STATUS_USER_DECLINED, 2},              // exactly one letter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        answer(c.input);
        CaptureStdout();
        EXPECT_EQ(getConfirmation("Go on?(y/n):", "Aborted by user\n", 1), c.result);
        const std::string out = GetCapturedStdout();
        int prompts = 0;
        // The captured output is searched for the question text, and each place it is found counts
        // as one prompt.
        for (size_t at = out.find("Go on?(y/n):"); at != std::string::npos; at = out.find("Go on?(y/n):", at + 1))
            ++prompts;
        EXPECT_EQ(prompts, c.prompts) << out;
        // The abort text must appear exactly when the result is a refusal, so the two sides are
        // compared as truth values.
        EXPECT_EQ(out.find("Aborted by user\n") != std::string::npos, c.result == STATUS_USER_DECLINED) << out;
    }
}

// A line longer than an answer is read to its end; its tail is not the next answer.
TEST_F(Confirmation, OverlongLineIsNotSplitIntoAnswers) {
    // The line has 255 x and then a y. A reader taking 255 characters at a time would see the
    // rest, "y", as a line of its own and accept it; the answer that counts is the N on the next
    // line.
    answer(std::string(255, 'x') + "y\nN\n");
    CaptureStdout();
    EXPECT_EQ(getConfirmation("Go on?", "Aborted\n", 1), STATUS_USER_DECLINED);
    GetCapturedStdout();
}

TEST_F(Confirmation, YesOptionOrNoAskSkipsTheQuestion) {
    // An N waits in the input, so a success below can only mean that the input was not consulted.
    answer("N\n");
    CaptureStdout();
    EXPECT_EQ(getConfirmation("Go on?", "Aborted\n", 0), STATUS_SUCCESS);
    gClParser.flags |= OPT_YES;
    EXPECT_EQ(getConfirmation("Go on?", "Aborted\n", 1), STATUS_SUCCESS);
    EXPECT_EQ(GetCapturedStdout(), "");
    // Without texts nothing can be asked, and nothing is done unasked.
    EXPECT_EQ(getConfirmation(nullptr, "Aborted\n", 1), STATUS_USER_DECLINED);
}

// ---- displayQuarnStatus and messages --------------------------------------

TEST_F(Run, StatusMessages) {
    gClParser.flags |= OPT_QUIET;  // shown even in quiet mode
    const std::pair<QuarnStatus, const char*> cases[] = {
        {STATUS_NO_VALID_FIRMWARE, "\nRegion does not contain a valid firmware image.\n"},
        {STATUS_BAUD_CHANGE_REQUIRED, "\n"},
        {STATUS_INVALID_COMMAND_LINE, "\n"},
        {STATUS_SUPPORT_PATH_UNDEFINED, "\nEnvironmental variable QUARN_SUPPORT_FILES is not defined"},
        {STATUS_ROUTING_NOT_CONFIGURED, "\nRouting not configured .\n"},
        {STATUS_NO_SUCH_INTERFACE, "\nInterface does not exists.\n"},
    };
    for (const auto& [code, text] : cases) {
        SCOPED_TRACE(code);
        // Cleared for each status, so that the 1 expected below comes from this call and not from
        // the one before.
        gDisplayStatusFlag = 0;
        CaptureStdout();
        displayQuarnStatus(code);
        EXPECT_EQ(GetCapturedStdout(), text);
        EXPECT_EQ(gDisplayStatusFlag, 1);
    }
}

TEST_F(Run, QuietModeAndForcedScreen) {
    CaptureStdout();
    // Under quiet the three destinations behave differently: DEST_SCREEN is dropped,
    // DEST_SCREEN_ALWAYS is printed, and DEST_LOG does not reach the screen.
    gClParser.flags |= OPT_QUIET;
    messageLog(MORLET_MODULE, LOG_INFO, 0, "main", DEST_SCREEN, "hidden ");
    messageLog(MORLET_MODULE, LOG_INFO, 0, "main", DEST_SCREEN_ALWAYS, "shown ");
    messageLog(MORLET_MODULE, LOG_INFO, 1, "main", DEST_LOG, "log-only ");
    // While forceScreen is set, DEST_SCREEN_ALT and even DEST_LOG messages reach the screen
    // despite quiet. It is cleared again before the last message, which must show by its
    // destination alone.
    gSharedVars.forceScreen = 1;
    messageLog(MORLET_MODULE, LOG_INFO, 0, "main", DEST_SCREEN_ALT, "forced ");
    messageLog(MORLET_MODULE, LOG_INFO, 1, "main", DEST_LOG, "forced-log ");
    gSharedVars.forceScreen = 0;
    // A message is data, never a format.
    messageLog(MORLET_MODULE, LOG_INFO, 0, "main", DEST_SCREEN_ALWAYS, "%s", "file%d%s.bin");
    EXPECT_EQ(GetCapturedStdout(), "shown forced forced-log file%d%s.bin");
}

// ---- the parser's records ------------------------------------------------

QuarnStatus parse(std::vector<std::string> words) {
    // The words and the argv array are static because the tests read the parser's records after
    // this function has returned, and a record that points into argv must still find its text. The
    // next call replaces the words, so records have to be checked before parsing again.
    static std::vector<std::string> storage;
    storage = std::move(words);
    storage.insert(storage.begin(), "Trivane");
    static std::vector<char*> argv;
    argv.clear();
    // The pointers are taken only after the program name has been inserted, since inserting can
    // move the strings and leave earlier pointers dangling.
    for (std::string& w : storage) argv.push_back(w.data());
    // The closing null follows the convention for argv and is not counted: the argument count
    // passed below is the number of words.
    argv.push_back(nullptr);
    resetRun();
    CaptureStdout();
    const QuarnStatus status = parseCommandLine(static_cast<int>(storage.size()), argv.data());
    GetCapturedStdout();
    return status;
}

TEST_F(Run, ParsedRecordsAcrossRepeatedParses) {
    // The sixteen digits are split in the middle: 500605B0 becomes the high half and 000272BF the
    // low half.
    ASSERT_EQ(parse({"-q", "-i", "0x500605B0000272BF", "get", "exp"}), STATUS_SUCCESS);
    EXPECT_EQ(gInstance.interfaceType, INTERFACE_INBAND);
    EXPECT_EQ(gInstance.interfaceArg.sas.high, 0x500605B0u);
    EXPECT_EQ(gInstance.interfaceArg.sas.low, 0x000272BFu);
    EXPECT_EQ(gClParser.cmdIndex, CMD_GET);
    EXPECT_EQ(cmdList[CMD_GET].selected, 1u);
    EXPECT_EQ(gSharedVars.availFlag, 0);

    // getopt_long starts afresh on every parse.
    ASSERT_EQ(parse({"-qy", "-s", "ttyS0", "set", "mem", "0x20000000", "1", "2", "3"}), STATUS_SUCCESS);
    EXPECT_EQ(gClParser.flags & (OPT_QUIET | OPT_YES), OPT_QUIET | OPT_YES);
    EXPECT_EQ(gClParser.interfaceType, INTERFACE_SERIAL);
    EXPECT_STREQ(gInstance.interfaceArg.text, "ttyS0");
    EXPECT_EQ(gClParser.cmdIndex, CMD_SET);
    // The count takes in the address and the three data words: 0x20000000, 1, 2 and 3 make four.
    const CmdEntry& mem = subSetCmdList[cmdList[CMD_SET].selected];
    ASSERT_NE(mem.args, nullptr);
    EXPECT_STREQ(mem.args[0], "0x20000000");
    EXPECT_EQ(mem.argCount, 4u);

    // Here -i stands without an address. The word after it is still taken as the verb, and both
    // address halves are zero.
    ASSERT_EQ(parse({"-q", "-f", "-i", "get", "avail"}), STATUS_SUCCESS);
    EXPECT_EQ(gSharedVars.availFlag, 1);
    EXPECT_EQ(gSharedVars.forceFlag, 1);
    EXPECT_EQ(gInstance.interfaceArg.sas.high, 0u);
    EXPECT_EQ(gInstance.interfaceArg.sas.low, 0u);
    EXPECT_EQ(cmdList[CMD_GET].selected, GET_AVAIL);

    ASSERT_EQ(parse({"-q", "-c", "ttyUSB0", "-n", "down", "fw", "image.fw", "2"}), STATUS_SUCCESS);
    EXPECT_EQ(gClParser.interfaceType, INTERFACE_CLI);
    EXPECT_EQ(gClParser.flags & OPT_NOVERIFY, OPT_NOVERIFY);
    // Entry 0 of the down list is fw and entry 1, used further down, is mfg; the file comes first
    // in the arguments and the region number second, still as text.
    EXPECT_STREQ(subDownCmdList[0].args[0], "image.fw");
    EXPECT_STREQ(subDownCmdList[0].args[1], "2");

    ASSERT_EQ(parse({"-q", "-x", "mfg.xml", "-s", "ttyS0", "down", "mfg", "mfg.xml", "3"}), STATUS_SUCCESS);
    EXPECT_STREQ(gClParser.xmlFileName, "mfg.xml");
    // -x took "down" as its file: the verb is the word before the first non-option.
    ASSERT_EQ(parse({"-q", "-s", "ttyS0", "-x", "down", "mfg", "mfg.xml", "3"}), STATUS_SUCCESS);
    EXPECT_STREQ(gClParser.xmlFileName, "BLANK.XML");
    EXPECT_EQ(gClParser.cmdIndex, CMD_DOWN);
    EXPECT_STREQ(subDownCmdList[1].args[0], "mfg.xml");
    // The document option was accepted above with down mfg. With up it makes the command line
    // invalid, for mfg and for fw alike.
    EXPECT_EQ(parse({"-q", "-s", "ttyS0", "-x", "up", "mfg", "out.xml"}), STATUS_INVALID_COMMAND_LINE);
    EXPECT_EQ(parse({"-q", "-x", "t.xml", "-s", "ttyS0", "up", "fw", "out.fw"}), STATUS_INVALID_COMMAND_LINE);
}

// The command-line echo of the log is cut to its 1024-character buffer.
TEST_F(Run, LongCommandLineEchoIsCut) {
    const std::string log = testing::TempDir() + "trivane_echo_" + std::to_string(getpid()) + ".log";
    std::vector<std::string> words = {"-q", "-l", log, "-s", "ttyS0", "set", "mem", "0x20000000"};
    // Ten words of 499 characters come to 4990, far past the buffer. Each has its own letter, from
    // a to j.
    for (int i = 0; i < 10; ++i) words.push_back(std::string(499, static_cast<char>('a' + i)));
    ASSERT_EQ(parse(words), STATUS_SUCCESS);
    // The log is closed before its file is removed, because -l made the parse open it.
    quarn_closeLogger();
    std::remove(log.c_str());
    // One place of the buffer is kept for the terminating zero, which leaves 1023 characters.
    EXPECT_EQ(std::string(gCmdbuff).size(), CMD_BUFF_LEN - 1);
    // Searching backwards from position 0 can match only at the start, so this checks that the cut
    // took the end of the line and not its beginning.
    EXPECT_EQ(std::string(gCmdbuff).rfind("Trivane -q -l ", 0), 0u);
}

TEST_F(Run, EthernetArgumentResolves) {
    ASSERT_EQ(parse({"-q", "-e", "10.1.2.3", "get", "exp"}), STATUS_SUCCESS);
    EXPECT_STREQ(gInstance.interfaceArg.text, "10.1.2.3");
    EXPECT_STREQ(gSharedVars.hostText, "10.1.2.3");
    // For a name the two texts part: hostText keeps what was typed, while interfaceArg.text holds
    // the address it resolved to. For the numeric address above both are the same.
    ASSERT_EQ(parse({"-q", "-e", "localhost", "get", "exp"}), STATUS_SUCCESS);
    EXPECT_STREQ(gSharedVars.hostText, "localhost");
    EXPECT_STREQ(gInstance.interfaceArg.text, loopback::LOCALHOST_RESOLVED);
}

// ---- init against the stand-in expander ----------------------------------

std::vector<uint8_t> identityImage(const char* product, bool spoilChecksum = false) {
    mfg::ImageBuilder image;
    // The product name takes bytes 8 to 23, sixteen characters padded with blanks, which fills the
    // page's 24 bytes to the end.
    std::vector<uint8_t> identity(24, 0x00);
    mfg::putText(identity, 8, 16, product, ' ');
    image.addPage(0xFF01, identity);
    std::vector<uint8_t> enclosure(8);
    mfg::putLe32(enclosure, 0, 0x11223344);
    mfg::putLe32(enclosure, 4, 0x55667788);
    image.addPage(0xFE01, enclosure);
    std::vector<uint8_t> bytes = image.take();
    // The bit is flipped after the image is finished. The product text stays readable, so only a
    // check of the sum can turn the page down.
    if (spoilChecksum) bytes[9] ^= 0x01;  // first page's checksum byte
    return bytes;
}

// Stands in for the parser: it sets the interface type in both records that hold it, runs init and
// hands back the output, which the assertions print when they fail.
QuarnStatus runInit(uint32_t interfaceType, std::string& out) {
    gInstance.interfaceType = interfaceType;
    // Static because interfaceArg.text goes on pointing at it after this function returns.
    static char argument[] = "ttyS0";
    gInstance.interfaceArg.text = argument;
    gClParser.interfaceType = static_cast<uint8_t>(interfaceType);
    CaptureStdout();
    const QuarnStatus status = init();
    out = GetCapturedStdout();
    return status;
}

TEST_F(Run, InitNamesTheExpanderFromTheIdentityPage) {
    gFakeExpander.regions = fakeRegionList(5, 3);
    gFakeExpander.flashRegion = identityImage("TRIVANE-EXP48");
    gClParser.flags |= OPT_QUIET;
    std::string out;
    ASSERT_EQ(runInit(INTERFACE_SERIAL, out), STATUS_SUCCESS) << out;
    EXPECT_EQ(gSharedVars.maxRegionIndex, 5);
    EXPECT_STREQ(gInstance.expanderList->typeName, "TRIVANE-EXP48 (Sorvan1)");
    EXPECT_EQ(gClParser.flags & OPT_QUIET, 0);  // the command's output is shown
    EXPECT_NE(out.find("Expander: TRIVANE-EXP48 (Sorvan1)\n\n\n"), std::string::npos) << out;

    // The enclosure page: word 0 is the high half, word 1 the low half.
    ASSERT_EQ(readMfgInfo(REGION_TABLE, 3, 0xFE01), STATUS_SUCCESS);
    EXPECT_EQ(gInstance.expanderList->enclosureLogicalId, 0x1122334455667788u);
}

TEST_F(Run, InitWithoutManufacturingImageSaysUnknown) {
    gFakeExpander.regions = fakeRegionList(3, 0);
    // A region of nothing but 0xFF holds no image. That is no failure: init succeeds and puts
    // "Unknown" where the product name would stand.
    gFakeExpander.flashRegion.assign(65536, 0xFF);
    std::string out;
    ASSERT_EQ(runInit(INTERFACE_SERIAL, out), STATUS_SUCCESS) << out;
    EXPECT_STREQ(gInstance.expanderList->typeName, "Unknown (Sorvan1)");
    EXPECT_NE(out.find("Expander: Unknown (Sorvan1)\n"), std::string::npos) << out;
}

TEST_F(Run, InitWithSpoiledIdentityPageSaysUnknownSwitch) {
    gFakeExpander.familyCode = FAMILY_OSTREL_SWITCH;
    gFakeExpander.regions = fakeRegionList(3, 0);
    gFakeExpander.flashRegion = identityImage("TRIVANE-SW", true);
    std::string out;
    ASSERT_EQ(runInit(INTERFACE_ETHERNET, out), STATUS_SUCCESS) << out;
    EXPECT_STREQ(gInstance.expanderList->typeName, "Unknown Switch");
    // Init has already used the switch family for the name. The family is changed only now, and
    // reading the spoiled page directly must still be refused with a status, where init merely
    // fell back to a default name.
    gInstance.expanderList->familyCode = FAMILY_VANTOR;
    EXPECT_EQ(readMfgInfo(REGION_TABLE, 3, 0xFF01), STATUS_INVALID_PAGE_ID);
}

TEST_F(Run, InitOverSmartCliReadsThePageById) {
    gFakeExpander.regions = fakeRegionList(0, 0);
    gFakeExpander.regions.push_back(Region{REGION_MFG_PAGES, 0xE6, 0, 0, 0x10000, 0, FLASH_TYPE_UNKNOWN, 0, nullptr});
    // From the length field on: length, ID, then the page data.
    std::vector<uint8_t> page = {28, 0, 0x01, 0xFF};
    std::vector<uint8_t> data(24, 0);
    mfg::putText(data, 8, 16, "CLI-BOARD", ' ');
    // The page is 28 bytes long: four of header and these 24. Its ID bytes 0x01 and 0xFF, low byte
    // first, give 0xFF01, the key it is stored under.
    page.insert(page.end(), data.begin(), data.end());
    gFakeExpander.cliPages[0xFF01] = page;
    std::string out;
    ASSERT_EQ(runInit(INTERFACE_CLI, out), STATUS_SUCCESS) << out;
    // The manufacturing-pages region appended above does not raise the highest table index.
    EXPECT_EQ(gSharedVars.maxRegionIndex, 0);
    EXPECT_STREQ(gInstance.expanderList->typeName, "CLI-BOARD (Sorvan1)");
}

// A long type name and a long product name still fit the 30-character field.
TEST_F(Run, LongNamesAreCutToTheField) {
    quarn_copyText(gFakeExpander.typeName, "Sorvan1-with-a-long-type-name");
    gFakeExpander.regions = fakeRegionList(3, 0);
    // This product name has exactly sixteen characters, so in the page neither a blank nor a zero
    // marks its end.
    gFakeExpander.flashRegion = identityImage("PRODUCT-NAME-016");
    std::string out;
    ASSERT_EQ(runInit(INTERFACE_SERIAL, out), STATUS_SUCCESS) << out;
    // Sixteen characters of product, two for the blank and the bracket and eleven of the type name
    // make 29; the thirtieth place holds the terminating zero. The closing bracket is lost in the
    // cut.
    EXPECT_EQ(std::string(gInstance.expanderList->typeName), "PRODUCT-NAME-016 (Sorvan1-wit");
}

TEST_F(Run, InitFailures) {
    std::string out;
    gFakeExpander.regions = {};
    EXPECT_EQ(runInit(INTERFACE_INBAND, out), STATUS_REGION_NOT_FOUND);
    EXPECT_NE(out.find("Unable to retrieve Region List.\n"), std::string::npos) << out;
    // The second failure needs a fresh state, or the display flag checked at the end could be left
    // over from the first.
    TearDown();
    SetUp();

    gFakeExpander.openStatus = STATUS_HAL_OPEN_FAILED;
    EXPECT_EQ(runInit(INTERFACE_SERIAL, out), STATUS_HAL_OPEN_FAILED);
    EXPECT_NE(out.find("\nFailed instantiating HAL.\nFailed to Initialize Communication!\n"), std::string::npos) << out;
    EXPECT_EQ(gDisplayStatusFlag, 1);
}

// An interface library that maps no slot at all is an interface this build
// does not have, and the operator is told so in those words; a library that
// lacks one slot is a mapping failure and keeps its status and message.
TEST_F(Run, InterfaceThatMapsNoSlotIsNotInThisBuild) {
    const struct {
        uint32_t type;
        bool answersNothing;
        const char* missingSlot;
        QuarnStatus status;
        const char* line;
    } kCases[] = {
        {INTERFACE_CLI, true, "", STATUS_NOT_APPLICABLE,
         "\nThe smart CLI (-c, -u) interface is not available in this build.\n"},
        {INTERFACE_SERIAL, true, "", STATUS_NOT_APPLICABLE,
         "\nThe debug serial (-s) interface is not available in this build.\n"},
        {INTERFACE_ETHERNET, true, "", STATUS_NOT_APPLICABLE,
         "\nThe Ethernet (-e) interface is not available in this build.\n"},
        {INTERFACE_CLI, false, "quarn_ial_eraseRegion", STATUS_IAL_MAP_FAILED,
         "\nFailed mapping IAL vectors.\nFailed to Initialize Communication!\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.line);
        // Each row starts from scratch, so neither the display flag nor a handle from the row
        // before can affect it.
        TearDown();
        SetUp();
        gFakeExpander.interfaceAnswersNothing = c.answersNothing;
        gFakeExpander.missingInterfaceSlot = c.missingSlot;
        std::string out;
        EXPECT_EQ(runInit(c.type, out), c.status);
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_EQ(gDisplayStatusFlag, 1);
        // The two outcomes must not mix: an absent interface gets its own line only, without the
        // mapping or communication messages.
        if (c.answersNothing) {
            EXPECT_EQ(out.find("Failed mapping IAL vectors."), std::string::npos) << out;
            EXPECT_EQ(out.find("Failed to Initialize Communication!"), std::string::npos) << out;
        }
    }
}

// The expander's name comes from the device: control bytes in it do not
// reach the terminal.
TEST_F(Run, InitShowsTheExpanderNameWithoutControlBytes) {
    quarn_copyText(gFakeExpander.typeName, "Sorvan\x1b[8m1\x07");
    gFakeExpander.regions = fakeRegionList(1, 0);
    std::string out;
    ASSERT_EQ(runInit(INTERFACE_INBAND, out), STATUS_SUCCESS) << out;
    // Each control byte is replaced by one dot and the printable rest stays: the escape byte and
    // the bell become dots, while "[8m1" is shown as plain text.
    EXPECT_NE(out.find("Expander: Sorvan.[8m1.\n"), std::string::npos) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
}

TEST_F(Run, InitPassesOpenWarningsOn) {
    // This status from opening is a warning: init still reads the regions and names the expander,
    // and then returns the warning in place of success, so callers cannot treat every other status
    // as a failed init.
    gFakeExpander.openStatus = STATUS_NO_VALID_FIRMWARE;
    gFakeExpander.regions = fakeRegionList(1, 0);
    std::string out;
    EXPECT_EQ(runInit(INTERFACE_INBAND, out), STATUS_NO_VALID_FIRMWARE);
    EXPECT_EQ(gSharedVars.maxRegionIndex, 1);
    EXPECT_NE(out.find("Expander: Sorvan1\n"), std::string::npos) << out;
}

// -r asks for a chip reset, -w for a watchdog reset; a failed reset says so
// and its status becomes the run's.
TEST_F(Run, ResetAfterCommand) {
    gFakeExpander.regions = fakeRegionList(1, 0);
    std::string out;
    ASSERT_EQ(runInit(INTERFACE_INBAND, out), STATUS_SUCCESS) << out;

    gClParser.flags |= OPT_WDRESET;
    CaptureStdout();
    EXPECT_EQ(resetAfterCommand(), STATUS_SUCCESS);
    EXPECT_EQ(GetCapturedStdout(), "\nExpander reset request successfully sent to expander.\n");

    // Plain assignment drops the watchdog flag set above, so only the chip reset is asked for this
    // time.
    gClParser.flags = OPT_RESETCHIP;
    gFakeExpander.resetStatus = STATUS_WRITE_FAILED;
    CaptureStdout();
    EXPECT_EQ(resetAfterCommand(), STATUS_WRITE_FAILED);
    EXPECT_EQ(GetCapturedStdout(), "\nFailed writing to interface.\n\nFailed Resetting Expander\n");
    // The watchdog reset is sent as type 2 and the chip reset as type 1. The request that failed
    // is listed too, so it did reach the interface.
    EXPECT_EQ(gFakeExpander.resetTypes, (std::vector<uint8_t>{2, 1}));
}

// The read-back after a download holds one chunk of the region at a time:
// no read is larger than a chunk, the chunks cover the image once, a
// difference is found in whichever chunk it lies (and ends the reading), and
// the chip's stamp is left out only at the image's start.
TEST_F(Run, ReadBackComparesChunkByChunk) {
    gFakeExpander.regions = fakeRegionList(1, 0);
    std::string out;
    ASSERT_EQ(runInit(INTERFACE_INBAND, out), STATUS_SUCCESS) << out;
    // Three full chunks and 100 bytes, so the last read is a short one.
    const size_t size = 3 * size_t{READ_BACK_CHUNK} + 100;
    std::vector<uint8_t> image(size);
    // i * 7 alone repeats every 256 bytes; the added i >> 16 makes bytes 65536 apart differ by
    // one, so data from a wrong offset is less likely to pass as equal.
    for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 7 + (i >> 16));
    Region region = gFakeExpander.regions[2];

    // Clearing the recorded lengths makes every comparison count only its own reads.
    auto compare = [&](const std::vector<uint8_t>& flash, bool skipStamp) {
        gFakeExpander.flashRegion = flash;
        gFakeExpander.uploadLengths.clear();
        return readBackAndCompare(&region, 0, image, skipStamp);
    };
    ReadBack same = compare(image, false);
    EXPECT_EQ(same.status, STATUS_SUCCESS);
    EXPECT_EQ(same.compared, size);
    EXPECT_EQ(gFakeExpander.uploadLengths,
              (std::vector<uint32_t>{READ_BACK_CHUNK, READ_BACK_CHUNK, READ_BACK_CHUNK, 100}));

    // One byte is spoiled at position at, and reads is the number of chunks fetched until it is
    // found: a byte in the third chunk takes 3. Byte 29 belongs to the stamp and, when skipped,
    // costs all 4 reads. The same offset within the second chunk is ordinary data and is found at
    // read 2.
    struct Row {
        size_t at;
        bool skipStamp;
        bool differs;
        size_t reads;
    } rows[] = {
        {2 * size_t{READ_BACK_CHUNK} + 5, false, true, 3},
        {size - 1, false, true, 4},
        {29, true, false, 4},
        {29, false, true, 1},
        {size_t{READ_BACK_CHUNK} + 29, true, true, 2},
    };
    for (const Row& r : rows) {
        std::vector<uint8_t> flash = image;
        flash[r.at] ^= 0x10;
        const ReadBack back = compare(flash, r.skipStamp);
        EXPECT_EQ(back.status, r.differs ? STATUS_WRITE_FAILED : STATUS_SUCCESS) << r.at;
        if (r.differs) {
            EXPECT_EQ(back.firstDifference, r.at);
        }
        // A difference and a failed read are told apart by this flag: a difference gives
        // STATUS_WRITE_FAILED and leaves it false.
        EXPECT_FALSE(back.readFailed);
        EXPECT_EQ(gFakeExpander.uploadLengths.size(), r.reads) << r.at;
    }

    // The bytes after the image must read erased; they come with the
    // image's last bytes, also when the image ends on a chunk's end.
    gFakeExpander.flashRegion = image;
    gFakeExpander.flashRegion.resize(size + 8, 0xFF);
    gFakeExpander.uploadLengths.clear();
    EXPECT_EQ(readBackAndCompare(&region, 0, image, false, 8).status, STATUS_SUCCESS);
    // The 100 bytes left of the image and the 8 after it come in a single read.
    EXPECT_EQ(gFakeExpander.uploadLengths.back(), 108u);
    gFakeExpander.flashRegion[size + 3] = 0x00;
    const ReadBack stale = readBackAndCompare(&region, 0, image, false, 8);
    EXPECT_EQ(stale.status, STATUS_WRITE_FAILED);
    // The flag says that the image itself matched and only the space behind it did not. The
    // position still counts from the image's start, so it lies past the image's size.
    EXPECT_TRUE(stale.notErasedAfter);
    EXPECT_EQ(stale.firstDifference, size + 3);
    const std::vector<uint8_t> whole(image.begin(), image.begin() + 2 * READ_BACK_CHUNK);
    gFakeExpander.flashRegion = whole;
    gFakeExpander.flashRegion.resize(whole.size() + 8, 0xFF);
    gFakeExpander.uploadLengths.clear();
    EXPECT_EQ(readBackAndCompare(&region, 0, whole, false, 8).status, STATUS_SUCCESS);
    // When the image fills its last chunk, the 8 extra bytes lengthen that read beyond a chunk
    // instead of causing a third one.
    EXPECT_EQ(gFakeExpander.uploadLengths, (std::vector<uint32_t>{READ_BACK_CHUNK, READ_BACK_CHUNK + 8}));

    // A read that fails in the middle fails the comparison with its status.
    gFakeExpander.uploads = 0;
    // The upload counter is zeroed just before, so the reads made earlier in this test do not use
    // up the two that may succeed.
    gFakeExpander.failUploadsAfter = 2;
    const ReadBack failed = compare(image, false);
    EXPECT_TRUE(failed.readFailed);
    EXPECT_EQ(failed.status, STATUS_READ_FAILED);
    // Only the chunks that were read and matched are counted, not the one whose read failed.
    EXPECT_EQ(failed.compared, 2 * size_t{READ_BACK_CHUNK});
}

// A region's firmware is judged by the sum of its words, read a chunk at a
// time: a word in the last chunk counts, and no read is larger than a chunk.
TEST_F(Run, FirmwareInARegionIsSummedChunkByChunk) {
    gFakeExpander.regions = fakeRegionList(1, 0);
    std::string out;
    ASSERT_EQ(runInit(INTERFACE_INBAND, out), STATUS_SUCCESS) << out;
    const uint32_t length = 2 * READ_BACK_CHUNK + 64;
    std::vector<uint8_t> image(length, 0);
    // Stores a word with its low byte first, the order in which the sum below puts the bytes
    // together again.
    auto put = [&image](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) image[at + k] = static_cast<uint8_t>(v >> (8 * k));
    };
    put(4, 0xC0EABAA0);
    put(8, 0xC0BAEAA0);
    put(12, 0xC0BAA0EA);
    put(76, length);
    // This word starts 56 bytes into the third and last chunk, so a sum that stopped after two
    // chunks would come out wrong.
    put(length - 8, 0x12345678);
    uint32_t sum = 0;
    for (size_t i = 0; i < length; i += 4)
        sum += uint32_t{image[i]} | uint32_t{image[i + 1]} << 8 | uint32_t{image[i + 2]} << 16 |
               uint32_t{image[i + 3]} << 24;
    // The last word was still zero while summing, so sum covers all the others. Its negative
    // brings the total to zero modulo 2^32: a sum of 0x12345678 would need 0xEDCBA988.
    put(length - 4, 0u - sum);
    Region region = gFakeExpander.regions[2];
    // The region is made larger than the image, four chunks against two and 64 bytes, so the
    // region's size cannot serve as the image's length.
    region.size = 4 * READ_BACK_CHUNK;

    gFakeExpander.flashRegion = image;
    EXPECT_TRUE(isValidFWImgPresent(&region));
    for (uint32_t n : gFakeExpander.uploadLengths) EXPECT_LE(n, READ_BACK_CHUNK);
    // This is the second byte of the word 0x12345678: 0x56 becomes 0x57, the total is off by 0x100
    // and no longer zero. Nothing else in the image changes, so the refusal rests on the sum
    // alone.
    gFakeExpander.flashRegion[length - 7] ^= 0x01;
    EXPECT_FALSE(isValidFWImgPresent(&region));
}

}  // namespace
