// What the four debug-serial consoles share: the serial settings by mode,
// the process-wide connection state, logging, and the bounded waits for an
// acknowledgement and for a line to fall silent, and the block-read and
// flash-programming steps both bootstraps take.
#include "quarnIalComConsole.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "osal/osalCom.h"
#include "osal/osalTime.h"
#include "quarn/quarnBytes.h"
#include "quarn/quarnLog.h"

namespace ial_com {

int gVantorConnectionFlag = 0;
QuarnInstance* sPtrQuarnHandle = nullptr;

namespace {

struct ModeSettings {
    uint32_t baudIndex;
    uint32_t dataBits;
    uint32_t charDelayUs;
};

// Mode numbers index this table (1 stop bit, no parity, no flow control, no
// write delay).
constexpr ModeSettings kModes[] = {
    {OSAL_SERIAL_BAUD_38400, 7, 300},    // Ostrel debug monitor
    {OSAL_SERIAL_BAUD_115200, 7, 200},   // Ostrel debug monitor after its UART moved to 115200
    {OSAL_SERIAL_BAUD_115200, 8, 3000},  // Ostrel bootstrap; Gen3 debug monitor
    {OSAL_SERIAL_BAUD_57600, 8, 300},    // Gen3 bootstrap
};

}  // namespace

void comLog(const QuarnInstance* owner, const char* function, uint32_t level, const char* format,
            ...) {
    va_list args;
    va_start(args, format);
    quarn_ownerLogV(owner, COM_MODULE, LOG_CAT_IAL_COM, function, level, format, args);
    va_end(args);
}

void comPrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

QuarnStatus comCheckInstance(const ComInstance* instance) {
    if (instance == nullptr) return STATUS_INVALID_ARGUMENT;
    if (instance->owner == nullptr || instance->port == nullptr) return STATUS_INVALID_HANDLE;
    return STATUS_SUCCESS;
}

QuarnStatus setConnectionParams(ComInstance* instance, uint32_t mode) {
    if (instance == nullptr) return STATUS_INVALID_ARGUMENT;
    if (instance->port == nullptr) return STATUS_INVALID_HANDLE;
    // An unknown mode leaves every setting zero, which the port refuses.
    SerialParams params{};
    if (mode < std::size(kModes)) {
        params.baudIndex = kModes[mode].baudIndex;
        params.dataBits = kModes[mode].dataBits;
        params.stopBits = 1;
        params.parity = 0;
        params.flowControl = 0;
        params.charDelay = kModes[mode].charDelayUs;
        params.writeDelay = 0;
    }
    if (osal_serialPortSetParam(instance->port, &params) != OSAL_SERIAL_OK)
        return STATUS_CONNECTION_PARAMS_FAILED;
    return STATUS_SUCCESS;
}

int comReadChar(SerialPort* port, uint8_t* c) {
    uint32_t got = 0;
    const int rc = osal_serialPortRead(port, c, 1, &got);
    if (rc != OSAL_SERIAL_OK) return rc;
    return got == 1 ? OSAL_SERIAL_OK : OSAL_SERIAL_FAILED;
}

bool comWaitForAck(SerialPort* port, uint32_t* status) {
    // Only a "#" received in this wait counts. The read count is the
    // consoles' contract; the deadline holds even if the clock runs while
    // the peer keeps sending other characters.
    //
    // With `status` the reply is framed exactly: "#" alone, or four status
    // bytes and "#". A "#" first is the plain form unless more follows at
    // once (a status word whose low byte is 0x23: the bytes of one reply
    // come back to back). Any other shape is no acknowledgement: a refused
    // chunk must never pass for a programmed one.
    const uint64_t deadline = osal_monotonicMs() + COM_ACK_WAIT_MS;
    uint8_t word[4] = {};
    uint32_t ahead = 0;  // status bytes received ahead of the "#"
    if (status != nullptr) *status = 0;
    for (uint32_t reads = 0; reads < COM_ACK_MAX_READS; ++reads) {
        if (osal_monotonicMs() >= deadline) return false;
        uint8_t c = 0;
        if (comReadChar(port, &c) != OSAL_SERIAL_OK) continue;
        if (status == nullptr) {
            if (c == '#') return true;
            continue;
        }
        if (ahead == 4) {
            if (c != '#') return false;
            *status = quarn_getLe32(word);
            return true;
        }
        if (c == '#' && ahead == 0 &&
            osal_waitReadable(static_cast<int>(port->descriptor), COM_ACK_SETTLE_MS) <= 0)
            return true;
        if (c == '#' && ahead != 0) return false;
        word[ahead++] = c;
    }
    return false;
}

bool comPokeAndAnswer(SerialPort* port, const char* text) {
    uint32_t written = 0;
    if (osal_serialPortWrite(port, text, 1, &written, 1) != OSAL_SERIAL_OK) return false;
    uint8_t c = 0;
    return comReadChar(port, &c) == OSAL_SERIAL_OK;
}

void comDrainLine(SerialPort* port) {
    const uint64_t deadline = osal_monotonicMs() + COM_DRAIN_WAIT_MS;
    for (uint32_t n = 0; n < COM_DRAIN_MAX_CHARS; ++n) {
        if (osal_monotonicMs() >= deadline) return;
        uint8_t c = 0;
        if (comReadChar(port, &c) != OSAL_SERIAL_OK) return;
    }
}

int comSendRequest(SerialPort* port, std::span<const uint8_t> request) {
    // Nothing left over from an earlier exchange goes out ahead of the request.
    osal_serialPortEmptyBuffer(port, 1);
    osal_serialPortClearError(port);
    uint32_t written = 0;
    return osal_serialPortWrite(port, request.data(), static_cast<uint32_t>(request.size()),
                                &written, 1);
}

QuarnStatus comReadBlockData(ComInstance* instance, const char* function, uint8_t* buffer,
                             uint32_t length, unsigned* received) {
    SerialPort* port = instance->port;
    if (osal_serialPortRead(port, buffer, length, received) != OSAL_SERIAL_OK) {
        osal_serialPortClearError(port);
        comDrainLine(port);
        comLog(instance->owner, function, LOG_ERROR, "Reading data from Expander **** FAILED ****");
        return STATUS_FAILURE;
    }
    // A short reply is the caller's to read again.
    if (*received < length) return STATUS_SUCCESS;
    // The acknowledgement follows the data at once: any other byte there
    // means the reply was longer than asked (a stray byte before it shifted
    // the data), and the data is not taken.
    uint8_t ack = 0;
    if (comReadChar(port, &ack) != OSAL_SERIAL_OK || ack != '#') {
        comDrainLine(port);
        comLog(instance->owner, function, LOG_ERROR, "Failed to read data ack");
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

QuarnStatus comFlashExchange(ComInstance* instance, const char* function,
                             std::span<const uint8_t> request, const uint8_t* data, uint32_t length) {
    SerialPort* port = instance->port;
    if (comSendRequest(port, request) != OSAL_SERIAL_OK) {
        comLog(instance->owner, function, LOG_ERROR, "Write command in %s **** FAILED ****", function);
        comPrint("\n\nERROR: Failed to write command in pbs f operation");
        return STATUS_FAILURE;
    }
    if (!comWaitForAck(port)) {
        comLog(instance->owner, function, LOG_ERROR, "Failed to read command ack");
        return STATUS_FAILURE;
    }
    uint32_t written = 0;
    if (osal_serialPortWrite(port, data, length, &written, 0) != OSAL_SERIAL_OK) {
        comLog(instance->owner, function, LOG_ERROR, "Writing data in %s **** FAILED ****", function);
        comPrint("\n\nERROR: Failed to write data in pbs f operation");
        return STATUS_FAILURE;
    }
    // The data acknowledgement may come after a status word (as the write
    // commands answer): a bootstrap that says its programming failed, or
    // whose reply has no exact shape, has not programmed the chunk.
    uint32_t status = 0;
    if (!comWaitForAck(port, &status)) {
        comLog(instance->owner, function, LOG_ERROR, "Failed to read data ack");
        return STATUS_FAILURE;
    }
    if (status != 0) {
        comLog(instance->owner, function, LOG_ERROR, "Flash programming reported status 0x%08x **** FAILED ****",
               status);
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

}  // namespace ial_com
