// The firmware's smart CLI console behind the emulated console port: the
// greeting and echo, the memory commands, the region commands and the XMODEM
// transfers, judged from the emulated flash and memory.
#include <algorithm>
#include <cstdio>

#include "cliTestSupport.h"
#include "sim/model/imageBuilder.h"

namespace {

using clitest::Bytes;
using clitest::CliRig;
using clitest::command;

constexpr uint32_t kRam = 0x00000100;  // internal RAM

Bytes pattern(std::size_t n, uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return b;
}

TEST(CliConsole, GreetingIsTheEchoedLineEndAndThePrompt) {
    CliRig rig;
    ASSERT_TRUE(rig.started());
    auto port = rig.open();
    // What the library's greeting match takes: two characters, then the
    // prompt and nothing after it.
    EXPECT_EQ(command(*port, ""), "\r\n\n cmd >");
    EXPECT_EQ(command(*port, "frobnicate"), "frobnicate\r\nInvalid command\r\n\n cmd >");
    // Backspace takes the last character back.
    port->send(serialtest::text("ipconfX\x7f"));
    EXPECT_EQ(clitest::readUntil(*port, "\b \b"), "ipconfX\b \b");
}

TEST(CliConsole, MemoryWritesAndReadsReachTheChip) {
    CliRig rig;
    ASSERT_TRUE(rig.started());
    auto port = rig.open();
    EXPECT_EQ(command(*port, "mw32 0x00000100 0x11223344"), "mw32 0x00000100 0x11223344\r\n\n cmd >");
    EXPECT_EQ(rig.word(kRam), 0x11223344u);
    EXPECT_EQ(command(*port, "mr32 0x00000100 1"), "mr32 0x00000100 1\r\n00000100 : 0x11223344\r\n\n cmd >");
    // The half-word and byte forms the host uses at unaligned addresses,
    // and the byte write with its value in eight digits.
    command(*port, "mw16 0x00000106 0xbeef");
    command(*port, "mw8 0x00000105 0xa5");
    command(*port, "mw8 0x00000104 0x0000005a");
    EXPECT_EQ(rig.word(kRam + 4), 0xBEEFA55Au);
    EXPECT_EQ(command(*port, "mr8 0x00000105 1"), "mr8 0x00000105 1\r\n00000105 : 0xa5\r\n\n cmd >");
    EXPECT_EQ(command(*port, "mr32 0x00000100 2"),
              "mr32 0x00000100 2\r\n00000100 : 0x11223344\r\n00000104 : 0xbeefa55a\r\n\n cmd >");
    // Refusals leave the memory as it is.
    for (const char* bad : {"mw32 0x00000102 0x1", "mw8 0x00000100 0x100", "mw16 0x00000101 0x1", "mr32 0x101 1",
                            "mw32 0x100", "mr32 0x100 0"}) {
        SCOPED_TRACE(bad);
        EXPECT_NE(command(*port, bad).find("Invalid arguments\r\n"), std::string::npos);
    }
    EXPECT_EQ(rig.word(kRam), 0x11223344u);
}

TEST(CliConsole, BuffsizeIpconfigAndWatchdogReset) {
    CliRig rig;
    ASSERT_TRUE(rig.started());
    auto port = rig.open();
    const std::string size = command(*port, "buffsize e0");
    // The number after the first ":" and one blank.
    const std::size_t colon = size.find(':');
    ASSERT_NE(colon, std::string::npos) << size;
    EXPECT_GT(std::stoul(size.substr(colon + 2)), 0u) << size;
    EXPECT_NE(command(*port, "buffsize 77").find("Invalid buffer id"), std::string::npos);

    const std::string ip = command(*port, "ipconfig");
    EXPECT_NE(ip.find("IP Address"), std::string::npos) << ip;

    const uint64_t before = rig.boots();
    EXPECT_EQ(command(*port, "reset watchdog"), "reset watchdog\r\nWatchdog reset\r\n\n cmd >");
    EXPECT_TRUE(serialtest::eventually([&] { return rig.boots() > before; }));
    // The restarted firmware answers again.
    EXPECT_EQ(command(*port, ""), "\r\n\n cmd >");
}

// A firmware region other than the one that runs, found from the flash.
std::optional<std::size_t> spareRegion(CliRig& rig, const sim::FlashLayout& layout) {
    const Bytes flash = rig.flash();
    for (std::size_t i = 0; i < layout.regions.size(); ++i) {
        const auto& r = layout.regions[i];
        if (r.size == 0 || i == 0) continue;
        if (layout.manufacturing == i || layout.configuration == i || layout.log == i) return i;
    }
    return std::nullopt;
}

TEST(CliConsole, RegeraseThenFdlProgramsTheRegionAndFulReadsItBack) {
    CliRig rig;
    ASSERT_TRUE(rig.started());
    auto port = rig.open();
    const sim::FlashLayout layout = rig.layout();
    const auto index = spareRegion(rig, layout);
    ASSERT_TRUE(index);
    const auto region = layout.regions[*index];
    char line[64];

    std::snprintf(line, sizeof line, "regerase %02zu", *index);
    const std::string erased = command(*port, line);
    EXPECT_NE(erased.find("erased\r\n"), std::string::npos) << erased;
    Bytes flash = rig.flash();
    EXPECT_TRUE(std::all_of(flash.begin() + region.offset, flash.begin() + region.offset + region.size,
                            [](uint8_t b) { return b == 0xFF; }));

    // 300 bytes at offset 0x40: three blocks, the second spoiled once.
    const Bytes data = pattern(300, 3);
    std::snprintf(line, sizeof line, "fdl %x %08x y", 0x80 + static_cast<unsigned>(*index), 0x40u);
    port->send(serialtest::text(std::string(line) + "\r"));
    EXPECT_EQ(clitest::xmodemSend(*port, data, 2), "ANAAA");
    EXPECT_EQ(clitest::readUntil(*port, clitest::kPrompt), "384 bytes written\r\n\n cmd >");
    flash = rig.flash();
    const auto at = flash.begin() + region.offset + 0x40;
    EXPECT_EQ(Bytes(at, at + 300), data);
    // The padding of the last block is data to the console: it lands too.
    EXPECT_TRUE(std::all_of(at + 300, at + 384, [](uint8_t b) { return b == 0x1A; }));
    EXPECT_TRUE(std::all_of(at + 384, at + 1024, [](uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(std::all_of(flash.begin() + region.offset, at, [](uint8_t b) { return b == 0xFF; }));

    // Programming over programmed cells follows NOR rules: a bit set again
    // is refused, and the console says so instead of a count.
    std::snprintf(line, sizeof line, "fdl %x %08x y", 0x80 + static_cast<unsigned>(*index), 0x40u);
    port->send(serialtest::text(std::string(line) + "\r"));
    EXPECT_EQ(clitest::xmodemSend(*port, Bytes(128, 0xFF)), "AA");
    EXPECT_EQ(clitest::readUntil(*port, clitest::kPrompt), "Write failed\r\n\n cmd >");
    flash = rig.flash();
    EXPECT_EQ(Bytes(flash.begin() + region.offset + 0x40, flash.begin() + region.offset + 0x40 + 300), data);

    std::snprintf(line, sizeof line, "ful %x %08x %d", 0x80 + static_cast<unsigned>(*index), 0x40u, 300);
    port->send(serialtest::text(std::string(line) + "\r"));
    const clitest::Received r = clitest::xmodemReceive(*port);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.replies, "AAAE");
    ASSERT_EQ(r.data.size(), 384u);
    EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 300), data);
    EXPECT_EQ(clitest::readUntil(*port, clitest::kPrompt), "300 bytes sent\r\n\n cmd >");
}

TEST(CliConsole, BackupFirmwareDownloadErasesThroughEbThenWritesE2) {
    CliRig rig;
    ASSERT_TRUE(rig.started());
    auto port = rig.open();
    const sim::FlashLayout layout = rig.layout();
    const Bytes before = rig.flash();
    const Bytes image = pattern(129, 9);

    port->send(serialtest::text("fdl eb 00000000 y\r"));
    EXPECT_EQ(clitest::xmodemSend(*port, image), "AAA");
    EXPECT_EQ(clitest::readUntil(*port, clitest::kPrompt),
              "256 bytes received, backup firmware region erased\r\n\n cmd >");
    // Exactly one firmware region went blank: the backup one.
    const Bytes after = rig.flash();
    std::optional<std::size_t> backup;
    for (std::size_t i = 0; i < layout.regions.size(); ++i) {
        const auto& r = layout.regions[i];
        if (!layout.isFirmwareRegion(i) || r.size == 0) continue;
        const bool blank = std::all_of(after.begin() + r.offset, after.begin() + r.offset + r.size,
                                       [](uint8_t b) { return b == 0xFF; });
        if (blank) {
            EXPECT_FALSE(backup) << "two regions erased";
            backup = i;
        } else {
            EXPECT_TRUE(std::equal(after.begin() + r.offset, after.begin() + r.offset + r.size,
                                   before.begin() + r.offset));
        }
    }
    ASSERT_TRUE(backup);

    port->send(serialtest::text("fdl e2 00000200 y\r"));
    EXPECT_EQ(clitest::xmodemSend(*port, image), "AAA");
    EXPECT_EQ(clitest::readUntil(*port, clitest::kPrompt), "256 bytes written\r\n\n cmd >");
    const Bytes now = rig.flash();
    const uint32_t base = layout.regions[*backup].offset + 0x200;
    EXPECT_EQ(Bytes(now.begin() + base, now.begin() + base + 129), image);
    // The erase request refuses any offset but 0 before a transfer starts.
    EXPECT_NE(command(*port, "fdl eb 00000010 y").find("Invalid arguments"), std::string::npos);
}

TEST(CliConsole, MdlAndMulMoveMemory) {
    CliRig rig;
    ASSERT_TRUE(rig.started());
    auto port = rig.open();
    const Bytes data = pattern(256, 0x41);
    port->send(serialtest::text("mdl 00000200\r"));
    EXPECT_EQ(clitest::xmodemSend(*port, data), "AAA");
    EXPECT_EQ(clitest::readUntil(*port, clitest::kPrompt), "256 bytes written\r\n\n cmd >");
    EXPECT_EQ(rig.word(0x200), uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 |
                                   uint32_t{data[3]} << 24);
    port->send(serialtest::text("mul 00000200 00000200\r"));
    const clitest::Received r = clitest::xmodemReceive(*port);
    EXPECT_EQ(r.replies, "AAE");
    // 200 (decimal) bytes asked for: two blocks, the second padded.
    ASSERT_EQ(r.data.size(), 256u);
    EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 200), Bytes(data.begin(), data.begin() + 200));
    EXPECT_EQ(Bytes(r.data.begin() + 200, r.data.end()), Bytes(56, 0x1A));
    EXPECT_EQ(clitest::readUntil(*port, clitest::kPrompt), "200 bytes sent\r\n\n cmd >");
}

