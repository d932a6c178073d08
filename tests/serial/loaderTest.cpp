// The RAM loader: finding the bootstrap files, loading an image dword by
// dword through each debug monitor, the Gen3 watchdog and the read-back of a
// ramdebug image, against scripted consoles on a pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "consoleRig.h"
#include "ial/quarnIalComLoader.h"

using namespace ial_com;

namespace {

namespace fs = std::filesystem;

// A scratch directory that is the current directory for the test, and the
// support-files variable, both put back afterwards.
class ScratchDir {
public:
    // The order matters: the old directory is recorded before the change, and the support variable
    // is copied before unsetenv, because the pointer from getenv need not stay valid after it. The
    // current directory is a level below the root, so a test can put files beside it that a
    // current-directory lookup does not see.
    ScratchDir() {
        char pattern[] = "/tmp/trivane-loader-XXXXXX";
        root_ = mkdtemp(pattern);
        previous_ = fs::current_path();
        fs::create_directory(root_ / "cwd");
        fs::current_path(root_ / "cwd");
        if (const char* v = std::getenv(COM_SUPPORT_FILES_VARIABLE)) savedVariable_ = v;
        // Kept apart from the saved text because a variable set to an empty string and one that is
        // not set both leave savedVariable_ empty, yet must be restored differently.
        hadVariable_ = std::getenv(COM_SUPPORT_FILES_VARIABLE) != nullptr;
        unsetenv(COM_SUPPORT_FILES_VARIABLE);
    }
    ~ScratchDir() {
        // The process leaves the scratch tree before it is deleted, so later tests do not run in a
        // directory that no longer exists.
        fs::current_path(previous_);
        if (hadVariable_) {
            setenv(COM_SUPPORT_FILES_VARIABLE, savedVariable_.c_str(), 1);
        } else {
            unsetenv(COM_SUPPORT_FILES_VARIABLE);
        }
        // The error_code overload reports a failed removal without throwing; an exception leaving
        // a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const fs::path& root() const { return root_; }
    fs::path cwd() const { return root_ / "cwd"; }

private:
    fs::path root_;
    fs::path previous_;
    std::string savedVariable_;
    bool hadVariable_ = false;
};

// Binary mode keeps the bytes unchanged, and the stream is flushed and closed on return, so the
// loader can open the complete file straight afterwards.
void writeFile(const fs::path& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Since 7 is odd, the low byte takes all 256 values before it repeats, so swapped, shifted or
// dropped bytes show up in a comparison. The first four bytes are 3, 10, 17 and 24, which make the
// little-endian dword 0x18110A03.
Bytes pattern(size_t size) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

// Lives at namespace scope because the progress callback is a plain function with no pointer to
// the fixture; SetUp clears it so that counts do not carry over between tests.
int sProgressCalls = 0;
void countProgress(int event, int value) {
    // Other events and values are ignored, so the total counts just the loader's periodic steps. A
    // count of 69 for 1024 dwords fits steps at indexes 0, 15, 30 and so on up to 1020.
    if (event == 1 && value == 0) ++sProgressCalls;
}

class LoaderTest : public ConsoleRig {
protected:
    // The base fixture is prepared first, then the instance is given a device identity. A test
    // that wants identification to take place has to clear the image again, as the UART switch
    // test does.
    void SetUp() override {
        ConsoleRig::SetUp();
        sProgressCalls = 0;
        owner_.progressCallback = countProgress;
        instance_.image.deviceId = 0x230;  // identified already
        instance_.image.revisionId = 1;
    }
    // Line mode, chip flag and memory primitive have to agree, so they are set together here.
    // Tests for the Ostrel chip set their own mode and primitive instead.
    void gen3() {
        useMode(COM_MODE_115200_8N1);
        gChipTypeFlag = 1;
        instance_.memoryPrimitive = hws_operation_vantor;
    }
    // As a member it is built before SetUp runs and destroyed after TearDown, so files opened in a
    // derived SetUp can be closed before their directory is removed.
    ScratchDir dir_;
};

// ---- Support files ---------------------------------------------------------------

TEST_F(LoaderTest, SupportFileIsLookedUpInTheCurrentDirectoryThenTheVariable) {
    // Placed beside the current directory, so this copy can be found through the variable alone.
    // It exists during every case, which lets the first one prove that the current directory wins
    // even when the variable also leads to a file.
    const fs::path support = dir_.root() / "support";
    fs::create_directory(support);
    writeFile(support / COM_GEN3_BOOTSTRAP_FILE, {1, 2, 3, 4});
    struct Case {
        const char* name;
        bool inCwd;
        const char* variable;  // nullptr: unset; "%": the support directory; "%/": with a slash
        SupportLookup lookup;
        std::string path;
    };
    const std::string dir = support.string();
    const Case cases[] = {
        {"current directory", true, "%", SupportLookup::Found, COM_GEN3_BOOTSTRAP_FILE},
        {"variable without slash", false, "%", SupportLookup::Found, dir + "/" + COM_GEN3_BOOTSTRAP_FILE},
        {"variable with slash", false, "%/", SupportLookup::Found, dir + "/" + COM_GEN3_BOOTSTRAP_FILE},
        {"variable unset", false, nullptr, SupportLookup::VariableUnset, COM_GEN3_BOOTSTRAP_FILE},
        {"not in the variable's directory", false, "/nonexistent-dir", SupportLookup::NotFound,
         std::string("/nonexistent-dir/") + COM_GEN3_BOOTSTRAP_FILE},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::error_code ec;
        // Removes the copy left by an earlier case; otherwise the later ones would be answered
        // from the current directory. The error code absorbs the case where there is no file.
        fs::remove(dir_.cwd() / COM_GEN3_BOOTSTRAP_FILE, ec);
        if (k.inCwd) writeFile(dir_.cwd() / COM_GEN3_BOOTSTRAP_FILE, {1, 2, 3, 4});
        if (k.variable == nullptr) {
            unsetenv(COM_SUPPORT_FILES_VARIABLE);
        } else if (k.variable[0] == '%') {
            // The support directory is not known until run time, so the table holds a "%" marker
            // that is replaced here. With and without the trailing slash, the lookup must give the
            // same path with a single separator.
            setenv(COM_SUPPORT_FILES_VARIABLE, (dir + (k.variable[1] == '/' ? "/" : "")).c_str(), 1);
        } else {
            setenv(COM_SUPPORT_FILES_VARIABLE, k.variable, 1);
        }
        // The path is checked for failed lookups too: with the variable unset it is the bare file
        // name, and after a failed search it is the last path tried.
        std::string path;
        EXPECT_EQ(comFindSupportFile(COM_GEN3_BOOTSTRAP_FILE, path), k.lookup);
        EXPECT_EQ(path, k.path);
    }
}

// The two failures have different codes: 10 when the variable is unset, 4 when it is set but its
// directory lacks the file. Each is tried for both chip families.
TEST_F(LoaderTest, MissingBootstrapIsReportedAndNothingIsSent) {
    struct Case {
        bool gen3;
        const char* variable;
        QuarnStatus rc;
        const char* message;
    };
    const Case cases[] = {
        {true, nullptr, 10, "\n**** ERROR **** Unable to locate bstrapVantorSkiv.bin"},
        {true, "/nonexistent-dir", 4,
         "bstrapVantorSkiv.bin file is not found under current directory and path pointed by "
         "QUARN_SUPPORT_FILES environmental variable"},
        {false, nullptr, 10, "\n**** ERROR **** Unable to locate bootstrapOstrel.fw"},
        {false, "/nonexistent-dir", 4, "ostrelBootstrap.fw file is not found"},
    };
    useMode(COM_MODE_115200_8N1);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.message);
        // Flag and primitive are switched as a pair, so each case describes a consistent chip.
        gChipTypeFlag = k.gen3 ? 1 : 0;
        instance_.memoryPrimitive = k.gen3 ? hws_operation_vantor : hws_operation;
        if (k.variable != nullptr) {
            setenv(COM_SUPPORT_FILES_VARIABLE, k.variable, 1);
        } else {
            unsetenv(COM_SUPPORT_FILES_VARIABLE);
        }
        // This script neither reads nor answers. The empty capture checked below shows that the
        // load gave up before its first request, leaving the chip's memory untouched.
        console([](ConsolePeer&) {});
        testing::internal::CaptureStdout();
        EXPECT_EQ(downloadImageInRam(&instance_, 0, nullptr), k.rc);
        EXPECT_NE(testing::internal::GetCapturedStdout().find(k.message), std::string::npos);
        EXPECT_TRUE(sent().empty());
    }
}

// Codes 1, 2 and 3 tell apart a null instance, an instance without an owner and a primitive that
// cannot load the image.
TEST_F(LoaderTest, BadArgumentsAndWrongPrimitive) {
    EXPECT_EQ(downloadImageInRam(nullptr, 0, nullptr), 1u);
    // Everything but the port stays zero, so the refusal cannot be blamed on a missing port.
    ComInstance orphan{};
    orphan.port = port_.get();
    EXPECT_EQ(downloadImageInRam(&orphan, 0, nullptr), 2u);
    useMode(COM_MODE_115200_8N1);
    instance_.memoryPrimitive = pbs_operation;  // the Ostrel bootstrap cannot load itself
    EXPECT_EQ(downloadImageInRam(&instance_, 0, nullptr), 3u);
    EXPECT_EQ(postValidateRamdebugImage(&instance_, nullptr), 1u);
    EXPECT_EQ(disableWatchdog(nullptr), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(doHws115200(&orphan, nullptr, 0), STATUS_INVALID_HANDLE);
}

// ---- Image transfer ------------------------------------------------------------------

// An image that is not a whole number of dwords keeps its tail: 4098 bytes
// go as 1024 dwords and one more carrying the last two bytes and two pad
// bytes.
TEST_F(LoaderTest, Gen3BootstrapOf4098BytesIsLoadedWholeWithItsTailPadded) {
    gen3();
    const Bytes image = pattern(4098);
    writeFile(dir_.cwd() / COM_GEN3_BOOTSTRAP_FILE, image);
    Gen3Monitor monitor;
    console([&monitor](ConsolePeer& c) { monitor(c); });
    EXPECT_EQ(downloadImageInRam(&instance_, 0, nullptr), STATUS_SUCCESS);
    const Bytes wire = sent();

    ASSERT_EQ(monitor.requests.size(), 1025u);
    // The last round has d = 1024 and o = 4096; o + 4 is 4100, beyond the 4098 bytes, so the
    // expected dword is built from two bytes and its upper half is zero.
    for (uint32_t d = 0; d < 1025; ++d) {
        EXPECT_TRUE(monitor.requests[d].first);
        EXPECT_EQ(monitor.requests[d].second, 4 * d);
        const size_t o = 4 * d;
        const uint32_t expected = o + 4 <= image.size()
                                      ? image[o] | (image[o + 1] << 8) | (image[o + 2] << 16) |
                                            (static_cast<uint32_t>(image[o + 3]) << 24)
                                      : image[o] | (image[o + 1] << 8);  // pad bytes are 0
        EXPECT_EQ(monitor.memory[4 * d], expected) << d;
    }
    // The last request on the wire, byte for byte.
    ASSERT_EQ(wire.size(), 1025u * 11);
    // Address and data travel high byte first, although the image is read low byte first. Here the
    // address is 0x00001000 and the tail bytes are 3 and 10, giving the dword 0x00000A03, so the
    // padding goes out ahead of the image bytes.
    EXPECT_EQ(Bytes(wire.end() - 11, wire.end()),
              (Bytes{0x70, 0x04, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, image[4097], image[4096], 0x0D}));
    // Every 15th dword of a block reports progress: 69 in the full block, 1 in the other.
    EXPECT_EQ(sProgressCalls, 70);
}

TEST_F(LoaderTest, OstrelBootstrapGoesThroughTheEchoingMonitor) {
    useMode(COM_MODE_OSTREL_MONITOR_FAST);
    instance_.memoryPrimitive = hws_operation;
    // Six bytes make one full dword and a half-filled one, so the tail padding is exercised on
    // this monitor as well. The second dword must arrive as 0x00006655.
    const Bytes image = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    writeFile(dir_.cwd() / COM_OSTREL_BOOTSTRAP_FILE, image);
    OstrelMonitor monitor;
    console([&monitor](ConsolePeer& c) { monitor(c); });
    EXPECT_EQ(downloadImageInRam(&instance_, 0, nullptr), STATUS_SUCCESS);
    sent();
    EXPECT_EQ(monitor.memory[0], 0x44332211u);
    EXPECT_EQ(monitor.memory[4], 0x00006655u);
    // Twelve console lines are expected for each of the two dwords.
    EXPECT_EQ(monitor.lines.size(), 2u * 12);
}

TEST_F(LoaderTest, FailedDwordWriteStopsTheLoad) {
    gen3();
    writeFile(dir_.cwd() / COM_GEN3_BOOTSTRAP_FILE, pattern(64));
    // A write request is 11 bytes long and is acknowledged with "%". The script answers the first
    // and takes the second in silence.
    console([](ConsolePeer& c) {
        c.take(11);
        c.send("%");
        c.take(11);  // the second dword is never acknowledged
    });
    testing::internal::CaptureStdout();
    EXPECT_EQ(downloadImageInRam(&instance_, 0, nullptr), 9u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nERROR: FAILED to receive % response after Dword write during download\n");
    // Two requests of 11 bytes: the unanswered write was neither repeated nor followed by another
    // of the image's 16 dwords.
    EXPECT_EQ(sent().size(), 22u);
}

// An Ostrel chip found at 38400 baud is identified and its UART moved to
// 115200 8N1 (speed bits 13-11 cleared, the rest of the register kept).
TEST_F(LoaderTest, OstrelUartIsSwitchedAfterIdentification) {
    useMode(COM_MODE_OSTREL_MONITOR);
    // Clears the identity given by SetUp, so that the device id checked below has to come from the
    // chip register.
    instance_.image = ExpanderDescriptor{};
    OstrelMonitor monitor;
    monitor.memory[0xC000002C] = 0x02210100;  // a known Ostrel part, revision A1
    // Speed bits 13-11 are all set here, so clearing them is visible: 0xF8A5 without 0x3800 is
    // 0xC0A5. The other set bits would reveal a write that replaced the whole register.
    monitor.memory[OSTREL_MISC_REG] = 0x0000F8A5;
    console([&monitor](ConsolePeer& c) { monitor(c); });
    EXPECT_EQ(doHws38400(&instance_), STATUS_SUCCESS);
    sent();
    EXPECT_EQ(instance_.memoryPrimitive, &hws_operation);
    EXPECT_EQ(instance_.image.deviceId, 0x221);
    EXPECT_EQ(monitor.memory[OSTREL_MISC_REG], 0x0000C0A5u);
    EXPECT_TRUE(logged("Modified the Misc reg, baud rate shifted to 1152008N1"));
}

// ---- Watchdog ---------------------------------------------------------------------------

TEST_F(LoaderTest, WatchdogIsDisabledByWritingOnlyEnabledRegisters) {
    // Bit 31 is the enable bit in both registers. The number of writes is part of each case
    // because a register whose bit is already clear must not be written.
    struct Case {
        const char* name;
        uint32_t intCtrl, rstCtrl;
        bool stuck;
        QuarnStatus rc;
        size_t writes;
        const char* message;
    };
    const Case cases[] = {
        {"both clear", 0x00000010, 0x00000000, false, STATUS_SUCCESS, 0, "\nINFO: Watchdog is already disabled.\n"},
        {"interrupt enabled", 0x80000010, 0x00000000, false, STATUS_SUCCESS, 1,
         "INFO: Watchdog is disabled successfully.\n"},
        {"both enabled", 0x80000000, 0x80000003, false, STATUS_SUCCESS, 2,
         "INFO: Watchdog is disabled successfully.\n"},
        {"reset bit will not clear", 0x00000000, 0x80000000, true, STATUS_FAILURE, 1,
         "ERROR: Failed to disable WatchdogRstCtrl Register.\n"},
    };
    gen3();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Gen3Monitor monitor;
        monitor.memory[GEN3_WDT_INT_CTRL] = k.intCtrl;
        monitor.memory[GEN3_WDT_RST_CTRL] = k.rstCtrl;
        // The write is still counted as a request but the value stays, so success has to be judged
        // by reading the register back, not by the acknowledgement.
        if (k.stuck) monitor.readOnly.insert(GEN3_WDT_RST_CTRL);
        console([&monitor](ConsolePeer& c) { monitor(c); });
        testing::internal::CaptureStdout();
        EXPECT_EQ(disableWatchdog(&instance_), k.rc);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), k.message);
        sent();
        size_t writes = 0;
        for (const auto& [write, address] : monitor.requests) writes += write ? 1 : 0;
        EXPECT_EQ(writes, k.writes);
        if (!k.stuck) {
            // The lower 31 bits must survive: 0x80000010 becomes 0x00000010, not zero.
            EXPECT_EQ(monitor.memory[GEN3_WDT_INT_CTRL], k.intCtrl & 0x7FFFFFFF);
            EXPECT_EQ(monitor.memory[GEN3_WDT_RST_CTRL], k.rstCtrl & 0x7FFFFFFF);
        }
    }
}

