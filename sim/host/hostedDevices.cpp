/*
 * Turns parsed device choices into loaded devices in one pass over the choices, then hands out the
 * caller's faults in a second pass over the finished list. parseProfileChoice does the text step
 * and leaves sg unset, so buildDevices picks the number. The first problem ends the build with
 * false, while devices already appended stay in out.
 */
#include "hostedDevices.h"

#include <algorithm>

#include "sim/deviceFactory.h"

namespace sim {

DeviceChoice parseProfileChoice(const std::string& text) {
    DeviceChoice c;
    c.source = DeviceChoice::Source::Profile;
    const size_t colon = text.find(':');
    // Without a colon, npos makes this substr take the whole text.
    c.profile = text.substr(0, colon);
    if (colon != std::string::npos) {
        std::string rest = text.substr(colon + 1);
        size_t start = 0;
        // Empty items are skipped, so "a:x=1,,y=2," gives x=1 and y=2; after the last comma start
        // equals rest.size(), which is still a legal substr position.
        while (start <= rest.size()) {
            const size_t comma = rest.find(',', start);
            const std::string item = rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (!item.empty()) c.overrides.push_back(item);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    return c;
}

bool buildDevices(const std::vector<DeviceChoice>& choices, const std::filesystem::path& scratch,
                  const std::vector<FaultRule>& faults, std::vector<HostedDevice>& out, std::string& error) {
    uint32_t nextSg = 0;
    unsigned fresh = 0;
    for (const DeviceChoice& c : choices) {
        HostedDevice d;
        // An explicit number also moves the counter: choices with none, 7 and none get sg 0, 7 and
        // 8.
        d.sg = c.sg.value_or(nextSg);
        if (d.sg > 4095) {
            error = "sg numbers go up to 4095";
            return false;
        }
        if (std::any_of(out.begin(), out.end(), [&](const HostedDevice& o) { return o.sg == d.sg; })) {
            error = "two devices at sg" + std::to_string(d.sg);
            return false;
        }
        nextSg = d.sg + 1;
        if (c.source == DeviceChoice::Source::Profile) {
            d.stateDir = scratch / ("dev" + std::to_string(fresh++));
            d.label = c.profile;
            if (!createDeviceState(d.stateDir, c.profile, c.overrides, error)) return false;
        } else {
            d.stateDir = c.stateDir;
            d.label = c.stateDir.string();
        }
        d.target = loadDevice(d.stateDir, error);
        if (!d.target) {
            if (error.empty()) error = "cannot load the device in " + d.stateDir.string();
            return false;
        }
        std::vector<FaultRule> own;
        if (!loadFaultFile((d.stateDir / kFaultFileName).string(), own, error)) return false;
        for (const FaultRule& f : own)
            if (!f.sg || *f.sg == d.sg) d.faults.add(f);
        out.push_back(std::move(d));
    }
    // A rule without an sg goes to every device; one whose sg matches no device fails the build
    // instead of being ignored.
    for (const FaultRule& f : faults) {
        bool matched = false;
        for (HostedDevice& d : out) {
            if (f.sg && *f.sg != d.sg) continue;
            d.faults.add(f);
            matched = true;
        }
        if (!matched) {
            error = "fault " + describeFault(f) + " names no emulated device";
            return false;
        }
    }
    return true;
}

}  // namespace sim
