// The one seam through which the program sleeps, reads clocks and waits for
// a peer. The product always uses the system clock; a test may install a
// virtual clock in-process, and the emulator harness (an LD_PRELOAD layer) may
// speed up the underlying clock_nanosleep/clock_gettime/poll calls. Nothing in
// the product waits or reads time by any other route.
#pragma once

#include <cstdint>
#include <ctime>

class OsalClock {
public:
    virtual ~OsalClock() = default;
    // Milliseconds on a clock that never goes back.
    virtual uint64_t monotonicMs() = 0;
    virtual void sleepMs(uint32_t ms) = 0;
    // Short pauses of the serial consoles (per character, per write). A clock
    // without finer resolution rounds up to whole milliseconds.
    virtual void sleepUs(uint32_t us) { sleepMs((us + 999) / 1000); }
    // Seconds since the epoch, for local-time stamps.
    virtual std::time_t wallTime() = 0;
    // Waits until `fd` is readable or `timeoutMs` passes. Returns 1 when
    // readable (or at end of file / error condition, which a read will then
    // report), 0 on time-out, -1 on a poll failure.
    virtual int waitReadable(int fd, uint32_t timeoutMs) = 0;
};

// The clock in use (the system clock unless a test installed another).
OsalClock& osal_clock();
// Installs `clock`; nullptr restores the system clock. The caller keeps
// ownership and must restore before `clock` is destroyed.
void osal_setClock(OsalClock* clock);

inline uint64_t osal_monotonicMs() { return osal_clock().monotonicMs(); }
inline void osal_sleepMs(uint32_t ms) { osal_clock().sleepMs(ms); }
inline void osal_sleepUs(uint32_t us) { osal_clock().sleepUs(us); }
inline int osal_waitReadable(int fd, uint32_t timeoutMs) {
    return osal_clock().waitReadable(fd, timeoutMs);
}
// Local time of the clock in use.
std::tm osal_localTime();

// A clock for tests: sleeps return at once and advance the clock; waits for a
// peer poll for real but for at most `realWaitCapMs`, and a time-out advances
// the clock by the full requested time. Wall time starts at `start`.
class OsalVirtualClock : public OsalClock {
public:
    explicit OsalVirtualClock(std::time_t start = 0, uint32_t realWaitCapMs = 1000)
        : wallStart_(start), realWaitCapMs_(realWaitCapMs) {}
    uint64_t monotonicMs() override { return nowUs_ / 1000; }
    void sleepMs(uint32_t ms) override { sleepUs64(uint64_t{ms} * 1000); }
    void sleepUs(uint32_t us) override { sleepUs64(us); }
    std::time_t wallTime() override { return wallStart_ + static_cast<std::time_t>(nowUs_ / 1'000'000); }
    int waitReadable(int fd, uint32_t timeoutMs) override;
    uint64_t sleptMs() const { return sleptUs_ / 1000; }
    uint64_t sleptUs() const { return sleptUs_; }
    void advanceMs(uint64_t ms) { nowUs_ += ms * 1000; }

private:
    std::time_t wallStart_;
    uint32_t realWaitCapMs_;
    void sleepUs64(uint64_t us) { nowUs_ += us; sleptUs_ += us; }

    uint64_t nowUs_ = 0;
    uint64_t sleptUs_ = 0;
};

// Installs a clock for the lifetime of a scope and puts back the clock that
// was in use before (so scopes nest).
class OsalScopedClock {
public:
    explicit OsalScopedClock(OsalClock& clock) : previous_(&osal_clock()) { osal_setClock(&clock); }
    ~OsalScopedClock() { osal_setClock(previous_); }
    OsalScopedClock(const OsalScopedClock&) = delete;
    OsalScopedClock& operator=(const OsalScopedClock&) = delete;

private:
    OsalClock* previous_;
};
