/*
 * Turns a profile name into a flash device in three steps that share nothing but the settings.
 * profileSettings finds the named row and layers it over the common expander values;
 * buildFlashContents lays out the initial bytes of the flash from those settings; flashForSettings
 * creates the part that sits behind the window, with its faults and timing. The last two both
 * depend on flash size and block size, so these must agree between the settings, the region table
 * and the part's row. Bad input is reported through a false or null result, with a text in `error`
 * where there is one.
 */
#include "sim/model/profile.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "sim/model/chipDescription.h"
#include "sim/model/imageBuilder.h"
#include "sim/model/firmwareLog.h"
#include "sim/model/norPartTable.h"

namespace sim {

namespace {

using Pairs = std::vector<std::pair<const char*, const char*>>;

// Underlies each expander row, the Skiv ones included, so a value changed here reaches every
// expander profile that does not override that key. The pairs are plain text and get no check
// here; a malformed value shows up only when a consumer parses it.
const Pairs& vantorBase() {
    static const Pairs kPairs = {
        {"kind", "expander"},
        {"family", "vantor"},
        {"deviceId", "0x230"},
        {"revision", "0x01"},
        {"sas", "0x5000CCAB00001000"},
        {"vendor", "TRIVSIM"},
        {"firmware", "flash"},
        {"ethPort", "enabled"},
        {"ip", "192.168.10.20"},
        {"mask", "255.255.255.0"},
        {"gateway", "192.168.10.1"},
        {"dhcp", "off"},
        {"dhcpAddress", "192.168.10.77"},
        {"mac", "00:50:43:0A:BC:01"},
        {"productName", "TRIVANE-EXP48"},
        {"enclosureId", "0x500C0FFEE0001000"},
        {"mfgVersion", "2.7"},
        {"fwVersion", "1.2.0.5"},
        {"backupVersion", "1.1.0.0"},
        {"boardId", "0x00010001"},
        {"flashSize", "0x400000"},
        {"blockSize", "0x10000"},
        {"header", "valid"},
        {"table", "standard"},
        {"mfgImage", "yes"},
        {"ethPage", "yes"},
        {"macPage", "yes"},
        // What the phys reach: a downstream expander on a wide port, an
        // initiator on a wide port, SSP disks (one of them on two phys),
        // SATA disks, two switched-off phys and two with Caldrine on.
        {"attached",
         "0-3 expander 0x5000CCAB0000A000; 4-5 initiator 0x500605B000C0FFE0; 8 ssp 0x5000C50000AB0101; "
         "9 ssp 0x5000C50000AB0102; 10 ssp 0x5000C50000AB0103; 11 ssp 0x5000C50000AB0104; "
         "12-13 ssp 0x5000C50000AB0105; 16 sata 0x5000C50000AB0201; 17 sata 0x5000C50000AB0202 3"},
        {"disabledPhys", "20-21"},
        {"caldrine", "22-23"},
        {"caldrineRate", "6"},
        {"rateCapability", "0x3F"},
        {"phyErrors", "8 3 1 2 0; 16 12 4 1 1"},
        {"routes", "0x5000CCAB0000A010 0-3; 0x5000CCAB0000A011 0-3; 0 0-3; 0x5000CCAB0000B000 9"},
        {"routeTable", "enabled"},
        {"zoning", "on"},
        {"zoneGroups", "0-3 1; 4-5 8; 8-13 10; 16-17 11"},
        {"zonePermissions", "1 0-255; 8 1 8 10 11; 10 1 8 10; 11 1 8 11"},
    };
    return kPairs;
}

// `expander` decides whether the base is applied at all. A row with false must therefore bring
// each key it needs itself, as the disk does with its kind, address and vendor.
struct ProfileDef {
    ProfileInfo info;
    bool expander;
    Pairs changes;  // on top of the Gen3 base (expanders) or alone (disk)
};

// Row order is the order of profileList, and the first row with a matching name wins. A row naming
// a flashPart must also yield the part's exact size and largest block: amd16-64m overrides both
// (0x4000000 and 0x20000), while intel-4m-x8 gets by with the base values of 4 MiB and 64 KiB.
const std::vector<ProfileDef>& definitions() {
    static const std::vector<ProfileDef> kDefs = {
        {{"vantor", "Gen3 Vantor expander (Sorvan1), full flash"}, true, {}},
        {{"skiv", "Gen3 Skiv expander (Tesmir1), full flash"},
         true,
         {{"family", "skiv"},
          {"deviceId", "0x238"},
          {"revision", "0x02"},
          {"sas", "0x5000CCAB00002000"},
          {"productName", "TRIVANE-SKV24"},
          {"enclosureId", "0x500C0FFEE0002000"},
          {"ip", "192.168.10.21"},
          {"mac", "00:50:43:0A:BC:02"},
          {"boardId", "0x00020001"}}},
        {{"vantor-blank", "Vantor with erased flash, firmware running from RAM"},
         true,
         {{"header", "blank"}, {"firmware", "ram"}}},
        {{"vantor-corrupt-header", "Vantor whose flash header has a wrong second signature word, firmware in RAM"},
         true,
         {{"header", "corrupt"}, {"firmware", "ram"}}},
        {{"vantor-short-table", "Vantor whose region table holds an implausible third entry"},
         true,
         {{"table", "short"}}},
        {{"vantor-no-mfg", "Vantor whose manufacturing region is erased"}, true, {{"mfgImage", "no"}}},
        {{"vantor-max0", "Vantor whose region table lists only region 0"}, true, {{"table", "max0"}}},
        {{"vantor-no-devices", "Vantor with nothing attached to its phys and an empty route table"},
         true,
         {{"attached", "none"}, {"routes", "none"}}},
        {{"vantor-zoning-off", "Vantor with zoning switched off and its route table not enabled"},
         true,
         {{"zoning", "off"}, {"routeTable", "disabled"}}},
        {{"skiv-tesmir6", "Gen3 Skiv expander (Tesmir6), 24 real phys"},
         true,
         {{"family", "skiv"},
          {"deviceId", "0x23D"},
          {"revision", "0x02"},
          {"sas", "0x5000CCAB00003000"},
          {"productName", "TRIVANE-SKV24"},
          {"enclosureId", "0x500C0FFEE0003000"},
          {"ip", "192.168.10.22"},
          {"mac", "00:50:43:0A:BC:03"},
          {"boardId", "0x00020001"}}},
        {{"vantor-amd64m", "Vantor with a 64 MiB 16-bit AMD flash part (sparse flash.bin)"},
         true,
         {{"flashPart", "amd16-64m"}, {"flashSize", "0x4000000"}, {"blockSize", "0x20000"}}},
        {{"vantor-large", "Vantor with 8 MiB firmware regions on a 32 MiB flash"},
         true,
         {{"table", "large"}, {"flashSize", "0x2000000"}}},
        {{"vantor-intel8", "Vantor with a 4 MiB Intel flash part on an 8-bit bus"},
         true,
         {{"flashPart", "intel-4m-x8"}}},
        {{"disk", "a SAS disk (direct-access device)"},
         false,
         {{"kind", "disk"}, {"sas", "0x5000C50000AB0001"}, {"vendor", "TRIVSIM"}, {"product", "SIM DISK"}}},
    };
    return kDefs;
}

bool parseVersion(const std::string& text, std::array<uint8_t, 4>& v) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4) return false;
    if (a > 255 || b > 255 || c > 255 || d > 255) return false;
    v = {static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c), static_cast<uint8_t>(d)};
    return true;
}

