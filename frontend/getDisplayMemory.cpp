// get mem and get reg: 32-bit words of chip memory or registers, one line
// each, with the bytes that are printable characters.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "clparser.h"
#include "getDisplay.h"
#include "messages.h"
#include "quarn/quarnBytes.h"
#include "run.h"

namespace {

// The most words one get mem may ask for: their byte count fits 32 bits.
constexpr uint32_t kMaxWords = 0xFFFFFFFFu / 4;
// Bytes read from the expander at a time: what one in-band buffer command
// moves.
constexpr uint32_t kChunkBytes = 0x10000;

}  // namespace

std::string memoryWordText(uint32_t word) {
    std::string text = textf("0x%08X\t\t", word);
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<uint8_t>(word >> shift);
        if (byte >= 0x21 && byte <= 0x7F) text += static_cast<char>(byte);
    }
    text += '\n';
    return text;
}

QuarnStatus getMemory(const char* addressText, const char* countText) {
    FunctionLog log("getMemory");
    uint32_t address = 0;
    if (hexStrToU32(addressText, &address) != 0) {
        reportError("getMemory", "Invalid memory address -- \"%s\"\n", addressText != nullptr ? addressText : "");
        return STATUS_INVALID_ARGUMENT;
    }
    uint32_t count = 1;
    // A count whose byte count does not fit 32 bits would wrap to a small
    // read; it is refused like any other unusable count.
    if (countText != nullptr && (hexStrToU32(countText, &count) != 0 || count > kMaxWords)) {
        reportError("getMemory", "Invalid number of dwords -- \"%s\"\n", countText);
        return STATUS_INVALID_ARGUMENT;
    }
    Region* region = findRegion(REGION_MEMORY, 0);
    if (region == nullptr) return STATUS_SUCCESS;  // the lookup said why
    if (count == 0) {
        reportError("getMemory", "Number of data bytes to be read cannot be 0.\n");
        return STATUS_INVALID_ARGUMENT;
    }

    // The debug monitor reads whole words only: read from the word the
    // address lies in and show the words from the address on.
    const bool wholeWords = gInstance.interfaceType == INTERFACE_SERIAL;
    if (wholeWords) {
        logInfo("getMemory", "Checking Memory address is DWORD alligned for Debug Serial Interface");
        if (address % 4 != 0) {
            logInfo("getMemory", "Memory address is not DWORD alligned");
            logInfo("getMemory", "Performing DWORD allignement for memory upload operation");
        } else {
            logInfo("getMemory", "Memory address is already DWORD alligned");
        }
    }

    // The words are read and shown a chunk at a time, so a large count costs
    // no more memory than one chunk; the progress dots belong to the first
    // read only, before any line is shown.
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(kChunkBytes + 4);
    } catch (const std::bad_alloc&) {
        reportError("getMemory", "Failed allocating memory.\n");
        return STATUS_NO_MEMORY;
    }
    for (uint32_t first = 0; first < count;) {
        const uint32_t words = std::min(count - first, kChunkBytes / 4);
        const uint32_t chunkAddress = address + 4 * first;
        const uint32_t readAddress = wholeWords ? chunkAddress & ~3u : chunkAddress;
        const uint32_t skip = chunkAddress - readAddress;
        const uint32_t readBytes = 4 * words + (skip != 0 ? 4 : 0);
        gInstance.showProgress = first == 0 ? 1 : 0;
        const QuarnStatus status =
            quarn_uploadRegion(gInstance.handle, region, readAddress, readBytes, nullptr, buffer.data());
        gInstance.showProgress = 0;
        if (status != STATUS_SUCCESS) {
            displayQuarnStatus(status);
            return status;
        }
        for (uint32_t j = 0; j < words; ++j) {
            showText("0x%08X: ", chunkAddress + 4 * j);
            printText("%s", memoryWordText(quarn_getLe32(buffer.data() + skip + 4 * j)).c_str());
        }
        first += words;
    }
    return STATUS_SUCCESS;
}
