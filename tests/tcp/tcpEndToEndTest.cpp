// quarn_open over Ethernet against the emulator's door serving the device
// model: identification, the region table, reads compared with the device's
// flash file, a download read back, an erase.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "osal/osalTime.h"
#include "quarn/quarn.h"
#include "sim/deviceFactory.h"
#include "sim/model/scsiTargets.h"
#include "tcpRig.h"
#include "../common/loopback.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Region base addresses are absolute; subtracting this gives the offset in flash.bin, so a base of
// 0x10001000 is byte 0x1000 of the file.
constexpr uint32_t kFlashBase = 0x10000000;

class TcpEndToEnd : public ::testing::Test {
protected:
    void serve(const char* profile, const char* address) {
        dir = fs::temp_directory_path() / ("trivane-tcp-" + std::to_string(getpid()) + "-" + profile);
        fs::remove_all(dir);
        std::string error;
        ASSERT_TRUE(sim::createDeviceState(dir, profile, {}, error)) << error;
        device = sim::loadDevice(dir, error);
        ASSERT_NE(device, nullptr) << error;
        // The management port reaches the firmware itself, not the
        // enclosure device in front of it.
        firmware = std::make_unique<sim::FirmwareTarget>(sim::expanderOf(*device));
        ASSERT_TRUE(door.start(address, 0, *firmware, mutex, error)) << error;
        port = std::make_unique<OsalScopedTcpPort>(door.port());
        quarn_copyText(gSharedVars.hostText, address);
        InterfaceArg arg{};
        arg.text = address;
        ASSERT_EQ(quarn_open(INTERFACE_ETHERNET, arg, &handle, countProgress, &expanders), STATUS_SUCCESS);
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(quarn_getRegions(handle, &regions), STATUS_SUCCESS);
    }
    void TearDown() override {
        quarn_freeRegionList(regions);
        quarn_freeExpanderList(expanders);
        if (handle != nullptr) {
            EXPECT_EQ(quarn_close(handle), STATUS_SUCCESS);
        }
        // The strict door refused none of what the library sent: every
        // header field and command-block byte was as the protocol fixes it.
        for (const sim::EthDoorRequest& r : door.requests())
            EXPECT_EQ(r.refused, "") << "request " << int{r.transactionId};
        EXPECT_EQ(door.dropped(), std::vector<std::string>{});
        door.stop();
        port.reset();
        if (!dir.empty()) fs::remove_all(dir);
    }

