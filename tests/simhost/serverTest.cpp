// The server side on its own: what a command's result becomes on the way
// back (truncation, residual counts, faults after execution), and a client
// that sends nonsense loses only its own connection.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "sim/host/sgServer.h"

namespace {

namespace wire = sim::wire;

// A target that answers every command with what the test set.
class ScriptedTarget : public sim::ScsiTarget {
public:
    uint8_t peripheralType() const override { return 0x0D; }
    sim::ScsiResult execute(std::span<const uint8_t>, sim::DataDirection, std::span<const uint8_t> out,
                            uint32_t) override {
        // Copied so that a test can look at the payload after the command has returned. The next
        // command replaces it, even with an empty one.
        received.assign(out.begin(), out.end());
        ++calls;
        // The script is returned by copy and stays set, so it answers repeated commands until the
        // test assigns another.
        return next;
    }
    sim::ScsiResult next;
    std::vector<uint8_t> received;
    int calls = 0;
};

// A server with a single device, sg2, whose target the test can still script. The server takes
// over the target, so the raw pointer kept here is good only while the server lives. Faults are
// added in the order given.
struct Rig {
    explicit Rig(std::initializer_list<const char*> faults = {}) {
        auto t = std::make_unique<ScriptedTarget>();
        // Must come before t is moved from, which leaves it null.
        target = t.get();
        sim::HostedDevice d;
        d.sg = 2;
        d.target = std::move(t);
        for (const char* f : faults) {
            sim::FaultRule rule;
            std::string error;
            EXPECT_TRUE(sim::parseFault(f, rule, error));
            d.faults.add(rule);
        }
        std::vector<sim::HostedDevice> v;
        v.push_back(std::move(d));
        server = std::make_unique<sim::SgServer>(std::move(v));
    }
    // Calls the server directly, with no socket between. The length asked for is independent of
    // what the target is scripted to return, which lets a test make the two disagree.
    sim::TransportResult run(wire::Direction dir, uint32_t inLength, std::vector<uint8_t> out = {}, uint32_t sg = 2) {
        wire::ExecuteRequest req{};
        req.direction = static_cast<uint8_t>(dir);
        req.cdbLength = 10;
        // WRITE BUFFER for writes and READ BUFFER for anything else. The scripted target ignores
        // the command bytes.
        req.cdb[0] = dir == wire::Direction::ToDevice ? 0x3B : 0x3C;
        req.dataInLength = inLength;
        req.timeoutMs = 1234;
        return server->execute(sg, req, out);
    }
    ScriptedTarget* target;
    std::unique_ptr<sim::SgServer> server;
};

TEST(SgServer, BoundsWhatTheDeviceReturns) {
    Rig rig;
    rig.target->next.dataIn.assign(300, 0xAB);       // more than the host asked for
    rig.target->next.sense.assign(400, 0x70);        // more sense than any buffer
    auto r = rig.run(wire::Direction::FromDevice, 255);
    EXPECT_EQ(r.error, 0);
    // 300 bytes offered against 255 requested: the last 45 are dropped and no residue remains.
    EXPECT_EQ(r.dataIn.size(), 255u);
    EXPECT_EQ(r.reply.resid, 0);
    EXPECT_EQ(r.sense.size(), wire::kMaxSense);
    rig.target->next = {};
    rig.target->next.dataIn.assign(100, 1);
    // 255 requested less 100 delivered leaves 155.
    EXPECT_EQ(rig.run(wire::Direction::FromDevice, 255).reply.resid, 155);
    rig.target->next.resid = 200;  // a device may report more residue than it left out
    EXPECT_EQ(rig.run(wire::Direction::FromDevice, 255).reply.resid, 200);
    rig.target->next.resid = 100000;
    // A residue cannot exceed the request, so 100000 is capped at 255.
    EXPECT_EQ(rig.run(wire::Direction::FromDevice, 255).reply.resid, 255);
    rig.target->next = {};
    rig.target->next.ioctlErrno = EBUSY;
    EXPECT_EQ(rig.run(wire::Direction::FromDevice, 4).error, EBUSY);
    EXPECT_EQ(rig.run(wire::Direction::FromDevice, 4, {}, 3).error, ENODEV);  // no sg3
}

// Both rules belong to one device. The short rule covers the first two commands and the time-out
// takes the third, so the order of the three calls matters.
TEST(SgServer, ShortTransfersAndTimeOuts) {
    Rig rig({"short=10,times=2", "timeout"});
    rig.target->next.dataIn.assign(64, 7);
    auto r = rig.run(wire::Direction::FromDevice, 64);
    EXPECT_EQ(r.dataIn.size(), 10u);
    EXPECT_EQ(r.reply.resid, 54);
    r = rig.run(wire::Direction::ToDevice, 0, std::vector<uint8_t>(32, 9));
    EXPECT_EQ(rig.target->received.size(), 32u);  // the device saw the whole write
    // 32 bytes sent less the 10 admitted by the fault gives 22; only the reported count is
    // shortened.
    EXPECT_EQ(r.reply.resid, 22);
    r = rig.run(wire::Direction::FromDevice, 64);
    // Host status 3 is DID_TIME_OUT in Linux. No data moved, so all 64 bytes count as residue, and
    // the delay equals the time-out set in run().
    EXPECT_EQ(r.reply.hostStatus, 3);
    EXPECT_EQ(r.reply.delayMs, 1234u);
    EXPECT_EQ(r.reply.resid, 64);
    EXPECT_EQ(rig.target->calls, 2);  // a timed-out command never reached the device
}

class SocketRig : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/simhost-server.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        std::string error;
        ASSERT_TRUE(rig_.server->listen(dir_ / "s", error)) << error;
        // Listening and attaching are finished before the thread starts, so clients find the
        // socket ready and setup does not touch a running loop.
        rig_.server->attach(loop_);
        thread_ = std::thread([this] { loop_.run(); });
    }
    void TearDown() override {
        // The stop must precede the join, which waits for run() to return.
        loop_.stop();
        thread_.join();
        std::filesystem::remove_all(dir_);
    }
    int connectClient() {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        strcpy(a.sun_path, (dir_ / "s").c_str());
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return fd;
    }
    // True when the server closed the connection (read sees end of file).
    static bool closedByServer(int fd) {
        char c;
        // Blocks until the server acts. A reply byte gives 1 and an error gives -1, and both count
        // as not closed.
        return read(fd, &c, 1) == 0;
    }
    // Sends a well-formed List on a new connection and expects the rig's one device, which shows
    // that the loop is still serving.
    bool listWorks() {
        const int fd = connectClient();
        wire::RequestHeader h{wire::kMagic, static_cast<uint32_t>(wire::Op::List), 0, 0};
        EXPECT_EQ(write(fd, &h, sizeof h), static_cast<ssize_t>(sizeof h));
        wire::ReplyHeader rh{};
        wire::ListReply lr{};
        const bool ok = read(fd, &rh, sizeof rh) == sizeof rh && rh.magic == wire::kMagic &&
                        read(fd, &lr, sizeof lr) == sizeof lr && lr.count == 1;
        close(fd);
        return ok;
    }

    std::filesystem::path dir_;
    Rig rig_;
    sim::EventLoop loop_;
    std::thread thread_;
};

