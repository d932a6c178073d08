// The Gen3 debug monitor (115200 8N1): binary requests with address and
// value most significant byte first, no echo, and one prompt character after
// every request, which the caller takes with readGen3Prompt.
#include <cstring>

#include "osal/osalCom.h"
#include "quarn/quarnBytes.h"
#include "quarn/quarnLog.h"
#include "quarnIalComConsole.h"

namespace ial_com {

namespace {

constexpr uint8_t kWriteCommand = 0x70;  // "p"
constexpr uint8_t kReadCommand = 0x67;   // "g"
constexpr uint8_t kDwordSize = 0x04;
constexpr uint8_t kEnd = 0x0D;
constexpr uint8_t kPrompt = '%';

bool smartCliRun() {
    return sPtrQuarnHandle != nullptr && sPtrQuarnHandle->sharedVars != nullptr &&
           sPtrQuarnHandle->sharedVars->smartCliMode != 0;
}

}  // namespace

std::vector<uint8_t> comGen3MonitorWriteRequest(uint32_t address, uint32_t value) {
    std::vector<uint8_t> request(11);
    request[0] = kWriteCommand;
    request[1] = kDwordSize;
    quarn_putBe32(&request[2], address);
    quarn_putBe32(&request[6], value);
    request[10] = kEnd;
    return request;
}

std::vector<uint8_t> comGen3MonitorReadRequest(uint32_t address) {
    std::vector<uint8_t> request(7);
    request[0] = kReadCommand;
    request[1] = kDwordSize;
    quarn_putBe32(&request[2], address);
    request[6] = kEnd;
    return request;
}

uint32_t comGen3MonitorValue(uint32_t stored) {
    uint8_t bytes[4];
    std::memcpy(bytes, &stored, sizeof bytes);
    return quarn_getBe32(bytes);
}

int writeBinDwordDataVantor(SerialPort* port, uint32_t address, uint32_t value) {
    if (port == nullptr) return OSAL_SERIAL_INVALID_ARGUMENT;
    const std::vector<uint8_t> request = comGen3MonitorWriteRequest(address, value);
    uint32_t echoed = 0;
    return osal_serialComDbgPortWrite(port, request.data(), static_cast<uint32_t>(request.size()),
                                      &echoed, 0);
}

int hws_operation_vantor(SerialPort* port, uint32_t operation, uint32_t address, uint32_t value,
                         uint32_t* result, uint8_t /*revision*/) {
    if (port == nullptr) return OSAL_SERIAL_INVALID_ARGUMENT;
    // The monitor has no byte access. A byte write carried out as a read
    // would report a write that never happened, so it is refused; a byte
    // read is served by the dword read that covers it.
    if (operation == COM_OP_BYTE_WRITE) return OSAL_SERIAL_INVALID_ARGUMENT;
    const bool write = operation == COM_OP_DWORD_WRITE;
    if (!write && result == nullptr) return OSAL_SERIAL_INVALID_ARGUMENT;

    if (smartCliRun()) {
        // The console is being switched to the smart CLI: nothing left over
        // from the monitor's chatter may mix with this exchange.
        if (osal_serialPortEmptyBuffer(port, 1) != OSAL_SERIAL_OK) return OSAL_SERIAL_FAILED;
        if (osal_serialPortEmptyBuffer(port, 2) != OSAL_SERIAL_OK) return OSAL_SERIAL_FAILED;
    }
    if (write) return writeBinDwordDataVantor(port, address, value);

    *result = 0;
    const std::vector<uint8_t> request = comGen3MonitorReadRequest(address);
    uint32_t echoed = 0;
    const int rc = osal_serialComDbgPortWrite(port, request.data(),
                                              static_cast<uint32_t>(request.size()), &echoed, 0);
    if (rc != OSAL_SERIAL_OK) return rc;
    uint8_t reply[4] = {};
    uint32_t got = 0;
    const int readRc = osal_serialPortRead(port, reply, sizeof reply, &got);
    // A reply cut short is no value at all: taking its bytes would report a
    // corrupted dword as read.
    if (readRc != OSAL_SERIAL_OK || got != sizeof reply) return OSAL_SERIAL_FAILED;
    // Stored in the order received; comGen3MonitorValue reads them as the
    // big-endian number the monitor sent.
    std::memcpy(result, reply, sizeof reply);
    return OSAL_SERIAL_OK;
}

int comTakeGen3Prompt(SerialPort* port) {
    uint8_t c = 0;
    const int rc = comReadChar(port, &c);
    if (rc != OSAL_SERIAL_OK) return rc;
    // The monitor answers a write it could not carry out with another
    // character: that write did not happen.
    return c == kPrompt ? OSAL_SERIAL_OK : OSAL_SERIAL_FAILED;
}

QuarnStatus readGen3Prompt(ComInstance* instance, const char* context) {
    if (const QuarnStatus rc = comCheckInstance(instance); rc != STATUS_SUCCESS) return rc;
    if (context == nullptr) context = "";
    if (comTakeGen3Prompt(instance->port) != OSAL_SERIAL_OK) {
        comPrint("\nERROR: FAILED to receive %% response %s\n", context);
        comLog(instance->owner, "readGen3Prompt", LOG_ERROR, "FAILED to receive %% response %s",
               context);
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

}  // namespace ial_com
