// get phy: the table of every phy of the expander, or everything known
// about one phy.
#include "getDisplay.h"
#include "messages.h"
#include "run.h"

namespace {

// getPhy prints the entries back to back, so each one carries its own line breaks. The positions
// in the capability patterns have to follow the character order of capabilityString, otherwise the
// legend explains the wrong column.
const char* const kLegend[] = {
    "Phy -- An asterisk after the Phy number indicates Virtual phy.\n\nRA  -- Routing Attributes\nT   -- Table\n"
    "S   -- Subtractive\nD   -- Direct\n\nLS  -- Link Speed\n\nZGP -- Zone Group\nUZ  -- Unzoned\n\nE   -- Phy Enable\n"
    "CZ  -- Caldrine Enable\nY    - Yes\nN    - No\n\n",
    "DT  -- Device Type\n\nCAP -- Capabilities\n    The capabilities column entries have following meanings:\n"
    "    1xxxxxxx - Attached SMP Initiator\n    x1xxxxxx - Attached STP Initiator\n"
    "    xx1xxxxx - Attached SSP Initiator\n    xxx1xxxx - Attached SMP Target\n    xxxx1xxx - Attached STP Target\n",
    "    xxxxx1xx - Attached SSP Target\n    xxxxxx1x - Attached SATA Target\n"
    "    xxxxxxx1 - Attached SATA Port Selector\n\n",
};

char yesNo(uint8_t flag) { return flag != 0 ? 'Y' : 'N'; }
const char* enabledText(uint8_t flag) { return flag != 0 ? "Enabled" : "Disabled"; }

// Both forms fit the three-character ZGP column: group 7 gives "007", and "UZ" is padded by the
// row format. The unzoned mark is tested first so that it is not printed as a group number.
std::string zoneColumn(uint32_t zoneGroup) {
    return zoneGroup == ZONE_GROUP_NOT_ZONED ? std::string("UZ") : textf("%03u", zoneGroup);
}

}  // namespace

