// The ramdebug slot: loads an operator's image into a Gen3 chip's RAM
// through its debug monitor. When the open found the bootstrap still
// running at 57600 baud, the bootstrap is first moved to 115200 and asked to
// hand the line back to the debug monitor.
#include "osal/osalCom.h"
#include "osal/osalTime.h"
#include "quarnIalCom.h"
#include "quarnIalComConsole.h"
#include "quarnIalComLoader.h"

namespace ial_com {

namespace {

constexpr const char* kRamdebug = "quarn_ial_downloadRamdebug";

constexpr uint32_t COM_PAUSE_BEFORE_CLOSE_MS = 5;
constexpr uint32_t COM_PAUSE_AFTER_CLOSE_MS = 10;
// The bootstrap's line after its speed change: 115200 8N1, 3 ms per character.
constexpr SerialParams kBootstrapFast{OSAL_SERIAL_BAUD_115200, 8, 1, 0, 0, 3000, 0};

// Clears the ramdebug and forced-screen flags of the shared block however
// the slot ends.
struct RamdebugFlags {
    SharedVars* shared;
    ~RamdebugFlags() {
        if (shared == nullptr) return;
        shared->ramdebugMode = 0;
        shared->forceScreen = 0;
    }
};

// Moves a running Gen3 bootstrap from 57600 to 115200 baud and hands the
// line back to the debug monitor. 0 or the failing step's status.
QuarnStatus bootstrapBackToMonitor(ComInstance& inst, const char* devicePath) {
    const QuarnInstance* owner = inst.owner;
    comPrint("INFO: Modifying COM port baudrate and settings to 115200,8,N,1.");
    comLog(owner, kRamdebug, LOG_INFO, "Modifying COM port baudrate and settings to 115200,8,N,1.");
    if (pbs_setBootstrapBaudrate_115200(inst.port, 0) != 0) {
        comLog(owner, "pbs_setBootstrapBaudrate_115200", LOG_ERROR,
               "Write failed in pbs_setBootstrapBaudrate_115200 operation, before Baudrate change.");
        return STATUS_FAILURE;
    }
    // The bootstrap answers nothing; letting the line fall silent gives the
    // request time to leave at 57600 before the port moves to 115200.
    comDrainLine(inst.port);

    comLog(owner, kRamdebug, LOG_INFO, "COM port is already opened");
    if (osal_serialPortClearError(inst.port) != OSAL_SERIAL_OK) {
        comLog(owner, kRamdebug, LOG_ERROR, "Unable to clear the COM port errors **** FAILED ****");
        comPrint("\n");
        return STATUS_FAILURE;
    }
    comLog(owner, kRamdebug, LOG_INFO, "Closing the COM port");
    osal_sleepMs(COM_PAUSE_BEFORE_CLOSE_MS);
    if (osal_serialPortClose(inst.port) != OSAL_SERIAL_OK) {
        comLog(owner, kRamdebug, LOG_ERROR, "Unable to close Serial Port**** FAILED ****");
        return STATUS_FAILURE;
    }
    inst.port = nullptr;
    osal_sleepMs(COM_PAUSE_AFTER_CLOSE_MS);

    comLog(owner, kRamdebug, LOG_INFO, "Opening the %s COM port", devicePath);
    inst.port = osal_serialPortOpen(devicePath);
    if (inst.port == nullptr) {
        switch (osal_serialPortGetLastStatus()) {
        case OSAL_SERIAL_NO_DEVICE:
            comLog(owner, kRamdebug, LOG_ERROR, "Requested COM port does not exist **** FAILED ****");
            comPrint("\n**** ERROR **** %s port does not exist\n", devicePath);
            return STATUS_NO_SUCH_INTERFACE;
        case OSAL_SERIAL_ACCESS_DENIED:
            comLog(owner, kRamdebug, LOG_ERROR, "User does not have permission to Open the COM port **** FAILED ****");
            comPrint("\n**** ERROR **** User does not have permission to Open the %s port\n", devicePath);
            return STATUS_PERMISSION_DENIED;
        default:
            comLog(owner, kRamdebug, LOG_ERROR, "Unable to open the COM port **** FAILED ****");
            comPrint("\n**** ERROR **** Unable to open the %s port\n", devicePath);
            return STATUS_OPEN_UNKNOWN_ERROR;
        }
    }
    if (osal_serialPortSetParam(inst.port, &kBootstrapFast) != OSAL_SERIAL_OK) {
        comLog(owner, kRamdebug, LOG_ERROR, "Unable to configure the COM port **** FAILED ****");
        comPrint("\n**** ERROR **** Unable to configure the %s\n", devicePath);
        return STATUS_CONNECTION_PARAMS_FAILED;
    }
    if (pbs_setBootstrapBaudrate_115200(inst.port, 1) != 0) {
        comLog(owner, "pbs_setBootstrapBaudrate_115200", LOG_ERROR,
               "Write failed in pbs_setBootstrapBaudrate_115200 operation, after Baudrate change.");
        return STATUS_FAILURE;
    }
    uint8_t c = 0;
    if (comReadChar(inst.port, &c) != OSAL_SERIAL_OK) {
        comPrint("ERROR: FAILED to receive response from bootstrap after changing UART baudrate.");
        comLog(owner, kRamdebug, LOG_ERROR, "FAILED to receive response from bootstrap after changing UART baudrate");
        return STATUS_FAILURE;
    }
    if (!comPokeAndAnswer(inst.port, "\r")) {
        comPrint("\n**** ERROR **** Failed to communicate @ 115200.");
        return STATUS_FAILURE;
    }
    comPrint("INFO: COM port baudrate and settings are 115200,8,N,1.");
    comLog(owner, kRamdebug, LOG_INFO, "COM port baudrate and settings are 115200,8,N,1.");

    if (pbs_SwitchToSdb(inst.port) != 0) {
        comPrint("\n**** ERROR **** pbs_SwitchToSdb failed.");
        comLog(owner, kRamdebug, LOG_ERROR, "Failed to switch back to Serial Debug mode.");
        return STATUS_FAILURE;
    }
    if (!comPokeAndAnswer(inst.port, "\r")) {
        comPrint("\n**** ERROR **** Failed to receive %% prompt from Expander.\n");
        return STATUS_FAILURE;
    }
    // From here on single accesses go through the debug monitor.
    gVantorConnectionFlag = 2;
    inst.memoryPrimitive = &hws_operation_vantor;
    return STATUS_SUCCESS;
}

}  // namespace

QuarnStatus quarn_ial_downloadRamdebug(void* ialHandle, const char* serialDevice, uint32_t baudChange, FILE* image,
                                       uint8_t postValidate) {
    if (ialHandle == nullptr) {
        comPrint("IAL-COM: Invalid Arguments");
        return STATUS_INVALID_ARGUMENT;
    }
    ComInstance* inst = comFindInstance(ialHandle);
    if (inst == nullptr) {
        comPrint("IAL-COM: Failed to get Instance.");
        return STATUS_INVALID_HANDLE;
    }
    if (inst->port == nullptr) {
        comPrint("IAL-COM: Failed to get port handle.");
        return STATUS_INVALID_HANDLE;
    }
    if (inst->owner == nullptr) {
        comPrint("IAL-COM: Failed to get ptrQuarn handle.");
        return STATUS_INVALID_HANDLE;
    }
    QuarnInstance* owner = inst->owner;
    RamdebugFlags flags{owner->sharedVars};
    QuarnOwnerScope scope(owner, COM_MODULE, COM_CATEGORY, kRamdebug);
    if (image == nullptr || (baudChange != 0 && serialDevice == nullptr)) {
        comPrint("IAL-COM: Invalid Arguments");
        return STATUS_INVALID_ARGUMENT;
    }

    if (baudChange != 0) {
        const QuarnStatus moved = bootstrapBackToMonitor(*inst, serialDevice);
        if (moved != STATUS_SUCCESS) return moved;
    }
    if (disableWatchdog(inst) != STATUS_SUCCESS) {
        comPrint("\n**** ERROR **** Watchdog reset failed.");
        return STATUS_FAILURE;
    }
    if (owner->sharedVars != nullptr) owner->sharedVars->forceScreen = 1;
    comPrint("\nDownloading File.");
    comLog(owner, kRamdebug, LOG_INFO, "Downloading Ramdebug @ baudrate 1152008N1\n ");
    if (doHws115200(inst, image, postValidate) != STATUS_SUCCESS) {
        comPrint("\n**** ERROR **** Failed to download the Ramdebug.");
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

}  // namespace ial_com
