// Instance lifecycle: the one-time library set-up, quarn_open, quarn_close
// and the release of an instance.
#include <cstdio>
#include <new>

#include "lib.h"
#include "quarn.h"
#include "quarnInternal.h"

// Opening builds an instance in stages: one-time library set-up, then the interface library, then
// the chip library chosen by the first expander's family, and last the entry in
// gQuarnInstanceList. The library-only types skip the interface stage. A stage that fails simply
// returns, leaving what it acquired in the instance, and quarn_open hands that to freeResources,
// which copes with any degree of completion. Later calls validate a handle by finding it in the
// list, and quarn_close unlinks it before releasing it.
LinkedList* gQuarnInstanceList = nullptr;
uint32_t gFlags = 0;
// The three bits together make 0x7, the only value of these flags with which quarn_open goes on.
const uint32_t gFlagsRef = QUARN_FLAG_SETUP_DONE | QUARN_FLAG_LIBS_REGISTERED | QUARN_FLAG_LIST_CREATED;

namespace {

constexpr const char* kOpen = "quarn_open";

// Registers the built-in libraries and creates the instance list, once per
// process; the outcome is final even when a step failed.
void setUpOnce() {
    if (gFlags & QUARN_FLAG_SETUP_DONE) return;
    // A failed registration leaves this bit clear. gFlags then ends as 0x1 | 0x4 = 0x5, and each
    // later quarn_open is refused with STATUS_NOT_INITIALIZED until quarn_resetLibrary clears the
    // flags.
    if (registerLibs() == 0) gFlags |= QUARN_FLAG_LIBS_REGISTERED;
    gQuarnInstanceList = ll_new();
    if (gQuarnInstanceList != nullptr) {
        gFlags |= QUARN_FLAG_LIST_CREATED;
    } else {
        QUARN_LOG_ERROR(kOpen, "Quarn Instance creation **** FAILED ****");
    }
    gFlags |= QUARN_FLAG_SETUP_DONE;
}

// Serial and monitor share one library; the interfaceType stored in the instance is what still
// tells them apart. Types with no interface library give nullptr, which openInterface reports as a
// load failure.
const char* ialName(uint32_t type) {
    switch (type) {
    case INTERFACE_INBAND: return "IAL-SAS";
    case INTERFACE_SERIAL: return "IAL-COM";
    case INTERFACE_CLI: return "IAL-CLI";
    case INTERFACE_ETHERNET: return "IAL-TCP";
    case INTERFACE_MONITOR: return "IAL-COM";
    default: return nullptr;
    }
}

// There is no upper limit: 1.0 and 2.3 pass, 0.9 does not. Negative numbers are refused too.
bool versionAccepted(int8_t major, int8_t minor) { return major >= 1 && minor >= 0; }

// Statuses after which the chip library is open and the instance stays usable, though two of them
// report a problem. openChip, openInstance and quarn_open must all use this same test; if they
// disagreed, an instance already in the list could be freed, or a failed one handed out.
bool keepsInstance(QuarnStatus status) {
    return status == STATUS_SUCCESS || status == STATUS_DYNAMIC_REGIONS_FAILED ||
           status == STATUS_NO_VALID_FIRMWARE;
}

// Opens the interface library and asks it for the expanders it reaches.
// `*family` receives the first expander's family code; the descriptor list
// goes to `expanders` (or is released here when the caller wants none).
QuarnStatus openInterface(QuarnInstance* in, uint32_t type, InterfaceArg argument,
                          ExpanderDescriptor** expanders, uint32_t* family, bool* baudChange) {
    const char* name = ialName(type);
    if (name == nullptr) {
        QUARN_LOG_ERROR(kOpen, "Loading %s IAL library **** FAILED ****", "");
        return STATUS_IAL_LOAD_FAILED;
    }
    in->interfaceType = type;
    if (libOpen(name, &in->ial) != LIB_OK) {
        // Null marks that there is nothing to close, because freeResources calls libClose on any
        // non-null value.
        in->ial = nullptr;
        QUARN_LOG_ERROR(kOpen, "Loading %s IAL library **** FAILED ****", name);
        return STATUS_IAL_LOAD_FAILED;
    }
    // Must come before the version and open calls, which go through the function pointers it fills
    // in.
    if (mapIalVectors(in) != STATUS_SUCCESS) {
        QUARN_LOG_ERROR(kOpen, "Mapping %s library **** FAILED ****", name);
        return STATUS_IAL_MAP_FAILED;
    }
    int8_t major = 0;
    int8_t minor = 0;
    if (in->quarn_ial_version(&major, &minor) != STATUS_SUCCESS) {
        QUARN_LOG_ERROR(kOpen, "Retrieving %s version **** FAILED ****", name);
        return STATUS_IAL_VERSION_FAILED;
    }
    if (!versionAccepted(major, minor)) {
        QUARN_LOG_ERROR(kOpen, "Incompatible %s version **** FAILED ****", name);
        return STATUS_IAL_INCOMPATIBLE;
    }

    QuarnStatus status = in->quarn_ial_open(in, argument, &in->ialHandle);
    // In-band gets exactly one more attempt, whatever the first error was. If the second succeeds,
    // control goes on to the expander query as after a normal open.
    if (status != STATUS_SUCCESS && type == INTERFACE_INBAND) {
        QUARN_LOG_INFO(kOpen, "quarn_ial_open -- retrying on IB error");
        status = in->quarn_ial_open(in, argument, &in->ialHandle);
        if (status != STATUS_SUCCESS) {
            QUARN_LOG_ERROR(kOpen, "quarn_ial_open **** retry FAILED ****");
            return STATUS_IAL_OPEN_FAILED;
        }
    } else if (status == STATUS_BAUD_CHANGE_REQUIRED) {
        // This status counts as opened: the expanders are still queried and the chip library is
        // still opened. The need for a rate change is only noted, and quarn_open reports it at the
        // end.
        QUARN_LOG_INFO(kOpen, "Modifying UART baudrate before ramdebug image download since "
                              "bootstrap is present in RAM.");
        *baudChange = true;
    } else if (status != STATUS_SUCCESS) {
        QUARN_LOG_ERROR(kOpen, "quarn_ial_open **** FAILED ****");
        // STATUS_RESET_REQUIRED is passed on so the caller can tell it from an ordinary failure;
        // other errors become STATUS_IAL_OPEN_FAILED.
        return status == STATUS_RESET_REQUIRED ? STATUS_RESET_REQUIRED : STATUS_IAL_OPEN_FAILED;
    }

    ExpanderDescriptor* list = nullptr;
    status = in->quarn_ial_getExpanders(in->ialHandle, &list);
    // The family code and the presence of a list are read now because the list may be freed just
    // below.
    const uint32_t firstFamily = list != nullptr ? list->familyCode : 0;
    const bool reached = list != nullptr;
    // The caller owns the descriptors from the moment they exist.
    if (expanders != nullptr) {
        *expanders = list;
    } else {
        quarn_freeExpanderList(list);
    }
    // Tested only after the list has been handed over or freed, so descriptors returned along with
    // an error are not lost.
    if (status != STATUS_SUCCESS) {
        QUARN_LOG_ERROR(kOpen, "quarn_ial_getExpanders **** FAILED ****");
        std::fputs("**** Quarn is unable to get Expanders detail  FAILED****\n", stdout);
        std::fflush(stdout);
        return STATUS_API_FAILED;
    }
    // An interface that reaches no expander leaves nothing to open a chip
    // library for.
    if (!reached) {
        QUARN_LOG_ERROR(kOpen, "No expander reached through the interface **** FAILED ****");
        return STATUS_EXPANDER_LIST_UNAVAILABLE;
    }
    *family = firstFamily;
    return STATUS_SUCCESS;
}

// Chooses, maps, checks and opens the chip library for `family`.
QuarnStatus openChip(QuarnInstance* in, uint32_t family) {
    const char* name = nullptr;
    // Related families share a library, so the family code itself is still passed to mapHalVectors
    // and quarn_hal_open. For example, FAMILY_VANTOR and FAMILY_SKIV both load HAL-Vantor.
    switch (family) {
    case FAMILY_TOLM:
        QUARN_LOG_INFO(kOpen, "Opening TOLM HAL Library");
        name = "HAL-Tolm";
        break;
    case FAMILY_OSTREL:
    case FAMILY_OSTREL_SWITCH:
        QUARN_LOG_INFO(kOpen, "Opening OSTREL HAL Library");
        name = "HAL-Ostrel";
        break;
    case FAMILY_VANTOR:
    case FAMILY_SKIV:
        QUARN_LOG_INFO(kOpen, "Opening GEN3 HAL Library");
        name = "HAL-Vantor";
        break;
    default:
        QUARN_LOG_ERROR(kOpen, " Invalid Expander Type **** FAILED ****");
        return STATUS_INVALID_EXPANDER_TYPE;
    }
    if (libOpen(name, &in->hal) != LIB_OK) {
        // As with the interface library, null keeps freeResources from closing a library that was
        // not opened.
        in->hal = nullptr;
        QUARN_LOG_ERROR(kOpen, "Loading HAL library **** FAILED ****");
        return STATUS_HAL_LOAD_FAILED;
    }
    if (mapHalVectors(in, family) != STATUS_SUCCESS) {
        QUARN_LOG_ERROR(kOpen, "Mapping HAL library **** FAILED ****");
        return STATUS_HAL_MAP_FAILED;
    }
    int8_t major = 0;
    int8_t minor = 0;
    if (in->quarn_hal_version(&major, &minor) != STATUS_SUCCESS) {
        QUARN_LOG_ERROR(kOpen, "Retrieving HAL version **** FAILED ****");
        return STATUS_HAL_VERSION_FAILED;
    }
    if (!versionAccepted(major, minor)) {
        QUARN_LOG_ERROR(kOpen, "Incompatible HAL version **** FAILED ****");
        return STATUS_HAL_INCOMPATIBLE;
    }
    const QuarnStatus status = in->quarn_hal_open(in, &in->halHandle, family);
    if (!keepsInstance(status)) {
        QUARN_LOG_ERROR(kOpen, "quarn_hal_open **** FAILED ****");
        return STATUS_HAL_OPEN_FAILED;
    }
    // The two kept problem statuses travel unchanged to the caller of quarn_open, which gets a
    // handle along with them.
    return status;
}

// The interface must come first, since its first expander supplies the family that selects the
// chip library. Nothing is undone here on failure; quarn_open releases the partly built instance.
QuarnStatus openInstance(QuarnInstance* in, uint32_t type, InterfaceArg argument,
                         ExpanderDescriptor** expanders, bool* baudChange) {
    uint32_t family = 0;
    if (type == INTERFACE_LIB_OSTREL || type == INTERFACE_LIB_GEN3) {
        // Library only: no interface, the family is implied by the type. The
        // chip library sees only the family code, so no descriptor is made.
        family = type == INTERFACE_LIB_OSTREL ? FAMILY_OSTREL : FAMILY_VANTOR;
    } else {
        const QuarnStatus status = openInterface(in, type, argument, expanders, &family, baudChange);
        if (status != STATUS_SUCCESS) return status;
    }

    const QuarnStatus status = openChip(in, family);
    if (!keepsInstance(status)) return status;
    // Listing is the last step, so getQuarnInstance can find only instances whose chip library is
    // open. If it fails, STATUS_NO_MEMORY is not a kept status and quarn_open closes everything
    // again.
    if (ll_add(gQuarnInstanceList, in, 0, LL_TAIL) != LL_OK) {
        QUARN_LOG_ERROR(kOpen, "Memory Allocation **** FAILED ****");
        return STATUS_NO_MEMORY;
    }
    return status;
}

}  // namespace

