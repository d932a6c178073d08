/*
 * Waits in poll on the registered descriptors and calls the handlers of those that report events,
 * on the thread inside run. A pipe takes the first poll entry, so stop can end a wait that has no
 * timeout. During a pass, entry i + 1 of the poll array belongs to watch i.
 */
#include "eventLoop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace sim {

EventLoop::EventLoop() {
    // Non-blocking ends let run drain the pipe until it is empty and keep stop from waiting on a
    // full one.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

EventLoop::~EventLoop() {
    for (int fd : wake_)
        if (fd >= 0) close(fd);
}

void EventLoop::add(int fd, short events, Handler handler) {
    watches_.push_back({fd, events, std::move(handler), false});
}

// Only marks the watch: erasing it here would shift the indexes run is walking when a handler
// calls this. The next pass erases it before polling.
void EventLoop::remove(int fd) {
    for (Watch& w : watches_)
        if (w.fd == fd) w.removed = true;
}

void EventLoop::stop() {
    stopping_ = true;
    if (wake_[1] >= 0) {
        const char c = 0;
        [[maybe_unused]] ssize_t n = write(wake_[1], &c, 1);
    }
}

bool EventLoop::run() {
    std::vector<pollfd> fds;
    while (!stopping_) {
        std::erase_if(watches_, [](const Watch& w) { return w.removed; });
        fds.clear();
        fds.push_back({wake_[0], POLLIN, 0});
        for (const Watch& w : watches_) fds.push_back({w.fd, w.events, 0});
        const int r = poll(fds.data(), fds.size(), -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (fds[0].revents != 0) {
            char buf[64];
            while (read(wake_[0], buf, sizeof buf) > 0) {
            }
        }
        // Handlers may add or remove watches: walk a snapshot by index.
        const size_t n = fds.size() - 1;
        for (size_t i = 0; i < n && !stopping_; ++i) {
            if (fds[i + 1].revents == 0) continue;
            if (i >= watches_.size() || watches_[i].removed || watches_[i].fd != fds[i + 1].fd) continue;
            Handler h = watches_[i].handler;  // keep alive while it runs
            h(fds[i + 1].revents);
        }
    }
    return true;
}

}  // namespace sim
