// The serial port layer against a pseudo-terminal, on a virtual clock: the
// read time-outs and console pauses are checked as virtual time, never as
// elapsed time.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>

#include <cstring>
#include <string>

#include "osal/osalCom.h"
#include "osal/osalComAttributes.h"
#include "osal/osalTime.h"
#include "ptyPair.h"

namespace {

// Field order, as the cases below bear out: baud index, data bits, stop bits, parity, flow
// control, delay after each character, delay after each write. Both delays are in microseconds and
// zero here, so tests using these constants spend virtual time on read time-outs alone.
constexpr SerialParams k115200{OSAL_SERIAL_BAUD_115200, 8, 1, 0, 0, 0, 0};
constexpr SerialParams k38400{OSAL_SERIAL_BAUD_38400, 8, 1, 0, 0, 0, 0};
// Same speed as k38400 but 7 data bits. That one difference takes it out of the lenient mode, so a
// silent read fails here where it succeeds for k38400.
constexpr SerialParams kDebugConsole{OSAL_SERIAL_BAUD_38400, 7, 1, 0, 0, 0, 0};

// Restores the echo switch whatever a test did with it.
struct ChipTypeFlagGuard {
    // The flag is a global that outlives the test. A destructor puts it back even when a fatal
    // assertion returns from the test body early.
    ~ChipTypeFlagGuard() { gChipTypeFlag = 0; }
};

// Gives each test an open but unconfigured port on a fresh pseudo-terminal, with time faked. Tests
// call configure() first, queue the far side's bytes with arrive(), run the port call, then look
// at sent(), attributes() or the clock.
class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes the framework skip the test body, so the tests may use
        // the port without a null check.
        ASSERT_TRUE(pty_.ok());
        port_.reset(osal_serialPortOpen(pty_.slavePath().c_str()));
        ASSERT_NE(port_, nullptr);
    }

    SerialPort* port() { return port_.get(); }

    // A failed assertion returns from this helper only; the calling test goes on to its next line.
    void configure(const SerialParams& p) { ASSERT_EQ(osal_serialPortSetParam(port(), &p), OSAL_SERIAL_OK); }

    // Reads the settings back from the kernel rather than from the port's own copy, so a test sees
    // what was really applied. The expectation is non-fatal because ASSERT macros cannot be used
    // in a function that returns a value.
    termios attributes() {
        termios t{};
        EXPECT_EQ(tcgetattr(static_cast<int>(port()->descriptor), &t), 0);
        return t;
    }

    // The expander's bytes, already handed to the program's side.
    void arrive(const std::string& bytes) {
        // The wait is on the port's side: a read made before the bytes got through would count as
        // silence, and the test would depend on scheduling.
        ASSERT_TRUE(pty_.send(bytes));
        ASSERT_TRUE(waitForInput(static_cast<int>(port()->descriptor)));
    }

    // Takes the port's output off the line, so each call returns only what was written since the
    // one before. The table tests rely on this to compare row by row.
    std::string sent() {
        const auto v = pty_.drain();
        return std::string(v.begin(), v.end());
    }

    // Declaration order matters from here on. The clock must exist before the scope that installs
    // it, and destruction runs in reverse: the port goes first, while its pseudo-terminal and the
    // virtual clock are still there.
    OsalVirtualClock clock_{0, 100};
    OsalScopedClock scope_{clock_};
    ChipTypeFlagGuard flagGuard_;
    PtyPair pty_;
    OsalSerialPortPtr port_;
};

// Every failed open returns null, so the reason can only be had from the last status. The four
// paths give four different reasons.
TEST(SerialPortOpen, FailuresSayWhy) {
    EXPECT_EQ(osal_serialPortOpen(nullptr), nullptr);
    EXPECT_EQ(osal_serialPortGetLastStatus(), OSAL_SERIAL_INVALID_ARGUMENT);
    EXPECT_EQ(osal_serialPortOpen("/dev/trivane-no-such-port"), nullptr);
    EXPECT_EQ(osal_serialPortGetLastStatus(), OSAL_SERIAL_NO_DEVICE);
    // A read-only kernel setting refuses writers, root included.
    EXPECT_EQ(osal_serialPortOpen("/proc/sys/kernel/osrelease"), nullptr);
    EXPECT_EQ(osal_serialPortGetLastStatus(), OSAL_SERIAL_ACCESS_DENIED);
    EXPECT_EQ(osal_serialPortOpen("/proc"), nullptr);  // a directory: some other failure
    EXPECT_EQ(osal_serialPortGetLastStatus(), OSAL_SERIAL_FAILED);
}