// v & (v - 1) clears the lowest set bit, so nothing remains when there was just one: 0x10000 &
// 0xFFFF is 0, but 0x30000 & 0x2FFFF is 0x20000. Zero has to be excluded separately, since it
// would pass that test.
bool isPowerOfTwo(uint64_t v) { return v && !(v & (v - 1)); }

// Writes an image at the start of its region and nowhere else; nothing is written when a check
// fails.
bool place(std::vector<uint8_t>& flash, const image::TableEntry& entry, const std::vector<uint8_t>& bytes,
           std::string& error) {
    // The offset is compared first so that the subtraction cannot wrap. In a 4 MiB flash a region
    // of 0x20000 bytes at 0x3F0000 is refused, because only 0x10000 bytes remain there.
    if (bytes.size() > entry.size || entry.offset > flash.size() || entry.size > flash.size() - entry.offset) {
        error = "flash of " + std::to_string(flash.size()) + " bytes cannot hold the region at offset " +
                std::to_string(entry.offset);
        return false;
    }
    // An image shorter than its region leaves the tail untouched, which here means erased.
    std::copy(bytes.begin(), bytes.end(), flash.begin() + entry.offset);
    return true;
}

}  // namespace

// The infos are copied out because they lie inside the larger ProfileDef rows, while a span needs
// them contiguous. The static vector is built once and never changed, so the returned span stays
// valid for the rest of the program.
std::span<const ProfileInfo> profileList() {
    static const std::vector<ProfileInfo> kList = [] {
        std::vector<ProfileInfo> out;
        for (const ProfileDef& d : definitions()) out.push_back(d.info);
        return out;
    }();
    return kList;
}

