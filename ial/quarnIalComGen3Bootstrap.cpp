// The Gen3 bootstrap (57600 8N1, later 115200): binary requests that start
// CA FE and a command byte, numbers little-endian, written character by
// character after pending output is discarded.
#include "osal/osalCom.h"
#include "quarn/quarnBytes.h"
#include "quarn/quarnLog.h"
#include "quarnIalComConsole.h"

namespace ial_com {

namespace {

constexpr uint8_t kMagic0 = 0xCA;
constexpr uint8_t kMagic1 = 0xFE;
constexpr uint8_t kDwordWrite = 0x01;
constexpr uint8_t kByteWrite = 0x03;
constexpr uint8_t kDwordRead = 0x04;
constexpr uint8_t kBlockRead = 0x05;
constexpr uint8_t kFlashProgram = 0x07;
constexpr uint8_t kSpeedChange = 0x0A;
constexpr uint8_t kHandBack = 0x0B;
constexpr uint8_t kByteRead = 0x0E;

// Replies: a write is answered with 5 bytes, the bootstrap's status word
// (little-endian, 0 when the access was carried out) and its "#" prompt; a
// dword read with 9 (value first), a byte read with 6 (value first).
constexpr uint32_t kWriteReplyBytes = 5;
constexpr uint32_t kStatusDone = 0;
constexpr uint8_t kPrompt = '#';
constexpr uint32_t kDwordReadReplyBytes = 9;
constexpr uint32_t kByteReadReplyBytes = 6;
constexpr uint32_t kReadReplyMax = 16;

}  // namespace

std::vector<uint8_t> comGen3BootstrapRequest(uint8_t command, uint32_t address, uint32_t count,
                                             std::span<const uint8_t> value) {
    std::vector<uint8_t> request(11 + value.size());
    request[0] = kMagic0;
    request[1] = kMagic1;
    request[2] = command;
    quarn_putLe32(&request[3], address);
    quarn_putLe32(&request[7], count);
    std::copy(value.begin(), value.end(), request.begin() + 11);
    return request;
}

int pbs_operation_vantor(SerialPort* port, uint32_t operation, uint32_t address, uint32_t value,
                         uint32_t* result, uint8_t /*revision*/) {
    if (port == nullptr) return OSAL_SERIAL_INVALID_ARGUMENT;
    const bool write = (operation & COM_OP_WRITE) != 0;
    const bool byte = (operation & COM_OP_BYTE) != 0;
    if ((operation & ~(COM_OP_WRITE | COM_OP_BYTE)) != 0) return OSAL_SERIAL_INVALID_ARGUMENT;
    if (!write && result == nullptr) return OSAL_SERIAL_INVALID_ARGUMENT;

    if (write) {
        uint8_t data[4];
        quarn_putLe32(data, value);
        const std::vector<uint8_t> request = comGen3BootstrapRequest(
            byte ? kByteWrite : kDwordWrite, address, 1, std::span<const uint8_t>(data, byte ? 1 : 4));
        const int rc = comSendRequest(port, request);
        if (rc != OSAL_SERIAL_OK) {
            comPrint(byte ? "\n\nERROR: Write failed in pbs byte write operation"
                          : "\n\nERROR: Write failed in pbs word write operation");
            return rc;
        }
        // Only a whole reply whose status word says the write was carried
        // out counts: a refused address, a cut reply or silence is a write
        // that did not happen.
        uint8_t reply[kWriteReplyBytes];
        uint32_t got = 0;
        osal_serialPortRead(port, reply, sizeof reply, &got);
        const bool done = got == kWriteReplyBytes && quarn_getLe32(reply) == kStatusDone &&
                          reply[kWriteReplyBytes - 1] == kPrompt;
        return done ? OSAL_SERIAL_OK : OSAL_SERIAL_FAILED;
    }

    *result = 0;
    const std::vector<uint8_t> request =
        comGen3BootstrapRequest(byte ? kByteRead : kDwordRead, address, 1, {});
    const int rc = comSendRequest(port, request);
    if (rc != OSAL_SERIAL_OK) {
        comPrint("\n\nERROR: Write failed in pbs read operation");
        return rc;
    }
    // The reply is read to its expected size and no further: asking for
    // more would wait out the port's read time-out on every read.
    uint8_t reply[kReadReplyMax] = {};
    const uint32_t expected = byte ? kByteReadReplyBytes : kDwordReadReplyBytes;
    uint32_t got = 0;
    osal_serialPortRead(port, reply, expected, &got);
    if (got == 0) {
        comPrint("\n\nERROR: Read failed in pbs read operation");
        return OSAL_SERIAL_FAILED;
    }
    // Only a reply of the expected size carries a value; a shorter one is a
    // failed read, never a value of 0 reported as read (whatever follows a
    // longer one is discarded before the next request).
    if (got != expected) {
        comPrint("\n\nERROR: Read failed in pbs read operation");
        return OSAL_SERIAL_FAILED;
    }
    *result = byte ? reply[0] : quarn_getLe32(reply);
    return OSAL_SERIAL_OK;
}

QuarnStatus pbs_rB_operation_Gen3(ComInstance* instance, uint8_t* buffer, uint32_t address,
                                  uint32_t length, unsigned* received) {
    if (const QuarnStatus rc = comCheckInstance(instance); rc != STATUS_SUCCESS) return rc;
    QuarnOwnerScope scope(instance->owner, COM_MODULE, LOG_CAT_IAL_COM, __func__);
    if (received != nullptr) *received = 0;
    if (buffer == nullptr || length == 0 || received == nullptr) return STATUS_INVALID_ARGUMENT;
    SerialPort* port = instance->port;

    const std::vector<uint8_t> request = comGen3BootstrapRequest(kBlockRead, address, length, {});
    if (comSendRequest(port, request) != OSAL_SERIAL_OK) {
        comLog(instance->owner, __func__, LOG_ERROR,
               "Write command in pbs_rB_operation_Gen3 **** FAILED ****");
        comPrint("\n\nERROR: Write failed in pbs rB operation");
        return STATUS_FAILURE;
    }
    // The reply is framed: one lead byte, exactly `length` data bytes, "#"
    // at once. The lead byte's value is not promised (this project's
    // bootstrap sends "#"), so any is taken; a stray byte ahead of the reply
    // shifts the data by one and leaves the reply's own "#" where no "#"
    // belongs, so the framing check of the data read refuses the block and
    // drains the line for the next attempt.
    uint8_t first = 0;
    if (comReadChar(port, &first) != OSAL_SERIAL_OK) {
        comDrainLine(port);
        comLog(instance->owner, __func__, LOG_ERROR, "Block read reply missing **** FAILED ****");
        return STATUS_FAILURE;
    }
    if (first != '#')
        comLog(instance->owner, __func__, LOG_WARN, "Block read reply led by 0x%02x **** WARNING ****", first);
    return comReadBlockData(instance, __func__, buffer, length, received);
}

QuarnStatus pbs_f_operation_vantor(ComInstance* instance, uint32_t /*flashType*/,
                                   uint32_t flashOffset, const uint8_t* data, uint32_t length) {
    if (const QuarnStatus rc = comCheckInstance(instance); rc != STATUS_SUCCESS) return rc;
    QuarnOwnerScope scope(instance->owner, COM_MODULE, LOG_CAT_IAL_COM, __func__);
    if (data == nullptr || length == 0) return STATUS_INVALID_ARGUMENT;
    return comFlashExchange(instance, __func__, comGen3BootstrapRequest(kFlashProgram, flashOffset, length, {}),
                            data, length);
}

int pbs_setBootstrapBaudrate_115200(SerialPort* port, int step) {
    if (port == nullptr) return OSAL_SERIAL_INVALID_ARGUMENT;
    static constexpr uint8_t kSpeedRequest[] = {kMagic0, kMagic1, kSpeedChange, 0x00};
    static constexpr uint8_t kWakeUp[] = {0x00, 0x00, 0x00};
    std::span<const uint8_t> bytes;
    if (step == 0) bytes = kSpeedRequest;
    else if (step == 1) bytes = kWakeUp;
    else return OSAL_SERIAL_INVALID_ARGUMENT;
    osal_serialPortEmptyBuffer(port, 2);
    osal_serialPortEmptyBuffer(port, 1);
    osal_serialPortClearError(port);
    uint32_t written = 0;
    if (osal_serialPortWrite(port, bytes.data(), static_cast<uint32_t>(bytes.size()), &written, 1) !=
        OSAL_SERIAL_OK) {
        comPrint("\n\nERROR: Write failed in pbs_setBootstrapBaudrate_115200 operation when Command is %d.\n",
                 step);
        return STATUS_FAILURE;
    }
    return OSAL_SERIAL_OK;
}

int pbs_SwitchToSdb(SerialPort* port) {
    if (port == nullptr) return OSAL_SERIAL_INVALID_ARGUMENT;
    static constexpr uint8_t kRequest[] = {kMagic0, kMagic1, kHandBack};
    osal_serialPortEmptyBuffer(port, 2);
    osal_serialPortEmptyBuffer(port, 1);
    osal_serialPortClearError(port);
    uint32_t written = 0;
    if (osal_serialPortWrite(port, kRequest, sizeof kRequest, &written, 1) != OSAL_SERIAL_OK)
        return STATUS_FAILURE;
    return OSAL_SERIAL_OK;
}

}  // namespace ial_com
