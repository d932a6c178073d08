// get mem and get reg: 32-bit words of chip memory or registers, one line
// each, with the bytes that are printable characters.
#include <cstring>
#include <new>
#include <vector>

#include "clparser.h"
#include "getDisplay.h"
#include "messages.h"
#include "quarn/quarnBytes.h"
#include "run.h"

namespace {

// The most words one read may ask for: their byte count fits 32 bits.
constexpr uint32_t kMaxWords = 0xFFFFFFFFu / 4;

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
    const uint32_t bytes = 4 * count;
    if (bytes == 0) {
        reportError("getMemory", "Number of data bytes to be read cannot be 0.\n");
        return STATUS_INVALID_ARGUMENT;
    }

    // The debug monitor reads whole words only: read from the word the
    // address lies in and show the words from the address on.
    uint32_t readAddress = address;
    uint32_t readBytes = bytes;
    if (gInstance.interfaceType == INTERFACE_SERIAL) {
        logInfo("getMemory", "Checking Memory address is DWORD alligned for Debug Serial Interface");
        if (address % 4 != 0) {
            logInfo("getMemory", "Memory address is not DWORD alligned");
            logInfo("getMemory", "Performing DWORD allignement for memory upload operation");
            readAddress = address & ~3u;
            if (readBytes > 0xFFFFFFFFu - 4) {
                reportError("getMemory", "Invalid number of dwords -- \"%s\"\n", countText != nullptr ? countText : "1");
                return STATUS_INVALID_ARGUMENT;
            }
            readBytes += 4;
        } else {
            logInfo("getMemory", "Memory address is already DWORD alligned");
        }
    }
    const uint32_t skip = address - readAddress;

    std::vector<uint8_t> buffer;
    try {
        buffer.resize(readBytes);
    } catch (const std::bad_alloc&) {
        reportError("getMemory", "Failed allocating memory.\n");
        return STATUS_NO_MEMORY;
    }
    gInstance.showProgress = 1;
    const QuarnStatus status =
        quarn_uploadRegion(gInstance.handle, region, readAddress, readBytes, nullptr, buffer.data());
    gInstance.showProgress = 0;
    if (status != STATUS_SUCCESS) {
        displayQuarnStatus(status);
        return status;
    }
    for (uint32_t j = 0; j < count; ++j) {
        showText("0x%08X: ", address + 4 * j);
        printText("%s", memoryWordText(quarn_getLe32(buffer.data() + skip + 4 * j)).c_str());
    }
    return STATUS_SUCCESS;
}
