// The Gen3 bootstrap's line speed for bulk work. The bootstrap starts at
// 57600 baud and offers one speed change, to 115200; it has no way back but
// the hand-back to the debug monitor. Bulk transfers (flash data, block
// reads) move at 115200; before the port is closed the line goes back to
// where the connection loop of the next open looks for the bootstrap: the
// monitor takes the line, the bootstrap is loaded again, and it greets at
// 57600.
#include "osal/osalCom.h"
#include "quarnIalCom.h"
#include "quarnIalComConsole.h"
#include "quarnIalComLoader.h"

namespace ial_com {

namespace {

constexpr const char* kFn = "comBootstrapLineSpeed";
// 115200 8N1; the pause after each character of a request written character
// by character keeps the bootstrap's pace as mode 3 does at 57600.
constexpr SerialParams kFastLine{OSAL_SERIAL_BAUD_115200, 8, 1, 0, 0, 150, 0};

}  // namespace

QuarnStatus comSetFastLine(ComInstance& inst) {
    osal_serialPortEmptyBuffer(inst.port, 1);
    return osal_serialPortSetParam(inst.port, &kFastLine) == OSAL_SERIAL_OK ? STATUS_SUCCESS
                                                                          : STATUS_CONNECTION_PARAMS_FAILED;
}

QuarnStatus comBootstrapToFastLine(ComInstance& inst) {
    if (inst.bootstrapFast) return STATUS_SUCCESS;
    const QuarnInstance* owner = inst.owner;
    // Only a bootstrap that can be loaded again can be put back at 57600.
    if (!comGen3BootstrapAvailable()) {
        comLog(owner, kFn, LOG_INFO, "The bootstrap image is not at hand: bulk transfers stay at 57600,8,N,1");
        return STATUS_FAILURE;
    }
    comLog(owner, kFn, LOG_INFO, "Moving the bootstrap to 115200,8,N,1 for bulk transfers");
    // A write that fails after part of the request went out leaves the
    // bootstrap at either speed: from the first byte on, the close must
    // bring it back.
    inst.bootstrapFast = true;
    inst.bootstrapSpeedUnknown = true;
    if (pbs_setBootstrapBaudrate_115200(inst.port, 0) != 0) return STATUS_FAILURE;
    // From here the bootstrap listens at 115200 whatever happens next.
    inst.bootstrapSpeedUnknown = false;
    // The request leaves at 57600 before the port moves.
    comDrainLine(inst.port);
    if (comSetFastLine(inst) != STATUS_SUCCESS) {
        comLog(owner, kFn, LOG_ERROR, "Unable to configure the port for 115200,8,N,1 **** FAILED ****");
        return STATUS_CONNECTION_PARAMS_FAILED;
    }
    uint8_t c = 0;
    if (pbs_setBootstrapBaudrate_115200(inst.port, 1) != 0 || comReadChar(inst.port, &c) != OSAL_SERIAL_OK ||
        !comPokeAndAnswer(inst.port, "\r")) {
        comLog(owner, kFn, LOG_ERROR, "FAILED to receive response from bootstrap after changing UART baudrate");
        return STATUS_FAILURE;
    }
    comDrainLine(inst.port);  // the rest of its greeting
    comLog(owner, kFn, LOG_INFO, "Bootstrap at 115200,8,N,1");
    return STATUS_SUCCESS;
}

namespace {

// Hands the line back to the monitor from the speed the port is at, loads
// the bootstrap again and meets it at 57600.
QuarnStatus homeLineFromHere(ComInstance& inst) {
    const QuarnInstance* owner = inst.owner;
    comLog(owner, kFn, LOG_INFO, "Moving the bootstrap back to 57600,8,N,1");
    if (pbs_SwitchToSdb(inst.port) != 0) {
        comLog(owner, kFn, LOG_ERROR, "Failed to switch back to Serial Debug mode.");
        return STATUS_FAILURE;
    }
    // The monitor runs at 115200 8N1 (mode 2) and answers every request
    // with a prompt character.
    comDrainLine(inst.port);
    if (setConnectionParams(&inst, COM_MODE_115200_8N1) != STATUS_SUCCESS || !comPokeAndAnswer(inst.port, "\r")) {
        comLog(owner, kFn, LOG_ERROR, "FAILED to receive %% response from the debug monitor");
        return STATUS_FAILURE;
    }
    comDrainLine(inst.port);
    gVantorConnectionFlag = 2;
    inst.bootstrapFast = false;
    inst.bootstrapSpeedUnknown = false;
    const QuarnStatus loaded = doHws115200(&inst, nullptr, 0);
    if (loaded != STATUS_SUCCESS) {
        comLog(owner, kFn, LOG_ERROR, "Downloading Bootstrap **** FAILED ****");
        return loaded;
    }
    // The monitor's answer to the restart, then the bootstrap at 57600.
    comDrainLine(inst.port);
    if (setConnectionParams(&inst, COM_MODE_GEN3_BOOTSTRAP) != STATUS_SUCCESS ||
        !comPokeAndAnswer(inst.port, "\r")) {
        comLog(owner, kFn, LOG_ERROR, "FAILED to receive the bootstrap's greeting at 57600 **** FAILED ****");
        return STATUS_FAILURE;
    }
    comDrainLine(inst.port);
    gVantorConnectionFlag = 3;
    inst.memoryPrimitive = &pbs_operation_vantor;
    comLog(owner, kFn, LOG_INFO, "Bootstrap at 57600,8,N,1");
    return STATUS_SUCCESS;
}

}  // namespace

QuarnStatus comBootstrapToHomeLine(ComInstance& inst) {
    if (!inst.bootstrapFast) return STATUS_SUCCESS;
    if (!inst.bootstrapSpeedUnknown) return homeLineFromHere(inst);
    // A request cut short: at 115200 if its last byte left, else still at
    // 57600.
    const QuarnInstance* owner = inst.owner;
    comLog(owner, kFn, LOG_INFO, "Looking for the bootstrap at 115200,8,N,1");
    if (comSetFastLine(inst) == STATUS_SUCCESS && homeLineFromHere(inst) == STATUS_SUCCESS) return STATUS_SUCCESS;
    // The monitor answered there: the line is no longer the bootstrap's.
    if (!inst.bootstrapSpeedUnknown) return STATUS_FAILURE;
    comLog(owner, kFn, LOG_INFO, "Looking for the bootstrap at 57600,8,N,1");
    return setConnectionParams(&inst, COM_MODE_GEN3_BOOTSTRAP) == STATUS_SUCCESS ? homeLineFromHere(inst)
                                                                                 : STATUS_FAILURE;
}

}  // namespace ial_com
