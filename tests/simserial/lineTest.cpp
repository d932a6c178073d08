// The line between the program and the consoles: speed mismatches, pacing,
// the port's faults and the port name rules.
#include <algorithm>
#include <fstream>
#include <functional>

#include "serialTestSupport.h"

namespace {

using serialtest::Bytes;
using serialtest::HostPort;
using serialtest::Rig;
using serialtest::text;

// An empty reply also counts as noise here, so callers have to check the length separately.
bool allNoise(const Bytes& b) {
    return std::all_of(b.begin(), b.end(), [](uint8_t c) { return c >= 0x80; });
}

TEST(SerialLine, RequestsAtAnotherSpeedAreLineNoise) {
    for (speed_t speed : {B57600, B38400, B9600, B230400}) {
        SCOPED_TRACE(speed);
        Rig rig;
        ASSERT_TRUE(rig.started());
        HostPort host(rig.link());
        // Waits until the door has noticed the new speed; bytes sent earlier could still be judged
        // by the old one.
        rig.reconfigure(host, speed);
        EXPECT_EQ(rig.exchange(host, serialtest::monitorWrite(0x42400018, 0x80)), Bytes{});
        EXPECT_EQ(rig.exchange(host, text("r,4,0\r")), Bytes{});
        // Read over the chip's bus instead of the line, which cannot answer at this speed.
        EXPECT_EQ(rig.word(0x42400018), 0u) << "nothing was written";
        // The write request is 11 bytes and "r,4,0\r" is 6, which makes 17.
        EXPECT_EQ(rig.door().noiseReceived(), 17u);
        rig.reconfigure(host, B115200);
        // A single prompt shows that the noise left nothing behind to spoil the next request.
        EXPECT_EQ(rig.exchange(host, text("\r")), Bytes{'%'});
    }
}

TEST(SerialLine, PacedLineStillCarriesEveryByte) {
    Rig rig({}, "vantor", true);
    ASSERT_TRUE(rig.started());
    HostPort host(rig.link());
    host.set(B115200);
    // Paced replies leave after the door handled the request: read by count.
    host.send(serialtest::monitorRead(0xC380002C));
    // Four value bytes and the prompt. Rig::exchange would not do here: it reads what was sent by
    // the time the request is handled, which can be too early on a paced line.
    EXPECT_EQ(host.read(5).size(), 5u);
    host.send(text("r,4,0\r"));
    // "\r\nr4=0x", eight hex digits, "\r\n" and the prompt: 7 + 8 + 2 + 1 = 18.
    const Bytes greeting = host.read(18);
    ASSERT_EQ(greeting.size(), 18u);
    EXPECT_EQ(greeting.back(), '%');
}

TEST(SerialLine, Faults) {
    // requests and lengths run in parallel, one length per request. A null check means the lengths
    // say enough.
    struct Case {
        const char* fault;
        std::vector<Bytes> requests;
        std::vector<std::size_t> lengths;  // of each reply
        std::function<void(const std::vector<Bytes>&)> check;
    };
    // The drop count runs across replies: drop=3 lets "\r\nr" through and then swallows the next
    // prompt whole. Garbage is added to each reply instead, so both prompts grow to 2 + 1 = 3
    // bytes. The short greeting has its prompt at index 12, hence 13 bytes.
    const std::vector<Case> cases = {
        {"silence", {text("\r"), serialtest::monitorRead(0xC380002C)}, {0, 0}, nullptr},
        {"drop=3", {text("r,4,0\r"), text("\r")}, {3, 0},
         [](const std::vector<Bytes>& r) { EXPECT_EQ(r[0], text("\r\nr")); }},
        {"garbage=2", {text("\r"), text("\r")}, {3, 3},
         [](const std::vector<Bytes>& r) {
             for (const Bytes& b : r) {
                 EXPECT_TRUE(allNoise(Bytes(b.begin(), b.begin() + 2)));
                 EXPECT_EQ(b[2], '%');
             }
         }},
        // A reply at 57600 reaches a 115200 line as two noise bytes per byte.
        {"wrong-speed", {text("\r")}, {2},
         [](const std::vector<Bytes>& r) { EXPECT_TRUE(allNoise(r[0])); }},
        {"greeting12", {text("r,4,0\r")}, {13}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        sim::serial::SerialFaults faults;
        std::string error;
        ASSERT_TRUE(sim::serial::parseSerialFault(c.fault, faults, error)) << error;
        // A fresh device and door for each case, so counts such as drop's start over.
        Rig rig(faults);
        ASSERT_TRUE(rig.started());
        HostPort host(rig.link());
        host.set(B115200);
        std::vector<Bytes> replies;
        for (std::size_t i = 0; i < c.requests.size(); ++i) {
            replies.push_back(rig.exchange(host, c.requests[i]));
            EXPECT_EQ(replies.back().size(), c.lengths[i]) << "request " << i;
        }
        // An empty std::function tests false; calling it would throw.
        if (c.check && replies.size() == c.lengths.size()) c.check(replies);
        // Requests still reach the chip whatever happens to the replies.
        rig.exchange(host, serialtest::monitorWrite(0x00000010, 0xCAFE));
        // Checked over the bus, since under faults such as silence the port could not report the
        // value.
        EXPECT_EQ(rig.word(0x10), 0xCAFEu);
    }
}

TEST(SerialLine, FaultNames) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {"silence", true},      {"drop=0", true},      {"drop=12", true},      {"garbage", true},
        {"garbage=3", true},    {"readlen=0", true},   {"readlen=16", true},   {"greeting12", true},
        {"wrong-speed", true},  {"silence=1", false},  {"drop", false},        {"drop=x", false},
        {"drop=-1", false},     {"garbage=0", false},  {"readlen=17", false},  {"readlen", false},
        {"nak-storm", false},   {"", false},           {"wrong-speed=2", false},
        {"flipflash=0", true},  {"flipflash", false},  {"powercut=1024", true}, {"powercut", false},
        {"refuse=0x42400018", true}, {"refuse=70000", true}, {"refuse", false}, {"refuse=0x", false},
        {"refuse=0x100000000", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        sim::serial::SerialFaults f;
        std::string error;
        EXPECT_EQ(sim::serial::parseSerialFault(c.text, f, error), c.ok);
        EXPECT_EQ(error.empty(), c.ok);
    }
    sim::serial::SerialFaults f;
    std::string error;
    ASSERT_TRUE(sim::serial::parseSerialFault("readlen=4", f, error));
    ASSERT_TRUE(sim::serial::parseSerialFault("drop=7", f, error));
    ASSERT_TRUE(sim::serial::parseSerialFault("flipflash=5000", f, error));
    EXPECT_EQ(f.readReplyLength, 4u);
    EXPECT_EQ(f.dropAfter, 7u);
    EXPECT_EQ(f.flipFlashByte, 5000u);
    ASSERT_TRUE(sim::serial::parseSerialFault("refuse=0x42400019", f, error));
    EXPECT_TRUE(f.refusesWrite(0x42400018, 4));  // the whole dword
    EXPECT_TRUE(f.refusesWrite(0x4240001B, 1));
    EXPECT_FALSE(f.refusesWrite(0x4240001C, 4));
    EXPECT_FALSE(f.refusesWrite(0x42400014, 4));
}

TEST(SerialLine, PortNamesTheProgramWouldRefuse) {
    struct Case {
        std::string name;
        bool usable;
    };
    // Length decides most cases: "/tmp/ttyA" has 9 characters and fails, "/tmp/ttyAB" has 10 and
    // passes. "/dev/systty" has 11 and is still refused, so length is not the only rule.
    const Case cases[] = {{"/dev/tty", false}, {"/dev/systty", false}, {"/tmp/ttyA", false},
                          {"/tmp/ttyAB", true}, {"/dev/ttyS0", true}, {"/dev/pts/1", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        EXPECT_EQ(sim::serial::portNameUsable(c.name, why), c.usable);
        EXPECT_EQ(why.empty(), c.usable);
    }
    // The door refuses such a name, and a path that is not a link.
    serialtest::ScratchDir dir;
    std::string error;
    sim::serial::SerialDoor door;
    std::mutex lock;
    sim::serial::SerialDoorOptions options;
    options.link = "/tmp/ttyA";
    // No chip is handed over, so the name has to be turned down before the door needs one.
    EXPECT_FALSE(door.start(options, nullptr, lock, error));
    Rig rig;
    ASSERT_TRUE(rig.started());
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // door looks at it.
    std::ofstream(dir.path() / "plainfile") << "x";
    options.link = dir.path() / "plainfile";
    sim::serial::SerialDoor second;
    std::unique_ptr<sim::serial::ConsoleChip> chip;
    {
        // The rig already owns this expander, so the deleter does nothing; the default one would
        // free it twice. The rig is declared before the chip and the second door and therefore
        // outlives both.
        std::shared_ptr<sim::Expander> e(&rig.expander(), [](sim::Expander*) {});
        chip = std::make_unique<sim::serial::ExpanderConsoleChip>(e);
    }
    // Takes the rig's own lock because both doors would work on the same expander.
    EXPECT_FALSE(second.start(options, std::move(chip), rig.lock(), error));
    EXPECT_NE(error.find("not a symbolic link"), std::string::npos) << error;
}

}  // namespace
