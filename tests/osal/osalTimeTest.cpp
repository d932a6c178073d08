/*
 * Checks that sleeps and waits run on whichever clock is installed, so a test can let forty
 * seconds pass without spending them. Each test puts a virtual clock in place, through a scope or
 * directly, calls the free osal functions and then reads that clock to see what they did to it.
 */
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
    // Wall time counts seconds: 40'000 ms add 40 to the start value.
    EXPECT_EQ(clock.wallTime(), 1'700'000'040);
}

TEST(OsalClock, VirtualWaitTimesOutInVirtualTimeAndSeesData) {
    OsalVirtualClock clock(0, 5);
    OsalScopedClock scope(clock);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The pipe is still empty, so the full timeout is used up on the virtual clock.
    EXPECT_EQ(osal_waitReadable(fds[0], 40'000), 0);
    EXPECT_EQ(osal_monotonicMs(), 40'000u);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_EQ(osal_waitReadable(fds[0], 40'000), 1);
    // The byte was already waiting, so the second wait costs no time.
    EXPECT_EQ(osal_monotonicMs(), 40'000u);
    close(fds[0]);
    close(fds[1]);
}

TEST(OsalClock, TheClockInUseBeforeAScopeIsBackAfterIt) {
    OsalClock* const system = &osal_clock();
    OsalVirtualClock outer;
    OsalVirtualClock inner;
    {
        OsalScopedClock outerScope(outer);
        EXPECT_EQ(&osal_clock(), &outer);
        {
            OsalScopedClock innerScope(inner);
            EXPECT_EQ(&osal_clock(), &inner);
            osal_sleepMs(3);
        }
        // The inner scope hands the clock back to the outer one, not to the
        // system clock.
        EXPECT_EQ(&osal_clock(), &outer);
        osal_sleepMs(5);
    }
    EXPECT_EQ(&osal_clock(), system);
    // Sleeps after the scopes reach neither virtual clock.
    osal_sleepMs(1);
    EXPECT_EQ(inner.sleptMs(), 3u);
    EXPECT_EQ(outer.sleptMs(), 5u);
}

TEST(OsalClock, SetClockWithNullRestoresTheSystemClock) {
    OsalClock* const system = &osal_clock();
    OsalVirtualClock clock;
    osal_setClock(&clock);
    EXPECT_EQ(&osal_clock(), &clock);
    // No scope restores the clock here, so this must run before the local clock is destroyed.
    osal_setClock(nullptr);
    EXPECT_EQ(&osal_clock(), system);
    osal_sleepMs(1);
    EXPECT_EQ(clock.sleptMs(), 0u);
}
