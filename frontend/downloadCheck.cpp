// Pre-validation of the images `down` writes.
#include "downloadCheck.h"

#include <cstring>
#include <string>
#include <vector>

#include "clparser.h"
#include "getDisplay.h"
#include "mfgxml/mfgImage.h"
#include "messages.h"
#include "quarn/quarn.h"
#include "quarn/quarnBytes.h"
#include "run.h"

namespace {

constexpr const char* kFn = "executeDownloadCmd";
// Must hold the longest fixed text copied below: "Not a valid firmware image (an incomplete
// image)" is 48 characters plus its terminator.
constexpr size_t kVersionTextLen = 60;
constexpr uint16_t kMfgVersionPage = 0xFF0F;
constexpr uint32_t kMfgReadSize = 65536;

const char* passFail(bool ok) { return ok ? "Passed" : "Failed"; }

// A failed check: without -f the command stops here.
QuarnStatus failedPreValidation(QuarnStatus status) {
    // With -f a failed check comes back as success, so the caller goes on to write without a
    // question being asked. A caller that must refuse even under -f has to return before calling
    // this.
    if (gClParser.flags & OPT_FORCE) return STATUS_SUCCESS;
    logWarn(kFn, "Pre-Validation of image has failed");
    printText("Warning: Pre-Validation of image has failed.\n\n");
    printText("The image is not written. Use -f to write an image that fails its checks.\n");
    // A success status passed in by mistake would read as permission to write, so it is turned
    // into a failure.
    return status != STATUS_SUCCESS ? status : STATUS_FAILURE;
}

// Passing the checks is not yet permission: the result is the operator's answer, so it can still
// be STATUS_USER_DECLINED.
QuarnStatus passedPreValidation() {
    showText("Pre-Validation of image is successful.\n\n");
    return downloadGoAhead();
}

// Walks manufacturing pages from offset 8 of `bytes` and prints the version
// page with `format`; false when a page header is implausible.
enum class VersionLine { Current, Replacement };

// True with *found false means the pages ran out without a version page; false means the walk
// could not be trusted.
bool showMfgVersion(const uint8_t* bytes, size_t size, VersionLine line, bool* found) {
    *found = false;
    size_t at = 8;
    // A page header needs 8 bytes, as the id sits in bytes 6 and 7; a shorter tail ends the walk.
    while (at + 8 <= size) {
        const uint16_t length = quarn_getLe16(bytes + at + 4);
        const uint16_t id = quarn_getLe16(bytes + at + 6);
        // Erased flash reads as 0xFFFF and a zero-filled buffer as 0, so neither is mistaken for a
        // page.
        if (length == 0 || length == 0xFFFF) return false;
        if (id == kMfgVersionPage) {
            // The version is in bytes 16 and 17 of the page, so 18 bytes must be present before
            // they are read.
            if (at + 18 > size) return false;
            if (line == VersionLine::Current)
                printText("\r       Current Version: %02x.%02x              \n", bytes[at + 16], bytes[at + 17]);
            else
                printText("   Replacement Version: %02x.%02x\n\n", bytes[at + 16], bytes[at + 17]);
            *found = true;
            return true;
        }
        // The length leaves out the first four bytes of the page: a page at 8 with length 12 is
        // followed by one at 24. As length is not 0 here, the walk always moves forward.
        at += 4 + static_cast<size_t>(length);
    }
    return true;
}

// A header that reads as erased may still begin a region holding part of an
// image (a write that was cut off): the region's first bytes tell.
bool regionErased(Region* region) {
    constexpr uint32_t kLook = 0x10000;
    // A region size of 0 also gives the full 64 KiB look.
    const uint32_t n = region->size != 0 && region->size < kLook ? region->size : kLook;
    std::vector<uint8_t> bytes(n, 0);
    // A failed read counts as erased. This only selects the version text shown; it has no part in
    // the verdict.
    if (quarn_readFlashRegionData(gInstance.handle, region, 0, n, bytes.data()) != STATUS_SUCCESS) return true;
    for (uint8_t b : bytes)
        if (b != 0xFF) return false;
    return true;
}

}  // namespace

QuarnStatus downloadGoAhead() {
    // getConfirmation looks at -y itself but not at -f, so -f has to be tested here.
    if (gClParser.flags & (OPT_FORCE | OPT_YES)) return STATUS_SUCCESS;
    return getConfirmation(DOWNLOAD_QUESTION, DOWNLOAD_ABORT, 1);
}