    // Reads the file anew on each call, so a copy taken before a download or erase does not show
    // its effect. A file that cannot be opened gives an empty result.
    Bytes flashFile() {
        std::lock_guard lock(mutex);
        std::ifstream in(dir / "flash.bin", std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    Region* tableRegion(uint32_t index) {
        for (Region* r = regions; r != nullptr; r = r->next)
            if (r->regionClass == REGION_TABLE && r->regionIndex == index) return r;
        return nullptr;
    }
    // The first match in list order, never region 0; null when the table has no other region of
    // that type.
    Region* regionOfType(uint32_t typeCode) {
        for (Region* r = regions; r != nullptr; r = r->next)
            if (r->regionClass == REGION_TABLE && r->typeCode == typeCode && r->regionIndex != 0) return r;
        return nullptr;
    }

    Region* memoryRegion() {
        for (Region* r = regions; r != nullptr; r = r->next)
            if (r->regionClass == REGION_MEMORY) return r;
        return nullptr;
    }
    // Memory as the emulated chip holds it.
    Bytes memory(uint32_t address, uint16_t length) {
        std::lock_guard lock(mutex);
        const uint8_t cdb[10] = {0x3C, 0x01, 0xC0, static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                                 static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                                 static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0};
        return firmware->execute(cdb, sim::DataDirection::FromDevice, {}, length).dataIn;
    }

    uint64_t bootCount() {
        std::lock_guard lock(mutex);
        return sim::expanderOf(*device)->bootCount();
    }
    // Page `pageId` as the emulated firmware holds it (its first `length` bytes).
    Bytes page(uint16_t pageId, uint16_t length) {
        std::lock_guard lock(mutex);
        // The page ID and length go high byte first: page 0xFF27 with length 4 gives 3C 01 E6 FF
        // 27 00 04 00 00 00. The command goes straight to the firmware object, so the answer does
        // not depend on the library under test.
        const uint8_t cdb[10] = {0x3C, 0x01, 0xE6, static_cast<uint8_t>(pageId >> 8), static_cast<uint8_t>(pageId),
                                 static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0, 0, 0};
        return firmware->execute(cdb, sim::DataDirection::FromDevice, {}, length).dataIn;
    }

    fs::path dir;
    std::unique_ptr<sim::ScsiTarget> device;
    std::unique_ptr<sim::FirmwareTarget> firmware;
    std::mutex mutex;
    // Declared after the device, firmware and mutex it works with, so it is destroyed before them.
    sim::EthDoor door;
    std::unique_ptr<OsalScopedTcpPort> port;
    QuarnInstance* handle = nullptr;
    ExpanderDescriptor* expanders = nullptr;
    Region* regions = nullptr;
};

TEST_F(TcpEndToEnd, VantorOpensAndItsRegionsReadAsTheFlashHoldsThem) {
    serve("vantor", loopback::E2E_VANTOR);
    ASSERT_NE(expanders, nullptr);
    EXPECT_EQ(expanders->familyCode, FAMILY_VANTOR);
    EXPECT_STREQ(expanders->typeName, "Sorvan1");
    EXPECT_STREQ(expanders->revisionName, "B0");
    EXPECT_EQ(expanders->sasAddressHigh, 0x5000CCABu);
    EXPECT_EQ(expanders->sasAddressLow, 0x00001000u);

    // The table regions and, over Ethernet, the firmware-designated ones.
    int table = 0, designated = 0;
    for (Region* r = regions; r != nullptr; r = r->next) {
        table += r->regionClass == REGION_TABLE;
        designated += r->regionClass >= REGION_FW_FLASH && r->regionClass != REGION_BOOT_RECORD &&
                      r->regionClass != REGION_RAM && r->regionClass != REGION_NONE;
    }
    EXPECT_GT(table, 1);
    EXPECT_EQ(designated, 8);

    const Bytes flash = flashFile();
    for (Region* r = regions; r != nullptr; r = r->next) {
        if (r->regionClass != REGION_TABLE) continue;
        // Caps what is read from a large region; smaller ones are read whole.
        const uint32_t length = std::min<uint32_t>(r->size, 0x6000);
        Bytes got(length, 0);
        ASSERT_EQ(quarn_readFlashRegionData(handle, r, 0, length, got.data()), STATUS_SUCCESS) << r->regionIndex;
        const uint32_t at = r->baseAddress - kFlashBase;
        ASSERT_LE(at + length, flash.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), flash.begin() + at)) << "region " << r->regionIndex;
    }
    char version[VERSION_TEXT_LEN] = {};
    EXPECT_EQ(quarn_getRegionVersion(handle, tableRegion(0), version), STATUS_SUCCESS);
    EXPECT_STREQ(version, "01.02.00.05");
}

TEST_F(TcpEndToEnd, SkivDownloadReadsBackAndEraseLeavesTheRegionErased) {
    serve("skiv", loopback::E2E_SKIV);
    ASSERT_NE(expanders, nullptr);
    EXPECT_EQ(expanders->familyCode, FAMILY_SKIV);
    EXPECT_STREQ(expanders->familyName, "Skiv");

    Region* cfg = regionOfType(4);
    if (cfg == nullptr) cfg = regionOfType(3);
    ASSERT_NE(cfg, nullptr);
    const uint32_t at = cfg->baseAddress - kFlashBase;
    Bytes data(5000);
    // Because 31 is odd, any 256 consecutive bytes all differ (7, 38, 69, ...), so data displaced
    // by anything but a multiple of 256 fails the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
    // quarn_open was given the same progress callback, so steps counted before the download are
    // cleared.
    progressSteps() = 0;
    ASSERT_EQ(quarn_downloadRegion(handle, cfg, 0, static_cast<uint32_t>(data.size()), nullptr, data.data()),
              STATUS_SUCCESS);
    EXPECT_GT(progressSteps(), 0);
    Bytes back(data.size());
    ASSERT_EQ(quarn_readFlashRegionData(handle, cfg, 0, static_cast<uint32_t>(back.size()), back.data()), STATUS_SUCCESS);
    EXPECT_EQ(back, data);
    Bytes flash = flashFile();
    EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + at));

    ASSERT_EQ(quarn_eraseRegion(handle, cfg), STATUS_SUCCESS);
    flash = flashFile();
    // Checks the region's full size, well beyond the bytes just downloaded if it is larger than
    // 5000.
    EXPECT_TRUE(std::all_of(flash.begin() + at, flash.begin() + at + cfg->size, [](uint8_t b) { return b == 0xFF; }));
}

