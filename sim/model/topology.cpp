/*
 * Turns the device settings into a Topology and answers lookups on it that need a default or a
 * scan. parseTopology fills a local Topology through Parser, which cuts list values into items at
 * ';', items into words at white space, and words into phy lists, numbers, rates or kinds. An
 * absent list key keeps the default, while a present one replaces it, even with an empty list. The
 * first value that cannot be read ends the parse with an error, and the caller's Topology stays as
 * it was.
 */
#include "sim/model/topology.h"

#include <sstream>
#include <string_view>

namespace sim {

namespace {

// Trims spaces and tabs and drops blank pieces, so "a; ;b;" gives just "a" and "b" and a trailing
// separator does no harm.
std::vector<std::string> splitOn(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, separator)) {
        const size_t a = item.find_first_not_of(" \t");
        if (a == std::string::npos) continue;
        const size_t b = item.find_last_not_of(" \t");
        out.push_back(item.substr(a, b - a + 1));
    }
    return out;
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

bool isNone(const std::string& text) { return text.empty() || text == "none"; }

// `limit` is exclusive. The comparison is made on the 64-bit number, before narrowing, so a huge
// value is refused rather than wrapped into range.
bool parseBounded(const std::string& text, unsigned limit, unsigned& value) {
    uint64_t v = 0;
    if (!parseNumber(text, v) || v >= limit) return false;
    value = static_cast<unsigned>(v);
    return true;
}

// "4", "0-3", "0-3+8": appended in order, each below `limit`.
bool parseList(const std::string& text, unsigned limit, std::vector<unsigned>& out) {
    // Repeated phys are kept and the order is that of the text, which attached() relies on when it
    // counts device phys. A backward range such as "3-0" is refused. On failure `out` may already
    // hold the parts read so far.
    for (const std::string& part : splitOn(text, '+')) {
        const size_t dash = part.find('-');
        unsigned first = 0, last = 0;
        if (dash == std::string::npos) {
            if (!parseBounded(part, limit, first)) return false;
            last = first;
        } else if (!parseBounded(part.substr(0, dash), limit, first) ||
                   !parseBounded(part.substr(dash + 1), limit, last) || last < first) {
            return false;
        }
        for (unsigned p = first; p <= last; ++p) out.push_back(p);
    }
    return !out.empty();
}

// The text must match a table entry exactly ("3", not "3.0"); `rate` is left alone when it does
// not, so the caller's default survives.
bool parseRate(const std::string& text, uint8_t& rate) {
    static const std::map<std::string, uint8_t, std::less<>> kRates = {
        {"1.5", kRate1_5}, {"3", kRate3}, {"6", kRate6}, {"12", kRate12}};
    auto it = kRates.find(text);
    if (it == kRates.end()) return false;
    rate = it->second;
    return true;
}

bool parseKind(const std::string& text, LinkKind& kind) {
    static const std::map<std::string, LinkKind, std::less<>> kKinds = {
        {"expander", LinkKind::Expander}, {"upstream", LinkKind::Upstream}, {"initiator", LinkKind::Initiator},
        {"ssp", LinkKind::Ssp},           {"sata", LinkKind::Sata},         {"stp", LinkKind::Stp}};
    auto it = kKinds.find(text);
    if (it == kKinds.end()) return false;
    kind = it->second;
    return true;
}

// The methods return false only after `error` has been set. Both members are references, so the
// settings and the error string must outlive the parser.
struct Parser {
    const Settings& s;
    std::string& error;

    // Returns false in every case, so a caller can report and fail in one return statement.
    bool bad(const std::string& key, const std::string& item) {
        error = "setting " + key + ": cannot read \"" + item + "\"";
        return false;
    }
    // Items of a list-valued key; nothing when the key is absent or "none".
    std::vector<std::string> items(const std::string& key) {
        auto v = s.get(key);
        if (!v || isNone(*v)) return {};
        return splitOn(*v, ';');
    }
    bool phySet(const std::string& key, std::set<unsigned>& out) {
        auto v = s.get(key);
        if (!v) return true;
        // Clearing comes after the absence test: a missing key keeps the set it was given, while
        // "none" empties it.
        out.clear();
        if (isNone(*v)) return true;
        for (const std::string& w : words(*v)) {
            std::vector<unsigned> phys;
            if (!parseList(w, kMaxTopologyPhys, phys)) return bad(key, w);
            out.insert(phys.begin(), phys.end());
        }
        return true;
    }

