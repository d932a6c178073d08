// One table of up, erase, down mfg and whole-flash commands, run on every
// interface that takes them: in-band, the management port, the debug serial
// port and the firmware's smart CLI console (-c; -u is the same console
// through a USB adapter and runs where a test lists it). The region numbers
// are always given, since the serial port needs them. Files and flash are judged by the test's own reading of the
// standard layout (writeSim.h).
#include <cstdlib>

#include "../common/loopback.h"
#include "writeSim.h"

namespace {

using namespace writesim;

enum class Via { InBand, Ethernet, Serial, Console, Usb };
constexpr Via kEveryInterface[] = {Via::InBand, Via::Ethernet, Via::Serial, Via::Console};
// The same with the console also named as a USB serial port.
constexpr Via kEveryInterfaceAndUsb[] = {Via::InBand, Via::Ethernet, Via::Serial, Via::Console, Via::Usb};

const char* nameOf(Via via) {
    switch (via) {
    case Via::InBand: return "in-band";
    case Via::Ethernet: return "Ethernet";
    case Via::Serial: return "debug serial";
    case Via::Console: return "smart CLI";
    case Via::Usb: return "smart CLI over USB";
    }
    return "?";
}

class EveryInterface : public WriteSim {
protected:
    void SetUp() override {
        WriteSim::SetUp();
        setenv("QUARN_SUPPORT_FILES", TRIVANE_SUPPORT_DIR, 1);
    }

    // The interface option and trivane-sim's options for it; Ethernet
    // listens at `address` (one per test, see loopback.h).
    void interfaceOf(Via via, const char* address, std::vector<std::string>& args, std::vector<std::string>& sim) const {
        const std::string port = path("ttyEvery0");
        switch (via) {
        case Via::InBand: args = {"-i", kSas}; sim = {}; break;
        case Via::Ethernet: args = {"-e", address}; sim = {"--eth", address}; break;
        case Via::Serial: args = {"-s", port}; sim = {"--serial", port}; break;
        case Via::Console: args = {"-c", port}; sim = {"--console", port}; break;
        // A USB adapter's port as users have it: a stable name in a folder.
        case Via::Usb: {
            const std::string byId = path("serial/by-id/usb-Trivane_Console_0001-if00-port0");
            fs::create_directories(fs::path(byId).parent_path());
            args = {"-u", byId};
            sim = {"--console", byId};
            break;
        }
        }
    }

    BinaryRun over(Via via, const char* address, const std::vector<std::string>& command,
                   const char* input = nullptr) const {
        std::vector<std::string> args, sim;
        interfaceOf(via, address, args, sim);
        args.insert(args.end(), command.begin(), command.end());
        return trivane(args, input, sim);
    }