// Replaces the list held in gInstance, so pointers into the earlier list are invalid after this
// call. The pointer is cleared between freeing and reading, which keeps a failed read from leaving
// the freed list behind. On success the list stays in gInstance for the caller to walk.
QuarnStatus loadRunPhyList(const char* function) {
    quarn_freePhyList(gInstance.phyList);
    gInstance.phyList = nullptr;
    const QuarnStatus status = quarn_getPhys(gInstance.handle, &gInstance.phyList);
    if (status != STATUS_SUCCESS) {
        displayQuarnStatus(status);
        return status;
    }
    if (gInstance.phyList == nullptr) {
        reportError(function, "Unable to retrieve Phy list.\n");
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

// Builds one table line whose column widths must agree with the headings getPhy prints. Precision
// limits such as %-4.4s cut longer texts, so an unexpected value cannot push later columns aside.
std::string phyRowText(const PhyRecord& p) {
    const std::string cap = capabilityString(p);
    const std::string zone = zoneColumn(p.zoneGroup);
    const char virtualMark = p.virtualPhy != 0 ? '*' : ' ';
    // With no device attached, the attached address, phy and type are left blank. The blanks
    // replace 3 + 17 + 2 + 2 + 2 + 8 + 1 = 35 columns of the other format, which keeps the CAP
    // column in line. A width changed in one format has to be changed in both.
    if (p.attachedDeviceType == 0)
        return textf("%08X:%08X %02d%c %1.1s   %-4.4s %3s  %c   %c                                   "
                     "%1c%1c%1c%1c%1c%1c%1c%1c\n",
                     p.sasAddressHigh, p.sasAddressLow, p.phyId, virtualMark, routingText(p.routingAttribute),
                     linkRateText(p.negotiatedLinkRate), zone.c_str(), yesNo(p.enabled), yesNo(p.caldrineEnabled),
                     cap[0], cap[1], cap[2], cap[3], cap[4], cap[5], cap[6], cap[7]);
    return textf("%08X:%08X %02d%c %1.1s   %-4.4s %3s  %c   %c   %08X:%08X  %02d  %-8.8s "
                 "%1c%1c%1c%1c%1c%1c%1c%1c\n",
                 p.sasAddressHigh, p.sasAddressLow, p.phyId, virtualMark, routingText(p.routingAttribute),
                 linkRateText(p.negotiatedLinkRate), zone.c_str(), yesNo(p.enabled), yesNo(p.caldrineEnabled),
                 p.attachedSasAddressHigh, p.attachedSasAddressLow, p.attachedPhyId,
                 deviceTypeText(p.attachedDeviceType), cap[0], cap[1], cap[2], cap[3], cap[4], cap[5], cap[6], cap[7]);
}

// Pairs each flag with its name in a local table, whose order decides the order of the output. The
// result has no line end after the last name; singlePhyText supplies it.
std::string capabilitiesText(const PhyRecord& p) {
    const struct {
        uint8_t flag;
        const char* name;
    } kFlags[] = {{p.attachedSmpInitiator, "SMP Initiator"}, {p.attachedStpInitiator, "STP Initiator"},
                  {p.attachedSspInitiator, "SSP Initiator"}, {p.attachedSmpTarget, "SMP Target"},
                  {p.attachedStpTarget, "STP Target"},       {p.attachedSspTarget, "SSP Target"},
                  {p.attachedSataTarget, "SATA Target"},     {p.attachedSataPortSelector, "SATA Port Selector"}};
    std::string text;
    for (const auto& f : kFlags) {
        if (f.flag == 0) continue;
        // The 30 blanks equal the width of the label "Attached Device Capabilities: ", so further
        // names line up under the first. An SSP and a SATA target give "SSP Target", a line break,
        // 30 blanks and "SATA Target".
        if (!text.empty()) text += "\n" + std::string(30, ' ');
        text += f.name;
    }
    return text.empty() ? std::string("None") : text;
}

std::string singlePhyText(const PhyRecord& p) {
    std::string t;
    t += "\n";
    t += "===============================================\n";
    t += "              Phy Information\n";
    t += "===============================================\n";
    t += "\n";
    t += textf("                 SAS Address: %08x%08x\n", p.sasAddressHigh, p.sasAddressLow);
    t += textf("              Phy Identifier: %02d\n", p.phyId);
    t += textf("                       State: %s\n", enabledText(p.enabled));
    t += textf("                    Caldrine: %s\n", enabledText(p.caldrineEnabled));
    t += textf("                  Link Speed: %s Gb/s\n", linkRateText(p.negotiatedLinkRate));
    t += textf("                 Virtual Phy: %s\n", p.virtualPhy != 0 ? "Yes" : "No");
    // A routing code above 2 adds no line here, while the table row shows a blank for it.
    switch (p.routingAttribute) {
    case 0: t += "           Routing Attribute: Direct\n"; break;
    case 1: t += "           Routing Attribute: Subtractive\n"; break;
    case 2: t += "           Routing Attribute: Table\n"; break;
    default: break;
    }
    t += textf("          Minimum Link Speed: %s\n", linkRateText(p.minLinkRate));
    t += textf("          Maximum Link Speed: %s\n", linkRateText(p.maxLinkRate));
    t += textf("Supported Minimum Link Speed: %s\n", linkRateText(p.supportedMinLinkRate));
    t += textf("Supported Maximum Link Speed: %s\n", linkRateText(p.supportedMaxLinkRate));
    t += textf("            Phy Change Count: %d\n", p.phyChangeCount);
    if (p.zoneGroup == ZONE_GROUP_NOT_ZONED)
        t += "              SAS Zone Group: Zoning Inactive\n";
    else
        t += textf("              SAS Zone Group: %03u\n", p.zoneGroup);
    t += "\n------------ Attached Device Information ------\n";
    // Type 0 means that nothing is attached, so dashes replace the address and phy identifier,
    // which would otherwise read as real zeros. The type and capability lines below are added in
    // both cases.
    if (p.attachedDeviceType != 0) {
        t += textf("        Attached SAS Address: %08x%08x\n", p.attachedSasAddressHigh, p.attachedSasAddressLow);
        t += textf("     Attached Phy Identifier: %02d\n", p.attachedPhyId);
    } else {
        t += "        Attached SAS Address:  -               \n";
        t += "     Attached Phy Identifier:  - \n";
    }
    t += textf("        Attached Device Type: %s\n", deviceTypeText(p.attachedDeviceType));
    t += "Attached Device Capabilities: " + capabilitiesText(p);
    // The leading line break ends the capabilities line, because capabilitiesText returns its
    // names without one.
    t += "\n------------- Error Statistics ----------------\n";
    t += textf("                Invalid Dword Count: %u\n", p.invalidDwordCount);
    t += textf("      Running Disparity Error Count: %u\n", p.runningDisparityErrorCount);
    t += textf("Loss of Dword Synchronization Count: %u\n", p.lossOfDwordSyncCount);
    t += textf("            Phy Reset Problem Count: %u\n", p.phyResetProblemCount);
    return t;
}

// These three print finished text through "%s", so a percent sign in it is not taken as a format.
// Only printCapabilities leaves the output line open.
void displayPhy(const PhyRecord& phy) { printText("%s", phyRowText(phy).c_str()); }
void displaySinglePhy(const PhyRecord& phy) { printText("%s", singlePhyText(phy).c_str()); }
void printCapabilities(const PhyRecord& phy) { printText("%s", capabilitiesText(phy).c_str()); }

// A given number reads that one phy into a local record and leaves the run's phy list untouched.
// No range is checked here: the status of quarn_getPhy decides whether the number is usable.
// Without a number the whole list is reloaded and shown as a table.
QuarnStatus getPhy(std::optional<uint32_t> number) {
    FunctionLog log("getPhy");
    if (number) {
        PhyRecord phy{};
        const QuarnStatus status = quarn_getPhy(gInstance.handle, *number, &phy);
        if (status != STATUS_SUCCESS) {
            displayQuarnStatus(status);
            return status;
        }
        displaySinglePhy(phy);
        return STATUS_SUCCESS;
    }
    // loadRunPhyList has already reported the failure, so the status is passed on without a second
    // message. Loading before the first print also keeps the legend and headings off the screen
    // when there are no rows to follow.
    if (const QuarnStatus status = loadRunPhyList("getPhy"); status != STATUS_SUCCESS) return status;
    printText("\n");
    for (const char* text : kLegend) printText("%s", text);
    printText("                Phy                                           Attached\n");
    printText("========================================== =========================================\n");
    printText("SAS Address       Phy RA   LS  ZGP  E   CZ  SAS Address       Phy  DT       CAP\n");
    printText("%s\n", std::string(84, '-').c_str());
    for (const PhyRecord* p = gInstance.phyList; p != nullptr; p = p->next) displayPhy(*p);
    return STATUS_SUCCESS;
}
