// Loading the project's bootstrap through the debug monitor, and the
// bootstrap's own requests once it runs.
#include <fstream>
#include <iterator>

#include "serialTestSupport.h"
#include "sim/serial/bootstrapImage.h"

namespace {

using serialtest::Bytes;
using serialtest::HostPort;
using serialtest::Rig;
using serialtest::text;
using serialtest::bootstrapRequest;

// The support file as the build writes it.
Bytes supportFile(const std::filesystem::path& dir) {
    std::string error;
    EXPECT_TRUE(sim::serial::writeSupportFiles(dir, error)) << error;
    std::ifstream in(dir / "bstrapVantorSkiv.bin", std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The load as the host does it: stop the processor, write the image dword by
// dword from address 0 (blocks of 4 KiB, the tail of an image that is not a
// multiple of 4 is not sent), boot from internal RAM, clear the flash
// bad-signature flag, start the processor. Every request draws one prompt.
void load(Rig& rig, HostPort& host, const Bytes& image) {
    EXPECT_EQ(rig.exchange(host, serialtest::monitorWrite(0x43C00000, 0)), Bytes{'%'});
    Bytes requests;
    std::size_t count = 0;
    for (std::size_t at = 0; at + 4 <= image.size(); at += 4, ++count) {
        const uint32_t dword = image[at] | (image[at + 1] << 8) | (image[at + 2] << 16) |
                               (static_cast<uint32_t>(image[at + 3]) << 24);
        const Bytes r = serialtest::monitorWrite(static_cast<uint32_t>(at), dword);
        requests.insert(requests.end(), r.begin(), r.end());
    }
    EXPECT_EQ(rig.exchange(host, requests), Bytes(count, '%'));
    EXPECT_EQ(rig.exchange(host, serialtest::monitorWrite(0x43C00004, 0)), Bytes{'%'});
    EXPECT_EQ(rig.exchange(host, Bytes{0x70, 0x04, 0x42, 0x40, 0x00, 0x18, 0x00, 0x00, 0x00, 0x80, 0x0D}), Bytes{'%'});
    EXPECT_EQ(rig.exchange(host, serialtest::monitorWrite(0x43C00000, 1)), Bytes{'%'});
}

TEST(Gen3Bootstrap, OnlyTheProjectImageStartsTheBootstrap) {
    serialtest::ScratchDir dir;
    const Bytes image = supportFile(dir.path());
    ASSERT_EQ(image.size(), 6144u);
    Bytes changed = image;
    changed[0x400] ^= 0x01;
    Bytes cut(image.begin(), image.end() - 4);
    Bytes ramdebug(4098);
    for (std::size_t i = 0; i < ramdebug.size(); ++i) ramdebug[i] = static_cast<uint8_t>(i * 7 + 3);
    struct Case {
        const char* name;
        const Bytes& image;
        bool bootstrap;
    };
    for (const Case& c : {Case{"the project image", image, true}, Case{"one bit changed", changed, false},
                          Case{"last dword missing", cut, false}, Case{"a ramdebug image", ramdebug, false}}) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.started());
        HostPort host(rig.link());
        host.set(B115200);
        load(rig, host, c.image);
        // The RAM holds what was sent, readable through the monitor or in-band
        // (up to the last whole dword).
        const std::size_t sent = c.image.size() / 4 * 4;
        Bytes reads;
        for (std::size_t at = 0; at < sent; at += 4) {
            const Bytes r = serialtest::monitorRead(static_cast<uint32_t>(at));
            reads.insert(reads.end(), r.begin(), r.end());
        }
        if (!c.bootstrap) {
            const Bytes wire = rig.exchange(host, reads);
            ASSERT_EQ(wire.size(), sent / 4 * 5);
            Bytes back;
            for (std::size_t at = 0; at < wire.size(); at += 5) {
                back.insert(back.end(), {wire[at + 3], wire[at + 2], wire[at + 1], wire[at]});
                EXPECT_EQ(wire[at + 4], '%');
            }
            EXPECT_TRUE(std::equal(back.begin(), back.end(), c.image.begin()));
        }
        const uint32_t at100 = c.image[0x100] | (c.image[0x101] << 8) | (c.image[0x102] << 16) |
                               (static_cast<uint32_t>(c.image[0x103]) << 24);
        EXPECT_EQ(rig.word(0x100), at100);
        // A program started from RAM keeps the firmware in flash down: the
        // in-band path gets no answer.
        EXPECT_FALSE(rig.expander().running());
        EXPECT_EQ(rig.inBand(0x100, 4), Bytes{});

        // The bootstrap answers at 57600 only; otherwise the monitor stays.
        rig.reconfigure(host, B57600);
        EXPECT_EQ(rig.exchange(host, text("\r")), c.bootstrap ? text("\r\nB3#") : Bytes{});
        rig.reconfigure(host, B115200);
        EXPECT_EQ(rig.exchange(host, text("\r")), c.bootstrap ? Bytes{} : Bytes{'%'});
    }
}

class RunningBootstrap : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig_.started());
        ASSERT_TRUE(host_.ok());
        host_.set(B115200);
        load(rig_, host_, supportFile(dir_.path()));
        rig_.reconfigure(host_, B57600);
        ASSERT_EQ(rig_.exchange(host_, text("\r")), text("\r\nB3#"));
    }
    Bytes exchange(const Bytes& b) { return rig_.exchange(host_, b); }

    serialtest::ScratchDir dir_;
    Rig rig_;
    HostPort host_{rig_.link()};
};

