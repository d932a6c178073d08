// Fast time for the emulator harness. The product keeps its real waits (1 s,
// 5 s, 40 s); under the harness they pass on a virtual clock instead: sleeps
// return at once and move the clock on, clocks read real time plus what was
// slept, and a poll on a socket that would wait long waits briefly and moves
// the clock on by the whole time-out when nothing arrived. Off unless the
// harness asks for it, so a preloaded program otherwise sees real time.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "shim.h"

#define SHIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace shim {
namespace {

constexpr int64_t kNsPerSec = 1000000000;
// How long a socket poll really waits before its time-out is taken as passed.
constexpr int kDefaultPollCapMs = 1000;  // as the in-process virtual clock

std::atomic<int64_t> sOffsetNs{0};

int pollCapMs() {
    static const int cap = [] {
        const char* s = getenv("TRIVANE_SIM_POLL_CAP_MS");
        const int v = s != nullptr ? atoi(s) : 0;
        return v > 0 ? v : kDefaultPollCapMs;
    }();
    return cap;
}

bool shiftedClock(clockid_t c) {
    switch (c) {
    case CLOCK_REALTIME: case CLOCK_REALTIME_COARSE: case CLOCK_MONOTONIC: case CLOCK_MONOTONIC_RAW:
    case CLOCK_MONOTONIC_COARSE: case CLOCK_BOOTTIME: case CLOCK_TAI:
        return true;
    default:
        return false;
    }
}

int64_t toNs(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * kNsPerSec + t.tv_nsec; }

timespec fromNs(int64_t ns) {
    return {static_cast<time_t>(ns / kNsPerSec), static_cast<long>(ns % kNsPerSec)};
}

int64_t realNowNs(clockid_t c) {
    timespec t{};
    SHIM_REAL(clock_gettime)(c, &t);
    return toNs(t);
}

void advance(int64_t ns) {
    if (ns > 0) sOffsetNs.fetch_add(ns, std::memory_order_relaxed);
}

bool validRequest(const timespec* t) { return t != nullptr && t->tv_nsec >= 0 && t->tv_nsec < kNsPerSec && t->tv_sec >= 0; }

bool anySocket(const pollfd* fds, nfds_t n) {
    for (nfds_t i = 0; i < n; ++i) {
        struct stat st {};
        if (fds[i].fd >= 0 && SHIM_REAL(fstat)(fds[i].fd, &st) == 0 && S_ISSOCK(st.st_mode)) return true;
    }
    return false;
}

}  // namespace

bool fastTime() {
    static const bool on = [] {
        const char* s = getenv(sim::wire::kFastTimeEnv);
        return s != nullptr && strcmp(s, "1") == 0;
    }();
    return on;
}

uint64_t monotonicMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);  // the interposed one: virtual in fast time
    return static_cast<uint64_t>(toNs(t) / 1000000);
}

void passTime(uint32_t ms) {
    if (fastTime()) {
        advance(static_cast<int64_t>(ms) * 1000000);
        return;
    }
    timespec req = fromNs(static_cast<int64_t>(ms) * 1000000);
    while (SHIM_REAL(clock_nanosleep)(CLOCK_MONOTONIC, 0, &req, &req) == EINTR) {
    }
}

}  // namespace shim

using shim::fastTime;

SHIM_EXPORT int clock_gettime(clockid_t c, struct timespec* ts) {
    const int r = SHIM_REAL(clock_gettime)(c, ts);
    if (r == 0 && fastTime() && shim::shiftedClock(c))
        *ts = shim::fromNs(shim::toNs(*ts) + shim::sOffsetNs.load(std::memory_order_relaxed));
    return r;
}

SHIM_EXPORT time_t time(time_t* out) {
    if (!fastTime()) return SHIM_REAL(time)(out);
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    if (out != nullptr) *out = t.tv_sec;
    return t.tv_sec;
}

SHIM_EXPORT int gettimeofday(struct timeval* tv, void* tz) {
    const int r = SHIM_REAL(gettimeofday)(tv, tz);
    if (r == 0 && fastTime()) {
        const int64_t us = static_cast<int64_t>(tv->tv_sec) * 1000000 + tv->tv_usec +
                           shim::sOffsetNs.load(std::memory_order_relaxed) / 1000;
        tv->tv_sec = static_cast<time_t>(us / 1000000);
        tv->tv_usec = static_cast<suseconds_t>(us % 1000000);
    }
    return r;
}

SHIM_EXPORT int clock_nanosleep(clockid_t c, int flags, const struct timespec* req, struct timespec* rem) {
    if (!fastTime() || !shim::shiftedClock(c)) return SHIM_REAL(clock_nanosleep)(c, flags, req, rem);
    if (!shim::validRequest(req)) return EINVAL;
    if (flags & TIMER_ABSTIME) {
        timespec now{};
        clock_gettime(c, &now);
        shim::advance(shim::toNs(*req) - shim::toNs(now));
    } else {
        shim::advance(shim::toNs(*req));
    }
    if (rem != nullptr && !(flags & TIMER_ABSTIME)) *rem = {0, 0};
    return 0;
}

SHIM_EXPORT int nanosleep(const struct timespec* req, struct timespec* rem) {
    if (!fastTime()) return SHIM_REAL(nanosleep)(req, rem);
    if (!shim::validRequest(req)) {
        errno = EINVAL;
        return -1;
    }
    shim::advance(shim::toNs(*req));
    if (rem != nullptr) *rem = {0, 0};
    return 0;
}

SHIM_EXPORT int usleep(useconds_t us) {
    if (!fastTime()) return SHIM_REAL(usleep)(us);
    shim::advance(static_cast<int64_t>(us) * 1000);
    return 0;
}

SHIM_EXPORT unsigned int sleep(unsigned int seconds) {
    if (!fastTime()) return SHIM_REAL(sleep)(seconds);
    shim::advance(static_cast<int64_t>(seconds) * shim::kNsPerSec);
    return 0;
}

SHIM_EXPORT int poll(struct pollfd* fds, nfds_t n, int timeout) {
    const int cap = shim::pollCapMs();
    if (!fastTime() || timeout <= cap || !shim::anySocket(fds, n)) return SHIM_REAL(poll)(fds, n, timeout);
    const int64_t start = shim::realNowNs(CLOCK_MONOTONIC);
    const int r = SHIM_REAL(poll)(fds, n, cap);
    if (r == 0) shim::advance(static_cast<int64_t>(timeout) * 1000000 - (shim::realNowNs(CLOCK_MONOTONIC) - start));
    return r;
}

SHIM_EXPORT int ppoll(struct pollfd* fds, nfds_t n, const struct timespec* timeout, const sigset_t* mask) {
    const int64_t capNs = static_cast<int64_t>(shim::pollCapMs()) * 1000000;
    if (!fastTime() || timeout == nullptr || !shim::validRequest(timeout) || shim::toNs(*timeout) <= capNs ||
        !shim::anySocket(fds, n))
        return SHIM_REAL(ppoll)(fds, n, timeout, mask);
    const int64_t start = shim::realNowNs(CLOCK_MONOTONIC);
    const timespec cap = shim::fromNs(capNs);
    const int r = SHIM_REAL(ppoll)(fds, n, &cap, mask);
    if (r == 0) shim::advance(shim::toNs(*timeout) - (shim::realNowNs(CLOCK_MONOTONIC) - start));
    return r;
}
