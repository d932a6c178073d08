#include <gtest/gtest.h>
#include <unistd.h>

#include "osal/osalTime.h"

TEST(OsalClock, VirtualClockMakesLongSleepsInstantAndVisible) {
    OsalVirtualClock clock(1'700'000'000);
    OsalScopedClock scope(clock);
    const auto before = osal_monotonicMs();
    osal_sleepMs(40'000);
    EXPECT_EQ(osal_monotonicMs() - before, 40'000u);
    EXPECT_EQ(clock.sleptMs(), 40'000u);
    EXPECT_EQ(clock.wallTime(), 1'700'000'040);
}

TEST(OsalClock, VirtualWaitTimesOutInVirtualTimeAndSeesData) {
    OsalVirtualClock clock(0, 5);
    OsalScopedClock scope(clock);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(osal_waitReadable(fds[0], 40'000), 0);
    EXPECT_EQ(osal_monotonicMs(), 40'000u);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_EQ(osal_waitReadable(fds[0], 40'000), 1);
    EXPECT_EQ(osal_monotonicMs(), 40'000u);
    close(fds[0]);
    close(fds[1]);
}

TEST(OsalClock, SystemClockIsRestoredAfterScope) {
    {
        OsalVirtualClock clock;
        OsalScopedClock scope(clock);
        EXPECT_EQ(&osal_clock(), &clock);
    }
    OsalVirtualClock other;
    EXPECT_NE(&osal_clock(), &other);
    const auto a = osal_monotonicMs();
    osal_sleepMs(2);
    EXPECT_GE(osal_monotonicMs(), a + 2);
}
