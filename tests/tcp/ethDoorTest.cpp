// The emulator's Ethernet door on its own: serving from a caller's poll loop,
// where it listens, and what it does with requests it cannot follow.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "fakeExpander.h"
#include "ial/quarnIalTcpFrame.h"
#include "tcpRig.h"
#include "../common/loopback.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A poll loop of the shape the emulator's host runs, on a thread of its own.
class MiniLoop {
public:
    void add(int fd, short events, std::function<void(short)> handler) {
        watches_.push_back({fd, events, std::move(handler)});
    }
    void remove(int fd) {
        std::erase_if(watches_, [fd](const Watch& w) { return w.fd == fd; });
    }
    void runInBackground() {
        thread_ = std::thread([this] {
            while (!stop_) {
                std::vector<pollfd> fds;
                for (const auto& w : watches_) fds.push_back({w.fd, w.events, 0});
                if (poll(fds.data(), fds.size(), 20) <= 0) continue;
                const auto snapshot = watches_;
                for (size_t i = 0; i < fds.size(); ++i)
                    if (fds[i].revents != 0) snapshot[i].handler(fds[i].revents);
            }
        });
    }
    void join() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    ~MiniLoop() { join(); }

private:
    struct Watch {
        int fd;
        short events;
        std::function<void(short)> handler;
    };
    std::vector<Watch> watches_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

int connectTo(const char* address, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

Bytes receiveSome(int fd, size_t atLeast) {
    Bytes out;
    uint8_t buf[4096];
    while (out.size() < atLeast) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

TEST(EthDoor, ServesFromTheCallersPollLoop) {
    FakeExpander target;
    sim::EthDoor door;
    std::string error;
    ASSERT_TRUE(door.listen(loopback::DOOR_POLL_LOOP, 0, target, error)) << error;
    MiniLoop loop;
    door.attach(loop);
    loop.runInBackground();

    OsalScopedTcpPort port(door.port());
    QuarnInstance owner{};
    owner.messageLog = captureLog;
    IalSlots slots;
    InterfaceArg arg{};
    arg.text = loopback::DOOR_POLL_LOOP;
    void* handle = nullptr;
    ASSERT_EQ(slots.open(&owner, arg, &handle), STATUS_SUCCESS);
    ExpanderDescriptor* list = nullptr;
    ASSERT_EQ(slots.getExpanders(handle, &list), STATUS_SUCCESS);
    EXPECT_EQ(list->familyCode, FAMILY_VANTOR);
    quarn_freeExpanderList(list);
    Region region = makeRegion(REGION_TABLE, 0x80);
    Bytes got(3000);
    ASSERT_EQ(slots.upload(handle, &region, 0, 3000, nullptr, got.data()), STATUS_SUCCESS);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), target.flash.begin()));
    EXPECT_EQ(slots.close(handle), STATUS_SUCCESS);
    loop.join();
    door.stop();
}

TEST(EthDoor, ListensOnlyOnLoopbackDottedAddresses) {
    FakeExpander target;
    std::mutex mutex;
    for (const char* bad : {"192.168.10.20", "0.0.0.0", "localhost", "127.0.0"}) {
        sim::EthDoor door;
        std::string error;
        EXPECT_FALSE(door.start(bad, 0, target, mutex, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
    sim::EthDoor first, second;
    std::string error;
    ASSERT_TRUE(first.start(loopback::DOOR_ADDRESS_IN_USE, 0, target, mutex, error)) << error;
    EXPECT_FALSE(second.start(loopback::DOOR_ADDRESS_IN_USE, first.port(), target, mutex, error));
}

TEST(EthDoor, RequestNamingAnotherTargetGetsCheckCondition) {
    FakeExpander target;
    std::mutex mutex;
    sim::EthDoor door;
    std::string error;
    ASSERT_TRUE(door.start(loopback::DOOR_OTHER_TARGET, 0, target, mutex, error)) << error;
    const int fd = connectTo(loopback::DOOR_OTHER_TARGET, door.port());
    const auto request = ial_tcp::readRequest(7, 0x80, 0, 16, ial_tcp::SasBytes{1, 2, 3, 4, 5, 6, 7, 8}, 0);
    ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    const Bytes reply = receiveSome(fd, ial_tcp::REPLY_HEADER_LEN);
    ASSERT_EQ(reply.size(), ial_tcp::REPLY_HEADER_LEN);
    EXPECT_EQ(reply[0], ial_tcp::FRAME_STATUS);
    EXPECT_EQ(reply[1], 7);
    EXPECT_EQ(quarn_getBe32(&reply[24]), 2u);
    std::lock_guard lock(mutex);
    EXPECT_TRUE(target.cdbs.empty() || target.cdbs.back()[2] != 0x80);
    close(fd);
}

TEST(EthDoor, ImpossibleFrameLengthClosesTheConnection) {
    FakeExpander target;
    std::mutex mutex;
    sim::EthDoor door;
    std::string error;
    ASSERT_TRUE(door.start(loopback::DOOR_IMPOSSIBLE_LENGTH, 0, target, mutex, error)) << error;
    for (uint8_t type : {uint8_t{1}, uint8_t{2}, uint8_t{8}, uint8_t{0x77}}) {
        const int fd = connectTo(loopback::DOOR_IMPOSSIBLE_LENGTH, door.port());
        Bytes frame(50, 0);
        frame[0] = type;
        quarn_putBe32(&frame[4], 0xFFFFFFF0);
        ASSERT_EQ(send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), 50);
        EXPECT_TRUE(receiveSome(fd, 1).empty()) << int{type};  // closed, nothing answered
        close(fd);
    }
}

TEST(EthDoor, UnitAttentionOfTheDeviceIsTakenByTheFirmware) {
    FakeExpander target;
    target.unitAttentionPending = true;  // as after a reset, before any command
    DoorRig rig(loopback::DOOR_UNIT_ATTENTION, target);
    ExpanderDescriptor* list = nullptr;
    ASSERT_EQ(rig.openAndDiscover(list), STATUS_SUCCESS);
    EXPECT_EQ(list->sasAddressLow, 0x12345678u);
    quarn_freeExpanderList(list);
    {
        std::lock_guard lock(rig.mutex);
        target.unitAttentionPending = true;
    }
    Region region = makeRegion(REGION_TABLE, 0x80);
    Bytes got(64);
    ASSERT_EQ(rig.slots.upload(rig.handle, &region, 0, 64, nullptr, got.data()), STATUS_SUCCESS);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), target.flash.begin()));
}

