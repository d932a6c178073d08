// Gen3 image checks: firmware signature, checksum, product match and
// version of an image file, manufacturing image kind and page checksums,
// and a region's checksum. Every field is read only after the file is known
// to be long enough to hold it.
#include <cstring>
#include <new>
#include <vector>

#include "mfgxml/mfgImage.h"
#include "quarn/quarnBytes.h"
#include "quarnHalVantor.h"
#include "quarnHalVantorRegions.h"

namespace hal_vantor {

namespace {

// Byte offsets of little-endian header words. The second identity word ends at byte 48 and the
// length word at byte 80, so a reader must know that the data reaches that far.
constexpr uint32_t OFF_IDENTITY_1 = 40;
constexpr uint32_t OFF_IDENTITY_2 = 44;
constexpr uint32_t OFF_IMAGE_LENGTH = 76;
// Expected value of the byte at offset 2 of a manufacturing image.
constexpr uint8_t MFG_IMAGE_KIND = 0x10;

// A check slot's instance with its image file read into the instance's
// buffer for as long as the slot runs; empty, with the status set, when the
// handle or the file is no good. The buffer is let go when the slot returns,
// so no check keeps an image-sized copy beside the caller's own.
class ImageScope {
public:
    ImageScope(void* halHandle, FILE* image, const char* fn, const char* copyText, QuarnStatus& rc) {
        HalInstance* inst = getHALInstance(halHandle);
        if (inst == nullptr) {
            rc = STATUS_INVALID_HANDLE;
            return;
        }
        if (image == nullptr) {
            rc = STATUS_INVALID_ARGUMENT;
            return;
        }
        gen3Log(inst->owner, fn, LOG_INFO, "%s", copyText);
        rc = readFileToBuffer(*inst, image);
        inst_ = inst;
        if (rc != STATUS_SUCCESS) {
            gen3Log(inst->owner, fn, LOG_ERROR, "%s **** FAILED ****", copyText);
            releaseFileBuffer(*inst_);
            inst_ = nullptr;
        }
    }
    ~ImageScope() {
        if (inst_ != nullptr) releaseFileBuffer(*inst_);
    }
    ImageScope(const ImageScope&) = delete;
    ImageScope& operator=(const ImageScope&) = delete;

