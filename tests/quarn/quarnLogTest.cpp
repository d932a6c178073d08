// The operation log: record layout byte for byte under a fixed clock, masks,
// truncate and append, and the logger's life cycle.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "osal/osalTime.h"
#include "quarn/quarnLog.h"
#include "quarn/quarnTypes.h"

namespace fs = std::filesystem;

namespace {

// timegm takes the fields as UTC, whatever TZ says. The tm struct counts years from 1900 and
// months from 0, so December 2026 is stored as 126 and 11.
std::time_t utcEpoch(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return timegm(&t);
}

// Binary mode keeps each byte for the exact comparisons. A file that cannot be opened reads as an
// empty string.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class QuarnLog : public ::testing::Test {
protected:
    // The expected stamps are in UTC; tzset makes the C library take up the new TZ before any
    // record is written.
    static void SetUpTestSuite() {
        setenv("TZ", "UTC", 1);
        tzset();
    }

    void SetUp() override {
        // Process id and test name together keep each test's files apart from those of other tests
        // and runs.
        dir_ = fs::temp_directory_path() /
               ("quarnlog-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = dir_ / "morlet.log";
    }

    void TearDown() override {
        // The logger outlives a test, so one that stops early or leaves its log open is closed
        // here, before its directory goes. The status is ignored because the log may already be
        // closed.
        quarn_closeLogger();
        fs::remove_all(dir_);
    }

    // The defaults set every mask bit, so no record is filtered out unless a test asks for it.
    LogSettings settings(bool truncate = true, uint32_t unitMask = 0xFFFFFFFF, uint8_t levelMask = 0xFF) {
        LogSettings s{};
        quarn_copyText(s.fileName, path_.c_str());
        s.truncate = truncate ? 1 : 0;
        s.unitMask = unitMask;
        s.levelMask = levelMask;
        return s;
    }

    // Declared before scoped_, so it is destroyed after it: the scope gives the old clock back
    // while this one still exists.
    OsalVirtualClock clock_{utcEpoch(2026, 12, 14, 9, 18, 9)};
    OsalScopedClock scoped_{clock_};
    fs::path dir_;
    fs::path path_;
};

TEST_F(QuarnLog, RecordLayout) {
    const LogSettings s = settings();
    ASSERT_EQ(quarn_initLogger(&s), STATUS_SUCCESS);
    // With a null format, the entry or exit bit supplies the text, as the first two expected lines
    // show.
    quarn_messageLog("quarn", "quarn_open", LOG_CAT_QUARN | LOG_ENTRY, LOG_INFO, 1, nullptr);
    quarn_messageLog("quarn", "quarn_open", LOG_CAT_QUARN | LOG_EXIT, LOG_INFO, 1, nullptr);
    quarn_messageLog("quarn", "quarn_getPhys", LOG_CAT_QUARN, LOG_ERROR, 1, "%s **** FAILED ****",
                     "quarn_hal_getPhys");
    // The fifth argument is 0 here, which leaves out the date and time but keeps the level word.
    quarn_messageLog("quarn_hal_OSTREL", "halOpen", 0x400, LOG_WARN, 0, "Flash %d **** WARNING ****", 7);
    // No module tag, and a level that is no single level word.
    quarn_messageLog(nullptr, "main", LOG_CAT_FRONTEND, 3, 0, "Entry.\n");
    // No function name: the text alone, even with stamp and module.
    quarn_messageLog("quarn", nullptr, LOG_CAT_QUARN, LOG_INFO, 1, "plain %u", 42u);
    // A record with neither text nor entry/exit bit has an empty text.
    quarn_messageLog("quarn", "quarn_close", LOG_CAT_QUARN, LOG_INFO, 1, nullptr);
    ASSERT_EQ(quarn_closeLogger(), STATUS_SUCCESS);

    // The logger ends each record with its own newline, so the text "Entry.\n" is followed by a
    // blank line.
    EXPECT_EQ(readFile(path_),
              "12/14/26 09:18:09 : INFO : quarn::quarn_open : Entry\n"
              "12/14/26 09:18:09 : INFO : quarn::quarn_open : Exit\n"
              "12/14/26 09:18:09 : ERROR : quarn::quarn_getPhys : quarn_hal_getPhys **** FAILED ****\n"
              "WARN : quarn_hal_OSTREL::halOpen : Flash 7 **** WARNING ****\n"
              "main : Entry.\n\n"
              "plain 42\n"
              "12/14/26 09:18:09 : INFO : quarn::quarn_close : \n");
}

TEST_F(QuarnLog, DateFieldsAreNotPadded) {
    // Replaces the fixture's clock for this test. Month and day come out as 1/5, while the time of
    // day keeps two digits, as in 07:03:02.
    OsalVirtualClock early{utcEpoch(2027, 1, 5, 7, 3, 2)};
    OsalScopedClock scoped{early};
    const LogSettings s = settings();
    ASSERT_EQ(quarn_initLogger(&s), STATUS_SUCCESS);
    quarn_messageLog("quarn", "f", LOG_CAT_QUARN | LOG_ENTRY, LOG_INFO, 1, nullptr);
    // 61 seconds carry 07:03:02 to 07:04:03, so both the minute and the second must change.
    early.advanceMs(61'000);  // the stamp follows the clock
    quarn_messageLog("quarn", "f", LOG_CAT_QUARN | LOG_EXIT, LOG_INFO, 1, nullptr);
    quarn_closeLogger();
    EXPECT_EQ(readFile(path_),
              "1/5/27 07:03:02 : INFO : quarn::f : Entry\n"
              "1/5/27 07:04:03 : INFO : quarn::f : Exit\n");
}

TEST_F(QuarnLog, PercentInArgumentAndLongMessages) {
    const LogSettings s = settings();
    ASSERT_EQ(quarn_initLogger(&s), STATUS_SUCCESS);
    // The percent signs arrive inside an argument and must come out unchanged. A second formatting
    // pass over the finished text would look for arguments that do not exist.
    quarn_messageLog("quarn", "f", LOG_CAT_QUARN, LOG_INFO, 0, "Reading [%s]", "100%s %d %n done");
    // Longer than a record's text may be: 600 characters go in and the first 511 are written,
    // followed by the usual newline.
    const std::string longText(600, 'x');
    quarn_messageLog(nullptr, nullptr, LOG_CAT_QUARN, LOG_INFO, 0, "%s", longText.c_str());
    quarn_closeLogger();
    EXPECT_EQ(readFile(path_), "INFO : quarn::f : Reading [100%s %d %n done]\n" + std::string(511, 'x') + "\n");
}

// A record is kept only if all its category bits and all its level bits are in the masks; an
// overlap is not enough. Record d has LOG_CAT_QUARN in the mask but is dropped for its
// LOG_CAT_FLASH bit. The entry and exit bits count as well, so the mask must include them for
// record g to pass.
TEST_F(QuarnLog, MasksSelectRecords) {
    // Only the library core's category and the error level.
    const LogSettings s = settings(true, LOG_CAT_QUARN | LOG_ENTRY | LOG_EXIT, LOG_ERROR);
    ASSERT_EQ(quarn_initLogger(&s), STATUS_SUCCESS);
    quarn_messageLog("quarn", "a", LOG_CAT_QUARN, LOG_ERROR, 0, "kept");
    quarn_messageLog("quarn", "b", LOG_CAT_QUARN, LOG_INFO, 0, "level not in mask");
    quarn_messageLog("quarn_hal_OSTREL", "c", LOG_CAT_HAL_OSTREL, LOG_ERROR, 0, "module not in mask");
    quarn_messageLog("quarn", "d", LOG_CAT_QUARN | LOG_CAT_FLASH, LOG_ERROR, 0, "one bit outside the mask");
    quarn_messageLog("quarn", "e", LOG_CAT_QUARN | LOG_EXIT, LOG_ERROR | LOG_INFO, 0, "one level outside");
    quarn_messageLog("quarn", "g", LOG_CAT_QUARN | LOG_EXIT, LOG_ERROR, 0, nullptr);
    quarn_closeLogger();
    EXPECT_EQ(readFile(path_), "ERROR : quarn::a : kept\nERROR : quarn::g : Exit\n");
}

TEST_F(QuarnLog, NothingIsWrittenWithoutALog) {
    // Logging without an open log is silently dropped, both before the first init and after a
    // close, while closing without one reports a failure.
    quarn_messageLog("quarn", "f", LOG_CAT_QUARN, LOG_INFO, 1, "lost");
    EXPECT_EQ(quarn_closeLogger(), STATUS_FAILURE);
    const LogSettings s = settings();
    ASSERT_EQ(quarn_initLogger(&s), STATUS_SUCCESS);
    quarn_messageLog("quarn", "f", LOG_CAT_QUARN, LOG_INFO, 0, "kept");
    EXPECT_EQ(quarn_closeLogger(), STATUS_SUCCESS);
    EXPECT_EQ(quarn_closeLogger(), STATUS_FAILURE);  // closing twice
    quarn_messageLog("quarn", "f", LOG_CAT_QUARN, LOG_INFO, 0, "after close");
    EXPECT_EQ(readFile(path_), "INFO : quarn::f : kept\n");
}

TEST_F(QuarnLog, RecordsAreOnDiskBeforeTheLogCloses) {
    const LogSettings s = settings();
    ASSERT_EQ(quarn_initLogger(&s), STATUS_SUCCESS);
    quarn_messageLog("quarn", "f", LOG_CAT_QUARN, LOG_INFO, 0, "flushed");
    // The file is read while the log is still open, so the record must have been flushed when it
    // was written. TearDown closes the log.
    EXPECT_EQ(readFile(path_), "INFO : quarn::f : flushed\n");
}

TEST_F(QuarnLog, TruncateOrAppend) {
    { std::ofstream(path_) << "earlier run\n"; }
    // The block above has already closed its stream, so the earlier line is on disk when the
    // logger opens the file to append.
    LogSettings s = settings(false);
    ASSERT_EQ(quarn_initLogger(&s), STATUS_SUCCESS);
    quarn_messageLog("quarn", "f", LOG_CAT_QUARN, LOG_INFO, 0, "appended");
    quarn_closeLogger();
    EXPECT_EQ(readFile(path_), "earlier run\nINFO : quarn::f : appended\n");

    // The file now holds two lines, and both must be gone after this init.
    s = settings(true);
    ASSERT_EQ(quarn_initLogger(&s), STATUS_SUCCESS);
    quarn_messageLog("quarn", "f", LOG_CAT_QUARN, LOG_INFO, 0, "fresh");
    quarn_closeLogger();
    EXPECT_EQ(readFile(path_), "INFO : quarn::f : fresh\n");
}

TEST_F(QuarnLog, CreationFailures) {
    // Null settings give the general failure, unlike a file that cannot be created.
    EXPECT_EQ(quarn_initLogger(nullptr), STATUS_FAILURE);

    LogSettings empty = settings();
    empty.fileName[0] = '\0';
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(quarn_initLogger(&empty), STATUS_LOG_CREATION_FAILED);
    LogSettings missingDir = settings();
    quarn_copyText(missingDir.fileName, (dir_ / "no-such-dir" / "x.log").c_str());
    EXPECT_EQ(quarn_initLogger(&missingDir), STATUS_LOG_CREATION_FAILED);
    // One message for each of the two failed creations.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "ERROR: Log file creation failed.\nERROR: Log file creation failed.\n");
    EXPECT_EQ(quarn_closeLogger(), STATUS_FAILURE);  // nothing was opened
}

TEST_F(QuarnLog, UnterminatedFileNameIsNotReadPastItsField) {
    LogSettings s = settings();
    // Overwrites the terminator that settings() put in, so only the field's size can end the name.
    std::memset(s.fileName, 'a', sizeof s.fileName);  // no terminator at all
    // The name is taken up to the field's end: 500 characters, longer than
    // any file name the file system accepts.
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(quarn_initLogger(&s), STATUS_LOG_CREATION_FAILED);
    ::testing::internal::GetCapturedStdout();
}

// Starts a second log without closing the first. Later records go to the new file alone, the first
// keeps what it had, and a single close is enough.
TEST_F(QuarnLog, SecondInitSwitchesToTheNewFile) {
    const LogSettings first = settings();
    ASSERT_EQ(quarn_initLogger(&first), STATUS_SUCCESS);
    quarn_messageLog("quarn", "f", LOG_CAT_QUARN, LOG_INFO, 0, "one");
    LogSettings second = settings();
    const fs::path other = dir_ / "other.log";
    // The name must change before the init: truncate is set, so opening path_ again would empty
    // the first log.
    quarn_copyText(second.fileName, other.c_str());
    ASSERT_EQ(quarn_initLogger(&second), STATUS_SUCCESS);
    quarn_messageLog("quarn", "f", LOG_CAT_QUARN, LOG_INFO, 0, "two");
    EXPECT_EQ(quarn_closeLogger(), STATUS_SUCCESS);
    EXPECT_EQ(readFile(path_), "INFO : quarn::f : one\n");
    EXPECT_EQ(readFile(other), "INFO : quarn::f : two\n");
}

}  // namespace
