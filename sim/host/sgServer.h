// The emulator's end of the SCSI generic stand-in: serves the shim's Unix
// socket for one or more emulated devices, each behind an sg number, with
// the transport faults of faults.h layered between the socket and the device.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "eventLoop.h"
#include "faults.h"
#include "sgWire.h"
#include "sim/scsiTarget.h"

namespace sim {

struct HostedDevice {
    uint32_t sg = 0;
    std::string label;  // profile or state directory, for listings
    std::filesystem::path stateDir;
    std::unique_ptr<ScsiTarget> target;
    // Held around every command, so another door (the Ethernet port) may
    // serve the same device from its own thread.
    std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
    FaultInjector faults;
    bool gone = false;  // removed by a "gone" fault: no node, ENODEV
    std::string ethAddress;  // "address:port" of its Ethernet door, if it has one
};

// What one command produced, as it travels back to the shim.
struct TransportResult {
    int error = 0;  // errno for the ioctl, 0 when the command ran
    wire::ExecuteReply reply{};
    std::vector<uint8_t> sense;
    std::vector<uint8_t> dataIn;
};

class SgServer {
public:
    explicit SgServer(std::vector<HostedDevice> devices);
    ~SgServer();
    SgServer(const SgServer&) = delete;
    SgServer& operator=(const SgServer&) = delete;

    // Binds and listens on `socketPath` (an existing socket file is replaced).
    bool listen(const std::filesystem::path& socketPath, std::string& error);
    // Registers the listening socket and every later connection with `loop`.
    void attach(EventLoop& loop);

    std::vector<HostedDevice>& devices() { return devices_; }

    // One command as the transport carries it: faults first, then the device.
    TransportResult execute(uint32_t sg, const wire::ExecuteRequest& request,
                            std::span<const uint8_t> dataOut);

private:
    HostedDevice* find(uint32_t sg);
    void accept();
    bool serveOne(int fd);
    void dropConnection(int fd);

    std::vector<HostedDevice> devices_;
    EventLoop* loop_ = nullptr;
    int listenFd_ = -1;
    std::filesystem::path socketPath_;
    std::vector<int> connections_;
};

// Asks a device for its standard INQUIRY peripheral type and the SAS address
// of its target port (Device Identification VPD page); nullopt when it has
// none.
std::optional<uint64_t> querySasAddress(ScsiTarget& target);

}  // namespace sim
