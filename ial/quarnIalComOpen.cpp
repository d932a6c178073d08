// Opening the debug serial port: find out which console answers and at
// which speed, load the bootstrap into the expander's RAM when it is not
// there yet, identify the chip and leave the line with the console the
// transfers go through.
//
// The connection loop tries the serial modes in turn (115200 8N1, 57600
// 8N1, 38400 7N1, 115200 7N1), closing and reopening the port at every
// change. A fresh Gen3 expander answers with its debug monitor at 115200;
// the bootstrap is loaded and then answers at 57600. A fresh Ostrel
// expander answers at 38400, is switched to 115200, gets its bootstrap, and
// that answers at 115200 8N1.
#include <cstring>
#include <memory>
#include <new>

#include "osal/osalCom.h"
#include "osal/osalTime.h"
#include "quarnIalCom.h"
#include "quarnIalComConsole.h"
#include "quarnIalComLoader.h"

namespace ial_com {

namespace {

constexpr const char* kOpen = "quarn_ial_open";

// Greeting buffer: the consoles' greetings are a few characters long.
constexpr uint32_t COM_GREETING_LEN = 50;

// The typical paths take at most five rounds (Ostrel: 2, 3, 0, 1, 2). A
// console that keeps answering something unexpected would otherwise send the
// loop round the modes for ever.
constexpr int COM_MAX_ROUNDS = 8;

// Pauses around closing the port before it is reopened at the next mode.
constexpr uint32_t COM_PAUSE_BEFORE_CLOSE_MS = 5;
constexpr uint32_t COM_PAUSE_AFTER_CLOSE_MS = 10;

// A device path the library refuses before trying it: the process's own
// terminal, the system console, and names too short to be a serial device.
bool refusedPath(const char* path) {
    return std::strcmp(path, "/dev/tty") == 0 || std::strcmp(path, "/dev/systty") == 0 || std::strlen(path) < 10;
}

// True when the greeting, from character `from` on, is exactly `text`.
bool greetingTail(const char* greeting, unsigned received, unsigned from, const char* text) {
    return received > from && std::strcmp(greeting + from, text) == 0;
}

// Releases an instance that the open does not hand out.
struct InstanceDeleter {
    void operator()(ComInstance* inst) const {
        if (inst->port != nullptr) osal_serialPortClose(inst->port);
        delete inst;
    }
};
using InstancePtr = std::unique_ptr<ComInstance, InstanceDeleter>;

enum class Next { Reopen, Finish };

class ConnectionLoop {
public:
    ConnectionLoop(ComInstance& inst, const char* path) : inst_(inst), owner_(inst.owner), path_(path) {}

    // Runs the rounds until one finishes; returns the open's status and
    // whether a bootstrap was found already running (the bootstrap mark
    // clear).
    QuarnStatus run(bool& bootstrapMark) {
        for (int round = 0; round < COM_MAX_ROUNDS; ++round) {
            if (oneRound() == Next::Finish) {
                bootstrapMark = bootstrapMark_;
                return status_;
            }
            if (reopen() == Next::Finish) {
                bootstrapMark = bootstrapMark_;
                return status_;
            }
        }
        bootstrapMark = bootstrapMark_;
        return communicationFailure();
    }

private:
    Next finish(QuarnStatus status) {
        status_ = status;
        return Next::Finish;
    }

    QuarnStatus communicationFailure() {
        comPrint("\n **** ERROR **** Quarn cannot communicate using debug serial (%s) port \n Please check the "
                 "\n\t1) Jumper settings\n\t2) Cable connection\n\t3) reset the board and retry \n",
                 path_);
        comPrint("\n");
        comLog(owner_, kOpen, LOG_ERROR,
               "Quarn cannot communicate using debug serial port. Please check the jumper settings, reset the board "
               "and retry. ");
        status_ = STATUS_FAILURE;
        return status_;
    }

