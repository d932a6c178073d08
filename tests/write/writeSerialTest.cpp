// down, up and erase over the debug serial port end to end: trivane-sim serves
// the expander's debug port on a pseudo-terminal, the program loads the
// project's bootstrap, the flash engine erases through memory accesses and the
// bootstrap programs. The flash is judged from flash.bin (see writeSim.h).
#include <algorithm>
#include <cstdlib>

#include "writeSim.h"

namespace {

using namespace writesim;

class WriteSerial : public WriteSim {
protected:
    void SetUp() override {
        WriteSim::SetUp();
        setenv("QUARN_SUPPORT_FILES", TRIVANE_SUPPORT_DIR, 1);
        port = path("ttyWrite0");
        serial = {"--serial", port};
    }

    // The port's options with one serial fault added.
    std::vector<std::string> serialWith(const std::string& fault) const {
        std::vector<std::string> options = serial;
        options.insert(options.end(), {"--serial-fault", fault});
        return options;
    }

    std::string port;
    std::vector<std::string> serial;  // trivane-sim's options for the port
};

// Over the debug serial port the bootstrap is loaded first; the flash engine
// erases the region through memory accesses and the bootstrap programs it.
// The configuration region is small enough to keep the run short.
TEST_F(WriteSerial, UpEraseAndDownOfARegion) {
    initState();
    const Bytes before = flash();
    ASSERT_FALSE(allErased(before, kRegion2, kCfgSize)) << "the profile fills the configuration region";

    const BinaryRun up = trivane({"-s", port, "up", "cfg", path("cfg.bin"), "2", "-y"}, nullptr, serial);
    EXPECT_EQ(up.exitStatus, 0) << up;
    const Bytes saved = readBytes(path("cfg.bin"));
    ASSERT_EQ(saved.size(), kCfgSize) << up;
    EXPECT_TRUE(std::equal(saved.begin(), saved.end(), before.begin() + kRegion2));

    const BinaryRun erase = trivane({"-s", port, "erase", "cfg", "2", "-y"}, nullptr, serial);
    EXPECT_EQ(erase.exitStatus, 0) << erase;
    Bytes after = flash();
    EXPECT_TRUE(allErased(after, kRegion2, kCfgSize)) << erase;
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + kRegion2, after.begin()))
        << "nothing before the region changed";
    EXPECT_TRUE(std::equal(before.begin() + kRegion2 + kCfgSize, before.end(), after.begin() + kRegion2 + kCfgSize))
        << "nothing after the region changed";

    // The firmware backup region takes an image: erased by the engine,
    // programmed by the bootstrap, read back before any success text.
    const Bytes img = image(12, 0x8000);
    writeBytes(path("new.fw"), img);
    const BinaryRun down = trivane({"-s", port, "down", "fw", path("new.fw"), "1", "-y"}, nullptr, serial);
    EXPECT_EQ(down.exitStatus, 0) << down;
    EXPECT_TRUE(contains(down.out, "Post-Validation of image is successful.\n\nDownload Successful.\n")) << down;
    after = flash();
    EXPECT_EQ(firstDifference(after, kRegion1, img), -1);
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + kFwRegionSize, after.begin() + kRegion0))
        << "the running firmware's region is not touched";
}

// A byte of line noise before a block-read reply of the bootstrap: the
// reply's framing shows it, the block is read again, and the saved region is
// the region, byte for byte; noise before every reply ends in a failure, never
// in a shifted file reported as saved.
TEST_F(WriteSerial, NoiseBeforeABlockReplyNeverShiftsAnUpload) {
    initState();
    const Bytes before = flash();
    struct Case {
        const char* fault;
        bool recovers;
    };
    for (const Case c : {Case{"blocknoise=16", true}, Case{"blocknoise=1", false}}) {
        SCOPED_TRACE(c.fault);
        const std::string file = path(std::string("cfg-") + c.fault + ".bin");
        const BinaryRun up = trivane({"-s", port, "up", "cfg", file, "2", "-y"}, nullptr, serialWith(c.fault));
        if (c.recovers) {
            EXPECT_EQ(up.exitStatus, 0) << up;
            EXPECT_TRUE(contains(up.out, "Upload Completed.")) << up;
            const Bytes saved = readBytes(file);
            ASSERT_EQ(saved.size(), kCfgSize) << up;
            EXPECT_TRUE(std::equal(saved.begin(), saved.end(), before.begin() + kRegion2)) << "the file is not shifted";
        } else {
            EXPECT_NE(up.exitStatus, 0) << up;
            EXPECT_FALSE(contains(up.out, "Upload Completed.")) << up;
            const Bytes saved = readBytes(file);
            EXPECT_FALSE(saved.size() == kCfgSize && !std::equal(saved.begin(), saved.end(), before.begin() + kRegion2))
                << "no shifted file is left as the region";
        }
    }
}