// A block sent again (its ACK lost, as the sender sees it) is acknowledged
// and not stored twice.
TEST(CliConsole, ReceiverAcknowledgesARepeatWithoutStoringItAgain) {
    CliRig rig;
    ASSERT_TRUE(rig.started());
    auto port = rig.open();
    const Bytes data = pattern(256, 0x70);
    port->send(serialtest::text("mdl 00000300\r"));
    for (;;) {
        const auto b = clitest::readByte(*port);
        ASSERT_TRUE(b);
        if (*b == clitest::NAK) break;
    }
    for (uint8_t n : {1, 1, 2}) {
        port->send(clitest::block(n, data, (n - 1) * 128u));
        EXPECT_EQ(clitest::readByte(*port), clitest::ACK) << int{n};
    }
    port->send({clitest::EOT});
    EXPECT_EQ(clitest::readByte(*port), clitest::ACK);
    EXPECT_EQ(clitest::readUntil(*port, clitest::kPrompt), "256 bytes written\r\n\n cmd >");
    EXPECT_EQ(rig.word(0x380), uint32_t{data[128]} | uint32_t{data[129]} << 8 | uint32_t{data[130]} << 16 |
                                   uint32_t{data[131]} << 24);
}

TEST(CliConsole, ReceiverRefusesABlockOutOfStepAndCancels) {
    CliRig rig;
    ASSERT_TRUE(rig.started());
    auto port = rig.open();
    port->send(serialtest::text("mdl 00000200\r"));
    for (;;) {
        const auto b = clitest::readByte(*port);
        ASSERT_TRUE(b);
        if (*b == clitest::NAK) break;
    }
    port->send(clitest::block(2, Bytes(128, 0x55), 0));  // block 2 first
    EXPECT_EQ(clitest::readByte(*port), clitest::CAN);
    EXPECT_NE(clitest::readUntil(*port, clitest::kPrompt).find("Xmodem Transfer Failed\r\n"), std::string::npos);
    EXPECT_NE(rig.word(0x200), 0x55555555u);
}

