// One debug-serial instance on a pseudo-terminal with a scripted console at
// the other end, a virtual clock, and the owner's log records captured.
// Every process-wide switch of the library is put back when a test ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <set>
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

// The Ostrel debug monitor: echoes each line, answers "p" with a prompt and
// "d <reg>" with the register's byte. Setting C to 01 carries out the access
// that registers 0-3 (address), 8 (control) and 4-7 (data) describe on
// `memory`. Takes `expectLines` lines (0: until stopped) and keeps them.
struct OstrelMonitor {
    std::vector<std::string> lines;
    uint8_t registers[16] = {};
    std::map<uint32_t, uint32_t> memory;
    size_t expectLines = 0;
    bool promptBeforeDump = false;  // a monitor that prompts before the dump line too

    static unsigned regIndex(char r) { return r == 'C' ? 12u : static_cast<unsigned>(r - '0') & 15u; }

    void operator()(ConsolePeer& c) {
        while (expectLines == 0 || lines.size() < expectLines) {
            const std::string line = c.echoLine();
            if (line.size() < 3) return;
            lines.push_back(line);
            const unsigned reg = regIndex(line[2]);
            if (line[0] == 'd') {
                char reply[64];
                std::snprintf(reply, sizeof reply, "\n  loc  %x <= %02x\n\n%% ", reg, registers[reg]);
                c.send(std::string(promptBeforeDump ? "\n% " : "") + reply);
                continue;
            }
            registers[reg] = static_cast<uint8_t>(std::stoul(line.substr(4), nullptr, 16));
            if (reg == 12 && registers[12] == 1) access();
            c.send("\n% ");
        }
    }

    void access() {
        const uint32_t address = registers[0] | (registers[1] << 8) | (registers[2] << 16) |
                                 (static_cast<uint32_t>(registers[3]) << 24);
        if ((registers[8] & 1) != 0) {
            memory[address] = registers[4] | (registers[5] << 8) | (registers[6] << 16) |
                              (static_cast<uint32_t>(registers[7]) << 24);
        } else {
            const uint32_t v = memory[address];
            for (int i = 0; i < 4; ++i) registers[4 + i] = static_cast<uint8_t>(v >> (8 * i));
        }
    }
};

// The Gen3 debug monitor over a dword memory: "p" writes, "g" reads (value
// most significant byte first), one "%" after each request. Keeps every
// request as (write?, address).
struct Gen3Monitor {
    std::map<uint32_t, uint32_t> memory;
    std::vector<std::pair<bool, uint32_t>> requests;
    std::set<uint32_t> readOnly;            // writes to these are ignored
    std::set<uint32_t> refused;             // writes to these are refused ("!" for the prompt)
    uint32_t corruptReadAt = UINT32_MAX;    // this read returns a changed value
    uint32_t silentFrom = UINT32_MAX;       // reads from here on are not answered

    void operator()(ConsolePeer& c) {
        for (;;) {
            const Bytes head = c.take(2);
            if (head.size() < 2) return;
            const bool write = head[0] == 0x70;
            const Bytes rest = c.take(write ? 9 : 5);
            if (rest.size() < (write ? 9u : 5u)) return;
            const uint32_t address = (uint32_t{rest[0]} << 24) | (rest[1] << 16) | (rest[2] << 8) | rest[3];
            requests.emplace_back(write, address);
            if (write) {
                const uint32_t value = (uint32_t{rest[4]} << 24) | (rest[5] << 16) | (rest[6] << 8) | rest[7];
                if (refused.count(address) != 0) {
                    c.send("!");
                    continue;
                }
                if (readOnly.count(address) == 0) memory[address] = value;
                c.send("%");
                continue;
            }
            if (address >= silentFrom) continue;
            uint32_t v = memory[address];
            if (address == corruptReadAt) v ^= 0x00010000;
            c.send(Bytes{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                         static_cast<uint8_t>(v), '%'});
        }
    }
};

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
        settle();
        peer_.stop();
        Bytes all = peer_.received();
        const Bytes rest = pty_.drain(20);
        all.insert(all.end(), rest.begin(), rest.end());
        return all;
    }

    // Lets the console take what the program wrote last: waits (real time,
    // bounded) until it waits for input with nothing pending twice running.
    void settle() {
        int quiet = 0;
        for (int i = 0; i < 100 && quiet < 2; ++i) {
            int pending = 0;
            ioctl(pty_.master(), FIONREAD, &pending);
            quiet = peer_.waiting() && pending == 0 ? quiet + 1 : 0;
            usleep(10000);
        }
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
