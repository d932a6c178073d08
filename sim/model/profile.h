// Named starting points for emulated devices. A profile is a set of settings
// (see deviceState.h for the keys); the flash contents are built from them by
// the project's own image builder.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/model/norFlash.h"
#include "sim/model/settings.h"

namespace sim {

struct ProfileInfo {
    const char* name;
    const char* summary;
};

// Every profile, in the order usage messages list them.
std::span<const ProfileInfo> profileList();

// The settings of a profile; false when there is no such profile.
bool profileSettings(std::string_view name, Settings& out);

// Builds the flash contents that the settings describe (header = valid,
// blank or corrupt; table = standard, short, max0 or none; mfgImage = yes or
// no; firmware versions, board, manufacturing data).
bool buildFlashContents(const Settings& settings, std::vector<uint8_t>& flash, std::string& error);

// The flash part the settings choose: the row named by "flashPart" (whose
// size and largest block must then match "flashSize" and "blockSize"), or a
// uniform part of that geometry. "flashFaults" injects faults into the part:
// "eraseFails=<block>; programFails=<offset>; locked=<block>[,<block>...];
// stuck; weak=<offset>". "flashTiming" sets how long its operations take:
// "typical" (the default), "max" (the maximum times of its table) or
// "max=<percent>" (that share of the maximum; above 100, beyond it).
std::unique_ptr<NorFlash> flashForSettings(const Settings& settings, uint32_t flashSize, uint32_t blockSize,
                                           std::string& error);

}  // namespace sim
