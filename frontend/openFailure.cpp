// Plain words for an interface that could not be opened.
#include "openFailure.h"

#include "messages.h"
#include "osal/osalSas.h"
#include "quarn/lib.h"
#include "run.h"

namespace {

// The registry name of the interface library quarn_open takes for a type.
const char* libraryName(uint32_t interfaceType) {
    switch (interfaceType) {
    case INTERFACE_INBAND: return "IAL-SAS";
    case INTERFACE_SERIAL:
    case INTERFACE_MONITOR: return "IAL-COM";
    case INTERFACE_CLI: return "IAL-CLI";
    case INTERFACE_ETHERNET: return "IAL-TCP";
    default: return nullptr;
    }
}

// Serial and monitor share one wording because both are reached with -s. An unknown type yields
// "requested", so the sentence built from it still reads "The requested interface is not available
// in this build."
const char* interfaceWords(uint32_t interfaceType) {
    switch (interfaceType) {
    case INTERFACE_INBAND: return "in-band (-i)";
    case INTERFACE_SERIAL:
    case INTERFACE_MONITOR: return "debug serial (-s)";
    case INTERFACE_CLI: return "smart CLI (-c, -u)";
    case INTERFACE_ETHERNET: return "Ethernet (-e)";
    default: return "requested";
    }
}

// Every slot an interface library may map.
constexpr const char* kIalSlots[] = {
    "quarn_ial_open",           "quarn_ial_close",        "quarn_ial_version",     "quarn_ial_getExpanders",
    "quarn_ial_downloadRegion", "quarn_ial_uploadRegion", "quarn_ial_eraseRegion", "quarn_ial_downloadRamdebug",
};

}  // namespace

// True as soon as one slot resolves to a non-null symbol. An unknown type, a library that does not
// open and a library where no slot resolves all give false. After STATUS_IAL_MAP_FAILED, init
// turns that false into the "not available" message.
bool interfaceInBuild(uint32_t interfaceType) {
    const char* name = libraryName(interfaceType);
    LibEntry* entry = nullptr;
    if (name == nullptr || libOpen(name, &entry) != LIB_OK) return false;
    bool any = false;
    for (const char* slot : kIalSlots) {
        QuarnSymbol symbol = nullptr;
        if (libQuerySym(entry, slot, &symbol) == LIB_OK && symbol != nullptr) {
            any = true;
            break;
        }
    }
    // The loop leaves by break rather than return, so an opened entry is closed whether or not a
    // slot was found.
    libClose(entry);
    return any;
}

QuarnStatus reportInterfaceNotInBuild(uint32_t interfaceType) {
    printText("\n");
    printText("The %s interface is not available in this build.\n", interfaceWords(interfaceType));
    logError("init", "The %s interface is not available in this build.\n", interfaceWords(interfaceType));
    // The message above already tells the operator what failed; the flag keeps the returned status
    // from being shown again.
    gDisplayStatusFlag = 1;
    return STATUS_NOT_APPLICABLE;
}

// Refines the status before init displays it. With 4 nodes listed and 1 denied it prints "1 of the
// 4" and returns STATUS_PERMISSION_DENIED; with 4 listed and 0 denied the original status stands
// without a message.
QuarnStatus explainInbandOpenFailure(QuarnStatus opened) {
    const OsalSgAccess access = osal_sgAccess();
    if (access.listed == 0) {
        printText("\n");
        printText("No SCSI generic device was found on this host (%s lists none).\n", OSAL_SG_CLASS_DIR);
        return opened;
    }
    if (access.denied == 0) return opened;
    printText("\n");
    printText("%d of the %d SCSI generic devices (%sN) may not be opened by this user.\n", access.denied,
              access.listed, OSAL_SG_DEVICE_PREFIX);
    logError("init", "%d of the %d SCSI generic devices may not be opened by this user.\n", access.denied,
             access.listed);
    return STATUS_PERMISSION_DENIED;
}
