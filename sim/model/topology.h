// What the emulated expander's phys reach, its route table and its zoning,
// as the device settings describe them. The phy side (phyBlock.h) and the
// table engine (tableEngine.h) present it through the chip's registers and
// phy records.
//
// Settings keys (a phy list is "4", "0-3" or several joined by '+', e.g.
// "0-3+8"; items are separated by ';'; "none" gives an empty list):
//   attached         PHYS KIND SAS [RATE] [@DEVPHY]; ...  KIND is expander
//                    (table routed), upstream (an expander reached by
//                    subtractive routing), initiator, ssp, sata or stp; RATE
//                    1.5, 3, 6 or 12 (default 12, sata 6); DEVPHY the
//                    device's phy on the first phy of the list (default 0),
//                    counting up along the list. Several phys to one SAS
//                    address make a wide port.
//   disabledPhys     phys that are switched off (negotiated rate 1)
//   caldrine         phys with Caldrine on; caldrineRate their rate
//   rateCapability   the rate capability byte of every phy (0x3F: 3 to 12 Gb/s)
//   phyErrors        PHY INVALID DISPARITY LOSS RESET; ...  error counters
//   phyResetStuck    phys whose reset never completes
//   routes           SAS PHYS; ...  route table entries in order (SAS 0: an
//                    empty entry)
//   routeTable       enabled | disabled
//   zoning           on | off
//   zoneGroups       PHYS GROUP; ...  (phys not listed are in group 1)
//   zonePermissions  GROUP GROUPS...; ...  the groups a group may reach
//                    (unlisted: group 1 reaches all, others 1 and themselves)
//   phyCountReport   phy count the chip reports instead of its model's
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/model/settings.h"

namespace sim {

enum class LinkKind : uint8_t { Expander, Upstream, Initiator, Ssp, Sata, Stp };

// SAS link rate codes.
inline constexpr uint8_t kRateDisabled = 1;
inline constexpr uint8_t kRate1_5 = 8;
inline constexpr uint8_t kRate3 = 9;
inline constexpr uint8_t kRate6 = 10;
inline constexpr uint8_t kRate12 = 11;

struct PhyLink {
    LinkKind kind = LinkKind::Ssp;
    uint64_t sasAddress = 0;
    uint8_t rate = kRate12;
    uint8_t devicePhy = 0;
};

struct RouteRow {
    uint64_t sasAddress = 0;
    std::set<unsigned> phys;
};

inline constexpr unsigned kMaxTopologyPhys = 48;
inline constexpr unsigned kZoneGroups = 256;

struct Topology {
    std::map<unsigned, PhyLink> links;  // by real phy
    std::set<unsigned> disabled;
    std::set<unsigned> caldrine;
    uint8_t caldrineRate = kRate6;
    uint8_t rateCapability = 0x3F;
    std::map<unsigned, std::array<uint32_t, 4>> errors;
    std::set<unsigned> resetStuck;
    std::vector<RouteRow> routes;
    bool routeTableEnabled = true;
    bool zoning = true;
    std::map<unsigned, uint8_t> zoneGroups;
    std::map<unsigned, std::bitset<kZoneGroups>> permissions;
    unsigned reportedPhyCount = 0;  // 0: the chip model's count

    // Highest real phy the topology names (-1 when none).
    int highestPhy() const;
    uint8_t zoneGroupOf(unsigned phy) const;
    std::bitset<kZoneGroups> permissionsOf(unsigned group) const;
};

// The topology the settings describe; false with `error` for a malformed value.
bool parseTopology(const Settings& settings, Topology& out, std::string& error);

}  // namespace sim
