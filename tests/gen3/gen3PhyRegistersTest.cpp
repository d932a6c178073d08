// The Gen3 phy, routing, zoning and reset slots at the register level: an
// owner whose memory slots serve a chip address space built in the test and
// record every write, so each case can say which addresses a slot touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "hal/quarnHalVantor.h"
#include "osal/osalTime.h"

using namespace hal_vantor;

namespace {

// The chip's registers, written out here from the chip's register map so
// that a wrong address in the library shows as a test failure.
namespace reg {
constexpr uint32_t kDeviceSignature = 0xC380002C;
constexpr uint32_t kPhyCount = 0xC3800104;
constexpr uint32_t kRouteEntries = 0xC3800100;
constexpr uint32_t kZoningControl = 0xA000008C;
constexpr uint32_t kTableIndex = 0xA0000008;
constexpr uint32_t kTableCommand = 0xA000000C;
constexpr uint32_t kTableAddress = 0xA0000020;
constexpr uint32_t kTableMask = 0xA0000030;
constexpr uint32_t kChipReset = 0xC3800200;
constexpr uint32_t kChipResetKey = 0xA55AC3E1;
}  // namespace reg

struct Chip {
    std::map<uint32_t, uint8_t> bytes;  // unset bytes read 0
    std::vector<uint32_t> reads;        // start addresses read
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    std::set<uint32_t> failReads;
    std::set<uint32_t> selfClearing;  // registers that do not keep what is written
    QuarnStatus writeAnswer = STATUS_SUCCESS;
    uint32_t lastLength = 0;

    void word(uint32_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    bool wasRead(uint32_t at) const { return std::find(reads.begin(), reads.end(), at) != reads.end(); }
};
Chip* gChip = nullptr;

QuarnStatus chipUpload(void*, Region* region, uint32_t offset, uint32_t length, FILE*, uint8_t* buffer) {
    if (region->regionClass != REGION_MEMORY) return STATUS_FAILURE;
    gChip->reads.push_back(offset);
    if (gChip->failReads.count(offset)) return STATUS_READ_FAILED;
    for (uint32_t i = 0; i < length; ++i) {
        auto it = gChip->bytes.find(offset + i);
        buffer[i] = it == gChip->bytes.end() ? 0 : it->second;
    }
    return STATUS_SUCCESS;
}

QuarnStatus chipDownload(void*, Region* region, uint32_t offset, uint32_t length, FILE*, const uint8_t* data) {
    if (region->regionClass != REGION_MEMORY) return STATUS_FAILURE;
    gChip->lastLength = length;
    uint32_t v = 0;
    for (uint32_t i = 0; i < 4 && i < length; ++i) v |= static_cast<uint32_t>(data[i]) << (8 * i);
    gChip->writes.emplace_back(offset, v);
    if (gChip->writeAnswer == STATUS_SUCCESS && length == 4 && !gChip->selfClearing.count(offset))
        gChip->word(offset, v);
    return gChip->writeAnswer;
}

struct Gen3Registers : ::testing::Test {
    Chip chip;
    QuarnInstance owner{};
    SharedVars shared{};
    void* handle = nullptr;

