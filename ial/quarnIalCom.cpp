// The debug-serial interface library: its instance list, the version, close
// and expander-query slots, single accesses through the instance's memory
// primitive, and the symbol lookup. Opening is in quarnIalComOpen.cpp,
// identification in quarnIalComIdentify.cpp, transfers in
// quarnIalComTransfer.cpp and the ramdebug slot in quarnIalComRamdebug.cpp.
#include "quarnIalCom.h"

#include <new>
#include <string_view>

#include "osal/osalCom.h"
#include "quarn/lib.h"
#include "quarnIalComConsole.h"

namespace ial_com {

LinkedList* gComInstanceList = nullptr;

namespace {

// Leaves the list's cursor on the instance's node; false when it is not there.
bool moveToInstance(const void* handle) {
    if (handle == nullptr || gComInstanceList == nullptr) return false;
    for (int rc = ll_moveFirst(gComInstanceList); rc == LL_OK; rc = ll_moveNext(gComInstanceList)) {
        void* data = nullptr;
        if (ll_get(gComInstanceList, &data, nullptr) != LL_OK) return false;
        if (data == handle) return true;
    }
    return false;
}

// The instance a slot's handle names, when it has an owner to log to;
// nullptr otherwise (a missing owner is also printed).
ComInstance* ownedInstance(void* ialHandle) {
    ComInstance* inst = comFindInstance(ialHandle);
    if (inst == nullptr) return nullptr;
    if (inst->owner == nullptr) {
        comPrint("\n**** ERROR **** Invalid QUARN handle");
        return nullptr;
    }
    return inst;
}

}  // namespace

ComInstance* comFindInstance(const void* handle) {
    return moveToInstance(handle) ? static_cast<ComInstance*>(const_cast<void*>(handle)) : nullptr;
}

bool comIsGen3(const ComInstance& instance) {
    return gChipTypeFlag == 1 || instance.image.familyCode == FAMILY_VANTOR ||
           instance.image.familyCode == FAMILY_SKIV;
}

bool comThroughGen3Monitor(const ComInstance& instance) {
    return instance.memoryPrimitive == &hws_operation_vantor;
}

namespace {

// The Gen3 monitor answers each request with one prompt character; taking
// it keeps it from being read as the first byte of the next reply, and a
// write it refused from being reported as done.
int takeMonitorPrompt(ComInstance& instance) { return comTakeGen3Prompt(instance.port); }

}  // namespace

int comReadDword(ComInstance& instance, uint32_t address, uint32_t* value) {
    *value = 0;
    if (instance.memoryPrimitive == nullptr) return OSAL_SERIAL_INVALID_ARGUMENT;
    uint32_t stored = 0;
    int rc = instance.memoryPrimitive(instance.port, COM_OP_DWORD_READ, address, 0, &stored,
                                      instance.image.revisionId);
    if (comThroughGen3Monitor(instance)) {
        if (rc == 0) rc = takeMonitorPrompt(instance);
        stored = comGen3MonitorValue(stored);
    }
    if (rc == 0) *value = stored;
    return rc;
}

int comWrite(ComInstance& instance, uint32_t operation, uint32_t address, uint32_t value) {
    if (instance.memoryPrimitive == nullptr) return OSAL_SERIAL_INVALID_ARGUMENT;
    int rc = instance.memoryPrimitive(instance.port, operation, address, value, nullptr, instance.image.revisionId);
    if (rc == 0 && comThroughGen3Monitor(instance)) rc = takeMonitorPrompt(instance);
    return rc;
}

QuarnStatus quarn_ial_version(int8_t* major, int8_t* minor) {
    if (major == nullptr || minor == nullptr) return STATUS_INVALID_ARGUMENT;
    *major = 1;
    *minor = 0;
    return STATUS_SUCCESS;
}

QuarnStatus quarn_ial_close(void* ialHandle) {
    static const char* const fn = "quarn_ial_close";
    ComInstance* inst = ownedInstance(ialHandle);
    if (inst == nullptr) return STATUS_INVALID_HANDLE;
    const QuarnInstance* owner = inst->owner;
    QuarnOwnerScope scope(owner, COM_MODULE, COM_CATEGORY, fn);
    QuarnStatus rc = STATUS_SUCCESS;
    // A bootstrap moved to its fast speed goes back to where the next open
    // looks for it.
    if (inst->port != nullptr && comBootstrapToHomeLine(*inst) != STATUS_SUCCESS) {
        comLog(owner, fn, LOG_ERROR, "Moving the bootstrap back to 57600,8,N,1 **** FAILED ****");
        comPrint(inst->bootstrapSpeedUnknown
                     ? "\nThe bootstrap was left at 57600 or 115200 baud; the next open looks for it at both.\n"
                     : "\nThe bootstrap was left at 115200 baud; the next open finds it there.\n");
        rc = STATUS_FAILURE;
    }
    if (inst->port != nullptr && osal_serialPortClose(inst->port) != OSAL_SERIAL_OK) {
        comLog(owner, fn, LOG_ERROR, "Unable to close Serial Port**** FAILED ****");
        comPrint("\n**** ERROR **** Unable to close serial port");
        rc = STATUS_FAILURE;
    }
    inst->port = nullptr;
    // The instance goes in every case: a close that reports a problem must
    // not leave a record behind that points at a dead port.
    if (!moveToInstance(inst) || ll_remove(gComInstanceList, LL_CURSOR) != LL_OK) {
        comLog(owner, fn, LOG_ERROR, "Invalid COM instance**** FAILED ****");
        comPrint("\n**** ERROR **** Invalid COM instance");
        rc = STATUS_FAILURE;
    }
    delete inst;
    return rc;
}

QuarnStatus quarn_ial_getExpanders(void* ialHandle, ExpanderDescriptor** list) {
    static const char* const fn = "quarn_ial_getExpanders";
    ComInstance* inst = ownedInstance(ialHandle);
    if (inst == nullptr) return STATUS_INVALID_HANDLE;
    const QuarnInstance* owner = inst->owner;
    QuarnOwnerScope scope(owner, COM_MODULE, COM_CATEGORY, fn);
    if (list == nullptr) {
        comLog(owner, fn, LOG_ERROR, "Invalid Argument **** FAILED ****");
        comPrint("\n**** ERROR **** Invalid argument for IAL Get Expander");
        return STATUS_INVALID_ARGUMENT;
    }
    *list = nullptr;
    comLog(owner, fn, LOG_INFO, "Reading Expander SAS address");
    // Not cached: every query reads the address again.
    const QuarnStatus rc = getExpanderSASAddress(inst);
    if (rc != STATUS_SUCCESS) {
        comLog(owner, fn, LOG_ERROR, "Unable to get SAS address **** FAILED ****");
        comPrint("\n**** ERROR **** Unable to get SAS address");
        return rc;
    }
    auto* descriptor = new (std::nothrow) ExpanderDescriptor(inst->image);
    if (descriptor == nullptr) {
        comLog(owner, fn, LOG_ERROR, "Unable to allocate memory for Expander's list **** FAILED ****");
        comPrint("\n**** ERROR **** Unable to allocate memory for the Expander's list");
        return STATUS_NO_MEMORY;
    }
    descriptor->next = nullptr;
    *list = descriptor;
    return STATUS_SUCCESS;
}

}  // namespace ial_com

