// down, up and erase end to end in-band and over the management port: the
// program talks through the SCSI generic stand-in (or the Ethernet door) to
// an expander emulated by trivane-sim, and the flash is judged from
// flash.bin (see writeSim.h).
#include "writeSim.h"

namespace {

using namespace writesim;

// ---- down fw -------------------------------------------------------------------

TEST_F(WriteSim, DownFwWritesTheBackupRegionReadsItBackAndBootsItAfterReset) {
    initState();
    const Bytes before = flash();
    const Bytes img = image(3);
    writeBytes(path("new.fw"), img);

    // No region number is given, so the program has to pick the backup region itself; -y answers
    // the prompt and -r asks for the reset that the version check at the end depends on.
    const BinaryRun run = trivane({"-i", kSas, "down", "fw", path("new.fw"), "-y", "-r"});
    EXPECT_EQ(run.exitStatus, 0) << run;
    // The replacement version comes from image(3), which sets the version to {3, 4, 5, 6}, printed
    // as two digits each: 03.04.05.06.
    EXPECT_TRUE(contains(run.out, "       Current Version: 01.01.00.00\n   Replacement Version: 03.04.05.06\n")) << run;
    EXPECT_TRUE(contains(run.out, "Post-Validation of image is successful.\n\nDownload Successful.\n")) << run;
    EXPECT_TRUE(contains(run.out, "Expander reset request successfully sent to expander.")) << run;

    const Bytes after = flash();
    // The comparison skips bytes 28 to 31 of the image, because the chip rewrites that word. The
    // next check covers that word by itself and asks only that it is not zero, since the number
    // depends on the state.
    EXPECT_EQ(firstDifference(after, kRegion1, img), -1);
    EXPECT_NE(std::vector<uint8_t>(after.begin() + kRegion1 + kStampFirst, after.begin() + kRegion1 + kStampEnd),
              Bytes(4, 0))
        << "the chip stamps the update number";
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + kFwRegionSize, after.begin() + kRegion0))
        << "the running firmware's region is not touched";

    // The image written is the newest bootable one: after the reset it runs.
    const BinaryRun ver = trivane({"-i", kSas, "get", "ver"});
    EXPECT_EQ(ver.exitStatus, 0) << ver;
    EXPECT_TRUE(contains(ver.out, "Firmware Region Version: 03.04.05.06")) << ver;
}

// Runs one download per possible answer and ties three things to it: the exit status, the success
// text and what the flash holds. A declined download ends with 39, and closed input counts as a
// no, so an unattended run cannot write by accident.
TEST_F(WriteSim, DownFwAsksTheOperator) {
    struct Case {
        const char* name;
        const char* input;  // nullptr: standard input closed at once
        int status;
        bool written;
    };
    // In the last case "maybe" is neither yes nor no, so the program has to read a second line;
    // the capital Y there also shows that case does not matter for a yes.
    const Case cases[] = {
        {"yes", "y\n", 0, true},
        {"no", "n\n", 39, false},
        {"closed input", nullptr, 39, false},
        {"asked again", "maybe\nY\n", 0, true},
    };
    const Bytes img = image(4);
    writeBytes(path("new.fw"), img);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case downloads the same image, so the state must be rebuilt each time. Otherwise
        // the image left by "yes" would still be in region 1 during "no", and the declined run
        // would look as if it had written.
        initState();
        const BinaryRun run = trivane({"-i", kSas, "down", "fw", path("new.fw")}, c.input);
        EXPECT_EQ(run.exitStatus, c.status) << run;
        EXPECT_TRUE(contains(run.out, "Are you sure to download file to expander?(y/n):")) << run;
        // Compares two booleans, so one line serves both outcomes: a confirmed run must have
        // landed the whole image, a declined one must not have.
        EXPECT_EQ(firstDifference(flash(), kRegion1, img) == -1, c.written);
        EXPECT_EQ(contains(run.out, "Download Successful."), c.written) << run;
        if (!c.written) {
            EXPECT_TRUE(contains(run.out, "Download operation aborted by user")) << run;
        }
    }
}