    // Several command lines on one emulator run (the chip's memory lives only
    // as long as the run); the first failing one ends it with its status.
    BinaryRun overInOneRun(Via via, const char* address, const std::vector<std::vector<std::string>>& commands) const {
        std::vector<std::string> args, sim;
        interfaceOf(via, address, args, sim);
        std::string script;
        for (const auto& command : commands) {
            script += "\"$0\"";
            for (const std::string& a : args) script += " '" + a + "'";
            for (const std::string& a : command) script += " '" + a + "'";
            script += " || exit $?; ";
        }
        std::vector<std::string> simArgs{"--state", state()};
        simArgs.insert(simArgs.end(), sim.begin(), sim.end());
        return runCommandUnderSim(TRIVANE_SIM, simArgs, {"/bin/sh", "-c", script, TRIVANE_BIN});
    }
};

// down fw asks before it writes; no, and a closed standard input, write
// nothing; yes writes the image, read back before the success text.
TEST_F(EveryInterface, DownFwAsksAndWritesOnlyOnYes) {
    struct Answer {
        const char* name;
        const char* input;  // nullptr: standard input closed at once
        int status;
    };
    const Answer answers[] = {{"no", "n\n", 39}, {"closed input", nullptr, 39}, {"yes", "y\n", 0}};
    const Bytes img = image(17, 0x8000);
    writeBytes(path("new.fw"), img);
    for (const Via via : kEveryInterfaceAndUsb) {
        SCOPED_TRACE(nameOf(via));
        initState();
        const Bytes before = flash();
        for (const Answer& a : answers) {
            SCOPED_TRACE(a.name);
            const BinaryRun run = over(via, loopback::WRITE_EVERY_DOWN_FW, {"down", "fw", path("new.fw"), "1"}, a.input);
            EXPECT_EQ(run.exitStatus, a.status) << run;
            EXPECT_TRUE(contains(run.out, "Are you sure to download file to expander?(y/n):")) << run;
            if (a.status == 0) {
                EXPECT_TRUE(contains(run.out, "Post-Validation of image is successful.\n\nDownload Successful.\n")) << run;
                EXPECT_EQ(firstDifference(flash(), kRegion1, img), -1);
            } else {
                EXPECT_TRUE(contains(run.out, "Download operation aborted by user")) << run;
                EXPECT_EQ(flash(), before);
            }
        }
    }
}

struct RegionCase {
    const char* sub;
    const char* number;
    size_t offset;
    size_t size;
};
const RegionCase kRegions[] = {
    {"fw", "1", kRegion1, kFwRegionSize},
    {"cfg", "2", kRegion2, kCfgSize},
    {"mfg", "3", kRegion3, kMfgSize},
    {"log", "4", kRegion4, kLogSize},
};

Bytes slice(const Bytes& b, size_t at, size_t n) { return Bytes(b.begin() + at, b.begin() + at + n); }

TEST_F(EveryInterface, UpReadsEachRegionIntoAFile) {
    initState();
    const Bytes f = flash();
    for (const Via via : kEveryInterface) {
        SCOPED_TRACE(nameOf(via));
        for (const RegionCase& r : kRegions) {
            SCOPED_TRACE(r.sub);
            const std::string file = path(std::string("up-") + r.sub + ".bin");
            const BinaryRun up = over(via, loopback::WRITE_EVERY_UP, {"up", r.sub, file, r.number, "-y"});
            EXPECT_EQ(up.exitStatus, 0) << up;
            EXPECT_TRUE(contains(up.out, "Upload Completed.")) << up;
            EXPECT_EQ(readBytes(file), slice(f, r.offset, r.size));
            fs::remove(file);
        }
        // A configuration region is always named.
        const BinaryRun unnamed = over(via, loopback::WRITE_EVERY_UP, {"up", "cfg", path("cfg.bin"), "-y"});
        EXPECT_EQ(unnamed.exitStatus, 38) << unnamed;
        EXPECT_FALSE(fs::exists(path("cfg.bin")));
    }
    EXPECT_EQ(flash(), f) << "reading changes nothing";
}

TEST_F(EveryInterface, MemoryAndRegistersSetAreUploadedAsTheirBytes) {
    initState();
    for (const Via via : kEveryInterfaceAndUsb) {
        SCOPED_TRACE(nameOf(via));
        const BinaryRun run = overInOneRun(via, loopback::WRITE_EVERY_SET_UP,
                                           {{"-q", "set", "mem", "0x4400", "0x11223344", "0x55667788", "-y"},
                                            {"-q", "up", "mem", path("mem.bin"), "0x4400", "2", "-y"},
                                            {"-q", "set", "reg", "0x42400018", "0x00000080", "-y"},
                                            {"-q", "up", "reg", path("reg.bin"), "42400018", "1", "-y"}});
        EXPECT_EQ(run.exitStatus, 0) << run;
        // Words in the chip's (little-endian) byte order.
        EXPECT_EQ(readBytes(path("mem.bin")), (Bytes{0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}));
        EXPECT_EQ(readBytes(path("reg.bin")), (Bytes{0x80, 0x00, 0x00, 0x00}));
        fs::remove(path("mem.bin"));
        fs::remove(path("reg.bin"));
    }
}

TEST_F(EveryInterface, EraseEmptiesEachRegionAndNothingElse) {
    for (const Via via : kEveryInterface) {
        SCOPED_TRACE(nameOf(via));
        initState();
        for (const RegionCase& r : kRegions) {
            SCOPED_TRACE(r.sub);
            const Bytes before = flash();
            const BinaryRun erase = over(via, loopback::WRITE_EVERY_ERASE, {"erase", r.sub, r.number, "-y"});
            EXPECT_EQ(erase.exitStatus, 0) << erase;
            EXPECT_TRUE(contains(erase.out, "Erase Successful.")) << erase;
            const Bytes after = flash();
            ASSERT_EQ(after.size(), before.size());
            EXPECT_TRUE(allErased(after, r.offset, r.size));
            EXPECT_TRUE(std::equal(before.begin(), before.begin() + r.offset, after.begin()));
            EXPECT_TRUE(std::equal(before.begin() + r.offset + r.size, before.end(), after.begin() + r.offset + r.size));
        }
    }
}

// The serial lines have no firmware-designated regions to erase: there an
// erase of firmware, manufacturing or log data names its region.
TEST_F(EveryInterface, EraseWithoutARegionNumberIsRefusedOnTheSerialLines) {
    initState();
    const Bytes before = flash();
    for (const Via via : {Via::Serial, Via::Console}) {
        SCOPED_TRACE(nameOf(via));
        for (const char* sub : {"fw", "mfg", "log"}) {
            SCOPED_TRACE(sub);
            const BinaryRun erase = over(via, loopback::WRITE_EVERY_ERASE, {"erase", sub, "-y"});
            EXPECT_EQ(erase.exitStatus, 38) << erase;
            EXPECT_TRUE(contains(erase.out, "Region not found.\n You must specify a region.\n")) << erase;
            EXPECT_FALSE(contains(erase.out, "Erase Successful.")) << erase;
        }
    }
    EXPECT_EQ(flash(), before);
}

// A binary image in, then XML in, XML out, and that XML in again: the same
// bytes in the region each time it is written from the same document, but
// for the timestamp each conversion stamps.
TEST_F(EveryInterface, ManufacturingImagesGoInAndComeOutAsBinaryAndXml) {
    copyMfgFixtures();
    fs::create_directory(path("tmp"));
    ScopedTmpDir tmp(path("tmp"));
    sim::image::ManufacturingRecipe recipe;
    recipe.productName = "EVERY-PORT";
    const Bytes mfgImage = sim::image::buildManufacturing(recipe);
    writeBytes(path("mfg.bin"), mfgImage);
    const char* const address = loopback::WRITE_EVERY_MFG;
    for (const Via via : kEveryInterface) {
        SCOPED_TRACE(nameOf(via));
        initState();
        const BinaryRun down = over(via, address, {"down", "mfg", path("mfg.bin"), "3", "-y"});
        EXPECT_EQ(down.exitStatus, 0) << down;
        EXPECT_TRUE(contains(down.out, "Download Successful.")) << down;
        const Bytes binary = flash();
        EXPECT_EQ(slice(binary, kRegion3, mfgImage.size()), mfgImage);
        EXPECT_TRUE(allErased(binary, kRegion3 + mfgImage.size(), kMfgSize - mfgImage.size()));

        const BinaryRun downXml = over(via, address, {"-x", path("expander.xml"), "down", "mfg", path("expander.xml"), "3", "-y"});
        EXPECT_EQ(downXml.exitStatus, 0) << downXml;
        const Bytes fromXml = flash();
        EXPECT_NE(slice(fromXml, kRegion3, kMfgSize), slice(binary, kRegion3, kMfgSize));
        const BinaryRun upXml = over(via, address, {"-x", path("expander.xml"), "up", "mfg", path("back.xml"), "3", "-y"});
        EXPECT_EQ(upXml.exitStatus, 0) << upXml;
        EXPECT_TRUE(contains(readFile(path("back.xml")), "TV2026000042"));
        const BinaryRun erase = over(via, address, {"erase", "mfg", "3", "-y"});
        EXPECT_EQ(erase.exitStatus, 0) << erase;
        EXPECT_TRUE(allErased(flash(), kRegion3, kMfgSize));
        const BinaryRun again = over(via, address, {"-x", path("back.xml"), "down", "mfg", path("back.xml"), "3", "-y"});
        EXPECT_EQ(again.exitStatus, 0) << again;
        EXPECT_TRUE(sameButTheTimestamp(flash(), fromXml));
        EXPECT_TRUE(fs::is_empty(path("tmp"))) << "temporary binary images are removed";
        fs::remove(path("back.xml"));
    }
}

// Manufacturing images of the emulated board: `extraPages` pages of 200
// bytes after the standard ones make an image longer than the standard one.
Bytes manufacturingImage(const char* product, int extraPages) {
    sim::image::ManufacturingRecipe recipe;
    recipe.productName = product;
    Bytes bytes = sim::image::buildManufacturing(recipe);
    for (int i = 0; i < extraPages; ++i) {
        const Bytes data(196, static_cast<uint8_t>(0x30 + i));
        const uint16_t id = static_cast<uint16_t>(0x1001 + i);
        const auto header = sim::pages::pageHeaderBytes(200, id, data);
        bytes.insert(bytes.end(), header.begin(), header.end());
        bytes.insert(bytes.end(), data.begin(), data.end());
    }
    return bytes;
}

// A shorter manufacturing image written over a longer one: afterwards the
// region holds the shorter image and erased flash, nothing of the longer
// one. Also when the region already holds the shorter image followed by
// stale pages of an older one, which the new image's own bytes would match.
TEST_F(EveryInterface, AShorterManufacturingImageLeavesNothingOfALongerOneBehind) {
    const Bytes longer = manufacturingImage("LONGER-IMAGE", 6);
    const Bytes shorter = manufacturingImage("SHORT", 0);
    ASSERT_GT(longer.size(), shorter.size() + 8);
    writeBytes(path("long.bin"), longer);
    writeBytes(path("short.bin"), shorter);
    const char* const address = loopback::WRITE_EVERY_SHORTER_MFG;
    for (const Via via : kEveryInterface) {
        SCOPED_TRACE(nameOf(via));
        initState();
        const BinaryRun first = over(via, address, {"down", "mfg", path("long.bin"), "3", "-y"});
        EXPECT_EQ(first.exitStatus, 0) << first;
        EXPECT_EQ(slice(flash(), kRegion3, longer.size()), longer);

        const BinaryRun second = over(via, address, {"down", "mfg", path("short.bin"), "3", "-y"});
        EXPECT_EQ(second.exitStatus, 0) << second;
        EXPECT_TRUE(contains(second.out, "Download Successful.")) << second;
        Bytes f = flash();
        EXPECT_EQ(slice(f, kRegion3, shorter.size()), shorter);
        EXPECT_TRUE(allErased(f, kRegion3 + shorter.size(), kMfgSize - shorter.size()))
            << "the longer image's pages are gone";

        // The shorter image followed by the tail of the longer one: the
        // image's own bytes read back right, the read-back must look further.
        std::fill(f.begin() + kRegion3, f.begin() + kRegion3 + kMfgSize, 0xFF);
        std::copy(shorter.begin(), shorter.end(), f.begin() + kRegion3);
        std::copy(longer.begin() + static_cast<long>(shorter.size()), longer.end(),
                  f.begin() + static_cast<long>(kRegion3 + shorter.size()));
        writeBytes(state() + "/flash.bin", f);
        const BinaryRun overStale = over(via, address, {"down", "mfg", path("short.bin"), "3", "-y"});
        EXPECT_EQ(overStale.exitStatus, 0) << overStale;
        EXPECT_TRUE(contains(overStale.out, "Download Successful.")) << overStale;
        EXPECT_TRUE(allErased(flash(), kRegion3 + shorter.size(), kMfgSize - shorter.size()));
    }
}

// Without a region number down mfg writes the region the firmware
// designates for manufacturing updates (the serial port has no such
// region): there too a shorter image leaves nothing of a longer one.
TEST_F(EveryInterface, AShorterImageInTheDesignatedManufacturingRegion) {
    const Bytes longer = manufacturingImage("LONGER-IMAGE", 6);
    const Bytes shorter = manufacturingImage("SHORT", 0);
    writeBytes(path("long.bin"), longer);
    writeBytes(path("short.bin"), shorter);
    const char* const address = loopback::WRITE_EVERY_DESIGNATED_MFG;
    for (const Via via : {Via::InBand, Via::Ethernet, Via::Console}) {
        SCOPED_TRACE(nameOf(via));
        initState();
        for (const Bytes* img : {&longer, &shorter}) {
            const BinaryRun down =
                over(via, address, {"down", "mfg", path(img == &longer ? "long.bin" : "short.bin"), "-y"});
            EXPECT_EQ(down.exitStatus, 0) << down;
            EXPECT_TRUE(contains(down.out, "Download Successful.")) << down;
            const Bytes f = flash();
            EXPECT_EQ(slice(f, kRegion3, img->size()), *img);
            EXPECT_TRUE(allErased(f, kRegion3 + img->size(), kMfgSize - img->size()));
        }
    }
}

// A manufacturing region saved with up mfg holds its pages and the erased
// flash after them; down mfg writes it back, with and without -f, and the
// region is as it was.
TEST_F(EveryInterface, ASavedManufacturingRegionIsWrittenBack) {
    const char* const address = loopback::WRITE_EVERY_MFG_BACKUP;
    writeBytes(path("other.bin"), manufacturingImage("OTHER-BOARD", 3));
    for (const Via via : kEveryInterface) {
        SCOPED_TRACE(nameOf(via));
        initState();
        const Bytes original = slice(flash(), kRegion3, kMfgSize);
        const BinaryRun up = over(via, address, {"up", "mfg", path("saved.bin"), "3", "-y"});
        ASSERT_EQ(up.exitStatus, 0) << up;
        ASSERT_EQ(readBytes(path("saved.bin")), original);

        for (const char* confirm : {"-y", "-f"}) {
            SCOPED_TRACE(confirm);
            const BinaryRun other = over(via, address, {"down", "mfg", path("other.bin"), "3", "-y"});
            ASSERT_EQ(other.exitStatus, 0) << other;
            ASSERT_NE(slice(flash(), kRegion3, kMfgSize), original);
            const BinaryRun back = over(via, address, {"down", "mfg", path("saved.bin"), "3", confirm});
            EXPECT_EQ(back.exitStatus, 0) << back;
            EXPECT_TRUE(contains(back.out, "Download Successful.")) << back;
            EXPECT_EQ(slice(flash(), kRegion3, kMfgSize), original);
        }
        const BinaryRun again = over(via, address, {"up", "mfg", path("again.bin"), "3", "-y"});
        EXPECT_EQ(again.exitStatus, 0) << again;
        EXPECT_EQ(readBytes(path("again.bin")), original);
        fs::remove(path("saved.bin"));
        fs::remove(path("again.bin"));
    }
}

// An image whose 32-bit words sum to 0 is valid firmware, whatever its
// header word 28 holds: get ver shows it on every interface, before and
// after a reset, from the region the expander boots and from the region a
// download put it in.
TEST_F(EveryInterface, GetVerTakesFirmwareWhoseWordsSumToZero) {
    sim::image::FirmwareRecipe recipe;
    recipe.version = {7, 8, 9, 10};
    recipe.size = 0x8000;
    recipe.word28 = 0x12345678;
    const Bytes img = sim::image::buildFirmware(recipe);
    ASSERT_EQ(sim::image::wordSum(img), 0u);
    writeBytes(path("sum0.fw"), img);
    const char* const address = loopback::WRITE_EVERY_GET_VER;
    for (const Via via : kEveryInterface) {
        SCOPED_TRACE(nameOf(via));
        initState();
        Bytes f = flash();
        std::fill(f.begin() + kRegion0, f.begin() + kRegion0 + kFwRegionSize, 0xFF);
        std::copy(img.begin(), img.end(), f.begin() + kRegion0);
        writeBytes(state() + "/flash.bin", f);

        // Over the debug serial port a region is always named. The reset
        // after the command is a watchdog reset.
        std::vector<std::string> getVer = {"get", "ver"};
        if (via == Via::Serial) getVer.push_back("0");
        std::vector<std::string> resetAfter = getVer;
        resetAfter.insert(resetAfter.begin(), "-w");
        for (const auto& command : {getVer, resetAfter, getVer}) {
            const BinaryRun ver = over(via, address, command);
            EXPECT_EQ(ver.exitStatus, 0) << ver;
            EXPECT_TRUE(contains(ver.out, "Firmware Region Version: 07.08.09.10")) << ver;
        }

        const BinaryRun down = over(via, address, {"down", "fw", path("sum0.fw"), "1", "-y"});
        EXPECT_EQ(down.exitStatus, 0) << down;
        EXPECT_TRUE(contains(down.out, "Download Successful.")) << down;
        EXPECT_EQ(slice(flash(), kRegion1, img.size()), img) << "written as sent, word 28 included";
        const BinaryRun ver1 = over(via, address, {"get", "ver", "1"});
        EXPECT_EQ(ver1.exitStatus, 0) << ver1;
        EXPECT_TRUE(contains(ver1.out, "Firmware Region Version: 07.08.09.10")) << ver1;
    }
}

// up flash and down flash move the whole flash only over the debug serial
// port; erase flash empties it on every interface, after its own question.
TEST_F(EveryInterface, WholeFlashCommands) {
    writeBytes(path("whole.bin"), Bytes(0x400000, 0x5A));
    const char* const address = loopback::WRITE_EVERY_FLASH;
    for (const Via via : {Via::InBand, Via::Ethernet, Via::Console}) {
        SCOPED_TRACE(nameOf(via));
        initState();
        const Bytes before = flash();
        for (const char* verb : {"up", "down"}) {
            const BinaryRun run = over(via, address, {verb, "flash", path("whole.bin"), "-y"});
            EXPECT_EQ(run.exitStatus, 38) << run;
            EXPECT_TRUE(contains(run.out, "ERROR: This feature is supported only for debug serial interface i.e. -s option."))
                << run;
        }
        EXPECT_EQ(readBytes(path("whole.bin")), Bytes(0x400000, 0x5A)) << "the file is left alone";
        EXPECT_EQ(flash(), before);
    }
    for (const Via via : kEveryInterface) {
        SCOPED_TRACE(nameOf(via));
        initState();
        const Bytes before = flash();
        const BinaryRun declined = over(via, address, {"erase", "flash"}, "n\n");
        EXPECT_EQ(declined.exitStatus, 39) << declined;
        EXPECT_TRUE(contains(declined.out, "Are you sure you want to erase the entire flash?(y/n):")) << declined;
        EXPECT_EQ(flash(), before);
        const BinaryRun erase = over(via, address, {"erase", "flash", "-y"});
        EXPECT_EQ(erase.exitStatus, 0) << erase;
        EXPECT_TRUE(contains(erase.out, "Erase Successful.")) << erase;
        EXPECT_TRUE(allErased(flash(), 0, before.size()));
    }
}

}  // namespace

