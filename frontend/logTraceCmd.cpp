// Reading the firmware's log and trace buffers, and decoding a saved log.
#include "logTraceCmd.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "clparser.h"
#include "logDecode.h"
#include "messages.h"
#include "quarn/quarnBytes.h"
#include "run.h"
#include "traceDecode.h"

namespace {

// The firmware's decoded log text instead of the raw log buffer.
constexpr uint32_t kBufferLogText = 0xEA;
// A buffer the expander says is larger than this is not allocated: no
// firmware buffer comes near it, and the transports move no more at once.
constexpr uint32_t kMaxBufferLength = 256u << 20;
// A saved log is read this much at a time (a whole number of entries)...
constexpr size_t kFileChunk = 256 * 1024;
// ...and its text handed on once this much has been made.
constexpr size_t kOutputFlush = 1 << 20;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

void emit(std::string& text) {
    if (text.empty()) return;
    printText("%s", text.c_str());
    text.clear();
}

enum class BufferKind { Log, Trace };

// Asks the buffer's length with a size query, then reads all of it.
QuarnStatus readFirmwareBuffer(Region region, BufferKind kind, std::vector<uint8_t>& data) {
    const char* fn = kind == BufferKind::Log ? "getLog" : "getTrace";
    uint8_t sizeBytes[4] = {};
    region.descriptorFlag = 1;
    QuarnStatus status = quarn_readFlashRegionData(gInstance.handle, &region, 0, sizeof sizeBytes, sizeBytes);
    if (status != STATUS_SUCCESS) {
        logError(fn, "Unable to read size of buffer\n");
        printText("**** ERROR **** Unable to read size of buffer\n");
        return status;
    }
    const uint32_t length = quarn_getLe32(sizeBytes);
    region.descriptorFlag = 0;
    region.size = length;
    bool allocated = length <= kMaxBufferLength;
    if (allocated) {
        try {
            data.assign(length, 0);
        } catch (const std::bad_alloc&) {
            allocated = false;
        }
    }
    if (!allocated) {
        if (kind == BufferKind::Log) {
            logError(fn, "Failed allocating memory.\n");
            printText(" %s() ---- Memory allocation(%d Bytes) of Log failed\n", "getLog", static_cast<int>(length));
        } else {
            logError(fn, "Unable to Allocate memory of %d bytes", static_cast<int>(length));
        }
        return STATUS_NO_MEMORY;
    }
    status = quarn_readFlashRegionData(gInstance.handle, &region, 0, length, data.data());
    if (status == STATUS_SUCCESS) return status;
    if (kind == BufferKind::Log) {
        logError(fn, "Reading %d dwords from 0x%08x offset **** FAILED ****", static_cast<int>(length), 0u);
        return status == STATUS_INVALID_ARGUMENT ? STATUS_FAILURE : status;
    }
    logError(fn, "Reading %d dwords at offset 0x%08x **** FAILED ****", static_cast<int>(length), 0u);
    return status;
}

// The firmware's text form of its log, up to its first NUL and never past
// the buffer; control bytes other than line ends show as '.'.
std::string logText(const std::vector<uint8_t>& data) {
    std::string text;
    for (uint8_t b : data) {
        if (b == 0) break;
        text += (b == '\n' || b == '\t' || isPrintableByte(b)) ? static_cast<char>(b) : '.';
    }
    return text;
}

}  // namespace

