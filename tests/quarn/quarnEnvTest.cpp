// Support files found through QUARN_SUPPORT_FILES.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "quarn/quarn.h"
#include "testLog.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a directory with one real file and one subdirectory. path_ starts with a known
// text, so a test can show that a failed lookup wrote nothing into it.
class SupportFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test runs at the same time apart.
        dir_ = fs::temp_directory_path() / ("quarn-support-" + std::to_string(getpid()));
        fs::create_directories(dir_ / "sub");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // any lookup.
        std::ofstream(dir_ / "bstrapVantorSkiv.bin") << "image";
    }
    void TearDown() override {
        // The environment belongs to the whole process, so a value left here would reach the next
        // test.
        unsetenv("QUARN_SUPPORT_FILES");
        fs::remove_all(dir_);
    }
    fs::path dir_;
    char path_[XSD_PATH_LEN] = "unchanged";
};

TEST_F(SupportFiles, FoundWithOrWithoutTrailingSeparator) {
    const std::string expected = dir_.string() + "/bstrapVantorSkiv.bin";
    for (const std::string& value : {dir_.string(), dir_.string() + "/"}) {
        SCOPED_TRACE(value);
        setenv("QUARN_SUPPORT_FILES", value.c_str(), 1);
        // Cleared so that the second round cannot pass on the result of the first.
        std::memset(path_, 0, sizeof path_);
        ASSERT_EQ(quarn_retrieveFileFromEnv("bstrapVantorSkiv.bin", path_, sizeof path_), STATUS_SUCCESS);
        EXPECT_EQ(std::string(path_), expected);
    }
    // A value ending in a backslash is taken as already separated.
    setenv("QUARN_SUPPORT_FILES", (dir_.string() + "\\").c_str(), 1);
    // No slash is added after the backslash, so the joined path names no existing file.
    EXPECT_EQ(quarn_retrieveFileFromEnv("bstrapVantorSkiv.bin", path_, sizeof path_), STATUS_SUPPORT_FILES_NOT_FOUND);
}

TEST_F(SupportFiles, NamesWithPathCharactersAreNotLookedUp) {
    ScopedTestLog log;
    setenv("QUARN_SUPPORT_FILES", dir_.c_str(), 1);
    // The first name would lead to the real file, so its refusal comes from the check on the name
    // and not from a failed search.
    for (const char* name : {"sub/../bstrapVantorSkiv.bin", "../x", "/etc/passwd", "C:boot.fw", "a\\b", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(quarn_retrieveFileFromEnv(name, path_, sizeof path_), STATUS_SUPPORT_FILES_NOT_FOUND);
    }
    EXPECT_STREQ(path_, "unchanged");
    EXPECT_TRUE(log.has("ERROR : quarn::quarn_retrieveFileFromEnv : File not found at specified location\n"));
    // Refused even when the variable is unset: the name is checked first.
    unsetenv("QUARN_SUPPORT_FILES");
    EXPECT_EQ(quarn_retrieveFileFromEnv("a/b", path_, sizeof path_), STATUS_SUPPORT_FILES_NOT_FOUND);
}

TEST_F(SupportFiles, UnsetVariableMissingFileAndDirectories) {
    ScopedTestLog log;
    EXPECT_EQ(quarn_retrieveFileFromEnv("bstrapVantorSkiv.bin", path_, sizeof path_), STATUS_SUPPORT_PATH_UNDEFINED);
    // An empty value counts as unset.
    setenv("QUARN_SUPPORT_FILES", "", 1);
    EXPECT_EQ(quarn_retrieveFileFromEnv("bstrapVantorSkiv.bin", path_, sizeof path_), STATUS_SUPPORT_PATH_UNDEFINED);
    EXPECT_TRUE(log.has("QUARN_SUPPORT_FILES Environmental variable is not populated **** FAILED ****\n"));

    setenv("QUARN_SUPPORT_FILES", dir_.c_str(), 1);
    EXPECT_EQ(quarn_retrieveFileFromEnv("bootstrapOstrel.fw", path_, sizeof path_), STATUS_SUPPORT_FILES_NOT_FOUND);
    EXPECT_EQ(quarn_retrieveFileFromEnv("sub", path_, sizeof path_), STATUS_SUPPORT_FILES_NOT_FOUND);  // a directory
    EXPECT_STREQ(path_, "unchanged");
    EXPECT_TRUE(log.has("File not found at QUARN_SUPPORT_FILES environmental variable location.\n"));
}

TEST_F(SupportFiles, PathMustFitTheCallersBuffer) {
    setenv("QUARN_SUPPORT_FILES", dir_.c_str(), 1);
    const std::string expected = dir_.string() + "/bstrapVantorSkiv.bin";
    // The filler shows any write, even a partial one: the check below expects all of it back, so
    // no shortened path is stored.
    std::string small(expected.size(), '#');  // one byte short of the terminator
    EXPECT_EQ(quarn_retrieveFileFromEnv("bstrapVantorSkiv.bin", small.data(), small.size()),
              STATUS_SUPPORT_PATH_TOO_LONG);
    EXPECT_EQ(small, std::string(expected.size(), '#'));
    std::string exact(expected.size() + 1, '#');
    EXPECT_EQ(quarn_retrieveFileFromEnv("bstrapVantorSkiv.bin", exact.data(), exact.size()), STATUS_SUCCESS);
    // Read through c_str because exact also contains the terminator, which a direct comparison
    // would count.
    EXPECT_EQ(std::string(exact.c_str()), expected);
    EXPECT_EQ(quarn_retrieveFileFromEnv("bstrapVantorSkiv.bin", nullptr, 10), STATUS_INVALID_ARGUMENT);

    // A directory value longer than the caller's whole buffer.
    const std::string longDir = std::string(4000, 'd') + "/" + std::string(1200, 'e');
    setenv("QUARN_SUPPORT_FILES", longDir.c_str(), 1);
    EXPECT_NE(quarn_retrieveFileFromEnv("bstrapVantorSkiv.bin", path_, sizeof path_), STATUS_SUCCESS);
    EXPECT_STREQ(path_, "unchanged");
}

}  // namespace
