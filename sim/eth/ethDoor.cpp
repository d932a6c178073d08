/*
 * Plays the Ethernet management port of an emulated device over TCP on the loopback network. Bytes
 * from a client collect in its connection until serve() finds a complete frame; discovery is
 * answered from the device's SAS address, and buffer commands run on the ScsiTarget, with the
 * result cut into data and status frames. The door runs either on its own thread, through start(),
 * or on a caller's event loop, through listen() and then attachWatcher(). Faults set by a test
 * alter these answers on the way out, and stateMutex_ guards them together with their counters and
 * the request records. The text form of the faults is parsed at the end.
 */
#include "ethDoor.h"

#include "ethRequestCheck.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace sim {

namespace {

using namespace eth;

// Reply side of the management protocol, as the expander sends it.
constexpr uint8_t kUnknownFrame = 6;  // no frame of the protocol has this type
constexpr size_t kReplyHeader = 28;
// Four bytes more than the common header, because the second address in this reply fills bytes 24
// to 31.
constexpr size_t kDiscoveryReply = 32;
constexpr size_t kMaxPayload = 1024;
// Claimed in the header of a data frame that really carries at most kMaxPayload bytes, to test
// whether a client believes the count.
constexpr uint32_t kOversizedPayload = 0x7FFFFFF0;

constexpr uint8_t kStatusGood = 0;
constexpr uint8_t kStatusCheckCondition = 2;
constexpr uint8_t kStatusBusy = 8;
constexpr uint16_t kHostTimeOut = 3;  // the device never answers the command
// A write to this buffer that ends in good status drops the connection instead of being answered.
constexpr uint8_t kResetBuffer = 0xE9;

// Builds one reply: type, transaction ID, total length at byte 4 and a word at byte 24, both
// big-endian. The word holds the payload size in a data frame and the SCSI status in a status
// frame.
std::vector<uint8_t> replyFrame(uint8_t type, uint8_t transactionId, uint32_t word24,
                                 std::span<const uint8_t> payload = {}) {
    std::vector<uint8_t> f(kReplyHeader + payload.size(), 0);
    f[0] = type;
    f[1] = transactionId;
    f[2] = 0x0A;
    putBe32(&f[4], static_cast<uint32_t>(kReplyHeader + payload.size()));
    putBe32(&f[24], word24);
    if (!payload.empty()) std::memcpy(f.data() + kReplyHeader, payload.data(), payload.size());
    return f;
}


// The SSP target through which the firmware serves the management port
// (the device model names its logical unit the same way).
uint64_t ssptAddressFor(uint64_t sasAddress) {
    // Replaces the low six bits with 0x3E, so an address ending in 0x7F gives one ending in 0x7E.
    // A device whose own address already ends that way gets one less, 0x3D in those bits, so that
    // the two never coincide.
    const uint64_t sspt = (sasAddress & ~uint64_t{0x3F}) | 0x3E;
    return sspt == sasAddress ? sspt - 1 : sspt;
}

}  // namespace

// Owns its descriptor: erasing the connection from connections_ is what closes the socket. The id
// lets a reply that was held back find its connection even after the descriptor number has gone to
// another client.
struct EthDoor::Connection {
    int fd = -1;
    uint64_t id = 0;  // never reused, unlike the descriptor
    std::vector<uint8_t> in;
    ~Connection() {
        if (fd >= 0) close(fd);
    }
};

EthDoor::EthDoor() = default;
// The thread's lambda holds this object's address, so it has to be joined before the members go.
EthDoor::~EthDoor() { stop(); }

// Opens the socket without serving it yet. The members are set after the last step that can fail,
// so a failed call leaves the door as it was. The target is kept by pointer and must outlive the
// door's use of it.
bool EthDoor::listen(const std::string& address, uint16_t port, ScsiTarget& target, std::string& error) {
    if (listenFd_ >= 0) {
        error = "the door is already listening";
        return false;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
        error = "not a dotted IPv4 address: " + address;
        return false;
    }
    // The door answers firmware writes from anyone who reaches it: keep it
    // on the loopback network.
    if ((ntohl(local.sin_addr.s_addr) >> 24) != 127) {
        error = "the Ethernet door listens only on 127.0.0.0/8, not " + address;
        return false;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 || ::listen(fd, 16) != 0) {
        error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        close(fd);
        return false;
    }
    // Asks the socket for its port, since a caller that passed port 0 gets one picked by the
    // system.
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    listenFd_ = fd;
    port_ = ntohs(bound.sin_port);
    target_ = &target;
    return true;
}