QuarnStatus decodeLogFile(const char* path) {
    FunctionLog log("getLog");
    File file(std::fopen(path, "rb"));
    struct stat info {};
    // Only a regular file has a size to check before decoding starts.
    if (!file || fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) {
        logError("getLog", "File \"%s\" not found.\n", path);
        printText("File \"%s\" not found.\n", path);
        return STATUS_FILE_OPEN_FAILED;
    }
    const auto size = static_cast<unsigned long long>(info.st_size);
    if (size == 0 || size % LOG_ENTRY_SIZE != 0) {
        if (size != 0)
            logError("getLog", "The file holds %llu bytes, not a whole number of %u-byte log entries", size,
                     static_cast<unsigned>(LOG_ENTRY_SIZE));
        printText("%s\n", LOG_NONE_IN_FILE);
        return STATUS_FAILURE;
    }

    LogDecoder decoder(true);
    std::vector<uint8_t> chunk(kFileChunk);
    std::string out;
    out.reserve(kOutputFlush + 4096);
    size_t carried = 0;  // bytes of an entry the last read cut
    // A reader that went away (a closed pipe, a full disk) ends the work.
    while (!decoder.ended() && firstOutputError() == 0) {
        const size_t got = std::fread(chunk.data() + carried, 1, chunk.size() - carried, file.get());
        if (got == 0) break;
        const size_t have = carried + got;
        const size_t whole = have / LOG_ENTRY_SIZE * LOG_ENTRY_SIZE;
        // Text is handed on an entry at a time bounded by kOutputFlush, so
        // memory stays the same whatever the file's size.
        for (size_t at = 0; at < whole && !decoder.ended(); at += LOG_ENTRY_SIZE) {
            decoder.feed(std::span<const uint8_t>(chunk.data() + at, LOG_ENTRY_SIZE), out);
            if (out.size() >= kOutputFlush) emit(out);
        }
        carried = have - whole;
        if (carried != 0) std::copy(chunk.begin() + whole, chunk.begin() + have, chunk.begin());
    }
    const bool readFailed = std::ferror(file.get()) != 0;
    emit(out);
    if (readFailed) {
        logError("getLog", "Reading \"%s\" **** FAILED ****", path);
        return STATUS_READ_FAILED;
    }
    return STATUS_SUCCESS;
}

QuarnStatus getLog(uint32_t index) {
    if (gInstance.interfaceType == INTERFACE_DECODE) return decodeLogFile(gClParser.interfaceArg);
    FunctionLog log("getLog");
    const CmdEntry& row = subGetCmdList[index];
    const bool text = row.args != nullptr && row.argCount > 0;
    if (gInstance.expanderList != nullptr && gInstance.expanderList->familyCode == FAMILY_TOLM) {
        logError("getLog", "Get Log is not supported for this Expander\n");
        printText("Get Log is not supported for this Expander\n");
        return STATUS_INVALID_ARGUMENT;
    }
    const Region* found = findRegion(getRegion(CMD_GET, "log", nullptr), 0);
    if (found == nullptr) return STATUS_INVALID_ARGUMENT;
    Region region = *found;
    region.next = nullptr;
    if (text) region.bufferId = kBufferLogText;

    std::vector<uint8_t> data;
    const QuarnStatus status = readFirmwareBuffer(region, BufferKind::Log, data);
    if (status != STATUS_SUCCESS) return status;

    if (text) {
        if (data.empty() || data[0] == 0) {
            printText("%s\n", LOG_NONE_IN_REGION);
            return STATUS_FAILURE;
        }
        printText("%s\n", logText(data).c_str());
        return STATUS_SUCCESS;
    }
    LogDecoder decoder(false);
    std::string out;
    decoder.feed(data, out);
    emit(out);
    return STATUS_SUCCESS;
}

QuarnStatus getTrace(uint32_t /*index*/) {
    FunctionLog log("getTrace");
    const Region* found = findRegion(getRegion(CMD_GET, "trace", nullptr), 0);
    if (found == nullptr) {
        printText("**** ERROR **** Upload Region Not Found\n");
        return STATUS_REGION_NOT_FOUND;
    }
    Region region = *found;
    region.next = nullptr;
    std::vector<uint8_t> data;
    const QuarnStatus status = readFirmwareBuffer(region, BufferKind::Trace, data);
    if (status != STATUS_SUCCESS) return status;
    std::string out;
    const int result = decodeTrace(data, out);
    emit(out);
    return static_cast<QuarnStatus>(result);
}