TEST_F(RunningBootstrap, SingleWritesAndReads) {
    const Bytes ok{0, 0, 0, 0, '#'};
    const Bytes busError{1, 0, 0, 0, '#'};
    EXPECT_EQ(exchange(bootstrapRequest(0x01, {0x00001000, 1, 0x12345678})), ok);
    EXPECT_EQ(rig_.word(0x1000), 0x12345678u);
    EXPECT_EQ(exchange(bootstrapRequest(0x04, {0x00001000, 1})), (Bytes{0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0, '#'}));
    Bytes byteWrite = bootstrapRequest(0x03, {0x00001003, 1});
    byteWrite.push_back(0xAB);
    EXPECT_EQ(exchange(byteWrite), ok);
    EXPECT_EQ(rig_.word(0x1000), 0xAB345678u);
    EXPECT_EQ(exchange(bootstrapRequest(0x0E, {0x00001003, 1})), (Bytes{0xAB, 0, 0, 0, 0, '#'}));
    // A dword write to an address nothing answers at.
    EXPECT_EQ(exchange(Bytes{0xCA, 0xFE, 0x01, 0x00, 0x00, 0x00, 0x20, 0x01, 0x00, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12}),
              busError);
    // A refused read carries no value, only the failed status.
    EXPECT_EQ(exchange(bootstrapRequest(0x04, {0x20000000, 1})), busError);
    EXPECT_EQ(exchange(bootstrapRequest(0x04, {0x00001000, 2})), busError) << "one value per request";
    // Registers the library reads through the bootstrap.
    for (uint32_t address : {0x1C000000u, 0x1C000004u, 0xC380002Cu}) {
        const Bytes r = exchange(bootstrapRequest(0x04, {address, 1}));
        ASSERT_EQ(r.size(), 9u);
        const uint32_t v = rig_.word(address);
        EXPECT_EQ(Bytes(r.begin(), r.begin() + 4), (Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                                                          static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)}));
    }
}

TEST_F(RunningBootstrap, BlockReadOfTheFlashWindow) {
    const Bytes r = exchange(bootstrapRequest(0x05, {0x10000000, 1024}));
    ASSERT_EQ(r.size(), 1026u);
    EXPECT_EQ(r.front(), '#');
    EXPECT_EQ(r.back(), '#');
    const auto flash = rig_.expander().flash().contents();
    EXPECT_TRUE(std::equal(r.begin() + 1, r.end() - 1, flash.begin()));
    EXPECT_EQ(exchange(bootstrapRequest(0x05, {0x00001002, 3})).size(), 5u) << "unaligned start and length";
    EXPECT_EQ(exchange(bootstrapRequest(0x05, {0x10000000, 0x10001})), Bytes{'!'}) << "longer than a block";
    // A block that runs into unmapped space stops there without its final "#".
    const Bytes partial = exchange(bootstrapRequest(0x05, {0x0007FFFC, 8}));
    EXPECT_EQ(partial.size(), 6u);
    EXPECT_EQ(partial.back(), '!');
}

