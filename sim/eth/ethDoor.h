// The emulator's Ethernet door: the management port of one emulated expander.
// It listens on a loopback address, takes the framed buffer requests of the
// management protocol apart, hands each tunnelled SCSI command block to the
// device's firmware personality (the same ScsiTarget the SCSI generic
// stand-in serves) and answers as the expander does: data frames, a status
// frame, BUSY, and the discovery reply with the device's SAS address.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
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
    bool splitBytes = false;          // send replies one byte per send
    bool coalesce = false;            // send a reply's data frames and status frame in one send
    bool oversizedFrame = false;      // announce a data-frame payload longer than any valid frame
    bool omitStatus = false;          // send a reply's data frames but no status frame
};

// One buffer request as the door received it.
struct EthDoorRequest {
    uint8_t frameType = 0;
    uint8_t transactionId = 0;
    std::array<uint8_t, 10> cdb{};
    uint32_t dataLength = 0;
};

class EthDoor {
public:
    static constexpr uint16_t kManagementPort = 5574;

    EthDoor();
    ~EthDoor();
    EthDoor(const EthDoor&) = delete;
    EthDoor& operator=(const EthDoor&) = delete;

    // Serves `target` at `address` (dotted IPv4 within 127.0.0.0/8) and
    // `port` (0: a free port, see port()). Every command runs with `mutex`
    // held, so another transport may serve the same target at the same time.
    // The target and the mutex must outlive stop(). False with `error` set
    // when the door cannot listen.
    bool start(const std::string& address, uint16_t port, ScsiTarget& target, std::mutex& mutex, std::string& error);
    // Closes every connection and the listening socket; waits for the
    // door's thread. Safe to call twice.
    void stop();

    uint16_t port() const { return port_; }
    void setFaults(const EthDoorFaults& faults);
    std::vector<EthDoorRequest> requests() const;
    uint32_t connectionsAccepted() const { return accepted_.load(); }

private:
    struct Connection;
    void run();
    bool serve(Connection& c);  // false: close the connection
    bool answerBuffer(Connection& c, const uint8_t* frame, size_t length);
    bool answerDiscovery(Connection& c, uint8_t transactionId);
    bool sendReply(Connection& c, const std::vector<std::vector<uint8_t>>& frames);
    uint64_t deviceSasAddress();

    ScsiTarget* target_ = nullptr;
    std::mutex* deviceMutex_ = nullptr;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<uint32_t> accepted_{0};

    mutable std::mutex stateMutex_;  // guards the fields below
    EthDoorFaults faults_;
    uint32_t answered_ = 0;
    std::vector<EthDoorRequest> requests_;
};

}  // namespace sim
