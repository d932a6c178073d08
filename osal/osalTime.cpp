/*
 * Routes time reading, sleeping and waits for readable descriptors through one replaceable clock
 * pointer. It starts at a system clock built on CLOCK_MONOTONIC and poll, and osal_setClock swaps
 * it. The virtual clock's wait is here too: it looks at the real descriptor, but charges time to
 * its own counter.
 */
#include "osalTime.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace {

class SystemClock final : public OsalClock {
public:
    uint64_t monotonicMs() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    }

    void sleepMs(uint32_t ms) override {
        timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
        // Resume after a signal until the whole time has passed.
        while (clock_nanosleep(CLOCK_MONOTONIC, 0, &req, &req) == EINTR) {
        }
    }

    void sleepUs(uint32_t us) override {
        timespec req{static_cast<time_t>(us / 1'000'000), static_cast<long>(us % 1'000'000) * 1000L};
        while (clock_nanosleep(CLOCK_MONOTONIC, 0, &req, &req) == EINTR) {
        }
    }

    std::time_t wallTime() override { return std::time(nullptr); }

    int waitReadable(int fd, uint32_t timeoutMs) override {
        const uint64_t deadline = monotonicMs() + timeoutMs;
        for (;;) {
            const uint64_t now = monotonicMs();
            // A signal restarts poll with just the time left, so interruptions don't stretch the
            // wait. The cap keeps the value within int, since a negative poll time-out would wait
            // for ever.
            const int left = now >= deadline ? 0 : static_cast<int>(std::min<uint64_t>(deadline - now, 0x7fffffff));
            pollfd p{fd, POLLIN, 0};
            const int r = poll(&p, 1, left);
            if (r > 0) return 1;
            if (r == 0) return 0;
            if (errno != EINTR) return -1;
        }
    }
};

SystemClock sSystemClock;
OsalClock* sClock = &sSystemClock;

}  // namespace

OsalClock& osal_clock() { return *sClock; }

void osal_setClock(OsalClock* clock) { sClock = clock != nullptr ? clock : &sSystemClock; }

std::tm osal_localTime() {
    const std::time_t t = sClock->wallTime();
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

int OsalVirtualClock::waitReadable(int fd, uint32_t timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        r = poll(&p, 1, static_cast<int>(std::min(timeoutMs, realWaitCapMs_)));
    } while (r < 0 && errno == EINTR);
    if (r > 0) return 1;
    if (r < 0) return -1;
    // Widened before multiplying, as 32 bits overflow above 4,294,967 ms. A 40,000 ms wait capped
    // at 1,000 adds 40,000,000 here after about one real second.
    nowUs_ += uint64_t{timeoutMs} * 1000;
    return 0;
}
