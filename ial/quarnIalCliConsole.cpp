// The smart CLI console on the line: command writes, bounded answer reads,
// the greeting, the console memory primitive and the free command.
#include <cstdarg>
#include <cstdio>

#include "osal/osalCom.h"
#include "osal/osalTime.h"
#include "quarnIalCliCommand.h"
#include "quarnIalCliInstance.h"
#include "quarnIalComConsole.h"

namespace ial_cli {

namespace {

// After the second carriage return of a greeting the console is given this
// long to print its prompt, when the caller asks for it.
constexpr uint32_t kGreetingPauseMs = 100;

}  // namespace

void cliLog(const QuarnInstance* owner, const char* function, uint32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    quarn_ownerLogV(owner, CLI_MODULE, CLI_CATEGORY, function, level, format, args);
    va_end(args);
}

void cliPrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

QuarnStatus cliCheckInstance(const CliInstance* instance) {
    if (instance == nullptr) return STATUS_INVALID_ARGUMENT;
    if (instance->owner == nullptr || instance->port == nullptr) return STATUS_INVALID_HANDLE;
    return STATUS_SUCCESS;
}

int cliWrite(SerialPort* port, std::string_view text) {
    uint32_t written = 0;
    return osal_serialPortWrite(port, text.data(), static_cast<uint32_t>(text.size()), &written, 0);
}

int cliCollect(SerialPort* port, uint32_t length, std::string& answer) {
    answer.assign(length, '\0');
    uint32_t got = 0;
    const int rc = osal_serialPortRead(port, reinterpret_cast<uint8_t*>(answer.data()), length, &got);
    answer.resize(rc == OSAL_SERIAL_OK ? got : 0);
    return rc;
}

int cliRead(CliInstance& instance, uint32_t operation, uint32_t address, uint32_t* value) {
    *value = 0;
    if (instance.memoryPrimitive == nullptr) return OSAL_SERIAL_INVALID_ARGUMENT;
    return instance.memoryPrimitive(instance.port, operation, address, 0, value);
}

int cliWriteValue(CliInstance& instance, uint32_t operation, uint32_t address, uint32_t value) {
    if (instance.memoryPrimitive == nullptr) return OSAL_SERIAL_INVALID_ARGUMENT;
    return instance.memoryPrimitive(instance.port, operation, address, value, nullptr);
}

int readPrompt(SerialPort* port, std::string& text, uint32_t length, bool pause) {
    text.clear();
    if (port == nullptr) return OSAL_SERIAL_NULL_PORT;
    cliWrite(port, "\r");
    // Whatever the console still has to say runs out first (bounded in
    // characters and time).
    ial_com::comDrainLine(port);
    uint32_t written = 0;
    const int status = osal_serialPortWrite(port, "\r", 1, &written, 1);
    if (pause) osal_sleepMs(kGreetingPauseMs);
    if (status != OSAL_SERIAL_OK) return status;
    return cliCollect(port, length, text);
}

int cli_operation(SerialPort* port, uint32_t operation, uint32_t address, uint32_t value, uint32_t* result) {
    const bool write = (operation & 1u) != 0;
    if (port == nullptr || (!write && result == nullptr)) return OSAL_SERIAL_INVALID_ARGUMENT;
    if (osal_serialPortEmptyBuffer(port, 1) != OSAL_SERIAL_OK) return OSAL_SERIAL_FAILED;
    if (osal_serialPortEmptyBuffer(port, 2) != OSAL_SERIAL_OK) return OSAL_SERIAL_FAILED;

    int rc = OSAL_SERIAL_OK;
    std::string answer;
    if (write) {
        std::string lines = operation == CLI_OP_BYTE_WRITE
                                ? cliWriteByteCommand(address, static_cast<uint8_t>(value))
                                : cliWriteDwordLines(address, value);
        // One plain write per command line.
        for (size_t from = 0; from < lines.size() && rc == OSAL_SERIAL_OK;) {
            const size_t end = lines.find('\r', from) + 1;
            rc = cliWrite(port, std::string_view(lines).substr(from, end - from));
            from = end;
        }
        if (rc != OSAL_SERIAL_OK) return rc;
        rc = cliCollect(port, 1, answer);
        if (rc == OSAL_SERIAL_OK && answer.empty()) rc = OSAL_SERIAL_FAILED;
    } else {
        rc = osal_serialPortEmptyBuffer(port, 2);
        if (rc != OSAL_SERIAL_OK) return rc;
        *result = 0;
        const std::string command =
            operation == CLI_OP_BYTE_READ ? cliReadByteCommand(address) : cliReadDwordCommand(address);
        rc = cliWrite(port, command);
        if (rc != OSAL_SERIAL_OK) return rc;
        rc = cliCollect(port, CLI_READ_ANSWER_CHARS, answer);
        if (rc != OSAL_SERIAL_OK) return rc;
        const std::optional<uint32_t> parsed = cliParseReadAnswer(answer, address, command);
        if (!parsed) {
            rc = OSAL_SERIAL_FAILED;
        } else {
            *result = operation == CLI_OP_BYTE_READ ? (*parsed & 0xFFu) : *parsed;
        }
    }
    // The rest of the answer and the prompt go; a quiet line is no failure.
    std::string rest;
    cliCollect(port, CLI_ACCESS_DRAIN_CHARS, rest);
    return rc;
}

int cli_specific_command_operation(SerialPort* port, std::string_view text, std::string& answer,
                                   uint32_t length) {
    answer.clear();
    if (port == nullptr) return OSAL_SERIAL_INVALID_ARGUMENT;
    int rc = osal_serialPortEmptyBuffer(port, 2);
    if (rc != OSAL_SERIAL_OK) return rc;
    rc = cliWrite(port, text);
    if (rc != OSAL_SERIAL_OK) return rc;
    rc = cliCollect(port, length, answer);
    if (rc != OSAL_SERIAL_OK) return rc;
    std::string rest;
    cliCollect(port, length, rest);
    return OSAL_SERIAL_OK;
}

}  // namespace ial_cli