// With -n the program has made no comparison, so it has to use the weaker "Download Complete." and
// may not claim "Download Successful.". The test still compares the flash itself, since skipping
// the checks must not change what is written.
TEST_F(WriteSim, DownFwWithoutChecksSaysWhatWasNotChecked) {
    initState();
    const Bytes img = image(5);
    writeBytes(path("new.fw"), img);
    const BinaryRun run = trivane({"-i", kSas, "down", "fw", path("new.fw"), "1", "-n", "-y"});
    EXPECT_EQ(run.exitStatus, 0) << run;
    EXPECT_TRUE(contains(run.out, "Download Complete.")) << run;
    EXPECT_TRUE(contains(run.out, "Not verified (-n)")) << run;
    EXPECT_FALSE(contains(run.out, "Download Successful.")) << run;
    EXPECT_FALSE(contains(run.out, "Expander Validation")) << run;
    EXPECT_EQ(firstDifference(flash(), kRegion1, img), -1);
}

// Each case breaks one property of an otherwise well-formed image and expects the refusal to come
// from the validation before the write. The last part sends the image with the bad checksum again
// under -f.
TEST_F(WriteSim, DamagedImagesAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    Bytes badSum = image(6);
    // One bit changes well past the header, so the header fields still read correctly and only the
    // sum over the content can reveal it.
    badSum[0x2000] ^= 0x01;
    // This image is built in the regular way, with only its identity word and size set
    // differently, so it is the identity that must cause the refusal, not damage.
    sim::image::FirmwareRecipe foreignSpec;
    foreignSpec.identity1 = sim::image::identityWord1(5);
    foreignSpec.size = 0x20000;
    Bytes shortLength = image(6);
    // Bytes 76 to 79 become 08 00 00 00, which is 8 when read low byte first. A check that trusted
    // this length would cover less than the header itself.
    shortLength[76] = 8;  // a stated length inside the header
    shortLength[77] = shortLength[78] = shortLength[79] = 0;
    Bytes cutOff = image(6);
    // The second half is dropped while the header stays as it was built, so the file no longer has
    // all the bytes its header speaks for.
    cutOff.resize(cutOff.size() / 2);
    Bytes noSignature = image(6);
    noSignature[8] ^= 0xFF;
    const Case cases[] = {
        {"checksum", badSum},
        {"other product", sim::image::buildFirmware(foreignSpec)},
        {"length below the header", shortLength},
        {"cut off", cutOff},
        {"no signature", noSignature},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        initState();
        const Bytes before = flash();
        writeBytes(path("bad.fw"), c.bytes);
        // The -y matters here: it answers questions but must not override a failed validation,
        // which is why each of these runs still has to end with a nonzero status.
        const BinaryRun run = trivane({"-i", kSas, "down", "fw", path("bad.fw"), "-y"});
        EXPECT_NE(run.exitStatus, 0) << run;
        EXPECT_TRUE(contains(run.out, "Warning: Pre-Validation of image has failed.")) << run;
        EXPECT_FALSE(contains(run.out, "Downloading File")) << run;
        // The whole flash is compared, stamp word included, because a refused image gives the chip
        // no reason to stamp anything. An erase sent too early would show up here as well.
        EXPECT_EQ(flash(), before) << "nothing may reach the flash";
    }

    // -f is the operator's explicit override: the image goes, and is still
    // read back and compared.
    initState();
    writeBytes(path("bad.fw"), badSum);
    // There is no -y and standard input is closed, which ends an ordinary download with 39. Status
    // 0 therefore also shows that -f gets past the confirmation, not just past the failed
    // validation.
    const BinaryRun forced = trivane({"-i", kSas, "down", "fw", path("bad.fw"), "-f"});
    EXPECT_EQ(forced.exitStatus, 0) << forced;
    // The read-back compares the flash with the file, not with the image's own checksum, so an
    // image with a wrong sum can still pass it.
    EXPECT_TRUE(contains(forced.out, "Post-Validation of image is successful.")) << forced;
    EXPECT_EQ(firstDifference(flash(), kRegion1, badSum), -1);
}

