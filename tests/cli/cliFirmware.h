// A scripted smart CLI console for the tests: the running firmware's command
// console over a byte memory and flash buffers, written from the console's
// contract and not with the program's code. It echoes what is typed, ends
// every answer with the prompt "\n cmd >", and runs XMODEM (checksum,
// 128-byte blocks) for the transfer commands.
//
// Answer formats it uses:
//   "\r"                      -> "\r\n\n cmd >" (the greeting: 9 characters)
//   "mr32 0x<a> 1" / "mr8"    -> "\r\n<a %08x>: 0x<value %08x or %02x>\r\n cmd >"
//   "mw32|mw16|mw8 0x<a> 0x<v>" -> "\r\n cmd >"
//   "fdl <id> <offset> y"     -> "\r\nReady for xmodem\r\n", XMODEM receive, closing text
//   "ful <id> <offset> <len>" -> "\r\nSending\r\n", XMODEM send, closing text
//   "mdl <address>"           -> as fdl, into memory
//   "mul <address> <len>"     -> as ful, from memory
//   "regerase <nn>"           -> "\r\nRegion <nn> erased\r\n cmd >"
//   "buffsize <id>"           -> "\r\nBuffer size : <n> bytes\r\n cmd >"
//   "ipconfig"                -> "\r\nIP Address    : <ip>\r\nNetmask : 255.255.255.0\r\n cmd >"
//   "reset watchdog"          -> "\r\nWatchdog reset\r\n"
// The closing text after a transfer is "\r\nTransfer complete\r\n cmd >".
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "xmodemPeer.h"

namespace clitest {

using xpeer::Bytes;

struct CliFirmware {
    std::map<uint32_t, uint8_t> memory;
    std::map<uint32_t, Bytes> buffers;          // flash buffers by ID
    std::map<uint32_t, uint32_t> bufferSizes;   // what "buffsize" reports
    std::vector<std::string> lines;             // every command line taken
    std::vector<Bytes> received;                // the data of every XMODEM receive (whole blocks)
    std::string ip = "10.0.0.7";
    bool ipconfigHasAddress = true;
    bool fulFails = false;          // "ful" and "mul" answer "Xmodem Transfer Failed"
    bool silentRegerase = false;    // "regerase" is not answered
    bool cutClosingText = false;    // the closing text stops after one character
    bool silentWatchdog = false;
    std::string greeting = "\r\n\n cmd >";
    // Registers of which a write changes only these bits.
    std::map<uint32_t, uint32_t> writableBits;

    uint32_t word(uint32_t a) {
        return memory[a] | (memory[a + 1] << 8) | (memory[a + 2] << 16) | (uint32_t{memory[a + 3]} << 24);
    }
    void setWord(uint32_t a, uint32_t v) {
        for (uint32_t i = 0; i < 4; ++i) memory[a + i] = static_cast<uint8_t>(v >> (8 * i));
    }

    static void say(xpeer::Peer& p, const std::string& s) { p.send(Bytes(s.begin(), s.end())); }

