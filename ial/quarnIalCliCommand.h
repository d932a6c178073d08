// The smart CLI console's command lines and the parsing of its answers,
// apart from any port so they can be checked alone. A command whose fixed
// decimal field cannot hold its number is refused (std::nullopt) rather
// than cut short into another command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ial_cli {

// Single accesses.
std::string cliReadDwordCommand(uint32_t address);   // "mr32 0x%08x 1\r"
std::string cliReadByteCommand(uint32_t address);    // "mr8 0x%08x 1\r"
std::string cliWriteDwordCommand(uint32_t address, uint32_t value);  // "mw32 0x%08x 0x%08x\r"
std::string cliWriteHalfCommand(uint32_t address, uint16_t half);    // "mw16 0x%08x 0x%04x\r"
std::string cliWriteByteLaneCommand(uint32_t address, uint8_t byte); // "mw8 0x%08x 0x%02x\r"
std::string cliWriteByteCommand(uint32_t address, uint8_t byte);     // "mw8 0x%08x 0x%08x\r"
// Every command line one dword write takes at `address`: one aligned,
// two halves at remainder 2, four bytes at an odd address.
std::string cliWriteDwordLines(uint32_t address, uint32_t value);

// Transfers and free commands.
std::string cliFdlCommand(uint8_t bufferId, uint32_t offset);                   // "fdl %x %08x y\r"
std::string cliFulCommand(uint8_t bufferId, uint32_t offset, uint32_t length);  // "ful %x %08x %d\r"
std::string cliMdlCommand(uint32_t address);                                    // "mdl %08x\r"
// "mul %08x %08d\r"; refused for a length of 10^8 or more.
std::optional<std::string> cliMulCommand(uint32_t address, uint32_t length);
// "regerase %02d\r"; refused for an index of 100 or more.
std::optional<std::string> cliRegeraseCommand(uint32_t regionIndex);
std::string cliBuffsizeCommand(uint8_t bufferId);  // "buffsize %x\r"
inline constexpr std::string_view CLI_IPCONFIG = "ipconfig\r";
inline constexpr std::string_view CLI_RESET_WATCHDOG = "reset watchdog\r";

// The largest length the eight-digit field of "mul" holds.
inline constexpr uint32_t CLI_MUL_LENGTH_MAX = 99'999'999;
// The largest index the two-digit field of "regerase" holds.
inline constexpr uint32_t CLI_REGERASE_INDEX_MAX = 99;

// Characters of the closing text after a transfer of `length` bytes: the
// digits of its decimal text.
uint32_t cliClosingTextLength(uint32_t length);

// Answers.
// The value of an "mr32"/"mr8" answer: after the first occurrence of the
// address in lowercase hexadecimal without leading zeros, the hexadecimal
// number that begins at the next "0x" (either case). Nothing when either
// text is missing, no digit follows or the number does not fit 32 bits.
// The search starts after the console's echo of `command` when the answer
// holds one: an address such as 0, 2, 3 or 8 also occurs in the command word
// and the echoed "0x<address>", which would be taken for the value.
std::optional<uint32_t> cliParseReadAnswer(std::string_view answer, uint32_t address,
                                           std::string_view command = {});
// The number of a "buffsize" answer: after the first ":" and the character
// after it, up to ten characters before the first blank, their leading
// decimal digits. Nothing without ":" or without a digit there.
std::optional<uint32_t> cliParseBuffsizeAnswer(std::string_view answer);
// The IP text of an "ipconfig" answer: from the first ":" after "IP Address"
// (either case), from the first decimal digit to a NUL, line end or blank,
// at most 15 characters. "0.0.0.0" when "IP Address" is not there.
std::string cliParseIpAnswer(std::string_view answer);

// True when the console answered `command` (as written, with its carriage
// return) with more than its echo: past an echo of the command at the start,
// a character other than blanks and line ends.
bool cliAnswered(std::string_view answer, std::string_view command);

// The console's greeting: two characters, then exactly "\n cmd >".
bool cliConsoleGreeting(std::string_view text);
// The Gen3 debug monitor's greeting: one character, then exactly "\n% ".
bool cliMonitorGreeting(std::string_view text);

}  // namespace ial_cli
