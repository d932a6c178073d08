// The fault language and which commands a fault hits.
#include <gtest/gtest.h>

#include "sim/host/faults.h"

namespace {

using sim::FaultKind;
using sim::FaultRule;

// Each text is parsed and then described back. Two rows come back in a different form: the last
// sense field 0 is padded to 00, and the decimal opcode 59 returns as 0x3b, so numbers may be
// written in either base.
TEST(FaultRule, ParsesEveryKindAndCondition) {
    struct Case {
        const char* text;
        FaultKind kind;
        const char* canonical;
    };
    const Case cases[] = {
        {"ua", FaultKind::UnitAttention, "ua"},
        {"sg2:ua,times=2", FaultKind::UnitAttention, "sg2:ua,times=2"},
        {"sense=3/11/0", FaultKind::Sense, "sense=3/11/00"},
        {"nosense,at=4", FaultKind::NoSense, "nosense,at=4"},
        {"timeout,op=0x3c", FaultKind::Timeout, "timeout,op=0x3c"},
        {"short=100,buf=0xe6,times=0", FaultKind::Short, "short=100,buf=0xe6,times=0"},
        {"eio,op=59", FaultKind::Eio, "eio,op=0x3b"},
        {"sg4095:gone,at=7", FaultKind::Gone, "sg4095:gone,at=7"},
        {"sg1:denied", FaultKind::Denied, "sg1:denied"},
    };
    for (const Case& c : cases) {
        FaultRule rule;
        std::string error;
        // An assertion, because the checks below read a rule that is filled only when parsing
        // succeeds.
        ASSERT_TRUE(sim::parseFault(c.text, rule, error)) << c.text << ": " << error;
        EXPECT_EQ(rule.kind, c.kind) << c.text;
        EXPECT_EQ(sim::describeFault(rule), c.canonical);
    }
    // A bare ua carries default sense data: key 6 is UNIT ATTENTION and code 0x29 reports a power
    // on or reset.
    FaultRule ua;
    std::string error;
    ASSERT_TRUE(sim::parseFault("ua", ua, error));
    EXPECT_EQ(ua.senseKey, 6);
    EXPECT_EQ(ua.asc, 0x29);
}

// Many rows sit just past a limit: at counts from 1, so 0 is refused, op has to fit one byte, and
// sg4096 is one above the sg4095 accepted in the table above.
TEST(FaultRule, RejectsMalformedText) {
    for (const char* bad : {"", "bogus", "ua=1", "sense", "sense=5/24", "sense=10/24/00", "sense=5/24/00/1",
                            "short", "short=x", "ua,at=0", "ua,op=0x100", "ua,buf=", "ua,when=1", "sg4096:ua",
                            "sgx:ua", "ua,at"}) {
        FaultRule rule;
        std::string error;
        EXPECT_FALSE(sim::parseFault(bad, rule, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

// A ten-byte READ BUFFER command with the buffer ID in byte 2 and an allocation length of 4 in
// bytes 6 to 8.
std::vector<uint8_t> readBuffer(uint8_t id) { return {0x3C, 0x02, id, 0, 0, 0, 0, 0, 4, 0}; }
const std::vector<uint8_t> kInquiry = {0x12, 0, 0, 0, 36, 0};

// Which of a sequence of commands a fault hits.
std::string hits(const char* text, const std::vector<std::vector<uint8_t>>& cdbs) {
    FaultRule rule;
    std::string error;
    EXPECT_TRUE(sim::parseFault(text, rule, error)) << error;
    // A new injector for each call starts the command count afresh, so the expectations do not
    // depend on each other.
    sim::FaultInjector inj;
    inj.add(rule);
    std::string out;
    for (const auto& c : cdbs) out += inj.next(c) != nullptr ? 'x' : '.';
    return out;
}

TEST(FaultInjector, TargetsCommandsByCountOpcodeAndBuffer) {
    const std::vector<std::vector<uint8_t>> seq = {kInquiry, readBuffer(0xE0), readBuffer(0xE6), kInquiry,
                                                   readBuffer(0xE6), readBuffer(0xE6)};
    EXPECT_EQ(hits("ua", seq), "x.....");
    EXPECT_EQ(hits("ua,times=2", seq), "xx....");
    EXPECT_EQ(hits("ua,at=3", seq), "..x...");
    EXPECT_EQ(hits("ua,at=3,times=0", seq), "..xxxx");
    EXPECT_EQ(hits("ua,op=0x12,times=0", seq), "x..x..");
    // Commands 1 and 4 are the INQUIRYs. With at=2 the first is too early, so command 4 is hit.
    EXPECT_EQ(hits("ua,op=0x12,at=2", seq), "...x..");
    EXPECT_EQ(hits("eio,buf=0xe6,times=2", seq), "..x.x.");
    // Here at is a position among all commands, not among matches: buffer 0xE6 is read by commands
    // 3, 5 and 6, and the first of these at or after position 4 is command 5.
    EXPECT_EQ(hits("eio,buf=0xe6,at=4", seq), "....x.");
    // An INQUIRY whose byte 2 equals the ID is not a buffer command.
    EXPECT_EQ(hits("eio,buf=0,times=0", {kInquiry, readBuffer(0)}), ".x");
}

TEST(FaultInjector, FirstArmedFaultWinsAndCountsEveryCommand) {
    sim::FaultInjector inj;
    FaultRule a, b;
    std::string error;
    ASSERT_TRUE(sim::parseFault("ua", a, error));
    ASSERT_TRUE(sim::parseFault("eio,times=0", b, error));
    inj.add(a);
    inj.add(b);
    // Both rules match the first command. The ua rule was added first and is spent after one hit,
    // which leaves the unlimited eio rule to take the rest.
    EXPECT_EQ(inj.next(kInquiry)->kind, FaultKind::UnitAttention);
    EXPECT_EQ(inj.next(kInquiry)->kind, FaultKind::Eio);
    EXPECT_EQ(inj.next(kInquiry)->kind, FaultKind::Eio);
    EXPECT_EQ(inj.commands(), 3u);
}

TEST(FixedSense, CarriesKeyAndCodes) {
    const auto s = sim::fixedSense(0x16, 0x29, 0x01);
    ASSERT_EQ(s.size(), 18u);
    EXPECT_EQ(s[0], 0x70);
    EXPECT_EQ(s[2], 0x06);  // only the low four bits are the key
    // The additional sense length counts the bytes after byte 7: 18 - 8 = 10.
    EXPECT_EQ(s[7], 10);
    EXPECT_EQ(s[12], 0x29);
    EXPECT_EQ(s[13], 0x01);
}

}  // namespace