QuarnSymbol ial_com_query_symbol(const char* name) {
    if (name == nullptr) return nullptr;
    struct Entry {
        std::string_view name;
        QuarnSymbol fn;
    };
    static const Entry kSymbols[] = {
        {"quarn_ial_version", reinterpret_cast<QuarnSymbol>(&ial_com::quarn_ial_version)},
        {"quarn_ial_open", reinterpret_cast<QuarnSymbol>(&ial_com::quarn_ial_open)},
        {"quarn_ial_close", reinterpret_cast<QuarnSymbol>(&ial_com::quarn_ial_close)},
        {"quarn_ial_getExpanders", reinterpret_cast<QuarnSymbol>(&ial_com::quarn_ial_getExpanders)},
        {"quarn_ial_downloadRegion", reinterpret_cast<QuarnSymbol>(&ial_com::quarn_ial_downloadRegion)},
        {"quarn_ial_downloadRamdebug", reinterpret_cast<QuarnSymbol>(&ial_com::quarn_ial_downloadRamdebug)},
        {"quarn_ial_uploadRegion", reinterpret_cast<QuarnSymbol>(&ial_com::quarn_ial_uploadRegion)},
        {"quarn_ial_eraseRegion", reinterpret_cast<QuarnSymbol>(&ial_com::quarn_ial_eraseRegion)},
    };
    for (const Entry& e : kSymbols)
        if (e.name == name) return e.fn;
    return nullptr;
}
