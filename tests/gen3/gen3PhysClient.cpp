// A small program that reads and acts on an expander's phys through the
// library in-band and prints what each step returned; the phy tests run it
// under the emulator with the SCSI generic stand-in preloaded.
//
//   log:PATH      write the operation log to PATH
//   open:HEX16    open the expander with that SAS address
//   phys          quarn_getPhys
//   phy:N         quarn_getPhy
//   ports         quarn_getPorts
//   devices       quarn_getDevices
//   routes:N      quarn_getRouteTable for phy N
//   zperm:G       quarn_getZonePermissions for zone group G
//   resetphy:N    quarn_resetPhy
//   reset:T       quarn_resetExpander with reset type T
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "quarn/quarn.h"

namespace {

// Cuts a step at its colons. When no colon is left, find gives npos and substr runs to the end of
// the text, so the last piece is kept. The result holds at least one element even for an empty
// argument, so main can read a[0] unchecked: "phy:8" gives "phy" and "8".
std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t colon = s.find(':', start);
        out.push_back(s.substr(start, colon - start));
        if (colon == std::string::npos) return out;
        start = colon + 1;
    }
}

// Base 0 takes the base from the prefix: "9" is decimal, "0x1F" is 31 and "010" is 8. Text without
// a number gives 0.
uint32_t num(const std::string& s) { return static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 0)); }

// Keeps the list's order, so {0, 1, 12} becomes 00-01-12. The result has no spaces because the
// tests match whole words of a line.
std::string ids(const uint8_t* list, unsigned count) {
    std::string out;
    char b[8];
    for (unsigned i = 0; i < count; ++i) {
        std::snprintf(b, sizeof b, i ? "-%02u" : "%02u", list[i]);
        out += b;
    }
    return out.empty() ? "none" : out;
}

// Puts one record on one line of key=value words for the tests to match. The cap digits are, from
// the left, SMP, STP and SSP initiator, SMP, STP, SSP and SATA target, then port selector:
// cap=00000100 is an SSP target alone.
void printPhy(const char* tag, const PhyRecord& p) {
    std::printf(
        "%s %u sas=%08X%08X virtual=%u att=%08X%08X aphy=%u type=%u rate=%u route=%u zone=%u en=%u cz=%u cc=%u "
        "cap=%u%u%u%u%u%u%u%u smin=%u smax=%u min=%u max=%u ppt=%u counters=%u/%u/%u/%u\n",
        tag, p.phyId, p.sasAddressHigh, p.sasAddressLow, p.virtualPhy, p.attachedSasAddressHigh,
        p.attachedSasAddressLow, p.attachedPhyId, p.attachedDeviceType, p.negotiatedLinkRate, p.routingAttribute,
        p.zoneGroup, p.enabled, p.caldrineEnabled, p.phyChangeCount, p.attachedSmpInitiator, p.attachedStpInitiator,
        p.attachedSspInitiator, p.attachedSmpTarget, p.attachedStpTarget, p.attachedSspTarget, p.attachedSataTarget,
        p.attachedSataPortSelector, p.supportedMinLinkRate, p.supportedMaxLinkRate, p.minLinkRate, p.maxLinkRate,
        p.partialPathwayTimeout, p.invalidDwordCount, p.runningDisparityErrorCount, p.lossOfDwordSyncCount,
        p.phyResetProblemCount);
}

}  // namespace