    // One line up to its carriage return, echoed; false when the program is done.
    static bool readLine(xpeer::Peer& p, std::string& line) {
        line.clear();
        for (;;) {
            const int c = p.readByte(60'000);
            if (c < 0) return false;
            if (c == '\r') return true;
            line.push_back(static_cast<char>(c));
            p.send(static_cast<uint8_t>(c));
        }
    }

    void closing(xpeer::Peer& p) { say(p, cutClosingText ? "\r" : "\r\nTransfer complete\r\n cmd >"); }

    // XMODEM receiver: waits for the program to fall quiet, asks with NAK,
    // takes blocks (checked), ACKs them, ACKs the EOT.
    Bytes receive(xpeer::Peer& p) {
        p.rest(500);
        Bytes data;
        uint8_t expect = 1;
        // The first NAK is repeated, as receivers do, until a block comes.
        int head = -1;
        for (int asked = 0; asked < 10 && head < 0; ++asked) {
            p.send(xpeer::NAK);
            head = p.readByte(3000);
        }
        for (;; head = p.readByte()) {
            if (head == xpeer::EOT) {
                p.send(xpeer::ACK);
                break;
            }
            if (head != xpeer::SOH) return data;
            const Bytes body = p.read(131);
            if (body.size() != 131) return data;
            unsigned sum = 0;
            for (size_t i = 2; i < 130; ++i) sum += body[i];
            if (body[0] == static_cast<uint8_t>(expect - 1)) {  // a repeat of the block taken last
                p.send(xpeer::ACK);
                continue;
            }
            if (body[0] != expect || body[1] != static_cast<uint8_t>(255 - expect) ||
                static_cast<uint8_t>(sum) != body[130]) {
                p.send(xpeer::NAK);
                continue;
            }
            data.insert(data.end(), body.begin() + 2, body.begin() + 130);
            ++expect;
            p.send(xpeer::ACK);
        }
        received.push_back(data);
        return data;
    }

    // XMODEM sender: waits for the program's NAK, sends `data` in blocks.
    void sendData(xpeer::Peer& p, const Bytes& data) {
        if (p.readByte() != xpeer::NAK) return;
        const size_t blocks = (data.size() + 127) / 128;
        for (size_t i = 0; i < blocks; ++i) {
            p.send(xpeer::block(static_cast<uint8_t>(i + 1), xpeer::chunkOf(data, i)));
            if (p.readByte() != xpeer::ACK) return;
        }
        p.send(xpeer::EOT);
        p.readByte();
    }

    void operator()(xpeer::Peer& p) {
        std::string line;
        while (readLine(p, line)) {
            lines.push_back(line);
            unsigned a = 0, v = 0, id = 0, n = 0;
            char y = 0;
            if (line.empty()) {
                say(p, greeting);
            } else if (std::sscanf(line.c_str(), "mr32 0x%x 1", &a) == 1) {
                char t[64];
                std::snprintf(t, sizeof t, "\r\n%08x: 0x%08x\r\n cmd >", a, word(a));
                say(p, t);
            } else if (std::sscanf(line.c_str(), "mr8 0x%x 1", &a) == 1) {
                char t[64];
                std::snprintf(t, sizeof t, "\r\n%08x: 0x%02x\r\n cmd >", a, memory[a]);
                say(p, t);
            } else if (std::sscanf(line.c_str(), "mw32 0x%x 0x%x", &a, &v) == 2) {
                if (const auto bits = writableBits.find(a); bits != writableBits.end())
                    v = (word(a) & ~bits->second) | (v & bits->second);
                setWord(a, v);
                say(p, "\r\n cmd >");
            } else if (std::sscanf(line.c_str(), "mw16 0x%x 0x%x", &a, &v) == 2) {
                memory[a] = static_cast<uint8_t>(v);
                memory[a + 1] = static_cast<uint8_t>(v >> 8);
                say(p, "\r\n cmd >");
            } else if (std::sscanf(line.c_str(), "mw8 0x%x 0x%x", &a, &v) == 2) {
                memory[a] = static_cast<uint8_t>(v);
                say(p, "\r\n cmd >");
            } else if (std::sscanf(line.c_str(), "fdl %x %x %c", &id, &a, &y) == 3) {
                say(p, "\r\nReady for xmodem\r\n");
                const Bytes data = receive(p);
                Bytes& buffer = buffers[id];
                if (buffer.size() < a + data.size()) buffer.resize(a + data.size(), 0xFF);
                std::copy(data.begin(), data.end(), buffer.begin() + a);
                closing(p);
            } else if (std::sscanf(line.c_str(), "ful %x %x %u", &id, &a, &n) == 3) {
                if (fulFails) {
                    say(p, "\r\nXmodem Transfer Failed\r\n cmd >");
                    continue;
                }
                say(p, "\r\nSending\r\n");
                Bytes& buffer = buffers[id];
                if (buffer.size() < a + n) buffer.resize(a + n, 0xFF);
                sendData(p, Bytes(buffer.begin() + a, buffer.begin() + a + n));
                closing(p);
            } else if (std::sscanf(line.c_str(), "mdl %x", &a) == 1) {
                say(p, "\r\nReady for xmodem\r\n");
                const Bytes data = receive(p);
                for (size_t i = 0; i < data.size(); ++i) memory[a + static_cast<uint32_t>(i)] = data[i];
                closing(p);
            } else if (std::sscanf(line.c_str(), "mul %x %u", &a, &n) == 2) {
                if (fulFails) {
                    say(p, "\r\nXmodem Transfer Failed\r\n cmd >");
                    continue;
                }
                say(p, "\r\nSending\r\n");
                Bytes data(n);
                for (uint32_t i = 0; i < n; ++i) data[i] = memory[a + i];
                sendData(p, data);
                closing(p);
            } else if (std::sscanf(line.c_str(), "regerase %u", &n) == 1) {
                if (silentRegerase) continue;
                buffers.erase(n);
                say(p, "\r\nRegion " + std::to_string(n) + " erased\r\n cmd >");
            } else if (std::sscanf(line.c_str(), "buffsize %x", &id) == 1) {
                say(p, "\r\nBuffer size : " + std::to_string(bufferSizes[id]) + " bytes\r\n cmd >");
            } else if (line == "ipconfig") {
                say(p, ipconfigHasAddress ? "\r\nIP Address    : " + ip + "\r\nNetmask : 255.255.255.0\r\n cmd >"
                                          : "\r\nNo interface\r\n cmd >");
            } else if (line == "reset watchdog") {
                if (!silentWatchdog) say(p, "\r\nWatchdog reset\r\n");
            } else {
                say(p, "\r\nUnknown command\r\n cmd >");
            }
        }
    }
};

}  // namespace clitest
