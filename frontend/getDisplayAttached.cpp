// get attach: the devices attached to the expander, each with the phys it
// is reached through on both sides of the links.
#include <algorithm>

#include "getDisplay.h"
#include "messages.h"
#include "run.h"

std::string attachedRowsText(const DeviceRecord& device) {
    const std::vector<std::string> own = phyListGroups(device.devicePhyIds, device.devicePhyCount);
    const std::vector<std::string> parent = phyListGroups(device.portPhyIds, device.portPhyCount);
    auto group = [](const std::vector<std::string>& groups, size_t i) {
        return i < groups.size() ? groups[i].c_str() : "";
    };
    std::string text = textf("%-9.9s    %08X:%08X     %-11.11s  %08X:%08X  %-11.11s\n", deviceTypeText(device.deviceType),
                             device.sasAddressHigh, device.sasAddressLow, group(own, 0), device.parentSasAddressHigh,
                             device.parentSasAddressLow, group(parent, 0));
    // Every further group goes on a line of its own, also where one side has
    // more groups than the other: no phy of either side is left out.
    const size_t lines = std::max(own.size(), parent.size());
    for (size_t i = 1; i < lines; ++i)
        text += textf("                                   %-11s                     %-11s\n", group(own, i),
                      group(parent, i));
    return text;
}

QuarnStatus getAttached() {
    FunctionLog log("getAttached");
    quarn_freeDeviceList(gInstance.deviceList);
    gInstance.deviceList = nullptr;
    const QuarnStatus status = quarn_getDevices(gInstance.handle, &gInstance.deviceList);
    if (status != STATUS_SUCCESS) {
        displayQuarnStatus(status);
        return status;
    }
    if (gInstance.deviceList == nullptr) {
        reportError("getAttached", "Unable To retrieve Device List.\n");
        return STATUS_SUCCESS;
    }
    printText("\n");
    printText("                   Device                                     Parent\n");
    printText("=============================================   ================================\n");
    printText("Type            SAS Address       Phys          SAS Address       Phys\n");
    printText("%s\n", std::string(80, '-').c_str());
    for (const DeviceRecord* d = gInstance.deviceList; d != nullptr; d = d->next)
        printText("%s", attachedRowsText(*d).c_str());
    return STATUS_SUCCESS;
}
