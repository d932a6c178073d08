// The run record, opening the interface, the status display and the end of
// the run.
#include "run.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "clparser.h"
#include "messages.h"
#include "openFailure.h"

RunRecord gInstance{};
uint8_t gDisplayStatusFlag = 0;

namespace {

// strnlen stops at the field's size, so a name that fills the field without a terminator is not
// read past its end.
std::string fieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

void setQuiet(bool on) {
    if (on)
        gClParser.flags |= OPT_QUIET;
    else
        gClParser.flags &= static_cast<uint16_t>(~OPT_QUIET);
}

// Counts the regions of the flash region table: the list holds memory,
// whole flash, flash region 0, flash regions 1 to n, then designated
// regions with index 0; the count is n.
int32_t countTableRegions(const Region* list) {
    // Stays -1 when the list has fewer than three entries, which differs from 0, a table with just
    // region 0.
    int32_t count = -1;
    const Region* r = list != nullptr && list->next != nullptr ? list->next->next : nullptr;
    if (r == nullptr) return count;
    // Steps over flash region 0, whose index would end the loop at once. For memory, flash, 0, 1,
    // 2, 3 and then a designated region with index 0, the count is 3.
    r = r->next;
    count = 0;
    while (r != nullptr && r->regionIndex != 0) {
        ++count;
        r = r->next;
    }
    return count;
}

// Names the expander over interfaces other than in-band from its identity
// page; a page that cannot be read leaves "Unknown" in the name.
void nameExpander() {
    // Not tested for null here; init checks the list before calling.
    ExpanderDescriptor* expander = gInstance.expanderList;
    if (gInstance.interfaceType == INTERFACE_INBAND) {
        setQuiet(false);
        return;
    }
    const uint32_t family = expander->familyCode;
    if (family < FAMILY_OSTREL || family > FAMILY_SKIV) return;
    uint32_t regionClass = REGION_TABLE;
    uint32_t regionIndex = 3;
    // The smart CLI reads the identity page from the manufacturing pages region; other interfaces
    // read it from table region 3, as getRegion maps "fw" with a number to REGION_TABLE.
    if (gInstance.interfaceType == INTERFACE_CLI) {
        regionClass = REGION_MFG_PAGES;
        regionIndex = 0;
    } else {
        regionClass = getRegion(CMD_GET, "fw", "3");
    }
    if (readMfgInfo(regionClass, regionIndex, PAGE_IDENTITY) != STATUS_SUCCESS) {
        if (family == FAMILY_OSTREL_SWITCH) {
            quarn_copyText(expander->typeName, "Unknown Switch");
        } else {
            // The new name is built in its own string first because typeName is both its source
            // and its destination.
            const std::string name =
                "Unknown (" + fieldText(expander->typeName, sizeof expander->typeName) + ")";
            quarn_copyText(expander->typeName, name.c_str());
        }
    }
    setQuiet(false);
}

}  // namespace

// Overwrites the list pointers without freeing them, so cleanBrisel must have run if an earlier
// run still holds lists.
void resetRun() {
    gInstance = RunRecord{};
    quarn_copyText(gInstance.logSettings.fileName, "morlet.log");
    gDisplayStatusFlag = 0;
    resetRegionLookups();
    quarn_resetSharedVars(gSharedVars);
}

