// The Gen3 debug monitor behind the emulated port: binary dword requests,
// the greeting, and the chip it reaches being the one the in-band path reads.
#include <cstdio>

#include "serialTestSupport.h"

namespace {

using serialtest::Bytes;
using serialtest::HostPort;
using serialtest::Rig;
using serialtest::text;

Bytes expectedSignature(sim::Expander& e) {
    const uint32_t sig = (static_cast<uint32_t>(e.config().identity.deviceId) << 16) |
                         (static_cast<uint32_t>(e.config().identity.revision) << 8);
    return {static_cast<uint8_t>(sig >> 24), static_cast<uint8_t>(sig >> 16), static_cast<uint8_t>(sig >> 8),
            static_cast<uint8_t>(sig)};
}

TEST(Gen3Monitor, DwordWriteSetsTheRegisterAndReadAnswersBigEndianWithOnePrompt) {
    Rig rig;
    ASSERT_TRUE(rig.started());
    HostPort host(rig.link());
    ASSERT_TRUE(host.ok());
    host.set(B115200);

    // The flash bad-signature flag write the RAM loader ends with.
    EXPECT_EQ(rig.exchange(host, Bytes{0x70, 0x04, 0x42, 0x40, 0x00, 0x18, 0x00, 0x00, 0x00, 0x80, 0x0D}),
              Bytes{'%'});
    EXPECT_EQ(rig.word(0x42400018), 0x00000080u);
    EXPECT_EQ(rig.exchange(host, Bytes{0x67, 0x04, 0x42, 0x40, 0x00, 0x18, 0x0D}),
              (Bytes{0x00, 0x00, 0x00, 0x80, '%'}));

    // Internal RAM: the bytes land little-endian, as the loaded image's.
    EXPECT_EQ(rig.exchange(host, serialtest::monitorWrite(0x00000100, 0x11223344)), Bytes{'%'});
    EXPECT_EQ(rig.inBand(0x100, 4), (Bytes{0x44, 0x33, 0x22, 0x11}));
}

TEST(Gen3Monitor, ReadsWhatTheInBandPathReads) {
    Rig rig;
    ASSERT_TRUE(rig.started());
    HostPort host(rig.link());
    host.set(B115200);
    // Device signature, SAS address high and low, power-on sense, flash header.
    for (uint32_t address : {0xC380002Cu, 0xC0000048u, 0xC000004Cu, 0x1C000000u, 0x1C000004u, 0x10000004u}) {
        SCOPED_TRACE(address);
        const Bytes wire = rig.exchange(host, serialtest::monitorRead(address));
        ASSERT_EQ(wire.size(), 5u);
        EXPECT_EQ(wire[4], '%');
        const Bytes le = rig.inBand(address, 4);
        ASSERT_EQ(le.size(), 4u);
        EXPECT_EQ((Bytes{wire[3], wire[2], wire[1], wire[0]}), le);
    }
    const Bytes sig = rig.exchange(host, serialtest::monitorRead(0xC380002C));
    EXPECT_EQ(Bytes(sig.begin(), sig.begin() + 4), expectedSignature(rig.expander()));
}

TEST(Gen3Monitor, GreetingAndItsShortForm) {
    struct Case {
        const char* name;
        bool shortForm;
        std::size_t promptAt;
    };
    for (const Case& c : {Case{"long form", false, 17}, Case{"short form", true, 12}}) {
        SCOPED_TRACE(c.name);
        sim::serial::SerialFaults faults;
        faults.shortGreeting = c.shortForm;
        Rig rig(faults);
        ASSERT_TRUE(rig.started());
        HostPort host(rig.link());
        host.set(B115200);
        // A bare carriage return draws exactly one character.
        EXPECT_EQ(rig.exchange(host, text("\r")), Bytes{'%'});
        const Bytes greeting = rig.exchange(host, text("r,4,0\r"));
        ASSERT_EQ(greeting.size(), c.promptAt + 1);
        EXPECT_EQ(greeting.back(), '%');
        const std::string s(greeting.begin(), greeting.end());
        const Bytes sig = expectedSignature(rig.expander());
        char hex[16];
        std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X", sig[0], sig[1], sig[2], sig[3]);
        EXPECT_NE(s.find(hex), std::string::npos) << s;
    }
}

TEST(Gen3Monitor, RefusedAccessesAndMalformedFrames) {
    Rig rig;
    ASSERT_TRUE(rig.started());
    HostPort host(rig.link());
    host.set(B115200);
    // A read the bus refuses is not answered at all, so no invented value
    // reaches the host; the next request is answered normally.
    EXPECT_EQ(rig.exchange(host, serialtest::monitorRead(0x20000000)), Bytes{});
    EXPECT_EQ(rig.exchange(host, serialtest::monitorRead(0x00000002)), Bytes{}) << "misaligned";
    EXPECT_EQ(rig.exchange(host, serialtest::monitorWrite(0x20000000, 1)), Bytes{'!'});
    // A frame whose last byte is not the end mark is dropped without a write.
    Bytes broken = serialtest::monitorWrite(0x00000200, 0xAABBCCDD);
    broken.back() = 0x0A;
    EXPECT_EQ(rig.exchange(host, broken), Bytes{});
    EXPECT_EQ(rig.word(0x200), 0u);
    EXPECT_EQ(rig.exchange(host, text("\r")), Bytes{'%'});
    // A line longer than the monitor keeps is dropped; the monitor goes on.
    EXPECT_EQ(rig.exchange(host, Bytes(200, 'x')), Bytes{});
    EXPECT_EQ(rig.exchange(host, text("\r")), Bytes{'%'});
}

TEST(Gen3Monitor, PortSurvivesTheProgramClosingAndReopeningIt) {
    Rig rig;
    ASSERT_TRUE(rig.started());
    {
        HostPort host(rig.link());
        host.set(B115200);
        EXPECT_EQ(rig.exchange(host, text("\r")), Bytes{'%'});
    }
    HostPort again(rig.link());
    ASSERT_TRUE(again.ok());
    // The line keeps the speed the program set before it closed the port.
    EXPECT_EQ(rig.exchange(again, text("\r")), Bytes{'%'});
}

TEST(Gen3Monitor, ChipResetWrittenThroughTheMonitorClearsRam) {
    Rig rig;
    ASSERT_TRUE(rig.started());
    HostPort host(rig.link());
    host.set(B115200);
    EXPECT_EQ(rig.exchange(host, serialtest::monitorWrite(0x00000040, 0x5A5A5A5A)), Bytes{'%'});
    const uint64_t boots = rig.expander().bootCount();
    rig.exchange(host, serialtest::monitorWrite(0xC3800200, 0xA55AC3E1));
    EXPECT_EQ(rig.expander().bootCount(), boots + 1);
    EXPECT_EQ(rig.word(0x40), 0u);
    EXPECT_EQ(rig.exchange(host, text("\r")), Bytes{'%'});
}

}  // namespace
