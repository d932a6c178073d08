/*
 * Creates a pseudo-terminal, publishes its slave under a symbolic link and reports the line
 * settings found on it. open() does the setup in order and, when a step fails, undoes the earlier
 * ones through close(), which the destructor also uses. The descriptors and the link path are the
 * shared state: -1 and an empty path mean there is nothing to release. The serial door polls the
 * master and asks for settings() and pendingInput() to judge the speed at which bytes were sent.
 */
#include "sim/serial/ptyPort.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sim::serial {
namespace {

// The B constants are codes, not portable numbers, hence the table. A speed outside it, B0
// included, becomes 0.
uint32_t baudOf(speed_t s) {
    switch (s) {
        case B110: return 110;
        case B300: return 300;
        case B600: return 600;
        case B1200: return 1200;
        case B2400: return 2400;
        case B4800: return 4800;
        case B9600: return 9600;
        case B19200: return 19200;
        case B38400: return 38400;
        case B57600: return 57600;
        case B115200: return 115200;
        case B230400: return 230400;
        default: return 0;
    }
}

}  // namespace

bool portNameUsable(const std::string& name, std::string& why) {
    if (name == "/dev/tty" || name == "/dev/systty") {
        why = name + " is the name of a console, not of a serial port";
        return false;
    }
    // "/dev/ttyS0" has exactly 10 characters and passes.
    if (name.size() < 10) {
        why = "\"" + name + "\" is shorter than 10 characters, which no serial port name is";
        return false;
    }
    return true;
}

PtyPort::~PtyPort() { close(); }

bool PtyPort::open(const std::filesystem::path& link, std::string& error) {
    if (!portNameUsable(link.string(), error)) return false;
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        // The message is built before close(), whose own system calls may change errno.
        error = std::string("cannot create a pseudo-terminal: ") + strerror(errno);
        close();
        return false;
    }
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) {
        error = std::string("cannot name the pseudo-terminal: ") + strerror(errno);
        close();
        return false;
    }
    slavePath_ = name;
    // Keeping a slave descriptor open also spares the master the hang-up it would see when the
    // program closes the last one.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        error = "cannot open " + slavePath_ + ": " + strerror(errno);
        close();
        return false;
    }
    // A fresh line: raw, no echo, as a serial port before anyone set it.
    termios t{};
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    cfsetispeed(&t, B38400);
    cfsetospeed(&t, B38400);
    tcsetattr(slave_, TCSANOW, &t);
    int on = 1;
    // In packet mode each master read starts with a control byte, which SerialDoor::readInput()
    // strips or interprets.
    if (ioctl(master_, TIOCPKT, &on) != 0) {
        error = std::string("cannot put the pseudo-terminal in packet mode: ") + strerror(errno);
        close();
        return false;
    }
    const int flags = fcntl(master_, F_GETFL);
    // The door reads until nothing is left and writes until the line is full; a blocking master
    // would stall its thread in either loop.
    fcntl(master_, F_SETFL, flags | O_NONBLOCK);

    struct stat st {};
    // lstat() looks at the link itself, so a dangling link is found and replaced too; stat() would
    // miss it and symlink() would then fail.
    if (lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            error = link.string() + " exists and is not a symbolic link";
            close();
            return false;
        }
        ::unlink(link.c_str());
    }
    if (symlink(slavePath_.c_str(), link.c_str()) != 0) {
        error = "cannot link " + link.string() + " to " + slavePath_ + ": " + strerror(errno);
        close();
        return false;
    }
    // Recorded only after success, so that close() on an earlier failure leaves the path alone.
    link_ = link;
    return true;
}

void PtyPort::close() {
    if (!link_.empty()) {
        char target[256];
        // readlink() adds no terminating zero, so one byte is kept free for it.
        const ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
        if (n > 0) {
            target[n] = '\0';
            if (slavePath_ == target) ::unlink(link_.c_str());
        }
        link_.clear();
    }
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    // With the descriptors at -1 and link_ empty, a second close() does nothing.
    slave_ = master_ = -1;
}

LineSettings PtyPort::settings() const {
    LineSettings s;
    termios t{};
    // A closed or unreadable line returns the defaults, whose speed of 0 matches no console speed.
    if (slave_ < 0 || tcgetattr(slave_, &t) != 0) return s;
    // An input speed of 0 means the same speed as output in termios, so it does not count as a
    // difference below.
    const uint32_t in = baudOf(cfgetispeed(&t));
    const uint32_t out = baudOf(cfgetospeed(&t));
    // A line whose two directions differ is no speed a console uses.
    s.baud = (in == out || in == 0) ? out : 0;
    switch (t.c_cflag & CSIZE) {
        case CS5: s.dataBits = 5; break;
        case CS6: s.dataBits = 6; break;
        case CS7: s.dataBits = 7; break;
        default: s.dataBits = 8; break;
    }
    s.parity = (t.c_cflag & PARENB) != 0;
    s.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    return s;
}

std::size_t PtyPort::pendingInput() const {
    int n = 0;
    // A closed port or a failed query counts as nothing pending.
    if (master_ < 0 || ioctl(master_, FIONREAD, &n) != 0 || n < 0) return 0;
    return static_cast<std::size_t>(n);
}

}  // namespace sim::serial
