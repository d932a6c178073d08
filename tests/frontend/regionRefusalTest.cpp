// Region commands the expander cannot carry out, refused in one true
// sentence: the boot record on a family that keeps none, and an image larger
// than its region (nothing is sent, and the region is as it was). In-band
// against emulated expanders.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "runBinary.h"

namespace {

using Words = std::vector<std::string>;

constexpr int kRefused = 4134 & 0xFF;

bool hasLine(const std::string& out, const std::string& line) {
    const auto lines = linesOf(out);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

const struct Family {
    const char* profile;
    const char* address;
    const char* name;
} kFamilies[] = {
    {"vantor", "0x5000CCAB00001000", "Expander: TRIVANE-EXP48 (Sorvan1)"},
    {"skiv", "0x5000CCAB00002000", "Expander: TRIVANE-SKV24 (Tesmir1)"},
};

// down, up and erase of rmboot, with and without the checks, asked or not:
// each says that there is no boot-record region, ends refused, and leaves
// no file behind.
TEST(BootRecordRegion, FamilyWithoutOneSaysSo) {
    const Words kCommands[] = {
        {"down", "rmboot", "boot.bin", "-y"}, {"down", "rmboot", "boot.bin", "-n", "-y"},
        {"up", "rmboot", "saved.bin", "-y"},  {"up", "rmboot", "saved.bin", "-n", "-y"},
        {"erase", "rmboot", "-y"},            {"erase", "rmboot", "-n"},
        {"erase", "rmboot"},
    };
    for (const Family& f : kFamilies) {
        for (const Words& command : kCommands) {
            Words args = {"-q", "-i", f.address};
            args.insert(args.end(), command.begin(), command.end());
            std::string shown;
            for (const std::string& w : command) shown += w + " ";
            SCOPED_TRACE(std::string(f.profile) + ": " + shown);
            // The boot record file exists, so the refusal is about the region.
            const std::string script = "printf 'Tolm' > boot.bin; exec \"$@\"";
            Words shell = {"/bin/sh", "-c", script, "sh", TRIVANE_BIN};
            shell.insert(shell.end(), args.begin(), args.end());
            const BinaryRun run = runCommandUnderSim(TRIVANE_SIM, {"--profile", f.profile}, shell, "y\n");
            EXPECT_TRUE(hasLine(run.out, f.name)) << run;
            EXPECT_TRUE(hasLine(run.out, "This expander has no boot-record region.")) << run;
            EXPECT_EQ(run.exitStatus, kRefused) << run;
            // Nothing asked, nothing misleading.
            EXPECT_EQ(run.out.find("Unable to read from Expander."), std::string::npos) << run;
            EXPECT_EQ(run.out.find("Are you sure"), std::string::npos) << run;
            EXPECT_EQ(run.out.find("Erase Failed."), std::string::npos) << run;
            EXPECT_FALSE(std::filesystem::exists(run.dir + "/saved.bin")) << run;
        }
    }
}

// A firmware image one word larger than region 2 (64 KiB): refused before
// a byte is sent. The run says so once, does not say the region may hold
// part of it, and the region reads back as before.
TEST(DownloadTooLarge, SaysNothingWasWrittenAndOnlyThat) {
    for (const Family& f : kFamilies) {
        SCOPED_TRACE(f.profile);
        const std::string T = std::string(TRIVANE_BIN) + " -q -i " + f.address;
        const std::string script = "head -c 65540 /dev/urandom > big.bin; " + T + " up fw before.bin 2 -n -y >/dev/null; " +
                                   T + " down fw big.bin 2 -n -y; echo status=$?; " + T +
                                   " up fw after.bin 2 -n -y >/dev/null; cmp before.bin after.bin && echo unchanged";
        const BinaryRun run = runCommandUnderSim(TRIVANE_SIM, {"--profile", f.profile}, {"/bin/sh", "-c", script});
        EXPECT_TRUE(hasLine(run.out, "The image (65540 bytes) is larger than the region (65536 bytes); nothing was "
                                     "written."))
            << run;
        EXPECT_EQ(run.out.find("may hold part of the image"), std::string::npos) << run;
        EXPECT_TRUE(hasLine(run.out, "status=43")) << run;
        EXPECT_TRUE(hasLine(run.out, "unchanged")) << run;
    }
}

}  // namespace