    Next openPort() {
        comLog(owner_, kOpen, LOG_INFO, "Opening the %s port", path_);
        if (refusedPath(path_)) {
            communicationFailure();
            return Next::Finish;
        }
        inst_.port = osal_serialPortOpen(path_);
        if (inst_.port == nullptr) {
            switch (osal_serialPortGetLastStatus()) {
            case OSAL_SERIAL_NO_DEVICE:
                comLog(owner_, kOpen, LOG_ERROR, "Requested %s port does not exist **** FAILED ****", path_);
                comPrint("\n**** ERROR **** %s port does not exist\n", path_);
                return finish(STATUS_NO_SUCH_INTERFACE);
            case OSAL_SERIAL_ACCESS_DENIED:
                comLog(owner_, kOpen, LOG_ERROR, "User does not have permission to Open the %s port **** FAILED ****",
                       path_);
                comPrint("\n**** ERROR **** User does not have permission to Open the %s port\n", path_);
                return finish(STATUS_PERMISSION_DENIED);
            default:
                comLog(owner_, kOpen, LOG_ERROR, "Unable to open the %s port **** FAILED ****", path_);
                comPrint("\n**** ERROR **** Unable to open the %s port\n", path_);
                return finish(STATUS_OPEN_UNKNOWN_ERROR);
            }
        }
        comLog(owner_, kOpen, LOG_INFO, "%s port opened successfully", path_);
        comLog(owner_, kOpen, LOG_INFO, "Configuring the %s port", path_);
        if (setConnectionParams(&inst_, mode_) != STATUS_SUCCESS) {
            comLog(owner_, kOpen, LOG_ERROR, "Unable to configure the %s port **** FAILED ****", path_);
            comPrint("\n**** ERROR **** Unable to configure the %s\n", path_);
            return finish(STATUS_CONNECTION_PARAMS_FAILED);
        }
        return Next::Reopen;
    }

    Next oneRound() {
        if (openPort() == Next::Finish) return Next::Finish;
        char greeting[COM_GREETING_LEN] = {};
        unsigned received = 0;
        int rc = readConnectionPrompt(inst_.port, greeting, sizeof greeting, &received, 0);
        if (mode_ == COM_MODE_115200_8N1 && rc == 0 && received == 1) {
            // One character back: a Gen3 console, which does not echo.
            gChipTypeFlag = 1;
            rc = readConnectionPrompt(inst_.port, greeting, sizeof greeting, &received, 0);
        }
        if (rc != 0 || received == 0) {
            if (retryMark_) {
                communicationFailure();
                return Next::Finish;
            }
            mode_ = COM_MODE_GEN3_BOOTSTRAP;
            retryMark_ = true;
            return Next::Reopen;
        }
        switch (mode_) {
        case COM_MODE_115200_8N1: return at115200(greeting, received);
        case COM_MODE_GEN3_BOOTSTRAP: return at57600(greeting, received);
        case COM_MODE_OSTREL_MONITOR: return at38400(greeting, received);
        default: return at115200Seven(greeting, received);
        }
    }

