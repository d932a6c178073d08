// A stand-in for a console user, run under trivane-sim: opens the port named
// first on its command line at 38400 8N1 raw, sends each further argument as
// a line ending in a carriage return, and prints what came back for it (up
// to the prompt and what follows it at once, up to the NAK that starts a
// transfer, or what arrived before the line went quiet for 2 seconds)
// with control characters as \r, \n and \xNN, one reply per line. An
// argument "=naks:N" sends nothing: it reads until N NAK bytes have come,
// for at most 40 polls of 2 seconds, and prints "naks=K".
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const int fd = open(argv[1], O_RDWR | O_NOCTTY);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, B38400);
    cfsetospeed(&t, B38400);
    tcflush(fd, TCIFLUSH);
    tcsetattr(fd, TCSANOW, &t);
    const std::string prompt = "\n cmd >";
    for (int a = 2; a < argc; ++a) {
        if (std::strncmp(argv[a], "=naks:", 6) == 0) {
            const int want = std::atoi(argv[a] + 6);
            int naks = 0;
            for (int polls = 0; naks < want && polls < 40; ++polls) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 2000) <= 0) continue;
                char c = 0;
                if (read(fd, &c, 1) != 1) break;
                naks += c == 0x15;
            }
            printf("naks=%d\n", naks);
            continue;
        }
        const std::string line = std::string(argv[a]) + "\r";
        if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
        std::string got;
        while (got.size() < prompt.size() || got.compare(got.size() - prompt.size(), prompt.size(), prompt) != 0) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0) break;
            char c = 0;
            if (read(fd, &c, 1) != 1) break;
            got.push_back(c);
            if (c == 0x15) break;  // a transfer's start: the reply ends there
        }
        // Whatever follows the prompt at once belongs to the reply too.
        for (pollfd p{fd, POLLIN, 0}; (got.empty() || got.back() != 0x15) && poll(&p, 1, 200) > 0;) {
            char c = 0;
            if (read(fd, &c, 1) != 1) break;
            got.push_back(c);
        }
        std::string shown;
        for (unsigned char c : got) {
            char h[8];
            if (c == '\r') shown += "\\r";
            else if (c == '\n') shown += "\\n";
            else if (c < 0x20 || c > 0x7E) {
                snprintf(h, sizeof h, "\\x%02x", c);
                shown += h;
            } else shown.push_back(static_cast<char>(c));
        }
        printf("reply=[%s]\n", shown.c_str());
    }
    return 0;
}
