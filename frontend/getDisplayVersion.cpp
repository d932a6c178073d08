// get ver: the version of the firmware image in a region, or the version
// page of the manufacturing image in it.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <vector>

#include "clparser.h"
#include "getDisplay.h"
#include "imageCheck.h"
#include "messages.h"
#include "mfgxml/mfgImage.h"
#include "quarn/quarnBytes.h"
#include "run.h"

namespace {

constexpr uint32_t kFwHeaderSize = 84;
constexpr uint32_t kFwSignatures[] = {0xC0EABAA0, 0xC0BAEAA0, 0xC0BAA0EA};
constexpr size_t kFwSignatureOffset = 4;
// The header word holding the image length in bytes; the image's 32-bit
// words sum to 0 over that length.
constexpr size_t kFwLengthOffset = 76;
constexpr uint32_t kFwLengthNotGiven = 0xFFFFFFFF;
// The flash window of the chip: no image is longer.
constexpr uint32_t kMaxImageLength = 0x04000000;

constexpr uint16_t kVersionPageId = 0xFF0F;
constexpr uint32_t kPageReadSize = 65536;
constexpr uint8_t kTypeFirmwareLast = 2;
constexpr uint8_t kTypeManufacturing = 3;

// The bytes of a version page field; bytes beyond the page read as 0.
struct PageData {
    std::span<const uint8_t> data;
    unsigned at(size_t i) const { return i < data.size() ? data[i] : 0u; }
    // Up to `width` characters from `offset`, ending at a NUL or at the end
    // of the page; bytes a terminal would act on show as '.'.
    std::string name(size_t offset, size_t width) const {
        std::string text;
        for (size_t i = offset; i < offset + width && i < data.size() && data[i] != 0; ++i)
            text += static_cast<char>(data[i]);
        return printableText(text);
    }
};

}  // namespace

QuarnStatus getVersionCmd(const char* numberText) {
    uint32_t index = 0;
    if (numberText != nullptr) {
        // The parser let only digits through; a number too long for a long
        // is larger than any region index.
        errno = 0;
        char* end = nullptr;
        const long number = std::strtol(numberText, &end, 10);
        if (errno == ERANGE || end == numberText || *end != '\0' || number > gSharedVars.maxRegionIndex) {
            reportError("executeGetCmd", "Invalid Region Index Provided.\n");
            return STATUS_INVALID_COMMAND_LINE;
        }
        index = static_cast<uint32_t>(number);
    }
    return getVersion(getRegion(CMD_GET, "fw", numberText), index);
}

QuarnStatus getVersion(uint32_t regionClass, uint32_t regionIndex) {
    FunctionLog log("getVersion");
    Region* region = findRegion(regionClass, regionIndex);
    // No region to read: the command line named none this interface has
    // (the lookup said so), which is a refusal, not a version shown.
    if (region == nullptr) return STATUS_INVALID_COMMAND_LINE;
    logInfo("getVersion", "Region Type = %x\n", region->typeCode);

    if (regionClass == REGION_FW_ACTIVE || region->typeCode <= kTypeFirmwareLast) {
        std::array<char, VERSION_TEXT_LEN> version{};
        if (isValidFWImgPresent(region) &&
            quarn_getRegionVersion(gInstance.handle, region, version.data()) == STATUS_SUCCESS) {
            version.back() = '\0';
            printText("Firmware Region Version: %s ", printableText(version.data()).c_str());
            return STATUS_SUCCESS;
        }
        logError("getVersion", "region does not contain valid firmware image.\n");
        return STATUS_FAILURE;
    }
    if (region->typeCode == kTypeManufacturing) {
        if (isValidMFGImgPresent(region)) {
            printText("Reading the MFG Version Info page.");
            return displayMfgImageVersion(region);
        }
        logError("getVersion", "region does not contain valid MFG image.\n");
        return STATUS_FAILURE;
    }
    logError("getVersion", "region does not contain valid FW or MFG image.\n");
    return STATUS_FAILURE;
}

