// get zgrp and get zperm: the zone group of each phy and the zone groups
// each zone group may reach.
#include <array>

#include "getDisplay.h"
#include "messages.h"
#include "run.h"

namespace {

// Prints the zone group of phys and the groups a zone group may reach. Each command gets its data
// through gInstance, hands it to a text builder and prints the returned string; the builders
// themselves print nothing. A missing argument selects the full listing, and a failed query ends
// the command with that query's status.
constexpr uint32_t kZoneGroups = 256;
// Asks for every zone group.
constexpr uint32_t kAllGroups = 511;

}  // namespace

// The two displays test differently: a single phy counts as zoned when its group is below 256, a
// listed phy when its group differs from ZONE_GROUP_NOT_ZONED.
std::string zoneGroupLineText(const PhyRecord& phy, bool single) {
    const bool zoned = single ? phy.zoneGroup < kZoneGroups : phy.zoneGroup != ZONE_GROUP_NOT_ZONED;
    if (zoned) return textf("Phy %02d -> Zone Group %u\n", phy.phyId, phy.zoneGroup);
    return textf("Phy %02d -> Unzoned\n", phy.phyId);
}

std::string zonePermissionsText(uint32_t group, std::span<const uint32_t, ZONE_PERMISSION_WORDS> words) {
    std::string text = textf("\nZone Group [%u] Permissions:\n", group);
    // Bit b of word w stands for group 32 * w + b, so bit 3 of word 1 prints Zone Group 35.
    for (uint32_t w = 0; w < ZONE_PERMISSION_WORDS; ++w)
        for (uint32_t b = 0; b < 32; ++b)
            if ((words[w] >> b) & 1u) text += textf("Zone Group %u\n", 32 * w + b);
    return text;
}

QuarnStatus getZoneGroup(std::optional<uint32_t> phyNumber) {
    FunctionLog log("getZoneGroup");
    if (phyNumber) {
        PhyRecord phy{};
        const QuarnStatus status = quarn_getPhy(gInstance.handle, *phyNumber, &phy);
        if (status != STATUS_SUCCESS) {
            displayQuarnStatus(status);
            return status;
        }
        printText("\n");
        printText("%s", zoneGroupLineText(phy, true).c_str());
        return STATUS_SUCCESS;
    }
    // The list must be loaded before the loop below walks gInstance.phyList.
    if (const QuarnStatus status = loadRunPhyList("getZoneGroup"); status != STATUS_SUCCESS) return status;
    printText("\n");
    for (const PhyRecord* p = gInstance.phyList; p != nullptr; p = p->next)
        printText("%s", zoneGroupLineText(*p, false).c_str());
    return STATUS_SUCCESS;
}

QuarnStatus getZonePermissions(std::optional<uint32_t> group) {
    FunctionLog log("getZonePermissions");
    auto show = [](uint32_t g) {
        std::array<uint32_t, ZONE_PERMISSION_WORDS> words{};
        const QuarnStatus status = quarn_getZonePermissions(gInstance.handle, g, words.data());
        if (status == STATUS_SUCCESS) printText("%s", zonePermissionsText(g, words).c_str());
        return status;
    };
    if (group && *group < kZoneGroups) return show(*group);
    // 511 passes this test and, like a missing argument, goes on to the full loop.
    if (group && *group != kAllGroups) {
        reportError("getZonePermissions", "Invalid Zone Group\n");
        return STATUS_SUCCESS;
    }
    QuarnStatus status = STATUS_SUCCESS;
    for (uint32_t g = 0; g < kZoneGroups; ++g) {
        status = show(g);
        if (status == STATUS_UNSUPPORTED_ON_EXPANDER) displayQuarnStatus(status);
        // Stopping at the first failure keeps an unsupported expander from being reported once per
        // group.
        if (status != STATUS_SUCCESS) break;
    }
    return status;
}
