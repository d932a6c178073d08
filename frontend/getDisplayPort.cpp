// get port: the expander's ports, each with its attached address and phys.
#include "getDisplay.h"
#include "messages.h"
#include "run.h"

namespace {

// Asks for every port.
constexpr uint32_t kAllPorts = 511;

}  // namespace

// The first line carries the port's data and its first group of phys. Six phys 0 to 5 give
// "00-01-02-03" there and "04-05" on a line below. A port without phys still gets its line, with
// the last column empty.
std::string portRowsText(const PortRecord& port) {
    const std::vector<std::string> groups = phyListGroups(port.phyIds, port.phyCount);
    std::string text = textf(" %02u            %02u                   %08X:%08X             %-11s\n", port.portId,
                             static_cast<unsigned>(port.phyCount), port.attachedSasAddressHigh,
                             port.attachedSasAddressLow, groups.empty() ? "" : groups[0].c_str());
    for (size_t i = 1; i < groups.size(); ++i)
        text += textf("                                                                  %s\n", groups[i].c_str());
    return text;
}

void displayPort(const PortRecord& port) { printText("%s", portRowsText(port).c_str()); }

QuarnStatus getPort(std::optional<uint32_t> number) {
    FunctionLog log("getPort");
    quarn_freePortList(gInstance.portList);
    gInstance.portList = nullptr;
    const QuarnStatus status = quarn_getPorts(gInstance.handle, &gInstance.portList);
    // A library failure is returned without a message here, unlike in getPhy.
    if (status != STATUS_SUCCESS) return status;
    if (gInstance.portList == nullptr) {
        reportError("getPort", "Unable to retrieve Port list.\n");
        return STATUS_FAILURE;
    }
    const std::string rule(80, '-');
    printText("\n");
    printText("%s\n", rule.c_str());
    printText("Port Id    Number of Phy(s)        Attached SAS Address            Phy Id(s)\n");
    printText("%s\n", rule.c_str());
    // When this is false a number is known to be present, which the dereferences of `number` below
    // rely on.
    const bool all = !number || *number == kAllPorts;
    bool found = false;
    for (const PortRecord* p = gInstance.portList; p != nullptr; p = p->next) {
        if (!all && p->portId != *number) continue;
        displayPort(*p);
        found = true;
    }
    // The headings are already printed when an unmatched number is refused. Number 0 is exempt:
    // without a matching port it ends in success with an empty table.
    if (!all && !found && *number != 0) {
        reportError("getPort", "Invalid Port ID\n");
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}