QuarnStatus freeResources(QuarnInstance* in) {
    if (in == nullptr) return STATUS_SUCCESS;
    // The XML engine logs through the instance recorded by the last XML
    // conversion; once that instance is gone, nothing may reach it.
    if (gPtrQuarnHandleXml == in) gPtrQuarnHandleXml = nullptr;
    quarn_freeRegionList(in->regionList);
    in->regionList = nullptr;
    if (in->halHandle != nullptr && in->quarn_hal_close != nullptr) in->quarn_hal_close(in->halHandle);
    in->halHandle = nullptr;
    if (in->hal != nullptr) libClose(in->hal);
    // An interface that could not leave its line as the next open expects
    // it (a serial console left at another speed) says so through its close.
    QuarnStatus closed = STATUS_SUCCESS;
    if (in->ialHandle != nullptr && in->quarn_ial_close != nullptr) closed = in->quarn_ial_close(in->ialHandle);
    in->ialHandle = nullptr;
    if (in->ial != nullptr) libClose(in->ial);
    delete in;
    return closed;
}

// Only addresses are compared and the handle is never dereferenced, so a pointer to an instance
// already deleted can be checked. Returning from inside the loop is what leaves the cursor on the
// match, as quarn_close requires.
QuarnInstance* getQuarnInstance(QuarnInstance* handle) {
    if (handle != nullptr && gQuarnInstanceList != nullptr) {
        for (int rc = ll_moveFirst(gQuarnInstanceList); rc == LL_OK; rc = ll_moveNext(gQuarnInstanceList)) {
            void* data = nullptr;
            if (ll_get(gQuarnInstanceList, &data, nullptr) != LL_OK) break;
            if (data == handle) return handle;
        }
    }
    QUARN_LOG_ERROR("getQuarnInstance", "Unable to find QUARN instance **** FAILED ****");
    return nullptr;
}

