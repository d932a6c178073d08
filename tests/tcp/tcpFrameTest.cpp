// The wire format of the management protocol and the socket layer under it.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "ial/quarnIalTcpFrame.h"
#include "osal/osalTcp.h"
#include "osal/osalTime.h"
#include "../common/loopback.h"

using namespace ial_tcp;

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the block into a vector, so that EXPECT_EQ can compare it with a literal byte list and
// print both on a mismatch.
Bytes cdb(uint8_t opcode, uint8_t id, uint32_t offset, uint32_t length, uint32_t flag) {
    const auto c = commandBlock(opcode, id, offset, length, flag);
    return Bytes(c.begin(), c.end());
}

// In these rows the flag changes the mode byte only for IDs outside the memory and flash ranges:
// 0xC0 and 0x81 keep modes 1 and 2 with the flag set, while 0xE5 gets mode 3 with it and 0xEB mode
// 2 without it. Mode 1 puts the address in bytes 3 to 6 and the length in 7 and 8; modes 2 and 3
// put the offset in bytes 3 to 5 and the length in 6 to 8.
TEST(TcpFrame, CommandBlockLayoutFollowsTheBufferId) {
    struct Case {
        uint8_t opcode, id;
        uint32_t offset, length, flag;
        Bytes expected;
    };
    const Case cases[] = {
        // Memory and registers: mode 1, 32-bit address, 16-bit length.
        {0x3C, 0xC2, 0xC000002C, 4, 0, {0x3C, 0x01, 0xC2, 0xC0, 0x00, 0x00, 0x2C, 0x00, 0x04, 0x00}},
        {0x3B, 0xC0, 0x12345678, 0xABCD, 1, {0x3B, 0x01, 0xC0, 0x12, 0x34, 0x56, 0x78, 0xAB, 0xCD, 0x00}},
        // Flash regions: 24-bit offset and length; no descriptor form for 0x80-0xBF.
        {0x3B, 0x81, 0x123456, 0x000400, 1, {0x3B, 0x02, 0x81, 0x12, 0x34, 0x56, 0x00, 0x04, 0x00, 0x00}},
        {0x3C, 0x80, 0x000100, 0xFEDCBA, 0, {0x3C, 0x02, 0x80, 0x00, 0x01, 0x00, 0xFE, 0xDC, 0xBA, 0x00}},
        // The descriptor form for buffer 0x00 and 0xE0-0xFF.
        {0x3C, 0xE5, 0, 4, 1, {0x3C, 0x03, 0xE5, 0, 0, 0, 0, 0, 4, 0}},
        {0x3C, 0x00, 0, 4, 1, {0x3C, 0x03, 0x00, 0, 0, 0, 0, 0, 4, 0}},
        {0x3B, 0xEB, 0, 12, 0, {0x3B, 0x02, 0xEB, 0, 0, 0, 0, 0, 12, 0}},
        {0x3B, 0xE9, 0, 3, 0, {0x3B, 0x02, 0xE9, 0, 0, 0, 0, 0, 3, 0}},
    };
    // The ID is widened to int for the message because a uint8_t would be streamed as a character.
    for (const auto& c : cases)
        EXPECT_EQ(cdb(c.opcode, c.id, c.offset, c.length, c.flag), c.expected)
            << "buffer 0x" << std::hex << int{c.id};
}

TEST(TcpFrame, RequestHeadersCarryBigEndianLengthsAndTheTarget) {
    const SasBytes sspt = {0x50, 0x0C, 0x50, 0x01, 0x02, 0x03, 0x04, 0x3E};
    const uint8_t data[3] = {1, 0, 1};
    const auto w = writeRequest(0x7F, 0xE9, 0, data, sspt, 0);
    // 50 bytes of header and command block plus 3 bytes of data. The size is asserted, not just
    // expected, because the lines below index into the frame.
    ASSERT_EQ(w.size(), 53u);
    EXPECT_EQ(w[0], FRAME_WRITE_REQUEST);
    EXPECT_EQ(w[1], 0x7F);
    EXPECT_EQ(w[2], 0x0A);
    EXPECT_EQ(quarn_getBe32(&w[4]), 53u);
    EXPECT_EQ(quarn_getBe32(&w[8]), 53u);
    EXPECT_EQ(quarn_getBe32(&w[12]), 300000u);
    EXPECT_EQ(Bytes(w.begin() + 16, w.begin() + 24), Bytes(sspt.begin(), sspt.end()));
    EXPECT_EQ(Bytes(w.begin() + 24, w.begin() + 32), Bytes(8, 0));
    EXPECT_EQ(quarn_getBe32(&w[32]), 10u);
    EXPECT_EQ(quarn_getBe32(&w[36]), 3u);
    // The 10-byte command block fills bytes 40 to 49, between the data length at 36 and the data
    // itself.
    EXPECT_EQ(Bytes(w.begin() + 50, w.end()), Bytes({1, 0, 1}));

    const auto r = readRequest(0xFF, 0x80, 0, 84, sspt, 0);
    ASSERT_EQ(r.size(), 50u);
    EXPECT_EQ(r[0], FRAME_READ_REQUEST);
    EXPECT_EQ(quarn_getBe32(&r[4]), 50u);
    // In a read the two length words differ: the one at 4 counts the request as sent, the one at 8
    // adds the data expected back, 50 + 84 = 134. In the write above both are 53, since its data
    // travels with the request.
    EXPECT_EQ(quarn_getBe32(&r[8]), 134u);
    EXPECT_EQ(quarn_getBe32(&r[36]), 84u);

    const auto d = discoveryRequest(3);
    EXPECT_EQ(Bytes(d.begin(), d.end()), Bytes({0x08, 3, 0x08, 0, 0, 0, 0, 12, 0, 0, 0x03, 0xFC}));
}

