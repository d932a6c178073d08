// Single accesses through the Gen3 debug monitor while the smart CLI open
// falls back to it. The monitor's requests and its prompt character are
// those of the debug-serial library; this file adds the one place where
// byte accesses are carried out with the monitor's dword requests.
#include "osal/osalCom.h"
#include "quarnIalCliInstance.h"
#include "quarnIalComConsole.h"

namespace ial_cli {

namespace {

// One dword request, its prompt taken; the value as the chip holds it.
int monitorDword(SerialPort* port, uint32_t operation, uint32_t address, uint32_t value, uint32_t* result) {
    uint32_t stored = 0;
    int rc = ial_com::hws_operation_vantor(port, operation, address, value, &stored, 0);
    if (rc == OSAL_SERIAL_OK) rc = ial_com::comTakeGen3Prompt(port);
    if (rc == OSAL_SERIAL_OK && result != nullptr) *result = ial_com::comGen3MonitorValue(stored);
    return rc;
}

}  // namespace

int hws_operation_vantor_Cli(SerialPort* port, uint32_t operation, uint32_t address, uint32_t value,
                             uint32_t* result) {
    const bool write = (operation & 1u) != 0;
    if (port == nullptr || (!write && result == nullptr)) return OSAL_SERIAL_INVALID_ARGUMENT;
    if (!write) *result = 0;
    if (operation == CLI_OP_DWORD_WRITE) return monitorDword(port, CLI_OP_DWORD_WRITE, address, value, nullptr);
    if (operation != CLI_OP_BYTE_READ && operation != CLI_OP_BYTE_WRITE)
        return monitorDword(port, CLI_OP_DWORD_READ, address, 0, result);

    // Byte access: the byte at `address` is lane address % 4 (little-endian)
    // of the dword around it.
    const uint32_t aligned = address & ~3u;
    const uint32_t shift = 8 * (address & 3u);
    uint32_t word = 0;
    int rc = monitorDword(port, CLI_OP_DWORD_READ, aligned, 0, &word);
    if (rc != OSAL_SERIAL_OK) return rc;
    if (operation == CLI_OP_BYTE_READ) {
        *result = (word >> shift) & 0xFFu;
        return OSAL_SERIAL_OK;
    }
    word = (word & ~(0xFFu << shift)) | ((value & 0xFFu) << shift);
    return monitorDword(port, CLI_OP_DWORD_WRITE, aligned, word, nullptr);
}

}  // namespace ial_cli
