// The displays of the "get" command: each reads what it shows through the
// library and prints it as a text table. The text of every row is built by a
// function of its own (the *Text functions), so the layouts can be checked
// without an expander.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quarn/quarn.h"

// ---- text tables shared by several displays (getTexts.cpp) -------------

// printf into a std::string.
std::string textf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A fixed text field of a record, up to its first NUL.
template <size_t N>
std::string fieldText(const char (&field)[N]) {
    size_t n = 0;
    while (n < N && field[n] != '\0') ++n;
    return std::string(field, n);
}

// "1.5", "3.0", "6.0", "12.0" for the SAS link rate codes 8 to 11, else " - ".
const char* linkRateText(uint32_t rate);
// "D", "S", "T" for direct, subtractive and table routing, else "".
const char* routingText(uint32_t routing);
// "None", "End", "Expander" (2 and 3) or "Unknown".
const char* deviceTypeText(uint32_t type);
// Eight characters, '1' for a set flag and '-' otherwise: SMP, STP and SSP
// initiator, SMP, STP and SSP target, SATA target, SATA port selector.
std::string capabilityString(const PhyRecord& phy);
// Phy identifiers in groups of four, each group like "00-01-02-03". At most
// MAX_PORT_PHYS identifiers are taken, whatever `count` says.
std::vector<std::string> phyListGroups(const uint8_t* ids, size_t count);

// ---- get avail, get exp (getDisplayExpander.cpp) -------------------------

// One line per expander of a known family, numbered from 1. Returns 0.
QuarnStatus getAvail();
// Reads the enclosure page, then shows every expander's properties.
QuarnStatus getExpander();
// The properties of every expander; 34 without an expander list.
QuarnStatus getExpanderInfo();

// ---- get ver (getDisplayVersion.cpp) ------------------------------------

// `numberText` is the typed region number, or nullptr.
QuarnStatus getVersionCmd(const char* numberText);
// The version of the firmware or manufacturing image in a region.
QuarnStatus getVersion(uint32_t regionClass, uint32_t regionIndex);
// The region starts with a firmware header whose image sums to 0.
bool isValidFWImgPresent(Region* region);
// The region starts with a manufacturing image header.
bool isValidMFGImgPresent(Region* region);
// Finds and shows the manufacturing version page (0xFF0F) of a region.
QuarnStatus displayMfgImageVersion(Region* region);
// The lines shown for the data of a version page (the bytes after its
// 8-byte header). Bytes the page does not hold show as 0 and end the names.
std::string mfgVersionText(std::span<const uint8_t> data);

// ---- get mem, get reg (getDisplayMemory.cpp) ----------------------------

// `addressText` and the optional `countText` (32-bit words, hexadecimal).
QuarnStatus getMemory(const char* addressText, const char* countText);
// One shown word after its address label: the value, two tabs, the bytes
// from the most significant on as characters (only 0x21 to 0x7F), line end.
std::string memoryWordText(uint32_t word);

// ---- get region (getDisplayRegion.cpp) ----------------------------------

// The flash-table regions of the run's list, one line each; 33 when the
// run has no region list.
QuarnStatus getRegionTable();
// The records of a region list that the table shows, in order.
std::vector<const Region*> regionTableRows(const Region* list);
std::string regionRowText(const Region& region);

// ---- get attach (getDisplayAttached.cpp) --------------------------------

// The attached devices; a failure of the library is shown here and
// returned, an empty list is reported and is not a failure.
QuarnStatus getAttached();
// The row of one device and its continuation lines.
std::string attachedRowsText(const DeviceRecord& device);

// ---- get phy (getDisplayPhy.cpp) ----------------------------------------

// One phy (with a number) or the phy table. A failure of the library is
// shown here and returned.
// Reads every phy into the run's phy list (shown on failure; an empty list
// is reported under `function` and is a failure).
QuarnStatus loadRunPhyList(const char* function);
QuarnStatus getPhy(std::optional<uint32_t> number);
void displayPhy(const PhyRecord& phy);
void displaySinglePhy(const PhyRecord& phy);
void printCapabilities(const PhyRecord& phy);
std::string phyRowText(const PhyRecord& phy);
std::string singlePhyText(const PhyRecord& phy);
// The names of the set capability flags, every one after the first on a
// new line indented by 30 blanks; "None" when no flag is set.
std::string capabilitiesText(const PhyRecord& phy);

// ---- get port (getDisplayPort.cpp) --------------------------------------

// Every port (no number, or 511) or the port with that number.
QuarnStatus getPort(std::optional<uint32_t> number);
void displayPort(const PortRecord& port);
std::string portRowsText(const PortRecord& port);

// ---- get zgrp, get zperm (getDisplayZone.cpp) ---------------------------

QuarnStatus getZoneGroup(std::optional<uint32_t> phyNumber);
// Groups 0 to 255; no number or 511 walks them all; any other number is
// refused with "Invalid Zone Group".
QuarnStatus getZonePermissions(std::optional<uint32_t> group);
// "Phy %02d -> Zone Group %d" or "Phy %02d -> Unzoned", for one asked-for
// phy (single) or a line of the whole list.
std::string zoneGroupLineText(const PhyRecord& phy, bool single);
// The permissions of one zone group.
std::string zonePermissionsText(uint32_t group, std::span<const uint32_t, ZONE_PERMISSION_WORDS> words);
