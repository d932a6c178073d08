// SCSI generic access: device names, sense decoding, the success/retry/
// failure decision, transfer counts and the VPD SAS address walk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "osal/osalSas.h"
#include "sgScript.h"

namespace {

// Checks the SCSI generic layer from its pure helpers up to whole commands. Name parsing, sense
// decoding, attempt classification and byte counting are called directly with literal values. The
// command tests then run real reads and writes whose submission is replaced by an SgScript for as
// long as that object lives; outcomes are pushed before the call, and reset clears both outcomes
// and recorded commands between scenarios. The last tests cover ownership of descriptors and the
// search for a SAS address in a VPD page built by vpdPage.
TEST(OsalSgNumber, AcceptsOnlyKernelStyleNames) {
    struct Case {
        const char* name;
        int number;
    };
    // Accepted numbers run from 0 to 4095 in plain decimal. A sign, a space, a trailing letter or
    // a leading zero is refused, so that each device has a single spelling.
    const Case cases[] = {
        {"sg0", 0},    {"sg4095", 4095}, {"sg17", 17}, {"sg4096", -1}, {"sgX", -1},  {"sg", -1},
        {"sg-1", -1},  {"sg05", -1},     {"sg5a", -1}, {"sg 5", -1},   {"sg+5", -1}, {"nvme0", -1},
        {"sg99999", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(osal_sgNumber(c.name), c.number) << c.name;
    EXPECT_EQ(osal_sgNumber(nullptr), -1);
}

TEST(OsalListScsiDevices, ListsSgEntriesInNumericOrder) {
    const auto dir = std::filesystem::temp_directory_path() / ("sgclass-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // Read as text, sg12 would sort before sg3, so this set tells numeric order from name order.
    // sg03 lies beside sg3 to show that 3 is not listed twice.
    for (const char* n : {"sg12", "sg3", "sg4096", "sgX", "sg0", "other", "sg03"})
        std::filesystem::create_directory(dir / n);
    std::vector<int> numbers;
    EXPECT_EQ(osal_listScsiDevices(numbers, dir.c_str()), 0);
    EXPECT_EQ(numbers, (std::vector<int>{0, 3, 12}));
    std::filesystem::remove_all(dir);

    // The vector still holds 0, 3 and 12 from the call before, so finding it empty afterwards
    // proves that the function clears it even when there is nothing to list.
    EXPECT_EQ(osal_listScsiDevices(numbers, dir.c_str()), 0) << "a missing directory means no devices";
    EXPECT_TRUE(numbers.empty());

    // A plain file where the directory should be: not a device directory.
    std::ofstream(dir.string()) << "x";
    EXPECT_EQ(osal_listScsiDevices(numbers, dir.c_str()), 0);
    EXPECT_TRUE(numbers.empty());
    std::filesystem::remove(dir);
}

TEST(OsalDecodeSense, FixedAndDescriptorFormats) {
    // Fixed format keeps the key in byte 2, the additional length in byte 7 and the ASC and ASCQ
    // in bytes 12 and 13. The length 10 counts from byte 8, which gives the full 18 bytes.
    const uint8_t fixedUa[18] = {0x70, 0, 0x06, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x29, 0x00, 0, 0, 0, 0};
    OsalSense s = osal_decodeSense(fixedUa);
    EXPECT_TRUE(s.valid);
    EXPECT_FALSE(s.descriptorFormat);
    EXPECT_EQ(s.key, SENSE_KEY_UNIT_ATTENTION);
    EXPECT_EQ(s.asc, 0x29);

    // 0xF0 is response code 0x70 with the top bit set. That bit is not part of the code and must
    // be masked off before the format is chosen.
    const uint8_t fixedValidBit[18] = {0xF0, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x01, 0, 0, 0, 0};
    s = osal_decodeSense(fixedValidBit);
    EXPECT_TRUE(s.valid);
    EXPECT_EQ(s.key, SENSE_KEY_ILLEGAL_REQUEST);
    EXPECT_EQ(s.asc, 0x24);
    EXPECT_EQ(s.ascq, 0x01);

    // Response code 0x71 reports an error of an earlier command. The additional length 0 ends the
    // data at byte 8, before the ASC in byte 12, so the ASC must read as 0 while the key stays
    // usable.
    const uint8_t deferred[8] = {0x71, 0, 0x03, 0, 0, 0, 0, 0};
    s = osal_decodeSense(deferred);
    EXPECT_TRUE(s.valid && s.deferred);
    EXPECT_EQ(s.key, SENSE_KEY_MEDIUM_ERROR);
    EXPECT_EQ(s.asc, 0) << "additional length too short to reach the ASC";

    // Descriptor format moves the fields forward: key in byte 1, ASC in byte 2, ASCQ in byte 3.
    const uint8_t descriptor[8] = {0x72, 0x06, 0x28, 0x00, 0, 0, 0, 0};
    s = osal_decodeSense(descriptor);
    EXPECT_TRUE(s.valid && s.descriptorFormat);
    EXPECT_EQ(s.key, SENSE_KEY_UNIT_ATTENTION);
    EXPECT_EQ(s.asc, 0x28);

    const uint8_t unknown[4] = {0x00, 0x06, 0x29, 0};
    EXPECT_FALSE(osal_decodeSense(unknown).valid);
    EXPECT_FALSE(osal_decodeSense({}).valid);
    // The response code is known, but the data ends before the key in byte 2, so nothing can be
    // decoded.
    const uint8_t truncated[2] = {0x70, 0};
    EXPECT_FALSE(osal_decodeSense(truncated).valid);
}

// Builds an attempt with 18 bytes of fixed-format sense data and the given key; ASC and ASCQ stay
// 0. The status can be overridden to pair sense data with a status that does not announce it.
OsalSgAttempt withSense(uint8_t key, uint8_t status = SCSI_STATUS_CHECK_CONDITION) {
    OsalSgAttempt a{};
    a.status = status;
    a.driverStatus = SG_DRIVER_SENSE;
    a.senseLength = 18;
    a.sense[0] = 0x70;
    a.sense[2] = key;
    a.sense[7] = 10;
    return a;
}

TEST(OsalClassifyAttempt, EveryStatusFieldCounts) {
    // The number is the count of the attempt, starting at 1. It decides the verdict for a unit
    // attention, which is worth a retry the first time and a failure the second.
    struct Case {
        const char* what;
        OsalSgAttempt attempt;
        int number;
        OsalSgVerdict verdict;
    };
    // An attempt with all fields zero is a clean success. The others below start from it and
    // change just the fields under test, so the verdict can be traced to them.
    OsalSgAttempt good{};
    OsalSgAttempt ioctlFailed{};
    ioctlFailed.ioctlResult = -1;
    ioctlFailed.ioctlErrno = EIO;
    OsalSgAttempt checkNoSense{};
    checkNoSense.status = SCSI_STATUS_CHECK_CONDITION;
    OsalSgAttempt busy{};
    busy.status = 0x08;
    OsalSgAttempt hostTimeout{};
    hostTimeout.hostStatus = SG_HOST_TIME_OUT;
    OsalSgAttempt driverTimeout{};
    driverTimeout.driverStatus = 0x06;
    // The driver flag merely announces sense data. With no sense bytes and a good status there is
    // no error to report, so it counts as success.
    OsalSgAttempt driverSenseFlagOnly{};
    driverSenseFlagOnly.driverStatus = SG_DRIVER_SENSE;
    // The sense data alone would allow a retry; the host time-out must outweigh it.
    OsalSgAttempt uaTimedOut = withSense(SENSE_KEY_UNIT_ATTENTION);
    uaTimedOut.hostStatus = SG_HOST_TIME_OUT;
    // Sense data is judged even under a good status, and a recovered error counts as a failure
    // here.
    OsalSgAttempt recoveredWithGood = withSense(SENSE_KEY_RECOVERED_ERROR, SCSI_STATUS_GOOD);

    const Case cases[] = {
        {"good", good, 1, OsalSgVerdict::Success},
        {"ioctl failed", ioctlFailed, 1, OsalSgVerdict::Failure},
        {"check condition without sense", checkNoSense, 1, OsalSgVerdict::Failure},
        {"busy", busy, 1, OsalSgVerdict::Failure},
        {"host time-out", hostTimeout, 1, OsalSgVerdict::Failure},
        {"driver time-out", driverTimeout, 1, OsalSgVerdict::Failure},
        {"driver sense flag alone", driverSenseFlagOnly, 1, OsalSgVerdict::Success},
        {"unit attention first", withSense(SENSE_KEY_UNIT_ATTENTION), 1, OsalSgVerdict::RetryUnitAttention},
        {"unit attention second", withSense(SENSE_KEY_UNIT_ATTENTION), 2, OsalSgVerdict::Failure},
        {"unit attention with host time-out", uaTimedOut, 1, OsalSgVerdict::Failure},
        {"illegal request", withSense(SENSE_KEY_ILLEGAL_REQUEST), 1, OsalSgVerdict::Failure},
        {"not ready", withSense(SENSE_KEY_NOT_READY), 1, OsalSgVerdict::Failure},
        {"sense with good status", recoveredWithGood, 1, OsalSgVerdict::Failure},
    };
    for (const Case& c : cases) EXPECT_EQ(osal_classifyAttempt(c.attempt, c.number), c.verdict) << c.what;
}

TEST(OsalTransferredBytes, ResidualIsBounded) {
    // The count is the requested length minus the residual, 255 - 155 = 100. A residual below 0 or
    // above the length makes no sense and gives -1, which cannot be mistaken for a count.
    EXPECT_EQ(osal_transferredBytes(255, 155), 100);
    EXPECT_EQ(osal_transferredBytes(255, 0), 255);
    EXPECT_EQ(osal_transferredBytes(255, 255), 0);
    EXPECT_EQ(osal_transferredBytes(255, -1), -1);
    EXPECT_EQ(osal_transferredBytes(255, 256), -1);
}

// A READ BUFFER command: mode 2, buffer 0xE0, then offset 4 and length 4 in three bytes each, high
// byte first. The script records the block without interpreting it, so it also serves the write
// and the 6-byte cases.
const uint8_t kCdb[10] = {0x3C, 0x02, 0xE0, 0, 0, 4, 0, 0, 4, 0};

TEST(OsalCommand, UnitAttentionIsRetriedOnceOnly) {
    SgScript script;
    script.push(withSense(SENSE_KEY_UNIT_ATTENTION));
    script.push(OsalSgAttempt{});
    uint8_t data[4] = {};
    // Starts at a value no transfer can produce, so the 4 checked below must have been stored by
    // the call.
    int32_t moved = -5;
    EXPECT_EQ(osal_sasDeviceRead(0, data, 4, &moved, kCdb, 10), 0) << "descriptor 0 is a device";
    EXPECT_EQ(moved, 4);
    EXPECT_EQ(script.calls(), 2);

    script.reset();
    script.push(withSense(SENSE_KEY_UNIT_ATTENTION));
    script.push(withSense(SENSE_KEY_UNIT_ATTENTION));
    // This good outcome is bait: a third attempt would take it and turn the expected failure into
    // a success.
    script.push(OsalSgAttempt{});
    EXPECT_EQ(osal_sasDeviceRead(3, data, 4, &moved, kCdb, 10), -1);
    EXPECT_EQ(script.calls(), 2) << "never a third attempt";
    // The count was 4 after the first scenario, so a failed command has to reset it.
    EXPECT_EQ(moved, 0);
}

TEST(OsalCommand, FailuresAreNeverRetriedOrReportedAsSuccess) {
    SgScript script;
    OsalSgAttempt eio{};
    eio.ioctlResult = -1;
    eio.ioctlErrno = EIO;
    script.push(eio);
    uint8_t data[4] = {};
    int32_t moved = 0;
    EXPECT_EQ(osal_sasDeviceWrite(3, data, 4, &moved, kCdb, 10), -1);
    EXPECT_EQ(script.calls(), 1);

    script.reset();
    OsalSgAttempt timeout{};
    timeout.hostStatus = SG_HOST_TIME_OUT;
    script.push(timeout);
    EXPECT_EQ(osal_sasDeviceRead(3, data, 4, &moved, kCdb, 10), -1);
    EXPECT_EQ(script.calls(), 1);

    script.reset();
    // The script is empty and would answer with a good transfer, so the failure can only come from
    // the check of the handle.
    EXPECT_EQ(osal_sasDeviceRead(OSAL_SAS_NO_DEVICE, data, 4, &moved, kCdb, 10), -1);
    EXPECT_EQ(script.calls(), 0) << "no device, no command";
}

// A read may return less than asked for and reports the true count, 255 - 155 = 100. A write that
// leaves even one byte behind is a failure.
TEST(OsalCommand, ShortReadSucceedsShortWriteFails) {
    SgScript script;
    OsalSgAttempt shortReply{};
    shortReply.resid = 155;
    script.push(shortReply);
    uint8_t page[255] = {};
    int32_t moved = 0;
    EXPECT_EQ(osal_sasDeviceRead(3, page, 255, &moved, kCdb, 6), 0);
    EXPECT_EQ(moved, 100);

    script.reset();
    OsalSgAttempt shortWrite{};
    shortWrite.resid = 1;
    script.push(shortWrite);
    EXPECT_EQ(osal_sasDeviceWrite(3, page, 255, &moved, kCdb, 10), -1);

    script.reset();
    OsalSgAttempt impossible{};
    // A residual larger than the 255 bytes requested gives no usable count, so even a read, which
    // may be short, must fail.
    impossible.resid = 300;
    script.push(impossible);
    EXPECT_EQ(osal_sasDeviceRead(3, page, 255, &moved, kCdb, 10), -1);
}

TEST(OsalClose, NegativeHandlesAreRefusedDescriptorsClosed) {
    EXPECT_EQ(osal_sasDeviceClose(OSAL_SAS_NO_DEVICE), -1);
    EXPECT_EQ(osal_sasDeviceClose(OSAL_SAS_NOT_ENCLOSURE), -1);
    // A real descriptor is needed here, because the test asks the kernel through fcntl whether it
    // is still open.
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(osal_sasDeviceClose(fd), 0);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "descriptor closed";
    const int fd2 = open("/dev/null", O_RDONLY | O_CLOEXEC);
    {
        OsalSasDevice owner(fd2);
        EXPECT_TRUE(owner.valid());
        // The move hands the descriptor over and leaves the source invalid, so that just one of
        // the two closes it at the end of the block. A second close could hit a descriptor reused
        // in the meantime.
        OsalSasDevice moved(std::move(owner));
        EXPECT_FALSE(owner.valid());
        EXPECT_EQ(moved.get(), fd2);
    }
    EXPECT_EQ(fcntl(fd2, F_GETFD), -1) << "the owner closed it";
}

// Just the sign of the result is checked, as there is more than one negative handle value, among
// them OSAL_SAS_NO_DEVICE and OSAL_SAS_NOT_ENCLOSURE.
TEST(OsalDeviceOpen, MissingNodeIsANegativeResult) {
    // Numbers outside the sg range never reach the file system.
    EXPECT_LT(osal_sasDeviceOpen(0, 4096), 0);
    EXPECT_LT(osal_sasDeviceOpen(0, -1), 0);
}

// Builds a device identification page: a 4-byte header, then the descriptors as given. The length
// in bytes 2 and 3 is stored high byte first and leaves out the header, so two descriptors of 12
// bytes give 24.
std::vector<uint8_t> vpdPage(std::initializer_list<std::vector<uint8_t>> descriptors) {
    std::vector<uint8_t> page = {0x0D, 0x83, 0, 0};
    for (const auto& d : descriptors) page.insert(page.end(), d.begin(), d.end());
    const size_t len = page.size() - 4;
    page[2] = static_cast<uint8_t>(len >> 8);
    page[3] = static_cast<uint8_t>(len);
    return page;
}

TEST(GetSasAddress, TakesTheTargetPortNaaDesignator) {
    // Both designators are 8-byte NAA values and differ in their association: 0x03 belongs to the
    // logical unit, 0x93 to the target port. The logical unit comes first, so taking the first NAA
    // value found would return the wrong address.
    const std::vector<uint8_t> lu = {0x01, 0x03, 0x00, 0x08, 0x50, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    const std::vector<uint8_t> port = {0x61, 0x93, 0x00, 0x08, 0x50, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x3F};
    const auto page = vpdPage({lu, port});
    EXPECT_EQ(getSASAddress(page), 0x500A0B0C0D0E0F3FULL);

    EXPECT_EQ(getSASAddress(vpdPage({lu})), 0u);
    EXPECT_EQ(getSASAddress({}), 0u);

    // Only part of the page arrived: the walk stays inside what was received.
    auto cut = page;
    // Keeps the header, the whole first descriptor and 6 of the 12 bytes of the second: its own
    // header and two address bytes. A partial address must not be returned.
    cut.resize(4 + 12 + 6);
    EXPECT_EQ(getSASAddress(cut), 0u);

    // A page length beyond the bytes received, and a descriptor length that
    // runs past the end, are both bounded.
    auto liar = vpdPage({lu, port});
    liar[2] = 0xFF;
    liar[3] = 0xFF;
    // The page claims 65535 bytes but 28 are there. The walk is limited by the bytes received and
    // still finds the port.
    EXPECT_EQ(getSASAddress(liar), 0x500A0B0C0D0E0F3FULL);
    auto longDesc = vpdPage({std::vector<uint8_t>{0x01, 0x03, 0x00, 0xF0, 0, 0, 0, 0}, port});
    // The first descriptor claims 240 bytes, so the port's bytes lie inside its claimed extent and
    // must not be taken for a descriptor of their own.
    EXPECT_EQ(getSASAddress(longDesc), 0u);
}

}  // namespace