TEST_F(WriteSim, APeerThatCorruptsOneByteIsCaughtByTheReadBack) {
    initState();
    const Bytes img = image(7);
    writeBytes(path("new.fw"), img);
    constexpr size_t kFlipped = 70000;  // in the second 64 KiB write
    // The fault counts from the first write-data byte, and the 12-byte erase request comes before
    // the image. Byte 70000 of the image is therefore byte 70012 for the emulator; leaving out the
    // 12 would damage byte 69988 instead.
    const BinaryRun run = trivane({"-i", kSas, "down", "fw", path("new.fw"), "-y", "-r"}, nullptr,
                                  {"--fault", "flip=" + std::to_string(kEraseRequest + kFlipped)});
    EXPECT_EQ(run.exitStatus, 24) << run;
    EXPECT_TRUE(contains(run.out, "Warning: Post-Validation of image has failed(Data Comparision failed).")) << run;
    EXPECT_TRUE(contains(run.out, "Download Failed.")) << run;
    EXPECT_FALSE(contains(run.out, "Download Successful.")) << run;
    // The run asked for a reset with -r, but after a failed read-back it must not be sent: a reset
    // would let the expander try to boot the damaged image.
    EXPECT_FALSE(contains(run.out, "Expander reset request successfully sent")) << run;
    // The helper returns the first differing offset, so this shows that everything before byte
    // 70000 arrived intact; the next line shows that the byte there is the inverted one.
    EXPECT_EQ(firstDifference(flash(), kRegion1, img), static_cast<long>(kFlipped));
    EXPECT_EQ(flash()[kRegion1 + kFlipped], static_cast<uint8_t>(img[kFlipped] ^ 0xFF));
}

// Injects one transport or device error into the write and accepts either of two honest endings: a
// retry that lands the whole image and reports success, or a failure that says so. What it rules
// out is a success text over an incomplete image.
TEST_F(WriteSim, FaultsInTheMiddleOfTheWriteNeverEndInSuccess) {
    const Bytes img = image(8);
    writeBytes(path("new.fw"), img);
    // Each hits the second 64 KiB write of the image.
    const char* const faults[] = {
        "ua,op=0x3b,buf=0xe2,skip=1",
        "timeout,op=0x3b,buf=0xe2,skip=1",
        "short=100,op=0x3b,buf=0xe2,skip=1",
        "sense=3/0c/00,op=0x3b,buf=0xe2,skip=1",
        "eio,op=0x3b,buf=0xe2,skip=1",
    };
    for (const char* fault : faults) {
        SCOPED_TRACE(fault);
        // The same image is used for each fault. If a run recovered and its flash were kept, the
        // next run could report success without writing anything and still pass the comparison.
        initState();
        const Bytes before = flash();
        const BinaryRun run = trivane({"-i", kSas, "down", "fw", path("new.fw"), "-y"}, nullptr, {"--fault", fault});
        const Bytes after = flash();
        if (run.exitStatus == 0) {
            // A transport that retried must have landed every byte.
            EXPECT_EQ(firstDifference(after, kRegion1, img), -1) << run;
            EXPECT_TRUE(contains(run.out, "Download Successful.")) << run;
        } else {
            EXPECT_FALSE(contains(run.out, "Download Successful.")) << run;
            EXPECT_TRUE(contains(run.out, "Download Failed.")) << run;
        }
        // Checked outside the branches, because the running firmware must survive whether the
        // download recovered or failed.
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + kFwRegionSize, after.begin()))
            << "the running firmware's region is not touched";
    }
}

TEST_F(WriteSim, PowerCutMidWriteLeavesTheExpanderBootingTheOtherRegion) {
    initState();
    // The helper adds the 12 bytes of the erase request, so the fault becomes powercut=100012. The
    // image must be longer than 100000 bytes, because the helper compares its content up to the
    // cut; image(9) asks for 0x30000, or 196608.
    downloadCutThenRecovered({"-i", kSas}, {}, "powercut=", image(9));
}

