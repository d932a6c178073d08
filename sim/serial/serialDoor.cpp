#include "sim/serial/serialDoor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace sim::serial {
namespace {

// A UART of the chip takes what comes at its own speed with 8 data bits and
// no parity; the stop bits of the sender do not matter to it.
bool sameLine(const LineSettings& line, uint32_t baud) {
    return line.baud == baud && line.dataBits == 8 && !line.parity;
}

constexpr std::size_t kReadChunk = 4096;
constexpr uint32_t kConsoleControl = 0x42400018;
constexpr uint32_t kConsoleSmartCli = 1u << 10;
// How long the door sleeps at most while a console timer runs: the
// program's clock may jump ahead (fast time) while the door waits.
constexpr int kTimerPollMs = 2;

}  // namespace

SerialDoor::SerialDoor() = default;

SerialDoor::~SerialDoor() { stop(); }

bool SerialDoor::start(const SerialDoorOptions& options, std::unique_ptr<ConsoleChip> chip, std::mutex& deviceLock,
                       std::string& error) {
    if (!chip) {
        error = options.smartCliPort ? "the device has no smart CLI console" : "the device has no debug serial port";
        return false;
    }
    options_ = options;
    deviceLock_ = &deviceLock;
    if (!port_.open(options.link, error)) return false;
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = "cannot make the serial door's wake pipe";
        port_.close();
        return false;
    }
    {
        std::lock_guard lock(*deviceLock_);
        chip_ = std::move(chip);
        if (!options_.smartCliPort) console_ = std::make_unique<Gen3Console>(*chip_, options_.faults);
        cli_ = std::make_unique<CliConsole>(*chip_, options_.cliFaults, options_.smartCliPort);
    }
    lastSeen_ = port_.settings();
    stopping_ = false;
    openQuietRecord();
    {
        std::lock_guard lock(*deviceLock_);
        chip_->setPartClock([this] { return programClockUs(); });
    }
    thread_ = std::thread([this] { run(); });
    return true;
}

