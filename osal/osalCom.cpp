#include "osalCom.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

#include "osalCleanup.h"
#include "osalComAttributes.h"
#include "osalTime.h"

int gChipTypeFlag = 0;

namespace {

int sLastStatus = OSAL_SERIAL_OK;

int done(int status) {
    sLastStatus = status;
    return status;
}

// Character devices of the pseudo-terminal slaves (/dev/pts/N).
constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajorLast = 143;

constexpr speed_t kBaudTable[OSAL_SERIAL_BAUD_INDEX_MAX + 1] = {
    B110, B300, B600, B1200, B2400, B4800, B9600, B19200, B38400, B57600, B115200,
};

// The smart CLI console's mode: a silent line there is "nothing yet", not an
// error.
bool lenientMode(const SerialParams& s) { return s.baudIndex == OSAL_SERIAL_BAUD_38400 && s.dataBits == 8; }

bool configured(const SerialPort* port) { return (port->flags & OSAL_SERIAL_FLAG_CONFIGURED) != 0; }

int fdOf(const SerialPort* port) { return static_cast<int>(port->descriptor); }

// Checks shared by reads and writes: null port, never configured, missing
// buffer, zero length, missing count.
int checkTransfer(const SerialPort* port, const void* buffer, uint32_t length, const uint32_t* count) {
    if (port == nullptr) return OSAL_SERIAL_NULL_PORT;
    if (!configured(port)) return OSAL_SERIAL_NOT_CONFIGURED;
    if (buffer == nullptr || length == 0 || count == nullptr) return OSAL_SERIAL_INVALID_ARGUMENT;
    return OSAL_SERIAL_OK;
}

// One driver read: waits at most the inter-read time-out for the first byte
// (through the clock seam, so the wait is virtual under a test clock), then
// takes what has arrived. Returns the byte count, 0 on time-out, -1 when the
// device failed or hung up (readable but nothing to read).
ssize_t driverRead(SerialPort* port, uint8_t* buffer, size_t size) {
    const int ready = osal_waitReadable(fdOf(port), port->readTimeoutTenths * 100u);
    if (ready < 0) return -1;
    if (ready == 0) return 0;
    for (;;) {
        const ssize_t n = read(fdOf(port), buffer, size);
        if (n > 0) return n;
        if (n < 0 && errno == EINTR) continue;
        return -1;
    }
}

ssize_t driverWrite(SerialPort* port, const uint8_t* data, size_t size) {
    for (;;) {
        const ssize_t n = write(fdOf(port), data, size);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

// The read algorithm without the argument checks.
int readBytes(SerialPort* port, uint8_t* buffer, uint32_t length, uint32_t* received) {
    *received = 0;
    while (*received < length) {
        const ssize_t n = driverRead(port, buffer + *received, length - *received);
        if (n > 0) {
            *received += static_cast<uint32_t>(n);
            continue;
        }
        if (*received > 0) return OSAL_SERIAL_OK;  // short read: the count tells
        // Silence is "nothing yet" in lenient mode; a failed or vanished
        // device is a failure in every mode, or a caller polling a dead line
        // would spin without time passing.
        if (n == 0 && lenientMode(port->settings)) return OSAL_SERIAL_OK;
        return OSAL_SERIAL_FAILED;
    }
    return OSAL_SERIAL_OK;
}

// A pseudo-terminal carries whole bytes: it keeps 8 data bits and no parity
// whatever is asked, and the C library then reports the whole setting as
// refused although the rest was applied. Accept that there (the emulator
// stands in for a 7-bit console on one); a real line must take everything.
bool pseudoTerminalTookTheRest(int fd, const termios& wanted) {
    struct stat st {};
    if (errno != EINVAL || fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const unsigned m = major(st.st_rdev);
    if (m < kPtySlaveMajorFirst || m > kPtySlaveMajorLast) return false;
    termios applied{};
    if (tcgetattr(fd, &applied) != 0) return false;
    constexpr tcflag_t kByteFormat = CSIZE | PARENB | PARODD;
    return (applied.c_cflag & ~kByteFormat) == (wanted.c_cflag & ~kByteFormat) &&
           cfgetospeed(&applied) == cfgetospeed(&wanted) && applied.c_iflag == wanted.c_iflag &&
           applied.c_cc[VTIME] == wanted.c_cc[VTIME] && applied.c_cc[VMIN] == wanted.c_cc[VMIN];
}

}  // namespace

int osal_serialBuildAttributes(const SerialParams* params, const termios* current, uint8_t readTimeoutTenths,
                               termios* out) {
    // Raw mode from scratch; only the control characters and the line
    // discipline survive.
    termios t{};
    t.c_line = current->c_line;
    for (size_t i = 0; i < NCCS; ++i) t.c_cc[i] = current->c_cc[i];
    t.c_iflag = IGNBRK | IGNPAR;
    t.c_oflag = 0;
    t.c_lflag = 0;
    t.c_cflag = CREAD | CLOCAL;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = readTimeoutTenths;

    if (params->baudIndex > OSAL_SERIAL_BAUD_INDEX_MAX) return OSAL_SERIAL_INVALID_ARGUMENT;
    cfsetispeed(&t, kBaudTable[params->baudIndex]);
    cfsetospeed(&t, kBaudTable[params->baudIndex]);

    switch (params->dataBits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    case 8: t.c_cflag |= CS8; break;
    default: return OSAL_SERIAL_INVALID_ARGUMENT;
    }
    switch (params->stopBits) {
    case 1: break;
    case 2: t.c_cflag |= CSTOPB; break;
    default: return OSAL_SERIAL_INVALID_ARGUMENT;
    }
    switch (params->parity) {
    case 0: break;
    case 1: t.c_cflag |= PARENB | PARODD; t.c_iflag |= INPCK; break;
    case 2: t.c_cflag |= PARENB; t.c_iflag |= INPCK; break;
    default: return OSAL_SERIAL_INVALID_ARGUMENT;
    }
    switch (params->flowControl) {
    case 0: break;
    case 1: t.c_iflag |= IXON | IXOFF; break;
    case 2: t.c_cflag |= CRTSCTS; break;
    default: return OSAL_SERIAL_INVALID_ARGUMENT;
    }
    *out = t;
    return OSAL_SERIAL_OK;
}

SerialPort* osal_serialPortOpen(const char* path) {
    if (path == nullptr) {
        done(OSAL_SERIAL_INVALID_ARGUMENT);
        return nullptr;
    }
    const int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        done(e == ENOENT ? OSAL_SERIAL_NO_DEVICE
             : (e == EACCES || e == EPERM) ? OSAL_SERIAL_ACCESS_DENIED
                                           : OSAL_SERIAL_FAILED);
        return nullptr;
    }
    auto* port = new (std::nothrow) SerialPort{};
    if (port == nullptr) {
        close(fd);
        done(OSAL_SERIAL_NO_MEMORY);
        return nullptr;
    }
    port->descriptor = fd;
    port->cleanupSlot = -1;
    port->hasOpenedSettings = tcgetattr(fd, &port->openedSettings) == 0;
    if (port->hasOpenedSettings) port->cleanupSlot = osal_cleanupAddTerminal(fd, port->openedSettings);
    done(OSAL_SERIAL_OK);
    return port;
}

int osal_serialPortSetParam(SerialPort* port, const SerialParams* params) {
    if (port == nullptr) return done(OSAL_SERIAL_NULL_PORT);
    if (params == nullptr) return done(OSAL_SERIAL_INVALID_ARGUMENT);
    const SerialParams previous = port->settings;
    // Any failure leaves the stored settings zeroed, the configured bit as it was.
    auto fail = [port](int status) {
        port->settings = SerialParams{};
        return done(status);
    };

    termios current{};
    if (tcgetattr(fdOf(port), &current) != 0) {
        std::fputs("\n\nERROR: Failed reading the tc attribute structure", stdout);
        return fail(OSAL_SERIAL_FAILED);
    }
    // The console that was in lenient mode answers faster: 2 tenths after it,
    // 3 tenths otherwise (and always on the first configuration).
    const uint8_t tenths = lenientMode(previous) ? 2 : 3;
    termios t{};
    if (const int s = osal_serialBuildAttributes(params, &current, tenths, &t); s != OSAL_SERIAL_OK) return fail(s);

    tcflush(fdOf(port), TCIFLUSH);
    if (tcsetattr(fdOf(port), TCSANOW, &t) != 0 && !pseudoTerminalTookTheRest(fdOf(port), t)) {
        std::fputs("\n\nERROR: Failed setting the tc attribute structure", stdout);
        return fail(OSAL_SERIAL_FAILED);
    }
    port->settings = *params;
    port->readTimeoutTenths = tenths;
    port->flags |= OSAL_SERIAL_FLAG_CONFIGURED;
    return done(OSAL_SERIAL_OK);
}

int osal_serialPortRead(SerialPort* port, uint8_t* buffer, uint32_t length, uint32_t* received) {
    if (received != nullptr) *received = 0;
    if (const int s = checkTransfer(port, buffer, length, received); s != OSAL_SERIAL_OK) return done(s);
    return done(readBytes(port, buffer, length, received));
}

int osal_serialPortWrite(SerialPort* port, const uint8_t* data, uint32_t length, uint32_t* written,
                         int byteByByte) {
    if (written != nullptr) *written = 0;
    if (const int s = checkTransfer(port, data, length, written); s != OSAL_SERIAL_OK) return done(s);
    const SerialParams& s = port->settings;
    int status = OSAL_SERIAL_OK;
    if (byteByByte != 0 && length > 1) {
        for (uint32_t i = 0; i < length; ++i) {
            if (driverWrite(port, data + i, 1) != 1) {
                status = OSAL_SERIAL_FAILED;
                break;
            }
            ++*written;
            if (s.charDelay != 0) osal_sleepUs(s.charDelay);
        }
    } else {
        const ssize_t n = driverWrite(port, data, length);
        *written = n > 0 ? static_cast<uint32_t>(n) : 0;
        if (*written != length) status = OSAL_SERIAL_FAILED;
    }
    if (s.writeDelay != 0) osal_sleepUs(s.writeDelay);
    return done(status);
}

int osal_serialComDbgPortWrite(SerialPort* port, const uint8_t* data, uint32_t length,
                               uint32_t* echoed, int waitPromptAfterError) {
    if (echoed != nullptr) *echoed = 0;
    if (const int s = checkTransfer(port, data, length, echoed); s != OSAL_SERIAL_OK) return done(s);
    const bool lenient = lenientMode(port->settings);

    // Each character alone, its echo read back (the console echoes every one).
    bool error = false;
    uint32_t sent = 0;
    for (uint32_t i = 0; i < length; ++i) {
        if (driverWrite(port, data + i, 1) != 1) {
            error = true;
            break;
        }
        ++sent;
        if (gChipTypeFlag != 0) continue;
        uint8_t echo = 0;
        uint32_t got = 0;
        if (readBytes(port, &echo, 1, &got) != OSAL_SERIAL_OK) {
            error = true;
            break;
        }
        if (got == 1 && echo == data[i]) ++*echoed;
    }
    // A chip that does not echo does not prompt either.
    if (gChipTypeFlag != 0) return done(sent == length ? OSAL_SERIAL_OK : OSAL_SERIAL_FAILED);
    if (error && waitPromptAfterError == 0) return done(OSAL_SERIAL_FAILED);

    // Skip the answer up to the prompt: "#", or "% " (the space consumed too).
    // Silence ends the wait: at once outside lenient mode, at the fifth
    // silent read in it. A console that keeps talking (a line picking up
    // noise, a stuck answer) ends it too: the monitor's longest answer is a
    // few dozen characters, so its time and a count of characters bound it
    // (the count so that it ends on any clock).
    constexpr int kLenientSilentReads = 5;
    int silent = 0;
    const uint64_t deadline = osal_monotonicMs() + OSAL_DBG_PROMPT_WAIT_MS;
    for (uint32_t skipped = 0;; ++skipped) {
        if (skipped >= OSAL_DBG_PROMPT_MAX_CHARS || osal_monotonicMs() >= deadline) return done(OSAL_SERIAL_FAILED);
        uint8_t c = 0;
        uint32_t got = 0;
        if (readBytes(port, &c, 1, &got) != OSAL_SERIAL_OK || got == 0) {
            if (!lenient || ++silent >= kLenientSilentReads) return done(OSAL_SERIAL_FAILED);
            continue;
        }
        if (c == '#') break;
        if (c == '%') {
            if (!error) {
                for (int i = 0; i < 5; ++i) {
                    if (readBytes(port, &c, 1, &got) != OSAL_SERIAL_OK || got == 0 || c == ' ') break;
                }
            }
            break;
        }
    }
    if (error) return done(OSAL_SERIAL_FAILED);
    return done(*echoed == length ? OSAL_SERIAL_OK : OSAL_SERIAL_FAILED);
}

int osal_serialPortEmptyBuffer(SerialPort* port, int which) {
    if (port == nullptr || which == 0) return done(OSAL_SERIAL_INVALID_ARGUMENT);
    // Odd: output not yet sent; even: input not yet read. The driver's
    // answer does not matter to the callers.
    tcflush(fdOf(port), (which % 2) != 0 ? TCOFLUSH : TCIFLUSH);
    return done(OSAL_SERIAL_OK);
}

int osal_serialPortClearError(SerialPort* port) {
    return done(port == nullptr ? OSAL_SERIAL_INVALID_ARGUMENT : OSAL_SERIAL_OK);
}

int osal_serialPortGetLastStatus() { return sLastStatus; }

void osal_serialPortSleep(uint32_t microseconds) { osal_sleepUs(microseconds); }

namespace {

// How long a close lets what was written leave the line. A peer that holds
// the line (XON/XOFF or RTS/CTS) must not keep the close waiting for ever,
// as a draining change of settings would.
constexpr uint64_t kCloseDrainMs = 2000;
constexpr uint32_t kCloseDrainPollMs = 10;

// Waits until the driver's output queue is empty or the time is up; what is
// still queued then is thrown away.
void drainForClose(int fd) {
    const uint64_t giveUp = osal_monotonicMs() + kCloseDrainMs;
    for (;;) {
        int queued = 0;
        if (ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0) return;
        if (osal_monotonicMs() >= giveUp) break;
        osal_sleepMs(kCloseDrainPollMs);
    }
    tcflush(fd, TCOFLUSH);
}

}  // namespace

int osal_serialPortClose(SerialPort* port) {
    if (port == nullptr) return done(OSAL_SERIAL_INVALID_ARGUMENT);
    // The line goes back to what it was before this program set it (once
    // what was written has left, or could not within the bound), and the
    // signal cleanup forgets it before the descriptor goes.
    if (port->descriptor >= 0 && port->hasOpenedSettings) {
        drainForClose(fdOf(port));
        tcsetattr(fdOf(port), TCSANOW, &port->openedSettings);
    }
    osal_cleanupRemoveTerminal(port->cleanupSlot);
    port->cleanupSlot = -1;
    if (port->descriptor >= 0 && close(fdOf(port)) != 0) {
        // Linux releases the descriptor even when close reports an error:
        // forget it so a second close cannot hit a reused number.
        port->descriptor = -1;
        return done(OSAL_SERIAL_FAILED);
    }
    delete port;
    return done(OSAL_SERIAL_OK);
}