// Reads the image back with sg_raw instead of the program under test, so an offset mistake shared
// by the program's own write and read-back could not hide here.
TEST_F(WriteSim, SgReadBufferReadsBackWhatDownFwWrote) {
    initState();
    const Bytes img = image(10);
    writeBytes(path("new.fw"), img);
    const BinaryRun down = trivane({"-i", kSas, "down", "fw", path("new.fw"), "1", "-y"});
    // A fatal check, since reading the region back means nothing if the image never got there.
    ASSERT_EQ(down.exitStatus, 0) << down;
    // Flash region 1 through its own buffer ID (0x81), data mode.
    // READ BUFFER, data mode, buffer 0x81, in 64 KiB pieces (24-bit offset
    // and length in the command block).
    Bytes got;
    for (size_t at = 0; at < img.size(); at += 0x10000) {
        const size_t n = std::min<size_t>(0x10000, img.size() - at);
        // Formats the low byte of a value as two hex digits, so shifts split a 24-bit number into
        // three arguments. For offset 0x20000 they are 02 00 00, and for a full piece of 0x10000
        // bytes 01 00 00.
        auto hex = [](size_t v) {
            char t[8];
            std::snprintf(t, sizeof t, "%02zx", v & 0xFF);
            return std::string(t);
        };
        const std::string out = path("piece.bin");
        const BinaryRun read = runCommandUnderSim(
            TRIVANE_SIM, {"--state", state()},
            {"sg_raw", "-r", std::to_string(n), "-o", out, "/dev/sg0", "3c", "02", "81", hex(at >> 16), hex(at >> 8),
             hex(at), hex(n >> 16), hex(n >> 8), hex(n), "00"});
        ASSERT_EQ(read.exitStatus, 0) << read;
        const Bytes piece = readBytes(out);
        got.insert(got.end(), piece.begin(), piece.end());
    }
    // The length is checked first because the comparison below answers 0 for a buffer that is too
    // short, which would look like a wrong first byte.
    ASSERT_EQ(got.size(), img.size());
    EXPECT_EQ(firstDifference(got, 0, img), -1);
}

// ---- up ------------------------------------------------------------------------

TEST_F(WriteSim, UpReadsRegionsIntoFilesAndNeverLeavesAPartialOne) {
    initState();
    // Uploads do not change the flash, so this one reading serves as the reference for all the
    // region comparisons below.
    const Bytes f = flash();
    const BinaryRun up = trivane({"-i", kSas, "up", "fw", path("fw1.bin"), "1", "-y"});
    EXPECT_EQ(up.exitStatus, 0) << up;
    EXPECT_TRUE(contains(up.out, "Pre-Validation of image is successful.")) << up;
    EXPECT_TRUE(contains(up.out, "Upload Completed.")) << up;
    // The file must hold the full 1 MiB region, including whatever follows the image in it, and no
    // stamp word is skipped because both sides come from the same flash.
    EXPECT_EQ(readBytes(path("fw1.bin")), Bytes(f.begin() + kRegion1, f.begin() + kRegion1 + kFwRegionSize));

    const BinaryRun cfg = trivane({"-i", kSas, "up", "cfg", path("cfg.bin"), "2", "-y"});
    EXPECT_EQ(cfg.exitStatus, 0) << cfg;
    EXPECT_EQ(readBytes(path("cfg.bin")), Bytes(f.begin() + kRegion2, f.begin() + kRegion2 + kCfgSize));

    // The designated backup region: as many bytes as the firmware keeps.
    const BinaryRun backup = trivane({"-i", kSas, "up", "fw", path("backup.bin"), "-y"});
    EXPECT_EQ(backup.exitStatus, 0) << backup;
    EXPECT_EQ(readBytes(path("backup.bin")), Bytes(f.begin() + kRegion1, f.begin() + kRegion1 + kFwRegionSize));

    // The address is given in hex without a 0x prefix, and the count of 1 means one 32-bit
    // register, hence the 4 bytes expected in the file. Its value is not checked.
    const BinaryRun reg = trivane({"-i", kSas, "up", "reg", path("reg.bin"), "C380002C", "1", "-y"});
    EXPECT_EQ(reg.exitStatus, 0) << reg;
    EXPECT_EQ(readBytes(path("reg.bin")).size(), 4u);
    // Neither -y nor an answer is supplied, so status 38 instead of 39 shows that the empty
    // request is turned down before the operator is asked.
    const BinaryRun nothing = trivane({"-i", kSas, "up", "mem", path("mem.bin"), "0x20000000", "0"});
    EXPECT_EQ(nothing.exitStatus, 38) << nothing;
    EXPECT_TRUE(contains(nothing.out, "WARN: Nothing to upload, 0 bytes requested")) << nothing;

    // A read that fails half-way keeps the older file whole and leaves no
    // temporary file behind; so does an operator's no.
    writeBytes(path("keep.bin"), Bytes{1, 2, 3});
    // With skip=3 the first three reads of buffer 0x81 succeed and a later one fails, so part of
    // the region has already been received when the error comes. A program writing straight into
    // keep.bin would have overwritten its three bytes by then.
    const BinaryRun failed = trivane({"-i", kSas, "up", "fw", path("keep.bin"), "1", "-y"}, nullptr,
                                     {"--fault", "eio,op=0x3c,buf=0x81,skip=3"});
    EXPECT_NE(failed.exitStatus, 0) << failed;
    EXPECT_FALSE(contains(failed.out, "Upload Completed.")) << failed;
    const BinaryRun declined = trivane({"-i", kSas, "up", "fw", path("never.bin"), "1"}, "n\n");
    EXPECT_EQ(declined.exitStatus, 39) << declined;
    // The extra parentheses keep the commas inside the braces from being taken as separate macro
    // arguments.
    EXPECT_EQ(readBytes(path("keep.bin")), (Bytes{1, 2, 3}));
    EXPECT_FALSE(fs::exists(path("never.bin")));
    for (const auto& entry : fs::directory_iterator(dir_)) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(name.find(".part"), std::string::npos) << "left behind: " << name;
    }
}

