// A small program that writes and erases flash regions through the library
// over the debug serial port and prints what each step returned; the tests
// run it under trivane-sim with the port linked at PORT.
//
//   flashserial_client PORT STEP...
//
//   log:PATH                 write the operation log to PATH
//   open                     quarn_open over the debug serial port PORT
//   region:I                 print region I's base and size
//   program:I:OFFSET:FILE    quarn_downloadRegion of FILE's bytes at OFFSET of
//                            region I, then quarn_readFlashRegionData of the
//                            same range compared with them
//   erase:I                  quarn_eraseRegion of region I, then the region
//                            read back and checked for erased bytes
//   peek:N:ADDR              N dword reads of chip address ADDR through the
//                            interface's memory upload slot (one exchange each)
//   poke:N:ADDR              N single-byte writes of 0xFF to ADDR through the
//                            memory download slot (for timing the port)
//
// Each step prints "STEP=STATUS"; transfers through the interface's memory
// slots are counted per step ("transfers down=N up=M").
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quarn/quarn.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t colon = s.find(':', start);
        out.push_back(s.substr(start, colon - start));
        if (colon == std::string::npos) return out;
        start = colon + 1;
    }
}

uint32_t num(const std::string& s) { return static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 0)); }

// Counting wrappers around the interface library's transfer slots.
IalDownloadRegionFn sDownload = nullptr;
IalUploadRegionFn sUpload = nullptr;
unsigned long sDownloads = 0;
unsigned long sUploads = 0;

QuarnStatus countDownload(void* h, Region* r, uint32_t offset, uint32_t length, FILE* f, const uint8_t* b) {
    ++sDownloads;
    return sDownload(h, r, offset, length, f, b);
}
QuarnStatus countUpload(void* h, Region* r, uint32_t offset, uint32_t length, FILE* f, uint8_t* b) {
    ++sUploads;
    return sUpload(h, r, offset, length, f, b);
}

void printTransfers() {
    std::printf("transfers down=%lu up=%lu\n", sDownloads, sUploads);
    sDownloads = sUploads = 0;
}

