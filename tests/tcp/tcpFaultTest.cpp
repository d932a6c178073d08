// Transport faults of the management port: each ends in a clear status
// within a bound, never in a hang or a false success. The 40-second receive
// time-out runs in virtual time.
#include <gtest/gtest.h>

#include "fakeExpander.h"
#include "osal/osalTime.h"
#include "tcpRig.h"
#include "../common/loopback.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::EthDoorFaults;

class TcpFault : public ::testing::Test {
protected:
    void start(const char* address) {
        rig = std::make_unique<DoorRig>(address, target);
        ExpanderDescriptor* list = nullptr;
        ASSERT_EQ(rig->openAndDiscover(list), STATUS_SUCCESS);
        quarn_freeExpanderList(list);
        std::lock_guard lock(rig->mutex);
        for (size_t i = 0; i < 0x10000; ++i) target.flash[0x10000 + i] = static_cast<uint8_t>(i ^ (i >> 8));
    }
    QuarnStatus read(uint32_t length, Bytes& out) {
        out.assign(length, 0);
        return rig->slots.upload(rig->handle, &flash, 0, length, nullptr, out.data());
    }
    QuarnStatus write(const Bytes& data) {
        return rig->slots.download(rig->handle, &flash, 0x8000, static_cast<uint32_t>(data.size()), nullptr, data.data());
    }
    bool matchesFlash(const Bytes& got) {
        std::lock_guard lock(rig->mutex);
        return std::equal(got.begin(), got.end(), target.flash.begin() + 0x10000);
    }
    std::vector<sim::EthDoorRequest> requestsSince(size_t first) {
        auto all = rig->door.requests();
        return {all.begin() + static_cast<ptrdiff_t>(first), all.end()};
    }

    FakeExpander target;
    std::unique_ptr<DoorRig> rig;
    Region flash = makeRegion(REGION_TABLE, 0x81, 1);
    OsalVirtualClock clock{0, 100};
};

TEST_F(TcpFault, SilentExpanderTimesOutAfterFortySeconds) {
    start(loopback::FAULT_SILENT);
    rig->door.setFaults(EthDoorFaults{.silent = true});
    OsalScopedClock scope(clock);
    Bytes got;
    EXPECT_EQ(read(16, got), STATUS_FAILURE);
    EXPECT_EQ(osal_monotonicMs(), 40'000u);
    EXPECT_EQ(write(Bytes(16, 1)), STATUS_NO_RESPONSE);
    EXPECT_EQ(osal_monotonicMs(), 80'000u);
}

TEST_F(TcpFault, ClosedConnectionFailsEveryLaterExchange) {
    start(loopback::FAULT_CLOSED);
    rig->door.setFaults(EthDoorFaults{.closeAfterRequests = 1});
    OsalScopedClock scope(clock);
    Bytes got;
    ASSERT_EQ(read(100, got), STATUS_SUCCESS);
    EXPECT_TRUE(matchesFlash(got));
    EXPECT_EQ(read(100, got), STATUS_FAILURE);
    const QuarnStatus w = write(Bytes(16, 1));
    EXPECT_TRUE(w == STATUS_FAILURE || w == STATUS_NO_RESPONSE) << w;
    // A closed connection is noticed at once, not after the time-out.
    EXPECT_EQ(osal_monotonicMs(), 0u);
}

TEST_F(TcpFault, BusyReadIsAskedAgainUnderTheSameTransactionId) {
    start(loopback::FAULT_BUSY_READ);
    rig->door.setFaults(EthDoorFaults{.busyRequests = 3});
    OsalScopedClock scope(clock);
    const size_t before = rig->door.requests().size();
    Bytes got;
    ASSERT_EQ(read(700, got), STATUS_SUCCESS);
    EXPECT_TRUE(matchesFlash(got));
    const auto sent = requestsSince(before);
    ASSERT_EQ(sent.size(), 4u);
    for (const auto& r : sent) EXPECT_EQ(r.transactionId, sent[0].transactionId);
}

TEST_F(TcpFault, BusyWriteIsSentAgainUnderTheNextTransactionId) {
    start(loopback::FAULT_BUSY_WRITE);
    rig->door.setFaults(EthDoorFaults{.busyRequests = 2});
    OsalScopedClock scope(clock);
    const size_t before = rig->door.requests().size();
    const Bytes data(100, 0x3C);
    ASSERT_EQ(write(data), STATUS_SUCCESS);
    const auto sent = requestsSince(before);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(static_cast<uint8_t>(sent[1].transactionId - sent[0].transactionId), 1);
    EXPECT_EQ(static_cast<uint8_t>(sent[2].transactionId - sent[1].transactionId), 1);
    std::lock_guard lock(rig->mutex);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), target.flash.begin() + 0x18000));
}