// A cell in the backup region that will not program: the bootstrap's flash
// command says so in its reply every time the chunk is tried (five times),
// and the download ends in a failure, never in a success text or status 0.
TEST_F(WriteSerial, AFlashChunkTheBootstrapCannotProgramFailsTheDownload) {
    initState("vantor", {"flashFaults=programFails=0x101234"});
    const Bytes before = flash();
    const Bytes img = image(16, 0x8000);
    writeBytes(path("new.fw"), img);
    // With the read-back and without it (-n): the failure is the write's own.
    for (const bool check : {true, false}) {
        SCOPED_TRACE(check ? "with the read-back" : "-n");
        std::vector<std::string> args = {"-s", port, "down", "fw", path("new.fw"), "1", "-y"};
        if (!check) args.push_back("-n");
        const BinaryRun run = trivane(args, nullptr, serial);
        EXPECT_NE(run.exitStatus, 0) << run;
        EXPECT_TRUE(contains(run.out, "ERROR: Download operation failed at offset 0x101000")) << run;
        EXPECT_FALSE(contains(run.out, "Download Successful.")) << run;
        EXPECT_FALSE(contains(run.out, "Download Complete.")) << run;
        EXPECT_FALSE(contains(run.out, "Post-Validation of image is successful.")) << run;
    }
    const Bytes after = flash();
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + kRegion1, after.begin())) << "nothing before the region";
    EXPECT_TRUE(std::equal(before.begin() + kRegion1 + kFwRegionSize, before.end(), after.begin() + kRegion1 +
                           kFwRegionSize)) << "nothing after the region";
}

// A line that corrupts one byte of the data the bootstrap programs (its
// flash command carries no check of its own): the read-back finds it, the
// download fails with 24, and the flash holds the image with that one byte
// inverted, as the test reads it.
TEST_F(WriteSerial, ACorruptedFlashByteIsCaughtByTheReadBack) {
    initState();
    const Bytes img = image(15, 0x8000);
    writeBytes(path("new.fw"), img);
    const BinaryRun run =
        trivane({"-s", port, "down", "fw", path("new.fw"), "1", "-y"}, nullptr, serialWith("flipflash=5000"));
    EXPECT_EQ(run.exitStatus, 24) << run;
    EXPECT_TRUE(contains(run.out, "Warning: Post-Validation of image has failed(Data Comparision failed).")) << run;
    EXPECT_FALSE(contains(run.out, "Download Successful.")) << run;
    const Bytes f = flash();
    size_t wrong = 0;
    for (size_t k = 0; k < img.size(); ++k) {
        if (k >= kStampFirst && k < kStampEnd) continue;
        if (f[kRegion1 + k] == img[k]) continue;
        ++wrong;
        EXPECT_EQ(f[kRegion1 + k], static_cast<uint8_t>(img[k] ^ 0xFF)) << "at " << k;
    }
    EXPECT_EQ(wrong, 1u);
}

// The power fails while the bootstrap programs the backup region: nothing
// claims success, nothing outside the region changed, the expander comes back
// up on the firmware it ran, and the next download says the region holds no
// valid image before it writes one.
TEST_F(WriteSerial, PowerCutMidDownloadLeavesTheOldFirmwareRunning) {
    initState();
    const Bytes before = flash();
    const Bytes img = image(16);
    writeBytes(path("new.fw"), img);
    const BinaryRun cut =
        trivane({"-s", port, "down", "fw", path("new.fw"), "1", "-y"}, nullptr, serialWith("powercut=100000"));
    EXPECT_NE(cut.exitStatus, 0) << cut;
    EXPECT_FALSE(contains(cut.out, "Download Successful.")) << cut;
    EXPECT_FALSE(contains(cut.out, "Download Complete.")) << cut;
    const Bytes f = flash();
    ASSERT_EQ(f.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + kRegion1, f.begin()));
    EXPECT_TRUE(std::equal(before.begin() + kRegion1 + kFwRegionSize, before.end(), f.begin() + kRegion1 + kFwRegionSize));
    // The test's own reading: the image's branch and signature words are
    // not there (they go last), the bytes before the cut are, nothing after.
    EXPECT_TRUE(allErased(f, kRegion1, 16)) << "branch and signature words are programmed last";
    EXPECT_TRUE(std::equal(img.begin() + 16, img.begin() + 90000, f.begin() + kRegion1 + 16)) << "what came before the cut";
    EXPECT_TRUE(allErased(f, kRegion1 + 100000, img.size() - 100000)) << "nothing after it";

    const BinaryRun ver = trivane({"-i", kSas, "get", "ver"});
    EXPECT_EQ(ver.exitStatus, 0) << ver;
    EXPECT_TRUE(contains(ver.out, "Firmware Region Version: 01.02.00.05")) << ver;
    const BinaryRun again = trivane({"-s", port, "down", "fw", path("new.fw"), "1", "-y"}, nullptr, serial);
    EXPECT_EQ(again.exitStatus, 0) << again;
    EXPECT_TRUE(contains(again.out, "       Current Version: Not a valid firmware image (an incomplete image)\n")) << again;
    EXPECT_TRUE(contains(again.out, "Download Successful.")) << again;
    EXPECT_EQ(firstDifference(flash(), kRegion1, img), -1);
}