QuarnStatus quarn_open(uint32_t type, InterfaceArg argument, QuarnInstance** handle,
                       QuarnProgressCallback callback, ExpanderDescriptor** expanders) {
    QuarnOpScope scope(kOpen);
    if (type > INTERFACE_DECODE) {
        QUARN_LOG_ERROR(kOpen, "Invalid interface **** FAILED ****");
        return STATUS_INVALID_ARGUMENT;
    }
    // Cleared before anything can fail, so afterwards a non-null value means there are descriptors
    // for the caller to release.
    if (expanders != nullptr) *expanders = nullptr;
    // Failures from here on go through this helper, so the caller's handle does not keep an old
    // value.
    auto fail = [handle](QuarnStatus status) {
        if (handle != nullptr) *handle = nullptr;
        return status;
    };

    setUpOnce();
    if ((gFlags & gFlagsRef) != gFlagsRef) {
        QUARN_LOG_ERROR(kOpen, "Quarn library initialization **** FAILED ****");
        return fail(STATUS_NOT_INITIALIZED);
    }

    // The library-only types take no argument. Every type needs somewhere to
    // put the handle: an instance nobody can reach could never be closed.
    const bool libraryOnly = type == INTERFACE_LIB_OSTREL || type == INTERFACE_LIB_GEN3;
    // In-band is the one interface type that may be opened without an argument.
    const bool needsArgument = type != INTERFACE_INBAND && !libraryOnly;
    // INTERFACE_DECODE passes the range check at the top, being its upper limit, but no instance
    // can be opened for it.
    if (type == INTERFACE_DECODE || handle == nullptr || (needsArgument && argument.text == nullptr)) {
        QUARN_LOG_ERROR(kOpen, "Invalid interface **** FAILED ****");
        return fail(STATUS_INVALID_ARGUMENT);
    }

    // The empty braces start the pointers at null, and freeResources depends on that to tell which
    // stages were reached.
    auto* in = new (std::nothrow) QuarnInstance{};
    if (in == nullptr) {
        QUARN_LOG_ERROR(kOpen, "Memory allocation 0f %d bytes for Quarn Instance **** FAILED ****",
                        static_cast<int>(sizeof(QuarnInstance)));
        return fail(STATUS_NO_MEMORY);
    }
    // These members are set before openInstance because the interface and chip libraries receive
    // the instance while they open and log through messageLog.
    in->messageLog = quarn_messageLog;
    in->progressCallback = callback;
    in->strIgnoreCaseStr = quarn_strIgnoreCaseStr;
    in->sharedVars = &gSharedVars;
    in->xsdPath = gSharedVars.xsdPath;
    in->hostText = gSharedVars.hostText;
    in->setSelector = gSharedVars.setSelector;

    bool baudChange = false;
    const QuarnStatus status = openInstance(in, type, argument, expanders, &baudChange);
    if (!keepsInstance(status)) {
        // A plain delete would leave libraries and handles open, as the failure may have come at
        // any stage.
        freeResources(in);
        return fail(status);
    }
    *handle = in;
    // A kept problem status takes precedence over the rate change: with STATUS_NO_VALID_FIRMWARE
    // and baudChange both set, the caller sees only STATUS_NO_VALID_FIRMWARE.
    return status == STATUS_SUCCESS && baudChange ? STATUS_BAUD_CHANGE_REQUIRED : status;
}

