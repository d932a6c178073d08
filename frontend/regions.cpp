// Region words and numbers from the command line, and region lookups in the
// run's region list.
#include <cctype>
#include <cstring>

#include "clparser.h"
#include "messages.h"
#include "run.h"

namespace {

// Failed lookups during the whole run: the second one says so.
uint32_t sFailedLookups = 0;  // failed lookups of this run

// Empty text is refused here, since the loop alone would accept it.
bool isDecimalText(const char* text) {
    if (*text == '\0') return false;
    for (const char* p = text; *p != '\0'; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    return true;
}

// Tells findRegion whether the table offers anything besides region 0, which decides its closing
// hint.
bool hasNonZeroTableRegion() {
    for (const Region* r = gInstance.regionList; r != nullptr; r = r->next)
        if (r->regionClass == REGION_TABLE && r->regionIndex != 0) return true;
    return false;
}

}  // namespace

// Returns the class alone; the index stays with the caller. A number turns fw, mfg, cfg, log and
// trace into REGION_TABLE, while rmboot, flash, ram, mem and reg ignore it.
uint32_t getRegion(uint32_t verbIndex, const char* word, const char* numberText) {
    FunctionLog log("getRegion");
    const bool number = numberText != nullptr && numberText[0] != '\0';
    auto is = [word](const char* w) { return word != nullptr && std::strcmp(word, w) == 0; };
    if (is("rmboot")) return REGION_BOOT_RECORD;
    if (is("flash")) return REGION_FLASH;
    if (is("ram")) return REGION_RAM;
    if (is("mem") || is("reg")) return REGION_MEMORY;
    if (is("fw")) {
        if (!number) {
            // Without a number, "fw" means the backup image for down, erase and up, and the active
            // image for other verbs.
            const bool writes = verbIndex == CMD_DOWN || verbIndex == CMD_ERASE || verbIndex == CMD_UP;
            return writes ? REGION_FW_BACKUP : REGION_FW_ACTIVE;
        }
        if (!isDecimalText(numberText)) {
            reportError("getRegion", "Invalid Region Index Provided.\n");
            return REGION_NONE;
        }
        return REGION_TABLE;
    }
    if (is("mfg")) return number ? REGION_TABLE : REGION_MFG_ACTIVE;
    if (is("cfg")) return number ? REGION_TABLE : REGION_CFG_ACTIVE;
    if (is("log")) return number ? REGION_TABLE : REGION_LOG;
    if (is("trace")) return number ? REGION_TABLE : REGION_TRACE;
    reportError("getRegion", "Unable to retrieve RegionID\n");
    return REGION_NONE;
}

Region* findRegion(uint32_t regionClass, uint32_t regionIndex) {
    FunctionLog log("findRegion");
    for (Region* r = gInstance.regionList; r != nullptr; r = r->next) {
        if (r->regionClass != regionClass) continue;
        // The index distinguishes table regions; for another class the first match wins and
        // regionIndex is ignored.
        if (regionClass == REGION_TABLE && r->regionIndex != regionIndex) continue;
        return r;
    }
    // The counter holds earlier failures, so 1 means this is the second. The first and third
    // failures skip this message.
    const bool second = sFailedLookups == 1;
    if (second) reportError("findRegion", "Region not found.\n");
    ++sFailedLookups;
    // This range test relies on the numeric order of the region constants, so reordering them
    // changes which classes get the hint.
    if (regionClass >= REGION_FW_ACTIVE && regionClass <= REGION_LOG) {
        reportError("findRegion", " You must specify a region.\n");
    } else if (second && !hasNonZeroTableRegion()) {
        printText("Currently only region 0 is available.\n");
    }
    return nullptr;
}

// Must run between runs, otherwise an old failure would make the first failed lookup of a new run
// count as the second.
void resetRegionLookups() { sFailedLookups = 0; }