// ---- Ramdebug load with read-back -------------------------------------------------------

class RamdebugTest : public LoaderTest {
protected:
    // The base SetUp comes first because it resets the state that gen3() then fills in. The image
    // is ten bytes long, so the load and the read-back both have to deal with a partial last
    // dword.
    void SetUp() override {
        LoaderTest::SetUp();
        gen3();
        shared_.ramdebugMode = 1;
        image_ = pattern(10);  // two dwords and a padded tail
        writeFile(dir_.cwd() / "ramdebug.bin", image_);
        file_ = std::fopen((dir_.cwd() / "ramdebug.bin").c_str(), "rb");
        ASSERT_NE(file_, nullptr);
    }
    void TearDown() override {
        // The test framework runs TearDown even when the assertion in SetUp fails, so the file may
        // be null here.
        if (file_ != nullptr) std::fclose(file_);
        LoaderTest::TearDown();
    }
    Bytes image_;
    FILE* file_ = nullptr;
};

TEST_F(RamdebugTest, LoadStopsLoadsValidatesAndRestartsTheProcessor) {
    Gen3Monitor monitor;
    console([&monitor](ConsolePeer& c) { monitor(c); });
    testing::internal::CaptureStdout();
    EXPECT_EQ(doHws115200(&instance_, file_, 1), STATUS_SUCCESS);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Download Complete.\nPost-validating.");
    sent();
    // Stop, three image dwords, three read-backs, boot address, flag, start.
    const std::vector<std::pair<bool, uint32_t>> expected{
        {true, GEN3_CPU_CTRL}, {true, 0}, {true, 4}, {true, 8}, {false, 0}, {false, 4}, {false, 8},
        {true, GEN3_BOOT_ADDR}, {true, GEN3_MISC_REG}, {true, GEN3_CPU_CTRL}};
    // Comparing the whole list fixes the order as well: the processor is stopped before its memory
    // is overwritten, and it is started again after the read-back and the boot settings.
    EXPECT_EQ(monitor.requests, expected);
    // The control register is written twice; this is the value of the later write, the one that
    // starts the processor.
    EXPECT_EQ(monitor.memory[GEN3_CPU_CTRL], 1u);
    EXPECT_EQ(monitor.memory[GEN3_BOOT_ADDR], 0u);
    EXPECT_EQ(monitor.memory[GEN3_MISC_REG], 0x80u);
    // Bytes 8 and 9 are 0x3B and 0x42, so the padded tail is 0x0000423B.
    EXPECT_EQ(monitor.memory[8], image_[8] | (image_[9] << 8));
}