// Opening must not count as configuring: flags and baud index stay zero until settings are
// applied. For the last check, tcgetsid gives -1 when the terminal is not the caller's controlling
// one, which differs from the process's own session.
TEST(SerialPortOpen, OpensUnconfiguredWithoutBecomingControllingTerminal) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    OsalSerialPortPtr port(osal_serialPortOpen(pty.slavePath().c_str()));
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(osal_serialPortGetLastStatus(), OSAL_SERIAL_OK);
    EXPECT_EQ(port->flags, 0u);
    EXPECT_EQ(port->settings.baudIndex, 0u);
    const int fd = static_cast<int>(port->descriptor);
    // Close-on-exec keeps a child program from inheriting the line and holding it open.
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    // With O_NONBLOCK set, a read on an empty line would return at once and VTIME would have no
    // effect.
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    // The test process has no controlling terminal of this pseudo-terminal.
    EXPECT_NE(tcgetsid(fd), getsid(0));
}

// Pins the order of the checks: null port, then not configured, then bad arguments. Callers can
// tell the cases apart only while that order holds.
TEST(SerialPortChecks, NullPortUnconfiguredPortAndBadArguments) {
    uint8_t b[4] = {};
    // A value no call here would produce, so the zero below shows that the count is cleared even
    // when the port is null.
    uint32_t n = 99;
    EXPECT_EQ(osal_serialPortRead(nullptr, b, 4, &n), OSAL_SERIAL_NULL_PORT);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(osal_serialPortWrite(nullptr, b, 4, &n, 0), OSAL_SERIAL_NULL_PORT);
    EXPECT_EQ(osal_serialComDbgPortWrite(nullptr, b, 4, &n, 0), OSAL_SERIAL_NULL_PORT);
    EXPECT_EQ(osal_serialPortSetParam(nullptr, &k38400), OSAL_SERIAL_NULL_PORT);
    EXPECT_EQ(osal_serialPortGetLastStatus(), OSAL_SERIAL_NULL_PORT);
    // These three report a null port as an invalid argument, unlike the transfers and the
    // parameter call above.
    EXPECT_EQ(osal_serialPortEmptyBuffer(nullptr, 2), OSAL_SERIAL_INVALID_ARGUMENT);
    EXPECT_EQ(osal_serialPortClearError(nullptr), OSAL_SERIAL_INVALID_ARGUMENT);
    EXPECT_EQ(osal_serialPortClose(nullptr), OSAL_SERIAL_INVALID_ARGUMENT);

    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    OsalSerialPortPtr port(osal_serialPortOpen(pty.slavePath().c_str()));
    ASSERT_NE(port, nullptr);
    // Never configured: transfers refuse before looking at their arguments.
    EXPECT_EQ(osal_serialPortRead(port.get(), b, 4, &n), OSAL_SERIAL_NOT_CONFIGURED);
    EXPECT_EQ(osal_serialPortWrite(port.get(), b, 4, &n, 0), OSAL_SERIAL_NOT_CONFIGURED);
    // The length of 0 is itself invalid, yet the answer is "not configured", which shows which
    // check comes first.
    EXPECT_EQ(osal_serialComDbgPortWrite(port.get(), b, 0, &n, 0), OSAL_SERIAL_NOT_CONFIGURED);
    // Clearing errors needs no configuration. The two calls after it likewise get as far as
    // judging their arguments.
    EXPECT_EQ(osal_serialPortClearError(port.get()), OSAL_SERIAL_OK);
    EXPECT_EQ(osal_serialPortEmptyBuffer(port.get(), 0), OSAL_SERIAL_INVALID_ARGUMENT);
    EXPECT_EQ(osal_serialPortSetParam(port.get(), nullptr), OSAL_SERIAL_INVALID_ARGUMENT);

    ASSERT_EQ(osal_serialPortSetParam(port.get(), &k115200), OSAL_SERIAL_OK);
    // From here each call has exactly one bad argument, so each refusal can be put down to that
    // argument.
    EXPECT_EQ(osal_serialPortRead(port.get(), nullptr, 4, &n), OSAL_SERIAL_INVALID_ARGUMENT);
    EXPECT_EQ(osal_serialPortRead(port.get(), b, 0, &n), OSAL_SERIAL_INVALID_ARGUMENT);
    EXPECT_EQ(osal_serialPortRead(port.get(), b, 4, nullptr), OSAL_SERIAL_INVALID_ARGUMENT);
    EXPECT_EQ(osal_serialPortWrite(port.get(), static_cast<const uint8_t*>(nullptr), 4, &n, 0), OSAL_SERIAL_INVALID_ARGUMENT);
    EXPECT_EQ(osal_serialPortWrite(port.get(), b, 0, &n, 1), OSAL_SERIAL_INVALID_ARGUMENT);
    EXPECT_EQ(osal_serialComDbgPortWrite(port.get(), b, 4, nullptr, 0), OSAL_SERIAL_INVALID_ARGUMENT);
    EXPECT_EQ(pty.drain(), std::vector<uint8_t>{});  // nothing went out
}