// The console's faults, each seen from the host.
TEST(CliConsoleFaults, PromptAnswerAndSilence) {
    struct Case {
        const char* fault;
        const char* expect;  // what "\r" draws
    };
    for (const Case& c : {Case{"prompt-garbled", "\r\n\n cnd >"}, Case{"prompt-blank", "\r\n\n cmd > "},
                          Case{"short=4", "\r\n\n cm"}, Case{"none", ""}}) {
        SCOPED_TRACE(c.fault);
        sim::serial::CliFaults faults;
        std::string error;
        ASSERT_TRUE(sim::serial::parseCliFault(c.fault, faults, error)) << error;
        CliRig rig(faults);
        ASSERT_TRUE(rig.started());
        auto port = rig.open();
        port->send(serialtest::text("\r"));
        const std::string expect = c.expect;
        if (!expect.empty()) {
            EXPECT_EQ(clitest::readUntil(*port, expect), expect);
        }
        // Nothing after it (a silent console: nothing at all).
        EXPECT_EQ(clitest::readUntil(*port, "\x01", 300), "");
    }
}

TEST(CliConsoleFaults, WrongSpeedAnswersNoise) {
    sim::serial::CliFaults faults;
    faults.wrongSpeed = true;
    CliRig rig(faults);
    ASSERT_TRUE(rig.started());
    auto port = rig.open();
    port->send(serialtest::text("\r"));
    const auto first = clitest::readByte(*port);
    ASSERT_TRUE(first);
    const std::string got = std::string(1, static_cast<char>(*first)) + clitest::readUntil(*port, "\x01", 300);
    EXPECT_EQ(got.find("cmd"), std::string::npos) << got;
}