void SerialDoor::stop() {
    stopping_ = true;
    if (wake_[1] >= 0) {
        const char c = 0;
        [[maybe_unused]] ssize_t n = write(wake_[1], &c, 1);
    }
    if (thread_.joinable()) thread_.join();
    if (deviceLock_ != nullptr) {
        std::lock_guard lock(*deviceLock_);
        if (chip_) chip_->setPartClock({});
    }
    closeQuietRecord();
    if (deviceLock_ != nullptr) {
        std::lock_guard lock(*deviceLock_);
        console_.reset();
        cli_.reset();
        chip_.reset();
    }
    port_.close();
    for (int& fd : wake_) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

SerialDoor::Clock::duration SerialDoor::byteTime(uint32_t baud) {
    // Start bit, 8 data bits, stop bit.
    if (baud == 0) baud = 110;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(10'000'000'000LL / baud));
}

uint8_t SerialDoor::noiseByte() {
    // A 16-bit Galois LFSR: the same noise on every run. Line noise from a
    // speed mismatch has framing trouble in its top bits, so it never looks
    // like a console's prompt or acknowledgement.
    const uint32_t lsb = noiseState_ & 1u;
    noiseState_ >>= 1;
    if (lsb) noiseState_ ^= 0xB400u;
    return static_cast<uint8_t>(0x80u | (noiseState_ & 0x7Fu));
}

bool SerialDoor::cliHasPort() {
    if (options_.smartCliPort) return true;
    uint32_t control = 0;
    return chip_->read(kConsoleControl, 4, control) && (control & kConsoleSmartCli) != 0;
}

void SerialDoor::runCliTimers() {
    std::vector<ConsoleOutput> outputs;
    {
        std::lock_guard lock(*deviceLock_);
        cli_->followResets();
        cliDueUs_ = cli_->tick(programClockUs(), outputs);
    }
    queueOutput(outputs, Clock::now());
}

int SerialDoor::msUntilNextDue() const {
    if (!wireBacklog_.empty()) return -1;  // waiting for the master to take bytes
    if (cliDueUs_ && output_.empty()) return kTimerPollMs;
    if (output_.empty()) return -1;
    const auto wait = output_.front().due - Clock::now();
    if (wait <= Clock::duration::zero()) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
}

void SerialDoor::run() {
    while (!stopping_) {
        short events = POLLIN | POLLPRI;
        if (!wireBacklog_.empty()) events |= POLLOUT;
        pollfd fds[2] = {{port_.master(), events, 0}, {wake_[0], POLLIN, 0}};
        const int r = poll(fds, 2, msUntilNextDue());
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0) {
            char buf[16];
            while (read(wake_[0], buf, sizeof buf) > 0) {
            }
        }
        if (fds[0].revents & (POLLERR | POLLNVAL)) break;
        if (fds[0].revents & (POLLIN | POLLPRI)) readInput();
        if (cliDueUs_) runCliTimers();
        sendDue();
        handled_ += takenThisRound_;
        takenThisRound_ = 0;
        publishQuiet();
    }
}

void SerialDoor::openQuietRecord() {
    // Only a port named /dev/pts/N has a record; without one the program's
    // waits simply take their real time.
    const std::string& slave = port_.slavePath();
    constexpr const char* kPts = "/dev/pts/";
    if (slave.rfind(kPts, 0) != 0) return;
    const unsigned pts = static_cast<unsigned>(std::strtoul(slave.c_str() + std::strlen(kPts), nullptr, 10));
    const std::string path = quietRecordPath(pts);
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    void* map = MAP_FAILED;
    if (::ftruncate(fd, static_cast<off_t>(kQuietRecordBytes)) == 0)
        map = ::mmap(nullptr, kQuietRecordBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) {
        ::unlink(path.c_str());
        return;
    }
    quiet_ = new (map) QuietRecord{};
    quiet_->pid = static_cast<int32_t>(::getpid());
    quietPath_ = path;
    publishQuiet();
    std::atomic_thread_fence(std::memory_order_release);
    __atomic_store_n(&quiet_->magic, kQuietMagic, __ATOMIC_RELEASE);
}

uint64_t SerialDoor::programClockUs() const {
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch());
    const uint64_t advanced = quiet_ != nullptr ? quiet_->advancedNs.load(std::memory_order_acquire) / 1000 : 0;
    return static_cast<uint64_t>(now.count()) + advanced;
}

void SerialDoor::publishQuiet() {
    if (quiet_ == nullptr) return;
    // Quiet: everything the console answered has been written to the line
    // (a paced reply still waiting for its time is not).
    const bool quiet = output_.empty() && wireBacklog_.empty();
    quiet_->seq.fetch_add(1, std::memory_order_acq_rel);
    quiet_->taken.store(received_.load(), std::memory_order_relaxed);
    quiet_->quiet.store(quiet ? 1 : 0, std::memory_order_relaxed);
    quiet_->sent.store(sent_, std::memory_order_relaxed);
    quiet_->seq.fetch_add(1, std::memory_order_acq_rel);
}

void SerialDoor::closeQuietRecord() {
    if (quiet_ == nullptr) return;
    ::munmap(quiet_, kQuietRecordBytes);
    quiet_ = nullptr;
    ::unlink(quietPath_.c_str());
    quietPath_.clear();
}