// Each configuration and the terminal attributes it must leave.
struct AttributeCase {
    const char* name;
    SerialParams params;
    speed_t speed;
    // The CSIZE bits expected in c_cflag, such as CS7 for 7 data bits.
    tcflag_t size;
    bool twoStop;
    int parity;  // 0 none, 1 odd, 2 even
    int flow;    // 0 none, 1 XON/XOFF, 2 RTS/CTS
};

// Expected values are written out, not computed from the parameters. For example {0, 5, 2, 1, ...}
// is baud index 0, 5 data bits, 2 stop bits and odd parity, which must give B110, CS5, CSTOPB and
// PARODD. The delays in the first two rows have no termios counterpart; they matter only where the
// stored settings are compared.
const AttributeCase kAttributeCases[] = {
    {"smart CLI 38400 8N1", {8, 8, 1, 0, 0, 0, 20000}, B38400, CS8, false, 0, 0},
    {"debug console 38400 7N1", {8, 7, 1, 0, 0, 10000, 0}, B38400, CS7, false, 0, 0},
    {"110 baud 5 bits odd two stop", {0, 5, 2, 1, 0, 0, 0}, B110, CS5, true, 1, 0},
    {"9600 6 bits even XON/XOFF", {6, 6, 1, 2, 1, 0, 0}, B9600, CS6, false, 2, 1},
    {"115200 8N1 RTS/CTS", {10, 8, 1, 0, 2, 0, 0}, B115200, CS8, false, 0, 2},
    {"57600 8N1", {9, 8, 1, 0, 0, 0, 0}, B57600, CS8, false, 0, 0},
};

// Pass false for byteFormatToo on a pseudo-terminal, whose kernel driver overrides character size
// and parity. INPCK is an input flag and survives there, so it is checked either way.
void expectAttributes(const AttributeCase& c, const termios& t, bool byteFormatToo) {
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    if (byteFormatToo) {
        EXPECT_EQ(t.c_cflag & CSIZE, c.size);
        EXPECT_EQ((t.c_cflag & PARENB) != 0, c.parity != 0);
        EXPECT_EQ((t.c_cflag & PARODD) != 0, c.parity == 1);
    }
    EXPECT_EQ((t.c_iflag & INPCK) != 0, c.parity != 0);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStop);
    EXPECT_EQ((t.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF), c.flow == 1);
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.flow == 2);
    // CREAD turns the receiver on. CLOCAL makes the driver ignore the modem control lines, so a
    // cable without carrier detect still works.
    EXPECT_NE(t.c_cflag & CREAD, 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_NE(t.c_iflag & IGNBRK, 0u);
    // Together with INPCK this drops a byte with a parity error instead of passing it on as a zero
    // byte.
    EXPECT_NE(t.c_iflag & IGNPAR, 0u);
    // Carriage returns, line feeds and the eighth bit must come through unchanged, because echoes
    // and prompts are compared byte by byte.
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | BRKINT), 0u);
    EXPECT_EQ(t.c_oflag, 0u);
    EXPECT_EQ(t.c_lflag, 0u);  // no echo, no signals, not canonical
    // With VMIN at 0 a read may return nothing once VTIME runs out. A higher value could block for
    // ever on a silent line.
    EXPECT_EQ(t.c_cc[VMIN], 0);
}

