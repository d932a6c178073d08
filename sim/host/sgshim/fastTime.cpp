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
#include "sim/serial/serialQuiet.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sysmacros.h>
#include <termios.h>

#include <mutex>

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

// The quiet records of the ports this program has met, where its clock's
// advances are published for the door (serialQuiet.h). Filled under the
// port lock; read without it, as a sleep may come from a signal handler.
constexpr unsigned kClockRecordsMax = 8;
sim::serial::QuietRecord* sClockRecords[kClockRecordsMax] = {};
std::atomic<unsigned> sClockRecordCount{0};

void advance(int64_t ns) {
    if (ns <= 0) return;
    sOffsetNs.fetch_add(ns, std::memory_order_relaxed);
    const unsigned n = sClockRecordCount.load(std::memory_order_acquire);
    for (unsigned i = 0; i < n; ++i)
        sClockRecords[i]->advancedNs.fetch_add(static_cast<uint64_t>(ns), std::memory_order_release);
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

// ---- the emulated debug serial port under fast time (see serialQuiet.h)
namespace {

constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajorLast = 143;
// Real time a quiet port is still watched for bytes already handed to it.
constexpr int kQuietGraceMs = 1;

struct QuietPort {
    unsigned pts = 0;
    sim::serial::QuietRecord* record = nullptr;  // nullptr: no door serves it
    std::atomic<uint64_t> written{0};             // bytes this program wrote to it
    // Bytes of the door's output this program has read or discarded; starts
    // at what the door had sent when this program first met the port.
    std::atomic<uint64_t> consumed{0};
};

std::mutex sQuietLock;
QuietPort sQuietPorts[8];
unsigned sQuietCount = 0;

// The port record of `fd` when it is a pseudo-terminal a door serves.
QuietPort* quietPortOf(int fd) {
    struct stat st {};
    if (fd < 0 || SHIM_REAL(fstat)(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return nullptr;
    const unsigned m = major(st.st_rdev);
    if (m < kPtySlaveMajorFirst || m > kPtySlaveMajorLast) return nullptr;
    const unsigned pts = (m - kPtySlaveMajorFirst) * 256 + minor(st.st_rdev);
    std::lock_guard lock(sQuietLock);
    for (unsigned i = 0; i < sQuietCount; ++i) {
        if (sQuietPorts[i].pts == pts) return sQuietPorts[i].record != nullptr ? &sQuietPorts[i] : nullptr;
    }
    if (sQuietCount == std::size(sQuietPorts)) return nullptr;
    QuietPort& p = sQuietPorts[sQuietCount++];
    p.pts = pts;
    const std::string path = sim::serial::quietRecordPath(pts);
    const int rfd = SHIM_REAL(open)(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (rfd < 0) return nullptr;
    void* map = mmap(nullptr, sim::serial::kQuietRecordBytes, PROT_READ | PROT_WRITE, MAP_SHARED, rfd, 0);
    close(rfd);
    if (map == MAP_FAILED) return nullptr;
    auto* r = static_cast<sim::serial::QuietRecord*>(map);
    // A record left by an emulator that is gone is no one's.
    if (__atomic_load_n(&r->magic, __ATOMIC_ACQUIRE) != sim::serial::kQuietMagic ||
        (kill(r->pid, 0) != 0 && errno != EPERM)) {
        munmap(map, sim::serial::kQuietRecordBytes);
        return nullptr;
    }
    // The door counts from its start; an earlier program on the same port
    // (the one that loaded the bootstrap, say) wrote and read before this one.
    p.written.store(r->taken.load(std::memory_order_relaxed), std::memory_order_relaxed);
    p.consumed.store(r->sent.load(std::memory_order_relaxed), std::memory_order_relaxed);
    p.record = r;
    const unsigned published = sClockRecordCount.load(std::memory_order_relaxed);
    if (published < kClockRecordsMax) {
        sClockRecords[published] = r;
        sClockRecordCount.store(published + 1, std::memory_order_release);
    }
    return &p;
}

// True when the door has taken every byte written to the port and has
// nothing more to send.
bool portQuiet(const QuietPort& p) {
    for (int tries = 0; tries < 4; ++tries) {
        const uint32_t s1 = p.record->seq.load(std::memory_order_acquire);
        if (s1 & 1u) continue;
        const uint64_t taken = p.record->taken.load(std::memory_order_relaxed);
        const uint32_t quiet = p.record->quiet.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (p.record->seq.load(std::memory_order_relaxed) != s1) continue;
        const uint64_t sent = p.record->sent.load(std::memory_order_relaxed);
        return quiet == 1 && taken == p.written.load(std::memory_order_relaxed) &&
               p.consumed.load(std::memory_order_relaxed) >= sent;
    }
    return false;
}

}  // namespace

void noteSerialWrite(int fd, ssize_t n) {
    if (n <= 0 || !fastTime()) return;
    if (QuietPort* p = quietPortOf(fd)) p->written.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
}

void noteSerialRead(int fd, ssize_t n) {
    if (n <= 0 || !fastTime()) return;
    if (QuietPort* p = quietPortOf(fd)) p->consumed.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
}

// Input the program discards counts as consumed: whatever the door had sent
// by then is gone.
void noteSerialInputFlush(int fd) {
    if (!fastTime()) return;
    QuietPort* p = quietPortOf(fd);
    if (p == nullptr) return;
    const uint64_t sent = p->record->sent.load(std::memory_order_relaxed);
    uint64_t seen = p->consumed.load(std::memory_order_relaxed);
    while (seen < sent && !p->consumed.compare_exchange_weak(seen, sent, std::memory_order_relaxed)) {
    }
}

// Output the program discards must first have reached the door, or the
// counts would never meet again: a flush waits (briefly, really) for that.
void settleSerialOutput(int fd) {
    if (!fastTime()) return;
    QuietPort* p = quietPortOf(fd);
    if (p == nullptr) return;
    const int64_t until = realNowNs(CLOCK_MONOTONIC) + 200 * 1000000LL;
    while (p->record->taken.load(std::memory_order_relaxed) < p->written.load(std::memory_order_relaxed) &&
           realNowNs(CLOCK_MONOTONIC) < until) {
        timespec t{0, 200000};
        SHIM_REAL(nanosleep)(&t, nullptr);
    }
}

// A wait for input on a served port: while the door still works it is
// watched in real time; once the door is quiet and nothing has arrived
// within a short grace, nothing will, and the time-out passes on the
// virtual clock. -2: not such a wait.
int serialQuietPoll(pollfd* fds, nfds_t n, int timeout) {
    if (!fastTime() || timeout <= 0 || n != 1 || !(fds[0].events & POLLIN)) return -2;
    QuietPort* p = quietPortOf(fds[0].fd);
    if (p == nullptr) return -2;
    const int64_t start = realNowNs(CLOCK_MONOTONIC);
    const int64_t limit = start + static_cast<int64_t>(timeout) * 1000000;
    for (;;) {
        const bool quiet = portQuiet(*p);
        const int64_t now = realNowNs(CLOCK_MONOTONIC);
        const int64_t left = (limit - now) / 1000000;
        if (left <= 0) return SHIM_REAL(poll)(fds, n, 0);
        const int r = SHIM_REAL(poll)(fds, n, static_cast<int>(std::min<int64_t>(left, quiet ? kQuietGraceMs : 1)));
        if (r != 0) return r;
        if (quiet && portQuiet(*p)) {
            advance(limit - realNowNs(CLOCK_MONOTONIC));
            return 0;
        }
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
    if (const int r = shim::serialQuietPoll(fds, n, timeout); r != -2) return r;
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

SHIM_EXPORT ssize_t write(int fd, const void* buf, size_t n) {
    const ssize_t r = SHIM_REAL(write)(fd, buf, n);
    shim::noteSerialWrite(fd, r);
    return r;
}

SHIM_EXPORT ssize_t read(int fd, void* buf, size_t n) {
    const ssize_t r = SHIM_REAL(read)(fd, buf, n);
    shim::noteSerialRead(fd, r);
    return r;
}

SHIM_EXPORT int tcflush(int fd, int queue) {
    if (queue == TCOFLUSH || queue == TCIOFLUSH) shim::settleSerialOutput(fd);
    const int r = SHIM_REAL(tcflush)(fd, queue);
    if (queue == TCIFLUSH || queue == TCIOFLUSH) shim::noteSerialInputFlush(fd);
    return r;
}