// The text form of the door's faults, as trivane-sim's --fault takes it.
TEST(EthDoor, FaultTextNamesTheDoorAndItsSwitches) {
    struct Case {
        const char* text;
        bool ok;
        std::optional<uint32_t> sg;
        sim::EthDoorFaults faults;
    };
    const Case cases[] = {
        {"eth:silent", true, std::nullopt, {.silent = true}},
        {"eth0:busy=3,split", true, 0u, {.busyRequests = 3, .splitBytes = true}},
        {"eth12:close=2,coalesce,oversized,nostatus", true, 12u,
         {.closeAfterRequests = 2, .coalesce = true, .oversizedFrame = true, .omitStatus = true}},
        {"eth:endless", true, std::nullopt, {.endlessFrames = true}},
        {"eth1:stale,short=4", true, 1u, {.staleReply = true, .shortRead = 4}},
        {"eth:noid,junk", true, std::nullopt, {.noReplyId = true, .unknownFrame = true}},
        {"eth2:powercut=100000,flip=7", true, 2u, {.powerCutBytes = 100000, .flipByte = 7}},
        {"eth:flip=0", true, std::nullopt, {.flipByte = 0}},
        {"eth:mute=40", true, std::nullopt, {.muteAfterRequests = 40}},
        {"eth:mute=0", false, std::nullopt, {}},
        {"eth:noid=1", false, std::nullopt, {}},
        {"eth:powercut", false, std::nullopt, {}},
        {"eth:flip=-1", false, std::nullopt, {}},
        {"eth:", false, std::nullopt, {}},
        {"eth:bogus", false, std::nullopt, {}},
        {"eth:busy", false, std::nullopt, {}},
        {"eth:silent=1", false, std::nullopt, {}},
        {"eth:short=0", false, std::nullopt, {}},
        {"eth:close=x", false, std::nullopt, {}},
        {"eth4096:silent", false, std::nullopt, {}},
        {"ethx:silent", false, std::nullopt, {}},
        {"sg0:ua", false, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        sim::EthFaultRule rule;
        std::string error;
        ASSERT_EQ(sim::parseEthFault(c.text, rule, error), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(rule.sg, c.sg) << c.text;
        const sim::EthDoorFaults& f = rule.faults;
        EXPECT_EQ(f.closeAfterRequests, c.faults.closeAfterRequests) << c.text;
        EXPECT_EQ(f.busyRequests, c.faults.busyRequests) << c.text;
        EXPECT_EQ(f.silent, c.faults.silent) << c.text;
        EXPECT_EQ(f.splitBytes, c.faults.splitBytes) << c.text;
        EXPECT_EQ(f.coalesce, c.faults.coalesce) << c.text;
        EXPECT_EQ(f.oversizedFrame, c.faults.oversizedFrame) << c.text;
        EXPECT_EQ(f.omitStatus, c.faults.omitStatus) << c.text;
        EXPECT_EQ(f.endlessFrames, c.faults.endlessFrames) << c.text;
        EXPECT_EQ(f.staleReply, c.faults.staleReply) << c.text;
        EXPECT_EQ(f.noReplyId, c.faults.noReplyId) << c.text;
        EXPECT_EQ(f.unknownFrame, c.faults.unknownFrame) << c.text;
        EXPECT_EQ(f.shortRead, c.faults.shortRead) << c.text;
        EXPECT_EQ(f.powerCutBytes, c.faults.powerCutBytes) << c.text;
        EXPECT_EQ(f.flipByte, c.faults.flipByte) << c.text;
        EXPECT_EQ(f.muteAfterRequests, c.faults.muteAfterRequests) << c.text;
    }
    EXPECT_TRUE(sim::isEthFaultText("eth3:silent"));
    EXPECT_FALSE(sim::isEthFaultText("sg0:ua"));
    EXPECT_FALSE(sim::isEthFaultText("ethernet"));
}

}  // namespace
