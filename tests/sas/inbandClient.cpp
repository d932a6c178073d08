// A small program that drives the expander library in-band, step by step,
// and prints what each step returned; the end-to-end tests run it under the
// emulator with the SCSI generic stand-in preloaded.
//
//   log:PATH                write the operation log to PATH
//   avail                   open without a SAS address, as `get avail` does
//   open:HEX16              open the expander with that SAS address
//   expanders               the expander list handed out by the open
//   regions                 quarn_getRegions
//   read:BUF:OFF:LEN        quarn_readFlashRegionData of the region with buffer ID BUF
//   roundtrip:BUF:OFF:LEN   download a pattern there, read it back and compare
//   version:BUF             quarn_getRegionVersion
//   erase:BUF               quarn_eraseRegion
//   close                   quarn_close
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quarn/quarn.h"

namespace {

// Counted by the callback and set to 0 at the start of each read or roundtrip, so the printed
// number belongs to that step alone.
int sProgress = 0;
void onProgress(int event, int value) {
    if (event == 1 && value == 0) ++sProgress;
}

// Keeps empty fields and returns at least one element, so a[0] below is valid for any argument.
// read:0x81:0:16 gives four fields. A path containing a colon would be cut at it.
std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t colon = s.find(':', start);
        out.push_back(s.substr(start, colon - start));
        if (colon == std::string::npos) return out;
        start = colon + 1;
    }
}

// Base 0 accepts 0x81 as hexadecimal, 129 as decimal and a leading 0 as octal. Text that is not a
// number becomes 0.
uint32_t num(const std::string& s) { return static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 0)); }

// Returns the first match, or null for an empty list or an unknown ID. The pointer belongs to the
// list and dies with the next refreshRegions.
Region* findRegion(Region* list, uint32_t bufferId) {
    for (Region* r = list; r != nullptr; r = r->next)
        if (r->bufferId == bufferId) return r;
    return nullptr;
}