// ---- erase ---------------------------------------------------------------------

TEST_F(WriteSim, EraseEmptiesOnlyTheRegionAsked) {
    initState();
    const Bytes before = flash();
    const BinaryRun declined = trivane({"-i", kSas, "erase", "fw", "1"}, "n\n");
    EXPECT_EQ(declined.exitStatus, 39) << declined;
    EXPECT_TRUE(contains(declined.out, "Are you sure you want to erase the Region?(y/n):")) << declined;
    // Compared over the whole flash, so a region erased before the answer was read would be
    // noticed.
    EXPECT_EQ(flash(), before);

    const BinaryRun fw = trivane({"-i", kSas, "erase", "fw", "1", "-y"});
    EXPECT_EQ(fw.exitStatus, 0) << fw;
    EXPECT_TRUE(contains(fw.out, "Pre-Validation of image is successful.")) << fw;
    EXPECT_TRUE(contains(fw.out, "Erase Successful.")) << fw;
    Bytes after = flash();
    EXPECT_TRUE(allErased(after, kRegion1, kFwRegionSize));
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + kRegion1, after.begin()));
    // Region 2 starts where region 1 ends, at 0x200000, so this and the line above together cover
    // every byte outside the erased region.
    EXPECT_TRUE(std::equal(before.begin() + kRegion2, before.end(), after.begin() + kRegion2));

    const BinaryRun cfg = trivane({"-i", kSas, "erase", "cfg", "2", "-y"});
    EXPECT_EQ(cfg.exitStatus, 0) << cfg;
    after = flash();
    EXPECT_TRUE(allErased(after, kRegion2, kCfgSize));
    // Erased now: the next erase warns that the region is empty.
    const BinaryRun empty = trivane({"-i", kSas, "erase", "cfg", "2", "-y"});
    // Only the warning is checked here; the exit status of erasing an empty region is left open.
    EXPECT_TRUE(contains(empty.out, "Warning: Pre-Validation of image has failed since region is empty.")) << empty;

    // The region number is missing and -y stands in its place. The command has to refuse this with
    // 38 and not guess which region to erase.
    const BinaryRun noNumber = trivane({"-i", kSas, "erase", "cfg", "-y"});
    EXPECT_EQ(noNumber.exitStatus, 38) << noNumber;
}

// ---- Ethernet ------------------------------------------------------------------

