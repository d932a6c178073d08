// A stand-in for a serial program, run under trivane-sim: opens the port
// named on its command line, sets it raw 8N1 at 115200, sends a carriage
// return and the monitor's identification request, and prints what came
// back in hex, one reply per line.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string exchange(int fd, const char* request, size_t expect) {
    if (write(fd, request, strlen(request)) != static_cast<ssize_t>(strlen(request))) return "write-failed";
    std::string hex;
    size_t got = 0;
    while (got < expect) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) break;
        unsigned char buf[64];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            char h[4];
            snprintf(h, sizeof h, "%02x", buf[i]);
            hex += h;
        }
        got += static_cast<size_t>(n);
    }
    return hex;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const int fd = open(argv[1], O_RDWR | O_NOCTTY);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    tcflush(fd, TCIFLUSH);
    tcsetattr(fd, TCSANOW, &t);
    printf("%s\n", exchange(fd, "\r", 1).c_str());
    printf("%s\n", exchange(fd, "r,4,0\r", 18).c_str());
    close(fd);
    return 0;
}