TEST_F(TcpEndToEnd, DoorFaultsEndOperationsWithAClearStatus) {
    serve("vantor", loopback::E2E_FAULTS);
    Region* fw = tableRegion(0);
    ASSERT_NE(fw, nullptr);
    // Installed only after serve(), so the time read below starts at 0 and holds nothing but the
    // waits of these operations.
    OsalVirtualClock clock(0, 100);
    OsalScopedClock scope(clock);
    Bytes got(256);

    door.setFaults(sim::EthDoorFaults{.silent = true});
    EXPECT_EQ(quarn_readFlashRegionData(handle, fw, 0, 256, got.data()), STATUS_FAILURE);
    EXPECT_EQ(osal_monotonicMs(), 40'000u);

    // One more answer, then the connection drops: noticed at once.
    door.setFaults(sim::EthDoorFaults{.closeAfterRequests = 1});
    EXPECT_EQ(quarn_readFlashRegionData(handle, fw, 0, 256, got.data()), STATUS_SUCCESS);
    EXPECT_EQ(quarn_readFlashRegionData(handle, fw, 0, 256, got.data()), STATUS_FAILURE);
    // Any status but success will do here; the time check below shows that neither failure after
    // the drop waited for a time-out.
    EXPECT_EQ(quarn_downloadRegion(handle, fw, 0, 256, nullptr, got.data()) == STATUS_SUCCESS, false);
    EXPECT_EQ(osal_monotonicMs(), 40'000u);
}

TEST_F(TcpEndToEnd, ResetRequestDropsTheConnectionAndTheExpanderAnswersAgain) {
    serve("vantor", loopback::E2E_RESET);
    Region* memory = nullptr;
    for (Region* r = regions; r != nullptr; r = r->next)
        if (r->regionClass == REGION_MEMORY) memory = r;
    ASSERT_NE(memory, nullptr);
    const uint8_t ignored[4] = {};
    const uint64_t boots = bootCount();
    // The expander restarts instead of answering: the missing reply is
    // what the chip library takes as the reset having happened.
    EXPECT_EQ(quarn_downloadRegion(handle, memory, 0x42000000, 4, nullptr, ignored), STATUS_NO_RESPONSE);
    const auto sent = door.requests().back();
    // Bytes 6 to 8 carry a length of 3, although the call passed 4 bytes and an address: neither
    // reaches the command block.
    EXPECT_EQ(Bytes(sent.cdb.begin(), sent.cdb.end()), Bytes({0x3B, 0x02, 0xE9, 0, 0, 0, 0, 0, 3, 0}));
    // The emulated chip did restart.
    EXPECT_EQ(bootCount(), boots + 1);
    EXPECT_EQ(quarn_close(handle), STATUS_SUCCESS);
    // Keeps TearDown from closing the handle a second time.
    handle = nullptr;

    // After the restart a new connection finds the same expander, and
    // identifies it in full (identification belongs to the connection).
    IalSlots slots;
    // From here the interface slots are called directly, with a hand-made owner instead of
    // quarn_open.
    QuarnInstance owner{};
    owner.messageLog = captureLog;
    InterfaceArg arg{};
    arg.text = loopback::E2E_RESET;
    void* ial = nullptr;
    ASSERT_EQ(slots.open(&owner, arg, &ial), STATUS_SUCCESS);
    ExpanderDescriptor* again = nullptr;
    ASSERT_EQ(slots.getExpanders(ial, &again), STATUS_SUCCESS);
    EXPECT_EQ(again->sasAddressLow, 0x00001000u);
    EXPECT_EQ(again->familyCode, FAMILY_VANTOR);
    quarn_freeExpanderList(again);
    // The region list outlives the closed handle; TearDown frees it.
    Region fw = *tableRegion(0);
    Bytes got(84);
    EXPECT_EQ(slots.upload(ial, &fw, 0, 84, nullptr, got.data()), STATUS_SUCCESS);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), flashFile().begin()));
    EXPECT_EQ(slots.close(ial), STATUS_SUCCESS);
}

// The chip reset of the chip library over Ethernet: reported as done, and
// done, as the emulated chip's boot count shows.
TEST_F(TcpEndToEnd, ChipResetRestartsTheEmulatedExpander) {
    serve("vantor", loopback::E2E_RESET_CHIP);
    const uint64_t boots = bootCount();
    // Unlike the raw request through the memory region, which ends in STATUS_NO_RESPONSE, this
    // call returns success.
    EXPECT_EQ(quarn_resetExpander(handle, 1), STATUS_SUCCESS);
    EXPECT_EQ(bootCount(), boots + 1);
}

