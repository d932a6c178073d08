// The emulator's Ethernet door: the management port of one emulated expander.
// It listens on a loopback address, takes the framed buffer requests of the
// management protocol apart, hands each tunnelled SCSI command block to the
// device's firmware personality (the same ScsiTarget the SCSI generic
// stand-in serves) and answers as the expander does: data frames, a status
// frame, BUSY, and the discovery reply with the device's SAS address. What
// breaks the protocol is refused (sim/eth/ethRequestCheck.h judges it), and
// the device's own answer, a unit attention included, goes to the client as
// it is.
#pragma once

#include <poll.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/scsiTarget.h"

namespace sim {

// Transport faults, switched on by tests. They apply to buffer requests
// (discovery is always answered unless the door is silent).
struct EthDoorFaults {
    uint32_t closeAfterRequests = 0;  // close the connection once this many requests were answered (0: never)
    uint32_t busyRequests = 0;        // answer this many requests with BUSY before executing any
    bool silent = false;              // accept and read requests, never answer
    uint32_t muteAfterRequests = 0;   // once this many requests were answered, read and never answer (0: never)
    bool splitBytes = false;          // send replies one byte per send
    bool coalesce = false;            // send a reply's data frames and status frame in one send
    bool oversizedFrame = false;      // announce a data-frame payload longer than any valid frame
    bool omitStatus = false;          // send a reply's data frames but no status frame
    bool endlessFrames = false;       // answer with data frames that never end, until the client stops reading
    bool staleReply = false;          // hold back the answer to the next request; send it late (see below)
    bool noReplyId = false;           // put 0 in byte 1 of every reply instead of the request's transaction ID
    bool unknownFrame = false;        // put a frame of unknown type ahead of the next request's answer
    uint32_t shortRead = 0;           // hold back this many bytes of every read's data and still report GOOD
    // The power fails once the device has taken this many bytes of WRITE
    // BUFFER data: the write that crosses the count lands only up to it, is
    // never answered, and the door serves nothing from then on.
    std::optional<uint64_t> powerCutBytes = std::nullopt;
    // Byte N of the WRITE BUFFER data (counted from 0 over every write)
    // reaches the device inverted, as from a peer that corrupts it.
    std::optional<uint64_t> flipByte = std::nullopt;
    // Requests the firmware takes are answered with this failing SCSI status
    // (not GOOD, not BUSY) in place of their own: a write is not carried
    // out, a read sends what it read and then the failing status. Which
    // requests: those with this operation code and buffer ID (either may be
    // left open), after `failSkip` of them; `failTimes` of them (0: all).
    std::optional<uint32_t> failStatus = std::nullopt;
    std::optional<uint8_t> failOpcode = std::nullopt;
    std::optional<uint8_t> failBuffer = std::nullopt;
    uint32_t failSkip = 0;
    uint32_t failTimes = 1;
};

// The text form of the door's faults, used on trivane-sim's command line:
//
//   eth[N]:SWITCH[,SWITCH...]
//
//   N        the door of device sgN; without it, every door
//   SWITCH   close=N    close the connection once N requests were answered
//            busy=N     answer the next N requests with BUSY
//            silent     read requests, never answer
//            mute=N     answer N requests, then read and never answer
//            split      send replies one byte per send
//            coalesce   send a reply's frames in one send
//            oversized  announce a data-frame payload no valid frame has
//            nostatus   send data frames but no status frame
//            endless    answer with data frames that never end
//            stale      hold back the answer to the next buffer request (the
//                       client gives up on it); when the request after it
//                       comes, send the held answer first, late, on the
//                       connection of the request it answers
//            noid       reply byte 1 always 0, whatever the request's ID
//            junk       send a frame of unknown type ahead of the next answer
//            short=N    hold back N bytes of every read's data, report GOOD
//            powercut=N the power fails once N bytes of write data arrived
//            flip=N     byte N of the write data arrives inverted
//            status=S   answer a request with the failing SCSI status S
//                       (2 CHECK CONDITION, 0x18 RESERVATION CONFLICT, 0x28
//                       TASK SET FULL, ...; any 32-bit value but 0 and 8)
//            op=OP      status= only for this operation code (0x3b, 0x3c)
//            buf=ID     status= only for this buffer ID
//            skip=N     status= lets N of its requests pass first
//            times=N    status= answers N requests (default 1, 0 all)
//   Numbers are decimal or 0x-prefixed hexadecimal.
struct EthFaultRule {
    std::optional<uint32_t> sg;
    EthDoorFaults faults;
};
// Whether `text` is a door fault ("eth:" or "ethN:" in front).
bool isEthFaultText(std::string_view text);
bool parseEthFault(std::string_view text, EthFaultRule& out, std::string& error);

// One buffer request as the door received it.
struct EthDoorRequest {
    uint8_t frameType = 0;
    uint8_t transactionId = 0;
    std::array<uint8_t, 10> cdb{};
    uint32_t dataLength = 0;
    std::array<uint8_t, 8> ssptAddress{};  // the SSP target the request names (bytes 16-23)
    std::string refused;                    // the field that broke the protocol (empty: none)
    std::optional<uint32_t> failedWith;     // the status fault's answer to it, if it was one
};

class EthDoor {
public:
    static constexpr uint16_t kManagementPort = 5574;

