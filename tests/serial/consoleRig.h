// One debug-serial instance on a pseudo-terminal with a scripted console at
// the other end, a virtual clock, and the owner's log records captured.
// Every process-wide switch of the library is put back when a test ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "consolePeer.h"
#include "ial/quarnIalComConsole.h"
#include "osal/osalCom.h"
#include "quarn/quarnLog.h"

struct LogRecord {
    std::string function;
    uint32_t level;
    std::string text;
};

// Records of the test running now (cleared by every rig).
inline std::vector<LogRecord>& capturedLog() {
    static std::vector<LogRecord> records;
    return records;
}

inline void captureLog(const char* /*module*/, const char* function, uint32_t /*category*/, uint32_t level,
                       uint32_t /*stamp*/, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    capturedLog().push_back({function != nullptr ? function : "", level, text});
}

inline bool logged(const std::string& text) {
    for (const LogRecord& r : capturedLog())
        if (r.text == text) return true;
    return false;
}

class ConsoleRig : public ::testing::Test {
protected:
    void SetUp() override {
        capturedLog().clear();
        ASSERT_TRUE(pty_.ok());
        owner_.messageLog = captureLog;
        owner_.sharedVars = &shared_;
        port_.reset(osal_serialPortOpen(pty_.slavePath().c_str()));
        ASSERT_NE(port_, nullptr);
        instance_.owner = &owner_;
        instance_.port = port_.get();
    }

    void TearDown() override {
        peer_.stop();
        gChipTypeFlag = 0;
        ial_com::gVantorConnectionFlag = 0;
        ial_com::sPtrQuarnHandle = nullptr;
    }

    void useMode(uint32_t mode) { ASSERT_EQ(ial_com::setConnectionParams(&instance_, mode), STATUS_SUCCESS); }

    // Runs the console script and, once the program's part is done, stops
    // it and returns every byte the program sent to it.
    void console(ConsolePeer::Script script) { peer_.run(std::move(script)); }
    Bytes sent() {
        peer_.stop();
        Bytes all = peer_.received();
        const Bytes rest = pty_.drain(20);
        all.insert(all.end(), rest.begin(), rest.end());
        return all;
    }

    int slaveFd() const { return static_cast<int>(port_->descriptor); }

    PtyPair pty_;
    ConsolePeer peer_{pty_.master()};
    ConsoleClock clock_{peer_};
    OsalScopedClock scope_{clock_};
    SharedVars shared_{};
    QuarnInstance owner_{};
    OsalSerialPortPtr port_;
    ial_com::ComInstance instance_{};
};