TEST_F(RamdebugTest, ReadBackDifferenceOrShortfallFailsTheLoad) {
    struct Case {
        const char* name;
        // UINT32_MAX turns a fault off, since no dword of this ten-byte image lies at that
        // address.
        uint32_t corruptAt, silentFrom;
    };
    const Case cases[] = {
        {"a changed dword", 4, UINT32_MAX},
        {"a dword never read back", UINT32_MAX, 8},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Gen3Monitor monitor;
        monitor.corruptReadAt = k.corruptAt;
        monitor.silentFrom = k.silentFrom;
        console([&monitor](ConsolePeer& c) { monitor(c); });
        testing::internal::CaptureStdout();
        EXPECT_NE(postValidateRamdebugImage(&instance_, file_), STATUS_SUCCESS);
        testing::internal::GetCapturedStdout();
        sent();
    }
}

// A read-back that stops early must not pass because the unread part of the
// file happens to be zeros.
TEST_F(RamdebugTest, EarlyStopIsNoMatchEvenOverZeros) {
    writeFile(dir_.cwd() / "zeros.bin", Bytes(12, 0));
    FILE* zeros = std::fopen((dir_.cwd() / "zeros.bin").c_str(), "rb");
    ASSERT_NE(zeros, nullptr);
    Gen3Monitor monitor;
    // The file holds three dwords, at 0, 4 and 8, and the console falls silent from the second.
    // Treating unread bytes as zeros would make the comparison succeed.
    monitor.silentFrom = 4;
    console([&monitor](ConsolePeer& c) { monitor(c); });
    testing::internal::CaptureStdout();
    EXPECT_NE(postValidateRamdebugImage(&instance_, zeros), STATUS_SUCCESS);
    testing::internal::GetCapturedStdout();
    sent();
    std::fclose(zeros);
}

TEST_F(RamdebugTest, PostValidationMismatchIsReported) {
    Gen3Monitor monitor;
    // The image is loaded normally first; the fault affects the read-back of its first dword. The
    // failure must then reach the caller as a status, the operator on standard output and the
    // message log.
    monitor.corruptReadAt = 0;
    console([&monitor](ConsolePeer& c) { monitor(c); });
    testing::internal::CaptureStdout();
    EXPECT_EQ(doHws115200(&instance_, file_, 1), STATUS_FAILURE);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR: Post Validation of ramdebug image failed."), std::string::npos);
    EXPECT_TRUE(logged("Post Validation of ramdebug image failed."));
    sent();
}

}  // namespace