bool isValidFWImgPresent(Region* region) {
    FunctionLog log("isValidFWImgPresent");
    std::array<uint8_t, kFwHeaderSize> header{};
    if (quarn_readFlashRegionData(gInstance.handle, region, 0, kFwHeaderSize, header.data()) != STATUS_SUCCESS)
        return false;
    for (size_t i = 0; i < std::size(kFwSignatures); ++i)
        if (quarn_getLe32(header.data() + kFwSignatureOffset + 4 * i) != kFwSignatures[i]) return false;

    const uint32_t length = quarn_getLe32(header.data() + kFwLengthOffset);
    // An image that does not state its length is taken by its signatures.
    if (length == kFwLengthNotGiven || length < 4) return true;
    // The length comes from the flash: it must fit the region and the flash.
    if (length > kMaxImageLength || (region->size != 0 && length > region->size)) {
        logError("isValidFWImgPresent", "Image length 0x%08x does not fit the region", length);
        return false;
    }
    // Summed a chunk at a time: the region's image is never held whole
    // (a download's checks already hold the new image).
    std::vector<uint8_t> chunk;
    try {
        chunk.resize(std::min(length, READ_BACK_CHUNK));
    } catch (const std::bad_alloc&) {
        reportError("isValidFWImgPresent", "Failed allocating memory.\n");
        return false;
    }
    uint32_t sum = 0;
    for (uint32_t at = 0; at < length; at += static_cast<uint32_t>(chunk.size())) {
        const uint32_t n = std::min(static_cast<uint32_t>(chunk.size()), length - at);
        if (quarn_readFlashRegionData(gInstance.handle, region, at, n, chunk.data()) != STATUS_SUCCESS) return false;
        for (size_t i = 0; i + 4 <= n; i += 4) sum += quarn_getLe32(chunk.data() + i);
    }
    if (sum == 0) return true;
    // A chip may program its update number into header word 28 of an image
    // that left the word 0: that form sums to 0 without the word.
    return length >= 32 && sum - quarn_getLe32(header.data() + 28) == 0;
}

bool isValidMFGImgPresent(Region* region) {
    FunctionLog log("isValidMFGImgPresent");
    std::array<uint8_t, mfg::kImageHeaderSize> header{};
    if (quarn_readFlashRegionData(gInstance.handle, region, 0, header.size(), header.data()) != STATUS_SUCCESS)
        return false;
    return mfg::isImageHeader(header);
}

QuarnStatus displayMfgImageVersion(Region* region) {
    FunctionLog log("displayMfgImageVersion");
    gInstance.showProgress = 1;
    struct ProgressOff {
        ~ProgressOff() { gInstance.showProgress = 0; }
    } progressOff;

    // A region smaller than 64 KiB is read to its end, never past it.
    const uint32_t length = region->size != 0 ? std::min(region->size, kPageReadSize) : kPageReadSize;
    std::vector<uint8_t> image(length, 0);
    const QuarnStatus read = quarn_readFlashRegionData(gInstance.handle, region, 0, length, image.data());
    if (read != STATUS_SUCCESS) return read;
    if (gInstance.showProgress) showText(".");

    mfg::PageWalker walker(image, mfg::EndMark::ErasedFlashEnds);
    while (const auto page = walker.next()) {
        if (page->id != kVersionPageId) {
            if (gInstance.showProgress) showText(".");
            continue;
        }
        if (!page->checksumValid() || !page->markerValid()) {
            reportError("displayMfgImageVersion", "Invalid MFG Version Info Page (0xFF0F).\n");
            return STATUS_INVALID_PAGE_ID;
        }
        printText("\n");
        printText("%s", mfgVersionText(page->data).c_str());
        return STATUS_SUCCESS;
    }
    // The pages ended (erased flash, or a page that cannot be one) without
    // the version page: the version is not known, which is a failure.
    messageLog(MORLET_MODULE, LOG_ERROR, 0, "main", DEST_SCREEN_ALWAYS, "%s",
               "MFG image in the specified flash region does not have MFG Version Info Page\n ");
    return STATUS_FAILURE;
}

std::string mfgVersionText(std::span<const uint8_t> data) {
    const PageData p{data};
    std::string text;
    text += textf("\tProduct Id            :\t%02u\n", p.at(0));
    text += textf("\tPlatform Id           :\t%02u\n", p.at(1));
    text += textf("\tFW Version            :\t%02u.%02u.%02u.%02u\n", p.at(4), p.at(5), p.at(6), p.at(7));
    text += textf("\tMFG Version           :\t%02u.%02u\n", p.at(8), p.at(9));
    text += textf("\tPlatform Version      :\t%02u.%02u\n", p.at(10), p.at(11));
    text += "\tProduct Name          :\t" + p.name(16, 20);
    text += "\n\tPlatform Name         :\t" + p.name(36, 20);
    text += "\n";
    return text;
}
