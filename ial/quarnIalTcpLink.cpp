// The transport of the Ethernet library: one connection to the expander's
// management port and the exchanges on it. Reply frames are cut from the
// byte stream however it was split; no exchange outlives its deadline on the
// clock seam; and an exchange that fails, or ends without its status frame,
// closes the socket, so that nothing it left on the way can answer a later
// request (the next exchange connects afresh).
#include <algorithm>
#include <cstdarg>
#include <vector>

#include "osal/osalTime.h"
#include "quarnIalTcpInternal.h"

namespace ial_tcp {

namespace {

// Largest data-frame payload accepted in reply to a transfer of `length` bytes.
size_t maxReplyPayload(size_t length) { return std::max(length, MAX_DATA_PAYLOAD); }

}  // namespace

void tcpLog(const QuarnInstance* owner, const char* function, uint32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    quarn_ownerLogV(owner, TCP_MODULE, LOG_CAT_IAL_TCP, function, level, format, args);
    va_end(args);
}

void tcpConsole(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// The reply side of one exchange: the frames on the connection, in order,
// until the exchange's deadline. Reply byte 1 is not looked at: an expander
// need not echo the request's transaction ID there.
class TcpLink::Exchange {
public:
    enum class Next {
        Frame,     // the next frame of the reply
        NoReply,   // the connection failed, closed or stayed silent
        Deadline,  // the exchange ran out of time while frames still came
        Broken,    // a frame no valid reply has: the stream is lost
    };

    Exchange(TcpLink& link, const char* function, size_t maxPayload)
        : link_(link), function_(function), replies_(maxPayload),
          deadline_(osal_monotonicMs() + TCP_EXCHANGE_DEADLINE_MS) {}

    // The next reply frame. A frame of unknown type is handed out and every
    // byte held after it dropped, since they can no longer be cut into frames.
    Next next(ReplyFrame& frame) {
        for (;;) {
            const uint64_t now = osal_monotonicMs();
            if (now >= deadline_) return expired();
            const auto r = replies_.next(frame);
            if (r == ReplyAssembler::Result::Oversized) {
                tcpLog(link_.owner_, function_, LOG_ERROR, "Reply frame longer than any valid frame **** FAILED ****");
                return Next::Broken;
            }
            if (r == ReplyAssembler::Result::Frame) {
                if (frame.type != FRAME_DATA && frame.type != FRAME_STATUS) replies_.discard();
                return Next::Frame;
            }
            const auto space = replies_.receiveSpace(MAX_RECEIVE);
            size_t got = 0;
            const auto left = static_cast<uint32_t>(std::min<uint64_t>(deadline_ - now, UINT32_MAX));
            if (osal_tcpConnReadWithin(link_.socket_.get(), space.data(), space.size(), &got, left) != 0 || got == 0)
                return osal_monotonicMs() >= deadline_ ? expired() : Next::NoReply;
            replies_.received(got);
        }
    }

    // Bytes of the connection are of no use on another one.
    void forgetReceived() { replies_.discard(); }

    // Whether one more request may go out: a busy expander is asked again
    // after a pause, a bounded number of times and within the deadline.
    bool mayResend() {
        if (++resends_ > TCP_MAX_RESENDS) {
            tcpLog(link_.owner_, function_, LOG_ERROR, "Expander still busy after %u requests **** FAILED ****",
                   resends_);
            return false;
        }
        osal_sleepMs(TCP_RESEND_PAUSE_MS);
        return true;
    }

    const char* function() const { return function_; }

private:
    Next expired() {
        tcpLog(link_.owner_, function_, LOG_ERROR, "No end of the exchange within %u ms **** FAILED ****",
               TCP_EXCHANGE_DEADLINE_MS);
        return Next::Deadline;
    }

    TcpLink& link_;
    const char* function_;
    ReplyAssembler replies_;
    uint64_t deadline_;
    unsigned resends_ = 0;
};

bool TcpLink::connect(const char* address) {
    socket_ = OsalTcpSocket::connect(address);
    transactionId_ = 0;
    ssptSasAddr_ = {};
    address_ = socket_.valid() && address != nullptr ? address : "";
    return socket_.valid();
}

bool TcpLink::ensureConnected(const char* function) {
    if (socket_.valid()) return true;
    if (address_.empty()) return false;
    const char* host = owner_ != nullptr && owner_->hostText != nullptr && owner_->hostText[0] != '\0'
                           ? owner_->hostText
                           : address_.c_str();
    tcpLog(owner_, function, LOG_INFO, "Reconnecting to %s", host);
    // The same bounded connect as the first one, through the clock seam.
    socket_ = OsalTcpSocket::connect(address_.c_str());
    if (!socket_.valid()) {
        tcpLog(owner_, function, LOG_ERROR, "Reconnecting to %s **** FAILED ****", host);
        return false;
    }
    return true;
}

void TcpLink::drop(const char* function) {
    if (!socket_.valid()) return;
    tcpLog(owner_, function, LOG_WARN,
           "Closing the connection to the expander; the next request opens a new one **** WARNING ****");
    socket_.reset();
}

bool TcpLink::sendAll(std::span<const uint8_t> bytes) {
    size_t sent = 0;
    return osal_tcpConnWrite(socket_.get(), bytes.data(), bytes.size(), &sent) == 0 && sent == bytes.size();
}

QuarnStatus TcpLink::tcpGetExpanderSasAddress(uint32_t& high, uint32_t& low) {
    const QuarnStatus s = discoveryExchange(high, low);
    if (s != STATUS_SUCCESS) drop("tcpGetExpanderSasAddress");
    return s;
}

QuarnStatus TcpLink::discoveryExchange(uint32_t& high, uint32_t& low) {
    const char* fn = "tcpGetExpanderSasAddress";
    if (!ensureConnected(fn)) return STATUS_FAILURE;
    const auto request = discoveryRequest(transactionId_++);
    if (!sendAll(request)) {
        tcpLog(owner_, fn, LOG_ERROR, "Sending the discovery request **** FAILED ****");
        return STATUS_FAILURE;
    }
    std::vector<uint8_t> reply(DISCOVERY_REPLY_MAX);
    size_t held = 0;
    size_t wanted = DISCOVERY_REPLY_MIN;
    const uint64_t deadline = osal_monotonicMs() + TCP_EXCHANGE_DEADLINE_MS;
    while (held < wanted) {
        const uint64_t now = osal_monotonicMs();
        size_t got = 0;
        const auto left = static_cast<uint32_t>(now < deadline ? std::min<uint64_t>(deadline - now, UINT32_MAX) : 0);
        if (left == 0 ||
            osal_tcpConnReadWithin(socket_.get(), reply.data() + held, reply.size() - held, &got, left) != 0 ||
            got == 0) {
            tcpLog(owner_, fn, LOG_ERROR, "Discovery reply of %zu bytes is too short **** FAILED ****", held);
            return STATUS_FAILURE;
        }
        held += got;
        // Read the rest of a longer reply too, so that none of it is taken
        // for the answer to the next request.
        if (held >= 8) {
            const uint32_t announced = quarn_getBe32(&reply[4]);
            if (announced > wanted && announced <= DISCOVERY_REPLY_MAX) wanted = announced;
        }
    }
    const uint32_t h = quarn_getBe32(&reply[16]);
    const uint32_t l = quarn_getBe32(&reply[20]);
    SasBytes sspt{};
    std::copy_n(reply.begin() + 24, sspt.size(), sspt.begin());
    const bool ssptZero = std::all_of(sspt.begin(), sspt.end(), [](uint8_t b) { return b == 0; });
    const bool ssptOnes = std::all_of(sspt.begin(), sspt.end(), [](uint8_t b) { return b == 0xFF; });
    if ((h == 0 && l == 0) || (h == 0xFFFFFFFF && l == 0xFFFFFFFF) || ssptZero || ssptOnes) {
        tcpLog(owner_, fn, LOG_ERROR, "Discovery reply carries no valid SAS address **** FAILED ****");
        return STATUS_FAILURE;
    }
    high = h;
    low = l;
    ssptSasAddr_ = sspt;
    return STATUS_SUCCESS;
}

QuarnStatus TcpLink::tcpWriteBuffer(uint8_t bufferId, std::span<const uint8_t> data, uint32_t offset,
                                    uint32_t descriptorFlag) {
    // Callers split longer transfers; this keeps 50 + length far from overflow.
    if (data.size() > maxCommandLength(bufferId)) return STATUS_INVALID_ARGUMENT;
    Exchange exchange(*this, "tcpWriteBuffer", maxReplyPayload(data.size()));
    Ending ending = Ending::Dirty;
    const QuarnStatus s = writeExchange(bufferId, data, offset, descriptorFlag, exchange, ending);
    if (s != STATUS_SUCCESS || ending != Ending::Clean) drop(exchange.function());
    return s;
}

QuarnStatus TcpLink::writeExchange(uint8_t bufferId, std::span<const uint8_t> data, uint32_t offset,
                                   uint32_t descriptorFlag, Exchange& exchange, Ending& ending) {
    for (;;) {
        const uint8_t id = transactionId_++;
        if (!ensureConnected(exchange.function()) ||
            !sendAll(writeRequest(id, bufferId, offset, data, ssptSasAddr_, descriptorFlag)))
            return STATUS_FAILURE;
        bool sawData = false;
        bool resend = false;
        while (!resend) {
            ReplyFrame frame;
            switch (exchange.next(frame)) {
            case Exchange::Next::Frame: break;
            case Exchange::Next::Broken: return STATUS_FAILURE;
            case Exchange::Next::NoReply:
            case Exchange::Next::Deadline: return STATUS_NO_RESPONSE;
            }
            if (frame.type == FRAME_DATA) {
                sawData = true;
            } else if (frame.type == FRAME_STATUS) {
                // The status frame ends the reply: nothing of it is left.
                ending = Ending::Clean;
                if (frame.word24 == SCSI_STATUS_GOOD) return STATUS_SUCCESS;
                if (frame.word24 != SCSI_STATUS_BUSY) return STATUS_FAILURE;
                resend = !sawData;
                ending = Ending::Dirty;
            } else {
                // A frame of unknown type: the stream has lost its frame
                // boundaries, and the rest of this reply may still come. It
                // must not meet the next request, so the request goes again
                // on a new connection, or, after data, the exchange fails.
                tcpLog(owner_, exchange.function(), LOG_ERROR, "Unexpected reply frame of type %u **** FAILED ****",
                       frame.type);
                if (sawData) return STATUS_FAILURE;
                drop(exchange.function());
                exchange.forgetReceived();
                resend = true;
            }
        }
        if (!exchange.mayResend()) return STATUS_FAILURE;
    }
}

QuarnStatus TcpLink::tcpReadBuffer(uint8_t bufferId, std::span<uint8_t> data, uint32_t offset,
                                   uint32_t descriptorFlag) {
    // Whatever happens, the caller never sees bytes of an earlier transfer.
    std::fill(data.begin(), data.end(), uint8_t{0});
    if (data.empty() || data.size() > maxCommandLength(bufferId)) return STATUS_INVALID_ARGUMENT;
    Exchange exchange(*this, "tcpReadBuffer", maxReplyPayload(data.size()));
    Ending ending = Ending::Dirty;
    const QuarnStatus s = readExchange(bufferId, data, offset, descriptorFlag, exchange, ending);
    if (s != STATUS_SUCCESS || ending != Ending::Clean) drop(exchange.function());
    return s;
}

QuarnStatus TcpLink::readExchange(uint8_t bufferId, std::span<uint8_t> data, uint32_t offset,
                                  uint32_t descriptorFlag, Exchange& exchange, Ending& ending) {
    const char* fn = exchange.function();
    const auto length = static_cast<uint32_t>(data.size());
    size_t copied = 0;
    bool dataArrived = false;
    uint8_t id = transactionId_++;
    for (;;) {
        if (!ensureConnected(fn) || !sendAll(readRequest(id, bufferId, offset, length, ssptSasAddr_, descriptorFlag)))
            return STATUS_FAILURE;
        bool resend = false;
        while (!resend) {
            ReplyFrame frame;
            switch (exchange.next(frame)) {
            case Exchange::Next::Frame: break;
            case Exchange::Next::Broken:
            case Exchange::Next::Deadline: return STATUS_FAILURE;
            case Exchange::Next::NoReply:
                // Some firmware ends a read without a status frame: the data
                // counts only when all of it came (the connection is still
                // closed, since the status may yet come).
                if (dataArrived && copied == length) return STATUS_SUCCESS;
                return STATUS_FAILURE;
            }
            if (frame.type == FRAME_DATA) {
                const size_t n = std::min(frame.payload.size(), data.size() - copied);
                std::copy_n(frame.payload.begin(), n, data.begin() + static_cast<ptrdiff_t>(copied));
                copied += n;
                dataArrived = true;
            } else if (frame.type == FRAME_STATUS) {
                ending = Ending::Clean;
                if (frame.word24 == SCSI_STATUS_GOOD) {
                    if (copied == length) return STATUS_SUCCESS;
                    // GOOD after fewer bytes than asked is a short read, and
                    // a short read is never a success.
                    tcpLog(owner_, fn, LOG_ERROR, "Short read: %zu of %u bytes from buffer 0x%02x at 0x%08x **** FAILED ****",
                           copied, length, bufferId, offset);
                    return STATUS_FAILURE;
                }
                if (frame.word24 != SCSI_STATUS_BUSY) return STATUS_FAILURE;
                ending = Ending::Dirty;
                // Asked again under the same transaction ID, until data came.
                resend = !dataArrived;
            } else {
                // See writeExchange: a frame of unknown type loses the stream.
                tcpLog(owner_, fn, LOG_ERROR, "Unexpected reply frame of type %u **** FAILED ****", frame.type);
                if (dataArrived) return STATUS_FAILURE;
                drop(fn);
                exchange.forgetReceived();
                resend = true;
                id = transactionId_++;
            }
        }
        if (!exchange.mayResend()) return STATUS_FAILURE;
    }
}

QuarnStatus TcpLink::writeData(uint8_t bufferId, std::span<const uint8_t> data, uint32_t offset,
                               uint32_t descriptorFlag) {
    if (data.size() <= maxCommandLength(bufferId)) return tcpWriteBuffer(bufferId, data, offset, descriptorFlag);
    const size_t limit = isAddressBuffer(bufferId) ? 0x8000u : 0x800000u;
    for (size_t done = 0; done < data.size(); done += limit) {
        const auto piece = data.subspan(done, std::min(limit, data.size() - done));
        const QuarnStatus s = tcpWriteBuffer(bufferId, piece, offset + static_cast<uint32_t>(done), descriptorFlag);
        if (s != STATUS_SUCCESS) return s;
    }
    return STATUS_SUCCESS;
}

QuarnStatus TcpLink::readData(uint8_t bufferId, std::span<uint8_t> data, uint32_t offset, uint32_t descriptorFlag) {
    if (data.size() <= maxCommandLength(bufferId)) return tcpReadBuffer(bufferId, data, offset, descriptorFlag);
    const size_t limit = isAddressBuffer(bufferId) ? 0x8000u : 0x800000u;
    for (size_t done = 0; done < data.size(); done += limit) {
        const auto piece = data.subspan(done, std::min(limit, data.size() - done));
        const QuarnStatus s = tcpReadBuffer(bufferId, piece, offset + static_cast<uint32_t>(done), descriptorFlag);
        if (s != STATUS_SUCCESS) return s;
    }
    return STATUS_SUCCESS;
}

}  // namespace ial_tcp