    // Mode 2: the Ostrel bootstrap ("#") or the Gen3 debug monitor ("%").
    Next at115200(const char* greeting, unsigned received) {
        if (std::strcmp(greeting, "#") == 0) {
            if (!retryMark_) comPrint("\n\nINFO: Bootstrap is already present on board");
            comLog(owner_, kOpen, LOG_INFO, "Connected on Debug Serial BSP @ baudrate 115200.8N1");
            inst_.memoryPrimitive = &pbs_operation;
            // The Ostrel bootstrap has no single reads: the identification
            // cannot succeed on this path and its result is not used.
            if (inst_.image.deviceId == 0) (void)getOstrelIDAndRevision(&inst_);
            return finish(STATUS_SUCCESS);
        }
        if (greetingTail(greeting, received, 4, "#")) {
            // The Gen3 bootstrap at its fast speed: a run that moved it
            // there ended before it could put it back. It is used where it
            // is, and the close puts it back at 57600.
            comPrint("\nINFO: %s port baudrate and settings are 115200,8,N,1.\n", path_);
            comLog(owner_, kOpen, LOG_INFO, "Gen3 bootstrap found at 115200,8,N,1");
            gChipTypeFlag = 1;
            gVantorConnectionFlag = 3;
            inst_.bootstrapFast = true;
            if (comSetFastLine(inst_) != STATUS_SUCCESS) return finish(STATUS_CONNECTION_PARAMS_FAILED);
            inst_.memoryPrimitive = &pbs_operation_vantor;
            (void)getVantorIDAndRevision(&inst_);
            return finish(STATUS_SUCCESS);
        }
        if (greetingTail(greeting, received, 17, "%") || greetingTail(greeting, received, 12, "%")) {
            comPrint("\nINFO: %s port baudrate and settings are 115200,8,N,1.\n", path_);
            comLog(owner_, kOpen, LOG_INFO, "%s port baudrate and settings are 115200,8,N,1", path_);
            gChipTypeFlag = 1;
            gVantorConnectionFlag = 2;
            if (owner_->interfaceType == INTERFACE_MONITOR) {
                inst_.memoryPrimitive = &hws_operation_vantor;
                comLog(owner_, kOpen, LOG_INFO, "Reading the expander ID and Revision");
                // The monitor answered the greeting with its prompt; start clean.
                osal_serialPortEmptyBuffer(inst_.port, 2);
                if (getVantorIDAndRevision(&inst_) != STATUS_SUCCESS) {
                    comLog(owner_, kOpen, LOG_ERROR, "Failed reading the expander ID and revision");
                    comPrint("\nERROR: Failed to read the expander ID and revision");
                    return finish(STATUS_FAILURE);
                }
                bootstrapMark_ = true;
                return finish(STATUS_SUCCESS);
            }
            comPrint("\nINFO: Bootstrap is not present on board.\n\nDownloading the Bootstrap");
            comLog(owner_, kOpen, LOG_INFO, "Downloading Bootstrap @ baudrate 1152008N1\n");
            const QuarnStatus loaded = doHws115200(&inst_, nullptr, 0);
            if (loaded != STATUS_SUCCESS) {
                comLog(owner_, kOpen, LOG_ERROR, "Downloading Bootstrap **** FAILED ****");
                comPrint("\nERROR: Failed to download the Bootstrap");
                return finish(loaded);
            }
            comLog(owner_, kOpen, LOG_INFO, "Download Bootstrap complete\n");
            comPrint("Download Bootstrap Complete.");
            // The monitor still answers the request that restarted the
            // processor, at 115200; taken now, that prompt cannot arrive at
            // 57600 as line noise in front of the bootstrap's greeting.
            comDrainLine(inst_.port);
            gVantorConnectionFlag = 3;
            comPrint("INFO: Modifying %s port baudrate and settings to 57600,8,N,1.\n", path_);
            comLog(owner_, kOpen, LOG_INFO, "Modifying %s port baudrate and settings to 57600,8,N,1.", path_);
            bootstrapMark_ = true;
            mode_ = COM_MODE_GEN3_BOOTSTRAP;
            return Next::Reopen;
        }
        mode_ = COM_MODE_GEN3_BOOTSTRAP;
        return Next::Reopen;
    }

    // Mode 3: the Gen3 bootstrap ("#" after its four-character greeting).
    Next at57600(const char* greeting, unsigned received) {
        if (greetingTail(greeting, received, 4, "#")) {
            comPrint("\nINFO: %s port baudrate and settings are 57600,8,N,1.\n", path_);
            comLog(owner_, kOpen, LOG_INFO, "%s port baudrate and settings are 57600,8,N,1.", path_);
            comLog(owner_, kOpen, LOG_INFO, "Reading the expander Id and Revision");
            gChipTypeFlag = 1;
            gVantorConnectionFlag = 3;
            inst_.memoryPrimitive = &pbs_operation_vantor;
            (void)getVantorIDAndRevision(&inst_);
            std::fflush(stdout);
            return finish(STATUS_SUCCESS);
        }
        mode_ = COM_MODE_OSTREL_MONITOR;
        retryMark_ = true;
        return Next::Reopen;
    }