TEST(SerialAttributes, BuiltFromScratchKeepingOnlyControlCharacters) {
    termios current{};
    // Any flag the builder merely copied from the current settings would show up as a bit that
    // should be clear.
    std::memset(&current, 0xff, sizeof current);  // every flag set before
    // This and the interrupt character differ from the 0xff fill, so finding them in the result
    // shows they were carried over.
    current.c_line = 3;
    current.c_cc[VINTR] = 0x7;
    for (const auto& c : kAttributeCases) {
        SCOPED_TRACE(c.name);
        termios t{};
        // The 3 is the inter-read time-out in tenths of a second; it must come out as VTIME.
        ASSERT_EQ(osal_serialBuildAttributes(&c.params, &current, 3, &t), OSAL_SERIAL_OK);
        expectAttributes(c, t, true);
        EXPECT_EQ(t.c_cc[VTIME], 3);
        EXPECT_EQ(t.c_line, 3);
        EXPECT_EQ(t.c_cc[VINTR], 0x7);
    }
}

TEST_F(SerialPortTest, ConfigurationAppliesTheAttributes) {
    // A pseudo-terminal keeps 8 data bits and no parity whatever is asked;
    // the rest must be applied, and 7-bit settings must still succeed there.
    for (const auto& c : kAttributeCases) {
        SCOPED_TRACE(c.name);
        configure(c.params);
        expectAttributes(c, attributes(), false);
        // The whole structure is compared, so the delays, which the terminal cannot hold, must be
        // stored with the port as well.
        EXPECT_EQ(std::memcmp(&port()->settings, &c.params, sizeof c.params), 0);
        EXPECT_EQ(port()->flags & OSAL_SERIAL_FLAG_CONFIGURED, OSAL_SERIAL_FLAG_CONFIGURED);
    }
}

// The time-out is chosen from the settings stored before the call, not from the new ones: 2 tenths
// if those were 38400 with 8 data bits, otherwise 3. A change of mode therefore shows in VTIME one
// call late.
TEST_F(SerialPortTest, InterReadTimeOutFollowsTheSettingsInForceBefore) {
    configure(k38400);  // first after open: 3 tenths, even for 38400 8N1
    EXPECT_EQ(attributes().c_cc[VTIME], 3);
    configure(k38400);  // from 38400 with 8 data bits
    EXPECT_EQ(attributes().c_cc[VTIME], 2);
    configure(k115200);  // from 38400 8N1 still
    EXPECT_EQ(attributes().c_cc[VTIME], 2);
    configure(k115200);
    EXPECT_EQ(attributes().c_cc[VTIME], 3);
    // Needed only as the "before" of the next call: same speed, but 7 data bits, so the shorter
    // time-out must not apply.
    configure(kDebugConsole);
    configure(k38400);  // 7 data bits before
    EXPECT_EQ(attributes().c_cc[VTIME], 3);
}