QuarnStatus validateFwFile(FILE* file, uint32_t regionClass, uint32_t regionIndex) {
    QuarnInstance* h = gInstance.handle;
    // The image must carry the firmware signature and be made for the
    // product this expander runs; only then is its checksum worth checking.
    bool expanderOk = quarn_fwExpanderValidation(h, file) == STATUS_SUCCESS;
    if (expanderOk) expanderOk = quarn_fwImageValidation(h, file) == STATUS_SUCCESS;
    bool checksumOk = false;
    if (expanderOk) {
        uint32_t dwords = 0;
        checksumOk = quarn_fwChecksumValidation(h, file, &dwords) == STATUS_SUCCESS;
    }
    if (!expanderOk) logError(kFn, "   Expander Validation: %s\n", "Failed");
    printText("   Expander Validation: %s\n", passFail(expanderOk));
    if (!checksumOk) logError(kFn, "              Checksum: %s\n", "Failed");
    printText("              Checksum: %s\n", passFail(checksumOk));
    const bool passed = expanderOk && checksumOk;

    if (regionClass == REGION_FW_BACKUP)
        printText("Target Firmware Region: %s\n", "Firmware backup region");
    else
        printText("Target Firmware Region: %02u\n", regionIndex);
    Region* region = findRegion(regionClass, regionIndex);
    if (region == nullptr) return STATUS_FAILURE;

    char version[kVersionTextLen] = {};
    const QuarnStatus current = quarn_getRegionVersion(h, region, version);
    // In-band and over Ethernet a region is read fast enough to see whether
    // the image behind a sound header is whole (a write cut off leaves its
    // header and part of its body). Over the serial lines (the debug port,
    // the console) that read would cost as much as the download: the header
    // alone is read there, and the direct flash path programs a header last.
    const bool throughFirmware =
        gInstance.interfaceType == INTERFACE_INBAND || gInstance.interfaceType == INTERFACE_ETHERNET;
    if (current == STATUS_SUCCESS && throughFirmware && !isValidFWImgPresent(region))
        quarn_copyText(version, "Not a valid firmware image (an incomplete image)");
    else if (current == STATUS_NO_VALID_FIRMWARE)
        quarn_copyText(version, "Not a valid firmware image for this region");
    else if (current == STATUS_REGION_BLANK)
        quarn_copyText(version, regionErased(region) ? "255.255.255.255"
                                                     : "Not a valid firmware image (an incomplete image)");
    printText("       Current Version: %s\n", printableText(std::string(version, strnlen(version, sizeof version))).c_str());

    std::memset(version, ' ', 15);
    version[15] = '\0';
    const QuarnStatus replacement = quarn_getFwVersion(h, file, version);
    if (replacement != STATUS_SUCCESS) {
        std::memset(version, ' ', 15);
        version[15] = '\0';
    }
    printText("   Replacement Version: %s\n", version);
    if (replacement != STATUS_SUCCESS) logError(kFn, "      Image Validation: %s\n", "Failed");
    printText("      Image Validation: %s\n", passFail(replacement == STATUS_SUCCESS));
    if (replacement == STATUS_SUCCESS) printText("\n");
    std::rewind(file);
    if (passed && replacement == STATUS_SUCCESS) return passedPreValidation();
    return failedPreValidation(replacement != STATUS_SUCCESS ? replacement : STATUS_FAILURE);
}

QuarnStatus validateMfgImage(FILE* file, const std::vector<uint8_t>& image, uint32_t regionClass,
                             uint32_t regionIndex) {
    QuarnInstance* h = gInstance.handle;
    bool passed = true;
    const bool kindOk = quarn_mfgImageValidation(h, file) == STATUS_SUCCESS;
    if (!kindOk) {
        logError(kFn, "      Image Validation: %s\n", "Failed");
        passed = false;
    }
    printText("      Image Validation: %s\n", passFail(kindOk));
    const QuarnStatus checksum = quarn_mfgChecksumValidation(h, file);
    if (checksum == STATUS_SUCCESS) {
        printText("              Checksum: %s\n", "Passed");
    } else {
        logError(kFn, "              Checksum: %s\n", "Failed");
        printText("              Checksum: %s\n\n", "Failed");
        passed = false;
    }
    std::rewind(file);

    // The versions: what the region holds now and what the image brings.
    printText("Reading MFG version from flash...");
    Region* region = findRegion(regionClass, regionIndex);
    if (region != nullptr) {
        const uint32_t length = region->size != 0 && region->size < kMfgReadSize ? region->size : kMfgReadSize;
        std::vector<uint8_t> flash(length, 0);
        if (quarn_readFlashRegionData(h, region, 0, length, flash.data()) != STATUS_SUCCESS)
            std::fill(flash.begin(), flash.end(), 0);
        bool found = false;
        const bool walkable = regionClass == REGION_MFG_ACTIVE || regionIndex >= 3;
        if (!walkable || !showMfgVersion(flash.data(), flash.size(), VersionLine::Current, &found))
            reportError(kFn, "Unable to retrieve version.\n");
        else if (!found)
            printText("\n");
    } else {
        printText("\n");
    }
    if (image.size() > 8) {
        bool found = false;
        if (!showMfgVersion(image.data(), image.size(), VersionLine::Replacement, &found))
            reportError(kFn, "Unable to retrieve version.\n");
    }

    if (passed) return passedPreValidation();
    // With -f an image of the wrong kind may go, one whose pages do not
    // check may not: its bytes would be taken as data by the firmware.
    if ((gClParser.flags & OPT_FORCE) && checksum != STATUS_SUCCESS) {
        reportError(kFn, "The image's pages do not check: it is not written, not even with -f.\n");
        return checksum;
    }
    return failedPreValidation(checksum != STATUS_SUCCESS ? checksum : STATUS_FAILURE);
}

std::optional<size_t> savedRegionImageLength(const std::vector<uint8_t>& file) {
    const mfg::ImageCheck check = mfg::checkImage(file, mfg::EndMark::ErasedFlashEnds);
    if (!check.ok || check.stop != mfg::WalkStop::ErasedMark) return std::nullopt;
    const size_t end = check.faultOffset;
    if (end >= file.size()) return std::nullopt;
    for (size_t k = end; k < file.size(); ++k)
        if (file[k] != 0xFF) return std::nullopt;
    return end;
}

QuarnStatus validateBootRecordFile(FILE* file) {
    const QuarnStatus status = quarn_bootRecordValidation(gInstance.handle, file);
    // Rewinding before the branches leaves the file at its start whatever the outcome.
    std::rewind(file);
    if (status == STATUS_SUCCESS) return passedPreValidation();
    // Unlike a firmware image, a boot record that fails its check is refused even with -f; for a
    // good one, -f still skips the question.
    if (gClParser.flags & OPT_FORCE) return status;
    return failedPreValidation(status);
}
