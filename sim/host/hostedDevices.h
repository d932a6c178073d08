// Turning command-line device choices into hosted devices: fresh state from a
// profile, or an existing state directory, with the device's faults.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "faults.h"
#include "sgServer.h"

namespace sim {

struct DeviceChoice {
    enum class Source { Profile, State } source = Source::Profile;
    std::string profile;                 // Source::Profile
    std::vector<std::string> overrides;  // Source::Profile
    std::filesystem::path stateDir;      // Source::State
    std::optional<uint32_t> sg;          // sg number; default: the next free one
    std::string eth;                     // "address[:port]" of an Ethernet door, or empty
};

// The name of the file in a state directory that lists the device's faults.
inline constexpr const char* kFaultFileName = "faults";

// Creates the state of every profile device under `scratch` (dev0, dev1, ...)
// and loads all devices, giving them sg numbers in order and their faults
// (the state directory's "faults" file, then the command line's).
bool buildDevices(const std::vector<DeviceChoice>& choices, const std::filesystem::path& scratch,
                  const std::vector<FaultRule>& faults, std::vector<HostedDevice>& out, std::string& error);

// Splits "name[:key=value,key=value]" into a profile and its overrides.
DeviceChoice parseProfileChoice(const std::string& text);

}  // namespace sim