TEST(CliConsoleFaults, TransferFaults) {
    {
        SCOPED_TRACE("ful-failed");
        sim::serial::CliFaults faults;
        faults.fulFails = true;
        CliRig rig(faults);
        auto port = rig.open();
        EXPECT_EQ(command(*port, "ful e0 00000004 4"), "ful e0 00000004 4\r\nXmodem Transfer Failed\r\n\n cmd >");
    }
    {
        SCOPED_TRACE("corrupt-block=2");
        sim::serial::CliFaults faults;
        faults.corruptBlock = 2;
        CliRig rig(faults);
        auto port = rig.open();
        port->send(serialtest::text("mul 00000000 00000384\r"));
        const clitest::Received r = clitest::xmodemReceive(*port);
        EXPECT_EQ(r.replies, "ANAAE");
        EXPECT_EQ(r.data.size(), 384u);
    }
    {
        SCOPED_TRACE("stall=2");
        sim::serial::CliFaults faults;
        faults.stallAfterBlocks = 2;
        CliRig rig(faults);
        auto port = rig.open();
        port->send(serialtest::text("mdl 00000200\r"));
        EXPECT_EQ(clitest::xmodemSend(*port, pattern(512, 1), {}, 1000), "A-");
        port->send(serialtest::text("\r"));
        EXPECT_EQ(clitest::readUntil(*port, clitest::kPrompt, 300), "");
    }
}