    // Mode 0: the Ostrel debug monitor ("% " after a line feed).
    Next at38400(const char* greeting, unsigned received) {
        if (!greetingTail(greeting, received, 1, "\n% ")) {
            comLog(owner_, kOpen, LOG_ERROR,
                   "Nothing seems to be connected to the port OR Serial Port is being used by some other "
                   "Applications. **** FAILED ****");
            comPrint("\n**** ERROR **** Nothing seems to be connected to the %s OR %s is being used by some other "
                     "Applications.\n",
                     path_, path_);
            return finish(STATUS_FAILURE);
        }
        comLog(owner_, kOpen, LOG_INFO, "Connected on Debug Serial BSP @ baudrate 38400.7N1");
        if (owner_->interfaceType == INTERFACE_MONITOR) {
            inst_.memoryPrimitive = &hws_operation;
            comLog(owner_, kOpen, LOG_INFO, "Reading Ostrel Id and Revision");
            bootstrapMark_ = true;
            if (getOstrelIDAndRevision(&inst_) != STATUS_SUCCESS) {
                comLog(owner_, kOpen, LOG_ERROR, "Failed reading Expander ID and revision");
                comPrint("\nERROR: Failed to read the Expander ID and revision");
                return finish(STATUS_FAILURE);
            }
            if (inst_.image.familyCode == FAMILY_OSTREL_SWITCH)
                (void)hws_operation(inst_.port, COM_OP_DWORD_WRITE, OSTREL_SWITCH_CPU_CTRL, 0, nullptr,
                                    inst_.image.revisionId);
            return finish(STATUS_SUCCESS);
        }
        const QuarnStatus prepared = doHws38400(&inst_);
        if (prepared != STATUS_SUCCESS) {
            comPrint("\n **** ERROR **** Quarn cannot communicate using debug serial (%s) port \n Please check the "
                     "Jumper settings on the eval board\n",
                     path_);
            comPrint("\n");
            comLog(owner_, kOpen, LOG_ERROR,
                   "Quarn cannot communicate using debug serial port. Please check the Jumper settings on the eval "
                   "board");
            return finish(prepared);
        }
        mode_ = COM_MODE_OSTREL_MONITOR_FAST;
        return Next::Reopen;
    }

    // Mode 1: the Ostrel debug monitor after its UART was switched to 115200.
    Next at115200Seven(const char* greeting, unsigned received) {
        comLog(owner_, kOpen, LOG_INFO, "Connected on Debug Serial @ baudrate 1152007N1.\n");
        if (!greetingTail(greeting, received, 1, "\n% ")) {
            mode_ = COM_MODE_115200_8N1;
            return Next::Reopen;
        }
        comPrint("\n\nINFO: Bootstrap is not present on board. \n\nDownloading the Bootstrap");
        comLog(owner_, kOpen, LOG_INFO, "Downloading Bootstrap @ baudrate 1152008N1\n");
        bootstrapMark_ = true;
        const QuarnStatus loaded = doHws115200(&inst_, nullptr, 0);
        if (loaded != STATUS_SUCCESS) {
            comPrint("\nERROR: Failed to download the Bootstrap");
            return finish(loaded);
        }
        comLog(owner_, kOpen, LOG_INFO, "Download Bootstrap complete\n");
        comPrint("Download Bootstrap Complete.");
        mode_ = COM_MODE_115200_8N1;
        return Next::Reopen;
    }

    // Closes the port so that the next round opens it at its own settings.
    Next reopen() {
        comLog(owner_, kOpen, LOG_INFO, "%s port is already opened", path_);
        if (osal_serialPortClearError(inst_.port) != OSAL_SERIAL_OK) {
            comLog(owner_, kOpen, LOG_ERROR, "Unable to clear the %s port errors **** FAILED ****", path_);
            return finish(STATUS_FAILURE);
        }
        comLog(owner_, kOpen, LOG_INFO, "Closing the %s port", path_);
        osal_sleepMs(COM_PAUSE_BEFORE_CLOSE_MS);
        if (osal_serialPortClose(inst_.port) != OSAL_SERIAL_OK) {
            comLog(owner_, kOpen, LOG_ERROR, "Unable to close Serial Port**** FAILED ****");
            return finish(STATUS_FAILURE);
        }
        inst_.port = nullptr;
        osal_sleepMs(COM_PAUSE_AFTER_CLOSE_MS);
        return Next::Reopen;
    }