    bool attached(Topology& t) {
        if (!s.has("attached")) return true;
        t.links.clear();
        for (const std::string& item : items("attached")) {
            const std::vector<std::string> w = words(item);
            std::vector<unsigned> phys;
            PhyLink link;
            uint64_t sas = 0;
            // Kind and address are required. A zero address is refused here, although routes()
            // accepts one as an empty entry.
            if (w.size() < 3 || !parseList(w[0], kMaxTopologyPhys, phys) || !parseKind(w[1], link.kind) ||
                !parseNumber(w[2], sas) || sas == 0)
                return bad("attached", item);
            link.sasAddress = sas;
            // The default rate depends on the kind, so it is set before the optional words are
            // read and a rate given there overrides it.
            link.rate = link.kind == LinkKind::Sata ? kRate6 : kRate12;
            unsigned devicePhy = 0;
            // RATE and @DEVPHY may come in either order. Looking at the first character is valid
            // because words() yields no empty strings.
            for (size_t i = 3; i < w.size(); ++i) {
                if (w[i][0] == '@') {
                    if (!parseBounded(w[i].substr(1), 256, devicePhy)) return bad("attached", item);
                } else if (!parseRate(w[i], link.rate)) {
                    return bad("attached", item);
                }
            }
            // For "0-3 ssp SAS @4", phys 0 to 3 get device phys 4 to 7. The count wraps from 255
            // to 0 to fit its byte, and a later item naming the same phy replaces the earlier
            // link.
            for (unsigned p : phys) {
                link.devicePhy = static_cast<uint8_t>(devicePhy);
                devicePhy = (devicePhy + 1) & 0xFF;
                t.links[p] = link;
            }
        }
        return true;
    }

    bool routes(Topology& t) {
        if (!s.has("routes")) return true;
        t.routes.clear();
        for (const std::string& item : items("routes")) {
            const std::vector<std::string> w = words(item);
            RouteRow row;
            std::vector<unsigned> phys;
            if (w.size() != 2 || !parseNumber(w[0], row.sasAddress) || !parseList(w[1], kMaxTopologyPhys, phys))
                return bad("routes", item);
            row.phys.insert(phys.begin(), phys.end());
            // The position in the vector is the entry number the table engine's index selects, so
            // the order of items matters and duplicate addresses stay separate rows.
            t.routes.push_back(row);
        }
        // Entry numbers must stay below 0x800, because that bit of the table engine's index
        // selects a permission row instead.
        if (t.routes.size() > 0x800) return bad("routes", "more than 2048 entries");
        return true;
    }

    bool zones(Topology& t) {
        if (s.has("zoneGroups")) t.zoneGroups.clear();
        for (const std::string& item : items("zoneGroups")) {
            const std::vector<std::string> w = words(item);
            std::vector<unsigned> phys;
            unsigned group = 0;
            if (w.size() != 2 || !parseList(w[0], kMaxTopologyPhys, phys) || !parseBounded(w[1], kZoneGroups, group))
                return bad("zoneGroups", item);
            for (unsigned p : phys) t.zoneGroups[p] = static_cast<uint8_t>(group);
        }
        if (s.has("zonePermissions")) t.permissions.clear();
        for (const std::string& item : items("zonePermissions")) {
            const std::vector<std::string> w = words(item);
            unsigned group = 0;
            if (w.size() < 2 || !parseBounded(w[0], kZoneGroups, group)) return bad("zonePermissions", item);
            // A reference into the map, so several items for one group add up: "2 1; 2 5" lets
            // group 2 reach 1 and 5. Nothing is added implicitly; a listed group does not reach
            // itself unless it says so.
            std::bitset<kZoneGroups>& bits = t.permissions[group];
            for (size_t i = 1; i < w.size(); ++i) {
                std::vector<unsigned> groups;
                if (!parseList(w[i], kZoneGroups, groups)) return bad("zonePermissions", item);
                for (unsigned g : groups) bits.set(g);
            }
        }
        return true;
    }