// 32-bit FNV-1a, which lets a test compare long reads through one printed word. The multiplication
// is meant to wrap, and empty input gives the start value 811C9DC5.
uint32_t fnv(const std::vector<uint8_t>& b) {
    uint32_t h = 2166136261u;
    for (uint8_t c : b) h = (h ^ c) * 16777619u;
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    // Line buffering gets each finished line out even into a pipe, so the results of earlier steps
    // survive if a later one crashes.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QuarnInstance* handle = nullptr;
    ExpanderDescriptor* expanders = nullptr;
    Region* regions = nullptr;
    // Frees the old list first and clears the pointer, so a failed fetch leaves no dangling list
    // for later steps or the final cleanup.
    auto refreshRegions = [&] {
        quarn_freeRegionList(regions);
        regions = nullptr;
        return quarn_getRegions(handle, &regions);
    };
    // Steps run in the order given and share the handle and both lists, so open has to come before
    // the steps that look up a region.
    for (int i = 1; i < argc; ++i) {
        const std::vector<std::string> a = split(argv[i]);
        const std::string& step = a[0];
        if (step == "log") {
            LogSettings settings{};
            // at() throws when the field is missing, which ends the program instead of reading
            // past the vector.
            quarn_copyText(settings.fileName, a.at(1).c_str());
            settings.truncate = 1;
            settings.unitMask = 0xFFFFFFFF;
            settings.levelMask = 0xFF;
            std::printf("log=%u\n", quarn_initLogger(&settings));
        } else if (step == "avail" || step == "open") {
            InterfaceArg arg{};
            if (step == "avail") {
                // This flag is global and stays set for later steps in the same run.
                gSharedVars.availFlag = 1;
            } else {
                // The 16 digits are split into two words: 500605B00000AB3F gives high 500605B0 and
                // low 0000AB3F.
                const uint64_t sas = std::strtoull(a.at(1).c_str(), nullptr, 16);
                arg.sas.low = static_cast<uint32_t>(sas);
                arg.sas.high = static_cast<uint32_t>(sas >> 32);
            }
            const QuarnStatus rc = quarn_open(INTERFACE_INBAND, arg, &handle, onProgress, &expanders);
            std::printf("open=%u handle=%d\n", rc, handle != nullptr ? 1 : 0);
            // Loads the regions at once, so read or erase can follow open directly. The status is
            // not printed here; the regions step shows it.
            if (handle != nullptr) refreshRegions();
        } else if (step == "expanders") {
            int n = 0;
            for (const ExpanderDescriptor* e = expanders; e != nullptr; e = e->next)
                std::printf("expander %d %08X%08X family=%u type=%s rev=%s ip=%s mac=%s\n", ++n, e->sasAddressHigh,
                            e->sasAddressLow, e->familyCode, e->typeName, e->revisionName, e->ipAddress,
                            e->macAddress);
            std::printf("expanders=%d\n", n);
        } else if (step == "regions") {
            const QuarnStatus rc = refreshRegions();
            int n = 0;
            for (const Region* r = regions; r != nullptr; r = r->next, ++n)
                std::printf("region %u 0x%02X %u 0x%08X 0x%08X %u\n", r->regionClass, r->bufferId, r->regionIndex,
                            r->baseAddress, r->size, r->typeCode);
            std::printf("regions=%u count=%d\n", rc, n);
        } else if (step == "read" || step == "roundtrip") {
            Region* r = findRegion(regions, num(a.at(1)));
            if (r == nullptr) {
                std::printf("%s=noregion\n", step.c_str());
                // A missing region does not end the run or change the exit code, so callers have
                // to check the printed text.
                continue;
            }
            const uint32_t offset = num(a.at(2)), length = num(a.at(3));
            sProgress = 0;
            if (step == "roundtrip") {
                std::vector<uint8_t> data(length);
                // The first term repeats every 256 bytes; the shifted index changes it every 512,
                // so misplaced blocks show up. Byte 0 is 17 and byte 512 is 16.
                for (uint32_t k = 0; k < length; ++k) data[k] = static_cast<uint8_t>((k * 131 + 17) ^ (k >> 9));
                const QuarnStatus w = quarn_downloadRegion(handle, r, offset, length, nullptr, data.data());
                // Saved before reading back, since the read may report progress too.
                const int writeSteps = sProgress;
                std::vector<uint8_t> back(length, 0);
                // After a failed write the read is skipped and its place takes the write's status,
                // so roundtrip is 0 only when both worked.
                const QuarnStatus rd = w == 0 ? quarn_readFlashRegionData(handle, r, offset, length, back.data()) : w;
                std::printf("roundtrip=%u write=%u progress=%d match=%d\n", rd, w, writeSteps, back == data ? 1 : 0);
            } else {
                std::vector<uint8_t> back(length, 0);
                const QuarnStatus rc = quarn_readFlashRegionData(handle, r, offset, length, back.data());
                // The size checks let reads shorter than four bytes print 00 for the missing ones.
                std::printf("read=%u fnv=%08X first=%02X%02X%02X%02X\n", rc, fnv(back), back.size() > 0 ? back[0] : 0,
                            back.size() > 1 ? back[1] : 0, back.size() > 2 ? back[2] : 0, back.size() > 3 ? back[3] : 0);
            }
        } else if (step == "version") {
            Region* r = findRegion(regions, num(a.at(1)));
            // Zeroed so that the text prints as empty when the region is not found.
            char version[VERSION_TEXT_LEN] = {};
            const QuarnStatus rc = r != nullptr ? quarn_getRegionVersion(handle, r, version) : STATUS_REGION_NOT_FOUND;
            std::printf("version=%u text=%s\n", rc, version);
        } else if (step == "erase") {
            Region* r = findRegion(regions, num(a.at(1)));
            std::printf("erase=%u\n", r != nullptr ? quarn_eraseRegion(handle, r) : STATUS_REGION_NOT_FOUND);
        } else if (step == "close") {
            std::printf("close=%u\n", quarn_close(handle));
            // Keeps the cleanup at the end from closing the same handle twice.
            handle = nullptr;
        } else {
            std::fprintf(stderr, "unknown step %s\n", argv[i]);
            return 2;
        }
    }
    // Reached with whatever the steps left behind. The logger is closed last, so closing the
    // handle can still write to the log. The exit code is 0 even if steps reported errors.
    quarn_freeRegionList(regions);
    quarn_freeExpanderList(expanders);
    if (handle != nullptr) quarn_close(handle);
    quarn_closeLogger();
    return 0;
}