// Region I of the flash region table (class 2), from a fresh copy of the list.
bool findRegion(QuarnInstance* handle, uint32_t index, Region& out) {
    Region* list = nullptr;
    if (quarn_getRegions(handle, &list) != STATUS_SUCCESS) return false;
    bool found = false;
    for (const Region* r = list; r != nullptr && !found; r = r->next) {
        if (r->regionClass == REGION_TABLE && r->regionIndex == index) {
            out = *r;
            out.next = nullptr;
            found = true;
        }
    }
    quarn_freeRegionList(list);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2) return 2;
    const std::string port = argv[1];
    QuarnInstance* handle = nullptr;
    ExpanderDescriptor* expanders = nullptr;
    int failures = 0;
    for (int i = 2; i < argc; ++i) {
        const std::vector<std::string> a = split(argv[i]);
        const std::string& step = a[0];
        if (step == "log") {
            LogSettings settings{};
            quarn_copyText(settings.fileName, a.at(1).c_str());
            settings.truncate = 1;
            settings.unitMask = 0xFFFFFFFF;
            settings.levelMask = 0xFF;
            std::printf("log=%u\n", quarn_initLogger(&settings));
        } else if (step == "open") {
            InterfaceArg arg{};
            arg.text = port.c_str();
            const QuarnStatus rc = quarn_open(INTERFACE_SERIAL, arg, &handle, nullptr, &expanders);
            std::printf("open=%u\n", rc);
            if (rc != STATUS_SUCCESS || handle == nullptr) return 3;
            sDownload = handle->quarn_ial_downloadRegion;
            sUpload = handle->quarn_ial_uploadRegion;
            handle->quarn_ial_downloadRegion = countDownload;
            handle->quarn_ial_uploadRegion = countUpload;
        } else if (step == "region") {
            Region r{};
            if (!findRegion(handle, num(a.at(1)), r)) {
                std::printf("region=none\n");
                ++failures;
                continue;
            }
            std::printf("region %u base=0x%08X size=0x%08X\n", r.regionIndex, r.baseAddress, r.size);
        } else if (step == "program") {
            Region r{};
            std::ifstream in(a.at(3), std::ios::binary);
            const Bytes data((std::istreambuf_iterator<char>(in)), {});
            if (!findRegion(handle, num(a.at(1)), r) || data.empty()) {
                std::printf("program=none\n");
                ++failures;
                continue;
            }
            const uint32_t offset = num(a.at(2));
            const auto length = static_cast<uint32_t>(data.size());
            const QuarnStatus rc = quarn_downloadRegion(handle, &r, offset, length, nullptr, data.data());
            std::printf("program=%u\n", rc);
            printTransfers();
            if (rc != STATUS_SUCCESS) {
                ++failures;
                continue;
            }
            Bytes back(length, 0);
            const QuarnStatus read = quarn_readFlashRegionData(handle, &r, offset, length, back.data());
            std::printf("readback=%u %s\n", read, back == data ? "same" : "differs");
            if (read != STATUS_SUCCESS || back != data) ++failures;
        } else if (step == "erase") {
            Region r{};
            if (!findRegion(handle, num(a.at(1)), r)) {
                std::printf("erase=none\n");
                ++failures;
                continue;
            }
            const QuarnStatus rc = quarn_eraseRegion(handle, &r);
            std::printf("erase=%u\n", rc);
            printTransfers();
            if (rc != STATUS_SUCCESS) {
                ++failures;
                continue;
            }
            Bytes back(r.size, 0);
            const QuarnStatus read = quarn_readFlashRegionData(handle, &r, 0, r.size, back.data());
            bool erased = true;
            for (const uint8_t b : back) erased = erased && b == 0xFF;
            std::printf("readback=%u %s\n", read, erased ? "erased" : "not-erased");
            if (read != STATUS_SUCCESS || !erased) ++failures;
        } else if (step == "read") {
            // A whole region read through the library's upload.
            Region r{};
            if (!findRegion(handle, num(a.at(1)), r)) {
                std::printf("read=none\n");
                ++failures;
                continue;
            }
            Bytes back(r.size, 0);
            const QuarnStatus rc = quarn_readFlashRegionData(handle, &r, 0, r.size, back.data());
            std::printf("read=%u\n", rc);
            if (rc != STATUS_SUCCESS) ++failures;
        } else if (step == "abandon") {
            // The run ends here, as a killed one would: nothing is closed.
            std::fflush(stdout);
            std::_Exit(0);
        } else if (step == "erasepart") {
            // Part of a region: its table entry moved to the offset and cut
            // to the length, as a caller naming a smaller range would.
            Region r{};
            if (!findRegion(handle, num(a.at(1)), r)) {
                std::printf("erasepart=none\n");
                ++failures;
                continue;
            }
            r.baseAddress += num(a.at(2));
            r.size = num(a.at(3));
            const QuarnStatus rc = quarn_eraseRegion(handle, &r);
            std::printf("erasepart=%u\n", rc);
            printTransfers();
            if (rc != STATUS_SUCCESS) ++failures;
        } else if (step == "peek" || step == "poke") {
            Region memory{};
            memory.regionClass = REGION_MEMORY;
            memory.bufferId = 0xC0;
            memory.size = 0xFFFFFFFF;
            const uint32_t n = num(a.at(1));
            const uint32_t address = num(a.at(2));
            uint8_t bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
            QuarnStatus rc = STATUS_SUCCESS;
            for (uint32_t k = 0; k < n && rc == STATUS_SUCCESS; ++k) {
                rc = step == "peek" ? handle->quarn_ial_uploadRegion(handle->ialHandle, &memory, address, 4, nullptr, bytes)
                                    : handle->quarn_ial_downloadRegion(handle->ialHandle, &memory, address, 1, nullptr,
                                                                       bytes);
            }
            std::printf("%s=%u\n", step.c_str(), rc);
            printTransfers();
            if (rc != STATUS_SUCCESS) ++failures;
        } else {
            std::fprintf(stderr, "unknown step %s\n", argv[i]);
            return 2;
        }
    }
    quarn_freeExpanderList(expanders);
    if (handle != nullptr) quarn_close(handle);
    quarn_closeLogger();
    return failures == 0 ? 0 : 1;
}
