// Reading one manufacturing page from the expander and applying it to the
// expander descriptor.
#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "clparser.h"
#include "messages.h"
#include "mfgxml/mfgImage.h"
#include "quarn/quarnBytes.h"
#include "run.h"

namespace {

// Fetches one manufacturing page and copies what it says into the first expander descriptor: a
// product name or an enclosure ID. readMfgInfo finds the region and picks one of two routes by
// interface type: asking the firmware for the page by its ID, or reading the start of the region
// and searching it. Both routes end in populatePageData, which gets the page's data without its
// header and checks that it is long enough. The handle, the descriptor and the progress flag are
// shared through gInstance.
constexpr uint32_t kPageReadSize = 65536;
constexpr size_t kProductNameOffset = 8;
constexpr size_t kProductNameLength = 16;

// Applies the page's data; pages too short for their fields are refused.
QuarnStatus populatePageData(uint16_t pageId, std::span<const uint8_t> data) {
    ExpanderDescriptor* expander = gInstance.expanderList;
    // With no descriptor there is nothing to fill in, and the page still counts as read.
    if (expander == nullptr) return STATUS_SUCCESS;
    if (pageId == PAGE_IDENTITY) {
        if (data.size() < kProductNameOffset + kProductNameLength) return STATUS_INVALID_PAGE_ID;
        std::string product;
        for (size_t i = 0; i < kProductNameLength; ++i) {
            const char c = static_cast<char>(data[kProductNameOffset + i]);
            // The name ends at the first blank or NUL, so "AB12" padded with blanks gives "AB12";
            // a name filling all 16 bytes needs no terminator.
            if (c == ' ' || c == '\0') break;
            product += c;
        }
        if (expander->familyCode == FAMILY_OSTREL_SWITCH) {
            quarn_copyText(expander->typeName, product.c_str());
        } else if (expander->familyCode == FAMILY_OSTREL || expander->familyCode == FAMILY_VANTOR ||
                   expander->familyCode == FAMILY_SKIV) {
            // The old name is copied out first because the new text is built from it and then
            // overwrites it; strnlen keeps the copy inside the field. Product "P1" over "T2" gives
            // "P1 (T2)", and applying the page again would nest the names further.
            const std::string old(expander->typeName, strnlen(expander->typeName, sizeof expander->typeName));
            quarn_copyText(expander->typeName, (product + " (" + old + ")").c_str());
        }
    } else if (pageId == PAGE_ENCLOSURE_ID || pageId == PAGE_ENCLOSURE_ID_ALT) {
        if (data.size() < 8) return STATUS_INVALID_PAGE_ID;
        // The high word comes first, but each word is little-endian: bytes 01 00 00 00 02 00 00 00
        // give 0x0000000100000002.
        expander->enclosureLogicalId =
            static_cast<uint64_t>(quarn_getLe32(data.data())) << 32 | quarn_getLe32(data.data() + 4);
    }
    // Other page IDs also end here: they succeed and leave the descriptor unchanged.
    return STATUS_SUCCESS;
}

// Over the smart CLI the firmware hands out one page by its ID.
QuarnStatus readPageOverCli(Region* region, uint16_t pageId) {
    // The page ID fills the upper 16 bits and 512 the lower ones: page 0x0102 gives 0x01020200.
    // Even ID 0xFFFF fits in 32 bits.
    const uint32_t offset = static_cast<uint32_t>(pageId) * 65536u + 512u;
    std::vector<uint8_t> buffer(kPageReadSize, 0);
    logInfo("readMfgInfo", "Reading Manufacturing Page (0x%x) ", pageId);
    logInfo("readMfgInfo", "Reading %d bytes of Page header", 4);
    if (quarn_readManufacturingPage(gInstance.handle, region, offset, 4, buffer.data()) != STATUS_SUCCESS) {
        logWarn("readMfgInfo", "Reading %d bytes of Page header **** FAILED ****", 4);
        logWarn("readMfgInfo", "Manufacturing Page (0x%x) not found.", pageId);
        return STATUS_FAILURE;
    }
    // The length counts itself, the ID and the data.
    const uint32_t length = static_cast<uint32_t>(buffer[0]) | static_cast<uint32_t>(buffer[1]) << 8;
    // A length below 4 would make length - 4 wrap around in the subspan below, and 0xFFFF is what
    // erased flash reads as. The largest length left, 65534, still fits the buffer.
    if (length < 4 || length == 0xFFFF) {
        logWarn("readMfgInfo", "Manufacturing Page (0x%x) not found.", pageId);
        return STATUS_FAILURE;
    }
    // Reads again from the same offset, so the 4 header bytes land at the start of the buffer once
    // more and are skipped when the data is handed on.
    if (quarn_readManufacturingPage(gInstance.handle, region, offset, length, buffer.data()) != STATUS_SUCCESS) {
        logWarn("readMfgInfo", "Reading %d bytes at 0x%08x offset **** FAILED ****", static_cast<int>(length), offset);
        return STATUS_FAILURE;
    }
    return populatePageData(pageId, std::span<const uint8_t>(buffer).subspan(4, length - 4));
}

// Other interfaces read the region's first 64 KiB and walk its pages.
QuarnStatus readPageFromFlash(Region* region, uint16_t pageId) {
    uint8_t header[mfg::kImageHeaderSize] = {};
    const QuarnStatus read = quarn_readFlashRegionData(gInstance.handle, region, 0, sizeof header, header);
    if (gInstance.showProgress) showText(".");
    // Checking the small header first spares the large read when the region holds no manufacturing
    // image.
    if (read != STATUS_SUCCESS || !mfg::isImageHeader(header)) return STATUS_FAILURE;

    // A region smaller than 64 KiB is read to its end, never past it.
    const uint32_t length = region->size != 0 ? std::min(region->size, kPageReadSize) : kPageReadSize;
    std::vector<uint8_t> image(length, 0);
    if (quarn_readFlashRegionData(gInstance.handle, region, 0, length, image.data()) != STATUS_SUCCESS)
        return STATUS_FAILURE;
    if (gInstance.showProgress) showText(".");

    const auto page = mfg::findPage(image, pageId, mfg::EndMark::ErasedFlashEnds);
    if (!page) return STATUS_FAILURE;
    // A page that is present but damaged gets a different status from one that is not found.
    if (!page->markerValid() || !page->checksumValid()) return STATUS_INVALID_PAGE_ID;
    return populatePageData(pageId, page->data);
}

}  // namespace

QuarnStatus readMfgInfo(uint32_t regionClass, uint32_t regionIndex, uint16_t pageId) {
    FunctionLog log("readMfgInfo");
    // For this family the caller's page ID is ignored, whatever it was.
    if (gInstance.expanderList != nullptr && gInstance.expanderList->familyCode == FAMILY_OSTREL)
        pageId = PAGE_IDENTITY_OSTREL;
    Region* region = findRegion(regionClass, regionIndex);
    if (region == nullptr) return STATUS_FAILURE;
    gInstance.showProgress = 1;
    const QuarnStatus result = gInstance.interfaceType == INTERFACE_CLI ? readPageOverCli(region, pageId)
                                                                          : readPageFromFlash(region, pageId);
    gClParser.flags |= OPT_QUIET;
    gInstance.showProgress = 0;
    return result;
}
