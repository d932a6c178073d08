// XMODEM against a scripted peer, on a virtual clock: every time-out and
// bound is reached in virtual time, and a wait of either side for the other
// costs no real time once both wait (xmodemPeer.h). The port is configured
// in the smart CLI console's mode (38400 baud, 8 data bits, lenient reads)
// on a pseudo-terminal; the bytes then travel over a socket pair in its
// place, which hands them over at once.
#include "ial/xmodem.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "osal/osalCom.h"
#include "osal/osalTime.h"
#include "quarn/quarnLog.h"
#include "quarn/quarnTypes.h"
#include "ptyPair.h"
#include "xmodemPeer.h"

namespace {

using namespace xpeer;

// The callbacks take no context argument, so they report through these two globals. SetUp clears
// both, otherwise the counts and messages of one test would leak into the next.
int sProgress = 0;
std::vector<std::string> sLog;

// Counts only event 1 with value 0; other combinations are ignored, so the expected totals in the
// tests are exact.
void countProgress(int event, int value) {
    if (event == 1 && value == 0) ++sProgress;
}

// The attribute lets the compiler check the arguments against the format: parameter 6 is the
// format string and the variable arguments start at 7.
__attribute__((format(printf, 6, 7))) void captureLog(const char* module, const char* function, uint32_t,
                                                      uint32_t level, uint32_t, const char* format, ...) {
    char text[600];
    va_list args;
    va_start(args, format);
    // Messages longer than 599 characters are cut and still terminated, so a test should look for
    // a fragment near the start.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Entries read "module function level text", as in "xmodem xFileRcveByte 4 Invalid packet
    // number found 7". The two unnamed numbers are dropped, so logged() cannot match on them.
    sLog.push_back(std::string(module) + " " + function + " " + std::to_string(level) + " " + text);
}

class Xmodem : public ::testing::Test {
protected:
    void SetUp() override {
        sProgress = 0;
        sLog.clear();
        ASSERT_TRUE(pty_.ok());
        ASSERT_TRUE(line_.ok());
        port_.reset(osal_serialPortOpen(pty_.slavePath().c_str()));
        ASSERT_NE(port_, nullptr);
        const SerialParams console{baudIndex(), 8, 1, 0, 0, 0, 0};
        ASSERT_EQ(osal_serialPortSetParam(port_.get(), &console), OSAL_SERIAL_OK);
        ASSERT_TRUE(line_.takeOver(static_cast<int>(port_->descriptor)));
        // A write to a peer that went away fails instead of ending the test.
        signal(SIGPIPE, SIG_IGN);
        owner_.progressCallback = countProgress;
        owner_.messageLog = captureLog;
        link_ = XmodemLink{&owner_, port_.get()};
    }
    void TearDown() override { peer_.join(); }
    // The console's speed; at any other than 38400 a quiet line is a failed read.
    virtual uint32_t baudIndex() const { return OSAL_SERIAL_BAUD_38400; }

    bool logged(const std::string& fragment) const {
        for (const auto& l : sLog) {
            if (l.find(fragment) != std::string::npos) return true;
        }
        return false;
    }

