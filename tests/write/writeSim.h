// What the write tests share: an expander emulated by trivane-sim in a state
// directory of the test's own, the program run against it, and the test's
// own reading of the standard flash layout in flash.bin, so that what
// reached the flash is never judged from the program's words alone.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "../common/loopback.h"
#include "../frontend/runBinary.h"
#include "sim/model/imageBuilder.h"
#include "sim/model/mfgPages.h"

extern char** environ;

namespace writesim {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

inline const char* const kSas = "0x5000CCAB00001000";
// The standard layout of the emulated flash: region 0 holds the running
// firmware, region 1 the backup firmware (where an update goes), 2 the
// configuration, 3 manufacturing, 4 the log.
constexpr size_t kRegion0 = 0x000000;
constexpr size_t kRegion1 = 0x100000;
constexpr size_t kFwRegionSize = 0x100000;
constexpr size_t kRegion2 = 0x200000;
constexpr size_t kCfgSize = 0x10000;
constexpr size_t kRegion3 = 0x210000;
constexpr size_t kMfgSize = 0x10000;
constexpr size_t kRegion4 = 0x220000;  // the firmware's log
constexpr size_t kLogSize = 0x20000;
constexpr size_t kStampFirst = 28;  // the header word the chip stamps
constexpr size_t kStampEnd = 32;
// The erase request the program sends before an image (12 bytes of 0xFF at
// offset 0): write-data counts of the faults see its bytes first.
constexpr size_t kEraseRequest = 12;

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// In one read: flash.bin is read after nearly every command, and byte by
// byte through a stream iterator that takes long in an unoptimised build.
inline Bytes readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    Bytes b(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
    if (!in) return {};
    return b;
}

inline void writeBytes(const std::string& path, const Bytes& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline Bytes image(uint8_t major, uint32_t size = 0x30000) {
    sim::image::FirmwareRecipe recipe;
    recipe.version = {major, 4, 5, 6};
    recipe.size = size;
    recipe.seed = 40u + major;
    return sim::image::buildFirmware(recipe);
}

// Where `image` does not stand in `flash` from `at` on; the stamped header
// word is left out. -1 when it stands there whole.
inline long firstDifference(const Bytes& flash, size_t at, const Bytes& img) {
    if (flash.size() < at + img.size()) return 0;
    for (size_t k = 0; k < img.size(); ++k) {
        if (k >= kStampFirst && k < kStampEnd) continue;
        if (flash[at + k] != img[k]) return static_cast<long>(k);
    }
    return -1;
}

// Whether two flash images hold the same bytes but for the timestamp of the
// manufacturing version page (0xFF0F): converting XML stamps that DWORD with
// the local time to the minute, and the emulator's fast clock runs ahead of
// the wall clock, so two conversions of one document may differ there and in
// the page's checksum byte, nowhere else. Read with the emulator's own page
// reader, not the program's.
inline testing::AssertionResult sameButTheTimestamp(const Bytes& got, const Bytes& want) {
    if (got.size() != want.size()) return testing::AssertionFailure() << "sizes differ";
    constexpr size_t kMfgAt = kRegion3;
    const std::span<const uint8_t> region(want.data() + kMfgAt, kMfgSize);
    const auto page = sim::pages::pageById(region, 0xFF0F);
    const size_t dataAt = page ? kMfgAt + static_cast<size_t>(page->data.data() - region.data()) : 0;
    std::optional<size_t> stampWord;
    for (size_t k = 0; k < got.size(); ++k) {
        if (got[k] == want[k]) continue;
        if (page && k == kMfgAt + page->at + 1) continue;  // the checksum
        const bool inData = page && k >= dataAt && k < dataAt + page->data.size();
        const size_t word = inData ? (k - dataAt) / 4 : 0;
        if (inData && (!stampWord || *stampWord == word)) {
            stampWord = word;
            continue;
        }
        return testing::AssertionFailure() << "flash byte 0x" << std::hex << k << " differs";
    }
    return testing::AssertionSuccess();
}

inline bool allErased(const Bytes& flash, size_t at, size_t n) {
    return flash.size() >= at + n && std::all_of(flash.begin() + at, flash.begin() + at + n, [](uint8_t b) { return b == 0xFF; });
}

class WriteSim : public testing::Test {
protected:
    void SetUp() override {
        // A scratch directory; -x names a file in it.
        char tmpl[] = "/tmp/trivanewriteXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        unsetenv("QUARN_SUPPORT_FILES");
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    std::string state() const { return dir_ + "/state"; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // A fresh state directory from a profile and settings (NAME=VALUE).
    void initState(const std::string& profile = "vantor", const std::vector<std::string>& settings = {}) {
        std::error_code ec;
        fs::remove_all(state(), ec);
        const std::string sim = TRIVANE_SIM;
        const std::string st = state();
        std::vector<const char*> argv = {sim.c_str(), "init", "--state", st.c_str(), "--profile", profile.c_str()};
        for (const std::string& s : settings) argv.push_back(s.c_str());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, sim.c_str(), &actions, nullptr, const_cast<char**>(argv.data()), environ);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(rc, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "trivane-sim init failed";
    }

    Bytes flash() const { return readBytes(state() + "/flash.bin"); }

    // The project's manufacturing document and its schema, beside the
    // test's files (-x names a file there).
    void copyMfgFixtures() const {
        for (const char* name : {"expander.xml", "trivane_mfg.xsd"})
            fs::copy_file(fs::path(MFG_FIXTURES) / name, path(name));
    }

    BinaryRun trivane(const std::vector<std::string>& args, const char* input = nullptr,
                      const std::vector<std::string>& simExtra = {}) const {
        std::vector<std::string> simArgs{"--state", state()};
        simArgs.insert(simArgs.end(), simExtra.begin(), simExtra.end());
        std::vector<std::string> command{TRIVANE_BIN};
        command.insert(command.end(), args.begin(), args.end());
        return runCommandUnderSim(TRIVANE_SIM, simArgs, command, input);
    }

    // down fw of `img` into the backup region over the interface `iface`
    // (with trivane-sim's options `sim`) while the power fails once
    // kPowerCut bytes of the image have arrived (`cutFault` followed by the
    // count, the erase request's bytes included), then with the power back.
    // The region was erased first and holds the start of the image: its
    // checksum fails, so the old firmware runs, and the next download names
    // the incomplete image and writes it whole.
    static constexpr size_t kPowerCut = 100000;  // not on a block boundary
    void downloadCutThenRecovered(const std::vector<std::string>& iface, const std::vector<std::string>& sim,
                                  const std::string& cutFault, const Bytes& img) const {
        writeBytes(path("new.fw"), img);
        auto run = [&](std::vector<std::string> command, const std::vector<std::string>& extra) {
            command.insert(command.begin(), iface.begin(), iface.end());
            std::vector<std::string> simArgs = sim;
            simArgs.insert(simArgs.end(), extra.begin(), extra.end());
            return trivane(command, nullptr, simArgs);
        };
        const BinaryRun cut =
            run({"down", "fw", path("new.fw"), "-y"}, {"--fault", cutFault + std::to_string(kEraseRequest + kPowerCut)});
        EXPECT_NE(cut.exitStatus, 0) << cut;
        EXPECT_FALSE(contains(cut.out, "Download Successful.")) << cut;
        EXPECT_FALSE(contains(cut.out, "Download Complete.")) << cut;

        // The test's own reading: the bytes before the cut landed, and the
        // region is erased from the cut to its end (the old backup image is
        // gone, nothing of the new one came after the cut).
        const Bytes f = flash();
        EXPECT_TRUE(std::equal(img.begin(), img.begin() + kStampFirst, f.begin() + kRegion1));
        EXPECT_TRUE(std::equal(img.begin() + kStampEnd, img.begin() + kPowerCut, f.begin() + kRegion1 + kStampEnd));
        EXPECT_TRUE(allErased(f, kRegion1 + kPowerCut, kFwRegionSize - kPowerCut));

        const BinaryRun ver = run({"get", "ver"}, {});
        EXPECT_EQ(ver.exitStatus, 0) << ver;
        EXPECT_TRUE(contains(ver.out, "Firmware Region Version: 01.02.00.05")) << ver;
        const BinaryRun again = run({"down", "fw", path("new.fw"), "-y"}, {});
        EXPECT_EQ(again.exitStatus, 0) << again;
        EXPECT_TRUE(contains(again.out, "       Current Version: Not a valid firmware image (an incomplete image)\n"))
            << again;
        EXPECT_TRUE(contains(again.out, "Download Successful.")) << again;
        EXPECT_EQ(firstDifference(flash(), kRegion1, img), -1);
    }

    std::string dir_;
};

// Sets TMPDIR for the runs of one test and puts the old value back.
class ScopedTmpDir {
public:
    explicit ScopedTmpDir(const std::string& dir) {
        if (const char* old = std::getenv("TMPDIR")) old_ = old;
        setenv("TMPDIR", dir.c_str(), 1);
    }
    ~ScopedTmpDir() {
        if (old_.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", old_.c_str(), 1);
    }

private:
    std::string old_;
};

}  // namespace writesim