TEST_F(TcpFault, EndlessBusyGivesUpAfterABoundedNumberOfRequests) {
    start(loopback::FAULT_ENDLESS_BUSY);
    rig->door.setFaults(EthDoorFaults{.busyRequests = 1'000'000});
    OsalScopedClock scope(clock);
    size_t before = rig->door.requests().size();
    Bytes got;
    EXPECT_EQ(read(16, got), STATUS_FAILURE);
    const size_t readRequests = rig->door.requests().size() - before;
    EXPECT_GT(readRequests, 10u);
    EXPECT_LE(readRequests, 1000u);
    // Each retry waits a little, so a busy expander is not flooded.
    EXPECT_GE(osal_monotonicMs(), (readRequests - 1) * 50);

    before = rig->door.requests().size();
    EXPECT_EQ(write(Bytes(16, 1)), STATUS_FAILURE);
    EXPECT_EQ(rig->door.requests().size() - before, readRequests);
    EXPECT_TRUE(logged("Expander still busy after"));
}

TEST_F(TcpFault, RepliesSplitByteByByteOrCoalescedReassemble) {
    start(loopback::FAULT_SPLIT);
    for (const EthDoorFaults& faults : {EthDoorFaults{.splitBytes = true}, EthDoorFaults{.coalesce = true}}) {
        rig->door.setFaults(faults);
        const uint32_t length = faults.splitBytes ? 1100 : 0x9000;
        Bytes got;
        ASSERT_EQ(read(length, got), STATUS_SUCCESS) << faults.splitBytes;
        EXPECT_TRUE(matchesFlash(got));
        const Bytes data(faults.splitBytes ? 40 : 3000, faults.splitBytes ? 0x11 : 0x22);
        EXPECT_EQ(write(data), STATUS_SUCCESS);
    }
}

TEST_F(TcpFault, OversizedFrameIsRefusedAtOnce) {
    start(loopback::FAULT_OVERSIZED);
    rig->door.setFaults(EthDoorFaults{.oversizedFrame = true});
    OsalScopedClock scope(clock);
    Bytes got;
    EXPECT_EQ(read(64, got), STATUS_FAILURE);
    EXPECT_EQ(osal_monotonicMs(), 0u);
    EXPECT_TRUE(logged("Reply frame longer than any valid frame **** FAILED ****"));
}

