// How the transports find the emulated devices: each device lives in its own
// state directory (its flash contents and a readable settings file), so a
// test can inspect the bytes after a command and a power cut is simulated by
// loading the same directory again.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "scsiTarget.h"

namespace sim {

// Names of the profiles createDeviceState accepts (for usage messages).
std::vector<std::string> profileNames();

// Creates the state of a new emulated device from a named profile
// ("vantor", "skiv", "disk", ...), with optional "key=value" settings that
// override the profile's. False with `error` set on failure.
bool createDeviceState(const std::filesystem::path& stateDir, const std::string& profile,
                       const std::vector<std::string>& overrides, std::string& error);

// Loads a device from its state directory. Every change the device makes to
// its flash is written through to the directory at once.
std::unique_ptr<ScsiTarget> loadDevice(const std::filesystem::path& stateDir, std::string& error);

}  // namespace sim
