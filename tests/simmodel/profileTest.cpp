// Profiles, overrides and state directories.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "sim/model/deviceState.h"
#include "simTestSupport.h"

using simtest::Bytes;
using simtest::Device;
using simtest::expectSense;
using simtest::le32;
using simtest::readBuffer;

TEST(Profiles, EveryProfileIsListedAndLoads) {
    const auto names = sim::profileNames();
    // Names the profiles that must exist. The loop further down covers whatever else the list
    // contains.
    for (const char* required : {"vantor", "skiv", "vantor-blank", "vantor-corrupt-header", "vantor-short-table",
                                 "vantor-no-mfg", "vantor-max0", "disk"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), required), names.end()) << required;
    }
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        Device d(name);
        // The Device constructor records a failed load without stopping the test, so the pointer
        // is checked before it is used.
        ASSERT_TRUE(d.target);
        // 0x0D is the SCSI peripheral type for enclosure services, and 0x00 is a disk.
        EXPECT_EQ(d.target->peripheralType(), name == "disk" ? 0x00 : 0x0D);
    }
}

TEST(Profiles, EachProfileShowsItsDistinguishingBytes) {
    struct Case {
        const char* profile;
        Bytes cdb;
        bool good;  // false: ILLEGAL REQUEST
        Bytes expected;
    };
    // Register bytes arrive low byte first: 00 01 30 02 is 0x02300100, with device ID 0x230 in the
    // upper half and revision 1 in the second byte. Cases that are refused leave the expected
    // bytes empty, since no data may come back.
    const Case cases[] = {
        // Device signature register: device ID and revision.
        {"vantor", simtest::memoryCdb(0x3C, 0xC0, 0xC380002C, 4), true, {0x00, 0x01, 0x30, 0x02}},
        {"skiv", simtest::memoryCdb(0x3C, 0xC0, 0xC380002C, 4), true, {0x00, 0x02, 0x38, 0x02}},
        // Erased flash, the firmware running from RAM.
        {"vantor-blank", readBuffer(0xE0, 0, 16), true, Bytes(16, 0xFF)},
        {"vantor-blank", readBuffer(0xE2, 0, 4), false, {}},
        {"vantor-blank", readBuffer(0x80, 0, 4, 0x03), true, {0x00, 0x40, 0x00, 0x00}},
        // First signature word intact, second one wrong.
        {"vantor-corrupt-header", readBuffer(0xE0, 4, 12), true,
         {0xA0, 0xBA, 0xEA, 0xC0, 0xA0, 0xEA, 0xBB, 0xC0, 0xEA, 0xA0, 0xBA, 0xC0}},
        // The third table entry is small and of a firmware type.
        {"vantor-short-table", readBuffer(0x80, 0x100, 32), true,
         {0x01, 0x00, 0x06, 0x0C, 0x00, 0, 0, 0, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x01, 0, 0, 0, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x10, 0x00, 0x02, 0, 0, 0}},
        {"vantor-short-table", readBuffer(0x82, 0, 4, 0x03), true, {0x00, 0x00, 0x10, 0x00}},
        // No manufacturing image: erased region, no pages.
        {"vantor-no-mfg", readBuffer(0x83, 0, 8), true, Bytes(8, 0xFF)},
        {"vantor-no-mfg", simtest::pageCdb(0x3C, 0xFF01, 4), false, {}},
        // Only region 0 in the table.
        {"vantor-max0", readBuffer(0x80, 0x102, 1), true, {0x01}},
        {"vantor-max0", readBuffer(0x81, 0, 4), false, {}},
        {"vantor-max0", readBuffer(0xE3, 0, 4), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        Device d(c.profile);
        // 64 bytes is more than any case expects, so comparing whole vectors also checks how much
        // the device chose to return.
        const sim::ScsiResult r = d.in(c.cdb, 64);
        if (c.good) {
            ASSERT_EQ(r.status, 0) << Device::senseText(r);
            EXPECT_EQ(r.dataIn, c.expected);
        } else {
            // Sense 5/24/00 is ILLEGAL REQUEST with an invalid field in the command block: the
            // operation code is known, but the buffer or page is not available.
            expectSense(r, 5, 0x24, 0);
        }
    }
}

TEST(Profiles, RamFirmwareIsLostAtTheNextReset) {
    Device d("vantor-corrupt-header");
    // This write triggers the reset and still completes with good status. The loss shows at the
    // next command, which fails in the ioctl itself and so brings no SCSI status to check.
    ASSERT_EQ(d.out(simtest::bufferCdb(0x3B, 0x01, 0xE9, 0, 3), Bytes{0x01, 0x00, 0x01}).status, 0);
    EXPECT_EQ(d.in(simtest::inquiryCdb(false, 0, 36), 36).ioctlErrno, ENODEV)
        << "the flash holds no bootable image";
}

TEST(Profiles, OverridesChangeIdentityAndAreKeptInTheSettingsFile) {
    // The vantor profile has device ID 0x230 by default. Replacing it with 0x239 moves the device
    // to the other family, while the revision stays 1.
    Device d("vantor", {"sas=0x5000CCAB0000AB00", "deviceId=0x239"});
    EXPECT_EQ(d.read(simtest::memoryCdb(0x3C, 0xC2, 0xC380002C, 4), 4), (Bytes{0x00, 0x01, 0x39, 0x02}));
    // Register 0xC000004C holds the low half of the SAS address, so 0x5000CCAB0000AB00 gives
    // 0x0000AB00.
    EXPECT_EQ(le32(d.read(simtest::memoryCdb(0x3C, 0xC2, 0xC000004C, 4), 4), 0), 0x0000AB00u);
    sim::Settings s;
    std::string error;
    ASSERT_TRUE(sim::loadSettings(d.dir.path(), s, error)) << error;
    EXPECT_EQ(s.getOr("family", ""), "skiv") << "the family follows an overridden device ID";
    EXPECT_EQ(s.getOr("sas", ""), "0x5000CCAB0000AB00");
    // The profile name records where the settings came from, so it does not follow the family.
    EXPECT_EQ(s.getOr("profile", ""), "vantor");

    // Editing the settings file changes the device at its next load.
    std::ofstream(d.dir.path() / "device.conf", std::ios::app) << "revision = 3\n";
    // The temporary stream above is destroyed at the end of its statement, so the new line has
    // been flushed to the file before the device is loaded again.
    d.powerCycle();
    EXPECT_EQ(d.read(simtest::memoryCdb(0x3C, 0xC2, 0xC380002C, 4), 4), (Bytes{0x00, 0x03, 0x39, 0x02}));
}

TEST(Profiles, BadRequestsAreRefusedWithAReason) {
    struct Case {
        const char* profile;
        std::vector<std::string> overrides;
    };
    // Besides malformed entries, the list has values that fail only in combination: deviceId=0x238
    // is valid by itself but contradicts family=vantor. Likewise, 0x100000 is a usable flash size
    // only with settings that fit it.
    const Case cases[] = {
        {"nosuch", {}},
        {"vantor", {"sas"}},
        {"vantor", {"=1"}},
        {"vantor", {"sas=zero"}},
        {"vantor", {"sas=0"}},
        {"vantor", {"family=vantor", "deviceId=0x238"}},
        {"vantor", {"deviceId=0x2FF"}},
        {"vantor", {"flashSize=0x300000"}},
        {"vantor", {"flashSize=0x100000"}},
        {"vantor", {"ip=300.1.1.1"}},
        {"vantor", {"mac=00:11:22"}},
        {"vantor", {"header=odd"}},
    };
    for (const Case& c : cases) {
        // The trace shows the last override, or the profile name where there are none.
        SCOPED_TRACE(c.overrides.empty() ? c.profile : c.overrides.back());
        simtest::ScratchDir dir;
        std::string error;
        EXPECT_FALSE(sim::createDeviceState(dir.path(), c.profile, c.overrides, error));
        EXPECT_FALSE(error.empty());
    }
    // A directory that already holds a device is not overwritten.
    simtest::ScratchDir dir;
    std::string error;
    ASSERT_TRUE(sim::createDeviceState(dir.path(), "vantor", {}, error)) << error;
    // The refused call must leave the vantor device in place, because the steps below truncate
    // that device's flash file.
    EXPECT_FALSE(sim::createDeviceState(dir.path(), "skiv", {}, error));
    // A truncated flash file is refused at load.
    std::filesystem::resize_file(dir.path() / "flash.bin", 4096);
    EXPECT_FALSE(sim::loadDevice(dir.path(), error));
    // The message has to name the flash, so that a load failing for some other reason does not
    // pass.
    EXPECT_NE(error.find("flash"), std::string::npos);
}

TEST(Profiles, TheDiskAnswersInquiryAndRefusesTheRest) {
    Device d("disk");
    const Bytes inq = d.read(simtest::inquiryCdb(false, 0, 36), 36);
    EXPECT_EQ(inq[0], 0x00);
    // Bit 6 of byte 6 in the standard INQUIRY data is the enclosure services bit.
    EXPECT_EQ(inq[6] & 0x40, 0) << "not an enclosure device";
    EXPECT_EQ(d.in(Bytes{0x00, 0, 0, 0, 0, 0}, 0).status, 0) << "TEST UNIT READY";
    // Sense 5/20/00 means an unsupported operation code, unlike 5/24/00, where the command is
    // known and a field in it is wrong.
    expectSense(d.in(readBuffer(0xE0, 4, 4), 4), 5, 0x20, 0);
    const Bytes ids = d.read(simtest::inquiryCdb(true, 0x83, 255), 255);
    // A vital product data page repeats its page code in byte 1.
    EXPECT_EQ(ids[1], 0x83);
}