TEST(CliConsoleFaults, Parsing) {
    struct Case {
        const char* text;
        bool ok;
    };
    for (const Case& c : {Case{"none", true}, Case{"stall=3", true}, Case{"stall", false}, Case{"short=0x10", true},
                          Case{"corrupt-block=0", false}, Case{"ful-failed=1", false}, Case{"hum", false}}) {
        SCOPED_TRACE(c.text);
        sim::serial::CliFaults f;
        std::string error;
        EXPECT_EQ(sim::serial::parseCliFault(c.text, f, error), c.ok);
        EXPECT_EQ(error.empty(), c.ok);
    }
}

}  // namespace

namespace {

// What the fallback through the debug monitor reads, and the console's speed
// following its UART registers (the connection at the UART's own settings).
TEST(CliConsoleUart, MonitorPathRegistersAndTheSpeedTheyGive) {
    CliRig rig;
    ASSERT_TRUE(rig.started());
    auto port = rig.open();
    // P2H: ">" while the firmware's console runs; the UART at 38400 8N1.
    EXPECT_NE(command(*port, "mr32 0x42400010 1").find("42400010 : 0x0000003e\r\n"), std::string::npos);
    EXPECT_NE(command(*port, "mr32 0x4280000c 1").find("4280000c : 0x00000003\r\n"), std::string::npos);
    EXPECT_NE(command(*port, "mr32 0x42800000 1").find("42800000 : 0x00000003\r\n"), std::string::npos);

    // Divisor 1: the console now runs at 115200; the prompt of the write
    // itself still leaves at 38400.
    EXPECT_EQ(command(*port, "mw32 0x42800000 0x1"), "mw32 0x42800000 0x1\r\n\n cmd >");
    port->send(serialtest::text("\r"));
    const std::string noise = clitest::readUntil(*port, clitest::kPrompt, 300);
    EXPECT_EQ(noise.find("cmd"), std::string::npos) << noise;
    port->set(B115200, true);
    EXPECT_EQ(command(*port, ""), "\r\n\n cmd >");
    // Seven data bits in the line control register: an 8N1 host is not
    // understood at any speed.
    command(*port, "mw32 0x4280000c 0x2");
    port->send(serialtest::text("\r"));
    EXPECT_EQ(clitest::readUntil(*port, clitest::kPrompt, 300), "");
}

// Why the fallback cannot run over the emulated port: a pseudo-terminal
// refuses 7 data bits (and parity), so the program's connection at 38400 7N1
// already fails where it configures the port.
TEST(CliConsoleUart, PseudoTerminalRefusesSevenDataBits) {
    CliRig rig;
    ASSERT_TRUE(rig.started());
    auto port = rig.open();
    termios t{};
    ASSERT_EQ(tcgetattr(port->fd(), &t), 0);
    t.c_cflag = (t.c_cflag & ~CSIZE) | CS7;
    const int rc = tcsetattr(port->fd(), TCSANOW, &t);
    termios now{};
    ASSERT_EQ(tcgetattr(port->fd(), &now), 0);
    // Refused outright, or (on kernels that take the call) kept at 8 bits.
    EXPECT_TRUE(rc != 0 || (now.c_cflag & CSIZE) == CS8);
}

}  // namespace

namespace {

// The reads the library's open and its page reads make: the firmware
// signature word at offset 4 of buffer e0, and a manufacturing page by its
// ID in the upper half of the offset, answered as the in-band page read
// answers it.
TEST(CliConsole, FulOfTheSignatureWordAndOfAPage) {
    CliRig rig;
    ASSERT_TRUE(rig.started());
    auto port = rig.open();
    port->send(serialtest::text("ful e0 00000004 4\r"));
    const clitest::Received sig = clitest::xmodemReceive(*port);
    ASSERT_EQ(sig.data.size(), 128u);
    const Bytes flash = rig.flash();
    EXPECT_EQ(Bytes(sig.data.begin(), sig.data.begin() + 4), Bytes(flash.begin() + 4, flash.begin() + 8));
    EXPECT_EQ(clitest::readUntil(*port, clitest::kPrompt), "4 bytes sent\r\n\n cmd >");

    Bytes inBand;
    {
        std::lock_guard l(rig.lock());
        const Bytes cdb{0x3C, 0x01, 0xE6, 0xFF, 0x01, 0x00, 0x40, 0, 0, 0};
        inBand = rig.expander().bufferCommand(cdb, {}).data;
    }
    ASSERT_GE(inBand.size(), 4u);
    port->send(serialtest::text("ful e6 ff010200 64\r"));
    const clitest::Received page = clitest::xmodemReceive(*port);
    ASSERT_EQ(page.data.size(), 128u);
    inBand.resize(64, 0);
    EXPECT_EQ(Bytes(page.data.begin(), page.data.begin() + 64), inBand);
    EXPECT_EQ(clitest::readUntil(*port, clitest::kPrompt), "64 bytes sent\r\n\n cmd >");
    // A page that is not there: no transfer at all.
    EXPECT_EQ(command(*port, "ful e6 12340200 4"), "ful e6 12340200 4\r\nXmodem Transfer Failed\r\n\n cmd >");
}

}  // namespace