// Fills the run record in a fixed order: interface, region list, region count, expander name. A
// failure returns at once and leaves what was already stored in gInstance for cleanBrisel.
QuarnStatus init() {
    FunctionLog log("init");
    showText("Initializing Interface.");
    QuarnStatus opened = quarn_open(gInstance.interfaceType, gInstance.interfaceArg, &gInstance.handle,
                                    quarn_messageHandler, &gInstance.expanderList);
    // Returned without a message because these two ask for a further step; setSmartCliCommand, for
    // one, explains the required reset itself.
    if (opened == STATUS_RESET_REQUIRED || opened == STATUS_BAUD_CHANGE_REQUIRED) return opened;
    // Two statuses besides success count as usable. They are kept in opened and returned at the
    // end, so callers can decide whether to go on.
    if (opened != STATUS_SUCCESS && opened != STATUS_DYNAMIC_REGIONS_FAILED && opened != STATUS_NO_VALID_FIRMWARE) {
        // A mapping failure is reported as a missing interface when no slot resolves; if some do,
        // it continues as an ordinary open failure.
        if (opened == STATUS_IAL_MAP_FAILED && !interfaceInBuild(gInstance.interfaceType))
            return reportInterfaceNotInBuild(gInstance.interfaceType);
        // Runs before the display because it may replace the status with STATUS_PERMISSION_DENIED.
        if (gInstance.interfaceType == INTERFACE_INBAND) opened = explainInbandOpenFailure(opened);
        displayQuarnStatus(opened);
        reportError("init", "Failed to Initialize Communication!\n");
        return opened;
    }
    // The monitor needs neither regions nor a named expander, so callers on this path cannot count
    // on regionList or expanderList.
    if (gInstance.interfaceType == INTERFACE_MONITOR) return opened;
    if (gInstance.handle == nullptr) {
        printText("\n");
        reportError("init", "Unable to retrieve quarn handle.\n");
        return STATUS_INVALID_HANDLE;
    }
    const QuarnStatus regions = quarn_getRegions(gInstance.handle, &gInstance.regionList);
    if (regions != STATUS_SUCCESS) {
        displayQuarnStatus(regions);
        reportError("init", "Unable to retrieve Region List.\n");
        return regions;
    }
    if (gInstance.regionList == nullptr) {
        printText("\n");
        reportError("init", "Unable to retrieve Region List.\n");
        return STATUS_REGION_NOT_FOUND;
    }
    // Kept for regionIndexBeyondExpander, which compares typed region numbers with it.
    gSharedVars.maxRegionIndex = countTableRegions(gInstance.regionList);
    if (gInstance.expanderList == nullptr) {
        printText("\n");
        reportError("init", "Unable To retrieve Expander List.\n");
        return STATUS_EXPANDER_LIST_UNAVAILABLE;
    }
    nameExpander();
    printText("\n");
    showText("Expander: %s\n",
             printableText(fieldText(gInstance.expanderList->typeName, sizeof gInstance.expanderList->typeName))
                 .c_str());
    showText("\n\n");
    return opened;
}

void displayQuarnStatus(QuarnStatus code) {
    printText("\n");
    if (const char* message = quarn_statusMessage(code))
        messageLog(MORLET_MODULE, LOG_ERROR, 0, "main", DEST_SCREEN_ALWAYS, "%s", message);
    // Set even when the code has no message text, so callers that test the flag do not display the
    // status again.
    if (code != STATUS_SUCCESS) gDisplayStatusFlag = 1;
}

void quarn_messageHandler(int event, int /*value*/) {
    if (event == 1 && gInstance.showProgress) showText(".");
}

// Each pointer is cleared after its list is freed, so a repeated call cannot pass a freed list
// again. The library handle is not released here.
void cleanBrisel() {
    FunctionLog log("cleanBrisel");
    quarn_freeRegionList(gInstance.regionList);
    gInstance.regionList = nullptr;
    quarn_freeExpanderList(gInstance.expanderList);
    gInstance.expanderList = nullptr;
    quarn_freeDeviceList(gInstance.deviceList);
    gInstance.deviceList = nullptr;
    quarn_freePhyList(gInstance.phyList);
    gInstance.phyList = nullptr;
    quarn_freePortList(gInstance.portList);
    gInstance.portList = nullptr;
    quarn_freeRouteList(gInstance.routeList);
    gInstance.routeList = nullptr;
}

QuarnStatus resetExpander(uint8_t type) {
    FunctionLog log("resetExpander");
    const QuarnStatus status = quarn_resetExpander(gInstance.handle, type);
    if (status != STATUS_SUCCESS) displayQuarnStatus(status);
    return status;
}

QuarnStatus resetAfterCommand() {
    // Type 1 is the chip reset and 2 the other one; with both options given, the chip reset wins.
    const uint8_t type = (gClParser.flags & OPT_RESETCHIP) ? 1 : 2;
    const QuarnStatus status = resetExpander(type);
    printText("\n");
    gInstance.showProgress = 0;
    if (status != STATUS_SUCCESS)
        reportError("resetExpander", "Failed Resetting Expander\n");
    else
        printText("Expander reset request successfully sent to expander.\n");
    // The caller gets the reset's own status, whatever the command before it returned.
    return status;
}