// Works on a local object and moves it out on a match, so an unknown name leaves `out` unchanged.
bool profileSettings(std::string_view name, Settings& out) {
    for (const ProfileDef& d : definitions()) {
        if (name != d.info.name) continue;
        Settings s;
        s.set("profile", d.info.name);
        if (d.expander) {
            for (const auto& [k, v] : vantorBase()) s.set(k, v);
        }
        // Must come after the base: the row's values are meant to replace those set under the same
        // key. For "skiv", family is first set to "vantor" and then to "skiv".
        for (const auto& [k, v] : d.changes) s.set(k, v);
        out = std::move(s);
        return true;
    }
    return false;
}

// Failures found before the assign leave `flash` alone; later ones can leave it partly filled, so
// the caller must not use it after a false result.
bool buildFlashContents(const Settings& s, std::vector<uint8_t>& flash, std::string& error) {
    uint64_t flashSize = 0x400000, blockSize = 0x10000, boardId = image::kDefaultBoard, enclosure = 0;
    if (!s.number("flashSize", flashSize, error) || !s.number("blockSize", blockSize, error) ||
        !s.number("boardId", boardId, error) || !s.number("enclosureId", enclosure, error))
        return false;
    const ChipDescription* chip = chipForName(s.getOr("family", "vantor"));
    if (!chip) {
        error = "unknown family " + s.getOr("family", "");
        return false;
    }
    // As both are powers of two and the block is not the larger, the blocks divide the flash
    // exactly: 0x400000 / 0x10000 gives 64. The upper limit comes from the chip's window, so the
    // family has to be resolved first.
    if (!isPowerOfTwo(flashSize) || !isPowerOfTwo(blockSize) || blockSize < 0x1000 || blockSize > flashSize ||
        flashSize > chip->flashWindowSize) {
        error = "flashSize and blockSize must be powers of two, 4 KiB <= blockSize <= flashSize <= 64 MiB";
        return false;
    }
    // Erased NOR reads as 0xFF, so whatever no region fills later looks erased. This also fixes
    // the size that place checks against.
    flash.assign(flashSize, 0xFF);
    const std::string header = s.getOr("header", "valid");
    // Returns before the table, version and manufacturing settings are read, so errors in those go
    // unreported for a blank flash.
    if (header == "blank") return true;
    if (header != "valid" && header != "corrupt") {
        error = "header must be valid, blank or corrupt";
        return false;
    }

    // The table must be settled before the firmware is built, since the recipe carries it into the
    // image. The large layout ends at 0x1020000 + 0x20000 = 0x1040000, just past 16 MiB, so 32 MiB
    // is the smallest power of two that holds it.
    const std::string tableKind = s.getOr("table", "standard");
    std::vector<image::TableEntry> table = image::standardLayout();
    // The insertion makes the new entry the third and moves the later ones back by one. Its size
    // of 0x1000 is what the region loop below recognises it by.
    if (tableKind == "short") {
        // An entry the library takes as implausible (small, of a firmware type)
        // cuts its scan short; the firmware still serves every entry.
        table.insert(table.begin() + 2, image::TableEntry{image::kTypeFirmware, 0x1000, 0x240000});
    } else if (tableKind == "max0") {
        // With one entry left the region loop has nothing to do, so everything outside region 0
        // stays erased.
        table.resize(1);
    } else if (tableKind == "none") {
        // The firmware still gets written: without an entry for it, the whole flash serves as its
        // region.
        table.clear();
    } else if (tableKind == "large") {
        // Firmware regions of 8 MiB, the rest behind them (a 32 MiB flash).
        table = {{image::kTypeBootFirmware, 0x800000, 0x000000},
                 {image::kTypeBackupFirmware, 0x800000, 0x800000},
                 {image::kTypeConfiguration, 0x10000, 0x1000000},
                 {image::kTypeManufacturing, 0x10000, 0x1010000},
                 {image::kTypeLog, 0x20000, 0x1020000}};
    } else if (tableKind != "standard") {
        error = "table must be standard, short, max0, none or large";
        return false;
    }

    image::FirmwareRecipe fw;
    fw.family = static_cast<uint32_t>(chip->family);
    fw.identity1 = image::identityWord1(fw.family);
    fw.identity2 = static_cast<uint32_t>(boardId);
    fw.table = table;
    if (!parseVersion(s.getOr("fwVersion", "1.0.0.0"), fw.version)) {
        error = "fwVersion must be a.b.c.d";
        return false;
    }
    // Flips a single bit, so the second word is certain to differ while the other signatures keep
    // their values.
    if (header == "corrupt") fw.signatures[1] = image::kSignature2 ^ 0x00010000;
    const image::TableEntry boot = table.empty() ? image::TableEntry{0, static_cast<uint32_t>(flashSize), 0} : table[0];
    if (!place(flash, boot, image::buildFirmware(fw), error)) return false;

    // These settings are parsed even if the manufacturing image is switched off or the table has
    // no region for it, so a malformed address or version fails the build regardless.
    bool withMfg = true, ethPage = true, macPage = true;
    if (!s.flag("mfgImage", withMfg, error) || !s.flag("ethPage", ethPage, error) || !s.flag("macPage", macPage, error))
        return false;
    image::ManufacturingRecipe mfg;
    mfg.productName = s.getOr("productName", mfg.productName);
    // Zero counts as not given and keeps the recipe's own identifier.
    mfg.enclosureId = enclosure ? enclosure : mfg.enclosureId;
    mfg.ethernetPage = ethPage;
    mfg.macPage = macPage;
    bool dhcp = false;
    if (!s.ipv4("ip", mfg.ip, error) || !s.ipv4("mask", mfg.mask, error) || !s.ipv4("gateway", mfg.gateway, error) ||
        !s.flag("dhcp", dhcp, error) || !s.mac("mac", mfg.mac, error))
        return false;
    mfg.dhcp = dhcp;
    unsigned major = 0, minor = 0;
    if (std::sscanf(s.getOr("mfgVersion", "1.0").c_str(), "%u.%u", &major, &minor) != 2 || major > 255 || minor > 255) {
        error = "mfgVersion must be major.minor";
        return false;
    }
    mfg.versionMajor = static_cast<uint8_t>(major);
    mfg.versionMinor = static_cast<uint8_t>(minor);

    const std::string backupVersion = s.getOr("backupVersion", "none");
    // Starts at 1 because region 0 was written above; an empty table gives no pass.
    for (std::size_t i = 1; i < table.size(); ++i) {
        const image::TableEntry& e = table[i];
        // Relies on the firmware type codes being numerically no higher than kTypeFirmware, and on
        // the small data regions having higher ones. Without it the 0x1000-byte entry of the short
        // table would reach the firmware case and be offered a backup image.
        if (e.size < 0x80000 && e.typeCode <= image::kTypeFirmware) continue;  // the implausible entry stays erased
        bool ok = true;
        switch (e.typeCode) {
            case image::kTypeBackupFirmware:
            case image::kTypeFirmware:
                if (backupVersion != "none") {
                    // Starts from the primary recipe, so family, identity and table are the same
                    // in both images. The signatures are set anew because a corrupt header is
                    // meant to affect the primary image alone.
                    image::FirmwareRecipe backup = fw;
                    backup.signatures = {image::kSignature1, image::kSignature2, image::kSignature3};
                    backup.seed = 2;
                    if (!parseVersion(backupVersion, backup.version)) {
                        error = "backupVersion must be a.b.c.d or none";
                        return false;
                    }
                    ok = place(flash, e, image::buildFirmware(backup), error);
                }
                break;
            case image::kTypeManufacturing:
                if (withMfg) ok = place(flash, e, image::buildManufacturing(mfg), error);
                break;
            case image::kTypeConfiguration:
                ok = place(flash, e, image::buildConfiguration(), error);
                break;
            case image::kTypeLog:
                // `ok` takes the outcome of building the log first and, only if that succeeded,
                // the outcome of placing it. Either failure reaches the check after the switch
                // with its error text intact.
                if (std::vector<uint8_t> log; (ok = fwlog::buildLogRegion(s.getOr("log", "standard"), log, error)))
                    ok = place(flash, e, log, error);
                break;
            default:
                break;
        }
        if (!ok) return false;
    }
    return true;
}

}  // namespace sim

