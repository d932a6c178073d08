// The text layouts of the get displays, built from hand-made records: phy
// rows with and without an attached device, capabilities, phy identifier
// groups, single-phy lines, zone lines, port rows, device rows, memory words,
// region rows and the manufacturing version page.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frontend/getDisplay.h"
#include "frontend/messages.h"

namespace {

// Base record for several tests. The value-initialisation zeroes everything not set below, so the
// phy is not virtual and its unset capability flags are off. The rows and the single-phy page
// spell out text built from these values, so a change here has to be carried into those expected
// strings.
PhyRecord endDevicePhy() {
    PhyRecord p{};
    p.sasAddressHigh = 0x5000CCAB;
    p.sasAddressLow = 0x00001000;
    p.phyId = 4;
    p.routingAttribute = 0;
    // Shown as 12.0 through linkRateText, the code-to-text mapping that the Tables test pins.
    p.negotiatedLinkRate = 11;
    // Means no zoning, and its wording depends on the display: UZ in the phy row, Zoning Inactive
    // on the single-phy page and Unzoned in the zone lines.
    p.zoneGroup = 0xFFFF;
    p.enabled = 1;
    p.caldrineEnabled = 0;
    p.attachedDeviceType = 1;
    p.attachedSasAddressHigh = 0x5000C500;
    p.attachedSasAddressLow = 0x00AB0001;
    p.attachedPhyId = 1;
    p.attachedSspTarget = 1;
    p.attachedStpTarget = 1;
    return p;
}

// Feeds each number through three unrelated lookups; the shared column only saves repeating the
// loop. For 3 the routing text is empty while the type is still Expander. The value 0xFFFFFFFF
// checks that a lookup does not index past its known entries.
TEST(GetTexts, Tables) {
    const struct {
        uint32_t value;
        const char* rate;
        const char* routing;
        const char* type;
    } kCases[] = {
        {0, " - ", "D", "None"},        {1, " - ", "S", "End"},         {2, " - ", "T", "Expander"},
        {3, " - ", "", "Expander"},     {4, " - ", "", "Unknown"},      {7, " - ", "", "Unknown"},
        {8, "1.5", "", "Unknown"},      {9, "3.0", "", "Unknown"},      {10, "6.0", "", "Unknown"},
        {11, "12.0", "", "Unknown"},    {12, " - ", "", "Unknown"},     {0xFFFFFFFF, " - ", "", "Unknown"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.value);
        EXPECT_STREQ(linkRateText(c.value), c.rate);
        // EXPECT_STREQ tells a null pointer from an empty string, so an unknown routing value must
        // give "" and not null.
        EXPECT_STREQ(routingText(c.value), c.routing);
        EXPECT_STREQ(deviceTypeText(c.value), c.type);
    }
}

TEST(GetTexts, CapabilityStringFollowsTheColumnOrder) {
    struct Case {
        // A pointer to member lets one loop set a different flag in each case. The position of the
        // 1 in the text fixes the column that belongs to that flag.
        uint8_t PhyRecord::*flag;
        const char* text;
    };
    const Case kCases[] = {
        {&PhyRecord::attachedSmpInitiator, "1-------"}, {&PhyRecord::attachedStpInitiator, "-1------"},
        {&PhyRecord::attachedSspInitiator, "--1-----"}, {&PhyRecord::attachedSmpTarget, "---1----"},
        {&PhyRecord::attachedStpTarget, "----1---"},    {&PhyRecord::attachedSspTarget, "-----1--"},
        {&PhyRecord::attachedSataTarget, "------1-"},   {&PhyRecord::attachedSataPortSelector, "-------1"},
    };
    for (const Case& c : kCases) {
        PhyRecord p{};
        // Member access binds tighter than the pointer-to-member operator, so this reads as
        // p.*(c.flag). The record is new on each pass, which keeps earlier flags out of the
        // result.
        p.*c.flag = 1;
        EXPECT_EQ(capabilityString(p), c.text);
    }
    EXPECT_EQ(capabilityString(PhyRecord{}), "--------");
    // Any non-zero flag counts as set.
    PhyRecord p{};
    p.attachedSataTarget = 0x80;
    EXPECT_EQ(capabilityString(p), "------1-");
}

TEST(GetTexts, PhyListGroupsOfFour) {
    // The jump from 8 to 12 and 47 shows that the ids themselves are printed, not their positions.
    // With a count of 11 the last group holds the three that are left, 08-12-47.
    const uint8_t ids[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 47};
    const struct {
        size_t count;
        std::vector<std::string> groups;
    } kCases[] = {
        {0, {}},
        {1, {"00"}},
        {3, {"00-01-02"}},
        {4, {"00-01-02-03"}},
        {5, {"00-01-02-03", "04"}},
        {11, {"00-01-02-03", "04-05-06-07", "08-12-47"}},
    };
    for (const auto& c : kCases) EXPECT_EQ(phyListGroups(ids, c.count), c.groups) << c.count;
    // A null list gives no groups even when the count says there are three ids.
    EXPECT_TRUE(phyListGroups(nullptr, 3).empty());

    // A count beyond the record's array is cut to it.
    uint8_t many[MAX_PORT_PHYS];
    for (size_t i = 0; i < MAX_PORT_PHYS; ++i) many[i] = static_cast<uint8_t>(i);
    // The array has exactly MAX_PORT_PHYS entries, so without the cut a count of 200 would read
    // past its end.
    const auto groups = phyListGroups(many, 200);
    // ASSERT stops the test here on a wrong size, because back() on an empty vector is undefined.
    // The 48 ids make 12 groups, and the last one starts at 44.
    ASSERT_EQ(groups.size(), MAX_PORT_PHYS / 4);
    EXPECT_EQ(groups.back(), "44-45-46-47");
}

TEST(GetPhyTable, Rows) {
    PhyRecord attached = endDevicePhy();

    // attachedDeviceType stays 0, so the attached address, phy id and type columns are blank but
    // keep their width, and the capability column still prints its eight dashes. The virtual phy
    // is marked by the star after 12, and zone group 7 is padded to 007.
    PhyRecord empty{};
    empty.sasAddressHigh = 0x5000CCAB;
    empty.sasAddressLow = 0x00001000;
    empty.phyId = 12;
    empty.virtualPhy = 1;
    empty.routingAttribute = 2;
    empty.negotiatedLinkRate = 1;
    empty.zoneGroup = 7;
    // The enabled and caldrine flags are the reverse of those in endDevicePhy, so swapping the two
    // Y/N columns would break both rows.
    empty.enabled = 0;
    empty.caldrineEnabled = 1;

    PhyRecord oddRouting = attached;
    // Has no routing letter. The column must be filled with a blank so that the link rate after it
    // does not shift.
    oddRouting.routingAttribute = 5;
    oddRouting.attachedDeviceType = 2;
    oddRouting.zoneGroup = 123;
    oddRouting.negotiatedLinkRate = 8;
    oddRouting.attachedSmpTarget = 1;

    const struct {
        PhyRecord phy;
        const char* row;
    } kCases[] = {
        {attached,
         "5000CCAB:00001000 04  D   12.0  UZ  Y   N   5000C500:00AB0001  01  End      ----11--\n"},
        {empty,
         "5000CCAB:00001000 12* T    -   007  N   Y                                   --------\n"},
        {oddRouting,
         "5000CCAB:00001000 04      1.5  123  Y   N   5000C500:00AB0001  01  Expander ---111--\n"},
    };
    for (const auto& c : kCases) EXPECT_EQ(phyRowText(c.phy), c.row);
}

TEST(GetPhyTable, CapabilityNames) {
    PhyRecord none{};
    EXPECT_EQ(capabilitiesText(none), "None");
    PhyRecord one{};
    one.attachedSataPortSelector = 1;
    EXPECT_EQ(capabilitiesText(one), "SATA Port Selector");
    PhyRecord three{};
    three.attachedSspInitiator = 1;
    three.attachedSmpTarget = 1;
    three.attachedSataTarget = 1;
    // Thirty blanks match the width of the label "Attached Device Capabilities: ", which puts
    // further names under the first. The newline and indent stand between names only; none follows
    // the last.
    const std::string indent(30, ' ');
    EXPECT_EQ(capabilitiesText(three), "SSP Initiator\n" + indent + "SMP Target\n" + indent + "SATA Target");
}

TEST(GetPhyTable, SinglePhyWithAttachedDevice) {
    PhyRecord p = endDevicePhy();
    p.minLinkRate = 8;
    p.maxLinkRate = 11;
    p.supportedMinLinkRate = 8;
    // Differs from maxLinkRate, so the two maximum lines cannot be swapped unnoticed: 11 gives
    // 12.0 and 10 gives 6.0.
    p.supportedMaxLinkRate = 10;
    p.phyChangeCount = 3;
    // Larger than 2147483647, the signed 32-bit maximum, so formatting the counter as signed would
    // print a negative number.
    p.invalidDwordCount = 4000000000u;
    p.runningDisparityErrorCount = 2;
    p.lossOfDwordSyncCount = 3;
    p.phyResetProblemCount = 4;
    const std::string indent(30, ' ');
    // Compares the whole page, including blank lines and label alignment. Addresses here are
    // sixteen lower-case digits without the colon used in the rows. The last capability name has
    // no newline of its own; the statistics heading brings it.
    EXPECT_EQ(singlePhyText(p),
              "\n"
              "===============================================\n"
              "              Phy Information\n"
              "===============================================\n"
              "\n"
              "                 SAS Address: 5000ccab00001000\n"
              "              Phy Identifier: 04\n"
              "                       State: Enabled\n"
              "                    Caldrine: Disabled\n"
              "                  Link Speed: 12.0 Gb/s\n"
              "                 Virtual Phy: No\n"
              "           Routing Attribute: Direct\n"
              "          Minimum Link Speed: 1.5\n"
              "          Maximum Link Speed: 12.0\n"
              "Supported Minimum Link Speed: 1.5\n"
              "Supported Maximum Link Speed: 6.0\n"
              "            Phy Change Count: 3\n"
              "              SAS Zone Group: Zoning Inactive\n"
              "\n------------ Attached Device Information ------\n"
              "        Attached SAS Address: 5000c50000ab0001\n"
              "     Attached Phy Identifier: 01\n"
              "        Attached Device Type: End\n"
              "Attached Device Capabilities: STP Target\n" +
                  indent +
                  "SSP Target"
                  "\n------------- Error Statistics ----------------\n"
                  "                Invalid Dword Count: 4000000000\n"
                  "      Running Disparity Error Count: 2\n"
                  "Loss of Dword Synchronization Count: 3\n"
                  "            Phy Reset Problem Count: 4\n");
}

TEST(GetPhyTable, SinglePhyWithoutAttachedDevice) {
    PhyRecord p{};
    p.phyId = 30;
    p.virtualPhy = 1;
    p.routingAttribute = 1;
    p.zoneGroup = 17;
    p.negotiatedLinkRate = 1;
    const std::string text = singlePhyText(p);
    // Looks for single lines instead of the full page. Zeroed link rates read as " - ", and the
    // last fragment joins two lines to check that the error statistics follow directly after the
    // capability None.
    for (const char* line : {"                       State: Disabled\n", "                  Link Speed:  -  Gb/s\n",
                             "                 Virtual Phy: Yes\n", "           Routing Attribute: Subtractive\n",
                             "          Minimum Link Speed:  - \n", "              SAS Zone Group: 017\n",
                             "        Attached SAS Address:  -               \n",
                             "     Attached Phy Identifier:  - \n", "        Attached Device Type: None\n",
                             "Attached Device Capabilities: None\n------------- Error Statistics"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    // No routing line for a value outside the three attributes.
    p.routingAttribute = 3;
    EXPECT_EQ(singlePhyText(p).find("Routing Attribute"), std::string::npos);
}

// The second argument matters for 256: with true, it counts as unzoned, while with false it is
// printed as a group number. 0xFFFF is unzoned either way, and 0 is an ordinary group.
TEST(GetZone, GroupLines) {
    const struct {
        uint32_t zoneGroup;
        bool single;
        const char* line;
    } kCases[] = {
        {5, true, "Phy 09 -> Zone Group 5\n"},       {5, false, "Phy 09 -> Zone Group 5\n"},
        {255, true, "Phy 09 -> Zone Group 255\n"},   {256, true, "Phy 09 -> Unzoned\n"},
        {256, false, "Phy 09 -> Zone Group 256\n"},  {0xFFFF, true, "Phy 09 -> Unzoned\n"},
        {0xFFFF, false, "Phy 09 -> Unzoned\n"},      {0, false, "Phy 09 -> Zone Group 0\n"},
    };
    for (const auto& c : kCases) {
        PhyRecord p{};
        p.phyId = 9;
        p.zoneGroup = c.zoneGroup;
        EXPECT_EQ(zoneGroupLineText(p, c.single), c.line) << c.zoneGroup << " " << c.single;
    }
}

TEST(GetZone, PermissionBits) {
    // With no bit set, only the heading is printed.
    const uint32_t none[ZONE_PERMISSION_WORDS] = {};
    EXPECT_EQ(zonePermissionsText(3, none), "\nZone Group [3] Permissions:\n");
    // Group n is bit n % 32 of word n / 32, counted from the lowest bit. Bit 31 of word 3 is 3 *
    // 32 + 31 = 127, and word 7 holds 224 (bit 0) and 255 (bit 31).
    const uint32_t some[ZONE_PERMISSION_WORDS] = {0x00000003, 0, 0, 0x80000000, 0, 0, 0, 0x80000001};
    EXPECT_EQ(zonePermissionsText(255, some),
              "\nZone Group [255] Permissions:\nZone Group 0\nZone Group 1\nZone Group 127\nZone Group 224\n"
              "Zone Group 255\n");
}

TEST(GetPort, RowsWithContinuationLines) {
    PortRecord narrow{};
    narrow.portId = 3;
    narrow.attachedSasAddressHigh = 0x5000C500;
    narrow.attachedSasAddressLow = 0x00AB0001;
    narrow.phyCount = 1;
    narrow.phyIds[0] = 7;

    PortRecord wide{};
    wide.portId = 12;
    wide.attachedSasAddressHigh = 0x5000CCAB;
    wide.attachedSasAddressLow = 0x00002000;
    wide.phyCount = 9;
    // Ids 16 to 24 make groups of four, four and one, hence two continuation lines.
    for (uint8_t i = 0; i < 9; ++i) wide.phyIds[i] = static_cast<uint8_t>(16 + i);

    PortRecord bogus = narrow;
    bogus.phyCount = 255;  // more than the record holds: cut to 48

    // The phy list starts at column 66, so continuation lines are indented by that much. The first
    // group is padded to 11 characters, as after 07, but a short group on a continuation line,
    // such as 24, is not.
    const std::string cont(66, ' ');
    EXPECT_EQ(portRowsText(narrow),
              " 03            01                   5000C500:00AB0001             07         \n");
    EXPECT_EQ(portRowsText(wide),
              " 12            09                   5000CCAB:00002000             16-17-18-19\n" + cont +
                  "20-21-22-23\n" + cont + "24\n");
    const std::string text = portRowsText(bogus);
    // One line per group: 48 ids in groups of four end in 12 newlines. Only the line count is
    // checked, as the ids after the first are just zeros.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 12) << text;
}

TEST(GetAttached, DeviceRows) {
    DeviceRecord disk{};
    disk.deviceType = 1;
    disk.sasAddressHigh = 0x5000C500;
    disk.sasAddressLow = 0x00AB0001;
    disk.devicePhyCount = 1;
    disk.devicePhyIds[0] = 0;
    disk.portPhyCount = 1;
    disk.portPhyIds[0] = 5;
    disk.parentSasAddressHigh = 0x5000CCAB;
    disk.parentSasAddressLow = 0x00001000;
    EXPECT_EQ(attachedRowsText(disk),
              "End          5000C500:00AB0001     00           5000CCAB:00001000  05         \n");

    // A wide link to another expander: both sides have two groups.
    DeviceRecord expander = disk;
    expander.deviceType = 3;
    expander.devicePhyCount = 8;
    expander.portPhyCount = 8;
    for (uint8_t i = 0; i < 8; ++i) {
        expander.devicePhyIds[i] = static_cast<uint8_t>(i);
        expander.portPhyIds[i] = static_cast<uint8_t>(8 + i);
    }
    // The device phy column starts at 35, after the type and address. Continuation lines repeat
    // neither address, so only the two phy lists go on.
    const std::string cont(35, ' ');
    EXPECT_EQ(attachedRowsText(expander),
              "Expander     5000C500:00AB0001     00-01-02-03  5000CCAB:00001000  08-09-10-11\n" + cont +
                  "04-05-06-07                     12-13-14-15\n");

    // One side longer than the other: its further groups still show.
    DeviceRecord uneven = expander;
    // The device side now has one group and the port side two. The second line must fill the empty
    // device column with blanks, or 12-13-14-15 would slide to the left.
    uneven.devicePhyCount = 4;
    EXPECT_EQ(attachedRowsText(uneven),
              "Expander     5000C500:00AB0001     00-01-02-03  5000CCAB:00001000  08-09-10-11\n" + cont +
                  "                                12-13-14-15\n");

    DeviceRecord odd = disk;
    odd.deviceType = 9;
    // The count decides, not the array contents: with 0 the device phy column is blank, but the
    // row is still printed.
    odd.devicePhyCount = 0;
    EXPECT_EQ(attachedRowsText(odd),
              "Unknown      5000C500:00AB0001                  5000CCAB:00001000  05         \n");
}

TEST(GetMemory, WordCharacters) {
    // Characters are taken from the highest byte down: 0x5A00FF61 gives Z, drops 00 and FF, then
    // gives a. Dropped bytes leave no placeholder, unlike the dots of printableText.
    const struct {
        uint32_t word;
        const char* text;
    } kCases[] = {
        {0x41424344, "0x41424344\t\tABCD\n"},
        {0x00000000, "0x00000000\t\t\n"},
        // 0x20 (blank) and 0x80 and above are left out; 0x21 and 0x7F are shown.
        {0x207F2180, "0x207F2180\t\t\x7F!\n"},
        {0x5A00FF61, "0x5A00FF61\t\tZa\n"},
    };
    for (const auto& c : kCases) EXPECT_EQ(memoryWordText(c.word), c.text);
}

TEST(GetRegion, RowsShowTheFlashTableOnce) {
    std::vector<Region> list = {
        {REGION_MEMORY, 0xC0, 0, 0, 0xFFFFFFFF, 0, FLASH_TYPE_UNKNOWN, 0, nullptr},
        {REGION_FLASH, 0x00, 0, 0x10000000, 0x03FFFFFF, 0, FLASH_TYPE_UNKNOWN, 0, nullptr},
        {REGION_TABLE, 0x80, 0, 0x10000000, 0x100000, 0, FLASH_TYPE_UNKNOWN, 0, nullptr},
        {REGION_TABLE, 0x81, 1, 0x10100000, 0x100000, 0, FLASH_TYPE_UNKNOWN, 1, nullptr},
        {REGION_TABLE, 0x82, 2, 0x10200000, 0x10000, 0, FLASH_TYPE_UNKNOWN, 4, nullptr},
        {REGION_TABLE, 0x83, 3, 0x10210000, 0x10000, 0, FLASH_TYPE_UNKNOWN, 3, nullptr},
        {REGION_FW_FLASH, 0xE0, 0, 0, 0x03FFFFFF, 0, FLASH_TYPE_UNKNOWN, 0, nullptr},
        {REGION_FW_ACTIVE, 0xE1, 0, 0, 0, 0, FLASH_TYPE_UNKNOWN, 0, nullptr},
        {REGION_FW_BACKUP, 0xE2, 0, 0, 0, 0, FLASH_TYPE_UNKNOWN, 0, nullptr},
        {REGION_MFG_ACTIVE, 0xE3, 0, 0, 0, 0, FLASH_TYPE_UNKNOWN, 0, nullptr},
        // The row counter (4) lies within 0xE4 and 0xE6: still not shown.
        {REGION_CFG_ACTIVE, 0xE4, 0, 0, 0, 0, FLASH_TYPE_UNKNOWN, 0, nullptr},
        {REGION_MFG_PAGES, 0xE6, 0, 0, 0, 0, FLASH_TYPE_UNKNOWN, 0, nullptr},
    };
    // Links the entries in vector order; the last keeps its null next and ends the list. The
    // vector must not grow after this, since a reallocation would leave the pointers dangling.
    for (size_t i = 0; i + 1 < list.size(); ++i) list[i].next = &list[i + 1];
    const auto rows = regionTableRows(list.data());
    ASSERT_EQ(rows.size(), 4u);
    // The rows are pointers into the caller's list, not copies. They are entries 2 to 5, the
    // REGION_TABLE ones, in list order.
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], &list[2 + i]);
    // Base and size are padded to eight hex digits, so 0x10000 reads 0x00010000.
    EXPECT_EQ(regionRowText(*rows[3]), "\tRegion Id is    3    \tBase Addr is    0x10210000    \tSize is    0x00010000\n");

    // Only the static regions (an erased flash): region 0 alone.
    list[2].next = nullptr;
    EXPECT_EQ(regionTableRows(list.data()).size(), 1u);
    EXPECT_TRUE(regionTableRows(nullptr).empty());
}

TEST(GetVersionPage, Lines) {
    // The layout ends at 56: two names of 20 bytes each, at offsets 16 and 36.
    std::vector<uint8_t> data(56, 0);
    data[0] = 7;
    // Printed in decimal as 12; hex would give 0C.
    data[1] = 12;
    data[4] = 1;
    data[5] = 2;
    data[6] = 0;
    data[7] = 5;
    data[8] = 2;
    data[9] = 7;
    data[10] = 3;
    data[11] = 1;
    // Fills its field completely, leaving no NUL. The reader has to stop after 20 bytes, or the
    // platform name would run on from it.
    const std::string product = "TRIVANE EXP48 BOARD ";  // 20 characters, trailing blank kept
    const std::string platform = "PLATFORM-A";          // NUL-padded
    std::copy(product.begin(), product.end(), data.begin() + 16);
    std::copy(platform.begin(), platform.end(), data.begin() + 36);
    EXPECT_EQ(mfgVersionText(data),
              "\tProduct Id            :\t07\n"
              "\tPlatform Id           :\t12\n"
              "\tFW Version            :\t01.02.00.05\n"
              "\tMFG Version           :\t02.07\n"
              "\tPlatform Version      :\t03.01\n"
              "\tProduct Name          :\tTRIVANE EXP48 BOARD \n"
              "\tPlatform Name         :\tPLATFORM-A\n");

    // A short page: what it does not hold reads as 0 and ends the names.
    const std::vector<uint8_t> shortPage = {0, 0, 0, 0, 0, 0, 0, 0, 2, 7, 0, 0, 'A', 'B', 'C', 'D', 'X', 'Y'};
    // The page has 18 bytes. Offsets 8 and 9 still give 02.07, ABCD at 12 to 15 is not shown, and
    // XY at 16 starts the product name. The platform name would begin at 36, beyond the end, so it
    // is empty.
    EXPECT_EQ(mfgVersionText(shortPage),
              "\tProduct Id            :\t00\n"
              "\tPlatform Id           :\t00\n"
              "\tFW Version            :\t00.00.00.00\n"
              "\tMFG Version           :\t02.07\n"
              "\tPlatform Version      :\t00.00\n"
              "\tProduct Name          :\tXY\n"
              "\tPlatform Name         :\t\n");
}

// Text from the device reaches the terminal with every byte a terminal would
// act on shown as '.': escape sequences, bells, carriage returns, DEL and
// bytes above 0x7E.
TEST(DeviceText, NonPrintableBytesShowAsDots) {
    // Each byte is replaced one for one, so the length stays the same and the printable rest of an
    // escape sequence remains readable. Tab and newline become dots too, while blank (0x20) and
    // tilde (0x7E), the ends of the printable range, pass unchanged.
    const struct {
        std::string in;
        std::string shown;
    } kCases[] = {
        {"TRIVANE-EXP48", "TRIVANE-EXP48"},
        {"\x1b]0;owned\x07", ".]0;owned."},
        {"\x1b[2J\x1b[31mRED", ".[2J.[31mRED"},
        {"A\rB\nC\tD", "A.B.C.D"},
        {std::string("x\x7f\x80\x9b\xff", 5), "x...."},
        {" ~", " ~"},
    };
    for (const auto& c : kCases) EXPECT_EQ(printableText(c.in), c.shown) << c.in;

    std::vector<uint8_t> data(56, 0);
    const std::string product = "BOARD\x1b[2J\x07";
    std::copy(product.begin(), product.end(), data.begin() + 16);
    // The literal is split because a hex escape takes every hex digit that follows; unsplit, the 1
    // would become part of the escape.
    const std::string platform = "PLAT\x9b" "1m";
    std::copy(platform.begin(), platform.end(), data.begin() + 36);
    const std::string text = mfgVersionText(data);
    // The NUL padding must still end the name and not turn into dots, so the newline comes right
    // after the dot for the bell.
    EXPECT_NE(text.find("\tProduct Name          :\tBOARD.[2J.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\tPlatform Name         :\tPLAT.1m\n"), std::string::npos) << text;
}

}  // namespace