TEST_F(SerialPortTest, SettingOutOfRangeFailsAndZeroesStoredSettings) {
    struct Bad {
        const char* name;
        SerialParams params;
    };
    // Each row spoils a single field of a valid 38400 8N1 setting, using values just outside the
    // accepted range; baud index 10 still works, 11 does not.
    const Bad cases[] = {
        {"data bits 9", {8, 9, 1, 0, 0, 0, 0}},  {"data bits 4", {8, 4, 1, 0, 0, 0, 0}},
        {"stop bits 3", {8, 8, 3, 0, 0, 0, 0}},  {"stop bits 0", {8, 8, 0, 0, 0, 0, 0}},
        {"parity 3", {8, 8, 1, 3, 0, 0, 0}},     {"flow control 3", {8, 8, 1, 0, 3, 0, 0}},
        {"baud index 11", {11, 8, 1, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Repeated for every row because the failed call before it left the stored settings
        // zeroed.
        configure(k38400);
        EXPECT_EQ(osal_serialPortSetParam(port(), &c.params), OSAL_SERIAL_INVALID_ARGUMENT);
        EXPECT_EQ(osal_serialPortGetLastStatus(), OSAL_SERIAL_INVALID_ARGUMENT);
        const SerialParams zero{};
        EXPECT_EQ(std::memcmp(&port()->settings, &zero, sizeof zero), 0);
        // Still configured: the device kept its previous attributes.
        EXPECT_EQ(port()->flags & OSAL_SERIAL_FLAG_CONFIGURED, OSAL_SERIAL_FLAG_CONFIGURED);
        // The device and the stored copy now disagree: the line still runs at 38400 while the copy
        // reads all zero.
        const termios t = attributes();
        EXPECT_EQ(cfgetospeed(&t), B38400);
    }
    // The zeroed copy no longer counts as the lenient mode: next time-out 3 tenths.
    configure(k38400);
    EXPECT_EQ(attributes().c_cc[VTIME], 3);
}

TEST_F(SerialPortTest, ConfigurationFailsOnSomethingThatIsNoTerminal) {
    // Opens without trouble, since opening does not ask for a terminal. The attribute read is what
    // fails.
    OsalSerialPortPtr file(osal_serialPortOpen("/dev/null"));
    ASSERT_NE(file, nullptr);
    // Capture has to start before the call, as the message goes straight to standard output.
    testing::internal::CaptureStdout();
    EXPECT_EQ(osal_serialPortSetParam(file.get(), &k38400), OSAL_SERIAL_FAILED);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n\nERROR: Failed reading the tc attribute structure");
    // The configured flag must stay clear after the failure, which is why the read below is
    // refused.
    EXPECT_EQ(file->flags, 0u);
    uint8_t b = 0;
    uint32_t n = 0;
    EXPECT_EQ(osal_serialPortRead(file.get(), &b, 1, &n), OSAL_SERIAL_NOT_CONFIGURED);
}

TEST_F(SerialPortTest, ConfigurationDiscardsPendingInput) {
    configure(k115200);
    arrive("stale");
    // Applying the same settings again still throws away unread input, so the read that follows
    // finds silence, which is a failure at this speed.
    configure(k115200);
    uint8_t b[8];
    uint32_t n = 9;
    EXPECT_EQ(osal_serialPortRead(port(), b, sizeof b, &n), OSAL_SERIAL_FAILED);
    EXPECT_EQ(n, 0u);
}

// The current settings decide whether silence is an error, while the settings before them decide
// how long it takes. For 38400 after 115200 that means success after 3 tenths (300 ms); for 38400
// after 38400, success after 2 tenths (200 ms).
TEST_F(SerialPortTest, SilentLineFailsExceptInLenientMode) {
    struct Case {
        const char* name;
        SerialParams first;
        SerialParams then;
        int status;
        uint64_t waitedMs;
    };
    const Case cases[] = {
        {"115200 8N1", k115200, k115200, OSAL_SERIAL_FAILED, 300},
        {"57600 8N1", k115200, {9, 8, 1, 0, 0, 0, 0}, OSAL_SERIAL_FAILED, 300},
        {"debug console 38400 7N1", k115200, kDebugConsole, OSAL_SERIAL_FAILED, 300},
        {"38400 8N1 after 115200", k115200, k38400, OSAL_SERIAL_OK, 300},
        {"38400 8N1 again", k38400, k38400, OSAL_SERIAL_OK, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.first);
        configure(c.then);
        uint8_t b[16];
        uint32_t n = 7;
        // Taken after both configurations, so only the read's own wait is measured.
        const uint64_t before = osal_monotonicMs();
        EXPECT_EQ(osal_serialPortRead(port(), b, sizeof b, &n), c.status);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(osal_monotonicMs() - before, c.waitedMs);
    }
}

TEST_F(SerialPortTest, ReadReturnsWhatArrivedBeforeSilence) {
    configure(k115200);
    arrive("abcd");
    uint8_t b[10] = {};
    uint32_t n = 0;
    // Asked for 10 bytes, the read gets 4 and then silence. Having some bytes makes it a success
    // with a short count.
    EXPECT_EQ(osal_serialPortRead(port(), b, 10, &n), OSAL_SERIAL_OK);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), n), "abcd");

    // Exactly what was asked for: no wait for more, the rest stays.
    arrive("0123456789");
    EXPECT_EQ(osal_serialPortRead(port(), b, 6, &n), OSAL_SERIAL_OK);
    EXPECT_EQ(n, 6u);
    const uint64_t before = osal_monotonicMs();
    EXPECT_EQ(osal_serialPortRead(port(), b, 4, &n), OSAL_SERIAL_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), n), "6789");
    // The four bytes left over fill the request exactly, so no time-out is spent.
    EXPECT_EQ(osal_monotonicMs(), before);
}

