// Transport faults of the management port: each ends in a clear status
// within a bound, never in a hang or a false success. The 40-second receive
// time-out runs in virtual time.
#include <gtest/gtest.h>

#include "fakeExpander.h"
#include "osal/osalTime.h"
#include "tcpRig.h"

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
    start("127.0.0.80");
    rig->door.setFaults(EthDoorFaults{.silent = true});
    OsalScopedClock scope(clock);
    Bytes got;
    EXPECT_EQ(read(16, got), STATUS_FAILURE);
    EXPECT_EQ(osal_monotonicMs(), 40'000u);
    EXPECT_EQ(write(Bytes(16, 1)), STATUS_NO_RESPONSE);
    EXPECT_EQ(osal_monotonicMs(), 80'000u);
}

TEST_F(TcpFault, ClosedConnectionFailsEveryLaterExchange) {
    start("127.0.0.81");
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
    start("127.0.0.82");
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
    start("127.0.0.83");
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
    start("127.0.0.84");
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
    start("127.0.0.85");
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
    start("127.0.0.86");
    rig->door.setFaults(EthDoorFaults{.oversizedFrame = true});
    OsalScopedClock scope(clock);
    Bytes got;
    EXPECT_EQ(read(64, got), STATUS_FAILURE);
    EXPECT_EQ(osal_monotonicMs(), 0u);
    EXPECT_TRUE(logged("Reply frame longer than any valid frame **** FAILED ****"));
}

TEST_F(TcpFault, ReadWithoutStatusCountsOnlyWhenEveryByteCame) {
    start("127.0.0.87");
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

}  // namespace
