// The connection greeting: what the open sends after every change of line
// settings to learn which console, if any, answers.
#include <cstring>

#include "osal/osalCom.h"
#include "osal/osalTime.h"
#include "quarnIalComConsole.h"

namespace ial_com {

namespace {

// After the Ostrel monitor's greeting the console is given this long to settle.
constexpr uint32_t kGreetingPauseMs = 100;

int writeText(SerialPort* port, const char* text) {
    uint32_t written = 0;
    return osal_serialPortWrite(port, text, static_cast<uint32_t>(std::strlen(text)), &written, 1);
}

}  // namespace

int readConnectionPrompt(SerialPort* port, char* buffer, uint32_t length, unsigned* received,
                         int pauseAfter) {
    if (received != nullptr) *received = 0;
    if (port == nullptr) return OSAL_SERIAL_NULL_PORT;
    // Room for at least one character and the terminating NUL.
    if (buffer == nullptr || length < 2 || received == nullptr) return OSAL_SERIAL_INVALID_ARGUMENT;

    int status = OSAL_SERIAL_OK;
    bool wrote = false;
    if (gChipTypeFlag == 0) {
        // An echoing console: wake it, let whatever it has to say run out,
        // then ask again for a clean prompt.
        writeText(port, "\r");
        comDrainLine(port);
        status = writeText(port, "\r");
        if (pauseAfter != 0) osal_sleepMs(kGreetingPauseMs);
        wrote = true;
    } else if (gChipTypeFlag == 1) {
        // The Gen3 monitor answers a register read; the Gen3 bootstrap a
        // carriage return.
        status = writeText(port, gVantorConnectionFlag == 2 ? "r,4,0\r" : "\r");
        wrote = true;
    }
    std::memset(buffer, 0, length);
    if (wrote && status != OSAL_SERIAL_OK) return status;
    // The greeting is text: at most length - 1 characters, NUL kept.
    return osal_serialPortRead(port, reinterpret_cast<uint8_t*>(buffer), length - 1, received);
}

}  // namespace ial_com