TEST_F(SerialPortTest, VanishedDeviceFailsEvenInLenientMode) {
    configure(k38400);
    // The second call gives the shorter lenient time-out. In this mode silence would be a success,
    // so the failure below can only come from the hang-up.
    configure(k38400);
    pty_.closeMaster();  // the adapter is gone: the line hangs up
    uint8_t b[4];
    uint32_t n = 5;
    EXPECT_EQ(osal_serialPortRead(port(), b, 4, &n), OSAL_SERIAL_FAILED);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(osal_serialPortWrite(port(), b, 4, &n, 0), OSAL_SERIAL_FAILED);
    EXPECT_EQ(n, 0u);
}

TEST_F(SerialPortTest, WritePausesAfterCharactersAndAfterTheWrite) {
    struct Case {
        const char* name;
        std::string data;
        int byteByByte;
        uint32_t charDelay;
        uint32_t writeDelay;
        uint64_t sleptUs;
    };
    // The character delay follows every character, the last one included, and the write delay
    // comes once at the end. "r 42400010\r" has 11 characters: 11 * 200 + 1000 = 3200 us. A single
    // byte takes the plain path even when byte by byte is asked for, so only its 500 us write
    // delay remains.
    const Case cases[] = {
        {"plain write, write delay", "fdl 0\r", 0, 3000, 20000, 20000},
        {"byte by byte, both delays", "r 42400010\r", 1, 200, 1000, 11 * 200 + 1000},
        {"byte by byte, character delay only", "abc", 1, 3000, 0, 9000},
        {"one byte: a plain write, no character delay", "\r", 1, 3000, 500, 500},
        {"no delays", "xyz", 1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        configure({OSAL_SERIAL_BAUD_115200, 8, 1, 0, 0, c.charDelay, c.writeDelay});
        const uint64_t before = clock_.sleptUs();
        uint32_t n = 0;
        EXPECT_EQ(osal_serialPortWrite(port(), c.data.data(), static_cast<uint32_t>(c.data.size()), &n,
                                       c.byteByByte),
                  OSAL_SERIAL_OK);
        EXPECT_EQ(n, c.data.size());
        EXPECT_EQ(clock_.sleptUs() - before, c.sleptUs);
        EXPECT_EQ(sent(), c.data);
    }
}

TEST_F(SerialPortTest, FailedByteByByteWriteStillPausesAndCountsNothing) {
    configure({OSAL_SERIAL_BAUD_115200, 8, 1, 0, 0, 300, 700});
    pty_.closeMaster();
    uint32_t n = 9;
    const uint64_t before = clock_.sleptUs();
    EXPECT_EQ(osal_serialPortWrite(port(), "abc", 3, &n, 1), OSAL_SERIAL_FAILED);
    EXPECT_EQ(n, 0u);
    // Only the write delay of 700 is spent. The first byte already fails, so no character delay of
    // 300 is added.
    EXPECT_EQ(clock_.sleptUs() - before, 700u);
}

// The debug console echoes every character and ends its answer with a
// prompt. The expander's bytes are queued before the write; reads take them
// in order.
struct DebugWriteCase {
    const char* name;
    SerialParams params;
    // Nonzero means the chip does not echo: the command is then sent without reading echoes or a
    // prompt.
    int chipTypeFlag;
    std::string command;
    std::string reply;  // echoes, answer, prompt, and what must stay unread
    int waitPromptAfterError;
    int status;
    // Counts echoes that matched, not bytes sent; the two differ when an echo is wrong or missing.
    uint32_t echoed;
    std::string leftUnread;
    // Less than the command's length when a failed echo read stops the sending early.
    size_t bytesSent;  // of the command
};

// After "%" the reader goes on to a space: "% N" leaves "N", while "%abcdefg" gives up after
// "abcde" and leaves "fg". After "#" it stops at once, leaving " N". A wrong echo does not stop
// the sending: for "w 2" all 4 bytes go out and the prompt is read before the call fails with 3
// echoes. A missing echo stops it at 115200 but not in lenient mode.
const DebugWriteCase kDebugWriteCases[] = {
    {"echo right, percent prompt", k38400, 0, "w 1\r", "w 1\r\nok\r\n% N", 0, OSAL_SERIAL_OK, 4, "N", 4},
    {"echo right, hash prompt", kDebugConsole, 0, "r 4\r", "r 4\r\n12345678\r\n# N", 0, OSAL_SERIAL_OK, 4, " N", 4},
    {"one echo wrong: fails after the prompt", k38400, 0, "w 1\r", "w 2\r\nbad\r\n% N", 0, OSAL_SERIAL_FAILED, 3,
     "N", 4},
    {"percent followed by text without a space", k38400, 0, "a\r", "a\r%abcdefg", 0, OSAL_SERIAL_OK, 2, "fg", 2},
    {"no echo at 115200: fails at once", k115200, 0, "ab", "", 0, OSAL_SERIAL_FAILED, 0, "", 1},
    {"no prompt at 115200: the first silence fails", k115200, 0, "ab", "ab\r\nno prompt", 0, OSAL_SERIAL_FAILED, 2,
     "", 2},
    {"no prompt in lenient mode: fails after five silences", k38400, 0, "ab", "ab\r\n", 0, OSAL_SERIAL_FAILED, 2,
     "", 2},
    {"echo missing in lenient mode is no error, prompt still read", k38400, 0, "ab", "a", 0, OSAL_SERIAL_FAILED, 1,
     "", 2},
    {"chip without echo: nothing read", k38400, 1, "ab\r", "% left", 0, OSAL_SERIAL_OK, 0, "% left", 3},
};

TEST_F(SerialPortTest, DebugConsoleWriteChecksEchoesAndConsumesThePrompt) {
    for (const auto& c : kDebugWriteCases) {
        SCOPED_TRACE(c.name);
        configure(c.params);
        // Set after configuring and cleared at the end of each round, so a no-echo row cannot
        // affect a row placed after it.
        gChipTypeFlag = c.chipTypeFlag;
        // With an empty reply there is nothing to wait for, and arrive() would fail waiting for
        // input.
        if (!c.reply.empty()) arrive(c.reply);
        uint32_t echoed = 99;
        EXPECT_EQ(osal_serialComDbgPortWrite(port(), c.command.data(), static_cast<uint32_t>(c.command.size()),
                                             &echoed, c.waitPromptAfterError),
                  c.status);
        EXPECT_EQ(echoed, c.echoed);
        EXPECT_EQ(sent(), c.command.substr(0, c.bytesSent));
        // What the write did not consume is still there.
        std::string rest(64, '\0');
        uint32_t n = 0;
        // The status is ignored on purpose: outside lenient mode an empty line is a failure here,
        // and the count of 0 already says nothing was left.
        osal_serialPortRead(port(), reinterpret_cast<uint8_t*>(rest.data()), 64, &n);
        rest.resize(n);
        EXPECT_EQ(rest, c.leftUnread);
        gChipTypeFlag = 0;
    }
}

TEST_F(SerialPortTest, DebugConsoleWriteBoundsItsPromptWaitInTime) {
    // Lenient mode: five silent reads of 2 tenths, then failure.
    configure(k38400);
    // The second call brings the time-out down to 2 tenths; after only one it would still be 3 and
    // the total would be 1500 ms.
    configure(k38400);
    arrive("x\r\n");
    uint32_t echoed = 0;
    const uint64_t before = osal_monotonicMs();
    EXPECT_EQ(osal_serialComDbgPortWrite(port(), "x", 1, &echoed, 0), OSAL_SERIAL_FAILED);
    EXPECT_EQ(echoed, 1u);
    // The echo and "\r\n" are already queued and cost no time, so only the five silent reads add
    // up, to 1000 ms.
    EXPECT_EQ(osal_monotonicMs() - before, 5 * 200u);
}

TEST_F(SerialPortTest, DebugConsoleWriteErrorSkipsThePromptUnlessAsked) {
    configure(k115200);
    arrive("#");  // the first echo read gets "#", the second read times out
    uint32_t echoed = 0;
    EXPECT_EQ(osal_serialComDbgPortWrite(port(), "ab", 2, &echoed, 0), OSAL_SERIAL_FAILED);
    EXPECT_EQ(echoed, 0u);
    sent();

    // Asked to wait after the error: the prompt is consumed.
    arrive("a");
    // "a" is echoed, the echo of "b" never comes, and the wait for the prompt then meets silence
    // too. The call fails with one good echo.
    EXPECT_EQ(osal_serialComDbgPortWrite(port(), "ab", 2, &echoed, 1), OSAL_SERIAL_FAILED);
    EXPECT_EQ(echoed, 1u);
    // Queued only after the write has returned, so nothing but the next read can take it.
    arrive("junk# N");
    uint8_t b[8];
    uint32_t n = 0;
    // The prompt wait already ended with the silent read; the queued text is
    // still there for the next reader.
    EXPECT_EQ(osal_serialPortRead(port(), b, sizeof b, &n), OSAL_SERIAL_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), n), "junk# N");
}

