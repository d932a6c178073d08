// Internals of the Ethernet interface library shared by its source files:
// the connection to one expander (transport), the per-open record, logging.
// Transport: quarnIalTcpLink.cpp; identification: quarnIalTcpIdentify.cpp;
// transfers: quarnIalTcpTransfer.cpp; instances and slots: quarnIalTcp.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "osal/osalTcp.h"
#include "quarn/quarnLog.h"
#include "quarn/quarnTypes.h"
#include "quarnIalShared.h"
#include "quarnIalTcpFrame.h"

namespace ial_tcp {

inline constexpr const char* TCP_MODULE = "quarn_ial_TCP";

// A busy expander is asked again after a short pause, but not for ever.
inline constexpr unsigned TCP_MAX_RESENDS = 600;
inline constexpr uint32_t TCP_RESEND_PAUSE_MS = 100;
// No exchange lasts longer than this, however the peer answers: enough for
// every resend to a busy expander and a few receive time-outs, but a peer
// that keeps sending frames that never end the exchange is cut off.
inline constexpr uint32_t TCP_EXCHANGE_DEADLINE_MS = 120'000;

// Logs one record through the owner's log function (nothing without one).
void tcpLog(const QuarnInstance* owner, const char* function, uint32_t level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Prints a console message as it is.
void tcpConsole(const char* text);

// The connection to one expander: the socket, the transaction counter and
// the SSP target that the discovery exchange learned. Every exchange of the
// connection goes through here; nothing of it is shared with another one.
//
// Replies carry nothing that reliably ties them to their request (an
// expander need not echo the transaction ID), so a reply that comes after
// the library gave up on its exchange could be taken for the answer to the
// next request. Hence every exchange that fails, or ends without its status
// frame, closes the socket, and the next exchange connects afresh to the
// same address: a late reply then arrives on a connection nobody reads. The
// transaction counter and the SSP target belong to the instance and survive
// the reconnect.
class TcpLink final : public ial_shared::ChipAccess {
public:
    explicit TcpLink(const QuarnInstance* owner) : owner_(owner) {}

    // The first connection of the instance; its address is kept for later
    // reconnects.
    bool connect(const char* address);
    // Whether the instance was ever connected (it may be between sockets).
    bool opened() const { return !address_.empty(); }

    // The discovery exchange: the expander's SAS address (high, low halves)
    // and the SSP target that every later request names.
    QuarnStatus tcpGetExpanderSasAddress(uint32_t& high, uint32_t& low);

    // One write exchange: 0 on GOOD status; 1 when the send fails or the
    // expander answers with a failure; 62 when no reply could be read.
    QuarnStatus tcpWriteBuffer(uint8_t bufferId, std::span<const uint8_t> data, uint32_t offset,
                               uint32_t descriptorFlag);
    // One read exchange into `data` (cleared first): 0 only when every byte
    // asked for arrived; 1 otherwise.
    QuarnStatus tcpReadBuffer(uint8_t bufferId, std::span<uint8_t> data, uint32_t offset, uint32_t descriptorFlag);

    // Transfers longer than one command block can describe, as several
    // exchanges at rising offsets. The caller bounds offset + length.
    QuarnStatus writeData(uint8_t bufferId, std::span<const uint8_t> data, uint32_t offset, uint32_t descriptorFlag);
    QuarnStatus readData(uint8_t bufferId, std::span<uint8_t> data, uint32_t offset, uint32_t descriptorFlag);

    // Chip access of the identification steps: the library's own reads and
    // writes, descriptor argument 0.
    QuarnStatus readBytes(uint8_t bufferId, uint32_t address, std::span<uint8_t> dest) override {
        return tcpReadBuffer(bufferId, dest, address, 0);
    }
    QuarnStatus writeBytes(uint8_t bufferId, uint32_t address, std::span<const uint8_t> source) override {
        return tcpWriteBuffer(bufferId, source, address, 0);
    }

private:
    class Exchange;
    // How an exchange left the connection: Clean when its reply ended with
    // the status frame and nothing of it can still be on the way.
    enum class Ending { Clean, Dirty };
    QuarnStatus writeExchange(uint8_t bufferId, std::span<const uint8_t> data, uint32_t offset,
                              uint32_t descriptorFlag, Exchange& exchange, Ending& ending);
    QuarnStatus readExchange(uint8_t bufferId, std::span<uint8_t> data, uint32_t offset, uint32_t descriptorFlag,
                             Exchange& exchange, Ending& ending);
    QuarnStatus discoveryExchange(uint32_t& high, uint32_t& low);
    // A socket for the next request: the open one, or a new connection to
    // the same address.
    bool ensureConnected(const char* function);
    // Closes the socket after a failed exchange (logged once per socket).
    void drop(const char* function);
    bool sendAll(std::span<const uint8_t> bytes);

    const QuarnInstance* owner_;
    std::string address_;
    OsalTcpSocket socket_;
    uint8_t transactionId_ = 0;  // of the next request
    SasBytes ssptSasAddr_{};
};

// One open connection (kept in the library's instance list until close).
struct TcpInstance {
    explicit TcpInstance(QuarnInstance* o) : owner(o), link(o) {}
    QuarnInstance* owner;
    TcpLink link;
    ExpanderDescriptor expander{};  // next unused
    bool identified = false;        // identification has run on this connection
};

// The instance behind a handle, or nullptr when it is not in the list (or
// has lost its owner).
TcpInstance* tcpFindInstance(const void* handle);

// Identification of the expander behind the connection (its family, device
// and revision) into the instance's descriptor.
QuarnStatus tcpIdentifyExpander(TcpInstance& t);

// Transfers behind the slots (arguments already checked for a region).
QuarnStatus tcpDownload(TcpInstance& t, const Region& region, uint32_t offset, uint32_t length, FILE* source,
                        const uint8_t* buffer);
QuarnStatus tcpUpload(TcpInstance& t, const Region& region, uint32_t offset, uint32_t length, FILE* destination,
                      uint8_t* buffer);
QuarnStatus tcpErase(TcpInstance& t, const Region& region);

}  // namespace ial_tcp