namespace sim {

namespace {

// Reads items separated by semicolons, such as "locked=0,1; eraseFails=5; stuck". A repeated
// single-value key keeps the last number, whereas locked blocks accumulate. Block numbers are not
// compared with the part's block count here. Items before a bad one have already been stored, so
// the caller drops `faults` on failure.
bool parseFlashFaults(const std::string& text, NorFaults& faults, std::string& error) {
    std::size_t at = 0;
    // The last item sets `at` to size + 1, which ends the loop: for "stuck" `end` is 5 and `at`
    // becomes 6. Empty text gives one empty item, which is skipped, as is the one after a trailing
    // semicolon.
    while (at <= text.size()) {
        std::size_t end = text.find(';', at);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(at, end - at);
        // For an item of blanks the search finds nothing and the whole item is erased; the next
        // line then wraps npos + 1 to 0 and erases from the start of an empty string, which is
        // allowed. Blanks around the equals sign are kept, so "weak = 5" is refused.
        item.erase(0, item.find_first_not_of(' '));
        item.erase(item.find_last_not_of(' ') + 1);
        at = end + 1;
        if (item.empty()) continue;
        const std::size_t eq = item.find('=');
        const std::string key = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
        uint64_t n = 0;
        // The test on `eq` makes "stuck" a bare word: "stuck=1" falls through to the error.
        if (key == "stuck" && eq == std::string::npos) {
            faults.stuckBusy = true;
        } else if ((key == "eraseFails" || key == "programFails" || key == "weak") && parseNumber(value, n) &&
                   n <= 0xFFFFFFFF) {
            (key == "eraseFails" ? faults.eraseFailsBlock
                                 : key == "programFails" ? faults.programFailsAt : faults.weakCell) =
                static_cast<uint32_t>(n);
        } else if (key == "locked" && !value.empty()) {
            std::size_t p = 0;
            // Same loop shape as the outer one, so the number after the last comma is taken too:
            // "0,1" gives blocks 0 and 1.
            while (p <= value.size()) {
                std::size_t q = value.find(',', p);
                if (q == std::string::npos) q = value.size();
                if (!parseNumber(value.substr(p, q - p), n) || n > 0xFFFFFFFF) {
                    error = "flashFaults: bad block number in \"" + item + "\"";
                    return false;
                }
                faults.lockedBlocks.push_back(static_cast<uint32_t>(n));
                p = q + 1;
            }
        } else {
            error = "flashFaults: cannot read \"" + item + "\"";
            return false;
        }
    }
    return true;
}

// "max" means the same as "max=100", and "max=250" stores 250 percent. Percentages outside 1 to
// 10000 end in the error, with `timing` left unchanged.
bool parseFlashTiming(const std::string& text, NorTiming& timing, std::string& error) {
    uint64_t percent = 0;
    if (text == "typical") {
        timing = NorTiming{};
    } else if (text == "max") {
        timing = NorTiming{true, 100};
    } else if (text.starts_with("max=") && parseNumber(text.substr(4), percent) && percent >= 1 && percent <= 10000) {
        timing = NorTiming{true, static_cast<uint32_t>(percent)};
    } else {
        error = "flashTiming must be typical, max or max=<percent>, not \"" + text + "\"";
        return false;
    }
    return true;
}

}  // namespace

// Without flashPart the given sizes define a uniform part; with it they only have to confirm the
// row. Null means failure, and a part already created is then released.
std::unique_ptr<NorFlash> flashForSettings(const Settings& s, uint32_t flashSize, uint32_t blockSize,
                                           std::string& error) {
    std::unique_ptr<NorFlash> flash;
    if (auto name = s.get("flashPart")) {
        const NorPartRow* part = norPartByName(*name);
        if (!part) {
            error = "unknown flash part \"" + *name + "\"";
            return nullptr;
        }
        // For a boot-block part the largest block counts: amd16-tb-2m wants a blockSize of 0x10000
        // although it also has blocks of 8, 16 and 32 KiB.
        if (part->size != flashSize || part->largestBlock() != blockSize) {
            error = "flash part " + *name + " needs flashSize " + std::to_string(part->size) + " and blockSize " +
                    std::to_string(part->largestBlock());
            return nullptr;
        }
        flash = std::make_unique<NorFlash>(*part);
    } else {
        flash = std::make_unique<NorFlash>(flashSize, blockSize);
    }
    if (auto text = s.get("flashFaults")) {
        NorFaults faults;
        if (!parseFlashFaults(*text, faults, error)) return nullptr;
        // Reached only once the whole text has parsed, so a part never gets half a fault list.
        flash->setFaults(faults);
    }
    if (auto text = s.get("flashTiming")) {
        NorTiming timing;
        if (!parseFlashTiming(*text, timing, error)) return nullptr;
        flash->setTiming(timing);
    }
    return flash;
}

}  // namespace sim