    void SetUp() override {
        gChip = &chip;
        owner.sharedVars = &shared;
        owner.interfaceType = INTERFACE_INBAND;
        owner.quarn_ial_uploadRegion = chipUpload;
        owner.quarn_ial_downloadRegion = chipDownload;
    }
    void TearDown() override {
        if (handle != nullptr) {
            EXPECT_EQ(quarn_hal_close(handle), STATUS_SUCCESS);
        }
        quarn_freeRegionList(owner.regionList);
        gChip = nullptr;
    }
    // Opens `o` with a blank flash (the flash window reads 0xFF) for `family`.
    void openOwner(QuarnInstance& o, void*& h, uint32_t family) {
        for (uint32_t i = 0; i < 84; ++i) chip.bytes[0x10000000 + i] = 0xFF;
        // The open reads the flash through flash region 0, not the memory
        // region: serve it from the same map.
        o.quarn_ial_uploadRegion = [](void*, Region* r, uint32_t off, uint32_t len, FILE*, uint8_t* b) {
            for (uint32_t i = 0; i < len; ++i) {
                auto it = gChip->bytes.find(r->baseAddress + off + i);
                b[i] = it == gChip->bytes.end() ? 0 : it->second;
            }
            return STATUS_SUCCESS;
        };
        ASSERT_EQ(quarn_hal_open(&o, &h, family), STATUS_SUCCESS);
        o.quarn_ial_uploadRegion = chipUpload;
    }
    // Opens the fixture's owner for `family` and a chip with device ID
    // `deviceId`.
    void open(uint32_t family, uint16_t deviceId, uint32_t phyCount = 0) {
        openOwner(owner, handle, family);
        chip.word(reg::kDeviceSignature, static_cast<uint32_t>(deviceId) << 16);
        chip.word(reg::kPhyCount, phyCount << 16);
        chip.reads.clear();
    }
    size_t writesTo(uint32_t at) const {
        size_t n = 0;
        for (const auto& w : chip.writes) n += w.first == at;
        return n;
    }
};

TEST_F(Gen3Registers, VirtualPhysOfTheSmallestSkivAndTheirAddresses) {
    open(FAMILY_SKIV, 0x23D);
    // Virtual phy 2 (phy 26): block, second record and zone register.
    chip.word(0xB0200010, 0x5000CCAB);
    chip.word(0xB0200014, 0x00003000);
    chip.word(0xB0200010 + 48 + 4, 1u << 28 | 11u << 16 | 1u << 3);
    chip.word(0xB0000844 + 32, 0x5);
    chip.word(0xB020037C, 1u << 24 | 0x21);
    chip.word(0xC3800044 + 4, 1u << 18);
    PhyRecord r{};
    ASSERT_EQ(quarn_hal_getPhy(handle, 26, &r), STATUS_SUCCESS);
    EXPECT_TRUE(chip.wasRead(0xB0200010));
    EXPECT_TRUE(chip.wasRead(0xB0000844));
    EXPECT_TRUE(chip.wasRead(0xB020037C));
    EXPECT_FALSE(chip.wasRead(reg::kPhyCount)) << "the Tesmir6 count is fixed";
    EXPECT_EQ(r.sasAddressHigh, 0x5000CCABu);
    EXPECT_EQ(r.sasAddressLow, 0x00003000u);
    EXPECT_EQ(r.attachedDeviceType, 1u);
    EXPECT_EQ(r.partialPathwayTimeout, 5u);
    EXPECT_EQ(r.zoneGroup, 0x21u);
    EXPECT_EQ(r.enabled, 1u);

    EXPECT_EQ(quarn_hal_getPhy(handle, 27, &r), STATUS_INVALID_PHY_ID);
    EXPECT_EQ(quarn_hal_resetPhy(handle, 24), STATUS_INVALID_PHY_ID);
    EXPECT_TRUE(chip.writes.empty());
    // Phy 23 sits at group 2, lane 3 of the Skiv layout.
    chip.selfClearing.insert(0x50080000u + (2 * 64 + 3) * 0x4000 + 0x60);
    EXPECT_EQ(quarn_hal_resetPhy(handle, 23), STATUS_SUCCESS);
    ASSERT_EQ(chip.writes.size(), 1u);
    EXPECT_EQ(chip.writes[0], std::make_pair(0x50080000u + (2 * 64 + 3) * 0x4000 + 0x60, 2u));
}

TEST_F(Gen3Registers, RealPhyDecodingRulesAndFailures) {
    open(FAMILY_VANTOR, 0x230, 51);
    const uint32_t rec = 0xC0000040 + 5 * 0x100000;
    chip.word(rec + 4, 1u << 16);                     // no device, rate 1
    chip.word(0xC3800044, 1u << 5 | 1u << 6);         // enabled
    chip.word(0xC3800044 + 16, 1u << 6);              // Caldrine on phy 6
    chip.word(0x50010000 + 2 * 0x400 + 0x804C, 10u << 16);  // phy 6 Caldrine rate
    chip.word(0x50010000 + 1 * 0x400 + 0x8008, 0x0C << 16); // phy 5 rate capability
    PhyRecord r{};
    ASSERT_EQ(quarn_hal_getPhy(handle, 5, &r), STATUS_SUCCESS);
    EXPECT_EQ(r.enabled, 0u) << "enable bit set but link rate 1";
    EXPECT_EQ(r.supportedMinLinkRate, 10u);
    EXPECT_EQ(r.supportedMaxLinkRate, 10u);
    EXPECT_EQ(r.zoneGroup, ZONE_GROUP_NOT_ZONED);
    ASSERT_EQ(quarn_hal_getPhy(handle, 6, &r), STATUS_SUCCESS);
    EXPECT_EQ(r.caldrineEnabled, 1u);
    EXPECT_EQ(r.negotiatedLinkRate, 10u);
    EXPECT_EQ(r.enabled, 1u);

    // A failed counter read is a failure; a failed mask read is not.
    chip.failReads.insert(0x50010000 + 2 * 0x400 + 0x8030);
    EXPECT_EQ(quarn_hal_getPhy(handle, 6, &r), STATUS_FAILURE);
    chip.failReads = {0xC3800044};
    EXPECT_EQ(quarn_hal_getPhy(handle, 7, &r), STATUS_SUCCESS);
    PhyRecord* list = nullptr;
    EXPECT_EQ(quarn_hal_getPhys(handle, &list), STATUS_READ_FAILED) << "the list needs the masks";
    EXPECT_EQ(list, nullptr);
    // A failed record read part-way hands out no list and keeps nothing:
    // the records read before it are released by the slot.
    chip.failReads = {0xC0000040 + 3 * 0x100000};
    list = reinterpret_cast<PhyRecord*>(&chip);  // anything but an empty list
    ASSERT_EQ(quarn_hal_getPhys(handle, &list), STATUS_FAILURE);
    EXPECT_EQ(list, nullptr);
    EXPECT_TRUE(chip.wasRead(0xC0000040 + 2 * 0x100000)) << "phys 0 to 2 were read first";
}

TEST_F(Gen3Registers, RouteMaskBitsAndZoneRows) {
    open(FAMILY_VANTOR, 0x230, 51);
    chip.word(reg::kRouteEntries, 1);
    chip.word(reg::kTableAddress, 0x5000CCAB);
    chip.word(reg::kTableAddress + 4, 0x0000A010);
    struct Row {
        uint32_t phy;
        uint32_t mask0, mask1;
        QuarnStatus expected;
    };
    for (const Row& row : {Row{9, 1u << 17, 0, STATUS_SUCCESS}, Row{9, 1u << 9, 0, STATUS_ROUTING_NOT_CONFIGURED},
                           Row{25, 0, 1u << 5, STATUS_SUCCESS}, Row{3, 1u << 3, 0, STATUS_SUCCESS},
                           Row{5, 1u << 9, 0, STATUS_SUCCESS}, Row{52, ~0u, ~0u, STATUS_INVALID_PHY_ID}}) {
        SCOPED_TRACE(row.phy);
        chip.word(reg::kTableMask, row.mask0);
        chip.word(reg::kTableMask + 4, row.mask1);
        RouteEntry* list = nullptr;
        EXPECT_EQ(quarn_hal_getRouteTable(handle, row.phy, &list), row.expected);
        if (row.expected == STATUS_SUCCESS) {
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(list->entryIndex, 0u);
            EXPECT_EQ(list->routedSasAddressHigh, 0x5000CCABu);
            EXPECT_EQ(list->routedSasAddressLow, 0x0000A010u);
        } else {
            EXPECT_EQ(list, nullptr);
        }
        quarn_freeRouteList(list);
    }
    chip.word(reg::kTableCommand, 1u << 31);
    RouteEntry* list = nullptr;
    EXPECT_EQ(quarn_hal_getRouteTable(handle, 0, &list), STATUS_ROUTE_TABLE_NOT_ENABLED);

    // Zone group 255 reads rows 2040 to 2047; group 256 has no rows.
    chip.word(reg::kZoningControl, 2);
    chip.writes.clear();
    uint32_t words[8];
    ASSERT_EQ(quarn_hal_getZonePermissions(handle, 255, words), STATUS_SUCCESS);
    std::vector<uint32_t> indexes;
    for (const auto& w : chip.writes)
        if (w.first == reg::kTableIndex) indexes.push_back(w.second);
    EXPECT_EQ(indexes, (std::vector<uint32_t>{0xFF8, 0xFF9, 0xFFA, 0xFFB, 0xFFC, 0xFFD, 0xFFE, 0xFFF}));
    EXPECT_EQ(writesTo(reg::kTableCommand), 8u);
    chip.writes.clear();
    ASSERT_EQ(quarn_hal_getZonePermissions(handle, 0xFFFFFFFF, words), STATUS_SUCCESS);
    EXPECT_TRUE(chip.writes.empty()) << "rows beyond the table are skipped, also when group * 8 overflows";
    for (uint32_t w : words) EXPECT_EQ(w, 0u);
}

TEST_F(Gen3Registers, ResetsAndConsoleWrites) {
    OsalVirtualClock clock;
    OsalScopedClock scoped(clock);
    open(FAMILY_VANTOR, 0x230, 51);
    struct Case {
        uint32_t interfaceType;
        uint8_t type;
        QuarnStatus answer;
        QuarnStatus expected;
        std::vector<std::pair<uint32_t, uint32_t>> writes;
        uint64_t sleptMs;
    };
    const uint32_t chipReset = reg::kChipReset, key = reg::kChipResetKey;
    const std::vector<Case> cases = {
        {INTERFACE_INBAND, 1, STATUS_SUCCESS, STATUS_SUCCESS, {{chipReset, key}}, 0},
        {INTERFACE_INBAND, 1, STATUS_NO_RESPONSE, STATUS_NO_RESPONSE, {{chipReset, key}}, 0},
        {INTERFACE_ETHERNET, 1, STATUS_NO_RESPONSE, STATUS_SUCCESS, {{chipReset, key}}, 0},
        {INTERFACE_INBAND, 2, STATUS_SUCCESS, STATUS_SUCCESS, {{0x42000000, 0x802DC6C0}}, 0},
        {INTERFACE_INBAND, 2, STATUS_NO_RESPONSE, STATUS_NO_RESPONSE, {{0x42000000, 0x802DC6C0}}, 0},
        // The management port's watchdog request is the expander's reset
        // request: no answer is the reset happening.
        {INTERFACE_ETHERNET, 2, STATUS_NO_RESPONSE, STATUS_SUCCESS, {{0x42000000, 0x802DC6C0}}, 0},
        {INTERFACE_SERIAL, 2, STATUS_SUCCESS, STATUS_SUCCESS,
         {{0x43C00004, 0x10000000}, {0x42000004, 0x802DC6C0}, {0x42400018, 0x12345000 & ~0x400u}}, 5000},
        {INTERFACE_SERIAL, 2, STATUS_WRITE_FAILED, STATUS_WRITE_FAILED, {{0x43C00004, 0x10000000}}, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "interface " << c.interfaceType << " type " << int(c.type));
        owner.interfaceType = c.interfaceType;
        chip.writeAnswer = c.answer;
        chip.writes.clear();
        chip.word(0x42400018, 0x12345400);
        const uint64_t before = clock.sleptMs();
        EXPECT_EQ(quarn_hal_resetExpander(handle, c.type), c.expected);
        EXPECT_EQ(chip.writes, c.writes);
        EXPECT_EQ(clock.sleptMs() - before, c.sleptMs);
    }
    owner.interfaceType = INTERFACE_INBAND;
    chip.writeAnswer = STATUS_SUCCESS;

    // The smart CLI switch sets bit 10 and keeps the rest.
    chip.writes.clear();
    chip.word(0x42400018, 0x00000003);
    EXPECT_EQ(quarn_hal_setSmartCli(handle), STATUS_SUCCESS);
    EXPECT_EQ(chip.writes, (std::vector<std::pair<uint32_t, uint32_t>>{{0x42400018, 0x403}}));

    // The Ethernet setting: page 0xFF27, the selector in the length.
    const uint8_t ip[4] = {10, 0, 0, 7};
    chip.writes.clear();
    EXPECT_EQ(quarn_hal_setXip(handle, ip, 2), STATUS_SUCCESS);
    ASSERT_EQ(chip.writes.size(), 1u);
    EXPECT_EQ(chip.writes[0].first, 0xFF27u);
    EXPECT_EQ(chip.lastLength, 2u * 256 + 0xE6);
    EXPECT_EQ(owner.setSelector, 2u);
    EXPECT_EQ(quarn_hal_setXip(handle, ip, 4), STATUS_INVALID_ARGUMENT);

    // A phy whose reset bit stays set did not reset; one whose bit clears did.
    const uint32_t control = 0x50000000 + 0x400 + 0x8018;  // phy 1
    chip.writeAnswer = STATUS_SUCCESS;
    EXPECT_EQ(quarn_hal_resetPhy(handle, 1), STATUS_FAILURE);
    chip.word(control, 0);
    chip.selfClearing.insert(control);
    EXPECT_EQ(quarn_hal_resetPhy(handle, 1), STATUS_SUCCESS);
    chip.writeAnswer = STATUS_WRITE_FAILED;
    EXPECT_EQ(quarn_hal_resetPhy(handle, 1), STATUS_FAILURE);
}

// Two opens of different families in one process: each keeps the per-phy
// register layout of its own family, whichever was opened last.
TEST_F(Gen3Registers, EachOpenKeepsItsOwnFamily) {
    open(FAMILY_VANTOR, 0x230, 51);
    QuarnInstance skivOwner{};
    SharedVars skivShared{};
    skivOwner.sharedVars = &skivShared;
    skivOwner.interfaceType = INTERFACE_INBAND;
    skivOwner.quarn_ial_downloadRegion = chipDownload;
    void* skiv = nullptr;
    openOwner(skivOwner, skiv, FAMILY_SKIV);
    ASSERT_NE(skiv, nullptr);

    // Phy 1: Vantor block 0, slot 1; Skiv lane group 3, lane 5.
    struct Case {
        const char* name;
        void* handle;
        uint32_t rateCapability;
        uint32_t resetControl;
    };
    const Case cases[] = {
        {"Vantor", handle, 0x50008408, 0x50008418},
        {"Skiv", skiv, 0x50394020, 0x50394060},
        {"Vantor again", handle, 0x50008408, 0x50008418},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chip.reads.clear();
        chip.writes.clear();
        chip.selfClearing = {c.resetControl};
        PhyRecord r{};
        ASSERT_EQ(quarn_hal_getPhy(c.handle, 1, &r), STATUS_SUCCESS);
        EXPECT_TRUE(chip.wasRead(c.rateCapability));
        EXPECT_EQ(quarn_hal_resetPhy(c.handle, 1), STATUS_SUCCESS);
        EXPECT_EQ(chip.writes, (std::vector<std::pair<uint32_t, uint32_t>>{{c.resetControl, 2}}));
    }
    EXPECT_EQ(quarn_hal_close(skiv), STATUS_SUCCESS);
    quarn_freeRegionList(skivOwner.regionList);
}

// A port or device list is handed out whole or not at all: a read that
// fails after records were built leaves the caller no list.
TEST_F(Gen3Registers, ListsAreWholeOrAbsent) {
    open(FAMILY_VANTOR, 0x230, 51);
    // Phy 0 has an attached end device; phy 1's record cannot be read.
    chip.word(0xC0000040 + 4, 1u << 28);
    chip.word(0xC0000040 + 16, 0x50000000);
    chip.word(0xC0000040 + 20, 0x00000001);
    chip.failReads = {0xC0000040 + 1 * 0x100000};
    PortRecord* ports = reinterpret_cast<PortRecord*>(&chip);
    EXPECT_EQ(quarn_hal_getPorts(handle, &ports), STATUS_READ_FAILED);
    EXPECT_EQ(ports, nullptr);
    DeviceRecord* devices = reinterpret_cast<DeviceRecord*>(&chip);
    EXPECT_EQ(quarn_hal_getDevices(handle, &devices), STATUS_READ_FAILED);
    EXPECT_EQ(devices, nullptr);

    // Without the failure both lists hold the one device.
    chip.failReads.clear();
    ASSERT_EQ(quarn_hal_getPorts(handle, &ports), STATUS_SUCCESS);
    ASSERT_NE(ports, nullptr);
    EXPECT_EQ(ports->next, nullptr);
    EXPECT_EQ(ports->attachedSasAddressLow, 1u);
    quarn_freePortList(ports);
    ASSERT_EQ(quarn_hal_getDevices(handle, &devices), STATUS_SUCCESS);
    ASSERT_NE(devices, nullptr);
    EXPECT_EQ(devices->next, nullptr);
    EXPECT_EQ(devices->portPhyCount, 1u);
    quarn_freeDeviceList(devices);
}

TEST_F(Gen3Registers, NoMemoryRegionAndUnknownHandles) {
    open(FAMILY_VANTOR, 0x230, 51);
    // Drop the memory region from the owner's list.
    Region* memory = owner.regionList;
    owner.regionList = memory->next;
    memory->next = nullptr;
    quarn_freeRegionList(memory);
    PhyRecord r{};
    PhyRecord* phys = nullptr;
    PortRecord* ports = nullptr;
    DeviceRecord* devices = nullptr;
    RouteEntry* routes = nullptr;
    uint32_t words[8];
    EXPECT_EQ(quarn_hal_getPhy(handle, 0, &r), STATUS_HAL_INCOMPATIBLE);
    EXPECT_EQ(quarn_hal_getPhys(handle, &phys), STATUS_HAL_INCOMPATIBLE);
    EXPECT_EQ(quarn_hal_getPorts(handle, &ports), STATUS_HAL_INCOMPATIBLE);
    EXPECT_EQ(quarn_hal_getDevices(handle, &devices), STATUS_HAL_INCOMPATIBLE);
    EXPECT_EQ(quarn_hal_getRouteTable(handle, 0, &routes), STATUS_HAL_INCOMPATIBLE);
    EXPECT_EQ(quarn_hal_getZonePermissions(handle, 0, words), STATUS_HAL_INCOMPATIBLE);
    EXPECT_EQ(quarn_hal_resetPhy(handle, 0), STATUS_HAL_INCOMPATIBLE);
    EXPECT_EQ(quarn_hal_resetExpander(handle, 1), STATUS_HAL_INCOMPATIBLE);
    EXPECT_EQ(quarn_hal_setSmartCli(handle), STATUS_HAL_INCOMPATIBLE);
    EXPECT_TRUE(chip.reads.empty() && chip.writes.empty());
    int other = 0;
    EXPECT_EQ(quarn_hal_getPhy(&other, 0, &r), STATUS_INVALID_HANDLE);
    EXPECT_EQ(quarn_hal_resetExpander(&other, 1), STATUS_INVALID_HANDLE);
}

}  // namespace