TEST_F(TcpFault, ReadWithoutStatusCountsOnlyWhenEveryByteCame) {
    start(loopback::FAULT_NO_STATUS);
    rig->door.setFaults(EthDoorFaults{.omitStatus = true});
    OsalScopedClock scope(clock);
    Bytes got;
    ASSERT_EQ(read(2500, got), STATUS_SUCCESS);
    EXPECT_TRUE(matchesFlash(got));
    EXPECT_EQ(osal_monotonicMs(), 40'000u);

    // The expander sends less than was asked and then nothing: not a success.
    FakeExpander& t = target;
    {
        std::lock_guard lock(rig->mutex);
        t.flash.resize(0x10000 + 1000);
    }
    Region whole = makeRegion(REGION_FLASH, 0x00);
    Bytes more(0x10000 + 2000);
    const size_t before = rig->door.requests().size();
    EXPECT_EQ(rig->slots.upload(rig->handle, &whole, 0, static_cast<uint32_t>(more.size()), nullptr, more.data()),
              STATUS_FAILURE);
    EXPECT_EQ(rig->door.requests().size(), before + 1);
    EXPECT_EQ(osal_monotonicMs(), 80'000u);
}

// A read answered with GOOD after fewer bytes than asked is a failure, and
// the caller's buffer holds nothing stale: neither bytes of an earlier read
// nor a part of this one to be shown as if it were whole.
TEST_F(TcpFault, ShortReadWithGoodStatusFailsAndLeavesNoStaleBytes) {
    start(loopback::FAULT_SHORT_GOOD);
    rig->door.setFaults(EthDoorFaults{.shortRead = 4});
    OsalScopedClock scope(clock);
    Bytes got(100, 0xEE);
    EXPECT_EQ(rig->slots.upload(rig->handle, &flash, 0, 100, nullptr, got.data()), STATUS_FAILURE);
    EXPECT_TRUE(logged("Short read: 96 of 100 bytes"));
    EXPECT_EQ(got, Bytes(100, 0));
    Region memory = makeRegion(REGION_MEMORY, 0xC0, 0, 0x20000000);
    {
        std::lock_guard lock(rig->mutex);
        for (uint32_t i = 0; i < 8; ++i) target.memory[0x20000100 + i] = static_cast<uint8_t>(0x10 + i);
    }
    Bytes word(8, 0xEE);
    EXPECT_EQ(rig->slots.upload(rig->handle, &memory, 0x100, 8, nullptr, word.data()), STATUS_FAILURE);
    EXPECT_EQ(word, Bytes(8, 0));
    // Nothing was waited for: the status frame ended each exchange.
    EXPECT_EQ(osal_monotonicMs(), 0u);

    rig->door.setFaults(EthDoorFaults{});
    ASSERT_EQ(rig->slots.upload(rig->handle, &memory, 0x100, 8, nullptr, word.data()), STATUS_SUCCESS);
    EXPECT_EQ(word, Bytes({0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}));
}

// A clock on which every look at the time takes a little: a peer that keeps
// sending in real time still moves it on, as it would a real clock.
class TickingClock : public OsalVirtualClock {
public:
    TickingClock() : OsalVirtualClock(0, 1000) {}
    uint64_t monotonicMs() override {
        advanceMs(50);
        return OsalVirtualClock::monotonicMs();
    }
};

// A peer that answers with data frames that never end the exchange is cut
// off at the exchange's deadline, reads and writes alike.
TEST_F(TcpFault, EndlessDataFramesEndAtTheExchangeDeadline) {
    start(loopback::FAULT_ENDLESS_FRAMES);
    rig->door.setFaults(EthDoorFaults{.endlessFrames = true});
    TickingClock ticking;
    OsalScopedClock scope(ticking);
    Bytes got(64, 0xEE);
    EXPECT_EQ(read(64, got), STATUS_FAILURE);
    EXPECT_TRUE(logged("No end of the exchange within 120000 ms **** FAILED ****"));
    const uint64_t afterRead = osal_monotonicMs();
    EXPECT_GE(afterRead, 120'000u);
    EXPECT_LT(afterRead, 125'000u);

    // A write on a fresh connection (the door drops the one it flooded).
    ASSERT_EQ(rig->slots.close(rig->handle), STATUS_SUCCESS);
    rig->handle = nullptr;
    rig->door.setFaults(EthDoorFaults{});
    ExpanderDescriptor* list = nullptr;
    ASSERT_EQ(rig->openAndDiscover(list), STATUS_SUCCESS);
    quarn_freeExpanderList(list);
    rig->door.setFaults(EthDoorFaults{.endlessFrames = true});
    const uint64_t beforeWrite = osal_monotonicMs();
    EXPECT_EQ(write(Bytes(16, 1)), STATUS_NO_RESPONSE);
    EXPECT_GE(osal_monotonicMs() - beforeWrite, 120'000u);
}

// A late reply: the door holds back the answer to one request until the
// library has given up on it, and sends it when the next request comes, on
// the connection of the request it answers. Nothing ties a reply to its
// request (byte 1 need not echo the ID), so the library must not read the
// late answer as the answer to the next request: the next request goes on a
// new connection and gets its own answer, whatever the two exchanges are.
TEST_F(TcpFault, LateReplyNeverAnswersTheNextRequest) {
    start(loopback::FAULT_STALE_REPLY);
    OsalScopedClock scope(clock);
    struct Case {
        const char* name;
        bool lateIsRead;  // the exchange the library gives up on
        bool nextIsRead;  // the one after it
    };
    const Case cases[] = {
        {"read, then read", true, true},
        {"read, then refused write", true, false},
        {"write, then read", false, true},
        {"write, then refused write", false, false},
    };
    // Writes at this offset run past the end of the flash: refused.
    constexpr uint32_t kRefusedOffset = 0x30000;
    uint32_t at = 0x1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig->door.setFaults(EthDoorFaults{.staleReply = true});
        const uint64_t before = osal_monotonicMs();
        Bytes got(300, 0);
        if (c.lateIsRead) {
            EXPECT_EQ(rig->slots.upload(rig->handle, &flash, at, 300, nullptr, got.data()), STATUS_FAILURE);
        } else {
            const Bytes data(64, 0x5C);
            EXPECT_EQ(rig->slots.download(rig->handle, &flash, at, 64, nullptr, data.data()), STATUS_NO_RESPONSE);
        }
        // The library waited the receive time-out for the held answer.
        EXPECT_EQ(osal_monotonicMs() - before, 40'000u);
        const uint32_t connections = rig->door.connectionsAccepted();
        at += 0x1000;
        if (c.nextIsRead) {
            ASSERT_EQ(rig->slots.upload(rig->handle, &flash, at, 300, nullptr, got.data()), STATUS_SUCCESS);
            std::lock_guard lock(rig->mutex);
            EXPECT_TRUE(std::equal(got.begin(), got.end(), target.flash.begin() + 0x10000 + at));
        } else {
            // The late answer said GOOD; this write's own answer says no.
            const Bytes data(16, 0x77);
            EXPECT_EQ(rig->slots.download(rig->handle, &flash, kRefusedOffset, 16, nullptr, data.data()),
                      STATUS_FAILURE);
        }
        EXPECT_EQ(rig->door.connectionsAccepted(), connections + 1);
        at += 0x1000;
    }
    // With the held answer gone, exchanges go on as before, one connection
    // serving them all.
    Bytes got;
    ASSERT_EQ(read(300, got), STATUS_SUCCESS);
    EXPECT_TRUE(matchesFlash(got));
    const uint32_t connections = rig->door.connectionsAccepted();
    const Bytes data(40, 0x66);
    ASSERT_EQ(write(data), STATUS_SUCCESS);
    EXPECT_EQ(rig->door.connectionsAccepted(), connections);
    std::lock_guard lock(rig->mutex);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), target.flash.begin() + 0x18000));
}

// A peer that does not echo the request's transaction ID in reply byte 1
// (it always sends 0 there) is served like one that does: discovery,
// identification, reads, writes and erase, alone and with the door's other
// ways of answering.
TEST_F(TcpFault, RepliesWithoutTheTransactionIdAreAnswersAllTheSame) {
    rig = std::make_unique<DoorRig>(loopback::FAULT_NO_REPLY_ID, target);
    rig->door.setFaults(EthDoorFaults{.noReplyId = true});
    ExpanderDescriptor* list = nullptr;
    ASSERT_EQ(rig->openAndDiscover(list), STATUS_SUCCESS);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->familyCode, FAMILY_VANTOR);
    EXPECT_STREQ(list->typeName, "Sorvan1");
    quarn_freeExpanderList(list);
    {
        std::lock_guard lock(rig->mutex);
        for (size_t i = 0; i < 0x10000; ++i) target.flash[0x10000 + i] = static_cast<uint8_t>(i * 3 + (i >> 8));
    }
    OsalScopedClock scope(clock);
    const EthDoorFaults ways[] = {
        {.noReplyId = true},
        {.busyRequests = 2, .noReplyId = true},
        {.splitBytes = true, .noReplyId = true},
        {.coalesce = true, .noReplyId = true},
    };
    uint8_t fill = 1;
    for (const EthDoorFaults& way : ways) {
        SCOPED_TRACE(testing::Message() << "busy " << way.busyRequests << " split " << way.splitBytes << " coalesce "
                                        << way.coalesce);
        rig->door.setFaults(way);
        Bytes got;
        ASSERT_EQ(read(way.splitBytes ? 1100 : 0x2400, got), STATUS_SUCCESS);
        EXPECT_TRUE(matchesFlash(got));
        const Bytes data(way.splitBytes ? 40 : 2100, fill++);
        ASSERT_EQ(write(data), STATUS_SUCCESS);
        Bytes back(data.size(), 0);
        ASSERT_EQ(rig->slots.upload(rig->handle, &flash, 0x8000, static_cast<uint32_t>(back.size()), nullptr,
                                    back.data()),
                  STATUS_SUCCESS);
        EXPECT_EQ(back, data);
    }
    Region second = makeRegion(REGION_TABLE, 0x82, 2);
    EXPECT_EQ(rig->slots.erase(rig->handle, &second), STATUS_SUCCESS);
    {
        std::lock_guard lock(rig->mutex);
        EXPECT_EQ(Bytes(target.flash.begin() + 0x20000, target.flash.begin() + 0x2000C), Bytes(12, 0xFF));
    }
    // Every exchange ended with its status frame: one connection served all.
    EXPECT_EQ(rig->door.connectionsAccepted(), 1u);
    EXPECT_EQ(osal_monotonicMs(), 2 * 100u);  // only the pauses before the two BUSY resends
}

// After any failed exchange the library closes the connection, and the next
// exchange of the same instance connects again to the same address: same SSP
// target, the transaction counter going on, no new discovery. A frame of
// unknown type is not a failure but loses the stream, so the request goes
// again on a new connection within the same exchange.
TEST_F(TcpFault, FailedExchangeIsFollowedByASuccessfulOneOnANewConnection) {
    start(loopback::FAULT_RECONNECT);
    TickingClock ticking;
    OsalScopedClock scope(ticking);
    struct Case {
        const char* name;
        EthDoorFaults faults;
        bool answeredFirst;  // one exchange succeeds before the failing one
        bool isRead;
        QuarnStatus expected;
        uint8_t requests = 1;  // transaction IDs the failing exchange takes
    };
    const Case cases[] = {
        {"silent read", {.silent = true}, false, true, STATUS_FAILURE},
        {"silent write", {.silent = true}, false, false, STATUS_NO_RESPONSE},
        {"closed peer, read", {.closeAfterRequests = 1}, true, true, STATUS_FAILURE},
        {"closed peer, write", {.closeAfterRequests = 1}, true, false, STATUS_NO_RESPONSE},
        {"short read", {.shortRead = 4}, false, true, STATUS_FAILURE},
        {"oversized frame", {.oversizedFrame = true}, false, true, STATUS_FAILURE},
        {"endless frames", {.endlessFrames = true}, false, true, STATUS_FAILURE},
        {"refused write", {}, false, false, STATUS_FAILURE},
        {"no status frame", {.omitStatus = true}, false, true, STATUS_SUCCESS},
        {"unknown frame", {.unknownFrame = true}, false, true, STATUS_SUCCESS, 2},
    };
    uint8_t fill = 0x40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig->door.setFaults(c.faults);
        loggedLines().clear();
        const uint32_t connections = rig->door.connectionsAccepted();
        const sim::EthDoorRequest lastBefore = rig->door.requests().back();
        Bytes got;
        if (c.answeredFirst) {
            ASSERT_EQ(read(64, got), STATUS_SUCCESS);
        }
        const size_t failedAt = rig->door.requests().size();
        if (c.isRead) {
            EXPECT_EQ(read(64, got), c.expected);
        } else {
            const Bytes data(32, 0x99);
            const uint32_t offset = c.faults.silent || c.faults.closeAfterRequests != 0 ? 0x8000 : 0x30000;
            EXPECT_EQ(rig->slots.download(rig->handle, &flash, offset, 32, nullptr, data.data()), c.expected);
        }
        // A request sent on a connection the peer had closed never reached it.
        EXPECT_EQ(rig->door.requests().size() - failedAt, c.faults.closeAfterRequests != 0 ? 0u : c.requests);

        rig->door.setFaults(EthDoorFaults{});
        const size_t nextAt = rig->door.requests().size();
        const Bytes data(48, fill++);
        ASSERT_EQ(write(data), STATUS_SUCCESS);
        got.assign(48, 0);
        ASSERT_EQ(rig->slots.upload(rig->handle, &flash, 0x8000, 48, nullptr, got.data()), STATUS_SUCCESS);
        EXPECT_EQ(got, data);
        EXPECT_EQ(rig->door.connectionsAccepted(), connections + 1);
        EXPECT_TRUE(logged("Reconnecting to " + std::string(loopback::FAULT_RECONNECT)));
        EXPECT_FALSE(logged("Reading Expander SAS Address"));
        const auto next = requestsSince(nextAt);
        ASSERT_EQ(next.size(), 2u);
        // The counter goes on from before the failure; the target is the one
        // discovery found.
        const unsigned used = (c.answeredFirst ? 1u : 0u) + c.requests;
        EXPECT_EQ(next[0].transactionId, static_cast<uint8_t>(lastBefore.transactionId + used + 1));
        EXPECT_EQ(next[0].ssptAddress, lastBefore.ssptAddress);
    }
}

}  // namespace