    // What a caller's poll loop offers to serve the door from its thread:
    // watch a descriptor for input (or errors), and stop watching it.
    struct Watcher {
        std::function<void(int fd, std::function<void()> onReady)> add;
        std::function<void(int fd)> remove;
    };

    EthDoor();
    ~EthDoor();
    EthDoor(const EthDoor&) = delete;
    EthDoor& operator=(const EthDoor&) = delete;

    // Listens at `address` (dotted IPv4 within 127.0.0.0/8) and `port` (0: a
    // free port, see port()) for `target`, which must outlive the door.
    // False with `error` set when the door cannot listen.
    bool listen(const std::string& address, uint16_t port, ScsiTarget& target, std::string& error);

    // Either: serve from the caller's poll loop (one thread, so nothing else
    // touches the target meanwhile). `Loop` offers add(fd, events,
    // handler(short revents)) and remove(fd), as sim::EventLoop does.
    template <class Loop>
    void attach(Loop& loop) {
        attachWatcher(Watcher{
            [&loop](int fd, std::function<void()> onReady) {
                loop.add(fd, POLLIN, [onReady = std::move(onReady)](short) { onReady(); });
            },
            [&loop](int fd) { loop.remove(fd); }});
    }
    void attachWatcher(Watcher watcher);

    // Or: listen and serve from a thread of the door's own. Every command
    // then runs with `mutex` held, so another transport may serve the same
    // target from another thread; the mutex must outlive stop().
    bool start(const std::string& address, uint16_t port, ScsiTarget& target, std::mutex& mutex, std::string& error);

    // Closes every connection and the listening socket (and waits for the
    // door's own thread). Safe to call twice.
    void stop();

    uint16_t port() const { return port_; }
    void setFaults(const EthDoorFaults& faults);
    std::vector<EthDoorRequest> requests() const;
    // Why each connection the door dropped for a frame it could not follow
    // (or a malformed discovery request) was dropped, in order.
    std::vector<std::string> dropped() const;
    uint32_t connectionsAccepted() const { return accepted_.load(); }

private:
    struct Connection;
    void run();
    void acceptOne();
    bool readFrom(Connection& c);  // false: close the connection
    void closeConnection(int fd);
    bool serve(Connection& c);
    // `wrong` names the field that breaks the protocol (empty: none).
    bool answerBuffer(Connection& c, const uint8_t* frame, const std::string& wrong);
    // Whether the status fault answers `request` (counts it); stateMutex_ held.
    bool statusFaultSelects(const EthDoorRequest& request);
    // The SSP target every buffer request must name, in wire order.
    std::array<uint8_t, 8> ssptBytes();
    // Counts a WRITE BUFFER's data into the write stream and puts in
    // `arrived` what reaches the device (the flip fault applied); returns how
    // many of its bytes arrive before the power-cut fault's count is reached.
    uint64_t takeWriteData(const EthDoorFaults& faults, std::span<const uint8_t> data, std::vector<uint8_t>& arrived);
    bool answerDiscovery(Connection& c, uint8_t transactionId);
    bool sendReply(Connection& c, const std::vector<std::vector<uint8_t>>& frames);
    bool sendEndless(Connection& c, uint8_t replyId);
    // Sends the held-back answer (stale fault) on its own connection, or
    // puts it in front of `sent` when that is the connection `c`.
    void releaseHeldReply(Connection& c, std::vector<std::vector<uint8_t>>& sent);
    uint64_t deviceSasAddress();  // read once, then kept
    void learnSasAddress();       // when the door starts serving
    uint64_t readSasAddress();
    // A register word read through the device's memory window, as the
    // firmware itself fetches it (little-endian on the device side).
    bool readRegister(uint32_t address, uint32_t& value);
    ScsiResult execute(std::span<const uint8_t> cdb, DataDirection direction, std::span<const uint8_t> dataOut,
                       uint32_t dataInLength);

    ScsiTarget* target_ = nullptr;
    std::mutex* deviceMutex_ = nullptr;  // own-thread mode only
    int listenFd_ = -1;
    int wakeFd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::optional<Watcher> watcher_;
    std::vector<std::unique_ptr<Connection>> connections_;
    uint64_t nextConnectionId_ = 1;
    std::atomic<uint32_t> accepted_{0};
    uint64_t sasAddress_ = 0;  // 0: not read yet (or the read failed)

    mutable std::mutex stateMutex_;  // guards the fields below
    EthDoorFaults faults_;
    uint32_t answered_ = 0;
    bool staleSpent_ = false;    // the stale fault held back its one answer
    bool unknownSpent_ = false;  // the junk fault sent its one frame
    uint64_t writtenBytes_ = 0;  // WRITE BUFFER data taken so far
    bool poweredOff_ = false;    // the power-cut fault has struck
    uint32_t statusSelected_ = 0;  // requests the status fault's selection matched
    std::vector<std::string> dropped_;
    struct HeldReply {
        uint64_t connection = 0;
        std::vector<std::vector<uint8_t>> frames;
    };
    std::optional<HeldReply> held_;
    std::vector<EthDoorRequest> requests_;
};

}  // namespace sim
