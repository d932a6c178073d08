/*
 * Answers list and execute requests that clients send over a Unix socket. The event loop calls
 * accept for a new client and serveOne for a readable one; serveOne reads one whole request, runs
 * it and writes the reply before returning, so requests are handled one after another. execute
 * puts the fault rules ahead of the device and turns the device's result into wire fields. listen
 * has to succeed before attach, or there is no socket to register. A device marked gone stays in
 * devices_ but is left out of lists and answers ENODEV.
 */
#include "sgServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sim {
namespace {

constexpr uint16_t kDidTimeOut = 0x03;
constexpr uint32_t kDefaultTimeoutMs = 60000;  // the driver's default for a time-out of 0

// Loops because a stream read may return fewer bytes than asked. False means end of stream, an
// error or an expired SO_RCVTIMEO, and the bytes already read are then lost, so the caller drops
// the connection.
bool readFull(int fd, void* buf, size_t len) {
    auto* p = static_cast<uint8_t*>(buf);
    while (len > 0) {
        const ssize_t n = read(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool writeFull(int fd, const void* buf, size_t len) {
    const auto* p = static_cast<const uint8_t*>(buf);
    while (len > 0) {
        // MSG_NOSIGNAL turns a write to a closed client into an error return instead of a SIGPIPE
        // that would end the process.
        const ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

SgServer::SgServer(std::vector<HostedDevice> devices) : devices_(std::move(devices)) {}

SgServer::~SgServer() {
    for (int fd : connections_) close(fd);
    if (listenFd_ >= 0) {
        close(listenFd_);
        std::error_code ec;
        std::filesystem::remove(socketPath_, ec);
    }
}

bool SgServer::listen(const std::filesystem::path& socketPath, std::string& error) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = socketPath.string();
    if (path.size() >= sizeof addr.sun_path) {
        error = "socket path too long: " + path;
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // bind fails with EADDRINUSE when the file exists, so a leftover from an earlier run has to go
    // first.
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        error = "cannot listen on " + path + ": " + std::strerror(errno);
        close(fd);
        return false;
    }
    listenFd_ = fd;
    socketPath_ = socketPath;
    return true;
}

void SgServer::attach(EventLoop& loop) {
    loop_ = &loop;
    if (listenFd_ >= 0) loop.add(listenFd_, POLLIN, [this](short) { accept(); });
}

void SgServer::accept() {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // A client that stops in the middle of a request must not stall the
    // other devices: a request is sent whole, so a pause this long means the
    // client is gone or broken.
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    connections_.push_back(fd);
    loop_->add(fd, POLLIN, [this, fd](short) {
        if (!serveOne(fd)) dropConnection(fd);
    });
}

void SgServer::dropConnection(int fd) {
    // Unregister before closing: once closed, the number can be handed out again by the next
    // accept4.
    loop_->remove(fd);
    std::erase(connections_, fd);
    close(fd);
}

HostedDevice* SgServer::find(uint32_t sg) {
    for (HostedDevice& d : devices_)
        if (d.sg == sg) return &d;
    return nullptr;
}

// False tells the callback to drop the connection. After a malformed header the start of the next
// request is unknown, so a bad magic, a bad length or an unknown op ends the connection rather
// than getting an error reply.
bool SgServer::serveOne(int fd) {
    wire::RequestHeader h{};
    if (!readFull(fd, &h, sizeof h) || h.magic != wire::kMagic) return false;
    wire::ReplyHeader rh{wire::kMagic, 0, 0};
    switch (static_cast<wire::Op>(h.op)) {
    case wire::Op::List: {
        if (h.length != 0) return false;
        std::vector<uint8_t> payload(sizeof(wire::ListReply));
        uint32_t count = 0;
        for (const HostedDevice& d : devices_) {
            if (d.gone) continue;
            uint8_t type = 0;
            {
                std::lock_guard lock(*d.lock);
                type = d.target->peripheralType();
            }
            const uint8_t flags = d.faults.deniesOpen() ? wire::kListDenied : 0;
            wire::ListEntry e{d.sg, type, flags, {0, 0}};
            const auto* p = reinterpret_cast<const uint8_t*>(&e);
            payload.insert(payload.end(), p, p + sizeof e);
            ++count;
        }
        std::memcpy(payload.data(), &count, sizeof count);
        rh.length = static_cast<uint32_t>(payload.size());
        return writeFull(fd, &rh, sizeof rh) && writeFull(fd, payload.data(), payload.size());
    }
    case wire::Op::Execute: {
        // The first test keeps the unsigned subtraction from wrapping: a length of 20 minus the
        // 28-byte ExecuteRequest would come out near 4 billion. A length of exactly 28 is a
        // command without data-out.
        if (h.length < sizeof(wire::ExecuteRequest) || h.length - sizeof(wire::ExecuteRequest) > wire::kMaxTransfer)
            return false;
        wire::ExecuteRequest req{};
        if (!readFull(fd, &req, sizeof req)) return false;
        std::vector<uint8_t> dataOut(h.length - sizeof req);
        if (!readFull(fd, dataOut.data(), dataOut.size())) return false;
        TransportResult r = execute(h.sg, req, dataOut);
        rh.error = r.error;
        // A transport error travels as the header alone, with length 0; otherwise sense and
        // data-in follow the reply in that order, and the client splits them by its length fields.
        if (r.error == 0) {
            rh.length = static_cast<uint32_t>(sizeof r.reply + r.sense.size() + r.dataIn.size());
            return writeFull(fd, &rh, sizeof rh) && writeFull(fd, &r.reply, sizeof r.reply) &&
                   writeFull(fd, r.sense.data(), r.sense.size()) && writeFull(fd, r.dataIn.data(), r.dataIn.size());
        }
        return writeFull(fd, &rh, sizeof rh);
    }
    }
    return false;
}

TransportResult SgServer::execute(uint32_t sg, const wire::ExecuteRequest& req, std::span<const uint8_t> dataOut) {
    TransportResult r;
    HostedDevice* d = find(sg);
    if (d == nullptr || d->gone) {
        r.error = ENODEV;
        return r;
    }
    const auto dir = static_cast<wire::Direction>(req.direction);
    if (req.cdbLength < 6 || req.cdbLength > wire::kMaxCdb || req.dataInLength > wire::kMaxTransfer ||
        (dir != wire::Direction::None && dir != wire::Direction::ToDevice && dir != wire::Direction::FromDevice)) {
        r.error = EINVAL;
        return r;
    }
    const std::span<const uint8_t> cdb(req.cdb, req.cdbLength);
    const uint32_t inLength = dir == wire::Direction::FromDevice ? req.dataInLength : 0;
    if (dir != wire::Direction::ToDevice) dataOut = {};

    // Asked only after the checks above, so a malformed command or a missing device never reaches
    // the fault rules.
    const FaultRule* fault = d->faults.next(cdb);
    if (fault != nullptr) {
        switch (fault->kind) {
        case FaultKind::UnitAttention:
        case FaultKind::Sense:
            r.reply.status = 0x02;
            r.sense = fixedSense(fault->senseKey, fault->asc, fault->ascq);
            r.reply.resid = static_cast<int32_t>(inLength);
            break;
        case FaultKind::NoSense:
            r.reply.status = 0x02;
            r.reply.resid = static_cast<int32_t>(inLength);
            break;
        case FaultKind::Timeout:
            r.reply.hostStatus = kDidTimeOut;
            r.reply.resid = static_cast<int32_t>(inLength);
            // The wait is reported, not slept here: a request with timeoutMs 5000 carries 5000
            // back, one with 0 carries 60000.
            r.reply.delayMs = req.timeoutMs != 0 ? req.timeoutMs : kDefaultTimeoutMs;
            break;
        case FaultKind::Eio:
            r.error = EIO;
            return r;
        case FaultKind::Gone:
            d->gone = true;
            r.error = ENODEV;
            return r;
        case FaultKind::Short:
        case FaultKind::Denied:  // never handed out for a command
        case FaultKind::PowerCut:
        case FaultKind::Flip:
            break;
        }
        if (fault->kind != FaultKind::Short) {
            r.reply.senseLength = static_cast<uint32_t>(r.sense.size());
            return r;
        }
    }

    // A power cut: the write reaches the flash only up to the cut, is never
    // answered, and the device is gone afterwards.
    std::vector<uint8_t> cutCdb;
    // Declared outside the block because dataOut may point into it until the device has run; the
    // flips need a copy since the caller's bytes are const.
    std::vector<uint8_t> flipped;
    bool powerCut = false;
    if (dir == wire::Direction::ToDevice && cdb[0] == 0x3B && !dataOut.empty()) {
        const uint64_t streamStart = d->faults.writtenBytes();
        flipped.assign(dataOut.begin(), dataOut.end());
        d->faults.flipBytes(flipped, streamStart);
        dataOut = flipped;
        const uint64_t allowed = d->faults.writeAllowance(dataOut.size());
        // A 4096-byte write with 1500 allowed is passed on as 1500 bytes, and the CDB length field
        // in bytes 6 to 8 becomes 00 05 DC. With nothing allowed, or a CDB too short to be
        // rewritten this way, the device is not called at all. gone is set first, so later
        // commands get ENODEV in both cases.
        if (allowed < dataOut.size()) {
            powerCut = true;
            d->gone = true;
            if (allowed == 0 || cdb.size() < 10) {
                r.reply.hostStatus = kDidTimeOut;
                r.reply.delayMs = req.timeoutMs != 0 ? req.timeoutMs : kDefaultTimeoutMs;
                return r;
            }
            // The bytes before the cut arrive as a shorter write.
            cutCdb.assign(cdb.begin(), cdb.end());
            cutCdb[6] = static_cast<uint8_t>(allowed >> 16);
            cutCdb[7] = static_cast<uint8_t>(allowed >> 8);
            cutCdb[8] = static_cast<uint8_t>(allowed);
            dataOut = dataOut.first(static_cast<size_t>(allowed));
        }
    }
    const std::span<const uint8_t> sentCdb = powerCut ? std::span<const uint8_t>(cutCdb) : cdb;

    const DataDirection ddir = dir == wire::Direction::ToDevice     ? DataDirection::ToDevice
                               : dir == wire::Direction::FromDevice ? DataDirection::FromDevice
                                                                    : DataDirection::None;
    ScsiResult res;
    {
        std::lock_guard lock(*d->lock);
        res = d->target->execute(sentCdb, ddir, dataOut, inLength);
    }
    // The result is dropped: the caller sees a time-out whatever the device made of the shortened
    // write.
    if (powerCut) {
        r.reply.hostStatus = kDidTimeOut;
        r.reply.delayMs = req.timeoutMs != 0 ? req.timeoutMs : kDefaultTimeoutMs;
        return r;
    }
    if (res.ioctlErrno != 0) {
        r.error = res.ioctlErrno;
        return r;
    }
    // The client rejects a reply with more data-in than it asked for or more than kMaxSense sense
    // bytes, so both are trimmed before their lengths go into the reply.
    if (res.dataIn.size() > inLength) res.dataIn.resize(inLength);
    if (res.sense.size() > wire::kMaxSense) res.sense.resize(wire::kMaxSense);
    int64_t resid = 0;
    if (ddir == DataDirection::FromDevice) {
        // The residual covers at least the missing bytes: 255 asked and 36 returned gives 219 even
        // when the device reports 0.
        resid = std::max<int64_t>(res.resid, static_cast<int64_t>(inLength - res.dataIn.size()));
        resid = std::clamp<int64_t>(resid, 0, inLength);
    } else if (ddir == DataDirection::ToDevice) {
        resid = std::clamp<int64_t>(res.resid, 0, static_cast<int64_t>(dataOut.size()));
    }
    // For a read, 512 bytes with shortLength 100 become 100 bytes and a residual of 412. For a
    // write the device has already been given all the data, so only the reported residual changes.
    if (fault != nullptr && fault->kind == FaultKind::Short) {
        if (ddir == DataDirection::FromDevice) {
            if (res.dataIn.size() > fault->shortLength) res.dataIn.resize(fault->shortLength);
            resid = inLength - res.dataIn.size();
        } else if (ddir == DataDirection::ToDevice) {
            resid = dataOut.size() - std::min<size_t>(dataOut.size(), fault->shortLength);
        }
    }
    r.reply.status = res.status;
    r.reply.hostStatus = res.hostStatus;
    r.reply.driverStatus = res.driverStatus;
    r.reply.resid = static_cast<int32_t>(resid);
    r.reply.senseLength = static_cast<uint32_t>(res.sense.size());
    r.reply.dataInLength = static_cast<uint32_t>(res.dataIn.size());
    r.sense = std::move(res.sense);
    r.dataIn = std::move(res.dataIn);
    return r;
}

// Sends INQUIRY with EVPD set for page 0x83 and walks the returned designators, giving the first
// match. It takes no lock, so a caller that shares the target with another thread must hold the
// device's lock.
std::optional<uint64_t> querySasAddress(ScsiTarget& target) {
    const uint8_t cdb[6] = {0x12, 0x01, 0x83, 0x00, 0xFF, 0x00};
    const ScsiResult r = target.execute(cdb, DataDirection::FromDevice, {}, 255);
    if (r.status != 0 || r.ioctlErrno != 0 || r.dataIn.size() < 4) return std::nullopt;
    const std::vector<uint8_t>& p = r.dataIn;
    const size_t end = std::min<size_t>(p.size(), 4u + ((size_t{p[2]} << 8) | p[3]));
    for (size_t off = 4; off + 4 <= end;) {
        const size_t len = p[off + 3];
        if (off + 4 + len > end) break;
        // Target-port association, NAA designator, SAS protocol identifier.
        if ((p[off + 1] & 0x3F) == 0x13 && len >= 8 && (p[off] >> 4) == 0x6) {
            uint64_t v = 0;
            for (size_t i = 0; i < 8; ++i) v = (v << 8) | p[off + 4 + i];
            return v;
        }
        // Each designator is a 4-byte header plus len bytes: an 8-byte one at offset 4 puts the
        // next at 16.
        off += 4 + len;
    }
    return std::nullopt;
}

}  // namespace sim
