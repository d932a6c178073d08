// The smart CLI console's command lines and answer parsing, as tables.
#include "ial/quarnIalCliCommand.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace ial_cli;

TEST(CliCommandText, SingleAccessLines) {
    const struct {
        std::string got;
        std::string want;
    } kCases[] = {
        {cliReadDwordCommand(0xC380002C), "mr32 0xc380002c 1\r"},
        {cliReadByteCommand(0x14000029), "mr8 0x14000029 1\r"},
        {cliWriteDwordCommand(0x20000000, 0x11223344), "mw32 0x20000000 0x11223344\r"},
        {cliWriteByteCommand(0x4280000C, 0x83), "mw8 0x4280000c 0x00000083\r"},
        // Remainder 2: the low half at the address, the high half two on.
        {cliWriteDwordLines(0x20000002, 0x11223344), "mw16 0x20000002 0x3344\rmw16 0x20000004 0x1122\r"},
        // Odd: four bytes, least significant first.
        {cliWriteDwordLines(0x20000001, 0x11223344),
         "mw8 0x20000001 0x44\rmw8 0x20000002 0x33\rmw8 0x20000003 0x22\rmw8 0x20000004 0x11\r"},
        {cliWriteDwordLines(0x20000003, 0xA0B0C0D0),
         "mw8 0x20000003 0xd0\rmw8 0x20000004 0xc0\rmw8 0x20000005 0xb0\rmw8 0x20000006 0xa0\r"},
        {cliWriteDwordLines(0x20000004, 0xA0B0C0D0), "mw32 0x20000004 0xa0b0c0d0\r"},
    };
    for (const auto& c : kCases) EXPECT_EQ(c.got, c.want);
    // The lengths the console's contract gives.
    EXPECT_EQ(cliReadDwordCommand(0).size(), 18u);
    EXPECT_EQ(cliReadByteCommand(0).size(), 17u);
    EXPECT_EQ(cliWriteByteCommand(0xFFFFFFFF, 0xFF).size(), 26u);
}

TEST(CliCommandText, TransferAndFreeCommands) {
    EXPECT_EQ(cliFdlCommand(0xE2, 0x100), "fdl e2 00000100 y\r");
    EXPECT_EQ(cliFulCommand(0xE0, 4, 4), "ful e0 00000004 4\r");
    EXPECT_EQ(cliFulCommand(0xE1, 0, 1048576), "ful e1 00000000 1048576\r");
    EXPECT_EQ(cliMdlCommand(0x20000000), "mdl 20000000\r");
    EXPECT_EQ(cliMdlCommand(0x20000000).size(), 13u);
    EXPECT_EQ(cliMulCommand(0x20000000, 200), std::optional<std::string>("mul 20000000 00000200\r"));
    EXPECT_EQ(cliMulCommand(0x20000000, 200)->size(), 22u);
    EXPECT_EQ(cliBuffsizeCommand(0xE5), "buffsize e5\r");
    EXPECT_EQ(cliRegeraseCommand(3), std::optional<std::string>("regerase 03\r"));
    EXPECT_EQ(cliRegeraseCommand(99), std::optional<std::string>("regerase 99\r"));
    EXPECT_EQ(CLI_IPCONFIG.size(), 9u);
    EXPECT_EQ(CLI_RESET_WATCHDOG.size(), 15u);
}

// A number its fixed field cannot hold is refused, never cut into another
// command ("regerase 100" in twelve characters loses its carriage return).
TEST(CliCommandText, OverflowingFieldsAreRefused) {
    EXPECT_EQ(cliRegeraseCommand(100), std::nullopt);
    EXPECT_EQ(cliRegeraseCommand(0xFFFFFFFF), std::nullopt);
    EXPECT_NE(cliMulCommand(0, 99'999'999), std::nullopt);
    EXPECT_EQ(cliMulCommand(0, 100'000'000), std::nullopt);
    EXPECT_EQ(cliMulCommand(0, 0xFFFFFFFF), std::nullopt);
}

TEST(CliCommandText, ClosingTextIsTheLengthsDigits) {
    const struct {
        uint32_t length;
        uint32_t chars;
    } kCases[] = {{4, 1}, {9, 1}, {10, 2}, {129, 3}, {1024, 4}, {1048576, 7}, {0xFFFFFFFF, 10}};
    for (const auto& c : kCases) EXPECT_EQ(cliClosingTextLength(c.length), c.chars) << c.length;
}