TEST_F(WriteSim, DownUpAndEraseOverEthernet) {
    initState();
    const Bytes img = image(11);
    writeBytes(path("new.fw"), img);
    // The same address goes to both sides: --eth tells the emulator where to serve, -e tells the
    // program where to connect. The two must match in every run of this test.
    const BinaryRun down = trivane({"-e", loopback::WRITE_ETH_DOWN, "down", "fw", path("new.fw"), "-y"}, nullptr,
                                   {"--eth", loopback::WRITE_ETH_DOWN});
    EXPECT_EQ(down.exitStatus, 0) << down;
    EXPECT_TRUE(contains(down.out, "Download Successful.")) << down;
    EXPECT_EQ(firstDifference(flash(), kRegion1, img), -1);

    // The state is deliberately not rebuilt between these three runs: the upload has to find the
    // image the download wrote, and the erase then has to remove it.
    const BinaryRun up = trivane({"-e", loopback::WRITE_ETH_UP_ERASE, "up", "fw", path("back.bin"), "1", "-y"}, nullptr,
                                 {"--eth", loopback::WRITE_ETH_UP_ERASE});
    EXPECT_EQ(up.exitStatus, 0) << up;
    const Bytes back = readBytes(path("back.bin"));
    // The upload returns the whole region, which is longer than the image; the comparison looks
    // only at the image's own length from offset 0.
    EXPECT_EQ(firstDifference(back, 0, img), -1);

    const BinaryRun erase = trivane({"-e", loopback::WRITE_ETH_UP_ERASE, "erase", "fw", "1", "-y"}, nullptr,
                                    {"--eth", loopback::WRITE_ETH_UP_ERASE});
    EXPECT_EQ(erase.exitStatus, 0) << erase;
    EXPECT_TRUE(allErased(flash(), kRegion1, kFwRegionSize));

    // The connection drops in the middle of the write.
    initState();
    const BinaryRun dropped = trivane({"-e", loopback::WRITE_ETH_DROP, "down", "fw", path("new.fw"), "-y"}, nullptr,
                                      {"--eth", loopback::WRITE_ETH_DROP, "--fault", "eth:close=40"});
    EXPECT_NE(dropped.exitStatus, 0) << dropped;
    EXPECT_FALSE(contains(dropped.out, "Download Successful.")) << dropped;

    // The firmware stops answering in the middle of the write: the exchange
    // times out (on the emulator's fast clock) and the download fails.
    initState();
    const BinaryRun silent = trivane({"-e", loopback::WRITE_ETH_DROP, "down", "fw", path("new.fw"), "-y"}, nullptr,
                                     {"--eth", loopback::WRITE_ETH_DROP, "--fault", "eth:mute=40"});
    EXPECT_NE(silent.exitStatus, 0) << silent;
    EXPECT_FALSE(contains(silent.out, "Download Successful.")) << silent;
    // Both texts are ruled out because "Download Complete." is the wording for an unverified
    // write, which would be just as wrong for one that never finished.
    EXPECT_FALSE(contains(silent.out, "Download Complete.")) << silent;
    EXPECT_TRUE(contains(silent.out, "Download Failed.")) << silent;
}

TEST_F(WriteSim, OverEthernetACorruptedByteIsCaughtAndAPowerCutLeavesTheOldFirmwareRunning) {
    initState();
    const Bytes img = image(13);
    writeBytes(path("new.fw"), img);
    const std::string address = loopback::WRITE_ETH_FLIP;
    constexpr size_t kFlipped = 5000;  // in the fifth block the library sends
    // As in the in-band test, the 12 bytes of the erase request are added: image byte 5000 becomes
    // byte 5012 of the data the fault counts.
    const BinaryRun flipped = trivane({"-e", address, "down", "fw", path("new.fw"), "-y"}, nullptr,
                                      {"--eth", address, "--fault", "eth:flip=" + std::to_string(kEraseRequest + kFlipped)});
    EXPECT_EQ(flipped.exitStatus, 24) << flipped;
    EXPECT_TRUE(contains(flipped.out, "Download Failed.")) << flipped;
    EXPECT_FALSE(contains(flipped.out, "Download Successful.")) << flipped;
    EXPECT_EQ(firstDifference(flash(), kRegion1, img), static_cast<long>(kFlipped));

    initState();
    const std::string cutAddress = loopback::WRITE_ETH_POWER_CUT;
    // The --eth option is passed as a common option because all three runs of the helper need the
    // connection; the fault itself is added to the first run only.
    downloadCutThenRecovered({"-e", cutAddress}, {"--eth", cutAddress}, "eth:powercut=", img);
}