// Builds a reply with a zeroed header apart from the type and the word at byte 24. That word is
// passed separately from the payload, so a test can claim a length that the frame does not carry.
Bytes replyFrame(uint8_t type, uint32_t word24, Bytes payload = {}) {
    Bytes f(REPLY_HEADER_LEN + payload.size(), 0);
    f[0] = type;
    quarn_putBe32(&f[24], word24);
    std::copy(payload.begin(), payload.end(), f.begin() + REPLY_HEADER_LEN);
    return f;
}

TEST(TcpFrame, AssemblerCutsTheSameFramesFromEverySplitOfTheStream) {
    Bytes stream = replyFrame(FRAME_DATA, 5, {1, 2, 3, 4, 5});
    const Bytes second = replyFrame(FRAME_DATA, 2, {6, 7});
    const Bytes status = replyFrame(FRAME_STATUS, 0);
    stream.insert(stream.end(), second.begin(), second.end());
    stream.insert(stream.end(), status.begin(), status.end());

    // The first feed is exactly cut bytes, so every boundary inside headers, payloads and between
    // frames is tried once. The rest arrives either byte by byte or in chunks of cut bytes, which
    // also covers several frames landing in one feed.
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        for (size_t step : {size_t{1}, cut}) {
            ReplyAssembler a(1024);
            Bytes payload;
            std::vector<uint8_t> types;
            size_t fed = 0;
            while (fed < stream.size()) {
                // Before the cut, the feed runs up to it; afterwards it is one step, shortened at
                // the end of the stream so that the copy never reads past it.
                const size_t n = std::min(fed < cut ? cut - fed : step, stream.size() - fed);
                auto space = a.receiveSpace(n);
                std::copy_n(stream.begin() + static_cast<ptrdiff_t>(fed), n, space.begin());
                a.received(n);
                fed += n;
                ReplyFrame f;
                ReplyAssembler::Result r;
                // One feed can complete more than one frame, so next() is called until it stops
                // returning frames. It must then ask for more, even when the stream ended exactly
                // on a frame boundary.
                while ((r = a.next(f)) == ReplyAssembler::Result::Frame) {
                    types.push_back(f.type);
                    payload.insert(payload.end(), f.payload.begin(), f.payload.end());
                }
                ASSERT_EQ(r, ReplyAssembler::Result::NeedMore);
            }
            EXPECT_EQ(types, (std::vector<uint8_t>{FRAME_DATA, FRAME_DATA, FRAME_STATUS})) << "cut " << cut;
            EXPECT_EQ(payload, Bytes({1, 2, 3, 4, 5, 6, 7})) << "cut " << cut;
            EXPECT_EQ(a.held(), 0u);
        }
    }
}

// Only the header is fed, so the refusal has to come from the claimed length alone. Answering
// NeedMore here would leave a caller waiting for about 2 GiB.
TEST(TcpFrame, AssemblerRefusesAPayloadNoValidFrameCarries) {
    ReplyAssembler a(1024);
    const Bytes huge = replyFrame(FRAME_DATA, 0x7FFFFFF0);
    auto space = a.receiveSpace(huge.size());
    std::copy(huge.begin(), huge.end(), space.begin());
    a.received(huge.size());
    ReplyFrame f;
    EXPECT_EQ(a.next(f), ReplyAssembler::Result::Oversized);
}

// A listening socket on its own loopback address and a free port.
struct Listener {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    uint16_t port = 0;
    explicit Listener(const char* address) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        // sin_port is still 0 at this point, so the kernel picks a free port, and getsockname
        // below reads back which one.
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(fd, 4), 0);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { close(fd); }
    // Blocks until a client has connected. The caller owns the returned descriptor and closes it.
    int acceptOne() { return accept(fd, nullptr, nullptr); }
};