    // Silence after the last block: EOT again every few seconds, ten at
    // most, then failure.
    void expectEndPhaseBounded() {
        const Bytes data = pattern(10);
        Bytes eots;
        peer_.run([&](Peer& p) {
            p.send(NAK);
            p.read(132);
            p.send(ACK);
            eots = p.rest(5'000);  // longer than the three seconds between EOTs
        });
        const uint64_t before = osal_monotonicMs();
        EXPECT_EQ(xFileTransByte(&link_, data.data(), 10), XMODEM_FAILED);
        const uint64_t took = osal_monotonicMs() - before;
        peer_.join();
        EXPECT_EQ(eots, Bytes(10, EOT));
        EXPECT_GE(took, 10 * 3'000u - 500);
        EXPECT_LE(took, 31'000u);
    }

    // What the program has not read yet.
    void discardInput() { Line::discardInput(static_cast<int>(port_->descriptor)); }

    PeerClock clock_;
    OsalScopedClock scope_{clock_};
    PtyPair pty_;
    Line line_;
    OsalSerialPortPtr port_;
    QuarnInstance owner_{};
    XmodemLink link_{};
    Peer peer_{line_, clock_};
};

// --- sending ---------------------------------------------------------------

// A receiver that takes every block, checks it against its own reading and
// acknowledges it, then acknowledges the EOT.
void acceptAll(Peer& p, const Bytes& data, size_t blocks, Bytes* tail) {
    // The receiver speaks first: NAK asks the sender to start, in checksum mode.
    p.send(NAK);
    for (size_t i = 0; i < blocks; ++i) {
        const Bytes got = p.read(132);
        // The cast wraps the number, so i = 255 gives block 0 and i = 256 gives block 1. chunkOf
        // returns nothing past the end of the data, so for empty input the expected block is 128
        // bytes of 0x1A.
        EXPECT_EQ(got, block(static_cast<uint8_t>(i + 1), chunkOf(data, i))) << "block " << i + 1;
        p.send(ACK);
    }
    EXPECT_EQ(p.readByte(), EOT);
    p.send(ACK);
    // Costs 300 ms of real silence, so callers that do not care about trailing bytes pass null.
    if (tail != nullptr) *tail = p.rest();
}

// Block counts round up, but empty input still makes one block. For 3 * 128 + 5 = 389 bytes, the
// fourth block carries 5 data bytes and 123 of padding.
TEST_F(Xmodem, SendSplitsIntoPaddedBlocks) {
    struct Case {
        const char* name;
        size_t size;
        size_t blocks;
    };
    const Case cases[] = {
        {"129 bytes: full block, then one byte and padding", 129, 2},
        {"0 bytes: one block of padding", 0, 1},
        {"exactly one block", 128, 1},
        {"three and a bit", 3 * 128 + 5, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes data = pattern(c.size);
        Bytes tail;
        peer_.run([&](Peer& p) { acceptAll(p, data, c.blocks, &tail); });
        EXPECT_EQ(xFileTransByte(&link_, data.data(), static_cast<uint32_t>(data.size())), XMODEM_OK);
        // Needed before tail is read, and before the next case: assigning a new thread over one
        // still joinable would terminate the program.
        peer_.join();
        EXPECT_EQ(tail, Bytes{});  // nothing after the acknowledged EOT
    }
}

TEST_F(Xmodem, SendWrapsBlockNumberAndReportsProgress) {
    const size_t blocks = 258;  // numbers 1..255, 0, 1, 2
    // 33,021 bytes, so the last of the 258 blocks carries 125 data bytes and 3 of padding.
    const Bytes data = pattern(blocks * 128 - 3);
    peer_.run([&](Peer& p) { acceptAll(p, data, blocks, nullptr); });
    EXPECT_EQ(xFileTransByte(&link_, data.data(), static_cast<uint32_t>(data.size())), XMODEM_OK);
    peer_.join();
    // Multiples of 24 among the numbers built: 24..240 (10 of them) and 0.
    EXPECT_EQ(sProgress, 11);
}

TEST_F(Xmodem, SendRepeatsTheIdenticalBlockOnNak) {
    const Bytes data = pattern(200);
    peer_.run([&](Peer& p) {
        p.send(NAK);
        const Bytes first = p.read(132);
        // Refuses a good block to force a repeat, which must match the first transmission byte for
        // byte, number and checksum included.
        p.send(NAK);
        EXPECT_EQ(p.read(132), first);
        p.send(0x55);  // noise: not an answer
        p.send(ACK);
        EXPECT_EQ(p.read(132), block(2, chunkOf(data, 1)));
        p.send(ACK);
        EXPECT_EQ(p.readByte(), EOT);
        p.send(ACK);
    });
    EXPECT_EQ(xFileTransByte(&link_, data.data(), 200), XMODEM_OK);
}

TEST_F(Xmodem, SendEndsWhenTheReceiverDoesNotStart) {
    struct Case {
        const char* name;
        Bytes handshake;
        Bytes expected;  // what the sender writes
    };
    const Case cases[] = {
        // The console's quit: nothing written, not even EOT; nothing was delivered.
        {"Q", {'x', 'Q'}, {}},
        {"q", {'q'}, {}},
        // A cancellation is acknowledged and the transfer closed with EOT.
        {"CAN", {CAN}, {ACK, EOT}},
        // Nobody there: a minute of silence, nothing written.
        {"silence", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes written;
        peer_.run([&](Peer& p) {
            p.send(c.handshake);
            // Returns at once when nothing is expected; the read of whatever follows then does all
            // the waiting.
            written = p.read(c.expected.size(), 3000);
            // Answers the closing EOT, since an unanswered one would be sent again and show up as
            // extra output.
            if (!c.expected.empty() && written.back() == EOT) p.send(ACK);
            const Bytes more = p.rest(200);
            written.insert(written.end(), more.begin(), more.end());
        });
        const uint64_t before = osal_monotonicMs();
        const uint8_t data[4] = {1, 2, 3, 4};
        EXPECT_EQ(xFileTransByte(&link_, data, 4), XMODEM_FAILED);
        peer_.join();
        EXPECT_EQ(written, c.expected);
        // Only the silent case has to use up the full minute. It passes on the virtual clock, not
        // in real time.
        if (c.handshake.empty()) {
            EXPECT_GE(osal_monotonicMs() - before, 60'000u);
        }
    }
}

TEST_F(Xmodem, SendGivesUpOnABlockNeverAcknowledgedAndCancels) {
    struct Case {
        const char* name;
        size_t size;
        int blocksAcked;
        std::function<void(Peer&)> answer;  // to every transmission of the failing block
        size_t transmissions;
        uint64_t minVirtualMs;
    };
    const Case cases[] = {
        {"last block: silence, sent again every ten seconds", 256, 1, [](Peer&) {}, 3, 30'000},
        {"first of three: ten NAKs", 384, 0, [](Peer& p) { p.send(NAK); }, 11, 0},
        {"middle block: stray bytes", 384, 1, [](Peer& p) { p.send(Bytes(10, 'z')); }, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes data = pattern(c.size);
        discardInput();  // the last case's unread answer
        size_t transmissions = 0;
        Bytes after;
        peer_.run([&](Peer& p) {
            p.send(NAK);
            for (int i = 0; i < c.blocksAcked; ++i) {
                p.read(132);
                p.send(ACK);
            }
            for (;;) {
                // Longer than the sender's ten seconds between transmissions.
                const Bytes b = p.read(132, 15'000);
                if (b.size() != 132) {
                    after = b;
                    break;
                }
                ++transmissions;
                c.answer(p);
            }
        });
        const uint64_t before = osal_monotonicMs();
        EXPECT_EQ(xFileTransByte(&link_, data.data(), static_cast<uint32_t>(data.size())), XMODEM_FAILED);
        peer_.join();
        EXPECT_EQ(transmissions, c.transmissions);
        EXPECT_EQ(after, (Bytes{CAN, CAN}));  // cancelled, no EOT, no later block
        EXPECT_GE(osal_monotonicMs() - before, c.minVirtualMs);
    }
}

TEST_F(Xmodem, SendStopsWhenTheReceiverCancels) {
    const Bytes data = pattern(3 * 128);
    Bytes after;
    peer_.run([&](Peer& p) {
        p.send(NAK);
        p.read(132);
        // Sent in place of an acknowledgement. Unlike a CAN during the handshake, which is
        // answered with ACK and EOT, this one must be met with silence.
        p.send(Bytes{CAN, CAN});
        after = p.rest(300);
    });
    EXPECT_EQ(xFileTransByte(&link_, data.data(), 384), XMODEM_FAILED);
    peer_.join();
    EXPECT_EQ(after, Bytes{});
}

TEST_F(Xmodem, SendEndPhaseRepeatsEotOnlyWhenAskedOrAfterSilence) {
    // A receiver that refuses the first EOT and takes the second.
    {
        SCOPED_TRACE("NAK then ACK");
        const Bytes data = pattern(10);
        peer_.run([&](Peer& p) {
            p.send(NAK);
            p.read(132);
            p.send(ACK);
            EXPECT_EQ(p.readByte(), EOT);
            p.send(NAK);
            EXPECT_EQ(p.readByte(), EOT);
            p.send(ACK);
            EXPECT_EQ(p.rest(), Bytes{});
        });
        EXPECT_EQ(xFileTransByte(&link_, data.data(), 10), XMODEM_OK);
        peer_.join();
    }
    {
        SCOPED_TRACE("never acknowledged");
        expectEndPhaseBounded();
    }
}

// The console at the expander UART's own speed: reads of a quiet line fail.
// The program's waits are paced (PacedClock): it keeps waiting through
// the receiver's quiet spell, and the receiver must see that spell pass.
class XmodemFast : public Xmodem {
protected:
    uint32_t baudIndex() const override { return OSAL_SERIAL_BAUD_115200; }

    // A whole end phase then takes about a second of real time.
    PacedClock paced_{clock_, 10};
    OsalScopedClock pacedScope_{paced_};
};

TEST_F(XmodemFast, SendEndPhaseWaitsOutAReceiverThatKeepsQuietBeforeItAnswers) {
    // Like lrzsz rx: a second of quiet line after the EOT, then NAK, then
    // ACK for the repeated EOT.
    const Bytes data = pattern(200);
    peer_.run([&](Peer& p) {
        p.send(NAK);
        for (uint8_t n = 1; n <= 2; ++n) {
            EXPECT_EQ(p.read(132), block(n, chunkOf(data, n - 1u)));
            p.send(ACK);
        }
        EXPECT_EQ(p.readByte(), EOT);
        // Quiet line: the sender may only repeat its EOT meanwhile.
        const Bytes quiet = p.rest(1'000);
        EXPECT_EQ(quiet, Bytes(quiet.size(), EOT));
        EXPECT_LT(quiet.size(), 9u);
        p.send(NAK);
        EXPECT_EQ(p.readByte(), EOT);
        p.send(ACK);
    });
    testing::internal::CaptureStdout();
    EXPECT_EQ(xFileTransByte(&link_, data.data(), 200), XMODEM_OK);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
}

// Where a quiet line is a failed read, the end phase stays as bounded.
TEST_F(XmodemFast, SendEndPhaseOfASilentReceiverStaysBounded) { expectEndPhaseBounded(); }

TEST_F(Xmodem, SendFailsFastOnAVanishedDevice) {
    line_.closePeer();
    const uint8_t data[3] = {1, 2, 3};
    testing::internal::CaptureStdout();
    EXPECT_EQ(xFileTransByte(&link_, data, 3), XMODEM_FAILED);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\n\nERROR: Failed reading handshake byte"), std::string::npos);
    EXPECT_NE(out.find("\n\nERROR: Failed sending EOT byte to terminate transfer"), std::string::npos);
}

TEST_F(Xmodem, MissingInstanceOrHandle) {
    uint8_t b[128] = {};
    EXPECT_EQ(xFileTransByte(nullptr, b, 1), XMODEM_NO_INTERFACE);
    EXPECT_EQ(xFileRcveByte(nullptr, b, 1), XMODEM_NO_INTERFACE);
    const XmodemLink noOwner{nullptr, port_.get()};
    EXPECT_EQ(xFileTransByte(&noOwner, b, 1), XMODEM_NO_HANDLE);
    EXPECT_EQ(xFileRcveByte(&noOwner, b, 1), XMODEM_NO_HANDLE);
    Bytes written(16);
    EXPECT_EQ(recv(line_.peer(), written.data(), written.size(), MSG_DONTWAIT), -1);  // nothing was written
}

// --- receiving -------------------------------------------------------------

// Room for `length` rounded up to whole blocks, then a guard that must stay.
struct Destination {
    // For 200 bytes, room is (200 + 127) / 128 * 128 = 256, and bytes holds 512, all filled with
    // 0xEE.
    explicit Destination(uint32_t length)
        : room((length + 127) / 128 * 128), bytes(room + kGuard, 0xEE) {}
    static constexpr size_t kGuard = 256;
    // Must stay declared before bytes, whose size is computed from it: members are initialised in
    // declaration order.
    size_t room;
    Bytes bytes;
    bool guardIntact() const {
        for (size_t i = room; i < bytes.size(); ++i) {
            if (bytes[i] != 0xEE) return false;
        }
        return true;
    }
};

TEST_F(Xmodem, ReceiveStoresBlocksAndWrapsNumbers) {
    const size_t blocks = 258;
    const Bytes data = pattern(blocks * 128, 3);
    Bytes answers;
    peer_.run([&](Peer& p) {
        EXPECT_EQ(p.readByte(), NAK);
        for (size_t i = 0; i < blocks; ++i) {
            p.send(block(static_cast<uint8_t>(i + 1), chunkOf(data, i)));
            // readByte gives -1 on silence, which the cast turns into 0xFF. A missing answer
            // therefore fails the comparison with ACK below.
            answers.push_back(static_cast<uint8_t>(p.readByte()));
        }
        p.send(EOT);
        answers.push_back(static_cast<uint8_t>(p.readByte()));
    });
    Destination d(static_cast<uint32_t>(data.size()));
    EXPECT_EQ(xFileRcveByte(&link_, d.bytes.data(), static_cast<uint32_t>(data.size())), XMODEM_OK);
    peer_.join();
    EXPECT_EQ(Bytes(d.bytes.begin(), d.bytes.begin() + static_cast<long>(data.size())), data);
    // One ACK for each block and one more for the EOT.
    EXPECT_EQ(answers, Bytes(blocks + 1, ACK));
    // Next expected numbers that are multiples of 24: 24..240 and 0.
    EXPECT_EQ(sProgress, 11);
    EXPECT_TRUE(d.guardIntact());
}

TEST_F(Xmodem, ReceiveRefusesBadBlocksAndKeepsTheGoodOnes) {
    const Bytes data = pattern(3 * 128, 5);
    Bytes bad = block(2, chunkOf(data, 1));
    // Index 50 is data byte 47, after the three header bytes. Flipping its lowest bit changes the
    // sum by one while the stored checksum stays as it was.
    bad[50] ^= 0x01;  // checksum no longer matches
    Bytes answers;
    peer_.run([&](Peer& p) {
        EXPECT_EQ(p.readByte(), NAK);
        p.send(block(1, chunkOf(data, 0)));
        answers.push_back(static_cast<uint8_t>(p.readByte()));
        p.send(bad);
        answers.push_back(static_cast<uint8_t>(p.readByte()));
        p.send(block(2, chunkOf(data, 1)));
        answers.push_back(static_cast<uint8_t>(p.readByte()));
        // A repeat of block 2 with other contents: acknowledged, not stored.
        p.send(block(2, pattern(128, 99)));
        answers.push_back(static_cast<uint8_t>(p.readByte()));
        // A block from the future: refused.
        p.send(block(7, pattern(128, 98)));
        answers.push_back(static_cast<uint8_t>(p.readByte()));
        p.send(block(3, chunkOf(data, 2)));
        answers.push_back(static_cast<uint8_t>(p.readByte()));
        p.send(EOT);
        answers.push_back(static_cast<uint8_t>(p.readByte()));
    });
    Destination d(384);
    EXPECT_EQ(xFileRcveByte(&link_, d.bytes.data(), 384), XMODEM_OK);
    peer_.join();
    // In order: block 1, the corrupt block 2, the good block 2, its repeat, block 7, block 3, EOT.
    // The repeat gets an ACK because a sender that missed the first one would otherwise never move
    // on.
    EXPECT_EQ(answers, (Bytes{ACK, NAK, ACK, ACK, NAK, ACK, ACK}));
    // Also proves that the repeat's different contents did not overwrite block 2.
    EXPECT_EQ(Bytes(d.bytes.begin(), d.bytes.begin() + 384), data);
    EXPECT_TRUE(logged("xmodem xFileRcveByte 4 Invalid packet number found 7"));
}

TEST_F(Xmodem, ReceiveCancelledBySender) {
    struct Case {
        const char* name;
        Bytes stream;
        int result;
    };
    const Case cases[] = {
        {"CAN", {CAN}, XMODEM_CANCELLED},
        {"101 stray bytes", Bytes(101, 'j'), XMODEM_CANCELLED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes answer;
        peer_.run([&](Peer& p) {
            EXPECT_EQ(p.readByte(), NAK);
            p.send(block(1, pattern(128)));
            EXPECT_EQ(p.readByte(), ACK);
            p.send(c.stream);
            answer = p.rest();
        });
        // Room for two blocks, so the receiver is still waiting for the second when the cancelling
        // bytes arrive.
        Destination d(256);
        EXPECT_EQ(xFileRcveByte(&link_, d.bytes.data(), 256), c.result);
        peer_.join();
        // The ACK answers the trailing bytes in both cases, and no CAN is sent back.
        EXPECT_EQ(answer, Bytes{ACK});
    }
}

TEST_F(Xmodem, ReceiveToleratesFewerStrayBytesThanTheLimit) {
    const Bytes data = pattern(128);
    peer_.run([&](Peer& p) {
        EXPECT_EQ(p.readByte(), NAK);
        // Together with the 101 bytes that cancel a transfer above, this fixes the limit: 100
        // stray bytes are skipped, one more is not.
        p.send(Bytes(100, 'j'));
        p.send(block(1, data));
        EXPECT_EQ(p.readByte(), ACK);
        p.send(EOT);
        EXPECT_EQ(p.readByte(), ACK);
    });
    Destination d(128);
    EXPECT_EQ(xFileRcveByte(&link_, d.bytes.data(), 128), XMODEM_OK);
    peer_.join();
    EXPECT_EQ(Bytes(d.bytes.begin(), d.bytes.begin() + 128), data);
}

TEST_F(Xmodem, ReceiveNeverWritesPastTheCallersRoom) {
    // Room for 200 bytes is two blocks; the sender offers three.
    const Bytes data = pattern(3 * 128, 11);
    Bytes answers;
    peer_.run([&](Peer& p) {
        EXPECT_EQ(p.readByte(), NAK);
        for (uint8_t n = 1; n <= 3; ++n) {
            p.send(block(n, chunkOf(data, n - 1)));
            // The third block should be answered with two CANs instead of one ACK, hence the read
            // of two bytes.
            const Bytes a = p.read(n < 3 ? 1 : 2, 1000);
            answers.insert(answers.end(), a.begin(), a.end());
        }
    });
    Destination d(200);
    EXPECT_EQ(xFileRcveByte(&link_, d.bytes.data(), 200), XMODEM_FAILED);
    peer_.join();
    EXPECT_EQ(answers, (Bytes{ACK, ACK, CAN, CAN}));
    // All 256 bytes are compared, not just 200: the second block is stored whole, and both stay in
    // place although the call fails.
    EXPECT_EQ(Bytes(d.bytes.begin(), d.bytes.begin() + 256), Bytes(data.begin(), data.begin() + 256));
    EXPECT_TRUE(d.guardIntact());
}

TEST_F(Xmodem, ReceiveOfLessThanExpectedIsAFailure) {
    const Bytes data = pattern(128);
    peer_.run([&](Peer& p) {
        EXPECT_EQ(p.readByte(), NAK);
        p.send(block(1, data));
        EXPECT_EQ(p.readByte(), ACK);
        p.send(EOT);
        // The EOT is acknowledged as usual; only the return value and the log tell that 128 bytes
        // came instead of 300.
        EXPECT_EQ(p.readByte(), ACK);
    });
    Destination d(300);
    EXPECT_EQ(xFileRcveByte(&link_, d.bytes.data(), 300), XMODEM_FAILED);
    peer_.join();
    EXPECT_TRUE(logged("after 128 of the expected 300 bytes"));
}

TEST_F(Xmodem, ReceiveWithNoSenderFailsAfterTenNaks) {
    Bytes naks;
    // The script never sends anything; it only collects what the receiver writes until 1.5 s of
    // real silence.
    peer_.run([&](Peer& p) { naks = p.rest(1500); });
    Destination d(128);
    const uint64_t before = osal_monotonicMs();
    EXPECT_EQ(xFileRcveByte(&link_, d.bytes.data(), 128), XMODEM_FAILED);
    const uint64_t took = osal_monotonicMs() - before;
    peer_.join();
    EXPECT_EQ(naks, Bytes(10, NAK));
    EXPECT_GE(took, 10'000u);
    EXPECT_LE(took, 13'000u);
    EXPECT_TRUE(logged("No answer to NAK"));
}

TEST_F(Xmodem, ReceiveAsksAgainAfterSilenceAndGivesUpLater) {
    const Bytes data = pattern(2 * 128);
    Bytes afterFirst;
    Bytes late;
    peer_.run([&](Peer& p) {
        EXPECT_EQ(p.readByte(), NAK);
        p.send(block(1, chunkOf(data, 0)));
        EXPECT_EQ(p.readByte(), ACK);
        // Silent: the receiver asks for the block again (NAK), then gives up.
        afterFirst = p.rest(1500);
    });
    Destination d(256);
    const uint64_t before = osal_monotonicMs();
    EXPECT_EQ(xFileRcveByte(&link_, d.bytes.data(), 256), XMODEM_FAILED);
    const uint64_t took = osal_monotonicMs() - before;
    peer_.join();
    // Guards the iterator arithmetic below and requires at least one NAK ahead of the two CANs.
    ASSERT_GE(afterFirst.size(), 3u);
    EXPECT_EQ(Bytes(afterFirst.end() - 2, afterFirst.end()), (Bytes{CAN, CAN}));
    EXPECT_EQ(Bytes(afterFirst.begin(), afterFirst.end() - 2), Bytes(afterFirst.size() - 2, NAK));
    // About one NAK a second for ten seconds.
    EXPECT_GE(afterFirst.size() - 2, 8u);
    EXPECT_LE(afterFirst.size() - 2, 10u);
    // The ten seconds bound the whole wait for the missing block; they do not start again with
    // each NAK.
    EXPECT_GE(took, 10'000u);
    EXPECT_LE(took, 11'000u);
}

TEST_F(Xmodem, ReceiveFailsOnAVanishedDevice) {
    line_.closePeer();
    Destination d(128);
    testing::internal::CaptureStdout();
    EXPECT_EQ(xFileRcveByte(&link_, d.bytes.data(), 128), XMODEM_FAILED);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\n\nERROR: Failed NAK transmission, to initiate data transfer"), std::string::npos);
}

}  // namespace
