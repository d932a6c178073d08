// A small poll loop the emulator's doors share: the SCSI generic server and,
// later, other transports register their descriptors here and are called
// when those become ready. One thread runs it; stop() may be called from any
// thread or a signal handler.
#pragma once

#include <functional>
#include <vector>

namespace sim {

class EventLoop {
public:
    using Handler = std::function<void(short revents)>;

    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Calls `handler` whenever `fd` reports one of `events` (or an error).
    void add(int fd, short events, Handler handler);
    void remove(int fd);
    // Runs until stop(). False when poll fails for a reason other than EINTR.
    bool run();
    // Async-signal-safe.
    void stop();
    // The descriptor the loop watches to learn of stop(); a signal handler may
    // write one byte to it.
    int wakeFd() const { return wake_[1]; }

private:
    struct Watch {
        int fd;
        short events;
        Handler handler;
        bool removed;
    };
    std::vector<Watch> watches_;
    int wake_[2] = {-1, -1};
    volatile bool stopping_ = false;
};

}  // namespace sim
