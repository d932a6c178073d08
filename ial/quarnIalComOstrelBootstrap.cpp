// The Ostrel bootstrap (115200 8N1): short binary requests led by ASCII
// letters ("ww ", "wb ", "rB ", "f"), numbers little-endian, written
// character by character; block reads and flash programming are framed by
// "#" acknowledgements.
#include "osal/osalCom.h"
#include "quarn/quarnBytes.h"
#include "quarn/quarnLog.h"
#include "quarnIalComConsole.h"

namespace ial_com {

// Only the byte flag of `operation` is looked at here; pbs_operation has already refused reads and
// unknown bits. The address sits at offset 3 in both forms and the value at offset 7. A byte write
// of 0x5A to 0x1000 gives "wb " followed by 00 10 00 00 5A.
std::vector<uint8_t> comOstrelBootstrapWriteRequest(uint32_t operation, uint32_t address,
                                                    uint32_t value) {
    const bool byte = (operation & COM_OP_BYTE) != 0;
    std::vector<uint8_t> request{'w', static_cast<uint8_t>(byte ? 'b' : 'w'), ' '};
    // The size must be set before the numbers are stored, because they go in through raw pointers
    // and the vector holds only the three letters so far: 3 + 4 + 1 = 8 bytes, or 3 + 4 + 4 = 11.
    request.resize(byte ? 8 : 11);
    quarn_putLe32(&request[3], address);
    if (byte) {
        // The upper 24 bits of `value` are dropped without an error.
        request[7] = static_cast<uint8_t>(value);
    } else {
        quarn_putLe32(&request[7], value);
    }
    return request;
}

std::vector<uint8_t> comOstrelBlockReadRequest(uint32_t address, uint32_t length) {
    std::vector<uint8_t> request{'r', 'B', ' '};
    request.resize(11);
    quarn_putLe32(&request[3], address);
    quarn_putLe32(&request[7], length);
    return request;
}

// Unlike the other requests this one has no blank: the type byte follows the letter directly, so
// the numbers start at offset 2 and the total is 2 + 4 + 4 = 10 bytes.
std::vector<uint8_t> comOstrelFlashRequest(uint8_t flashType, uint32_t flashOffset, uint32_t length) {
    std::vector<uint8_t> request{'f', flashType};
    request.resize(10);
    quarn_putLe32(&request[2], flashOffset);
    quarn_putLe32(&request[6], length);
    return request;
}

// Takes the same parameters as hws_operation, but leaves `result` and `revision` unused. A failed
// send returns its own status, while a missing answer is always reported as OSAL_SERIAL_FAILED.
int pbs_operation(SerialPort* port, uint32_t operation, uint32_t address, uint32_t value,
                  uint32_t* /*result*/, uint8_t /*revision*/) {
    if (port == nullptr) return OSAL_SERIAL_INVALID_ARGUMENT;
    // This bootstrap has no single reads.
    if ((operation & COM_OP_WRITE) == 0) return OSAL_SERIAL_INVALID_ARGUMENT;
    // The request can express only write and byte, so other bits are refused rather than lost.
    if ((operation & ~(COM_OP_WRITE | COM_OP_BYTE)) != 0) return OSAL_SERIAL_INVALID_ARGUMENT;
    const bool byte = (operation & COM_OP_BYTE) != 0;
    const std::vector<uint8_t> request = comOstrelBootstrapWriteRequest(operation, address, value);
    const int rc = comSendRequest(port, request);
    if (rc != OSAL_SERIAL_OK) {
        comPrint(byte ? "\n\nERROR: Write failed in pbs byte write operation"
                      : "\n\nERROR: Write failed in pbs word write operation");
        return rc;
    }
    // The answer byte is not examined, but silence means the write was not
    // heard.
    uint8_t reply = 0;
    return comReadChar(port, &reply) == OSAL_SERIAL_OK ? OSAL_SERIAL_OK : OSAL_SERIAL_FAILED;
}

QuarnStatus pbs_rB_operation(ComInstance* instance, uint8_t* buffer, uint32_t address,
                             uint32_t length, unsigned* received) {
    if (const QuarnStatus rc = comCheckInstance(instance); rc != STATUS_SUCCESS) return rc;
    QuarnOwnerScope scope(instance->owner, COM_MODULE, LOG_CAT_IAL_COM, __func__);
    // Cleared ahead of the argument check, so later failures do not leave an old count; a failed
    // instance check returns before this and leaves it untouched.
    if (received != nullptr) *received = 0;
    if (buffer == nullptr || length == 0 || received == nullptr) return STATUS_INVALID_ARGUMENT;
    SerialPort* port = instance->port;

    if (comSendRequest(port, comOstrelBlockReadRequest(address, length)) != OSAL_SERIAL_OK) {
        comLog(instance->owner, __func__, LOG_ERROR, "Write in pbs_rB_operation **** FAILED ****");
        comPrint("\n\nERROR: Write failed in pbs rB operation");
        return STATUS_FAILURE;
    }
    // The command's acknowledgement precedes the data, so this wait must stay ahead of the block
    // read.
    if (!comWaitForAck(port)) {
        comLog(instance->owner, __func__, LOG_ERROR, "Failed to read command ack");
        return STATUS_FAILURE;
    }
    // At most `length` bytes go into the buffer; anything beyond is skipped
    // by the data acknowledgement wait.
    return comReadBlockData(instance, __func__, buffer, length, received);
}

QuarnStatus pbs_f_operation(ComInstance* instance, uint32_t flashType, uint32_t flashOffset,
                            const uint8_t* data, uint32_t length) {
    if (const QuarnStatus rc = comCheckInstance(instance); rc != STATUS_SUCCESS) return rc;
    QuarnOwnerScope scope(instance->owner, COM_MODULE, LOG_CAT_IAL_COM, __func__);
    if (data == nullptr || length == 0) return STATUS_INVALID_ARGUMENT;
    // `flashType` is cut to its low 8 bits, so 0x101 goes out as 0x01. The same `length` is
    // announced in the request and passed with the data; the two must agree.
    return comFlashExchange(instance, __func__,
                            comOstrelFlashRequest(static_cast<uint8_t>(flashType), flashOffset, length), data,
                            length);
}

}  // namespace ial_com