// The selector works as two bits: 1 drops output, 2 drops input, 3 drops both, and 0 is refused.
TEST_F(SerialPortTest, EmptyBufferDiscardsInputOrOutput) {
    configure(k115200);
    EXPECT_EQ(osal_serialPortEmptyBuffer(port(), 0), OSAL_SERIAL_INVALID_ARGUMENT);
    arrive("pending");
    EXPECT_EQ(osal_serialPortEmptyBuffer(port(), 1), OSAL_SERIAL_OK);  // output only
    uint8_t b[16];
    uint32_t n = 0;
    // Takes only 3 of the 7 bytes. That shows the output flush left the input alone, and keeps 4
    // bytes for the next call to discard.
    EXPECT_EQ(osal_serialPortRead(port(), b, 3, &n), OSAL_SERIAL_OK);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(osal_serialPortEmptyBuffer(port(), 2), OSAL_SERIAL_OK);  // input
    EXPECT_EQ(osal_serialPortRead(port(), b, sizeof b, &n), OSAL_SERIAL_FAILED);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(osal_serialPortEmptyBuffer(port(), 3), OSAL_SERIAL_OK);
    EXPECT_EQ(osal_serialPortGetLastStatus(), OSAL_SERIAL_OK);
}

TEST_F(SerialPortTest, SleepGoesThroughTheClock) {
    const uint64_t before = clock_.sleptUs();
    // The argument is in microseconds, and no real time passes.
    osal_serialPortSleep(2500);
    EXPECT_EQ(clock_.sleptUs() - before, 2500u);
}