TEST_F(RunningBootstrap, FlashProgramming) {
    const uint32_t offset = 0x3FF000;
    auto flash = [&] { return rig_.expander().flash().contents().subspan(offset, 16); };
    ASSERT_TRUE(std::all_of(flash().begin(), flash().end(), [](uint8_t b) { return b == 0xFF; })) << "erased";
    Bytes data(16);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
    // The data is answered as the write commands answer: a status word
    // (0 programmed, 2 not) and "#".
    const Bytes programmed{0, 0, 0, 0, '#'};
    const Bytes failed{2, 0, 0, 0, '#'};
    EXPECT_EQ(exchange(bootstrapRequest(0x07, {offset, 16})), Bytes{'#'});
    EXPECT_EQ(exchange(data), programmed);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), flash().begin()));
    // Programming only clears bits: data that needs one set again fails.
    EXPECT_EQ(exchange(bootstrapRequest(0x07, {offset, 16})), Bytes{'#'});
    EXPECT_EQ(exchange(Bytes(16, 0xFF)), failed);
    EXPECT_EQ(exchange(bootstrapRequest(0x07, {0x3FFFF8, 16})), Bytes{'#'});
    EXPECT_EQ(exchange(Bytes(16, 0x00)), failed) << "past the end of the part";
    // The part's faults reach the bootstrap's programming and its reply: a
    // cell that will not program, a locked block, a part stuck busy.
    sim::NorFlash& part = rig_.expander().flash();
    const uint32_t lockedBlock = part.blockIndexAt(0x200000);
    const struct {
        const char* what;
        sim::NorFaults faults;
        uint32_t at;
    } faults[] = {
        {"program failure", [] { sim::NorFaults f; f.programFailsAt = 0x300008; return f; }(), 0x300000},
        {"locked block", [&] { sim::NorFaults f; f.lockedBlocks = {lockedBlock}; return f; }(), 0x200000},
        {"stuck busy", [] { sim::NorFaults f; f.stuckBusy = true; return f; }(), 0x310000},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.what);
        part.setFaults(f.faults);
        EXPECT_EQ(exchange(bootstrapRequest(0x07, {f.at, 16})), Bytes{'#'});
        EXPECT_EQ(exchange(data), failed);
    }
    part.setFaults(sim::NorFaults{});
    EXPECT_EQ(exchange(bootstrapRequest(0x07, {0, 0})), Bytes{'!'});
    EXPECT_EQ(exchange(bootstrapRequest(0x07, {0, 0x10001})), Bytes{'!'});
}

TEST_F(RunningBootstrap, SpeedChangeThenBackToTheMonitor) {
    EXPECT_EQ(exchange(Bytes{0xCA, 0xFE, 0x0A, 0x00}), Bytes{});
    rig_.reconfigure(host_, B115200);
    EXPECT_EQ(exchange(Bytes{0x00, 0x00, 0x00}), Bytes{'#'});
    EXPECT_EQ(exchange(text("\r")), text("\r\nB3#"));
    EXPECT_EQ(exchange(Bytes{0xCA, 0xFE, 0x0B}), Bytes{});
    EXPECT_EQ(exchange(text("\r")), Bytes{'%'});
    EXPECT_EQ(exchange(serialtest::monitorRead(0x00000000)).size(), 5u);
}

TEST_F(RunningBootstrap, SpeedChangeFollowedAtOnceByTheHostsOwn) {
    // The host reconfigures right after the request, without waiting for the
    // line to drain: the request still counts as sent at 57600.
    host_.send(Bytes{0xCA, 0xFE, 0x0A, 0x00});
    host_.set(B115200, true);
    host_.send(Bytes{0x00, 0x00, 0x00});
    EXPECT_EQ(host_.read(1), Bytes{'#'});
}

TEST_F(RunningBootstrap, ResetBringsTheMonitorBack) {
    exchange(bootstrapRequest(0x01, {0xC3800200, 1, 0xA55AC3E1}));
    rig_.reconfigure(host_, B115200);
    EXPECT_EQ(exchange(text("\r")), Bytes{'%'});
    EXPECT_EQ(rig_.word(0x100), 0u) << "a reset clears internal RAM";
}

}  // namespace

namespace {

TEST(Gen3Bootstrap, ReadRepliesOfAnotherAcceptedLength) {
    for (uint32_t length : {0u, 4u, 16u}) {
        SCOPED_TRACE(length);
        sim::serial::SerialFaults faults;
        faults.readReplyLength = length;
        serialtest::ScratchDir dir;
        Rig rig(faults);
        ASSERT_TRUE(rig.started());
        HostPort host(rig.link());
        host.set(B115200);
        load(rig, host, supportFile(dir.path()));
        rig.reconfigure(host, B57600);
        EXPECT_EQ(rig.exchange(host, bootstrapRequest(0x04, {0x00000000, 1})).size(), length);
        EXPECT_EQ(rig.exchange(host, bootstrapRequest(0x0E, {0x00000000, 1})).size(), length);
        // Writes keep their own reply.
        EXPECT_EQ(rig.exchange(host, bootstrapRequest(0x01, {0x00001000, 1, 5})).size(), 5u);
    }
}

}  // namespace