TEST_F(SocketRig, NonsenseCostsOnlyTheSendersConnection) {
    const wire::RequestHeader bad[] = {
        {0xdeadbeef, static_cast<uint32_t>(wire::Op::List), 0, 0},                       // wrong magic
        {wire::kMagic, 99, 0, 0},                                                        // unknown request
        {wire::kMagic, static_cast<uint32_t>(wire::Op::List), 0, 5},                     // list with a payload
        {wire::kMagic, static_cast<uint32_t>(wire::Op::Execute), 2, 3},                  // shorter than a request
        {wire::kMagic, static_cast<uint32_t>(wire::Op::Execute), 2, 0xFFFFFFF0u},        // beyond any transfer
    };
    for (const auto& h : bad) {
        const int fd = connectClient();
        ASSERT_EQ(write(fd, &h, sizeof h), static_cast<ssize_t>(sizeof h));
        // Only the header was sent, so the server has to refuse on that alone. If it waited for
        // the announced payload, this read would block.
        EXPECT_TRUE(closedByServer(fd)) << h.op << " " << h.length;
        close(fd);
    }
    // A client that vanishes halfway through a request.
    const int fd = connectClient();
    // Announces 100 bytes of which none follow. The incomplete request must not reach the target,
    // as the call count at the end checks.
    const wire::RequestHeader partial{wire::kMagic, static_cast<uint32_t>(wire::Op::Execute), 2, 100};
    ASSERT_EQ(write(fd, &partial, sizeof partial), static_cast<ssize_t>(sizeof partial));
    close(fd);
    EXPECT_TRUE(listWorks());
    EXPECT_EQ(rig_.target->calls, 0);
}

}  // namespace