    ComInstance& inst_;
    const QuarnInstance* owner_;
    const char* path_;
    uint32_t mode_ = COM_MODE_115200_8N1;
    bool retryMark_ = false;
    bool bootstrapMark_ = false;
    QuarnStatus status_ = STATUS_FAILURE;
};

// Tells the operator the width of the flash data bus, from the power-on
// sense register. Only a value actually read is reported.
void reportFlashMode(ComInstance& inst) {
    uint32_t sense = 0;
    if (inst.port == nullptr || comReadDword(inst, GEN3_POWER_ON_SENSE_REG, &sense) != 0) {
        comLog(inst.owner, kOpen, LOG_WARN, "Reading Power On Sense Register **** WARNING ****");
        return;
    }
    if (sense & GEN3_FLASH_8BIT) {
        comPrint("INFO: FLASH mode is 8-bit.");
        comLog(inst.owner, kOpen, LOG_INFO, "FLASH mode is 8-bit.\n");
    } else {
        comPrint("INFO: FLASH mode is 16-bit.");
        comLog(inst.owner, kOpen, LOG_INFO, "FLASH mode is 16-bit.\n");
    }
}

}  // namespace

QuarnStatus quarn_ial_open(QuarnInstance* owner, InterfaceArg argument, void** ialHandle) {
    if (gComInstanceList == nullptr) {
        gComInstanceList = ll_new();
        if (gComInstanceList == nullptr) return STATUS_NOT_INITIALIZED;
    }
    gVantorConnectionFlag = 2;
    const char* path = owner != nullptr ? argument.text : nullptr;
    if (owner == nullptr || path == nullptr || ialHandle == nullptr) {
        comPrint("IAL-COM: Invalid Arguments");
        return STATUS_INVALID_ARGUMENT;
    }
    *ialHandle = nullptr;
    if (owner->messageLog == nullptr) {
        comPrint("IAL-COM: Quarn has not queried for quarn_messageLog");
        return STATUS_API_FAILED;
    }
    sPtrQuarnHandle = owner;
    QuarnOwnerScope scope(owner, COM_MODULE, COM_CATEGORY, kOpen);

    InstancePtr inst(new (std::nothrow) ComInstance{});
    if (!inst) {
        comLog(owner, kOpen, LOG_ERROR, "Unable to allocate memory for IAL COM instance **** FAILED ****");
        return STATUS_NO_MEMORY;
    }
    inst->owner = owner;
    // A monitor or a bootstrap answers here, not the firmware: there are no
    // firmware-designated regions.
    owner->designatedRegionsFlag = 0;
    if (owner->progressCallback != nullptr) owner->progressCallback(1, 0);

    bool bootstrapMark = false;
    QuarnStatus status = ConnectionLoop(*inst, path).run(bootstrapMark);

    const SharedVars* shared = owner->sharedVars;
    if (owner->interfaceType == INTERFACE_MONITOR && !bootstrapMark && status == STATUS_SUCCESS && shared != nullptr) {
        if (shared->smartCliMode) {
            comLog(owner, kOpen, LOG_INFO,
                   "Expander needs to be reset before executing set smartcli command when bootstrap is present in RAM");
            status = STATUS_RESET_REQUIRED;
        } else if (shared->ramdebugMode) {
            comLog(owner, kOpen, LOG_INFO,
                   "UART baudrate needs to be modified before downloading ramdebug image when bootstrap is present in "
                   "RAM");
            status = STATUS_BAUD_CHANGE_REQUIRED;
        }
    }
    if (gChipTypeFlag == 1 && status != STATUS_FAILURE && inst->memoryPrimitive != nullptr) reportFlashMode(*inst);

    if (status == STATUS_SUCCESS || status == STATUS_BAUD_CHANGE_REQUIRED) {
        if (ll_add(gComInstanceList, inst.get(), 0, LL_TAIL) != LL_OK) {
            comLog(owner, kOpen, LOG_ERROR, "Unable to allocate memory for adding  COM instance **** FAILED ****");
            return STATUS_NO_MEMORY;
        }
        *ialHandle = inst.release();
    }
    return status;
}

}  // namespace ial_com