// Serves from the caller's event loop instead of a thread. Call it after listen(), because both
// the address read and the registration use what listen() stored. No device mutex is set on this
// path, so commands run unlocked on the loop's thread.
void EthDoor::attachWatcher(Watcher watcher) {
    watcher_ = std::move(watcher);
    learnSasAddress();
    watcher_->add(listenFd_, [this] { acceptOne(); });
}

bool EthDoor::start(const std::string& address, uint16_t port, ScsiTarget& target, std::mutex& mutex,
                    std::string& error) {
    if (!listen(address, port, target, error)) return false;
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        error = std::string("eventfd: ") + std::strerror(errno);
        stop();
        return false;
    }
    // Set before the address is read, because that read already goes through execute() and takes
    // the mutex. The caller must therefore not hold it while calling start().
    deviceMutex_ = &mutex;
    learnSasAddress();
    thread_ = std::thread([this] { run(); });
    return true;
}

// The thread is joined first, so nothing else touches the connections while they are torn down.
// Watches are removed before the descriptors close. Don't call it while holding the device mutex:
// the thread may be waiting for that in execute(), and the join would not return. A second call
// finds nothing left to do.
void EthDoor::stop() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
        thread_.join();
    }
    if (watcher_) {
        for (const auto& c : connections_) watcher_->remove(c->fd);
        if (listenFd_ >= 0) watcher_->remove(listenFd_);
        watcher_.reset();
    }
    connections_.clear();
    for (int* fd : {&listenFd_, &wakeFd_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

// Restarts the counts that the faults are measured from, so "after N requests" and byte positions
// run from this call. The power-off state, a held reply and the recorded requests stay as they
// are.
void EthDoor::setFaults(const EthDoorFaults& faults) {
    std::lock_guard lock(stateMutex_);
    faults_ = faults;
    answered_ = 0;
    staleSpent_ = false;
    unknownSpent_ = false;
    writtenBytes_ = 0;
    statusSelected_ = 0;
}

std::vector<EthDoorRequest> EthDoor::requests() const {
    std::lock_guard lock(stateMutex_);
    return requests_;
}

std::vector<std::string> EthDoor::dropped() const {
    std::lock_guard lock(stateMutex_);
    return dropped_;
}

void EthDoor::acceptOne() {
    // The listening socket does not block, so a client that has gone since the poll makes this
    // fail instead of hanging. The new socket itself is blocking: sends wait, while readFrom()
    // asks for no waiting per call.
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    const int one = 1;
    // Without this the kernel could gather small writes together, which would defeat the fault
    // that sends a reply byte by byte.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A client that stops reading must not stall the door for ever.
    const timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->id = nextConnectionId_++;
    // The callback can keep this pointer although connections_ may reallocate, because the vector
    // moves the unique_ptr and not the Connection.
    Connection* raw = c.get();
    connections_.push_back(std::move(c));
    ++accepted_;
    if (watcher_)
        watcher_->add(fd, [this, raw] {
            if (!readFrom(*raw)) closeConnection(raw->fd);
        });
}

// Takes one chunk and answers what is complete. Anything beyond 64 KiB stays in the socket, and
// run() comes back for it because poll reports the descriptor again. False tells the caller to
// close the connection.
bool EthDoor::readFrom(Connection& c) {
    uint8_t chunk[65536];
    const ssize_t n = recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
        c.in.insert(c.in.end(), chunk, chunk + n);
        return serve(c);
    }
    // Zero means the client closed its side, so it gives false like a real error; the three listed
    // errors just mean there is nothing to read now.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

void EthDoor::closeConnection(int fd) {
    if (watcher_) watcher_->remove(fd);
    std::erase_if(connections_, [fd](const std::unique_ptr<Connection>& c) { return c->fd == fd; });
}

void EthDoor::run() {
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        // Slot 0 is the wake descriptor, slot 1 the listener, and clients follow from slot 2; the
        // code below relies on this order.
        fds.push_back({wakeFd_, POLLIN, 0});
        fds.push_back({listenFd_, POLLIN, 0});
        for (const auto& c : connections_) fds.push_back({c->fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents != 0) break;
        for (size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            // Looked up again by descriptor, since closing a connection earlier in this pass
            // shifts the vector and its indexes no longer match fds.
            const auto it = std::find_if(connections_.begin(), connections_.end(),
                                         [&](const std::unique_ptr<Connection>& c) { return c->fd == fds[i].fd; });
            if (it != connections_.end() && !readFrom(**it)) closeConnection(fds[i].fd);
        }
        // Accepting comes after the clients are served. A new client could otherwise receive a
        // descriptor just closed in this pass and be taken for the old one.
        if (fds[1].revents & POLLIN) acceptOne();
    }
    connections_.clear();
}

ScsiResult EthDoor::execute(std::span<const uint8_t> cdb, DataDirection direction, std::span<const uint8_t> dataOut,
                            uint32_t dataInLength) {
    // Stays empty when no mutex was given; otherwise it is held for the whole command, so other
    // users of the device wait until it is done.
    std::unique_lock<std::mutex> lock;
    if (deviceMutex_ != nullptr) lock = std::unique_lock(*deviceMutex_);
    return target_->execute(cdb, direction, dataOut, dataInLength);
}

// Answers every complete request held. False when the stream cannot be
// followed any more (unknown frame, impossible length) or a fault closes it.
bool EthDoor::serve(Connection& c) {
    for (;;) {
        {
            // Without power nothing answers, and every connection drops.
            std::lock_guard lock(stateMutex_);
            if (poweredOff_) return false;
        }
        const FrameVerdict verdict = judgeFrame(c.in, ssptBytes());
        bool keep = true;
        switch (verdict.kind) {
        // The partial frame stays in c.in and is judged again when more bytes arrive.
        case FrameVerdict::Kind::NeedMore: return true;
        case FrameVerdict::Kind::Lost: {
            std::lock_guard lock(stateMutex_);
            dropped_.push_back(verdict.wrong);
            return false;
        }
        case FrameVerdict::Kind::Discovery: keep = answerDiscovery(c, c.in[1]); break;
        case FrameVerdict::Kind::Buffer: keep = answerBuffer(c, c.in.data(), verdict.wrong); break;
        }
        if (!keep) return false;
        // Erased after the answer and not before, because answerBuffer() reads the request through
        // a pointer into c.in. The loop then goes on with a further request that came in the same
        // chunk.
        c.in.erase(c.in.begin(), c.in.begin() + static_cast<ptrdiff_t>(verdict.length));
    }
}

// Reads one 32-bit register with a READ BUFFER command. The address fills CDB bytes 3 to 6, high
// byte first, and bytes 7 and 8 ask for 4 bytes. The data comes back low byte first: 78 56 34 12
// gives 0x12345678. On failure value is left unchanged.
bool EthDoor::readRegister(uint32_t address, uint32_t& value) {
    const uint8_t cdb[10] = {0x3C, 0x01, 0xC2, static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                             static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), 0x00, 0x04, 0x00};
    const ScsiResult r = execute(cdb, DataDirection::FromDevice, {}, 4);
    if (r.ioctlErrno != 0 || r.hostStatus != 0 || r.status != kStatusGood || r.dataIn.size() < 4) return false;
    value = uint32_t{r.dataIn[0]} | (uint32_t{r.dataIn[1]} << 8) | (uint32_t{r.dataIn[2]} << 16) |
            (uint32_t{r.dataIn[3]} << 24);
    return true;
}

void EthDoor::learnSasAddress() {
    // Before any client: a read of the door's own must not meet (and so
    // take away) a unit attention that a host's next command is owed.
    deviceSasAddress();
}

uint64_t EthDoor::deviceSasAddress() {
    // The firmware knows its own address; reading it through the command
    // path on every request would look to the device like host commands
    // between the writes of an image.
    if (sasAddress_ == 0) sasAddress_ = readSasAddress();
    return sasAddress_;
}

uint64_t EthDoor::readSasAddress() {
    uint32_t high = 0, low = 0, identification = 0;
    if (!readRegister(0xC000004C, identification)) return 0;
    // Gen3 chips keep the address at 0xC0000048; Ostrel chips at 0xB0000048.
    const uint32_t base = identification != 0 ? 0xC0000048 : 0xB0000048;
    if (!readRegister(base, high) || !readRegister(base + 4, low)) return 0;
    return (uint64_t{high} << 32) | low;
}

// Sends the device address in bytes 16 to 23 and the target address in bytes 24 to 31, or zeros
// for both when the device address can't be read. Discovery is neither recorded nor counted, so it
// does not advance faults that count requests.
bool EthDoor::answerDiscovery(Connection& c, uint8_t transactionId) {
    {
        std::lock_guard lock(stateMutex_);
        if (faults_.silent) return true;
        if (faults_.noReplyId) transactionId = 0;
    }
    const uint64_t sas = deviceSasAddress();
    const uint64_t sspt = sas != 0 ? ssptAddressFor(sas) : 0;
    std::vector<uint8_t> reply(kDiscoveryReply, 0);
    reply[0] = kDiscovery;
    reply[1] = transactionId;
    reply[2] = 0x08;
    putBe32(&reply[4], static_cast<uint32_t>(kDiscoveryReply));
    putBe32(&reply[16], static_cast<uint32_t>(sas >> 32));
    putBe32(&reply[20], static_cast<uint32_t>(sas));
    putBe32(&reply[24], static_cast<uint32_t>(sspt >> 32));
    putBe32(&reply[28], static_cast<uint32_t>(sspt));
    return sendReply(c, {reply});
}

std::array<uint8_t, 8> EthDoor::ssptBytes() {
    const uint64_t sspt = ssptAddressFor(deviceSasAddress());
    std::array<uint8_t, 8> bytes{};
    putBe32(&bytes[0], static_cast<uint32_t>(sspt >> 32));
    putBe32(&bytes[4], static_cast<uint32_t>(sspt));
    return bytes;
}

// Counts the matching requests and picks a window of them. With skip=2 and times=1 the first two
// matches pass, the third (seen is 2, 2 - 2 < 1) fails and the fourth passes; times=0 fails
// everything from the third on. A call advances the count, so make just one per request.
bool EthDoor::statusFaultSelects(const EthDoorRequest& request) {
    // Called with stateMutex_ held.
    if (!faults_.failStatus) return false;
    if (faults_.failOpcode && *faults_.failOpcode != request.cdb[0]) return false;
    if (faults_.failBuffer && *faults_.failBuffer != request.cdb[2]) return false;
    const uint32_t seen = statusSelected_++;
    if (seen < faults_.failSkip) return false;
    return faults_.failTimes == 0 || seen - faults_.failSkip < faults_.failTimes;
}

// Records the request, decides under the lock which faults hit it, then runs the command unlocked
// and sends the frames. Expects a complete frame, with the data length at byte 36, the CDB at 40
// and write data after the header. True keeps the connection open, even where no answer was sent;
// false closes it.
bool EthDoor::answerBuffer(Connection& c, const uint8_t* frame, const std::string& wrong) {
    EthDoorRequest request;
    request.frameType = frame[0];
    request.transactionId = frame[1];
    std::copy_n(frame + 40, request.cdb.size(), request.cdb.begin());
    std::copy_n(frame + 16, request.ssptAddress.size(), request.ssptAddress.begin());
    request.dataLength = be32(frame + 36);
    request.refused = wrong;
    const bool isWrite = request.frameType == kWriteRequest;

    EthDoorFaults faults;
    bool holdBack = false;
    bool junkFirst = false;
    std::optional<uint32_t> failing;
    {
        std::lock_guard lock(stateMutex_);
        faults = faults_;
        // Recorded but not counted as answered. With mute=2 two requests get answers, and later
        // ones get silence on an open connection.
        if (faults.silent || (faults.muteAfterRequests != 0 && answered_ >= faults.muteAfterRequests)) {
            requests_.push_back(request);
            return true;
        }
        // The stale and junk faults hit one request after each setFaults(); the spent flags
        // remember that.
        holdBack = faults.staleReply && !staleSpent_;
        staleSpent_ = staleSpent_ || holdBack;
        junkFirst = faults.unknownFrame && !unknownSpent_;
        unknownSpent_ = unknownSpent_ || junkFirst;
        // Reached by a request that arrives after the limit, for instance on a new connection; the
        // connection that got the last permitted answer is closed at the end of this method.
        if (faults.closeAfterRequests != 0 && answered_ >= faults.closeAfterRequests) {
            requests_.push_back(request);
            return false;
        }
        ++answered_;
        // The shared count goes down while the local copy becomes a flag for this request: busy=2
        // refuses two requests, and the third runs.
        if (faults_.busyRequests > 0) {
            --faults_.busyRequests;
            faults.busyRequests = 1;
        } else {
            faults.busyRequests = 0;
        }
        // A request the firmware takes (not busy, well formed) may be the
        // one the status fault answers.
        if (faults.busyRequests == 0 && wrong.empty() && statusFaultSelects(request)) failing = faults_.failStatus;
        request.failedWith = failing;
        requests_.push_back(request);
    }
    // What the reply carries in byte 1: the request's ID, as the firmware
    // does, or a constant for a peer that echoes nothing.
    const uint8_t replyId = faults.noReplyId ? 0 : request.transactionId;
    std::vector<std::vector<uint8_t>> frames;
    if (junkFirst) frames.push_back(replyFrame(kUnknownFrame, replyId, 0));
    bool resetting = false;
    if (faults.busyRequests != 0) {
        frames.push_back(replyFrame(kStatusFrame, replyId, kStatusBusy));
    } else {
        // A request that breaks the protocol is refused without running its
        // command; so is a write the status fault answers.
        uint32_t status = kStatusCheckCondition;
        ScsiResult result;
        // A write chosen for a failing status does not reach the device, so its flash stays
        // unchanged. A read is still run, because its data goes out ahead of the failing status.
        if (wrong.empty() && !(isWrite && failing)) {
            // A copy, so that shortening it for a power cut leaves the recorded request as the
            // client sent it.
            std::array<uint8_t, 10> cdb = request.cdb;
            std::span<const uint8_t> data =
                isWrite ? std::span<const uint8_t>(frame + kRequestHeader, request.dataLength) : std::span<const uint8_t>();
            std::vector<uint8_t> arrived;
            bool powerFails = false;
            if (isWrite && !data.empty()) {
                const uint64_t reaching = takeWriteData(faults, data, arrived);
                data = arrived;
                if (reaching < data.size()) {
                    // The bytes before the cut arrive as a shorter write.
                    powerFails = true;
                    data = data.first(static_cast<size_t>(reaching));
                    // Rewrites the length to match the cut: 1904 bytes become 00 07 70 in bytes 6
                    // to 8. For an address buffer byte 6 is kept, since there it can belong to the
                    // address, as in readRegister().
                    if (!isAddressBuffer(cdb[2])) cdb[6] = static_cast<uint8_t>(reaching >> 16);
                    cdb[7] = static_cast<uint8_t>(reaching >> 8);
                    cdb[8] = static_cast<uint8_t>(reaching);
                }
            }
            // A cut before the first byte of this write means the device sees no command at all.
            if (!powerFails || !data.empty())
                result = execute(cdb, isWrite ? DataDirection::ToDevice : DataDirection::FromDevice, data,
                                 isWrite ? 0 : request.dataLength);
            if (powerFails) {
                std::lock_guard lock(stateMutex_);
                // Set after the shortened write has run, so its bytes are in the device. From here
                // on serve() refuses any connection that sends something.
                poweredOff_ = true;
                return false;
            }
            if (result.hostStatus == kHostTimeOut) return true;  // the device never answers
            status = result.ioctlErrno != 0 || result.hostStatus != 0 ? kStatusCheckCondition : result.status;
            // A read the status fault answers sends what it read, then the
            // failing status in place of the device's own.
            if (failing) status = *failing;
        } else if (failing) {
            status = *failing;
        }
        if (faults.endlessFrames) return sendEndless(c, replyId);
        // The reply carries no more than the client asked for. A short=100 fault turns 4096 bytes
        // into 3996, sent as three pieces of 1024 and one of 924; a fault larger than the data
        // leaves none.
        size_t dataIn = std::min<size_t>(result.dataIn.size(), request.dataLength);
        if (!isWrite) dataIn -= std::min<size_t>(dataIn, faults.shortRead);
        for (size_t done = 0; done < dataIn; done += kMaxPayload) {
            const auto piece = std::span<const uint8_t>(result.dataIn).subspan(done, std::min(kMaxPayload, dataIn - done));
            auto f = replyFrame(kDataFrame, replyId, static_cast<uint32_t>(piece.size()), piece);
            if (faults.oversizedFrame && done == 0) putBe32(&f[24], kOversizedPayload);
            frames.push_back(std::move(f));
        }
        if (!faults.omitStatus) frames.push_back(replyFrame(kStatusFrame, replyId, status));
        // The expander restarts on a reset request: the connection drops
        // before any status can be sent.
        resetting = isWrite && request.cdb[2] == kResetBuffer && status == kStatusGood;
    }
    if (resetting) return false;
    if (holdBack) {
        // The answer is late: the client waits for it in vain and gives up.
        std::lock_guard lock(stateMutex_);
        held_ = HeldReply{c.id, std::move(frames)};
        return true;
    }
    std::vector<std::vector<uint8_t>> sent;
    // A reply held for this connection lands in sent first, so the late answer precedes the
    // current one.
    releaseHeldReply(c, sent);
    sent.insert(sent.end(), frames.begin(), frames.end());
    if (!sendReply(c, sent)) return false;
    // Closes straight after the last permitted answer: with close=1 the first request is answered
    // and then the connection drops.
    std::lock_guard lock(stateMutex_);
    return faults_.closeAfterRequests == 0 || answered_ < faults_.closeAfterRequests;
}

// Places this write in the stream of bytes written since setFaults(), copies it with the flip
// applied, and returns how many bytes arrive before a power cut. For two writes of 4096, flip=5000
// inverts byte 904 of the second, and powercut=6000 lets 1904 of its bytes through. A cut exactly
// at the end of a write lets it finish and strikes the next one with 0 bytes.
uint64_t EthDoor::takeWriteData(const EthDoorFaults& faults, std::span<const uint8_t> data,
                                std::vector<uint8_t>& arrived) {
    uint64_t streamStart = 0;
    {
        std::lock_guard lock(stateMutex_);
        streamStart = writtenBytes_;
        writtenBytes_ += data.size();
    }
    arrived.assign(data.begin(), data.end());
    // The first comparison keeps the subtraction from wrapping when the byte lies in an earlier
    // write.
    if (faults.flipByte && *faults.flipByte >= streamStart && *faults.flipByte - streamStart < arrived.size())
        arrived[static_cast<size_t>(*faults.flipByte - streamStart)] ^= 0xFF;
    if (!faults.powerCutBytes) return arrived.size();
    const uint64_t left = *faults.powerCutBytes > streamStart ? *faults.powerCutBytes - streamStart : 0;
    return std::min<uint64_t>(left, arrived.size());
}

void EthDoor::releaseHeldReply(Connection& c, std::vector<std::vector<uint8_t>>& sent) {
    std::optional<HeldReply> late;
    {
        std::lock_guard lock(stateMutex_);
        // Taken out under the lock, so it goes out once, and sent after the lock is released,
        // because sendReply() locks the same mutex.
        late.swap(held_);
    }
    if (!late) return;
    // A late answer goes where its request came from; it comes ahead of
    // the answer to the request that followed when that came the same way.
    if (late->connection == c.id) {
        sent = std::move(late->frames);
        return;
    }
    const auto it = std::find_if(connections_.begin(), connections_.end(),
                                 [&](const std::unique_ptr<Connection>& o) { return o->id == late->connection; });
    // Gone already (the client closed it): the answer is lost, as on a wire.
    // Otherwise sent; a failure shows on that connection's own next read.
    if (it != connections_.end()) sendReply(**it, late->frames);
}

bool EthDoor::sendEndless(Connection& c, uint8_t replyId) {
    const std::vector<uint8_t> payload(kMaxPayload, 0x5A);
    const auto frame = replyFrame(kDataFrame, replyId, static_cast<uint32_t>(payload.size()), payload);
    for (;;) {
        // Until the client stops taking frames (its buffers fill) or the
        // door is stopped; then the connection is closed.
        pollfd fds[2] = {{c.fd, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
        // Without an own thread there is no wake descriptor, so one entry is polled and the second
        // keeps revents at 0. A client that takes nothing for 200 ms ends the stream.
        const int r = poll(fds, wakeFd_ >= 0 ? 2 : 1, 200);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || (fds[0].revents & (POLLERR | POLLHUP)) != 0 || fds[1].revents != 0) return false;
        if (!sendReply(c, {frame})) return false;
    }
}

// Sends the frames in order, shaped by the coalesce or split fault; coalesce wins when both are
// set. The faults are copied first, so a slow client does not hold the lock. False means the
// connection is to be closed.
bool EthDoor::sendReply(Connection& c, const std::vector<std::vector<uint8_t>>& frames) {
    EthDoorFaults faults;
    {
        std::lock_guard lock(stateMutex_);
        faults = faults_;
    }
    auto sendAll = [&](const uint8_t* p, size_t n) {
        while (n > 0) {
            // A client that has gone must give an error here, not a SIGPIPE that ends the process.
            // The send timeout set in acceptOne() also shows as an error.
            const ssize_t s = send(c.fd, p, n, MSG_NOSIGNAL);
            if (s < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            // send() may take part of the data, so the loop goes on with the rest.
            p += s;
            n -= static_cast<size_t>(s);
        }
        return true;
    };
    if (faults.coalesce) {
        std::vector<uint8_t> all;
        for (const auto& f : frames) all.insert(all.end(), f.begin(), f.end());
        return sendAll(all.data(), all.size());
    }
    for (const auto& f : frames) {
        if (!faults.splitBytes) {
            if (!sendAll(f.data(), f.size())) return false;
            continue;
        }
        for (const uint8_t& b : f) {
            if (!sendAll(&b, 1)) return false;
            // Give the reader a chance to see each byte on its own.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    return true;
}

bool isEthFaultText(std::string_view text) {
    if (text.substr(0, 3) != "eth") return false;
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view number = text.substr(3, colon - 3);
    // An empty number passes, so "eth:" is accepted as well as "eth12:", while "ethx:" is not.
    return std::all_of(number.begin(), number.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// Reads text such as "eth2:busy=2,split" into a rule. Once the prefix is accepted, out is cleared
// and then filled item by item, so after a failure it may hold part of the rule and should not be
// used.
bool parseEthFault(std::string_view text, EthFaultRule& out, std::string& error) {
    // Decimal, or hexadecimal after 0x; at most 32 bits.
    auto number = [](std::string_view v, uint32_t& n) {
        // "0x" alone is too short to count as hexadecimal and then fails on the x.
        const bool hex = v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X');
        if (hex) v.remove_prefix(2);
        if (v.empty()) return false;
        uint64_t value = 0;
        for (const char ch : v) {
            int digit = -1;
            if (ch >= '0' && ch <= '9') digit = ch - '0';
            else if (hex && ch >= 'a' && ch <= 'f') digit = ch - 'a' + 10;
            else if (hex && ch >= 'A' && ch <= 'F') digit = ch - 'A' + 10;
            if (digit < 0) return false;
            value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
            // Tested after each digit, so the value going into the next multiplication fits 32
            // bits and the 64-bit product can't overflow.
            if (value > UINT32_MAX) return false;
        }
        n = static_cast<uint32_t>(value);
        return true;
    };
    auto byte = [&number](std::string_view v, std::optional<uint8_t>& out) {
        uint32_t n = 0;
        if (!number(v, n) || n > 0xFF) return false;
        out = static_cast<uint8_t>(n);
        return true;
    };
    if (!isEthFaultText(text)) {
        error = "an Ethernet door fault begins with eth: or ethN:";
        return false;
    }
    out = EthFaultRule{};
    const size_t colon = text.find(':');
    // A colon right after "eth" means no device number, and out.sg is left unset.
    if (colon > 3) {
        uint32_t sg = 0;
        if (!number(text.substr(3, colon - 3), sg) || sg > 4095) {
            error = "bad device number in " + std::string(text);
            return false;
        }
        out.sg = sg;
    }
    std::string_view rest = text.substr(colon + 1);
    if (rest.empty()) {
        error = "no door fault given in " + std::string(text);
        return false;
    }
    // Takes one item up to the next comma. A trailing comma ends the loop and is accepted, but an
    // empty item before a comma is an error.
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const size_t eq = item.find('=');
        const std::string_view name = item.substr(0, eq);
        const std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
        const bool hasValue = eq != std::string_view::npos;
        EthDoorFaults& f = out.faults;
        bool ok = true;
        // Zero is refused where the door reads it as "fault off". The optional byte positions of
        // powercut and flip do accept it: powercut=0 cuts before the first written byte.
        if (name == "close") ok = hasValue && number(value, f.closeAfterRequests) && f.closeAfterRequests > 0;
        else if (name == "busy") ok = hasValue && number(value, f.busyRequests);
        else if (name == "mute") ok = hasValue && number(value, f.muteAfterRequests) && f.muteAfterRequests > 0;
        else if (name == "short") ok = hasValue && number(value, f.shortRead) && f.shortRead > 0;
        else if (name == "powercut" || name == "flip") {
            uint32_t n = 0;
            ok = hasValue && number(value, n);
            (name == "powercut" ? f.powerCutBytes : f.flipByte) = n;
        } else if (name == "status") {
            // GOOD is no fault, and BUSY has a switch of its own.
            uint32_t n = 0;
            ok = hasValue && number(value, n) && n != kStatusGood && n != kStatusBusy;
            f.failStatus = n;
        }
        else if (name == "op") ok = hasValue && byte(value, f.failOpcode);
        else if (name == "buf") ok = hasValue && byte(value, f.failBuffer);
        else if (name == "skip") ok = hasValue && number(value, f.failSkip);
        else if (name == "times") ok = hasValue && number(value, f.failTimes);
        else if (hasValue) ok = false;
        else if (name == "silent") f.silent = true;
        else if (name == "split") f.splitBytes = true;
        else if (name == "coalesce") f.coalesce = true;
        else if (name == "oversized") f.oversizedFrame = true;
        else if (name == "nostatus") f.omitStatus = true;
        else if (name == "endless") f.endlessFrames = true;
        else if (name == "stale") f.staleReply = true;
        else if (name == "noid") f.noReplyId = true;
        else if (name == "junk") f.unknownFrame = true;
        else ok = false;
        if (!ok) {
            error = "unknown or malformed door fault \"" + std::string(item) + "\"";
            return false;
        }
    }
    // Checked after the whole list, so the items may come in any order: "eth:op=0x3B,status=2" is
    // valid.
    const EthDoorFaults& f = out.faults;
    if (!f.failStatus && (f.failOpcode || f.failBuffer || f.failSkip != 0 || f.failTimes != 1)) {
        error = "op=, buf=, skip= and times= select the requests of status=, which is missing in " +
                std::string(text);
        return false;
    }
    return true;
}

}  // namespace sim
