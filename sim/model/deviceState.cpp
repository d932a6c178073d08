/*
 * Turns the settings of a state directory into an emulated device, and makes such directories in
 * the first place. Settings are checked and converted into an expander configuration plus flash
 * geometry; the flash is then attached to its file and handed to an Expander, which boots in its
 * constructor. Creation runs the same checks before it writes the flash file, and saves the
 * settings last, because their presence marks the directory as taken. A disk has settings only.
 */
#include "sim/model/deviceState.h"

#include "sim/model/firmwareTrace.h"

#include <system_error>

#include "sim/deviceFactory.h"
#include "sim/model/chipDescription.h"
#include "sim/model/norFlash.h"
#include "sim/model/profile.h"
#include "sim/model/scsiTargets.h"

namespace sim {

namespace fs = std::filesystem;

bool loadSettings(const fs::path& stateDir, Settings& out, std::string& error) {
    return Settings::load(stateDir / kSettingsFileName, out, error);
}

// Works on locals and assigns the three outputs after the last check, so a failed call leaves them
// as they were.
bool expanderConfigFrom(const Settings& s, ExpanderConfig& config, uint32_t& flashSize, uint32_t& blockSize,
                        std::string& error) {
    uint64_t deviceId = 0, revision = 0, sas = 0, size = 0x400000, block = 0x10000;
    if (!s.number("deviceId", deviceId, error) || !s.number("revision", revision, error) ||
        !s.number("sas", sas, error) || !s.number("flashSize", size, error) || !s.number("blockSize", block, error))
        return false;
    const ChipDescription* chip = chipForName(s.getOr("family", ""));
    if (!chip) {
        error = "unknown family \"" + s.getOr("family", "") + "\"";
        return false;
    }
    // The range test has to come before the cast: 0x10230 cut to 16 bits would be 0x0230 and pass
    // for a different device.
    if (deviceId > 0xFFFF || !modelFor(*chip, static_cast<uint16_t>(deviceId))) {
        error = "device ID " + s.getOr("deviceId", "") + " is not a " + chip->name + " device";
        return false;
    }
    if (revision > 0xFF) {
        error = "revision must fit 8 bits";
        return false;
    }
    if (sas == 0) {
        error = "the SAS address must not be 0";
        return false;
    }
    // A power of two shares no bit with the number one below it: 0x400000 & 0x3FFFFF is 0, while
    // 0x600000 & 0x5FFFFF leaves 0x400000 and is refused. Zero needs its own test because it would
    // pass the mask.
    if (size == 0 || (size & (size - 1)) || block < 0x1000 || (block & (block - 1)) || block > size ||
        size > chip->flashWindowSize) {
        error = "flashSize and blockSize must be powers of two, 4 KiB <= blockSize <= flashSize <= 64 MiB";
        return false;
    }
    ExpanderConfig c;
    c.identity.description = chip;
    c.identity.deviceId = static_cast<uint16_t>(deviceId);
    c.identity.revision = static_cast<uint8_t>(revision);
    c.identity.sasAddress = sas;
    bool ethPort = true;
    if (!s.flag("ethPort", ethPort, error) || !s.ipv4("dhcpAddress", c.dhcpAddress, error)) return false;
    c.identity.ethernetConfigured = ethPort;
    const std::string firmware = s.getOr("firmware", "flash");
    if (firmware != "flash" && firmware != "ram") {
        error = "firmware must be flash or ram";
        return false;
    }
    c.firmwareInRam = firmware == "ram";
    if (!parseTopology(s, c.identity.topology, error)) return false;
    const int highest = c.identity.topology.highestPhy();
    // phyCount includes the three virtual phys. A model with 39 has 36 real ones, numbered 0 to
    // 35, so a topology naming phy 36 is refused.
    const unsigned realPhys = modelFor(*chip, c.identity.deviceId)->phyCount - 3u;
    if (highest >= static_cast<int>(realPhys)) {
        error = "the topology names phy " + std::to_string(highest) + ", but the chip has " + std::to_string(realPhys) +
                " real phys";
        return false;
    }
    c.vendor = s.getOr("vendor", c.vendor);
    c.serial = s.getOr("serial", "");
    c.traceKind = s.getOr("trace", "standard");
    if (!fwtrace::validKind(c.traceKind)) {
        error = "unknown trace kind \"" + c.traceKind + "\"";
        return false;
    }
    config = c;
    flashSize = static_cast<uint32_t>(size);
    blockSize = static_cast<uint32_t>(block);
    return true;
}

std::shared_ptr<Expander> loadExpander(const fs::path& stateDir, std::string& error) {
    Settings s;
    if (!loadSettings(stateDir, s, error)) return nullptr;
    if (s.getOr("kind", "expander") != "expander") {
        error = stateDir.string() + " holds a " + s.getOr("kind", "") + ", not an expander";
        return nullptr;
    }
    ExpanderConfig config;
    uint32_t flashSize = 0, blockSize = 0;
    if (!expanderConfigFrom(s, config, flashSize, blockSize, error)) return nullptr;
    auto flash = flashForSettings(s, flashSize, blockSize, error);
    // The flash must be attached to its file before the Expander exists, because the constructor
    // boots from what the flash holds.
    if (!flash || !flash->attach(stateDir / kFlashFileName, error)) return nullptr;
    return std::make_shared<Expander>(config, std::move(flash));
}

std::vector<std::string> profileNames() {
    std::vector<std::string> out;
    for (const ProfileInfo& p : profileList()) out.emplace_back(p.name);
    return out;
}

// The profile gives the base settings and the overrides are applied on top in order, so a later
// one for the same key wins. Nothing touches the disk until all of them have been accepted.
bool createDeviceState(const fs::path& stateDir, const std::string& profile,
                       const std::vector<std::string>& overrides, std::string& error) {
    Settings s;
    if (!profileSettings(profile, s)) {
        error = "unknown profile \"" + profile + "\"";
        return false;
    }
    bool familyGiven = false, deviceIdGiven = false;
    for (const std::string& o : overrides) {
        if (!s.applyOverride(o, error)) return false;
        // s already holds the profile's keys, so it cannot show which ones the caller gave.
        // Applying the override to an empty Settings does.
        Settings single;
        single.applyOverride(o, error);
        familyGiven = familyGiven || single.has("family");
        deviceIdGiven = deviceIdGiven || single.has("deviceId");
    }
    // Overriding just deviceId of a vantor profile with 0x238 would otherwise keep the old family,
    // and expanderConfigFrom() would refuse the ID. A family given by the caller is left alone.
    if (s.getOr("kind", "expander") == "expander" && deviceIdGiven && !familyGiven) {
        uint64_t id = 0;
        if (s.number("deviceId", id, error) && id <= 0xFFFF) {
            if (const ChipDescription* chip = chipForDeviceId(static_cast<uint16_t>(id))) s.set("family", chip->name);
        }
    }

    std::error_code ec;
    // The settings file alone decides: an existing directory without one is accepted.
    if (fs::exists(stateDir / kSettingsFileName, ec)) {
        error = stateDir.string() + " already holds a device";
        return false;
    }
    fs::create_directories(stateDir, ec);
    if (ec) {
        error = "cannot create " + stateDir.string() + ": " + ec.message();
        return false;
    }

    const std::string kind = s.getOr("kind", "expander");
    if (kind == "disk") {
        uint64_t sas = 0;
        if (!s.number("sas", sas, error)) return false;
        return s.save(stateDir / kSettingsFileName, error);
    }
    if (kind != "expander") {
        error = "kind must be expander or disk";
        return false;
    }
    ExpanderConfig config;
    uint32_t flashSize = 0, blockSize = 0;
    if (!expanderConfigFrom(s, config, flashSize, blockSize, error)) return false;
    std::vector<uint8_t> contents;
    if (!buildFlashContents(s, contents, error)) return false;
    auto flash = flashForSettings(s, flashSize, blockSize, error);
    if (!flash) return false;
    if (flash->load(contents) != NorFlash::Result::Ok) {
        error = "flash contents do not match the flash size";
        return false;
    }
    // If the flash file cannot be created, no settings are saved and the directory does not count
    // as holding a device.
    if (!flash->create(stateDir / kFlashFileName, error)) return false;
    return s.save(stateDir / kSettingsFileName, error);
}

std::unique_ptr<ScsiTarget> loadDevice(const fs::path& stateDir, std::string& error) {
    Settings s;
    if (!loadSettings(stateDir, s, error)) return nullptr;
    const std::string kind = s.getOr("kind", "expander");
    if (kind == "disk") {
        DiskIdentity d;
        uint64_t sas = 0;
        if (!s.number("sas", sas, error)) return nullptr;
        d.sasAddress = sas;
        d.vendor = s.getOr("vendor", d.vendor);
        d.product = s.getOr("product", d.product);
        d.serial = s.getOr("serial", "");
        return std::make_unique<DiskTarget>(d);
    }
    // loadExpander() reads the settings again and refuses a kind other than expander itself, so no
    // check is needed here.
    auto expander = loadExpander(stateDir, error);
    if (!expander) return nullptr;
    return std::make_unique<EnclosureTarget>(std::move(expander));
}

}  // namespace sim
