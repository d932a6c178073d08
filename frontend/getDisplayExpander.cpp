// get avail and get exp: the expanders the interface reaches and their
// properties.
#include <cstring>

#include "clparser.h"
#include "getDisplay.h"
#include "messages.h"
#include "run.h"

namespace {

// Compares the whole text up to its first NUL, so every text other than exactly "NotConfigured"
// counts as an address, an empty field included.
bool ipConfigured(const ExpanderDescriptor& d) { return fieldText(d.ipAddress) != "NotConfigured"; }

}  // namespace

QuarnStatus getAvail() {
    FunctionLog log("getAvail");
    const uint32_t type = gInstance.interfaceType;
    int number = 0;
    for (ExpanderDescriptor* d = gInstance.expanderList; d != nullptr; d = d->next) {
        // Skipped families are passed over before the counter moves, so the shown numbers run on
        // without gaps.
        if (d->familyCode < FAMILY_TOLM || d->familyCode > FAMILY_SKIV) continue;
        printText("%d) %s", ++number, printableText(fieldText(d->typeName)).c_str());
        printText(" (%08X:%08X)  ", d->sasAddressHigh, d->sasAddressLow);
        if (d->familyCode == FAMILY_TOLM) {
            printText("\n");
            continue;
        }
        // Over Ethernet the interface argument overwrites the address field of the descriptor in
        // the run's list. This has to happen before ipConfigured looks at that field, or the line
        // would show the old text.
        if (type == INTERFACE_ETHERNET && gInstance.interfaceArg.text != nullptr)
            quarn_copyText(d->ipAddress, gInstance.interfaceArg.text);
        const bool showsIp = type == INTERFACE_INBAND || type == INTERFACE_CLI || type == INTERFACE_ETHERNET;
        if (showsIp && ipConfigured(*d))
            printText("(%s) \n", printableText(fieldText(d->ipAddress)).c_str());
        else
            printText("\n");
    }
    return STATUS_SUCCESS;
}

QuarnStatus getExpander() {
    FunctionLog log("getExpander");
    // The enclosure page lies in the manufacturing pages the smart CLI hands
    // out by ID, elsewhere in flash region 3.
    uint32_t regionClass = REGION_MFG_PAGES;
    uint32_t regionIndex = 0;
    if (gInstance.interfaceType != INTERFACE_CLI) {
        regionClass = getRegion(CMD_GET, "fw", "3");
        regionIndex = 3;
    }
    printText("Reading the expander information.");
    // A failed page read does not end the command. It only clears the identifier of the first
    // expander, which getExpanderInfo then shows as "Unknown". The null test covers an empty list,
    // which getExpanderInfo turns into its own error.
    if (readMfgInfo(regionClass, regionIndex, PAGE_ENCLOSURE_ID) != STATUS_SUCCESS && gInstance.expanderList != nullptr)
        gInstance.expanderList->enclosureLogicalId = 0;
    return getExpanderInfo();
}

QuarnStatus getExpanderInfo() {
    FunctionLog log("getExpanderInfo");
    if (gInstance.expanderList == nullptr) {
        logError("getExpanderInfo", "No Expander seems to be attached to the Host machine");
        return STATUS_EXPANDER_LIST_UNAVAILABLE;
    }
    const uint32_t type = gInstance.interfaceType;
    for (const ExpanderDescriptor* d = gInstance.expanderList; d != nullptr; d = d->next) {
        printText("\n\n");
        printText("            Expander: %s %s\n", printableText(fieldText(d->typeName)).c_str(),
                  printableText(fieldText(d->revisionName)).c_str());
        printText("         SAS Address: %08X:%08X\n", d->sasAddressHigh, d->sasAddressLow);
        // Zero stands for an identifier that is not known. Other values are split into two 32-bit
        // halves: 0x5001234500000010 shows as 50012345:00000010.
        if (d->enclosureLogicalId != 0)
            printText("Enclosure Logical Id: %08X:%08X\n", static_cast<uint32_t>(d->enclosureLogicalId >> 32),
                      static_cast<uint32_t>(d->enclosureLogicalId));
        else
            printText("Enclosure Logical Id: %s\n", "Unknown");
        // Over Ethernet the address comes from the interface argument alone. Without one the line
        // is left out, and the descriptor's own field is not consulted.
        if (type == INTERFACE_ETHERNET) {
            if (gInstance.interfaceArg.text != nullptr)
                printText("          IP Address: %s\n", gInstance.interfaceArg.text);
        } else if ((type == INTERFACE_INBAND || type == INTERFACE_CLI) && ipConfigured(*d)) {
            printText("          IP Address: %s\n", printableText(fieldText(d->ipAddress)).c_str());
        }
        if (d->familyCode != FAMILY_TOLM) {
            printText("Component Identifier: 0x%04X\n", d->deviceId);
            printText("  Component Revision: 0x%02X\n", d->revisionId);
        }
    }
    return STATUS_SUCCESS;
}
