// The get command end to end: the program, the library and the in-band
// interface talk through the SCSI generic stand-in to expanders emulated by
// trivane-sim. Each case is one command line over emulated devices, its exit
// status and the lines it must print, one after the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "../frontend/runBinary.h"

namespace {

using Lines = std::vector<std::string>;

// Passed after -i to name the expander a row talks to; the program prints the same address in two
// halves, as 5000CCAB:00001000. These are plain pointers to literals, set before any dynamic
// initialisation runs, so the table below can use them whenever it is built.
const char* const kVantor = "5000CCAB00001000";
// Matters in a row that emulates more than one expander: with vantor, a disk and skiv present,
// this address must bring up the skiv values (TRIVANE-SKV24, 0x0238) and not those of the first
// device.
const char* const kSkiv = "5000CCAB00002000";

// The rows fill this as an aggregate, by position, so the order of the fields is part of the
// table: a field moved or inserted in the middle shifts the meaning of the braces in every row
// after it.
struct Case {
    // Becomes the last part of the test's name, so it has to be unique in the table and made only
    // of letters, digits and underscores; googletest refuses to register the parameters otherwise.
    const char* name;
    // Options are taken in order, and that order shows in the output: vantor, --disk, skiv gives a
    // listing where vantor is 1 and skiv is 2, the disk between them taking no number.
    Lines devices;  // trivane-sim device options
    Lines args;     // the program's command line
    // An exit status keeps one byte, so a larger program status is written as a mask to leave its
    // full value readable: 4134 is 0x1026, and 4134 & 0xFF is 0x26, or 38. Two program statuses
    // can share a low byte, which is why rows for failures also name the message expected.
    int status;     // as the shell sees it (low eight bits)
    // Compared as whole lines, not as substrings, so trailing spaces and tabs in a row count. An
    // empty string demands an empty line at that spot, which is how rows pin the blank lines
    // before a result.
    Lines lines;    // must appear in this order, one right after the other; kGap
                    // lets other lines stand between two blocks
    Lines absent;   // texts that must not appear anywhere
};

// Recognised by equality inside the expected list and never looked for in the output, so a row
// cannot demand an output line with this very text.
const std::string kGap = "<gap>";

// True when `expected` stands in `lines` as consecutive lines, except that
// any lines may stand where `expected` holds kGap.
bool hasBlock(const Lines& lines, const Lines& expected) {
    // First output line not yet used up. Each matched block moves it past its own last line, so a
    // later block can match only further down and the blocks have to come in the order of the row.
    // The first block may start anywhere in the output.
    auto from = lines.begin();
    auto start = expected.begin();
    // With lines {a, b, x, c} and expected {a, b, kGap, c}, the first pass finds a, b at index 0
    // and moves on to index 2; the second finds c at index 3, and the result is true. Without the
    // gap the search for a, b, c in a row fails. An empty expected list skips the loop and counts
    // as found.
    while (start != expected.end()) {
        // One block runs from start up to the next gap, or to the end of the list when no gap is
        // left.
        const auto end = std::find(start, expected.end(), kGap);
        // Taking the earliest match needs no backtracking: it leaves the most lines for the blocks
        // that follow, so if any placement of the blocks works, this one does too.
        const auto found = std::search(from, lines.end(), start, end);
        // The second condition is for an empty block, as from a gap at the head of the list or two
        // gaps side by side. Searching for nothing returns the starting position, which equals
        // lines.end() once the output is used up, and that must not be taken for a failure.
        if (found == lines.end() && start != end) return false;
        from = found + (end - start);
        // Steps over the gap itself. At the last block there is no gap to step over, and going one
        // past expected.end() would be undefined, so start is set to the end and the loop stops. A
        // gap as the last element also lands exactly on the end.
        start = end == expected.end() ? end : end + 1;
    }
    return true;
}

// Rows often come in pairs that pin a limit from both sides. With the one-region profile, version
// 0 is shown and version 1 is refused; with the vantor profile, the region table stops at 4 and
// version 7 is refused. Change one half of such a pair only together with the other. The table is
// built on the first call and lives until the program ends, so returning a reference is fine.
const std::vector<Case>& cases() {
    // Counts and addresses of get mem are hexadecimal even without 0x: count 10 means 16 words, so
    // the last address is 0x1000003C and 0x10000040 must be absent. Count 40000001 would need
    // 0x100000004 bytes, which wraps to 4 in 32 bits, so it must be refused, not read as one word.
    // Phy 4294967296 is 2^32 and would wrap to 0 in the same way. In the text column unprintable
    // bytes are dropped: 0x5D30A250 shows as ]0P, with nothing for A2.
    static const std::vector<Case> kCases = {
        {"AvailListsEveryExpanderNotTheDisk",
         {"--profile", "vantor", "--disk", "--profile", "skiv:ethPort=disabled"},
         {"-i", "get", "avail"},
         0,
         {"Expander: TRIVANE-EXP48 (Sorvan1)", "", "", "1) TRIVANE-EXP48 (Sorvan1) (5000CCAB:00001000)  (192.168.10.20) ",
          "2) TRIVANE-SKV24 (Tesmir1) (5000CCAB:00002000)  "},
         {"3) "}},
        {"ExpShowsTheEnclosurePage",
         {"--profile", "vantor", "--disk", "--profile", "skiv"},
         {"-i", kSkiv, "get", "exp"},
         0,
         {"", "            Expander: TRIVANE-SKV24 (Tesmir1) C0", "         SAS Address: 5000CCAB:00002000",
          "Enclosure Logical Id: 500C0FFE:E0002000", "          IP Address: 192.168.10.21",
          "Component Identifier: 0x0238", "  Component Revision: 0x02"},
         {}},
        {"ExpWithoutManufacturingImage",
         {"--profile", "vantor-no-mfg"},
         {"-i", kVantor, "get", "exp"},
         0,
         {"            Expander: Unknown (Sorvan1) B0", "         SAS Address: 5000CCAB:00001000",
          "Enclosure Logical Id: Unknown", "          IP Address: Unknown", "Component Identifier: 0x0230",
          "  Component Revision: 0x01"},
         {}},
        {"ExpWithoutRegion3",
         {"--profile", "vantor-max0"},
         {"-i", kVantor, "get", "exp"},
         0,
         {"Reading the expander information.", "", "            Expander: Unknown (Sorvan1) B0",
          "         SAS Address: 5000CCAB:00001000", "Enclosure Logical Id: Unknown"},
         {}},
        {"QuietStillShowsTheResult",
         {"--profile", "vantor"},
         {"-q", "-i", kVantor, "get", "exp"},
         0,
         {"Expander: TRIVANE-EXP48 (Sorvan1)", "", "", "Reading the expander information.......", "",
          "            Expander: TRIVANE-EXP48 (Sorvan1) B0", "         SAS Address: 5000CCAB:00001000",
          "Enclosure Logical Id: 500C0FFE:E0001000"},
         {"Initializing Interface.", "Expander Diagnostics Utility"}},
        {"VerWithoutRegionIsTheActiveFirmware",
         {"--profile", "vantor"},
         {"-i", kVantor, "get", "ver"},
         0,
         {"", "", "Firmware Region Version: 01.02.00.05 "},
         {"Unable to retrieve version."}},
        {"VerOfTheBackupFirmwareRegion",
         {"--profile", "vantor"},
         {"-i", kVantor, "get", "ver", "1"},
         0,
         {"Firmware Region Version: 01.01.00.00 "},
         {}},
        {"VerOfTheManufacturingRegion",
         {"--profile", "vantor:mfgVersion=3.14"},
         {"-i", kVantor, "get", "ver", "3"},
         0,
         {"Reading the MFG Version Info page......", "\tProduct Id            :\t00", "\tPlatform Id           :\t00",
          "\tFW Version            :\t00.00.00.00", "\tMFG Version           :\t03.14",
          "\tPlatform Version      :\t00.00", "\tProduct Name          :\t", "\tPlatform Name         :\t"},
         {}},
        {"VerOfAnErasedManufacturingRegion",
         {"--profile", "vantor-no-mfg"},
         {"-i", kVantor, "get", "ver", "3"},
         1,
         {"", "", "Unable to retrieve version.",
          "The specified region does not contain valid firmware or manufacturing image.", ""},
         {"Reading the MFG Version Info page."}},
        {"VerOfAConfigurationRegion",
         {"--profile", "vantor"},
         {"-i", kVantor, "get", "ver", "2"},
         1,
         {"Unable to retrieve version.", "The specified region does not contain valid firmware or manufacturing image."},
         {}},
        {"VerBeyondTheTable",
         {"--profile", "vantor"},
         {"-i", kVantor, "get", "ver", "7"},
         4134 & 0xFF,
         {"Invalid Region Index Provided."},
         {"Firmware Region Version"}},
        {"VerBeyondAOneRegionTable",
         {"--profile", "vantor-max0"},
         {"-i", kVantor, "get", "ver", "1"},
         4134 & 0xFF,
         {"Invalid Region Index Provided."},
         {}},
        {"VerOfRegion0OfAOneRegionTable",
         {"--profile", "vantor-max0"},
         {"-i", kVantor, "get", "ver", "0"},
         0,
         {"Firmware Region Version: 01.02.00.05 "},
         {}},
        {"VerNumberTooLongForAnyRegion",
         {"--profile", "vantor"},
         {"-i", kVantor, "get", "ver", "99999999999999999999999"},
         4134 & 0xFF,
         {"Invalid Region Index Provided."},
         {}},
        {"RegionTable",
         {"--profile", "vantor"},
         {"-i", kVantor, "get", "region"},
         0,
         {"", "", "\tRegion Id is    0    \tBase Addr is    0x10000000    \tSize is    0x00100000",
          "\tRegion Id is    1    \tBase Addr is    0x10100000    \tSize is    0x00100000",
          "\tRegion Id is    2    \tBase Addr is    0x10200000    \tSize is    0x00010000",
          "\tRegion Id is    3    \tBase Addr is    0x10210000    \tSize is    0x00010000",
          "\tRegion Id is    4    \tBase Addr is    0x10220000    \tSize is    0x00020000"},
         {"Region Id is    5", "Base Addr is    0x00000000"}},
        {"RegionTableOfOneRegion",
         {"--profile", "vantor-max0"},
         {"-i", kVantor, "get", "region"},
         0,
         {"", "", "\tRegion Id is    0    \tBase Addr is    0x10000000    \tSize is    0x00100000"},
         {"Region Id is    1"}},
        {"CorruptFlashHeaderEndsAtTheOpen",
         {"--profile", "vantor-corrupt-header"},
         {"-i", kVantor, "get", "region"},
         32,
         {"", "Region does not contain a valid firmware image."},
         {"Region Id is"}},
        {"MemCountIsHexadecimal",
         {"--profile", "vantor"},
         {"-i", kVantor, "get", "mem", "0x10000000", "10"},
         0,
         {"0x10000000: 0xEA00003E\t\t>", "0x10000004: 0xC0EABAA0\t\t", "0x10000008: 0xC0BAEAA0\t\t",
          "0x1000000C: 0xC0BAA0EA\t\t", "0x10000010: 0x00000004\t\t", "0x10000014: 0x5D30A250\t\t]0P",
          "0x10000018: 0x00000000\t\t", "0x1000001C: 0x00000000\t\t", "0x10000020: 0x00000000\t\t",
          "0x10000024: 0x01020005\t\t", "0x10000028: 0x47330004\t\tG3", "0x1000002C: 0x00010001\t\t",
          "0x10000030: 0x65000001\t\te", "0x10000034: 0x00000000\t\t", "0x10000038: 0x00000000\t\t",
          "0x1000003C: 0x00000000\t\t"},
         {"0x10000040:"}},
        {"MemShowsPrintableBytesMostSignificantFirst",
         {"--profile", "vantor"},
         {"-i", kVantor, "get", "mem", "10210018", "2"},
         0,
         {"0x10210018: 0x56495254\t\tVIRT", "0x1021001C: 0x2D454E41\t\t-ENA"},
         {"0x10210020:"}},
        {"MemOfZeroWords",
         {"--profile", "vantor"},
         {"-i", kVantor, "get", "mem", "0x10000000", "0"},
         5,
         {"Number of data bytes to be read cannot be 0.", "Unable to read from Expander.", "", "Invalid argument."},
         {"0x10000000:"}},
        {"MemWithBadAddress",
         {"--profile", "vantor"},
         {"-i", kVantor, "get", "mem", "0x1000000G"},
         5,
         {"Invalid memory address -- \"0x1000000G\"", "Unable to read from Expander."},
         {}},
        {"MemWithACountWhoseBytesOverflow",
         {"--profile", "vantor"},
         {"-i", kVantor, "get", "mem", "0x10000000", "40000001"},
         5,
         {"Invalid number of dwords -- \"40000001\"", "Unable to read from Expander."},
         {"0x10000000:"}},
        {"RegReadsARegister",
         {"--profile", "vantor"},
         {"-i", kVantor, "get", "reg", "0x43C00000"},
         0,
         {"", "", "0x43C00000: 0x00000001\t\t"},
         {}},
        {"ResetAfterExp",
         {"--profile", "vantor"},
         {"-r", "-i", kVantor, "get", "exp"},
         0,
         {"  Component Revision: 0x01", "", "Expander reset request successfully sent to expander."},
         {}},
        {"WatchdogResetAfterVer",
         {"--profile", "vantor"},
         {"-w", "-i", kVantor, "get", "ver"},
         0,
         {"Firmware Region Version: 01.02.00.05 ", "Expander reset request successfully sent to expander."},
         {}},
        {"ResetAfterAFailedCommandKeepsItsStatus",
         {"--profile", "vantor"},
         {"-r", "-i", kVantor, "get", "mem", "0x10000000", "0"},
         5,
         {"Invalid argument.", "", "Expander reset request successfully sent to expander."},
         {}},
        {"PhyNumberTooLarge",
         {"--profile", "vantor"},
         {"-i", kVantor, "get", "phy", "4294967296"},
         4134 & 0xFF,
         {"Invalid Argument '4294967296'", "Unable to retrieve Phy information."},
         {}},
        {"ZonePermissionsOfAGroupOutsideTheRange",
         {"--profile", "vantor"},
         {"-i", kVantor, "get", "zperm", "300"},
         0,
         {"", "", "Invalid Zone Group"},
         {"Zone Group ["}},
        {"PhyTable",
         {"--profile", "vantor"},
         {"-i", kVantor, "get", "phy"},
         0,
         {"    xxxxxxx1 - Attached SATA Port Selector", "",
          "                Phy                                           Attached",
          "========================================== =========================================",
          "SAS Address       Phy RA   LS  ZGP  E   CZ  SAS Address       Phy  DT       CAP",
          std::string(84, '-'),
          "5000CCAB:00001000 00  T   12.0 001  Y   N   5000CCAB:0000A000  00  Expander 1--1----",
          "5000CCAB:00001000 01  T   12.0 001  Y   N   5000CCAB:0000A000  01  Expander 1--1----",
          "5000CCAB:00001000 02  T   12.0 001  Y   N   5000CCAB:0000A000  02  Expander 1--1----",
          "5000CCAB:00001000 03  T   12.0 001  Y   N   5000CCAB:0000A000  03  Expander 1--1----",
          "5000CCAB:00001000 04  D   12.0 008  Y   N   500605B0:00C0FFE0  00  End      111-----",
          "5000CCAB:00001000 05  D   12.0 008  Y   N   500605B0:00C0FFE0  01  End      111-----",
          "5000CCAB:00001000 06  D    -   001  Y   N                                   --------", kGap,
          "5000CCAB:00001000 16  D   6.0  011  Y   N   5000C500:00AB0201  00  End      ------1-",
          "5000CCAB:00001000 17  D   3.0  011  Y   N   5000C500:00AB0202  00  End      ------1-", kGap,
          "5000CCAB:00001000 20  D    -   001  N   N                                   --------", kGap,
          "5000CCAB:00001000 48* D   12.0 001  Y   N   5000CCAB:0000103E  00  End      -----1--",
          "5000CCAB:00001000 49* D    -   001  N   N                                   --------"},
         {}},
        {"SinglePhyWithAnExpanderAttached",
         {"--profile", "vantor"},
         {"-i", kVantor, "get", "phy", "2"},
         0,
         {"", "", "", "===============================================", "              Phy Information",
          "===============================================", "", "                 SAS Address: 5000ccab00001000",
          "              Phy Identifier: 02", "                       State: Enabled",
          "                    Caldrine: Disabled", "                  Link Speed: 12.0 Gb/s",
          "                 Virtual Phy: No", "           Routing Attribute: Table",
          "          Minimum Link Speed: 3.0", "          Maximum Link Speed: 12.0",
          "Supported Minimum Link Speed: 3.0", "Supported Maximum Link Speed: 12.0",
          "            Phy Change Count: 1", "              SAS Zone Group: 001", "",
          "------------ Attached Device Information ------", "        Attached SAS Address: 5000ccab0000a000",
          "     Attached Phy Identifier: 02", "        Attached Device Type: Expander",
          "Attached Device Capabilities: SMP Initiator", "                              SMP Target",
          "------------- Error Statistics ----------------", "                Invalid Dword Count: 0",
          "      Running Disparity Error Count: 0", "Loss of Dword Synchronization Count: 0",
          "            Phy Reset Problem Count: 0"},
         {}},
        {"SinglePhyWithNothingAttached",
         {"--profile", "vantor"},
         {"-i", kVantor, "get", "phy", "14"},
         0,
         {"                  Link Speed:  -  Gb/s", "                 Virtual Phy: No",
          "           Routing Attribute: Direct", kGap, "        Attached SAS Address:  -               ",
          "     Attached Phy Identifier:  - ",
          "        Attached Device Type: None", "Attached Device Capabilities: None",
          "------------- Error Statistics ----------------"},
         {}},
        {"SingleVirtualPhy",
         {"--profile", "vantor"},
         {"-i", kVantor, "get", "phy", "48"},
         0,
         {"              Phy Identifier: 48", kGap, "                 Virtual Phy: Yes", kGap,
          "        Attached SAS Address: 5000ccab0000103e", "     Attached Phy Identifier: 00",
          "        Attached Device Type: End", "Attached Device Capabilities: SSP Target",
          "------------- Error Statistics ----------------"},
         {}},
        {"SinglePhyThatDoesNotExist",
         {"--profile", "vantor"},
         {"-i", kVantor, "get", "phy", "99"},
         45,
         {"", "", "", "Invalid Phy ID.", "Unable to retrieve Phy information."},
         {"Phy Information"}},
        {"PortTable",
         {"--profile", "vantor"},
         {"-i", kVantor, "get", "port"},
         0,
         {"", "", "", std::string(80, '-'),
          "Port Id    Number of Phy(s)        Attached SAS Address            Phy Id(s)", std::string(80, '-'),
          " 00            04                   5000CCAB:0000A000             00-01-02-03",
          " 01            02                   500605B0:00C0FFE0             04-05      ",
          " 02            01                   5000C500:00AB0101             08         ",
          " 03            01                   5000C500:00AB0102             09         ",
          " 04            01                   5000C500:00AB0103             10         ",
          " 05            01                   5000C500:00AB0104             11         ",
          " 06            02                   5000C500:00AB0105             12-13      ",
          " 07            01                   5000C500:00AB0201             16         ",
          " 08            01                   5000C500:00AB0202             17         "},
         {}},
        {"OnePort",
         {"--profile", "vantor"},
         {"-i", kVantor, "get", "port", "3"},
         0,
         {"Port Id    Number of Phy(s)        Attached SAS Address            Phy Id(s)", std::string(80, '-'),
          " 03            01                   5000C500:00AB0102             09         "},
         {" 02            01", " 04            01"}},
        {"PortThatDoesNotExist",
         {"--profile", "vantor"},
         {"-i", kVantor, "get", "port", "40"},
         1,
         {std::string(80, '-'), "Invalid Port ID", "Unable to retrieve Port information."},
         {" 00            04"}},
        {"PortsOfAnExpanderWithNothingAttached",
         {"--profile", "vantor-no-devices"},
         {"-i", kVantor, "get", "port"},
         30,
         {"Unable to retrieve Port information.", "", "No attached device found."},
         {"Port Id"}},
        {"AttachedDevices",
         {"--profile", "vantor"},
         {"-i", kVantor, "get", "attach"},
         0,
         {"", "", "", "                   Device                                     Parent",
          "=============================================   ================================",
          "Type            SAS Address       Phys          SAS Address       Phys", std::string(80, '-'),
          "Expander     5000CCAB:0000A000     00-01-02-03  5000CCAB:00001000  00-01-02-03",
          "End          500605B0:00C0FFE0     00-01        5000CCAB:00001000  04-05      ",
          "End          5000C500:00AB0101     00           5000CCAB:00001000  08         ",
          "End          5000C500:00AB0102     00           5000CCAB:00001000  09         ",
          "End          5000C500:00AB0103     00           5000CCAB:00001000  10         ",
          "End          5000C500:00AB0104     00           5000CCAB:00001000  11         ",
          "End          5000C500:00AB0105     00-01        5000CCAB:00001000  12-13      ",
          "End          5000C500:00AB0201     00           5000CCAB:00001000  16         ",
          "End          5000C500:00AB0202     00           5000CCAB:00001000  17         "},
         {}},
        {"AttachedDevicesOfAnExpanderWithNothingAttached",
         {"--profile", "vantor-no-devices"},
         {"-i", kVantor, "get", "attach"},
         30,
         {"No attached device found.", "Unable To Get Attached Devices."},
         {"Parent"}},
        {"ZoneGroupsOfAllPhys",
         {"--profile", "vantor"},
         {"-i", kVantor, "get", "zgrp"},
         0,
         {"", "", "", "Phy 00 -> Zone Group 1", "Phy 01 -> Zone Group 1", "Phy 02 -> Zone Group 1",
          "Phy 03 -> Zone Group 1", "Phy 04 -> Zone Group 8", "Phy 05 -> Zone Group 8", "Phy 06 -> Zone Group 1",
          "Phy 07 -> Zone Group 1", "Phy 08 -> Zone Group 10"},
         {}},
        {"ZoneGroupOfOnePhy",
         {"--profile", "vantor"},
         {"-i", kVantor, "get", "zgrp", "5"},
         0,
         {"", "", "", "Phy 05 -> Zone Group 8"},
         {"Phy 04 ->", "Phy 06 ->"}},
        {"ZoneGroupsWithZoningOff",
         {"--profile", "vantor-zoning-off"},
         {"-i", kVantor, "get", "zgrp"},
         0,
         {"Phy 00 -> Unzoned", "Phy 01 -> Unzoned"},
         {"Zone Group"}},
        {"ZoneGroupOfOnePhyWithZoningOff",
         {"--profile", "vantor-zoning-off"},
         {"-i", kVantor, "get", "zgrp", "4"},
         0,
         {"", "", "", "Phy 04 -> Unzoned"},
         {}},
        {"ZonePermissionsOfOneGroup",
         {"--profile", "vantor"},
         {"-i", kVantor, "get", "zperm", "8"},
         0,
         {"", "", "", "Zone Group [8] Permissions:", "Zone Group 1", "Zone Group 8", "Zone Group 10",
          "Zone Group 11"},
         {"Zone Group 9", "Zone Group [9]"}},
        {"ZonePermissionsOfEveryGroup",
         {"--profile", "vantor"},
         {"-i", kVantor, "get", "zperm", "511"},
         0,
         {"", "", "", "Zone Group [0] Permissions:", "", "Zone Group [1] Permissions:", "Zone Group 0", kGap,
          "Zone Group 255", "", "Zone Group [2] Permissions:", kGap, "Zone Group [255] Permissions:"},
         {"Zone Group [256]"}},
        {"ZonePermissionsWithZoningOff",
         {"--profile", "vantor-zoning-off"},
         {"-i", kVantor, "get", "zperm"},
         46,
         {"Unable to retrieve zone group permissions.", "", "Zoning Not Enabled on Expander."},
         {"Permissions:"}},
        {"LogIsDecoded",
         {"--profile", "vantor"},
         {"-i", kVantor, "get", "log"},
         0,
         {"Decoding the Log ", "         Time Stamp: 0x0000000100000000", "Log Entry Qualifier: 0x0100"},
         {"not available in this build"}},
    };
    return kCases;
}

// Googletest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Case. Without it, a failing test would describe its parameter as a dump of the object's raw
// bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Holds no state; it exists to tie the parameter type to the test body, which runs once for each
// row of the table.
class GetSim : public testing::TestWithParam<Case> {};

// The crash check comes first and ends the test, because a process killed by a signal has no exit
// status worth comparing. The remaining checks do not stop at the first failure, so one run
// reports a wrong status, a missing block and a forbidden text together, each with the full
// output.
TEST_P(GetSim, PrintsItsLines) {
    const Case& c = GetParam();
    const BinaryRun run = runTrivaneUnderSim(TRIVANE_SIM, c.devices, c.args);
    ASSERT_EQ(run.signal, 0) << run.out;
    EXPECT_EQ(run.exitStatus, c.status) << run.out;
    EXPECT_TRUE(hasBlock(linesOf(run.out), c.lines)) << run.out;
    // Unlike the expected lines, these are substrings searched for in the whole output, including
    // the start-up messages. A short text such as "3) " therefore fails the test wherever it turns
    // up, so choose one that no legitimate line contains.
    for (const std::string& text : c.absent) EXPECT_EQ(run.out.find(text), std::string::npos) << text << "\n" << run.out;
}

// The first argument is only a name prefix, unrelated to the Lines type. A row runs as
// Lines/GetSim.PrintsItsLines/RegionTable, for instance, and can be picked by that name with a
// filter; without the lambda, the rows would be numbered, and their names would shift whenever a
// row is inserted.
INSTANTIATE_TEST_SUITE_P(Lines, GetSim, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A firmware image whose words no longer sum to 0 has no version to show;
// the other firmware region still has.
TEST(GetSimFlash, VersionNeedsAnIntactImage) {
    // A writable array and not a pointer to a literal, because mkdtemp replaces the six X
    // characters in place with the name it created.
    char dirTemplate[] = "/tmp/trivane-get-XXXXXX";
    // The path below is built from the rewritten array, so nothing after this makes sense if the
    // directory was not created.
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::filesystem::path dir = dirTemplate;
    const std::filesystem::path state = dir / "exp0";
    // The table's rows give a profile directly; this test needs a device whose flash it can alter
    // between creation and use, so the state is first written to a directory that both later runs
    // open.
    const std::string init = std::string(TRIVANE_SIM) + " init --state " + state.string() + " --profile vantor";
    ASSERT_EQ(std::system(init.c_str()), 0);
    {
        // One byte inside the backup firmware image (region 1 at 0x100000).
        std::fstream flash(state / "flash.bin", std::ios::in | std::ios::out | std::ios::binary);
        // Opening for both input and output neither creates nor truncates the file, so this fails
        // if init left no flash.bin there, and the rest of the image stays as it was.
        ASSERT_TRUE(flash.good());
        // The region table puts region 1 at 0x10100000 with size 0x00100000, against 0x10000000
        // for region 0. The byte at file offset 0x100400 is thus 0x400 into region 1 and well
        // clear of region 0, which has to stay intact.
        flash.seekg(0x100000 + 0x400);
        const char byte = static_cast<char>(flash.get());
        // Reading moved the file position on by one, so without this seek the next byte would be
        // overwritten. A file stream also requires a seek between a read and a following write.
        flash.seekp(0x100000 + 0x400);
        // Flipping a bit changes the byte whatever it held, such as 0x3E to 0x3F, where writing a
        // fixed value might leave it the same. A single changed bit always changes the 32-bit sum
        // of the words, so the sum can no longer be 0.
        flash.put(static_cast<char>(byte ^ 0x01));
        // Error flags stick, so this one check covers the seeks, the read and the write above. The
        // enclosing block then ends to destroy the stream, which flushes the byte to disk; it has
        // to happen before the emulator opens the file.
        ASSERT_TRUE(flash.good());
    }
    // Using --state in place of a profile brings up the device from the altered files.
    const BinaryRun broken = runTrivaneUnderSim(TRIVANE_SIM, {"--state", state.string()}, {"-i", kVantor, "get", "ver", "1"});
    // From here on the checks let the test continue after a failure, so the second run still takes
    // place and the directory is still removed.
    EXPECT_EQ(broken.exitStatus, 1) << broken.out;
    EXPECT_TRUE(hasBlock(linesOf(broken.out), {"Unable to retrieve version.",
                                               "The specified region does not contain valid firmware or manufacturing image."}))
        << broken.out;
    // Same altered state, other region: the version still shows, so the refusal above comes from
    // the damaged image and not from a device that has stopped working altogether.
    const BinaryRun intact = runTrivaneUnderSim(TRIVANE_SIM, {"--state", state.string()}, {"-i", kVantor, "get", "ver", "0"});
    EXPECT_EQ(intact.exitStatus, 0) << intact.out;
    EXPECT_TRUE(hasBlock(linesOf(intact.out), {"Firmware Region Version: 01.02.00.05 "})) << intact.out;
    // With an error code passed in, remove_all reports a failure through it and does not throw on
    // a file system error, so a leftover directory cannot turn a passing test into a failing one.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

}  // namespace