int main(int argc, char** argv) {
    // Into a pipe stdout would be fully buffered. Line buffering sends out each finished line, so
    // the results before a crash are not lost.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Stays null until an open step fills it. The steps run in argument order and share this one
    // handle, so open has to come before the steps that use it.
    QuarnInstance* handle = nullptr;
    ExpanderDescriptor* expanders = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::vector<std::string> a = split(argv[i]);
        const std::string& step = a[0];
        if (step == "log") {
            LogSettings settings{};
            quarn_copyText(settings.fileName, a.at(1).c_str());
            settings.truncate = 1;
            settings.unitMask = 0xFFFFFFFF;
            settings.levelMask = 0xFF;
            std::printf("log=%u\n", quarn_initLogger(&settings));
        } else if (step == "open") {
            InterfaceArg arg{};
            const uint64_t sas = std::strtoull(a.at(1).c_str(), nullptr, 16);
            // The cast keeps the low half: 5000CCAB00001000 splits into high 5000CCAB and low
            // 00001000.
            arg.sas.low = static_cast<uint32_t>(sas);
            arg.sas.high = static_cast<uint32_t>(sas >> 32);
            const QuarnStatus rc = quarn_open(INTERFACE_INBAND, arg, &handle, nullptr, &expanders);
            std::printf("open=%u\n", rc);
        } else if (step == "phys") {
            // Starts null so that a call which leaves it untouched gives an empty walk and count=0
            // below.
            PhyRecord* list = nullptr;
            const QuarnStatus rc = quarn_getPhys(handle, &list);
            int n = 0;
            for (const PhyRecord* p = list; p != nullptr; p = p->next, ++n) printPhy("phy", *p);
            std::printf("phys=%u count=%d\n", rc, n);
            quarn_freePhyList(list);
        } else if (step == "phy") {
            PhyRecord p{};
            const QuarnStatus rc = quarn_getPhy(handle, num(a.at(1)), &p);
            // Printed on success alone, under the tag "one", so that it cannot be taken for a "phy
            // N" line of the full listing or for the "phy=" status line.
            if (rc == 0) printPhy("one", p);
            std::printf("phy=%u\n", rc);
        } else if (step == "ports") {
            PortRecord* list = nullptr;
            const QuarnStatus rc = quarn_getPorts(handle, &list);
            int n = 0;
            for (const PortRecord* p = list; p != nullptr; p = p->next, ++n)
                std::printf("port %u %08X%08X phys=%s\n", p->portId, p->attachedSasAddressHigh,
                            p->attachedSasAddressLow, ids(p->phyIds, p->phyCount).c_str());
            std::printf("ports=%u count=%d\n", rc, n);
            quarn_freePortList(list);
        } else if (step == "devices") {
            DeviceRecord* list = nullptr;
            const QuarnStatus rc = quarn_getDevices(handle, &list);
            int n = 0;
            // parentphys lists the expander's phys that lead to the device, devicephys the
            // device's own phys at the other end of those links.
            for (const DeviceRecord* d = list; d != nullptr; d = d->next, ++n)
                std::printf("device %08X%08X type=%u rate=%u port=%u parentphys=%s devicephys=%s parent=%08X%08X\n",
                            d->sasAddressHigh, d->sasAddressLow, d->deviceType, d->negotiatedLinkRate, d->portId,
                            ids(d->portPhyIds, d->portPhyCount).c_str(),
                            ids(d->devicePhyIds, d->devicePhyCount).c_str(), d->parentSasAddressHigh,
                            d->parentSasAddressLow);
            std::printf("devices=%u count=%d\n", rc, n);
            quarn_freeDeviceList(list);
        } else if (step == "routes") {
            RouteEntry* list = nullptr;
            const QuarnStatus rc = quarn_getRouteTable(handle, num(a.at(1)), &list);
            int n = 0;
            for (const RouteEntry* r = list; r != nullptr; r = r->next, ++n)
                std::printf("route %u %08X%08X\n", r->entryIndex, r->routedSasAddressHigh, r->routedSasAddressLow);
            std::printf("routes=%u count=%d\n", rc, n);
            quarn_freeRouteList(list);
        } else if (step == "zperm") {
            // The filler would show as 0000DEAD in the output, so words the call leaves unwritten
            // can be told from words it set to zero.
            uint32_t w[ZONE_PERMISSION_WORDS] = {0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD};
            const QuarnStatus rc = quarn_getZonePermissions(handle, num(a.at(1)), w);
            std::printf("zperm=%u %08X %08X %08X %08X %08X %08X %08X %08X\n", rc, w[0], w[1], w[2], w[3], w[4], w[5],
                        w[6], w[7]);
        } else if (step == "resetphy") {
            std::printf("resetphy=%u\n", quarn_resetPhy(handle, num(a.at(1))));
        } else if (step == "reset") {
            // The cast keeps the low eight bits of the number.
            std::printf("reset=%u\n", quarn_resetExpander(handle, static_cast<uint8_t>(num(a.at(1)))));
        } else {
            // An unknown step stops the run with status 2, while a failing library call merely
            // prints its code and the run still ends with 0.
            std::fprintf(stderr, "unknown step %s\n", argv[i]);
            return 2;
        }
    }
    quarn_freeExpanderList(expanders);
    // The handle is still null here when no open step ran.
    if (handle != nullptr) quarn_close(handle);
    quarn_closeLogger();
    return 0;
}