// ---- manufacturing images --------------------------------------------------------

TEST_F(WriteSim, ManufacturingImagesAsBinaryAndAsXmlRoundTrip) {
    initState();
    copyMfgFixtures();
    // All conversions in this test put their temporary files here. The directory must exist before
    // TMPDIR points to it and starts out empty, so that anything a conversion leaves behind can be
    // seen at the end.
    fs::create_directory(path("tmp"));
    ScopedTmpDir tmp(path("tmp"));

    // A binary image, as the emulator's own builder makes it.
    sim::image::ManufacturingRecipe recipe;
    recipe.productName = "WRITE-TEST";
    recipe.versionMajor = 4;
    recipe.versionMinor = 2;
    const Bytes mfgImage = sim::image::buildManufacturing(recipe);
    writeBytes(path("mfg.bin"), mfgImage);
    const BinaryRun down = trivane({"-i", kSas, "down", "mfg", path("mfg.bin"), "3", "-y"});
    EXPECT_EQ(down.exitStatus, 0) << down;
    EXPECT_TRUE(contains(down.out, "   Replacement Version: 04.02\n")) << down;
    EXPECT_TRUE(contains(down.out, "Download Successful.")) << down;
    const Bytes written = flash();
    // Manufacturing images are compared byte for byte, with no stamp word left out, and the next
    // line requires the rest of the region to be erased.
    EXPECT_TRUE(std::equal(mfgImage.begin(), mfgImage.end(), written.begin() + kRegion3));
    EXPECT_TRUE(allErased(written, kRegion3 + mfgImage.size(), kMfgSize - mfgImage.size()));

    // A region dump carries the erased tail after its pages: its pages are
    // written back, the tail is left to the erase.
    const BinaryRun up = trivane({"-i", kSas, "up", "mfg", path("dump.bin"), "3", "-y"});
    ASSERT_EQ(up.exitStatus, 0) << up;
    const Bytes dumped = readBytes(path("dump.bin"));
    EXPECT_EQ(dumped, Bytes(written.begin() + kRegion3, written.begin() + kRegion3 + kMfgSize));
    const BinaryRun dump = trivane({"-i", kSas, "down", "mfg", path("dump.bin"), "3", "-y"});
    EXPECT_EQ(dump.exitStatus, 0) << dump;
    EXPECT_TRUE(contains(dump.out, "The file holds a saved region: its " + std::to_string(mfgImage.size()) +
                                       " bytes of pages are written")) << dump;
    EXPECT_TRUE(contains(dump.out, "              Checksum: Passed")) << dump;
    // The dump holds the same pages and an erased tail, so writing it back must give exactly the
    // same flash as before.
    EXPECT_EQ(flash(), written);
    // Anything but erased bytes after the pages is no saved region: the
    // file's pages do not check, and -f does not write it either, saying why.
    Bytes notErased = dumped;
    // One zero byte 100 bytes past the last page is enough to make the tail unlike erased flash,
    // while the pages themselves stay intact.
    notErased[mfgImage.size() + 100] = 0x00;
    writeBytes(path("dump.bin"), notErased);
    // Firmware with a bad checksum can be forced in with -f, but a manufacturing image cannot: the
    // flash has to stay as it was.
    const BinaryRun forced = trivane({"-i", kSas, "down", "mfg", path("dump.bin"), "3", "-f"});
    EXPECT_EQ(forced.exitStatus, 1) << forced;
    EXPECT_TRUE(contains(forced.out, "              Checksum: Failed")) << forced;
    EXPECT_TRUE(contains(forced.out, "The image's pages do not check: it is not written, not even with -f.")) << forced;
    EXPECT_EQ(flash(), written);

    // XML in, binary in the region, XML out, and that XML in again gives the
    // same bytes, but for the timestamp each conversion stamps.
    const BinaryRun downXml = trivane({"-x", path("expander.xml"), "-i", kSas, "down", "mfg", path("expander.xml"), "-y"});
    ASSERT_EQ(downXml.exitStatus, 0) << downXml;
    EXPECT_TRUE(contains(downXml.out, "Download Successful.")) << downXml;
    const Bytes fromXml = flash();
    EXPECT_NE(Bytes(fromXml.begin() + kRegion3, fromXml.begin() + kRegion3 + kMfgSize),
              Bytes(written.begin() + kRegion3, written.begin() + kRegion3 + kMfgSize));
    EXPECT_EQ(fromXml[kRegion3 + 2], 0x10) << "a manufacturing image";

    const BinaryRun upXml = trivane({"-x", path("expander.xml"), "-i", kSas, "up", "mfg", path("back.xml"), "-y"});
    ASSERT_EQ(upXml.exitStatus, 0) << upXml;
    EXPECT_TRUE(contains(readFile(path("back.xml")), "TV2026000042"));
    // The region is emptied before the second conversion. Otherwise a download that wrote nothing
    // would leave the first result in place and pass the comparison.
    const BinaryRun erase = trivane({"-i", kSas, "erase", "mfg", "3", "-y"});
    ASSERT_EQ(erase.exitStatus, 0) << erase;
    EXPECT_TRUE(allErased(flash(), kRegion3, kMfgSize));
    const BinaryRun again = trivane({"-x", path("back.xml"), "-i", kSas, "down", "mfg", path("back.xml"), "-y"});
    ASSERT_EQ(again.exitStatus, 0) << again;
    const Bytes fromBack = flash();
    // The order of the arguments matters: the timestamp page is looked up in the second image, so
    // the reference goes there.
    EXPECT_TRUE(sameButTheTimestamp(fromBack, fromXml));
    // A check of the comparison itself: with one more bit changed it must report a difference, or
    // the round trip above would prove nothing.
    Bytes otherPage = fromBack;
    otherPage[kRegion3 + 12] ^= 0x01;  // the first page's length, outside any stamp
    EXPECT_FALSE(sameButTheTimestamp(otherPage, fromXml)) << "the comparison sees a byte outside the stamp";

    // A document that does not convert writes nothing and leaves nothing.
    writeBytes(path("broken.xml"), Bytes{'<', 'M', 'A', 'N'});
    // The document is the four characters "<MAN", a tag that never closes, so the conversion has
    // to give up before there is an image to send.
    const BinaryRun broken = trivane({"-x", path("broken.xml"), "-i", kSas, "down", "mfg", path("broken.xml"), "-y"});
    EXPECT_NE(broken.exitStatus, 0) << broken;
    EXPECT_EQ(flash(), fromBack);
    // This covers the successful conversions above as well as the broken one, since they all
    // shared this directory.
    EXPECT_TRUE(fs::is_empty(path("tmp"))) << "temporary binary images are removed on every path";
    for (const auto& entry : fs::directory_iterator(dir_)) {
        const std::string name = entry.path().filename().string();
        // Looks for temporary names beside the documents: a suffix added after .xml, or a name
        // template whose X's were never replaced.
        EXPECT_EQ(name.find(".xml.") == std::string::npos && name.find(".XXXXXX") == std::string::npos, true) << name;
    }
}


TEST_F(WriteSim, NoXmlIsMadeFromAnErasedManufacturingRegion) {
    initState("vantor-no-mfg");
    // The fixtures are copied so that the document named by -x and its schema are present; the run
    // should fail because of the erased region, not because of a missing file.
    copyMfgFixtures();
    const BinaryRun run = trivane({"-x", path("expander.xml"), "-i", kSas, "up", "mfg", path("out.xml"), "-y"});
    EXPECT_EQ(run.exitStatus, 1) << run;
    EXPECT_TRUE(contains(run.out, "MFG Image is not valid so there is no point in proceeding with XML generation.")) << run;
    // No output file may appear, not even an empty one that could later be mistaken for a saved
    // document.
    EXPECT_FALSE(fs::exists(path("out.xml")));
}

}  // namespace
