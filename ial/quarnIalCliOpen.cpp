// Opening the smart CLI: the connection modes (the console at 38400 8N1; the
// Gen3 debug monitor at 7 data bits when the console's greeting cannot be
// read; the console again at the expander UART's own settings), and the
// identification of the chip behind the console or the monitor.
#include <memory>
#include <new>
#include <string>

#include "osal/osalCom.h"
#include "osal/osalTime.h"
#include "quarn/linklist.h"
#include "quarnIalCli.h"
#include "quarnIalCliCommand.h"
#include "quarnIalComInstance.h"
#include "quarnIalShared.h"
#include "xmodem.h"

namespace ial_cli {

namespace {

// A path shorter than this names no serial device.
constexpr size_t kMinPathLength = 10;
// Pause after closing the port before it is opened again for the next mode.
constexpr uint32_t kReopenPauseMs = 10;

void progress(const QuarnInstance* owner) {
    if (owner->progressCallback != nullptr) owner->progressCallback(1, 0);
}

// Releases a failed open's port and instance.
struct OpenAttempt {
    CliInstance* inst;
    ~OpenAttempt() {
        if (inst == nullptr) return;
        if (inst->port != nullptr) osal_serialPortClose(inst->port);
        delete inst;
    }
};

QuarnStatus identifyOstrelRevisionB(CliInstance& inst, const char* fn) {
    const QuarnInstance* owner = inst.owner;
    const uint32_t reg = ial_shared::OSTREL_MISC_CONFIG_REG;
    uint32_t first = 0;
    uint32_t again = 0;
    auto run = [&](const char* text, auto&& action) {
        cliLog(owner, fn, LOG_INFO, "%s", text);
        if (action() == OSAL_SERIAL_OK) return true;
        cliLog(owner, fn, LOG_ERROR, "%s **** FAILED ****", text);
        return false;
    };
    if (!run("Reading Miscellaneous Config register for identifying Ostrel boards",
             [&] { return cliRead(inst, CLI_OP_DWORD_READ, reg, &first); }) ||
        !run("Writing Miscellaneous Config register for identifying Ostrel boards",
             [&] { return cliWriteValue(inst, CLI_OP_DWORD_WRITE, reg, first | ial_shared::MISC_STICKY_B0B1); }) ||
        !run("Re-reading Miscellaneous Config register for identifying Ostrel boards",
             [&] { return cliRead(inst, CLI_OP_DWORD_READ, reg, &again); }))
        return STATUS_FAILURE;
    if ((again & ial_shared::MISC_STICKY_B0B1) != 0) {
        ial_shared::setOstrelRevisionB(inst.image, true, false);
        return STATUS_SUCCESS;
    }
    if (!run("Writing Miscellaneous Config register for identifying Ostrel B2 and B3 boards",
             [&] { return cliWriteValue(inst, CLI_OP_DWORD_WRITE, reg, first | ial_shared::MISC_STICKY_B2); }) ||
        !run("Reading Miscellaneous Config register for identifying Ostrel B2 and B3 boards",
             [&] { return cliRead(inst, CLI_OP_DWORD_READ, reg, &again); }))
        return STATUS_FAILURE;
    ial_shared::setOstrelRevisionB(inst.image, false, (again & ial_shared::MISC_STICKY_B2) != 0);
    return STATUS_SUCCESS;
}

QuarnStatus readSasAddress(CliInstance* instance, const char* fn, uint32_t highReg, uint32_t lowReg) {
    if (const QuarnStatus rc = cliCheckInstance(instance); rc != STATUS_SUCCESS) return rc;
    CliInstance& inst = *instance;
    QuarnOwnerScope scope(inst.owner, CLI_MODULE, CLI_CATEGORY, fn);
    uint32_t value = 0;
    cliLog(inst.owner, fn, LOG_INFO, "Reading SAS Address High Dword");
    if (cliRead(inst, CLI_OP_DWORD_READ, highReg, &value) != OSAL_SERIAL_OK) {
        cliLog(inst.owner, fn, LOG_ERROR, "Reading SAS Address High Dword **** FAILED ****");
        return STATUS_FAILURE;
    }
    inst.image.sasAddressHigh = value;
    cliLog(inst.owner, fn, LOG_INFO, "Reading SAS Address Low Dword");
    if (cliRead(inst, CLI_OP_DWORD_READ, lowReg, &value) != OSAL_SERIAL_OK) {
        cliLog(inst.owner, fn, LOG_ERROR, "Reading SAS Address Low Dword **** FAILED ****");
        return STATUS_FAILURE;
    }
    inst.image.sasAddressLow = value;
    return STATUS_SUCCESS;
}

}  // namespace

bool cliModeParams(const CliInstance& instance, int mode, SerialParams* params) {
    switch (mode) {
    case 1: *params = SerialParams{OSAL_SERIAL_BAUD_38400, 8, 1, 0, 0, 0, 20000}; return true;
    case 0: *params = SerialParams{OSAL_SERIAL_BAUD_38400, 7, 1, 0, 0, 10000, 0}; return true;
    case 2:
        *params = SerialParams{instance.uart.baudIndex, instance.uart.dataBits, instance.uart.stopBits,
                               instance.uart.parity, 0, 0, 20000};
        return true;
    default: return false;
    }
}

QuarnStatus getGen3ExptIDAndRevision(CliInstance* instance) {
    static const char* const fn = "getGen3ExptIDAndRevision";
    if (const QuarnStatus rc = cliCheckInstance(instance); rc != STATUS_SUCCESS) return rc;
    CliInstance& inst = *instance;
    QuarnOwnerScope scope(inst.owner, CLI_MODULE, CLI_CATEGORY, fn);
    cliLog(inst.owner, fn, LOG_INFO, "Reading Device Signature");
    uint32_t signature = 0;
    if (cliRead(inst, CLI_OP_DWORD_READ, ial_shared::GEN3_DEVICE_SIGNATURE, &signature) != OSAL_SERIAL_OK) {
        cliLog(inst.owner, fn, LOG_ERROR, "Reading Device Signature **** FAILED ****");
        return STATUS_FAILURE;
    }
    cliLog(inst.owner, fn, LOG_INFO, "Device Signature is 0x%08x", signature);
    inst.image.deviceId = static_cast<uint16_t>(signature >> 16);
    inst.image.revisionId = static_cast<uint8_t>(signature >> 8);
    productIDAndRevDecode(&inst.image);
    cliLog(inst.owner, fn, LOG_INFO, "Device found is %s", inst.image.familyName != nullptr ? inst.image.familyName : "");
    cliLog(inst.owner, fn, LOG_INFO, "Expander Revision is %s", inst.image.revisionName);
    cliLog(inst.owner, fn, LOG_INFO, "Expander Type is %s", inst.image.typeName);
    return STATUS_SUCCESS;
}

QuarnStatus getOstrelExptIDAndRevision(CliInstance* instance) {
    static const char* const fn = "getOstrelExptIDAndRevision";
    if (const QuarnStatus rc = cliCheckInstance(instance); rc != STATUS_SUCCESS) return rc;
    CliInstance& inst = *instance;
    QuarnOwnerScope scope(inst.owner, CLI_MODULE, CLI_CATEGORY, fn);
    ExpanderDescriptor& image = inst.image;
    cliLog(inst.owner, fn, LOG_INFO, "Reading Device Signature");
    uint32_t signature = 0;
    if (cliRead(inst, CLI_OP_DWORD_READ, ial_shared::OSTREL_DEVICE_SIGNATURE, &signature) != OSAL_SERIAL_OK) {
        cliLog(inst.owner, fn, LOG_ERROR, "Reading Device Signature **** FAILED****");
        return STATUS_FAILURE;
    }
    cliLog(inst.owner, fn, LOG_INFO, "Device Signature is 0x%08x", signature);
    image.revisionId = static_cast<uint8_t>(signature >> 8);
    const ial_shared::OstrelStepping stepping = ial_shared::ostrelStepping(image.revisionId);
    if (stepping == ial_shared::OstrelStepping::B) {
        if (const QuarnStatus rc = identifyOstrelRevisionB(inst, fn); rc != STATUS_SUCCESS) return rc;
    } else if (stepping == ial_shared::OstrelStepping::Unknown) {
        quarn_copyText(image.revisionName, "Unknown Revision");
    } else {
        ial_shared::setOstrelRevisionA(image, stepping);
    }
    cliLog(inst.owner, fn, LOG_INFO, "Expander Revision is %s", image.revisionName);

    image.deviceId = static_cast<uint16_t>(signature >> 16);
    QuarnStatus rc = STATUS_SUCCESS;
    if (image.deviceId == ial_shared::OSTREL_SWITCH_DEVICE_ID) {
        uint32_t low = 0;
        uint32_t high = 0;
        const uint32_t lowAddress = ial_shared::OSTREL_SWITCH_ID_REG;
        const uint32_t highAddress = lowAddress + 1;
        cliLog(inst.owner, fn, LOG_INFO, "Reading lower byte from 0x%08x offset", lowAddress);
        if (cliRead(inst, CLI_OP_BYTE_READ, lowAddress, &low) != OSAL_SERIAL_OK) {
            cliLog(inst.owner, fn, LOG_ERROR, "Reading lower byte from 0x%08x offset **** FAILED ****", lowAddress);
            return STATUS_READ_FAILED;
        }
        cliLog(inst.owner, fn, LOG_INFO, "Reading higher byte from 0x%08x offset", highAddress);
        if (cliRead(inst, CLI_OP_BYTE_READ, highAddress, &high) != OSAL_SERIAL_OK) {
            cliLog(inst.owner, fn, LOG_ERROR, "Reading higher byte from 0x%08x offset **** FAILED ****", highAddress);
            return STATUS_READ_FAILED;
        }
        const ial_shared::OstrelModel& model =
            ial_shared::ostrelSwitchModel(((high << 8) | low) == ial_shared::OSTREL_SWITCH_MARKER);
        quarn_copyText(image.typeName, model.typeName);
        image.familyCode = model.familyCode;
    } else if (const ial_shared::OstrelModel* model = ial_shared::ostrelModel(image.deviceId)) {
        quarn_copyText(image.typeName, model->typeName);
        image.familyCode = model->familyCode;
    } else {
        quarn_copyText(image.typeName, "Unknown Expander");
        rc = STATUS_INVALID_EXPANDER_TYPE;
    }
    cliLog(inst.owner, fn, LOG_INFO, "Expander Type is %s", image.typeName);
    return rc;
}

QuarnStatus doCli38400(CliInstance* instance) {
    static const char* const fn = "doCli38400";
    if (const QuarnStatus rc = cliCheckInstance(instance); rc != STATUS_SUCCESS) return rc;
    CliInstance& inst = *instance;
    QuarnOwnerScope scope(inst.owner, CLI_MODULE, CLI_CATEGORY, fn);
    inst.memoryPrimitive = &cli_operation;
    if (inst.image.deviceId != 0) return STATUS_SUCCESS;  // identified through the monitor
    cliLog(inst.owner, fn, LOG_INFO, "Reading 4 bytes at 0x04 offset of 0xE0 region");
    uint8_t signature[XMODEM_BLOCK_SIZE] = {};
    if (cli_ful_operation(&inst, CLI_FW_FLASH_BUFFER, CLI_FW_SIGNATURE_OFFSET, signature, 4) != STATUS_SUCCESS) {
        cliLog(inst.owner, fn, LOG_ERROR, "Reading 4 bytes at 0x04 offset of 0xE0 region **** FAILED ****");
        return STATUS_FAILURE;
    }
    cliLog(inst.owner, fn, LOG_INFO, "Reading Expander ID and Revision");
    if (signature[0] == CLI_OSTREL_SIGNATURE_BYTE) return getOstrelExptIDAndRevision(&inst);
    const QuarnStatus rc = getGen3ExptIDAndRevision(&inst);
    if (rc == STATUS_SUCCESS) gChipTypeFlag = 1;
    return rc;
}

QuarnStatus getUARTConnParams(CliInstance* instance) {
    static const char* const fn = "getUARTConnParams";
    if (const QuarnStatus rc = cliCheckInstance(instance); rc != STATUS_SUCCESS) return rc;
    CliInstance& inst = *instance;
    QuarnOwnerScope scope(inst.owner, CLI_MODULE, CLI_CATEGORY, fn);
    uint32_t lineControl = 0;
    cliLog(inst.owner, fn, LOG_INFO, "Reading UART line control register");
    if (cliRead(inst, CLI_OP_DWORD_READ, CLI_UART_LINE_CONTROL_REG, &lineControl) != OSAL_SERIAL_OK) {
        cliLog(inst.owner, fn, LOG_ERROR, "Reading UART line control register **** FAILED ****");
        return STATUS_FAILURE;
    }
    inst.uart.dataBits = (lineControl & 0x3u) + 5;
    inst.uart.stopBits = (lineControl & 0x4u) != 0 ? 2 : 1;
    inst.uart.parity = (lineControl & 0x8u) == 0 ? 0 : ((lineControl & 0x10u) != 0 ? 2 : 1);
    const uint32_t latched = (lineControl | CLI_UART_DIVISOR_ACCESS) & 0xFFu;
    cliLog(inst.owner, fn, LOG_INFO, "Setting the 7th bit of UART line control register to read divisor latch");
    if (cliWriteValue(inst, CLI_OP_BYTE_WRITE, CLI_UART_LINE_CONTROL_REG, latched) != OSAL_SERIAL_OK) {
        cliLog(inst.owner, fn, LOG_ERROR,
               "Setting the 7th bit of UART line control register to read divisor latch **** FAILED ****");
        return STATUS_FAILURE;
    }
    uint32_t divisor = 0;
    cliLog(inst.owner, fn, LOG_INFO, "Reading lower byte of divisor latch register");
    if (cliRead(inst, CLI_OP_BYTE_READ, CLI_UART_DIVISOR_LOW_REG, &divisor) != OSAL_SERIAL_OK) {
        cliLog(inst.owner, fn, LOG_ERROR, "Reading lower byte of divisor latch register **** FAILED ****");
        return STATUS_FAILURE;
    }
    inst.uart.baudIndex = divisor == 1 ? OSAL_SERIAL_BAUD_115200
                          : divisor == 2 ? OSAL_SERIAL_BAUD_57600
                                         : OSAL_SERIAL_BAUD_38400;
    cliLog(inst.owner, fn, LOG_INFO, "Clearing the 7th bit of UART line control register");
    if (cliWriteValue(inst, CLI_OP_BYTE_WRITE, CLI_UART_LINE_CONTROL_REG, latched & ~CLI_UART_DIVISOR_ACCESS) !=
        OSAL_SERIAL_OK) {
        cliLog(inst.owner, fn, LOG_ERROR, "Clearing the 7th bit of UART line control register **** FAILED ****");
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

QuarnStatus sdbBypass(CliInstance* instance, bool on) {
    static const char* const fn = "sdbBypass";
    if (const QuarnStatus rc = cliCheckInstance(instance); rc != STATUS_SUCCESS) return rc;
    CliInstance& inst = *instance;
    QuarnOwnerScope scope(inst.owner, CLI_MODULE, CLI_CATEGORY, fn);
    uint32_t value = 0;
    if (on) {
        cliLog(inst.owner, fn, LOG_INFO, "Reading the P2H register");
        if (cliRead(inst, CLI_OP_DWORD_READ, CLI_GEN3_P2H_REG, &value) != OSAL_SERIAL_OK) {
            cliLog(inst.owner, fn, LOG_ERROR, "Reading the P2H register **** FAILED ****");
            return STATUS_FAILURE;
        }
        if ((value & 0xFFu) != '>') {
            cliLog(inst.owner, fn, LOG_ERROR, "Firmware is not active or the CLI is not available **** FAILED ****");
            return STATUS_FAILURE;
        }
    }
    cliLog(inst.owner, fn, LOG_INFO, "Reading the Miscellaneous register");
    if (cliRead(inst, CLI_OP_DWORD_READ, CLI_GEN3_BYPASS_REG, &value) != OSAL_SERIAL_OK) {
        cliLog(inst.owner, fn, LOG_ERROR, "Reading the Miscellaneous register **** FAILED ****");
        return STATUS_FAILURE;
    }
    if (!on) return STATUS_SUCCESS;
    cliLog(inst.owner, fn, LOG_INFO, "Reading the UART connection parameters");
    inst.bypassMark = 1;
    const QuarnStatus rc = getUARTConnParams(&inst);
    if (rc != STATUS_SUCCESS) cliLog(inst.owner, fn, LOG_ERROR, "Reading the UART connection parameters **** FAILED ****");
    return rc;
}

QuarnStatus doHwSerial38400(CliInstance* instance, bool* active) {
    static const char* const fn = "doHwSerial38400";
    if (const QuarnStatus rc = cliCheckInstance(instance); rc != STATUS_SUCCESS) return rc;
    CliInstance& inst = *instance;
    QuarnOwnerScope scope(inst.owner, CLI_MODULE, CLI_CATEGORY, fn);
    // The Gen3 monitor does not echo: its requests are written without
    // waiting for echoes from the first one on.
    gChipTypeFlag = 1;
    inst.memoryPrimitive = &hws_operation_vantor_Cli;
    uint32_t value = 0;
    cliLog(inst.owner, fn, LOG_INFO, "Reading Device Signature");
    if (cliRead(inst, CLI_OP_DWORD_READ, ial_shared::GEN3_DEVICE_SIGNATURE, &value) != OSAL_SERIAL_OK) {
        cliLog(inst.owner, fn, LOG_ERROR, "Reading Device Signature **** FAILED ****");
        return STATUS_FAILURE;
    }
    cliLog(inst.owner, fn, LOG_INFO, "Reading Miscellaneous Register");
    if (cliRead(inst, CLI_OP_DWORD_READ, CLI_GEN3_MISC_REG, &value) != OSAL_SERIAL_OK) {
        cliLog(inst.owner, fn, LOG_ERROR, "Reading Miscellaneous Register **** FAILED ****");
        return STATUS_FAILURE;
    }
    cliLog(inst.owner, fn, LOG_INFO, "Reading Expander ID and Revision");
    if (getGen3ExptIDAndRevision(&inst) != STATUS_SUCCESS) {
        cliLog(inst.owner, fn, LOG_ERROR, "Reading Expander ID and Revision **** FAILED ****");
        return STATUS_FAILURE;
    }
    const QuarnStatus rc = sdbBypass(&inst, true);
    if (rc == STATUS_SUCCESS && active != nullptr) *active = true;
    return rc;
}

QuarnStatus getGen3ExpSASAddress(CliInstance* instance) {
    return readSasAddress(instance, "getGen3ExpSASAddress", CLI_GEN3_SAS_HIGH_REG, CLI_GEN3_SAS_LOW_REG);
}

QuarnStatus getOstrelExpSASAddress(CliInstance* instance) {
    return readSasAddress(instance, "getOstrelExpSASAddress", CLI_OSTREL_SAS_HIGH_REG, CLI_OSTREL_SAS_LOW_REG);
}

QuarnStatus quarn_ial_open(QuarnInstance* owner, InterfaceArg argument, void** ialHandle) {
    static const char* const fn = "quarn_ial_open";
    if (ial_com::gComInstanceList == nullptr) {
        ial_com::gComInstanceList = ll_new();
        if (ial_com::gComInstanceList == nullptr) {
            cliPrint("\n**** ERROR **** Failed to Initialize Library");
            return STATUS_NOT_INITIALIZED;
        }
    }
    const char* path = argument.text;
    if (owner == nullptr || path == nullptr || ialHandle == nullptr) {
        cliPrint("\n**** ERROR **** Invalid Arguments");
        return STATUS_INVALID_ARGUMENT;
    }
    OpenAttempt attempt{new (std::nothrow) CliInstance{}};
    if (attempt.inst == nullptr) {
        cliPrint("\n**** ERROR **** Unable to allocate Memory");
        return STATUS_NO_MEMORY;
    }
    CliInstance& inst = *attempt.inst;
    inst.owner = owner;
    ial_com::sPtrQuarnHandle = owner;
    QuarnOwnerScope scope(owner, CLI_MODULE, CLI_CATEGORY, fn);
    owner->designatedRegionsFlag = 1;

    const std::string pathText(path);
    int mode = 1;
    int monitorRounds = 0;
    QuarnStatus rc = STATUS_FAILURE;
    for (bool decided = false; !decided;) {
        progress(owner);
        if (pathText == "/dev/tty" || pathText == "/dev/systty" || pathText.size() < kMinPathLength) {
            cliLog(owner, fn, LOG_ERROR, "Nothing seems to be connected to the port. **** FAILED ****");
            cliPrint("\n**** ERROR **** Nothing seems to be connected to the port.");
            return STATUS_FAILURE;
        }
        if (inst.port != nullptr) {
            cliLog(owner, fn, LOG_INFO, "%s port is already opened ", path);
            if (osal_serialPortClearError(inst.port) != OSAL_SERIAL_OK) {
                cliLog(owner, fn, LOG_ERROR, "Unable to clear the %s port errors **** FAILED **** ", path);
                return STATUS_FAILURE;
            }
            cliLog(owner, fn, LOG_INFO, "Closing the %s port ", path);
            osal_serialPortClose(inst.port);
            inst.port = nullptr;
            osal_sleepMs(kReopenPauseMs);
        }
        cliLog(owner, fn, LOG_INFO, "Opening the %s port ", path);
        inst.port = osal_serialPortOpen(path);
        if (inst.port == nullptr) {
            switch (osal_serialPortGetLastStatus()) {
            case OSAL_SERIAL_NO_DEVICE:
                cliLog(owner, fn, LOG_ERROR, "Requested %s port does not exist **** FAILED **** ", path);
                cliPrint("\n**** ERROR **** Requested %s port does not exist\n", path);
                return STATUS_NO_SUCH_INTERFACE;
            case OSAL_SERIAL_ACCESS_DENIED:
                cliLog(owner, fn, LOG_ERROR, "User does not have permission to Open the %s port **** FAILED **** ",
                       path);
                cliPrint("\n**** ERROR **** User does not have permission to Open the %s port\n", path);
                return STATUS_PERMISSION_DENIED;
            default:
                cliLog(owner, fn, LOG_ERROR, "Unable to open the %s port **** FAILED **** ", path);
                cliPrint("\n**** ERROR **** Unable to open the %s port \n", path);
                return STATUS_OPEN_UNKNOWN_ERROR;
            }
        }
        cliLog(owner, fn, LOG_INFO, "%s port opened successfully", path);
        cliLog(owner, fn, LOG_INFO, "Configuring the %s port", path);
        SerialParams params{};
        cliModeParams(inst, mode, &params);
        if (osal_serialPortSetParam(inst.port, &params) != OSAL_SERIAL_OK) {
            cliLog(owner, fn, LOG_ERROR, "Unable to configure the %s port **** FAILED ****", path);
            cliPrint("\n**** ERROR **** Unable to configure the %s port\n", path);
            return STATUS_CONNECTION_PARAMS_FAILED;
        }

        std::string greeting;
        if (readPrompt(inst.port, greeting, CLI_GREETING_CHARS, mode == 0) != OSAL_SERIAL_OK) {
            if (mode == 2 || (mode == 0 && ++monitorRounds >= CLI_MONITOR_ROUNDS)) {
                cliLog(owner, fn, LOG_ERROR, "Reading the connection prompt **** FAILED ****");
                cliPrint("\n**** ERROR **** Failed to read the connection prompt");
                return STATUS_READ_FAILED;
            }
            mode = 0;
            continue;
        }
        decided = true;
        if (greeting.empty()) {
            cliLog(owner, fn, LOG_ERROR, "Nothing seems to be connected to the port. **** FAILED ****");
            cliPrint("\n**** ERROR **** Nothing seems to be connected to the port.");
            rc = STATUS_FAILURE;
        } else if (mode == 1) {
            cliLog(owner, fn, LOG_INFO, "Connected on Smart/USB Serial @ baudrate 38400.\n");
            if (!cliConsoleGreeting(greeting)) {
                cliPrint("\n**** ERROR **** Quarn cannot communicate on the specified interface.\nPlease check the "
                         "interface option and connected port on the board.\n");
                cliLog(owner, fn, LOG_ERROR,
                       "Quarn cannot communicate on the specified interface. Please check the interface option and "
                       "connected port on the board");
                rc = STATUS_FAILURE;
            } else if ((rc = doCli38400(&inst)) != STATUS_SUCCESS) {
                cliLog(owner, fn, LOG_ERROR, "Communication over Smart/USB Serial interface **** FAILED ****");
            } else {
                owner->designatedRegionsFlag = 1;
                cliLog(owner, fn, LOG_INFO,
                       "Able to communicate with Active Firmware present in Expander over Smart/USB serial interface");
            }
        } else if (mode == 0) {
            cliLog(owner, fn, LOG_INFO, "Connected on Debug Serial @ baudrate 38400.\n");
            if (!cliMonitorGreeting(greeting)) {
                cliLog(owner, fn, LOG_ERROR, "Receiving Debug prompt over Debug Serial interface **** FAILED ****");
                rc = STATUS_FAILURE;
            } else {
                bool active = false;
                if ((rc = doHwSerial38400(&inst, &active)) != STATUS_SUCCESS) {
                    cliLog(owner, fn, LOG_ERROR, "Communication over Debug Serial interface **** FAILED ****");
                } else if (active) {
                    cliLog(owner, fn, LOG_INFO, "Active Firmware is present on board.");
                    mode = 2;
                    decided = false;
                }
            }
        } else {
            cliLog(owner, fn, LOG_INFO, "Connected on Smart/USB Serial @ baudrate 38400.\n");
            if (!cliConsoleGreeting(greeting)) {
                cliLog(owner, fn, LOG_ERROR,
                       "Quarn cannot communicate over Smart/USB Serial interface at user defined baud rate **** "
                       "FAILED ****");
                rc = STATUS_FAILURE;
            } else if ((rc = doCli38400(&inst)) != STATUS_SUCCESS) {
                cliLog(owner, fn, LOG_ERROR,
                       "Communication over Smart/USB Serial interface at user defined baud rate **** FAILED ****");
            } else {
                owner->designatedRegionsFlag = 1;
                cliLog(owner, fn, LOG_INFO,
                       "Able to communicate with Active Firmware present in Expander at user defined baudrate over "
                       "Smart/USB serial interface");
            }
        }
        if (decided) progress(owner);
    }
    if (rc != STATUS_SUCCESS) return rc;
    progress(owner);
    if (ll_add(ial_com::gComInstanceList, &inst, 0, LL_TAIL) != LL_OK) return STATUS_NO_MEMORY;
    *ialHandle = attempt.inst;
    attempt.inst = nullptr;
    return STATUS_SUCCESS;
}

}  // namespace ial_cli