TEST(CliAnswer, ReadValue) {
    const struct {
        const char* answer;
        uint32_t address;
        std::optional<uint32_t> value;
    } kCases[] = {
        {"mr32 0x20000000 1\r\n20000000: 0x12345678\r\n cmd >", 0x20000000, 0x12345678},
        // "0x" is found in either case.
        {"mr8 0x20000001 1\r\n20000001: 0XAB\r\n cmd >", 0x20000001, 0xAB},
        // The address text is written without leading zeros.
        {"\r\n0000abcd: 0x00000005\r\n", 0xABCD, 5},
        // No address text, no "0x" after it, no digit, too large.
        {"mr32 0x20000004 1\r\n20000004: 0x1\r\n", 0x20000000, std::nullopt},
        {"\r\n20000000: 12345678\r\n", 0x20000000, std::nullopt},
        {"\r\n20000000: 0xzz\r\n", 0x20000000, std::nullopt},
        {"\r\n20000000: 0x123456789\r\n", 0x20000000, std::nullopt},
        {"", 0x20000000, std::nullopt},
    };
    for (const auto& c : kCases) EXPECT_EQ(cliParseReadAnswer(c.answer, c.address), c.value) << c.answer;
}

// Addresses whose text also stands in the echoed command are looked for
// after the echo.
TEST(CliAnswer, ReadValueAfterTheEcho) {
    const struct {
        uint32_t address;
        bool byte;
        const char* reply;
        uint32_t value;
    } kCases[] = {
        {0x0, false, "00000000 : 0x11223344", 0x11223344},
        {0x2, false, "00000002 : 0x55667788", 0x55667788},
        {0x32, false, "00000032 : 0x0000abcd", 0xABCD},
        {0x8, true, "00000008 : 0x5a", 0x5A},
        {0xC380002C, false, "c380002c : 0x02300100", 0x02300100},
    };
    for (const auto& c : kCases) {
        const std::string command = c.byte ? cliReadByteCommand(c.address) : cliReadDwordCommand(c.address);
        const std::string answer = command.substr(0, command.size() - 1) + "\r\n" + c.reply + "\r\n\n cmd >";
        EXPECT_EQ(cliParseReadAnswer(answer, c.address, command), c.value) << answer;
        // A console that does not echo.
        EXPECT_EQ(cliParseReadAnswer(std::string("\r\n") + c.reply, c.address, command), c.value) << c.reply;
    }
}

TEST(CliAnswer, BuffsizeNumber) {
    const struct {
        const char* answer;
        std::optional<uint32_t> value;
    } kCases[] = {
        {"buffsize e5\r\nBuffer size : 65536 bytes\r\n cmd >", 65536},
        {"size: 65536 ", 65536},
        // The character after ":" is skipped whatever it is.
        {"size:x42", 42},
        {"size: 12ab", 12},
        {"size: 4294967295", 4294967295u},
        // No ":" at all, no digit, a number past 32 bits.
        {"no size here", std::nullopt},
        {"size: none", std::nullopt},
        {"size: 4294967296", std::nullopt},
        {"size:", std::nullopt},
    };
    for (const auto& c : kCases) EXPECT_EQ(cliParseBuffsizeAnswer(c.answer), c.value) << c.answer;
}

TEST(CliAnswer, IpAddress) {
    const struct {
        const char* answer;
        const char* ip;
    } kCases[] = {
        {"ipconfig\r\nIP Address    : 10.1.2.3\r\nNetmask : 255.0.0.0\r\n cmd >", "10.1.2.3"},
        {"ip address: 192.168.100.200 up", "192.168.100.200"},
        {"IP ADDRESS =: x172.16.0.1\n", "172.16.0.1"},
        // At most fifteen characters are kept.
        {"IP Address: 1234567890123456789", "123456789012345"},
        {"Netmask : 255.0.0.0", "0.0.0.0"},
    };
    for (const auto& c : kCases) EXPECT_EQ(cliParseIpAnswer(c.answer), c.ip) << c.answer;
}

// A command is confirmed by more than its echo.
TEST(CliAnswer, AnsweredBeyondTheEcho) {
    const struct {
        const char* answer;
        bool answered;
    } kCases[] = {
        {"regerase 05\r\nRegion 5 erased\r\n cmd >", true},
        {"\r\n cmd >", true},
        {"regerase 05", false},
        {"regerase 05\r\n  \r\n", false},
        {"", false},
    };
    for (const auto& c : kCases) EXPECT_EQ(cliAnswered(c.answer, "regerase 05\r"), c.answered) << c.answer;
}

TEST(CliAnswer, Greetings) {
    EXPECT_TRUE(cliConsoleGreeting("\r\n\n cmd >"));
    EXPECT_TRUE(cliConsoleGreeting("ab\n cmd >"));
    EXPECT_FALSE(cliConsoleGreeting("\r\n\n cmd > "));
    EXPECT_FALSE(cliConsoleGreeting("\r\n\n cmd"));
    EXPECT_FALSE(cliConsoleGreeting("\n cmd >"));
    EXPECT_FALSE(cliConsoleGreeting("\r\n\n\n cmd >"));
    EXPECT_TRUE(cliMonitorGreeting("x\n% "));
    EXPECT_FALSE(cliMonitorGreeting("\n% "));
    EXPECT_FALSE(cliMonitorGreeting("x\n% %"));
}

}  // namespace