QuarnStatus quarn_close(QuarnInstance* handle) {
    QuarnOpScope scope("quarn_close");
    if (getQuarnInstance(handle) == nullptr) return STATUS_INVALID_HANDLE;
    // getQuarnInstance left the cursor on the instance's node.
    if (ll_remove(gQuarnInstanceList, LL_CURSOR) != LL_OK) {
        QUARN_LOG_ERROR("quarn_close", "Removing Quarn instance **** FAILED ****");
        return STATUS_FAILURE;
    }
    // The instance is gone either way; a failed interface close is a
    // failure of the close.
    if (freeResources(handle) != STATUS_SUCCESS) {
        QUARN_LOG_ERROR("quarn_close", "Closing the interface **** FAILED ****");
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

bool quarn_resetLibrary() {
    if (gQuarnInstanceList != nullptr && ll_getCount(gQuarnInstanceList) > 0) return false;
    if (gQuarnInstanceList != nullptr) ll_delete(gQuarnInstanceList);
    gQuarnInstanceList = nullptr;
    // Done only once no instance is left, since instances hold libraries from this registry. The
    // logger is not touched and keeps its file.
    libReleaseAll();
    gFlags = 0;
    return true;
}

QuarnStatus quarn_version(int8_t* major, int8_t* minor) {
    QuarnOpScope scope("quarn_version");
    // Both pointers are checked before either is written, so a refused call changes neither.
    if (major == nullptr || minor == nullptr) {
        QUARN_LOG_ERROR("quarn_version", "Invalid Arguments **** FAILED ****");
        return STATUS_INVALID_ARGUMENT;
    }
    *major = 1;
    *minor = 0;
    return STATUS_SUCCESS;
}
