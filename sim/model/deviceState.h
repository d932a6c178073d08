// The state directory of one emulated device: "device.conf" (its settings,
// readable and editable) and, for an expander, "flash.bin" (its flash array,
// written through on every change). Loading the same directory again is a
// power cycle: the firmware boots from what the flash holds.
//
// Settings keys:
//   profile        the profile the device was made from
//   kind           expander | disk
//   family         chip family (vantor, skiv); taken from deviceId when only
//                  deviceId is overridden
//   deviceId       chip device ID (0x230-0x236 vantor, 0x238-0x23D skiv)
//   revision       chip revision code (0 A0, 1 B0, 2 C0, 3 C1)
//   sas            expander SAS address
//   vendor, serial INQUIRY vendor and unit serial number
//   firmware       flash: the firmware boots from a bootable image at flash
//                  offset 0; ram: a firmware loaded into RAM runs at power-on
//                  whatever the flash holds (until the next reset)
//   ethPort        enabled | disabled (disabled: management port not configured)
//   dhcpAddress    the address the DHCP server gives when DHCP is on
//   flashSize, blockSize   flash geometry
//   flashPart, flashFaults, flashTiming the flash part's row, injected faults and timing (profile.h)
//   built into the flash when the device is created: header, table, mfgImage,
//   ethPage, macPage, fwVersion, backupVersion, boardId, productName,
//   enclosureId, mfgVersion, ip, mask, gateway, dhcp, mac
//   what the phys reach, the route table and zoning: attached, disabledPhys,
//   caldrine, caldrineRate, rateCapability, phyErrors, phyResetStuck, routes,
//   routeTable, zoning, zoneGroups, zonePermissions, phyCountReport
//   (topology.h gives their forms)
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "sim/model/expander.h"
#include "sim/model/settings.h"

namespace sim {

inline constexpr const char* kSettingsFileName = "device.conf";
inline constexpr const char* kFlashFileName = "flash.bin";

// The expander of a state directory (its flash written through), or nullptr
// with `error` set. A disk state has no expander.
std::shared_ptr<Expander> loadExpander(const std::filesystem::path& stateDir, std::string& error);

// The expander configuration and flash geometry that settings describe.
bool expanderConfigFrom(const Settings& settings, ExpanderConfig& config, uint32_t& flashSize,
                        uint32_t& blockSize, std::string& error);

// The settings of a state directory.
bool loadSettings(const std::filesystem::path& stateDir, Settings& out, std::string& error);

}  // namespace sim
