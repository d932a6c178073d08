// The smart CLI console's command lines and answer parsing.
#include "quarnIalCliCommand.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "quarn/quarnTypes.h"

namespace ial_cli {

namespace {

__attribute__((format(printf, 1, 2))) std::string format(const char* fmt, ...) {
    char text[64];
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    // Every format here is far shorter than the buffer.
    return n < 0 ? std::string() : std::string(text, static_cast<size_t>(n));
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string cliReadDwordCommand(uint32_t address) { return format("mr32 0x%08x 1\r", address); }
std::string cliReadByteCommand(uint32_t address) { return format("mr8 0x%08x 1\r", address); }
std::string cliWriteDwordCommand(uint32_t address, uint32_t value) {
    return format("mw32 0x%08x 0x%08x\r", address, value);
}
std::string cliWriteHalfCommand(uint32_t address, uint16_t half) {
    return format("mw16 0x%08x 0x%04x\r", address, static_cast<unsigned>(half));
}
std::string cliWriteByteLaneCommand(uint32_t address, uint8_t byte) {
    return format("mw8 0x%08x 0x%02x\r", address, static_cast<unsigned>(byte));
}
std::string cliWriteByteCommand(uint32_t address, uint8_t byte) {
    return format("mw8 0x%08x 0x%08x\r", address, static_cast<unsigned>(byte));
}

std::string cliWriteDwordLines(uint32_t address, uint32_t value) {
    switch (address % 4) {
    case 0: return cliWriteDwordCommand(address, value);
    case 2:
        return cliWriteHalfCommand(address, static_cast<uint16_t>(value)) +
               cliWriteHalfCommand(address + 2, static_cast<uint16_t>(value >> 16));
    default: {
        std::string lines;
        for (uint32_t i = 0; i < 4; ++i)
            lines += cliWriteByteLaneCommand(address + i, static_cast<uint8_t>(value >> (8 * i)));
        return lines;
    }
    }
}

std::string cliFdlCommand(uint8_t bufferId, uint32_t offset) {
    return format("fdl %x %08x y\r", static_cast<unsigned>(bufferId), offset);
}
std::string cliFulCommand(uint8_t bufferId, uint32_t offset, uint32_t length) {
    return format("ful %x %08x %u\r", static_cast<unsigned>(bufferId), offset, length);
}
std::string cliMdlCommand(uint32_t address) { return format("mdl %08x\r", address); }
std::optional<std::string> cliMulCommand(uint32_t address, uint32_t length) {
    if (length > CLI_MUL_LENGTH_MAX) return std::nullopt;
    return format("mul %08x %08u\r", address, length);
}
std::optional<std::string> cliRegeraseCommand(uint32_t regionIndex) {
    if (regionIndex > CLI_REGERASE_INDEX_MAX) return std::nullopt;
    return format("regerase %02u\r", regionIndex);
}
std::string cliBuffsizeCommand(uint8_t bufferId) {
    return format("buffsize %x\r", static_cast<unsigned>(bufferId));
}

uint32_t cliClosingTextLength(uint32_t length) {
    uint32_t digits = 1;
    for (; length >= 10; length /= 10) ++digits;
    return digits;
}

std::optional<uint32_t> cliParseReadAnswer(std::string_view answer, uint32_t address, std::string_view command) {
    if (!command.empty() && command.back() == '\r') command.remove_suffix(1);
    if (const size_t echo = command.empty() ? std::string_view::npos : answer.find(command);
        echo != std::string_view::npos)
        answer.remove_prefix(echo + command.size());
    const std::string addressText = format("%x", address);
    const size_t at = answer.find(addressText);
    if (at == std::string_view::npos) return std::nullopt;
    // The answer is text of a bounded size; a NUL in it ends the search as
    // it would end the console's text.
    const std::string rest(answer.substr(at));
    const char* from = quarn_strIgnoreCaseStr(rest.c_str(), "0x");
    if (from == nullptr) return std::nullopt;
    uint64_t value = 0;
    const char* digit = from + 2;
    if (std::isxdigit(static_cast<unsigned char>(*digit)) == 0) return std::nullopt;
    for (; std::isxdigit(static_cast<unsigned char>(*digit)) != 0; ++digit) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(*digit)));
        value = value * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

std::optional<uint32_t> cliParseBuffsizeAnswer(std::string_view answer) {
    const size_t colon = answer.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view field = answer.substr(std::min(answer.size(), colon + 2), 10);
    for (size_t i = 0; i < field.size(); ++i) {
        if (isBlank(field[i]) || field[i] == '\0') {
            field = field.substr(0, i);
            break;
        }
    }
    uint64_t value = 0;
    size_t digits = 0;
    for (; digits < field.size() && std::isdigit(static_cast<unsigned char>(field[digits])) != 0; ++digits) {
        value = value * 10 + static_cast<uint64_t>(field[digits] - '0');
    }
    if (digits == 0 || value > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(value);
}

std::string cliParseIpAnswer(std::string_view answer) {
    const std::string text(answer.substr(0, answer.find('\0')));
    const char* found = quarn_strIgnoreCaseStr(text.c_str(), "IP Address");
    if (found == nullptr) return "0.0.0.0";
    const char* colon = std::strchr(found, ':');
    std::string ip;
    if (colon == nullptr) return ip;
    const char* c = colon + 1;
    while (*c != '\0' && std::isdigit(static_cast<unsigned char>(*c)) == 0) ++c;
    for (; *c != '\0' && *c != '\n' && *c != '\r' && *c != ' ' && ip.size() < IP_TEXT_LEN - 1; ++c) ip.push_back(*c);
    return ip;
}

bool cliAnswered(std::string_view answer, std::string_view command) {
    if (!command.empty() && command.back() == '\r') command.remove_suffix(1);
    if (answer.substr(0, command.size()) == command) answer.remove_prefix(command.size());
    for (const char c : answer)
        if (!isBlank(c) && c != '\r' && c != '\n' && c != '\0') return true;
    return false;
}

bool cliConsoleGreeting(std::string_view text) { return text.size() == 9 && text.substr(2) == "\n cmd >"; }

bool cliMonitorGreeting(std::string_view text) { return text.size() == 4 && text.substr(1) == "\n% "; }

}  // namespace ial_cli