// The Ethernet settings over Ethernet: the selected field of the Ethernet
// configuration page changes, nothing else of it does.
TEST_F(TcpEndToEnd, EthernetSettingRewritesOneFieldOfThePage) {
    serve("vantor", loopback::E2E_ETHERNET_SETTING);
    const Bytes header = page(0xFF27, 4);
    ASSERT_EQ(header.size(), 4u);
    // The page's first two bytes hold its length, low byte first: 0x20 0x00 means 32.
    const uint16_t length = static_cast<uint16_t>(header[0] | (header[1] << 8));
    ASSERT_GE(length, 32);
    const Bytes before = page(0xFF27, length);
    const uint8_t gateway[4] = {10, 20, 30, 40};
    ASSERT_EQ(quarn_setXip(handle, gateway, 2), STATUS_SUCCESS);
    Bytes expected = before;
    // Selector 2 is expected to change bytes 12 to 15 only; the minimum length of 32 asserted
    // above keeps them inside the page.
    std::copy(gateway, gateway + 4, expected.begin() + 12);
    EXPECT_EQ(page(0xFF27, length), expected);
}

// Every failing status the expander can send (anything but GOOD and BUSY,
// the whole 32-bit word) fails the operation it answers: a memory write, a
// flash download, a flash read whose data all came before the failure, and
// the expander reset request (which, refused, is no reset).
TEST_F(TcpEndToEnd, FailingStatusIsNeverTakenAsGood) {
    serve("vantor", loopback::E2E_FAILING_STATUS);
    Region* ram = memoryRegion();
    Region* fw = tableRegion(0);
    Region* cfg = regionOfType(4);
    if (cfg == nullptr) cfg = regionOfType(3);
    ASSERT_NE(ram, nullptr);
    ASSERT_NE(fw, nullptr);
    ASSERT_NE(cfg, nullptr);
    constexpr uint32_t kScratch = 0x70000;
    const Bytes flashBefore = flashFile();
    const Bytes memoryBefore = memory(kScratch, 8);
    ASSERT_EQ(memoryBefore.size(), 8u);
    const uint64_t boots = bootCount();
    using F = sim::EthDoorFaults;
    struct Status {
        uint32_t value;
        const char* name;
    };
    const Status statuses[] = {
        {0x02, "CHECK CONDITION"}, {0x04, "CONDITION MET"}, {0x18, "RESERVATION CONFLICT"}, {0x28, "TASK SET FULL"},
        {0x30, "ACA ACTIVE"},      {0x40, "TASK ABORTED"},  {0x100, "GOOD in its low byte only"},
    };
    const Bytes word = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18};
    Bytes image(3000);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + 5);
    for (const Status& s : statuses) {
        SCOPED_TRACE(s.name);
        door.setFaults(F{.failStatus = s.value, .failOpcode = 0x3B});
        EXPECT_NE(quarn_downloadRegion(handle, ram, kScratch, 8, nullptr, word.data()), STATUS_SUCCESS);
        EXPECT_EQ(memory(kScratch, 8), memoryBefore);

        // The last of three blocks is refused.
        door.setFaults(F{.failStatus = s.value, .failOpcode = 0x3B, .failSkip = 2});
        EXPECT_NE(quarn_downloadRegion(handle, cfg, 0, static_cast<uint32_t>(image.size()), nullptr, image.data()),
                  STATUS_SUCCESS);

        door.setFaults(F{.failStatus = s.value, .failOpcode = 0x3C});
        Bytes got(512, 0);
        EXPECT_NE(quarn_readFlashRegionData(handle, fw, 0, 512, got.data()), STATUS_SUCCESS);
        EXPECT_EQ(door.requests().back().failedWith, s.value);

        // The expander reset request refused: not the missing answer of a
        // reset that happened.
        door.setFaults(F{.failStatus = s.value, .failBuffer = 0xE9});
        const uint8_t ignored[4] = {};
        EXPECT_EQ(quarn_downloadRegion(handle, ram, 0x42000000, 4, nullptr, ignored), STATUS_FAILURE);
        EXPECT_EQ(door.requests().back().failedWith, s.value);
        door.setFaults(F{.failStatus = s.value, .failOpcode = 0x3B});
        EXPECT_NE(quarn_resetExpander(handle, 1), STATUS_SUCCESS);
        EXPECT_EQ(door.requests().back().failedWith, s.value);
        EXPECT_EQ(bootCount(), boots);
    }
    // The refused third block never reached the flash: from there on the
    // region holds what it held.
    door.setFaults(F{});
    const Bytes flash = flashFile();
    const auto at = static_cast<ptrdiff_t>(cfg->baseAddress - kFlashBase);
    ASSERT_EQ(flash.size(), flashBefore.size());
    EXPECT_TRUE(std::equal(flash.begin() + at + 2048, flash.begin() + at + static_cast<ptrdiff_t>(image.size()),
                           flashBefore.begin() + at + 2048));
}

}  // namespace