TEST(OsalTcp, OnlyDottedIpv4TextConnects) {
    Listener l(loopback::OSAL_DOTTED_ONLY);
    OsalScopedTcpPort port(l.port);
    const std::string dotted = loopback::OSAL_DOTTED_ONLY;
    // Several of these, such as 127.1 and the hexadecimal form, are accepted by lenient parsers
    // like inet_aton, so the strictness has to come from the layer under test.
    for (const std::string& bad : {std::string(), std::string("localhost"), std::string("127.1"), dotted + " ", " " + dotted,
                                   std::string("0x7f.0.0.50"), std::string("127.0.0.050"), std::string("127.0.0.256"),
                                   dotted + ".1", std::string("::1")})
        EXPECT_EQ(osal_tcpConnOpen(bad.c_str()), -1) << '"' << bad << '"';
    EXPECT_EQ(osal_tcpConnOpen(nullptr), -1);
    // Connecting with the plain text under the same port shows that the failures above came from
    // the text and not from a dead listener.
    OsalTcpSocket good = OsalTcpSocket::connect(loopback::OSAL_DOTTED_ONLY);
    EXPECT_TRUE(good.valid());
}

TEST(OsalTcp, RefusedConnectionFails) {
    Listener l(loopback::OSAL_REFUSED_LISTENER);
    OsalScopedTcpPort port(l.port);
    // The inner port object takes over from the outer one until it is destroyed. At 65535 the next
    // port would be cut to 0 by the cast, so 1 is used instead.
    OsalScopedTcpPort elsewhere(static_cast<uint16_t>(l.port == 65535 ? 1 : l.port + 1));
    EXPECT_EQ(osal_tcpConnOpen(loopback::OSAL_REFUSED_TARGET), -1);
}

TEST(OsalTcp, ClosedPeerIsAZeroReadAndAFailedSendWithoutSigpipe) {
    Listener l(loopback::OSAL_CLOSED_PEER);
    OsalScopedTcpPort port(l.port);
    OsalTcpSocket s = OsalTcpSocket::connect(loopback::OSAL_CLOSED_PEER);
    ASSERT_TRUE(s.valid());
    close(l.acceptOne());

    uint8_t buf[16];
    // Starts at a value the read cannot leave by accident, so the 0 below shows that the count was
    // written.
    size_t got = 99;
    EXPECT_EQ(osal_tcpConnRead(s.get(), buf, sizeof buf, &got), 0);
    EXPECT_EQ(got, 0u);
    // The first sends may still be buffered; a later one meets the reset.
    // Reaching the end of this loop proves no SIGPIPE ended the process.
    const std::vector<uint8_t> data(4096, 0x55);
    int result = 0;
    for (int i = 0; i < 100 && result == 0; ++i) {
        size_t sent = 0;
        result = osal_tcpConnWrite(s.get(), data.data(), data.size(), &sent);
    }
    EXPECT_EQ(result, -1);
}

TEST(OsalTcp, SilentPeerTimesOutAfterFortySecondsOfVirtualTime) {
    Listener l(loopback::OSAL_SILENT_PEER);
    OsalScopedTcpPort port(l.port);
    OsalTcpSocket s = OsalTcpSocket::connect(loopback::OSAL_SILENT_PEER);
    ASSERT_TRUE(s.valid());
    const int peer = l.acceptOne();
    // The clock is installed after the connection is up, so the 40'000 ms it shows below were
    // spent in the one read, without a real wait.
    OsalVirtualClock clock(0, 20);
    OsalScopedClock scope(clock);
    uint8_t buf[16];
    size_t got = 0;
    EXPECT_EQ(osal_tcpConnRead(s.get(), buf, sizeof buf, &got), OSAL_TCP_FAILED);
    EXPECT_EQ(osal_monotonicMs(), 40'000u);

    ASSERT_EQ(write(peer, "abc", 3), 3);
    // A time-out leaves the socket usable, and a read returns what has arrived, here 3 bytes,
    // rather than waiting to fill all 16.
    EXPECT_EQ(osal_tcpConnRead(s.get(), buf, sizeof buf, &got), 0);
    EXPECT_EQ(got, 3u);
    close(peer);
}

// A peer that takes no more bytes: the send gives up after the send
// time-out of the clock seam, having sent what the peer did take.
TEST(OsalTcp, SendToAPeerThatTakesNothingGivesUpOnTheClockSeam) {
    Listener l(loopback::OSAL_STALLED_SEND);
    OsalScopedTcpPort port(l.port);
    OsalTcpSocket s = OsalTcpSocket::connect(loopback::OSAL_STALLED_SEND);
    ASSERT_TRUE(s.valid());
    const int peer = l.acceptOne();  // never reads
    OsalVirtualClock clock(0, 20);
    OsalScopedClock scope(clock);
    const std::vector<uint8_t> data(64u << 20, 0x33);  // far more than the socket buffers hold
    size_t sent = 0;
    EXPECT_EQ(osal_tcpConnWrite(s.get(), data.data(), data.size(), &sent), -1);
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, data.size());
    // The give-up point is checked as a range, since the time-out need not fall on an exact tick.
    EXPECT_GE(osal_monotonicMs(), OSAL_TCP_SEND_TIMEOUT_MS);
    EXPECT_LT(osal_monotonicMs(), OSAL_TCP_SEND_TIMEOUT_MS + 1000);
    close(peer);
}

}  // namespace
