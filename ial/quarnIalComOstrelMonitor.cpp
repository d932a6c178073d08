// The Ostrel debug monitor (38400 7N1, later 115200 7N1): a text console
// that echoes every character and ends each answer with "% ". One memory
// access is a series of byte register settings ("p <reg> <hex>\r"): address
// in registers 0-3, control in 8, data in 4-7, a start pulse in C; a read
// then dumps the data registers one by one ("d <reg>\r", answered
// "\n  loc  <reg> <= <hex>\n\n% ").
#include <cctype>
#include <cstdio>

#include "osal/osalCom.h"
#include "osal/osalTime.h"
#include "quarnIalComConsole.h"

namespace ial_com {

namespace {

// A dump answer is short; the monitor's reply is read up to this many
// characters, and for no longer than COM_REPLY_WAIT_MS.
constexpr uint32_t kDumpReplyMax = 99;

int sendSetLine(SerialPort* port, char reg, uint8_t value) {
    const std::string line = comOstrelSetLine(reg, value);
    uint32_t echoed = 0;
    // The prompt is consumed even after a bad echo so the next line starts
    // on a quiet console.
    return osal_serialComDbgPortWrite(port, line.data(), static_cast<uint32_t>(line.size()), &echoed, 1);
}

// Sends a dump line with every echo checked, then collects the answer up to
// the prompt that follows the "loc" line. The prompt wait of the console
// write would skip the very text that carries the byte, so the answer is
// read here. Returns 0, or a negative serial status: -1 with *echoError set
// for a bad or missing echo (the answer is still consumed), -1 alone when no
// usable answer came.
int dumpRegister(SerialPort* port, unsigned reg, uint8_t* byte, bool* echoError) {
    *echoError = false;
    const std::string line = comOstrelDumpLine(reg);
    for (const char ch : line) {
        const uint8_t c = static_cast<uint8_t>(ch);
        uint32_t written = 0;
        if (osal_serialPortWrite(port, &c, 1, &written, 0) != OSAL_SERIAL_OK) {
            *echoError = true;
            break;
        }
        uint8_t echo = 0;
        if (comReadChar(port, &echo) != OSAL_SERIAL_OK) {
            *echoError = true;
            break;
        }
        if (echo != c) *echoError = true;
    }

    std::string reply;
    bool parsed = false;
    const uint64_t deadline = osal_monotonicMs() + COM_REPLY_WAIT_MS;
    while (reply.size() < kDumpReplyMax && osal_monotonicMs() < deadline) {
        uint8_t c = 0;
        if (comReadChar(port, &c) != OSAL_SERIAL_OK) break;
        reply.push_back(static_cast<char>(c));
        if (c != '%') continue;
        // A "%" before the dump line is an earlier prompt; the one after it
        // ends the answer (its blank is taken too).
        parsed = comParseOstrelDump(reply, byte);
        if (parsed) {
            comReadChar(port, &c);
            break;
        }
    }
    if (!parsed) parsed = comParseOstrelDump(reply, byte);
    if (*echoError) return OSAL_SERIAL_FAILED;
    if (reply.empty() || !parsed) return OSAL_SERIAL_FAILED;
    return OSAL_SERIAL_OK;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string comOstrelSetLine(char reg, uint8_t value) {
    char line[16];
    std::snprintf(line, sizeof line, "p %c %02x\r", reg, value);
    return line;
}

std::string comOstrelDumpLine(unsigned reg) {
    char line[16];
    std::snprintf(line, sizeof line, "d %x\r", reg & 0xFu);
    return line;
}

bool comParseOstrelDump(std::string_view reply, uint8_t* byte) {
    const size_t loc = reply.find("loc");
    if (loc == std::string_view::npos) return false;
    size_t i = loc + 3;
    auto skipBlanks = [&] {
        while (i < reply.size() && std::isspace(static_cast<unsigned char>(reply[i]))) ++i;
    };
    skipBlanks();
    const size_t regStart = i;
    while (i < reply.size() && hexDigit(reply[i]) >= 0) ++i;
    if (i == regStart) return false;
    skipBlanks();
    if (reply.substr(i, 2) != "<=") return false;
    i += 2;
    skipBlanks();
    // The byte: one or two hexadecimal digits.
    int value = 0;
    int digits = 0;
    while (i < reply.size() && digits < 2 && hexDigit(reply[i]) >= 0) {
        value = value * 16 + hexDigit(reply[i]);
        ++i;
        ++digits;
    }
    if (digits == 0) return false;
    *byte = static_cast<uint8_t>(value);
    return true;
}

int hws_operation(SerialPort* port, uint32_t operation, uint32_t address, uint32_t value,
                  uint32_t* result, uint8_t revision) {
    if (port == nullptr) return OSAL_SERIAL_INVALID_ARGUMENT;
    const bool write = (operation & COM_OP_WRITE) != 0;
    const bool byte = (operation & COM_OP_BYTE) != 0;
    if (!write && result == nullptr) return OSAL_SERIAL_INVALID_ARGUMENT;

    // Revision A0 silicon takes the write and byte bits in the top address
    // byte instead of the control register.
    uint8_t top = static_cast<uint8_t>(address >> 24);
    if (revision == 0) top = static_cast<uint8_t>((top & 0xF6) | (operation & 0x9));
    struct Setting {
        char reg;
        uint8_t value;
    };
    std::vector<Setting> settings{
        {'C', 0x00},
        {'0', static_cast<uint8_t>(address)},
        {'1', static_cast<uint8_t>(address >> 8)},
        {'2', static_cast<uint8_t>(address >> 16)},
        {'3', top},
        {'8', static_cast<uint8_t>((write ? 1 : 0) | (byte ? 2 : 0))},
    };
    if (write) {
        settings.push_back({'4', static_cast<uint8_t>(value)});
        if (!byte) {
            settings.push_back({'5', static_cast<uint8_t>(value >> 8)});
            settings.push_back({'6', static_cast<uint8_t>(value >> 16)});
            settings.push_back({'7', static_cast<uint8_t>(value >> 24)});
        }
    }
    for (const Setting& s : settings) {
        if (const int rc = sendSetLine(port, s.reg, s.value); rc != OSAL_SERIAL_OK) {
            comPrint("\n\nERROR: Echo timeout occured in debug serial operation");
            return rc;
        }
    }
    // Start, then back to idle; the console's answer to these is not needed.
    sendSetLine(port, 'C', 0x01);
    sendSetLine(port, 'C', 0x00);
    if (write) return OSAL_SERIAL_OK;

    *result = 0;
    uint32_t assembled = 0;
    const unsigned lastReg = byte ? 4 : 7;
    for (unsigned reg = 4; reg <= lastReg; ++reg) {
        if (const int rc = osal_serialPortEmptyBuffer(port, 2); rc != OSAL_SERIAL_OK) {
            *result = assembled;
            return rc;
        }
        uint8_t b = 0;
        bool echoError = false;
        if (dumpRegister(port, reg, &b, &echoError) != OSAL_SERIAL_OK) {
            *result = assembled;
            comPrint(echoError ? "\n\nERROR: Echo timeout occurred in debug serial read operation"
                               : "\n\nERROR: Read failed in debug serial operation");
            return OSAL_SERIAL_FAILED;
        }
        assembled |= static_cast<uint32_t>(b) << (8 * (reg - 4));
    }
    *result = assembled;
    return OSAL_SERIAL_OK;
}

}  // namespace ial_com