    bool counters(Topology& t) {
        if (s.has("phyErrors")) t.errors.clear();
        for (const std::string& item : items("phyErrors")) {
            const std::vector<std::string> w = words(item);
            unsigned phy = 0;
            std::array<uint32_t, 4> c{};
            // The phy and all four counters are required; a partial item is an error, not
            // zero-filled.
            if (w.size() != 5 || !parseBounded(w[0], kMaxTopologyPhys, phy)) return bad("phyErrors", item);
            for (size_t i = 0; i < 4; ++i) {
                uint64_t v = 0;
                if (!parseNumber(w[i + 1], v) || v > 0xFFFFFFFF) return bad("phyErrors", item);
                c[i] = static_cast<uint32_t>(v);
            }
            t.errors[phy] = c;
        }
        return true;
    }
};

}  // namespace

// Disabled phys count too, even though parseTopology removes their links. The result is signed so
// that -1 can stand for an empty topology, as distinct from phy 0.
int Topology::highestPhy() const {
    int high = -1;
    auto see = [&](unsigned p) { high = std::max(high, static_cast<int>(p)); };
    for (const auto& [p, l] : links) see(p);
    for (unsigned p : disabled) see(p);
    for (unsigned p : caldrine) see(p);
    for (unsigned p : resetStuck) see(p);
    for (const auto& [p, e] : errors) see(p);
    for (const auto& [p, g] : zoneGroups) see(p);
    for (const RouteRow& r : routes)
        for (unsigned p : r.phys) see(p);
    return high;
}

uint8_t Topology::zoneGroupOf(unsigned phy) const {
    auto it = zoneGroups.find(phy);
    return it == zoneGroups.end() ? 1 : it->second;
}

std::bitset<kZoneGroups> Topology::permissionsOf(unsigned group) const {
    // A stored entry is returned exactly as given, without mixing in the defaults below.
    if (auto it = permissions.find(group); it != permissions.end()) return it->second;
    std::bitset<kZoneGroups> bits;
    // With no permissions stored, group 1 reaches all 256 groups and group 5 gets bits 1 and 5.
    if (permissions.empty()) {
        if (group == 1) bits.set();
        // bitset::set throws for a position outside the set, so a group number of 256 or more must
        // not reach it.
        if (group < kZoneGroups) bits.set(group);
        bits.set(1);
    }
    return bits;
}

bool parseTopology(const Settings& s, Topology& out, std::string& error) {
    // Built in a local so that a failure halfway never leaves `out` partly filled.
    Topology t;
    Parser p{s, error};
    if (!p.attached(t) || !p.phySet("disabledPhys", t.disabled) || !p.phySet("caldrine", t.caldrine) ||
        !p.phySet("phyResetStuck", t.resetStuck) || !p.routes(t) || !p.zones(t) || !p.counters(t))
        return false;
    if (auto rate = s.get("caldrineRate"); rate && !parseRate(*rate, t.caldrineRate))
        return p.bad("caldrineRate", *rate);
    // Held in 64 bits until the range checks below, so 0x100 is reported as an error instead of
    // being cut to 0.
    uint64_t capability = t.rateCapability, reported = 0;
    if (!s.number("rateCapability", capability, error) || !s.number("phyCountReport", reported, error)) return false;
    if (capability > 0xFF) return p.bad("rateCapability", s.getOr("rateCapability", ""));
    if (reported > 0xFF) return p.bad("phyCountReport", s.getOr("phyCountReport", ""));
    t.rateCapability = static_cast<uint8_t>(capability);
    t.reportedPhyCount = static_cast<unsigned>(reported);
    if (!s.flag("routeTable", t.routeTableEnabled, error) || !s.flag("zoning", t.zoning, error)) return false;
    // Done after all keys are read: a phy that is both attached and disabled ends up without a
    // link, wherever the two keys stand in the settings.
    for (unsigned d : t.disabled) t.links.erase(d);
    out = std::move(t);
    return true;
}

}  // namespace sim