    explicit operator bool() const { return inst_ != nullptr; }
    HalInstance* operator->() const { return inst_; }
    HalInstance& operator*() const { return *inst_; }

private:
    HalInstance* inst_ = nullptr;
};

// Sums little-endian words modulo 2^32; an image is good when its checksum word brings the total
// to 0. For example, 0x00000001 and 0xFFFFFFFF wrap to 0. The caller must guarantee 4 * words
// readable bytes, and zero words also give 0.
uint32_t wordSum(const uint8_t* bytes, size_t words) {
    uint32_t sum = 0;
    for (size_t i = 0; i < words; ++i) sum += quarn_getLe32(bytes + 4 * i);
    return sum;
}

bool hasSignatures(const HalInstance& inst) {
    // The third signature word occupies bytes 12 to 15, hence 16 bytes. The word at offset 0 is
    // not compared.
    if (inst.cachedSize < 16) return false;
    const uint8_t* b = inst.cachedData.data();
    return quarn_getLe32(b + 4) == FW_SIGNATURE_1 && quarn_getLe32(b + 8) == FW_SIGNATURE_2 && quarn_getLe32(b + 12) == FW_SIGNATURE_3;
}

// Gives the first region of class REGION_FLASH in list order, or nullptr when the list has none.
// The result points into the owner's list and is not a copy.
Region* wholeFlashRegion(const QuarnInstance* owner) {
    for (Region* r = owner->regionList; r != nullptr; r = r->next)
        if (r->regionClass == REGION_FLASH) return r;
    return nullptr;
}

}  // namespace

QuarnStatus quarn_hal_fwExpanderValidation(void* halHandle, FILE* image) {
    static const char* const fn = "quarn_hal_fwExpanderValidation";
    QuarnStatus rc;
    ImageScope inst(halHandle, image, fn, "Copying File to Buffer", rc);
    if (!inst) return rc;
    if (!hasSignatures(*inst)) {
        gen3Log(inst->owner, fn, LOG_ERROR, "Validating the Firmware signature **** FAILED ****");
        return STATUS_FAILURE;
    }
    gen3Log(inst->owner, fn, LOG_INFO, "Validating the Firmware signature SUCCESS");
    return STATUS_SUCCESS;
}

QuarnStatus quarn_hal_fwChecksumValidation(void* halHandle, FILE* image, uint32_t* checkedWords) {
    static const char* const fn = "quarn_hal_fwChecksumValidation";
    QuarnStatus rc;
    ImageScope inst(halHandle, image, fn, "Copying File to Buffer", rc);
    if (!inst) return rc;
    const uint32_t size = inst->cachedSize;
    // A file too short for a header is no image; a stated length shorter
    // than the header would let a sum over a few words (or none) pass, and
    // a file shorter than its stated length is a cut-off image.
    if (size < FLASH_HEADER_BYTES) {
        gen3Log(inst->owner, fn, LOG_ERROR, "Image is too short to hold a firmware header **** FAILED ****");
        gen3Log(inst->owner, fn, LOG_ERROR, "Firmware Checksum validation **** FAILED ****");
        return STATUS_FAILURE;
    }
    const uint32_t stated = quarn_getLe32(inst->cachedData.data() + OFF_IMAGE_LENGTH);
    if (stated != 0xFFFFFFFF && (stated < FLASH_HEADER_BYTES || stated > size)) {
        gen3Log(inst->owner, fn, LOG_ERROR, "Image length 0x%08x in the header does not fit the file of %u bytes",
                stated, size);
        gen3Log(inst->owner, fn, LOG_ERROR, "Firmware Checksum validation **** FAILED ****");
        return STATUS_FAILURE;
    }
    uint32_t words = size / 4;
    if (stated != 0xFFFFFFFF && size > stated) {
        words = stated / 4;
        if (checkedWords != nullptr) *checkedWords = words;
    }
    if (wordSum(inst->cachedData.data(), words) != 0) {
        gen3Log(inst->owner, fn, LOG_ERROR, "Firmware Checksum validation **** FAILED ****");
        return STATUS_FAILURE;
    }
    gen3Log(inst->owner, fn, LOG_INFO, "Firmware Checksum validation Passed");
    return STATUS_SUCCESS;
}

QuarnStatus quarn_hal_fwImageValidation(void* halHandle, FILE* image) {
    static const char* const fn = "quarn_hal_fwImageValidation";
    QuarnStatus rc;
    ImageScope inst(halHandle, image, fn, "Copying File to Buffer", rc);
    if (!inst) return rc;
    QuarnInstance* owner = inst->owner;
    Region* flash = wholeFlashRegion(owner);
    if (flash == nullptr || owner->quarn_ial_uploadRegion == nullptr) return STATUS_NOT_SUPPORTED_ON_INTERFACE;
    if (inst->cachedSize < OFF_IDENTITY_2 + 4) {
        gen3Log(owner, fn, LOG_ERROR, "Firmware image validation **** FAILED ****");
        return STATUS_FAILURE;
    }
    uint8_t header[FLASH_HEADER_BYTES] = {};
    gen3Log(owner, fn, LOG_INFO, "Reading %d bytes at 0x%08x offset", static_cast<int>(FLASH_HEADER_BYTES), 0u);
    rc = owner->quarn_ial_uploadRegion(owner->ialHandle, flash, 0, FLASH_HEADER_BYTES, nullptr, header);
    if (rc != STATUS_SUCCESS) {
        gen3Log(owner, fn, LOG_ERROR, "Reading %d bytes at 0x%08x offset **** FAILED ****",
                static_cast<int>(FLASH_HEADER_BYTES), 0u);
        return rc;
    }
    const uint8_t* img = inst->cachedData.data();
    if (quarn_getLe32(img + OFF_IDENTITY_1) != quarn_getLe32(header + OFF_IDENTITY_1) ||
        quarn_getLe32(img + OFF_IDENTITY_2) != quarn_getLe32(header + OFF_IDENTITY_2)) {
        gen3Log(owner, fn, LOG_ERROR, "Firmware image validation **** FAILED ****");
        return STATUS_FAILURE;
    }
    gen3Log(owner, fn, LOG_INFO, "Firmware image validation Passed");
    return STATUS_SUCCESS;
}

QuarnStatus quarn_hal_getFwVersion(void* halHandle, FILE* image, char* version) {
    static const char* const fn = "quarn_hal_getFwVersion";
    if (version == nullptr) return getHALInstance(halHandle) == nullptr ? STATUS_INVALID_HANDLE : STATUS_INVALID_ARGUMENT;
    QuarnStatus rc;
    ImageScope inst(halHandle, image, fn, "Copying file to buffer", rc);
    if (!inst) return rc;
    if (inst->cachedSize < FLASH_HEADER_BYTES) {
        gen3Log(inst->owner, fn, LOG_ERROR, "Image is too short to hold a firmware header **** FAILED ****");
        return STATUS_FAILURE;
    }
    const FlashHeader h = parseFlashHeader(std::span<const uint8_t>(inst->cachedData.data(), FLASH_HEADER_BYTES));
    quarn_copyText(version, VERSION_TEXT_LEN, formatVersion(h).c_str());
    return STATUS_SUCCESS;
}

QuarnStatus quarn_hal_getRegionChecksum(void* halHandle, FILE* file, Region* region) {
    static const char* const fn = "quarn_hal_getRegionChecksum";
    if (region == nullptr) return getHALInstance(halHandle) == nullptr ? STATUS_INVALID_HANDLE : STATUS_INVALID_ARGUMENT;
    QuarnStatus rc;
    ImageScope inst(halHandle, file, fn, "Copying file to Buffer", rc);
    if (!inst) return rc;
    QuarnInstance* owner = inst->owner;
    if (owner->quarn_ial_uploadRegion == nullptr) return STATUS_NOT_SUPPORTED_ON_INTERFACE;
    const uint32_t rounded = static_cast<uint32_t>(inst->cachedData.size());
    inst->cachedSize = rounded;
    if (rounded == 0) return STATUS_SUCCESS;
    std::vector<uint8_t> bytes;
    try {
        bytes.assign(rounded, 0);
    } catch (const std::bad_alloc&) {
        gen3Log(owner, fn, LOG_ERROR, "Unable to allocate %d bytes of memory **** FAILED ****", static_cast<int>(rounded));
        return STATUS_NO_MEMORY;
    }
    gen3Log(owner, fn, LOG_INFO, "Reading %d bytes at 0x00000000 offset", static_cast<int>(rounded));
    rc = owner->quarn_ial_uploadRegion(owner->ialHandle, region, 0, rounded, nullptr, bytes.data());
    if (rc != STATUS_SUCCESS) {
        gen3Log(owner, fn, LOG_ERROR, "Reading %d bytes at 0x00000000 offset **** FAILED ****", static_cast<int>(rounded));
        return rc;
    }
    if (wordSum(bytes.data(), rounded / 4) != 0) {
        gen3Log(owner, fn, LOG_ERROR, "Region Checksum **** FAILED ****");
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

QuarnStatus quarn_hal_mfgImageValidation(void* halHandle, FILE* image) {
    static const char* const fn = "quarn_hal_mfgImageValidation";
    QuarnStatus rc;
    ImageScope inst(halHandle, image, fn, "Copying File to Buffer", rc);
    if (!inst) return rc;
    std::rewind(image);
    if (inst->cachedSize < 3 || inst->cachedData[2] != MFG_IMAGE_KIND) {
        gen3Log(inst->owner, fn, LOG_ERROR, "Mfg image validation **** FAILED ****");
        return STATUS_FAILURE;
    }
    gen3Log(inst->owner, fn, LOG_INFO, "Mfg image validation Successful");
    return STATUS_SUCCESS;
}

QuarnStatus quarn_hal_mfgChecksumValidation(void* halHandle, FILE* image) {
    static const char* const fn = "quarn_hal_mfgChecksumValidation";
    QuarnStatus rc;
    ImageScope inst(halHandle, image, fn, "Copying File to Buffer", rc);
    if (!inst) return rc;
    // In a file an erased-flash end mark is a fault, not the end of the pages.
    mfg::PageWalker walker(std::span<const uint8_t>(inst->cachedData.data(), inst->cachedSize), mfg::EndMark::Fault);
    while (const auto page = walker.next()) {
        if (!page->checksumValid() || !mfg::isValidPageId(page->id)) {
            gen3Log(inst->owner, fn, LOG_ERROR, "Checksum validation **** FAILED ****");
            return STATUS_FAILURE;
        }
    }
    if (walker.stop() != mfg::WalkStop::EndOfData) {
        gen3Log(inst->owner, fn, LOG_ERROR, "Checksum validation **** FAILED ****");
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

}  // namespace hal_vantor
