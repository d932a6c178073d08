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
    for (const EthDoorFaults faults : {EthDoorFaults{.splitBytes = true}, EthDoorFaults{.coalesce = true}}) {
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

// A late reply (the previous request's frames under its older transaction
// ID) that arrives ahead of the answer is dropped, not taken for it.
TEST_F(TcpFault, StaleReplyWithAnOlderTransactionIdIsDropped) {
    start(loopback::FAULT_STALE_REPLY);
    OsalScopedClock scope(clock);
    Bytes first;
    ASSERT_EQ(read(300, first), STATUS_SUCCESS);
    EXPECT_TRUE(matchesFlash(first));
    rig->door.setFaults(EthDoorFaults{.staleReply = true});
    for (uint32_t at : {0x1000u, 0x2000u}) {
        Bytes got(300, 0);
        ASSERT_EQ(rig->slots.upload(rig->handle, &flash, at, 300, nullptr, got.data()), STATUS_SUCCESS);
        std::lock_guard lock(rig->mutex);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), target.flash.begin() + 0x10000 + at)) << at;
    }
    EXPECT_TRUE(logged("Dropping a reply to request"));
    // A write whose late predecessor said GOOD still waits for its own status.
    const Bytes data(40, 0x77);
    ASSERT_EQ(write(data), STATUS_SUCCESS);
    std::lock_guard lock(rig->mutex);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), target.flash.begin() + 0x18000));
}

}  // namespace