namespace {

// A firmware download the way the console's commands make one: the erase
// request through eb, the image into e2, its read-back, then the watchdog
// reset; the new image is in the backup region and runs after the reset.
TEST(CliConsole, FirmwareDownloadRunsAfterTheWatchdogReset) {
    CliRig rig;
    ASSERT_TRUE(rig.started());
    auto port = rig.open();
    sim::image::FirmwareRecipe recipe;
    recipe.version = {2, 5, 0, 0};
    recipe.seed = 77;
    const Bytes image = sim::image::buildFirmware(recipe);
    ASSERT_EQ(image.size() % 128, 0u);
    const sim::FlashLayout layout = rig.layout();
    const std::string before = [&] {
        std::lock_guard l(rig.lock());
        return rig.expander().revisionText();
    }();

    port->send(serialtest::text("fdl eb 00000000 y\r"));
    EXPECT_EQ(clitest::xmodemSend(*port, Bytes(image.begin(), image.begin() + 129)), "AAA");
    clitest::readUntil(*port, clitest::kPrompt);
    port->send(serialtest::text("fdl e2 00000000 y\r"));
    const std::string replies = clitest::xmodemSend(*port, image);
    EXPECT_EQ(replies, std::string(image.size() / 128 + 1, 'A'));
    EXPECT_EQ(clitest::readUntil(*port, clitest::kPrompt), std::to_string(image.size()) + " bytes written\r\n\n cmd >");

    // The backup region holds the image; word 28 carries the update number
    // the firmware gave it.
    const Bytes flash = rig.flash();
    std::optional<std::size_t> holder;
    for (std::size_t i = 0; i < layout.regions.size(); ++i) {
        const auto& r = layout.regions[i];
        if (!layout.isFirmwareRegion(i) || r.size < image.size()) continue;
        const auto at = flash.begin() + r.offset;
        if (std::equal(image.begin(), image.begin() + 28, at) && std::equal(image.begin() + 32, image.end(), at + 32))
            holder = i;
    }
    ASSERT_TRUE(holder);
    const auto& region = layout.regions[*holder];
    EXPECT_TRUE(std::all_of(flash.begin() + region.offset + image.size(), flash.begin() + region.offset + region.size,
                            [](uint8_t b) { return b == 0xFF; }));

    char line[64];
    std::snprintf(line, sizeof line, "ful e2 00000000 %zu\r", image.size());
    port->send(serialtest::text(line));
    const clitest::Received back = clitest::xmodemReceive(*port);
    EXPECT_TRUE(back.complete);
    EXPECT_EQ(back.data, Bytes(flash.begin() + region.offset, flash.begin() + region.offset + image.size()));
    clitest::readUntil(*port, clitest::kPrompt);

    EXPECT_EQ(command(*port, "reset watchdog"), "reset watchdog\r\nWatchdog reset\r\n\n cmd >");
    std::string after;
    EXPECT_TRUE(serialtest::eventually([&] {
        std::lock_guard l(rig.lock());
        rig.expander().runWatchdog();
        after = rig.expander().revisionText();
        return after != before;
    })) << before;
    EXPECT_EQ(after, "0205");
}

}  // namespace
