// A door on its own loopback address serving a target, and a library
// instance that reaches it through the Ethernet library's slots.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "osal/osalTcp.h"
#include "quarn/lib.h"
#include "quarn/quarnTypes.h"
#include "sim/eth/ethDoor.h"

// Every message the library logged, formatted.
inline std::vector<std::string>& loggedLines() {
    static std::vector<std::string> lines;
    return lines;
}

inline void captureLog(const char*, const char* function, uint32_t, uint32_t, uint32_t, const char* format, ...)
    __attribute__((format(printf, 6, 7)));
inline void captureLog(const char*, const char* function, uint32_t, uint32_t, uint32_t, const char* format, ...) {
    if (format == nullptr) return;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    loggedLines().push_back(std::string(function != nullptr ? function : "") + ": " + text);
}

inline bool logged(const std::string& text) {
    for (const auto& line : loggedLines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

inline int& progressSteps() {
    static int steps = 0;
    return steps;
}
inline void countProgress(int event, int value) {
    if (event == 1 && value == 0) ++progressSteps();
}

struct IalSlots {
    IalOpenFn open = reinterpret_cast<IalOpenFn>(ial_tcp_query_symbol("quarn_ial_open"));
    IalCloseFn close = reinterpret_cast<IalCloseFn>(ial_tcp_query_symbol("quarn_ial_close"));
    IalGetExpandersFn getExpanders = reinterpret_cast<IalGetExpandersFn>(ial_tcp_query_symbol("quarn_ial_getExpanders"));
    IalDownloadRegionFn download = reinterpret_cast<IalDownloadRegionFn>(ial_tcp_query_symbol("quarn_ial_downloadRegion"));
    IalUploadRegionFn upload = reinterpret_cast<IalUploadRegionFn>(ial_tcp_query_symbol("quarn_ial_uploadRegion"));
    IalEraseRegionFn erase = reinterpret_cast<IalEraseRegionFn>(ial_tcp_query_symbol("quarn_ial_eraseRegion"));
};

inline Region makeRegion(uint32_t regionClass, uint32_t bufferId, uint32_t index = 0, uint32_t base = 0,
                         uint32_t descriptorFlag = 0) {
    Region r{};
    r.regionClass = regionClass;
    r.bufferId = bufferId;
    r.regionIndex = index;
    r.baseAddress = base;
    r.size = 0x10000;
    r.descriptorFlag = descriptorFlag;
    r.flashType = FLASH_TYPE_UNKNOWN;
    return r;
}

// A door serving `target` on `address` at a free port; connections made
// while the rig lives go there.
class DoorRig {
public:
    DoorRig(const char* address, sim::ScsiTarget& target) : address_(address) {
        loggedLines().clear();  // what earlier tests of the process logged is not this test's
        std::string error;
        started_ = door.start(address, 0, target, mutex, error);
        EXPECT_TRUE(started_) << error;
        port_ = std::make_unique<OsalScopedTcpPort>(door.port());
        owner.messageLog = captureLog;
        owner.progressCallback = countProgress;
        owner.sharedVars = &gSharedVars;
        owner.hostText = hostText;
        quarn_copyText(hostText, address);
    }
    ~DoorRig() {
        if (handle != nullptr) slots.close(handle);
        door.stop();
    }

    // Opens the connection; the handle is closed with the rig.
    QuarnStatus open() {
        InterfaceArg arg{};
        arg.text = address_;
        return slots.open(&owner, arg, &handle);
    }
    // Opens and runs discovery (and, first time in the process, identification).
    QuarnStatus openAndDiscover(ExpanderDescriptor*& list) {
        list = nullptr;
        const QuarnStatus s = open();
        return s != STATUS_SUCCESS ? s : slots.getExpanders(handle, &list);
    }

    std::mutex mutex;
    sim::EthDoor door;
    QuarnInstance owner{};
    char hostText[HOST_TEXT_LEN] = {};
    IalSlots slots;
    void* handle = nullptr;

private:
    const char* address_;
    bool started_ = false;
    std::unique_ptr<OsalScopedTcpPort> port_;
};
