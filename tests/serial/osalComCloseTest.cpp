// The close of a serial port whose output cannot leave: a peer holding the
// line by flow control keeps the driver's output queue from emptying. The
// driver is played by link-time stand-ins for ioctl(TIOCOUTQ), tcflush and
// tcsetattr on the port under test (a pseudo-terminal's own queue always
// reads empty and never holds a drain); every other descriptor gets the real
// calls. A draining change of settings while the queue is held would wait for
// ever on such a line: the stand-in counts it instead of hanging the test.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cstdarg>
#include <cstdint>
#include <vector>

#include "osal/osalCom.h"
#include "osal/osalTime.h"
#include "ptyPair.h"

namespace {

struct HeldLine {
    int fd = -1;
    int queued = 0;                    // bytes in the driver's output queue
    uint64_t drainsAtMs = UINT64_MAX;  // the peer lets the line go at this virtual time
    int drainingSets = 0;              // settings changes that wait for the queue while it is held
    std::vector<int> setWhen;          // `optional_actions` of every settings change
    int outputFlushes = 0;

    int queuedNow() {
        if (osal_monotonicMs() >= drainsAtMs) queued = 0;
        return queued;
    }
};

HeldLine gLine;

}  // namespace

extern "C" {
int __real_ioctl(int fd, unsigned long request, ...);
int __real_tcflush(int fd, int queue);
int __real_tcsetattr(int fd, int when, const termios* t);

int __wrap_ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (fd == gLine.fd && request == TIOCOUTQ) {
        *static_cast<int*>(argument) = gLine.queuedNow();
        return 0;
    }
    return __real_ioctl(fd, request, argument);
}

int __wrap_tcflush(int fd, int queue) {
    if (fd == gLine.fd && (queue == TCOFLUSH || queue == TCIOFLUSH)) {
        ++gLine.outputFlushes;
        gLine.queued = 0;
    }
    return __real_tcflush(fd, queue);
}

int __wrap_tcsetattr(int fd, int when, const termios* t) {
    if (fd == gLine.fd) {
        gLine.setWhen.push_back(when);
        if (when != TCSANOW && gLine.queuedNow() > 0) {
            ++gLine.drainingSets;
            return -1;
        }
    }
    return __real_tcsetattr(fd, when, t);
}
}

namespace {

const SerialParams k115200{OSAL_SERIAL_BAUD_115200, 8, 1, 0, 0, 0, 0};

TEST(SerialPortCloseHeldLine, ReturnsWhetherOrNotTheOutputLeaves) {
    struct Case {
        const char* name;
        uint64_t drainsAtMs;
        int flushes;  // of what could not leave
    };
    const Case cases[] = {
        {"held for good", UINT64_MAX, 1},
        {"let go within the wait", 300, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        OsalVirtualClock clock;
        OsalScopedClock scope(clock);
        PtyPair pty;
        ASSERT_TRUE(pty.ok());
        SerialPort* port = osal_serialPortOpen(pty.slavePath().c_str());
        ASSERT_NE(port, nullptr);
        ASSERT_EQ(osal_serialPortSetParam(port, &k115200), OSAL_SERIAL_OK);
        gLine = HeldLine{};
        gLine.fd = static_cast<int>(port->descriptor);
        gLine.queued = 64;
        gLine.drainsAtMs = k.drainsAtMs;

        EXPECT_EQ(osal_serialPortClose(port), OSAL_SERIAL_OK);
        EXPECT_EQ(gLine.drainingSets, 0);
        EXPECT_EQ(gLine.setWhen, std::vector<int>{TCSANOW});
        EXPECT_EQ(gLine.outputFlushes, k.flushes);
        // Output that leaves within the wait is given the time it needs.
        if (k.drainsAtMs != UINT64_MAX) {
            EXPECT_GE(clock.monotonicMs(), k.drainsAtMs);
        }
        gLine = HeldLine{};
    }
}

}  // namespace