void SerialDoor::readInput() {
    uint8_t buf[kReadChunk + 1];
    for (int round = 0; round < 64; ++round) {
        // The settings the bytes about to be read were sent at, unless the
        // program has reconfigured the line meanwhile (see inFlight_).
        const LineSettings now = port_.settings();
        const ssize_t n = read(port_.master(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        if (buf[0] == TIOCPKT_DATA) {
            takeBytes(buf + 1, static_cast<std::size_t>(n - 1), now);
            continue;
        }
        if (buf[0] & TIOCPKT_FLUSHREAD) {
            // The program discards its input, as it does right before it
            // changes the line settings: what it wrote before is on its way
            // at the settings seen so far.
            const std::size_t pending = port_.pendingInput();
            const LineSettings after = port_.settings();
            inFlight_ = InFlight{pending, lastSeen_, after == lastSeen_};
            lastSeen_ = after;
            ++reconfigurations_;
        }
    }
}

void SerialDoor::takeBytes(const uint8_t* data, std::size_t n, const LineSettings& now) {
    std::vector<ConsoleOutput> outputs;
    {
        std::lock_guard lock(*deviceLock_);
        const bool cli = cliHasPort();
        const uint64_t nowUs = programClockUs();
        if (console_) console_->followResets();
        cli_->followResets();
        for (std::size_t i = 0; i < n; ++i) {
            const uint32_t uart = cli ? cli_->baud() : console_->baud();
            bool good;
            if (inFlight_.count > 0) {
                --inFlight_.count;
                good = sameLine(inFlight_.before, uart) || (!inFlight_.exact && sameLine(now, uart));
            } else {
                good = sameLine(now, uart);
            }
            if (good && cli) {
                cli_->receive(data[i], nowUs, outputs);
            } else if (good) {
                console_->receive(data[i], outputs);
            } else {
                if (cli) cli_->noise();
                else console_->noise();
                ++noise_;
            }
            ++received_;
        }
        if (cli) cliDueUs_ = cli_->tick(nowUs, outputs);
    }
    takenThisRound_ += n;
    lastSeen_ = now;
    Clock::time_point ready = Clock::now();
    if (options_.pace) {
        lineFreeIn_ = std::max(lineFreeIn_, ready) + static_cast<long>(n) * byteTime(now.baud);
        ready = lineFreeIn_;
    }
    queueOutput(outputs, ready);
}

void SerialDoor::queueOutput(std::vector<ConsoleOutput>& outputs, Clock::time_point ready) {
    const SerialFaults& f = options_.faults;
    for (ConsoleOutput& o : outputs) {
        if (f.silent) continue;
        uint32_t baud = o.baud;
        if (f.wrongSpeed) baud = baud == 115200 ? 57600 : 115200;
        std::vector<uint8_t> bytes;
        for (uint32_t g = 0; g < f.garbageBefore; ++g) bytes.push_back(noiseByte());
        bytes.insert(bytes.end(), o.bytes.begin(), o.bytes.end());
        for (uint8_t b : bytes) {
            if (f.dropAfter && outputCount_ >= *f.dropAfter) return;
            ++outputCount_;
            Clock::time_point due = ready;
            if (options_.pace) {
                due = std::max(ready, lineFreeOut_) + byteTime(baud);
                lineFreeOut_ = due;
            }
            output_.push_back(OutByte{b, baud, due});
        }
    }
}

void SerialDoor::sendDue() {
    if (wireBacklog_.empty() && !output_.empty()) {
        const Clock::time_point now = Clock::now();
        const LineSettings host = port_.settings();
        while (!output_.empty() && output_.front().due <= now) {
            const OutByte o = output_.front();
            output_.pop_front();
            if (sameLine(host, o.baud)) {
                wireBacklog_.push_back(o.byte);
                continue;
            }
            // A byte at another speed than the receiver's: it sees as many
            // noise bytes as its bit time fits into the byte's.
            garbageCarry_ += host.baud == 0 ? 1.0 : static_cast<double>(host.baud) / o.baud;
            while (garbageCarry_ >= 1.0) {
                wireBacklog_.push_back(noiseByte());
                garbageCarry_ -= 1.0;
            }
        }
    }
    while (!wireBacklog_.empty()) {
        const ssize_t n = write(port_.master(), wireBacklog_.data(), wireBacklog_.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the program's end is full: wait until it reads
        sent_ += static_cast<uint64_t>(n);
        wireBacklog_.erase(wireBacklog_.begin(), wireBacklog_.begin() + n);
    }
}

}  // namespace sim::serial
