// The library operations that forward to one slot of an instance's chip or
// interface table.
#include <cstdio>

#include "quarn.h"
#include "quarnInternal.h"

// Instance used by the latest XML conversion, null until the first one. quarn_bin2xml and
// quarn_xml2bin overwrite it just before they call their slot and leave it set afterwards. One
// pointer serves the whole process, so conversions for two instances must not overlap.
QuarnInstance* gPtrQuarnHandleXml = nullptr;

namespace {

// Calls one slot of a found instance with the library's own handle and the
// caller's arguments; an empty slot and a failing slot are logged.
template <typename Slot, typename... Args>
QuarnStatus callSlot(const char* op, QuarnInstance* in, Slot QuarnInstance::*slot, const char* slotName,
                     void* QuarnInstance::*libHandle, QuarnStatus noSlot, Args... args) {
    // Calling a null function pointer is undefined, so the slot is tested first. With
    // quarn_hal_resetPhy empty, quarn_resetPhy logs that name and returns its noSlot value,
    // STATUS_NOT_APPLICABLE (2).
    if (in->*slot == nullptr) {
        QUARN_LOG_ERROR(op, "%s is not Mapped **** FAILED ****", slotName);
        return noSlot;
    }
    // Function and library handle are both read from the same instance, and the handle goes in
    // front of the caller's arguments because each slot takes it first. The parentheses around
    // in->*slot are required, since a call binds tighter than ->*.
    const QuarnStatus status = (in->*slot)(in->*libHandle, args...);
    // A failure is recorded but not translated: a slot that returns 45 leaves one log record, and
    // the caller still receives 45.
    if (status != STATUS_SUCCESS) QUARN_LOG_ERROR(op, "%s **** FAILED ****", slotName);
    return status;
}

// One forwarding operation: find the instance, then call its slot.
template <typename Slot, typename... Args>
QuarnStatus forward(const char* op, QuarnInstance* handle, Slot QuarnInstance::*slot, const char* slotName,
                    void* QuarnInstance::*libHandle, QuarnStatus notFound, QuarnStatus noSlot,
                    Args... args) {
    // The caller's handle serves only as a search key here; slots and library handles are read
    // from the instance that the search returns.
    QuarnInstance* in = getQuarnInstance(handle);
    // No record is written here for an unknown handle. The code is the operation's choice: the
    // list queries pass STATUS_INVALID_HANDLE, the image checks STATUS_FAILURE.
    if (in == nullptr) return notFound;
    return callSlot(op, in, slot, slotName, libHandle, noSlot, args...);
}

// For operations that have already found their instance, usually because they check arguments or
// set state before the call. The slot name is made from the same token as the member pointer, so
// the log cannot name a different slot. At least one argument must follow noSlot, or the expansion
// ends in a stray comma.
#define CALL_HAL(op, in, slot, noSlot, ...) \
    callSlot(op, in, &QuarnInstance::slot, #slot, &QuarnInstance::halHandle, noSlot, __VA_ARGS__)

// Does the lookup as well as the call. notFound comes before noSlot and both are plain QuarnStatus
// values, so swapping them compiles without complaint and returns the wrong code.
#define FORWARD_HAL(op, handle, slot, notFound, noSlot, ...)                                     \
    forward(op, handle, &QuarnInstance::slot, #slot, &QuarnInstance::halHandle, notFound, noSlot, \
            __VA_ARGS__)

// Operations that accept no handle at all before searching for it.
bool handleGiven(const char* op, QuarnInstance* handle) {
    // Only null is caught here. A non-null handle may still be unknown, so callers go on to search
    // for it.
    if (handle != nullptr) return true;
    QUARN_LOG_ERROR(op, "Handle is NULL **** FAILED ****");
    return false;
}

}  // namespace

// On success the caller owns the list and releases it with quarn_freeRegionList.
QuarnStatus quarn_getRegions(QuarnInstance* handle, Region** list) {
    constexpr const char* op = "quarn_getRegions";
    QuarnOpScope scope(op);
    return FORWARD_HAL(op, handle, quarn_hal_getRegions, STATUS_INVALID_HANDLE, STATUS_NOT_APPLICABLE, list);
}

// An unknown handle and a null version both give STATUS_FAILURE, but only the null version is
// logged here. No size travels with version, so the caller must provide enough room for the text
// the slot writes.
QuarnStatus quarn_getRegionVersion(QuarnInstance* handle, Region* region, char* version) {
    constexpr const char* op = "quarn_getRegionVersion";
    QuarnOpScope scope(op);
    QuarnInstance* in = getQuarnInstance(handle);
    if (in == nullptr) return STATUS_FAILURE;
    if (version == nullptr) {
        QUARN_LOG_ERROR(op, "Invalid Quarn Version **** FAILED ****");
        return STATUS_FAILURE;
    }
    // An empty slot is reported as STATUS_INVALID_HANDLE (4) by this operation, where its
    // neighbours return STATUS_NOT_APPLICABLE (2).
    return CALL_HAL(op, in, quarn_hal_getRegionVersion, STATUS_INVALID_HANDLE, region,
                       version);
}

// The caller releases the received records with quarn_freeDeviceList.
QuarnStatus quarn_getDevices(QuarnInstance* handle, DeviceRecord** list) {
    constexpr const char* op = "quarn_getDevices";
    QuarnOpScope scope(op);
    return FORWARD_HAL(op, handle, quarn_hal_getDevices, STATUS_INVALID_HANDLE, STATUS_NOT_APPLICABLE, list);
}

// Yields a list that the caller releases with quarn_freePhyList; quarn_getPhy is the variant for a
// single record.
QuarnStatus quarn_getPhys(QuarnInstance* handle, PhyRecord** list) {
    constexpr const char* op = "quarn_getPhys";
    QuarnOpScope scope(op);
    return FORWARD_HAL(op, handle, quarn_hal_getPhys, STATUS_INVALID_HANDLE, STATUS_NOT_APPLICABLE, list);
}

// The record is the caller's own storage, so there is no list to free. The phy number is not
// range-checked here; the slot's answer is returned as it is.
QuarnStatus quarn_getPhy(QuarnInstance* handle, uint32_t phy, PhyRecord* record) {
    constexpr const char* op = "quarn_getPhy";
    QuarnOpScope scope(op);
    return FORWARD_HAL(op, handle, quarn_hal_getPhy, STATUS_INVALID_HANDLE, STATUS_NOT_APPLICABLE, phy,
                       record);
}

// The caller releases the received records with quarn_freePortList.
QuarnStatus quarn_getPorts(QuarnInstance* handle, PortRecord** list) {
    constexpr const char* op = "quarn_getPorts";
    QuarnOpScope scope(op);
    return FORWARD_HAL(op, handle, quarn_hal_getPorts, STATUS_INVALID_HANDLE, STATUS_NOT_APPLICABLE, list);
}

// The table belongs to one phy, and the caller releases it with quarn_freeRouteList.
QuarnStatus quarn_getRouteTable(QuarnInstance* handle, uint32_t phy, RouteEntry** list) {
    constexpr const char* op = "quarn_getRouteTable";
    QuarnOpScope scope(op);
    return FORWARD_HAL(op, handle, quarn_hal_getRouteTable, STATUS_INVALID_HANDLE, STATUS_NOT_APPLICABLE,
                       phy, list);
}

// No length goes with words, so the caller's array must be as large as the slot's output for one
// group.
QuarnStatus quarn_getZonePermissions(QuarnInstance* handle, uint32_t group, uint32_t* words) {
    constexpr const char* op = "quarn_getZonePermissions";
    QuarnOpScope scope(op);
    return FORWARD_HAL(op, handle, quarn_hal_getZonePermissions, STATUS_INVALID_HANDLE,
                       STATUS_NOT_APPLICABLE, group, words);
}

// The phy number reaches the slot unchecked, so any range error has to come from the chip library.
QuarnStatus quarn_resetPhy(QuarnInstance* handle, uint32_t phy) {
    constexpr const char* op = "quarn_resetPhy";
    QuarnOpScope scope(op);
    return FORWARD_HAL(op, handle, quarn_hal_resetPhy, STATUS_INVALID_HANDLE, STATUS_NOT_APPLICABLE, phy);
}

// Null and unknown handles both return STATUS_INVALID_HANDLE, but the null case gets its own log
// record first. resetType is handed on without being interpreted.
QuarnStatus quarn_resetExpander(QuarnInstance* handle, uint8_t resetType) {
    constexpr const char* op = "quarn_resetExpander";
    QuarnOpScope scope(op);
    if (!handleGiven(op, handle)) return STATUS_INVALID_HANDLE;
    return FORWARD_HAL(op, handle, quarn_hal_resetExpander, STATUS_INVALID_HANDLE, STATUS_NOT_APPLICABLE,
                       resetType);
}

QuarnStatus quarn_setSmartCli(QuarnInstance* handle) {
    constexpr const char* op = "quarn_setSmartCli";
    QuarnOpScope scope(op);
    if (!handleGiven(op, handle)) return STATUS_INVALID_HANDLE;
    // This slot takes nothing besides the library handle, so FORWARD_HAL would leave its variable
    // part empty. The template is called directly and the slot name written by hand; it must be
    // kept equal to the member name.
    return forward(op, handle, &QuarnInstance::quarn_hal_setSmartCli, "quarn_hal_setSmartCli",
                   &QuarnInstance::halHandle, STATUS_INVALID_HANDLE, STATUS_NOT_APPLICABLE);
}

// data carries no length, so the caller must supply as many bytes as the slot reads for the given
// selector.
QuarnStatus quarn_setXip(QuarnInstance* handle, const uint8_t* data, uint8_t selector) {
    constexpr const char* op = "quarn_setXip";
    QuarnOpScope scope(op);
    if (!handleGiven(op, handle)) return STATUS_INVALID_HANDLE;
    return FORWARD_HAL(op, handle, quarn_hal_setXip, STATUS_INVALID_HANDLE, STATUS_NOT_APPLICABLE, data,
                       selector);
}

// Separates two handle errors that other operations merge: null gives STATUS_INVALID_ARGUMENT (5),
// a handle that is not found gives STATUS_INVALID_HANDLE (4). Both are logged.
QuarnStatus quarn_downloadRamdebug(QuarnInstance* handle, const char* serialDevice, uint32_t baudChange,
                                   FILE* image, uint8_t verify) {
    constexpr const char* op = "quarn_downloadRamdebug";
    QuarnOpScope scope(op);
    if (!handleGiven(op, handle)) return STATUS_INVALID_ARGUMENT;
    QuarnInstance* in = getQuarnInstance(handle);
    if (in == nullptr) {
        QUARN_LOG_ERROR(op, "Quarn Instance Handle is NULL **** FAILED ****");
        return STATUS_INVALID_HANDLE;
    }
    return CALL_HAL(op, in, quarn_hal_downloadRamdebug, STATUS_NOT_APPLICABLE, serialDevice, baudChange,
                    image, verify);
}

// Both numbers and the pointer are handed to the slot unread, so their meaning and limits are set
// by the chip library.
QuarnStatus quarn_testPhy(QuarnInstance* handle, uint32_t a, uint32_t b, void* pointer) {
    constexpr const char* op = "quarn_testPhy";
    QuarnOpScope scope(op);
    return FORWARD_HAL(op, handle, quarn_hal_testPhy, STATUS_INVALID_HANDLE, STATUS_NOT_APPLICABLE, a, b,
                       pointer);
}

QuarnStatus quarn_testRegion(QuarnInstance* handle) {
    QuarnOpScope scope("quarn_testRegion");
    // No chip library offers a region self-test: a known handle still fails.
    return getQuarnInstance(handle) == nullptr ? STATUS_INVALID_HANDLE : STATUS_FAILURE;
}

// region is not checked for null here; it goes to the slot as given.
QuarnStatus quarn_eraseRegion(QuarnInstance* handle, Region* region) {
    constexpr const char* op = "quarn_eraseRegion";
    QuarnOpScope scope(op);
    return FORWARD_HAL(op, handle, quarn_hal_eraseRegion, STATUS_INVALID_HANDLE, STATUS_NOT_APPLICABLE,
                       region);
}

// Destination file and buffer both travel to the slot, and neither is checked here.
// quarn_readFlashRegionData and quarn_readManufacturingPage use the same slot with a null file and
// a required buffer.
QuarnStatus quarn_uploadRegion(QuarnInstance* handle, Region* region, uint32_t offset, uint32_t length,
                               FILE* destination, uint8_t* buffer) {
    constexpr const char* op = "quarn_uploadRegion";
    QuarnOpScope scope(op);
    return FORWARD_HAL(op, handle, quarn_hal_uploadRegion, STATUS_INVALID_HANDLE, STATUS_NOT_APPLICABLE,
                       region, offset, length, destination, buffer);
}

// Mirror of quarn_uploadRegion: the data comes from source or buffer, which is why buffer is
// const. Offset and length are not compared with region->size at this level.
QuarnStatus quarn_downloadRegion(QuarnInstance* handle, Region* region, uint32_t offset, uint32_t length,
                                 FILE* source, const uint8_t* buffer) {
    constexpr const char* op = "quarn_downloadRegion";
    QuarnOpScope scope(op);
    return FORWARD_HAL(op, handle, quarn_hal_downloadRegion, STATUS_INVALID_HANDLE, STATUS_NOT_APPLICABLE,
                       region, offset, length, source, buffer);
}

// Reads into memory through the upload slot, adding a buffer check and progress steps that
// quarn_uploadRegion does not have.
QuarnStatus quarn_readFlashRegionData(QuarnInstance* handle, Region* region, uint32_t offset,
                                      uint32_t length, uint8_t* buffer) {
    constexpr const char* op = "quarn_readFlashRegionData";
    QuarnOpScope scope(op);
    QuarnInstance* in = getQuarnInstance(handle);
    if (in == nullptr) return STATUS_INVALID_HANDLE;
    // Without a buffer the read would have nowhere to go and yet succeed.
    if (buffer == nullptr) {
        QUARN_LOG_ERROR(op, "Invalid Arguments **** FAILED ****");
        return STATUS_INVALID_ARGUMENT;
    }
    // Decided once before the read, so the two steps below are reported together or not at all,
    // even if quietProgress changes meanwhile. The null tests come first because sharedVars is
    // dereferenced last; without a shared block there is no progress.
    const bool progress = in->progressCallback != nullptr && in->sharedVars != nullptr &&
                          in->sharedVars->quietProgress != 1;
    if (progress) in->progressCallback(1, 0);
    const QuarnStatus status = CALL_HAL(op, in, quarn_hal_uploadRegion, STATUS_NOT_APPLICABLE, region, offset, length,
                                           static_cast<FILE*>(nullptr), buffer);
    // Sent whatever the status is, so a failed read also produces two steps and a progress display
    // keeps its count.
    if (progress) in->progressCallback(1, 0);
    return status;
}

// Stricter than quarn_readFlashRegionData: region, offset and length must be non-zero too, and no
// progress is reported.
QuarnStatus quarn_readManufacturingPage(QuarnInstance* handle, Region* region, uint32_t offset,
                                        uint32_t length, uint8_t* buffer) {
    constexpr const char* op = "quarn_readManufacturingPage";
    QuarnOpScope scope(op);
    // Runs before the search, so a null handle returns STATUS_INVALID_ARGUMENT (5) while an
    // unknown one returns STATUS_INVALID_HANDLE (4). An offset of 0 is refused even with a valid
    // region and length.
    if (handle == nullptr || region == nullptr || offset == 0 || length == 0 || buffer == nullptr) {
        QUARN_LOG_ERROR(op, "Invalid quarn_readManufacturingPage() function argument **** FAILED ****");
        return STATUS_INVALID_ARGUMENT;
    }
    QuarnInstance* in = getQuarnInstance(handle);
    if (in == nullptr) return STATUS_INVALID_HANDLE;
    const QuarnStatus status = CALL_HAL(op, in, quarn_hal_uploadRegion, STATUS_NOT_APPLICABLE, region, offset, length,
                                           static_cast<FILE*>(nullptr), buffer);
    // Narrows every failure to one code: an empty slot (2) and a read error (25) both reach the
    // caller as 1. The log record from callSlot names the slot but not the code.
    return status == STATUS_SUCCESS ? STATUS_SUCCESS : STATUS_FAILURE;
}

// An unknown handle gives STATUS_FAILURE, as in the image checks below. The file goes before the
// region, in the order of the slot's signature.
QuarnStatus quarn_getRegionChecksum(QuarnInstance* handle, FILE* file, Region* region) {
    constexpr const char* op = "quarn_getRegionChecksum";
    QuarnOpScope scope(op);
    return FORWARD_HAL(op, handle, quarn_hal_getRegionChecksum, STATUS_FAILURE, STATUS_NOT_APPLICABLE, file,
                       region);
}

// STATUS_FAILURE for an unknown handle looks the same to the caller as a slot that returned 1;
// only the latter leaves a failure record from callSlot.
QuarnStatus quarn_mfgChecksumValidation(QuarnInstance* handle, FILE* image) {
    constexpr const char* op = "quarn_mfgChecksumValidation";
    QuarnOpScope scope(op);
    return FORWARD_HAL(op, handle, quarn_hal_mfgChecksumValidation, STATUS_FAILURE, STATUS_NOT_APPLICABLE,
                       image);
}

QuarnStatus quarn_mfgImageValidation(QuarnInstance* handle, FILE* image) {
    constexpr const char* op = "quarn_mfgImageValidation";
    QuarnOpScope scope(op);
    return FORWARD_HAL(op, handle, quarn_hal_mfgImageValidation, STATUS_FAILURE, STATUS_NOT_APPLICABLE,
                       image);
}

QuarnStatus quarn_fwImageValidation(QuarnInstance* handle, FILE* image) {
    constexpr const char* op = "quarn_fwImageValidation";
    QuarnOpScope scope(op);
    return FORWARD_HAL(op, handle, quarn_hal_fwImageValidation, STATUS_FAILURE, STATUS_NOT_APPLICABLE,
                       image);
}

// The text goes into the caller's buffer without a size, so it must be large enough for what the
// slot writes.
QuarnStatus quarn_getFwVersion(QuarnInstance* handle, FILE* image, char* version) {
    constexpr const char* op = "quarn_getFwVersion";
    QuarnOpScope scope(op);
    return FORWARD_HAL(op, handle, quarn_hal_getFwVersion, STATUS_FAILURE, STATUS_NOT_APPLICABLE, image,
                       version);
}

// checkedWords is an output of the slot. It is not preset here, so it stays untouched when the
// instance or the slot is missing.
QuarnStatus quarn_fwChecksumValidation(QuarnInstance* handle, FILE* image, uint32_t* checkedWords) {
    constexpr const char* op = "quarn_fwChecksumValidation";
    QuarnOpScope scope(op);
    return FORWARD_HAL(op, handle, quarn_hal_fwChecksumValidation, STATUS_FAILURE, STATUS_NOT_APPLICABLE,
                       image, checkedWords);
}

QuarnStatus quarn_fwExpanderValidation(QuarnInstance* handle, FILE* image) {
    constexpr const char* op = "quarn_fwExpanderValidation";
    QuarnOpScope scope(op);
    return FORWARD_HAL(op, handle, quarn_hal_fwExpanderValidation, STATUS_FAILURE, STATUS_NOT_APPLICABLE,
                       image);
}

QuarnStatus quarn_bootRecordValidation(QuarnInstance* handle, FILE* image) {
    constexpr const char* op = "quarn_bootRecordValidation";
    QuarnOpScope scope(op);
    return FORWARD_HAL(op, handle, quarn_hal_bootRecordValidation, STATUS_FAILURE, STATUS_NOT_APPLICABLE,
                       image);
}

// A null handle returns STATUS_INVALID_ARGUMENT (5), an unknown one STATUS_FAILURE (1). Both leave
// before gPtrQuarnHandleXml is changed.
QuarnStatus quarn_bin2xml(QuarnInstance* handle, const char* templateXml, const char* outputXml,
                          FILE* input) {
    constexpr const char* op = "quarn_bin2xml";
    QuarnOpScope scope(op);
    if (!handleGiven(op, handle)) {
        // The notice goes to standard output in addition to the log record from handleGiven, and
        // the flush makes it appear at once even when the output is buffered.
        std::fputs("quarn_bin2xml: invalid handle\n", stdout);
        std::fflush(stdout);
        return STATUS_INVALID_ARGUMENT;
    }
    QuarnInstance* in = getQuarnInstance(handle);
    if (in == nullptr) return STATUS_FAILURE;
    // The XML engine logs through this instance during the conversion.
    gPtrQuarnHandleXml = in;
    return CALL_HAL(op, in, quarn_hal_bin2xml, STATUS_NOT_APPLICABLE, templateXml,
                       outputXml, input);
}

// Reverse direction of quarn_bin2xml with the same handle checks and return codes; the result goes
// to an open stream instead of a named file.
QuarnStatus quarn_xml2bin(QuarnInstance* handle, const char* xmlFile, FILE* output) {
    constexpr const char* op = "quarn_xml2bin";
    QuarnOpScope scope(op);
    if (!handleGiven(op, handle)) {
        std::fputs("quarn_xml2bin: invalid handle\n", stdout);
        std::fflush(stdout);
        return STATUS_INVALID_ARGUMENT;
    }
    QuarnInstance* in = getQuarnInstance(handle);
    if (in == nullptr) return STATUS_FAILURE;
    // Must be set before the slot runs, or the XML engine would log through the instance of an
    // earlier conversion, or through none.
    gPtrQuarnHandleXml = in;
    return CALL_HAL(op, in, quarn_hal_xml2bin, STATUS_NOT_APPLICABLE, xmlFile, output);
}

// Asks the interface library, not the chip library, so it does not use the HAL macros. The caller
// releases the list with quarn_freeExpanderList.
QuarnStatus quarn_getExpanders(QuarnInstance* handle, ExpanderDescriptor** list) {
    constexpr const char* op = "quarn_getExpanders";
    QuarnOpScope scope(op);
    QuarnInstance* in = getQuarnInstance(handle);
    if (in == nullptr) return STATUS_INVALID_HANDLE;
    // The library-only types have no interface library to ask.
    if (in->quarn_ial_getExpanders == nullptr) {
        QUARN_LOG_ERROR(op, "quarn_ial_getExpanders is not Mapped **** FAILED ****");
        return STATUS_NOT_APPLICABLE;
    }
    // The slot needs ialHandle. Both library handles are void*, so passing halHandle by mistake
    // would compile.
    const QuarnStatus status = in->quarn_ial_getExpanders(in->ialHandle, list);
    if (status != STATUS_SUCCESS) QUARN_LOG_ERROR(op, " quarn_ial_getExpanders **** FAILED ****");
    return status;
}