// A console that fails part way: no console at all, one that stops
// answering after some XMODEM blocks (during the open's reads, or in the
// middle of an image), answers cut short, every `ful` refused (the open
// reads the flash header with it). Each command ends with a failing status
// and none of its success texts, in bounded time (under `timeout`, whose
// own status would show a hang), and neither the flash nor a file holds
// what the command did not finish. A block the console sends corrupted is
// refused and sent again: that transfer succeeds with the right bytes.
TEST_F(EveryInterface, ConsoleFaultsEndInFailuresOrAreRecovered) {
    enum class Command { GetVer, DownFw, UpFw };
    struct FaultCase {
        const char* fault;
        Command command;
        bool recovers;
    };
    const FaultCase cases[] = {
        {"none", Command::GetVer, false},         {"none", Command::DownFw, false},
        {"stall=3", Command::GetVer, false},      {"stall=40", Command::DownFw, false},
        {"stall=40", Command::UpFw, false},       {"short=5", Command::GetVer, false},
        {"short=5", Command::DownFw, false},      {"ful-failed", Command::UpFw, false},
        {"ful-failed", Command::DownFw, false},   {"corrupt-block=8", Command::UpFw, true},
        {"corrupt-block=3", Command::DownFw, true},
    };
    const Bytes img = image(18, 0x8000);
    writeBytes(path("new.fw"), img);
    const std::string port = path("ttyFault0");
    const char* const successTexts[] = {"Download Successful.", "Download Complete.", "Upload Completed.",
                                        "Firmware Region Version:"};
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " command " + std::to_string(static_cast<int>(c.command)));
        initState();
        const Bytes before = flash();
        std::vector<std::string> command = {"timeout", "120", TRIVANE_BIN, "-c", port};
        switch (c.command) {
        case Command::GetVer: command.insert(command.end(), {"get", "ver"}); break;
        case Command::DownFw: command.insert(command.end(), {"down", "fw", path("new.fw"), "1", "-y"}); break;
        case Command::UpFw: command.insert(command.end(), {"up", "fw", path("up.fw"), "1", "-y"}); break;
        }
        const BinaryRun run = runCommandUnderSim(
            TRIVANE_SIM, {"--state", state(), "--console", port, "--console-fault", c.fault}, command);
        EXPECT_NE(run.exitStatus, 124) << "timed out: " << run;
        if (c.recovers) {
            EXPECT_EQ(run.exitStatus, 0) << run;
            if (c.command == Command::UpFw)
                EXPECT_EQ(readBytes(path("up.fw")), slice(before, kRegion1, kFwRegionSize));
            else
                EXPECT_EQ(firstDifference(flash(), kRegion1, img), -1);
        } else {
            EXPECT_NE(run.exitStatus, 0) << run;
            for (const char* text : successTexts) EXPECT_FALSE(contains(run.out, text)) << text << "\n" << run;
            if (c.command == Command::UpFw)
                EXPECT_FALSE(fs::exists(path("up.fw"))) << "no file that looks complete";
            else if (c.command == Command::DownFw && std::string(c.fault) != "ful-failed")
                EXPECT_NE(firstDifference(flash(), kRegion1, img), -1) << "the image did not land whole";
            else
                EXPECT_EQ(flash(), before);
        }
        fs::remove(path("up.fw"));
    }
}