// The whole flash, regardless of regions: read into a file, and written back
// with two regions changed; only what differs is erased and programmed, and
// every byte is read back before the success text.
TEST_F(WriteSerial, WholeFlashUpAndDown) {
    initState();
    const Bytes before = flash();
    const BinaryRun up = trivane({"-s", port, "up", "flash", path("flash.up"), "-y"}, nullptr, serial);
    EXPECT_EQ(up.exitStatus, 0) << up;
    EXPECT_TRUE(contains(up.out, "Upload Completed.")) << up;
    EXPECT_EQ(readBytes(path("flash.up")), before) << "the whole flash, not half of it";

    // A new image: another firmware in the backup region, a changed
    // configuration region, the rest as it was.
    Bytes next = before;
    const Bytes fw = image(14);
    std::fill(next.begin() + kRegion1, next.begin() + kRegion1 + kFwRegionSize, 0xFF);
    std::copy(fw.begin(), fw.end(), next.begin() + kRegion1);
    for (size_t k = 0; k < kCfgSize; k += 7) next[kRegion2 + k] = static_cast<uint8_t>(k * 13);
    writeBytes(path("flash.next"), next);
    const BinaryRun declined = trivane({"-s", port, "down", "flash", path("flash.next")}, "n\n", serial);
    EXPECT_EQ(declined.exitStatus, 39) << declined;
    EXPECT_EQ(flash(), before);

    const BinaryRun down = trivane({"-s", port, "down", "flash", path("flash.next"), "-y"}, nullptr, serial);
    EXPECT_EQ(down.exitStatus, 0) << down;
    EXPECT_TRUE(contains(down.out, "Post-Validation of image is successful.\n\nDownload Successful.\n")) << down;
    const Bytes after = flash();
    ASSERT_EQ(after.size(), next.size());
    // Written past the firmware, straight into the flash: nothing stamps it.
    const auto mismatch = std::mismatch(after.begin(), after.end(), next.begin());
    EXPECT_EQ(mismatch.first, after.end()) << "first wrong flash byte at " << (mismatch.first - after.begin());

    // An image larger than the flash is refused before anything is sent.
    Bytes larger = next;
    larger.resize(next.size() + 0x10000, 0x5A);
    writeBytes(path("flash.large"), larger);
    const BinaryRun tooLarge = trivane({"-s", port, "down", "flash", path("flash.large"), "-y"}, nullptr, serial);
    EXPECT_NE(tooLarge.exitStatus, 0) << tooLarge;
    EXPECT_FALSE(contains(tooLarge.out, "Download Successful.")) << tooLarge;
    EXPECT_EQ(flash(), after);
}

// The line goes dead in the middle of a download: while the bootstrap loads,
// while the engine erases the region and samples it, while the bootstrap
// programs, and during the read-back. Every run fails without a success
// text, and the running firmware's region is never touched. The counts are
// reply bytes of the emulated console for this profile and image (about
// 78000 before the read-back, 1.13 million in all).
TEST_F(WriteSerial, ALineThatDropsMidDownloadNeverEndsInSuccess) {
    initState();
    const Bytes original = flash();
    // The running firmware goes into the backup region: every block differs.
    const Bytes img(original.begin() + kRegion0, original.begin() + kRegion0 + kFwRegionSize);
    writeBytes(path("new.fw"), img);
    for (const char* drop : {"drop=500", "drop=40000", "drop=76000", "drop=600000"}) {
        SCOPED_TRACE(drop);
        writeBytes(state() + "/flash.bin", original);
        const BinaryRun run = trivane({"-s", port, "down", "fw", path("new.fw"), "1", "-y"}, nullptr, serialWith(drop));
        EXPECT_NE(run.exitStatus, 0) << run;
        EXPECT_FALSE(contains(run.out, "Download Successful.")) << run;
        EXPECT_FALSE(contains(run.out, "Post-Validation of image is successful.")) << run;
        const Bytes after = flash();
        ASSERT_EQ(after.size(), original.size());
        EXPECT_TRUE(std::equal(original.begin(), original.begin() + kRegion1, after.begin()))
            << "the running firmware's region is not touched";
        EXPECT_TRUE(std::equal(original.begin() + kRegion1 + kFwRegionSize, original.end(),
                               after.begin() + kRegion1 + kFwRegionSize))
            << "nothing after the region changed";
    }
}

}  // namespace
