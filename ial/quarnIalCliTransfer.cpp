// The console's transfer operations: "fdl", "ful", "mdl" and "mul" announce
// an XMODEM transfer, "buffsize" reports a firmware buffer's size. Each
// reads the console's text around the transfer in the fixed amounts the
// console's contract gives; a step that failed, or a closing text that did
// not come in full, makes the operation fail after the console was led back
// to its prompt.
#include <cstring>
#include <string_view>
#include <vector>

#include "osal/osalCom.h"
#include "quarnIalCliCommand.h"
#include "quarnIalCliInstance.h"
#include "xmodem.h"

namespace ial_cli {

namespace {

// The console's word for a transfer it will not run.
constexpr std::string_view kTransferFailed = "Xmodem Transfer Failed";

// Up to `length` characters; false when the read failed.
bool collect(CliInstance& inst, uint32_t length, std::string* answer = nullptr) {
    std::string text;
    const bool ok = cliCollect(inst.port, length, text) == OSAL_SERIAL_OK;
    if (answer != nullptr) *answer = std::move(text);
    return ok;
}

// The closing text after a transfer of `length` bytes, in full.
bool closingText(CliInstance& inst, uint32_t length) {
    std::string text;
    const uint32_t expected = cliClosingTextLength(length);
    return cliCollect(inst.port, expected, text) == OSAL_SERIAL_OK && text.size() == expected;
}

// Logs `step`, and `step` " **** FAILED ****" when `ok` is false.
bool step(CliInstance& inst, const char* fn, const char* failed, bool ok) {
    if (!ok) cliLog(inst.owner, fn, LOG_ERROR, "%s **** FAILED ****", failed);
    return ok;
}

uint32_t roundedToBlocks(uint32_t length) {
    return static_cast<uint32_t>((uint64_t{length} + XMODEM_BLOCK_SIZE - 1) / XMODEM_BLOCK_SIZE *
                                 XMODEM_BLOCK_SIZE);
}

}  // namespace

QuarnStatus cli_fdl_operation(CliInstance* instance, uint8_t bufferId, uint32_t offset, const uint8_t* data,
                              uint32_t length) {
    static const char* const fn = "cli_fdl_operation";
    if (const QuarnStatus rc = cliCheckInstance(instance); rc != STATUS_SUCCESS) return rc;
    if (data == nullptr || length == 0) return STATUS_INVALID_ARGUMENT;
    CliInstance& inst = *instance;
    QuarnOwnerScope scope(inst.owner, CLI_MODULE, CLI_CATEGORY, fn);
    bool ok = true;
    cliLog(inst.owner, fn, LOG_INFO, "Executing Flash write operation over Smart/USB serial interface before download");
    ok &= step(inst, fn, "Flash write operation over Smart/USB serial interface before download",
               cliWrite(inst.port, cliFdlCommand(bufferId, offset)) == OSAL_SERIAL_OK);
    cliLog(inst.owner, fn, LOG_INFO,
           "Reading additional string after Flash write operation to clear serial receive buffer");
    ok &= step(inst, fn, "Reading additional string after Flash write operation to clear serial receive buffer",
               collect(inst, CLI_FDL_ANSWER_CHARS));
    cliLog(inst.owner, fn, LOG_INFO, "Downloading data over Smart/USB serial interface using xmodem protocol");
    const XmodemLink link{inst.owner, inst.port};
    ok &= step(inst, fn, "Downloading data over Smart/USB serial interface using xmodem protocol",
               xFileTransByte(&link, data, length) == XMODEM_OK);
    cliLog(inst.owner, fn, LOG_INFO, "Reading additional string after download to clear serial receive buffer");
    ok &= step(inst, fn, "Reading additional string after download to clear serial receive buffer",
               closingText(inst, length));
    return ok ? STATUS_SUCCESS : STATUS_FAILURE;
}

QuarnStatus cli_ful_operation(CliInstance* instance, uint8_t bufferId, uint32_t offset, uint8_t* destination,
                              uint32_t length) {
    static const char* const fn = "cli_ful_operation";
    if (const QuarnStatus rc = cliCheckInstance(instance); rc != STATUS_SUCCESS) return rc;
    if (destination == nullptr || length == 0) return STATUS_INVALID_ARGUMENT;
    CliInstance& inst = *instance;
    QuarnOwnerScope scope(inst.owner, CLI_MODULE, CLI_CATEGORY, fn);
    bool ok = true;
    cliLog(inst.owner, fn, LOG_INFO, "Executing Flash write operation over Smart/USB serial interface before upload");
    ok &= step(inst, fn, "Flash write operation over Smart/USB serial interface before upload",
               cliWrite(inst.port, cliFulCommand(bufferId, offset, length)) == OSAL_SERIAL_OK);
    cliLog(inst.owner, fn, LOG_INFO,
           "Reading additional string after Flash write operation to clear serial receive buffer");
    std::string answer;
    if (!step(inst, fn, "Reading additional string after Flash write operation to clear serial receive buffer",
              collect(inst, CLI_FUL_ANSWER_CHARS, &answer)))
        return STATUS_FAILURE;
    if (answer.find(kTransferFailed) != std::string::npos) {
        cliLog(inst.owner, fn, LOG_WARN,
               "Received 'Xmodem Transfer Failed' response when reading response for 'ful' command.");
        return STATUS_FAILURE;
    }
    cliLog(inst.owner, fn, LOG_INFO, "Uploading data over Smart/USB serial interface using xmodem protocol");
    const XmodemLink link{inst.owner, inst.port};
    ok &= step(inst, fn, "Uploading data over Smart/USB serial interface using xmodem protocol",
               xFileRcveByte(&link, destination, length) == XMODEM_OK);
    cliLog(inst.owner, fn, LOG_INFO, "Reading additional string after upload operation to clear serial receive buffer");
    if (!step(inst, fn, "Reading additional string after upload operation to clear serial receive buffer",
              closingText(inst, length)))
        return STATUS_FAILURE;
    return ok ? STATUS_SUCCESS : STATUS_FAILURE;
}

QuarnStatus cli_mul_operation(CliInstance* instance, uint32_t address, uint8_t* destination, uint32_t length) {
    static const char* const fn = "cli_mul_operation";
    if (const QuarnStatus rc = cliCheckInstance(instance); rc != STATUS_SUCCESS) return rc;
    if (destination == nullptr || length == 0) return STATUS_INVALID_ARGUMENT;
    CliInstance& inst = *instance;
    QuarnOwnerScope scope(inst.owner, CLI_MODULE, CLI_CATEGORY, fn);
    const std::optional<std::string> command = cliMulCommand(address, length);
    if (!command) {
        // Its eight-digit length field would be cut into another command.
        cliLog(inst.owner, fn, LOG_ERROR, "Upload of %u bytes does not fit one mul command **** FAILED ****",
               length);
        return STATUS_INVALID_ARGUMENT;
    }
    bool ok = true;
    cliLog(inst.owner, fn, LOG_INFO, "Executing memory write operation for uploading data from memory");
    ok &= step(inst, fn, "Memory write operation for uploading data from memory",
               cliWrite(inst.port, *command) == OSAL_SERIAL_OK);
    cliLog(inst.owner, fn, LOG_INFO, "Reading additional string after write operation to clear serial receive buffer");
    std::string answer;
    ok &= step(inst, fn, "Reading additional string after write operation to clear serial receive buffer",
               collect(inst, CLI_MUL_ANSWER_CHARS, &answer));
    // As for "ful": a console that refused the transfer starts none, and
    // waiting for its first block would only run into the receiver's bound.
    if (answer.find(kTransferFailed) != std::string::npos) {
        cliLog(inst.owner, fn, LOG_WARN,
               "Received 'Xmodem Transfer Failed' response when reading response for 'mul' command.");
        return STATUS_FAILURE;
    }
    cliLog(inst.owner, fn, LOG_INFO, "Uploading data from memory using xmodem protocol");
    const XmodemLink link{inst.owner, inst.port};
    ok &= step(inst, fn, "Uploading data from memory using xmodem protocol",
               xFileRcveByte(&link, destination, length) == XMODEM_OK);
    cliLog(inst.owner, fn, LOG_INFO,
           "Reading additional string after memory upload over xmodem to clear serial receive buffer");
    ok &= step(inst, fn, "Reading additional string after memory upload over xmodem to clear serial receive buffer",
               closingText(inst, length));
    return ok ? STATUS_SUCCESS : STATUS_FAILURE;
}

QuarnStatus cli_mdl_operation(CliInstance* instance, uint32_t address, const uint8_t* data, uint32_t length) {
    static const char* const fn = "cli_mdl_operation";
    if (const QuarnStatus rc = cliCheckInstance(instance); rc != STATUS_SUCCESS) return rc;
    if (data == nullptr || length == 0) return STATUS_INVALID_ARGUMENT;
    CliInstance& inst = *instance;
    QuarnOwnerScope scope(inst.owner, CLI_MODULE, CLI_CATEGORY, fn);
    // Whole blocks go and the console writes them whole: the bytes after the
    // data in the last one must be the memory's own. They are read back
    // first, as whole blocks too: a read-back of only `length` bytes would
    // bring the sender's padding in their place and write it over memory
    // the caller never named.
    std::vector<uint8_t> work(roundedToBlocks(length), 0);
    const uint32_t whole = static_cast<uint32_t>(work.size());
    cliLog(inst.owner, fn, LOG_INFO, "Downloading %u Bytes at 0x%08x memory location", length, address);
    const QuarnStatus readBack = cli_mul_operation(instance, address, work.data(), whole);
    if (readBack != STATUS_SUCCESS) {
        cliLog(inst.owner, fn, LOG_ERROR, "Downloading %u Bytes at 0x%08x memory location **** FAILED ****", length,
               address);
        return readBack;
    }
    std::memcpy(work.data(), data, length);
    bool ok = true;
    cliLog(inst.owner, fn, LOG_INFO, "Executing memory write operation");
    ok &= step(inst, fn, "Memory write operation", cliWrite(inst.port, cliMdlCommand(address)) == OSAL_SERIAL_OK);
    cliLog(inst.owner, fn, LOG_INFO,
           "Reading additional string after memory write operation to clear serial receive buffer");
    ok &= step(inst, fn, "Reading additional string after memory write operation to clear serial receive buffer",
               collect(inst, CLI_MDL_ANSWER_CHARS));
    cliLog(inst.owner, fn, LOG_INFO, "Writing data to memory using xmodem protocol");
    const XmodemLink link{inst.owner, inst.port};
    ok &= step(inst, fn, "Writing data to memory using xmodem protocol",
               xFileTransByte(&link, work.data(), static_cast<uint32_t>(work.size())) == XMODEM_OK);
    cliLog(inst.owner, fn, LOG_INFO,
           "Reading additional string after writing data in memory to clear serial receive buffer");
    ok &= step(inst, fn, "Reading additional string after writing data in memory to clear serial receive buffer",
               closingText(inst, length));
    return ok ? STATUS_SUCCESS : STATUS_FAILURE;
}

QuarnStatus cli_buffsize_operation(CliInstance* instance, uint8_t bufferId, std::span<uint8_t> destination,
                                   uint32_t* size) {
    static const char* const fn = "cli_buffsize_operation";
    if (const QuarnStatus rc = cliCheckInstance(instance); rc != STATUS_SUCCESS) return rc;
    if (destination.size() < 4) return STATUS_INVALID_ARGUMENT;
    CliInstance& inst = *instance;
    QuarnOwnerScope scope(inst.owner, CLI_MODULE, CLI_CATEGORY, fn);
    bool ok = true;
    cliLog(inst.owner, fn, LOG_INFO, "Initiating write request on serial port");
    ok &= step(inst, fn, "Write request on serial port",
               cliWrite(inst.port, cliBuffsizeCommand(bufferId)) == OSAL_SERIAL_OK);
    cliLog(inst.owner, fn, LOG_INFO, "Reading data in blocks of 512 Bytes");
    std::string answer;
    ok &= step(inst, fn, "Reading data in block of 512 Bytes", collect(inst, CLI_BUFFSIZE_ANSWER_CHARS, &answer));
    const std::optional<uint32_t> parsed = cliParseBuffsizeAnswer(answer);
    if (ok && !parsed) {
        cliLog(inst.owner, fn, LOG_ERROR, "No buffer size in the buffsize answer **** FAILED ****");
        ok = false;
    }
    const uint32_t value = parsed.value_or(0);
    for (int i = 0; i < 4; ++i) destination[static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    if (size != nullptr) *size = value;
    cliLog(inst.owner, fn, LOG_INFO, "Clearing the COM port");
    // The rest of the answer, if any: a line already quiet (a failed read
    // outside the lenient read mode) has nothing left to clear.
    collect(inst, CLI_BUFFSIZE_ANSWER_CHARS);
    return ok ? STATUS_SUCCESS : STATUS_FAILURE;
}

}  // namespace ial_cli