TEST(SerialPortClose, ClosesTheDescriptor) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    // A plain pointer, because the test closes the port itself; an owning pointer would close it a
    // second time.
    SerialPort* port = osal_serialPortOpen(pty.slavePath().c_str());
    ASSERT_NE(port, nullptr);
    // Copied beforehand, since the port must not be read once it is closed.
    const int fd = static_cast<int>(port->descriptor);
    EXPECT_EQ(osal_serialPortClose(port), OSAL_SERIAL_OK);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

// The line is given back as the program found it: a closed port does not
// stay at the speed and format the last console needed.
TEST(SerialPortClose, PutsBackTheSettingsFoundAtOpen) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    // Another holder of the line sees what the program leaves behind.
    const int holder = open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    termios found{};
    ASSERT_EQ(tcgetattr(holder, &found), 0);
    // Raw mode at 9600 differs clearly from the 115200 set later, so settings that were not put
    // back would show.
    cfmakeraw(&found);
    cfsetispeed(&found, B9600);
    cfsetospeed(&found, B9600);
    ASSERT_EQ(tcsetattr(holder, TCSANOW, &found), 0);
    // Read back because the driver may store something other than what was asked. The final
    // comparison must use what the line really held when the port was opened.
    ASSERT_EQ(tcgetattr(holder, &found), 0);

    SerialPort* port = osal_serialPortOpen(pty.slavePath().c_str());
    ASSERT_NE(port, nullptr);
    ASSERT_EQ(osal_serialPortSetParam(port, &k115200), OSAL_SERIAL_OK);
    termios t{};
    ASSERT_EQ(tcgetattr(holder, &t), 0);
    // Shows that the port did change the shared line. Without this, the checks after the close
    // would pass even if nothing had ever been applied.
    ASSERT_EQ(cfgetospeed(&t), B115200);
    EXPECT_EQ(osal_serialPortClose(port), OSAL_SERIAL_OK);

    // The port's own descriptor is gone by now, so the result has to be read through the other
    // holder.
    ASSERT_EQ(tcgetattr(holder, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_EQ(cfgetispeed(&t), B9600);
    EXPECT_EQ(t.c_cflag, found.c_cflag);
    EXPECT_EQ(t.c_iflag, found.c_iflag);
    EXPECT_EQ(t.c_lflag, found.c_lflag);
    EXPECT_EQ(std::memcmp(t.c_cc, found.c_cc, sizeof t.c_cc), 0);
    close(holder);
}

}  // namespace
