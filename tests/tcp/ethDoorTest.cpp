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
    // The list has no lock. Callers add watches before runInBackground, or from a handler, which
    // runs on the loop's own thread.
    void add(int fd, short events, std::function<void(short)> handler) {
        watches_.push_back({fd, events, std::move(handler)});
    }
    // Drops each watch on this descriptor, whatever its events. A handler may call it during a
    // pass, because the pass runs from a copy of the list.
    void remove(int fd) {
        std::erase_if(watches_, [fd](const Watch& w) { return w.fd == fd; });
    }
    // The thread captures this object, so it must end before the object does; the destructor sees
    // to that through join.
    void runInBackground() {
        thread_ = std::thread([this] {
            while (!stop_) {
                // The poll set is rebuilt on each pass, so a watch added or removed by a handler
                // takes effect on the next one.
                std::vector<pollfd> fds;
                for (const auto& w : watches_) fds.push_back({w.fd, w.events, 0});
                // The 20 ms timeout bounds how long a stop request goes unnoticed while no
                // descriptor is ready. A timeout and a poll error both lead back to the check of
                // stop_.
                if (poll(fds.data(), fds.size(), 20) <= 0) continue;
                // Handlers may change watches_ while they run, which would invalidate the loop and
                // even the function being executed. The copy matches fds index for index, since
                // nothing has changed the list since fds was filled.
                const auto snapshot = watches_;
                for (size_t i = 0; i < fds.size(); ++i)
                    if (fds[i].revents != 0) snapshot[i].handler(fds[i].revents);
            }
        });
    }
    // Can be called more than once: the test joins early and the destructor calls it again, when
    // the thread is no longer joinable. It returns after the current pass, so no handler runs
    // afterwards.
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
    // Atomic because the test's thread sets it while the loop's thread reads it; it is never
    // cleared, so a joined loop does not start serving again.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Opens a blocking IPv4 connection; the caller closes the descriptor. A failed connect is recorded
// as a test failure, but the descriptor is still returned.
int connectTo(const char* address, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Without this receive timeout a door that neither answers nor closes would hang the test.
    // With it, recv fails after five seconds and the readers below return what they have.
    const timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Can return more than asked for, since each recv takes whatever has arrived, up to 4096 bytes. It
// returns less, possibly nothing, when the peer closes, an error occurs or the timeout passes, so
// callers check the size.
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
    // Unlike start, listen is given no mutex: the door does its work in the handlers that the
    // caller's loop runs. Port 0 leaves the choice of a free port to the system, and door.port()
    // tells which it was.
    ASSERT_TRUE(door.listen(loopback::DOOR_POLL_LOOP, 0, target, error)) << error;
    MiniLoop loop;
    // The door registers its watches before the thread exists, because the list they go into is
    // not locked.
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
    // The loop ends before the door stops, so no handler can be running on the other thread while
    // the door shuts down.
    loop.join();
    door.stop();
}

// The four refused texts differ in kind: a dotted address outside loopback, the wildcard that
// would listen on every interface, a host name, and an address with three parts instead of four.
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
    // The second door must ask for the first one's actual port. With port 0 it would be given
    // another free port and the clash would never happen.
    EXPECT_FALSE(second.start(loopback::DOOR_ADDRESS_IN_USE, first.port(), target, mutex, error));
}

TEST(EthDoor, RequestNamingAnotherTargetGetsCheckCondition) {
    FakeExpander target;
    std::mutex mutex;
    sim::EthDoor door;
    std::string error;
    ASSERT_TRUE(door.start(loopback::DOOR_OTHER_TARGET, 0, target, mutex, error)) << error;
    const int fd = connectTo(loopback::DOOR_OTHER_TARGET, door.port());
    // Request ID 7 reads 16 bytes of buffer 0x80, naming 01 02 .. 08 as the target, which is not
    // the fake expander's address.
    const auto request = ial_tcp::readRequest(7, 0x80, 0, 16, ial_tcp::SasBytes{1, 2, 3, 4, 5, 6, 7, 8}, 0);
    ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    const Bytes reply = receiveSome(fd, ial_tcp::REPLY_HEADER_LEN);
    ASSERT_EQ(reply.size(), ial_tcp::REPLY_HEADER_LEN);
    EXPECT_EQ(reply[0], ial_tcp::FRAME_STATUS);
    // The reply carries the request's own ID, which is how a client matches the two. The word at
    // byte 24 is the status, and 2 is SCSI CHECK CONDITION.
    EXPECT_EQ(reply[1], 7);
    EXPECT_EQ(quarn_getBe32(&reply[24]), 2u);
    std::lock_guard lock(mutex);
    // Byte 2 of a buffer command is the buffer ID. The list need not be empty, but its last
    // command must not be the refused read of buffer 0x80.
    EXPECT_TRUE(target.cdbs.empty() || target.cdbs.back()[2] != 0x80);
    close(fd);
}

// Request frames laid out here from the protocol's own tables, not with the
// library's frame builder: what the door accepts is judged independently of
// what the library sends.
Bytes rawDiscovery(uint8_t id) {
    // Type 8 in byte 0, the ID in byte 1, and big-endian words at 4 (the frame's own length, 12)
    // and 8. The malformed discovery cases further down each spoil one of these fields.
    Bytes f(12, 0);
    f[0] = 8;
    f[1] = id;
    f[2] = 0x08;
    quarn_putBe32(&f[4], 12);
    quarn_putBe32(&f[8], 1020);
    return f;
}

// Buffer request: read (type 2) of `length` bytes, or write (type 1) of
// `data`; buffers 0xC0-0xDF take a 32-bit address and a 16-bit length.
Bytes rawRequest(uint8_t id, uint8_t buffer, uint32_t offset, uint32_t length, const Bytes& sspt, const Bytes& data = {}) {
    // The direction follows from the data: no data means a read of `length` bytes, while a write
    // ignores `length` and takes the size of its data. A write of zero bytes therefore cannot be
    // built here.
    const bool write = !data.empty();
    if (write) length = static_cast<uint32_t>(data.size());
    Bytes f(50, 0);
    f[0] = write ? 1 : 2;
    f[1] = id;
    f[2] = 0x0A;
    // The frame length counts the bytes really sent, so a read is 50 whatever it asks for, and a
    // write of 24 bytes is 74.
    quarn_putBe32(&f[4], 50 + (write ? length : 0));
    // Word 8 counts the data in both directions: 66 for a read of 16 bytes, 74 for a write of 24.
    quarn_putBe32(&f[8], 50 + length);
    quarn_putBe32(&f[12], 300000);
    // The target address from the discovery reply fills bytes 16 to 23. Bytes 24 to 31 stay zero,
    // and the door refuses a request where they are not.
    std::copy(sspt.begin(), sspt.end(), f.begin() + 16);
    quarn_putBe32(&f[32], 10);
    quarn_putBe32(&f[36], length);
    // This pointer is good only until f grows: the insert of the write data below may move the
    // buffer, so the command block has to be complete before it.
    uint8_t* cdb = &f[40];
    cdb[0] = write ? 0x3B : 0x3C;
    cdb[2] = buffer;
    if (buffer >= 0xC0 && buffer <= 0xDF) {
        cdb[1] = 1;
        // The address takes bytes 3 to 6, so byte 6 is not free for a length here and the transfer
        // length is limited to bytes 7 and 8.
        quarn_putBe32(&cdb[3], offset);
    } else {
        cdb[1] = 2;
        // A 24-bit offset in bytes 3 to 5 and a 24-bit length in bytes 6 to 8, high byte first. A
        // length of 1500 (0x5DC) becomes 00 05 DC; the last two bytes are set below for both
        // layouts.
        cdb[3] = static_cast<uint8_t>(offset >> 16);
        cdb[4] = static_cast<uint8_t>(offset >> 8);
        cdb[5] = static_cast<uint8_t>(offset);
        cdb[6] = static_cast<uint8_t>(length >> 16);
    }
    cdb[7] = static_cast<uint8_t>(length >> 8);
    cdb[8] = static_cast<uint8_t>(length);
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

struct Reply {
    Bytes data;                // the payloads of the data frames, in order
    // Wider than the 32-bit word on the wire, so that -1 cannot be mistaken for a status of
    // 0xFFFFFFFF.
    int64_t status = -1;       // the status frame's word (-1: none came)
    std::vector<uint8_t> ids;  // byte 1 of every frame
};

// Frames up to and including the status frame (or until the door closes).
Reply receiveReply(int fd) {
    // TCP keeps no frame boundaries, so bytes collect in `held` and whole frames are taken off its
    // front. Each has a 28-byte header, and only type 4 is followed by a payload, whose length is
    // the word at byte 24. Bytes received after the status frame are discarded on return, so
    // callers send one request and read its reply before the next.
    Reply r;
    Bytes held;
    uint8_t buf[4096];
    for (;;) {
        while (held.size() >= 28) {
            const uint32_t payload = held[0] == 4 ? quarn_getBe32(&held[24]) : 0;
            // The header is here but its payload is not complete, so the outer loop receives more
            // before the frame is looked at again.
            if (held.size() < 28 + size_t{payload}) break;
            r.ids.push_back(held[1]);
            if (held[0] == 5) {
                r.status = quarn_getBe32(&held[24]);
                return r;
            }
            r.data.insert(r.data.end(), held.begin() + 28, held.begin() + 28 + payload);
            held.erase(held.begin(), held.begin() + 28 + payload);
        }
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        // Closed, failed or timed out: the data and IDs so far are returned and status stays -1.
        if (n <= 0) return r;
        held.insert(held.end(), buf, buf + n);
    }
}

// MSG_NOSIGNAL turns a connection the door has closed into a failed send instead of a SIGPIPE that
// ends the test program. The assertion leaves only this helper, and the calling test runs on.
void sendAll(int fd, const Bytes& bytes) {
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// A door on a fake expander and a raw connection that has run discovery.
class RawDoor {
public:
    explicit RawDoor(const char* address) : address_(address) {
        // The door is not running yet, so the flash is filled without the lock. The pattern runs
        // 1, 8, 15 and so on, and takes 256 different values before it repeats, so data from a
        // slightly wrong offset does not compare equal.
        for (size_t i = 0; i < 0x1000; ++i) target.flash[0x10000 + i] = static_cast<uint8_t>(i * 7 + 1);
        std::string error;
        EXPECT_TRUE(door.start(address, 0, target, mutex, error)) << error;
        fd = connect();
        sendAll(fd, rawDiscovery(1));
        const Bytes reply = receiveSome(fd, 32);
        EXPECT_EQ(reply.size(), 32u);
        // Bytes 24 to 31 of the discovery reply are the target address that requests must name.
        // After a short reply sspt stays empty, which is why tests that send buffer requests first
        // assert its size.
        if (reply.size() >= 32) sspt.assign(reply.begin() + 24, reply.begin() + 32);
    }
    ~RawDoor() {
        // The connection is closed and the door stopped before the members go, so the door does
        // not outlive the expander and mutex it was started with.
        if (fd >= 0) close(fd);
        door.stop();
    }
    // Makes a further connection that has not run discovery; the caller closes it.
    int connect() { return connectTo(address_, door.port()); }
    // Counts the commands that reached the expander. Comparing the count before and after a
    // request shows whether the door ran anything for it.
    size_t executed() {
        std::lock_guard lock(mutex);
        return target.cdbs.size();
    }
    // Copies under the lock, as the door may be working on the same flash. `at` is a position in
    // the whole flash, where buffer 0x81 begins at 0x10000, and the range must lie inside it.
    Bytes flash(size_t at, size_t length) {
        std::lock_guard lock(mutex);
        return Bytes(target.flash.begin() + static_cast<ptrdiff_t>(at),
                     target.flash.begin() + static_cast<ptrdiff_t>(at + length));
    }

    FakeExpander target;
    std::mutex mutex;
    sim::EthDoor door;
    int fd = -1;
    Bytes sspt;

private:
    // Only the pointer is kept, so the text must live as long as this object.
    const char* address_;
};

// A buffer request that breaks the protocol in one header field or
// command-block byte is refused with CHECK CONDITION and its command never
// runs; the connection goes on with the next request, the refused frame
// skipped by its frame length.
TEST(EthDoor, MalformedBufferRequestGetsCheckConditionAndRunsNothing) {
    RawDoor raw(loopback::DOOR_MALFORMED);
    ASSERT_EQ(raw.sspt.size(), 8u);
    // 24 bytes make a write frame of 74, the figure the write cases below start from.
    const Bytes data(24, 0x5A);
    struct Case {
        const char* name;
        bool write;
        uint8_t buffer;
        std::function<void(Bytes&)> spoil;
        const char* refusal;  // what the door names as wrong
    };
    // Each case breaks a frame that was correct, and the refusal text proves that the intended
    // check caught it. For the write with byte 46 set, that byte is the top of the 24-bit transfer
    // length, so 24 becomes 65536 + 24 = 65560.
    const Case cases[] = {
        {"byte 2", false, 0x81, [](Bytes& f) { f[2] = 0x08; }, "byte 2 is 0x08"},
        {"byte 3", true, 0x81, [](Bytes& f) { f[3] = 1; }, "byte 3 is 0x01"},
        {"word 8 of a read", false, 0x81, [](Bytes& f) { quarn_putBe32(&f[8], 50); }, "word 8 is 50"},
        {"word 8 of a write", true, 0x81, [](Bytes& f) { quarn_putBe32(&f[8], 74 + 1); }, "word 8 is 75"},
        {"word 12", false, 0x81, [](Bytes& f) { quarn_putBe32(&f[12], 300001); }, "word 12 is 300001"},
        {"SSP target", true, 0x81, [](Bytes& f) { f[23] ^= 0x01; }, "byte 23 (SSP target address)"},
        {"reserved byte 24", false, 0x81, [](Bytes& f) { f[24] = 0x50; }, "byte 24 is 0x50"},
        {"reserved byte 31", true, 0x81, [](Bytes& f) { f[31] = 1; }, "byte 31 is 0x01"},
        {"command block length", false, 0x81, [](Bytes& f) { quarn_putBe32(&f[32], 6); }, "command block length 6"},
        {"write opcode in a read", false, 0x81, [](Bytes& f) { f[40] = 0x3B; }, "operation code 0x3b in a frame of type 2"},
        {"read opcode in a write", true, 0x81, [](Bytes& f) { f[40] = 0x3C; }, "operation code 0x3c in a frame of type 1"},
        {"transfer length of a read", false, 0x81, [](Bytes& f) { f[48] = 17; }, "transfer length 17, not the data length 16"},
        {"transfer length of a write", true, 0x81, [](Bytes& f) { f[46] = 1; }, "transfer length 65560"},
        {"16-bit transfer length", false, 0xC0, [](Bytes& f) { f[48] = 3; }, "transfer length 3"},
        {"data length of a read", false, 0x81,
         [](Bytes& f) {
             // Word 8 moves along with the data length (50 + 32 = 82). Otherwise the word 8 check
             // could refuse the frame before the mismatch with the transfer length of 16 is
             // reached.
             quarn_putBe32(&f[36], 32);
             quarn_putBe32(&f[8], 82);
         },
         "transfer length 16, not the data length 32"},
        {"write data longer than announced", true, 0x81, [](Bytes& f) { quarn_putBe32(&f[36], 23); },
         "frame length 74 for 23 data bytes"},
        {"read frame carrying bytes", false, 0x81,
         [](Bytes& f) {
             // The announced length and the real size grow together, so the door can still find
             // where the next frame begins.
             quarn_putBe32(&f[4], 54);
             f.resize(54);
         },
         "read request of frame length 54"},
        {"descriptor mode on a flash buffer", false, 0x81, [](Bytes& f) { f[41] = 3; }, "mode 3 for buffer 0x81"},
        {"address mode on a flash buffer", false, 0x81, [](Bytes& f) { f[41] = 1; }, "mode 1 for buffer 0x81"},
        {"offset mode on a memory buffer", true, 0xC0, [](Bytes& f) { f[41] = 2; }, "mode 2 for buffer 0xc0"},
        {"command block byte 9", false, 0x81, [](Bytes& f) { f[49] = 0x04; }, "command block byte 9 is 0x04"},
    };
    uint8_t id = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Buffer 0xC0 takes an address in memory, not an offset into a flash region.
        const uint32_t offset = c.buffer == 0xC0 ? 0x20000000u : 0u;
        Bytes frame = rawRequest(id, c.buffer, offset, 16, raw.sspt, c.write ? data : Bytes{});
        c.spoil(frame);
        const size_t executed = raw.executed();
        // The whole flash is copied, so a refused write that landed at any offset would show in
        // the comparison at the end of the case.
        const Bytes flashBefore = raw.flash(0, raw.target.flash.size());
        sendAll(raw.fd, frame);
        const Reply refused = receiveReply(raw.fd);
        EXPECT_EQ(refused.status, 2);
        EXPECT_TRUE(refused.data.empty());
        EXPECT_EQ(refused.ids, std::vector<uint8_t>{id});
        EXPECT_EQ(raw.executed(), executed);
        const auto seen = raw.door.requests();
        ASSERT_FALSE(seen.empty());
        EXPECT_NE(seen.back().refused.find(c.refusal), std::string::npos) << seen.back().refused;
        // The same connection serves the next, well-formed request.
        ++id;
        // A correct read right behind the refused frame proves that exactly that frame was
        // skipped. Left-over write data would be taken for a header, and this request would fail.
        sendAll(raw.fd, rawRequest(id, 0x81, 0, 16, raw.sspt));
        const Reply good = receiveReply(raw.fd);
        EXPECT_EQ(good.status, 0);
        EXPECT_EQ(good.data, raw.flash(0x10000, 16));
        EXPECT_EQ(raw.door.requests().back().refused, "");
        EXPECT_EQ(raw.flash(0, raw.target.flash.size()), flashBefore);
        ++id;
    }
    // Well-formed writes through both command-block layouts do land.
    sendAll(raw.fd, rawRequest(id++, 0x81, 0x20, 0, raw.sspt, data));
    // Offset 0x20 of buffer 0x81 lands at 0x10020 in the flash. The second write starts at address
    // 0x20000040, so its fourth byte, 4, is at 0x20000043.
    EXPECT_EQ(receiveReply(raw.fd).status, 0);
    sendAll(raw.fd, rawRequest(id++, 0xC0, 0x20000040, 0, raw.sspt, Bytes{1, 2, 3, 4}));
    EXPECT_EQ(receiveReply(raw.fd).status, 0);
    EXPECT_EQ(raw.flash(0x10020, data.size()), data);
    std::lock_guard lock(raw.mutex);
    EXPECT_EQ(raw.target.memory[0x20000043], 4);
}

// What the door cannot follow (a frame of unknown type, a frame length no
// buffer request has) or a discovery request that is not the 12 bytes the
// protocol gives (a discovery reply has no status to refuse it with) closes
// the connection unanswered.
TEST(EthDoor, FrameItCannotFollowOrMalformedDiscoveryClosesTheConnection) {
    // Each case opens a connection of its own, because the expected outcome is that the door
    // closes it.
    RawDoor raw(loopback::DOOR_IMPOSSIBLE_LENGTH);
    auto discovery = [](const std::function<void(Bytes&)>& spoil) {
        Bytes f = rawDiscovery(3);
        spoil(f);
        return f;
    };
    // Always sends 50 bytes, whatever length it announces. For 0xFFFFFFF0 the door therefore has
    // to decide from the header and cannot wait for the rest.
    auto header = [](uint8_t type, uint32_t length) {
        Bytes f(50, 0);
        f[0] = type;
        quarn_putBe32(&f[4], length);
        return f;
    };
    struct Case {
        const char* name;
        Bytes frame;
        const char* reason;
    };
    const Case cases[] = {
        {"discovery of 13 bytes", discovery([](Bytes& f) {
             // The frame really has the 13 bytes it announces, so it is dropped for its length and
             // not for a missing byte.
             quarn_putBe32(&f[4], 13);
             f.push_back(0);
         }),
         "discovery frame length 13"},
        {"discovery of 300 bytes", discovery([](Bytes& f) {
             quarn_putBe32(&f[4], 300);
             f.resize(300);
         }),
         "discovery frame length 300"},
        {"discovery byte 2", discovery([](Bytes& f) { f[2] = 0x0A; }), "discovery byte 2 is 0x0a"},
        {"discovery byte 3", discovery([](Bytes& f) { f[3] = 1; }), "discovery byte 3"},
        {"discovery word 8", discovery([](Bytes& f) { quarn_putBe32(&f[8], 1021); }), "discovery word 8 is 1021"},
        {"unknown type", header(0x77, 50), "frame of type 119"},
        {"status frame type", header(5, 50), "frame of type 5"},
        {"write shorter than its header", header(1, 49), "frame length 49"},
        {"write longer than any", header(1, 0xFFFFFFF0), "frame length 4294967280"},
        {"read longer than any", header(2, 0xFFFFFFF0), "frame length 4294967280"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = raw.connect();
        const size_t executed = raw.executed();
        sendAll(fd, c.frame);
        // An empty result would also come from a timeout, so the reason recorded by the door,
        // checked below, is what shows that it dropped this frame.
        EXPECT_TRUE(receiveSome(fd, 1).empty());  // closed, nothing answered
        close(fd);
        EXPECT_EQ(raw.executed(), executed);
        const auto dropped = raw.door.dropped();
        ASSERT_FALSE(dropped.empty());
        EXPECT_NE(dropped.back().find(c.reason), std::string::npos) << dropped.back();
    }
}

// A unit attention of the device (after a reset, say) is the device's
// answer to the command that met it: it goes to the client as CHECK
// CONDITION, and the door does not run the command again on its own. The
// library then does what its protocol says: a failing status fails the
// exchange, and identification reads its first word once more.
TEST(EthDoor, UnitAttentionOfTheDeviceReachesTheClient) {
    // The fake's flag is set at three points: before identification, before a read and before a
    // write. Counting executed commands each time shows that the door passes the failure on
    // without a second try.
    FakeExpander target;
    DoorRig rig(loopback::DOOR_UNIT_ATTENTION, target);
    auto executed = [&] {
        std::lock_guard lock(rig.mutex);
        return target.cdbs.size();
    };
    auto unitAttention = [&] {
        std::lock_guard lock(rig.mutex);
        target.unitAttentionPending = true;  // as after a reset
    };
    unitAttention();
    const size_t before = executed();
    ExpanderDescriptor* list = nullptr;
    ASSERT_EQ(rig.openAndDiscover(list), STATUS_SUCCESS);
    EXPECT_EQ(list->sasAddressLow, 0x12345678u);
    EXPECT_EQ(list->familyCode, FAMILY_VANTOR);
    quarn_freeExpanderList(list);
    EXPECT_TRUE(logged("Identifying Expander as Gen2 or Gen3 **** FAILED ****"));
    EXPECT_TRUE(logged("Retrying to identify Expander as Gen2 or Gen3"));
    // Every request the door took ran its command exactly once.
    const auto seen = rig.door.requests();
    // A retry inside the door would run more commands than it took requests, and the two counts
    // would differ.
    EXPECT_EQ(executed() - before, seen.size());
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0].cdb, seen[1].cdb);  // the identification word, read twice by the library

    Region region = makeRegion(REGION_TABLE, 0x80);
    // The 0xEE filling makes the outcome visible: after the failed read the buffer holds zeros, so
    // it was cleared rather than left as it was.
    Bytes got(64, 0xEE);
    unitAttention();
    const size_t ran = executed();
    EXPECT_EQ(rig.slots.upload(rig.handle, &region, 0, 64, nullptr, got.data()), STATUS_FAILURE);
    EXPECT_EQ(got, Bytes(64, 0));
    EXPECT_EQ(executed(), ran + 1);
    const Bytes data(32, 0x42);
    unitAttention();
    EXPECT_EQ(rig.slots.download(rig.handle, &region, 0, 32, nullptr, data.data()), STATUS_FAILURE);
    // Counted from before the read: one command for the read and one for the write.
    EXPECT_EQ(executed(), ran + 2);
    {
        std::lock_guard lock(rig.mutex);
        EXPECT_FALSE(std::equal(data.begin(), data.end(), target.flash.begin()));
    }
    // The condition was reported once; the next commands run.
    ASSERT_EQ(rig.slots.upload(rig.handle, &region, 0, 64, nullptr, got.data()), STATUS_SUCCESS);
    std::lock_guard lock(rig.mutex);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), target.flash.begin()));
}

// The status fault: a write it answers is not carried out, a read sends
// what it read and then the failing status; op=, buf=, skip= and times=
// choose which requests.
TEST(EthDoor, StatusFaultAnswersTheRequestsItSelects) {
    RawDoor raw(loopback::DOOR_FAILING_STATUS);
    ASSERT_EQ(raw.sspt.size(), 8u);
    // 1500 bytes from the start of buffer 0x81, well inside the 4096 bytes that carry the pattern.
    const Bytes expected = raw.flash(0x10000, 1500);
    uint8_t id = 20;
    // Reads 1500 bytes of flash for buffer 0x81, and 4 bytes at 0x20000000 for another buffer.
    // Each call uses a new request ID.
    auto read = [&](uint8_t buffer) {
        const bool flash = buffer == 0x81;
        sendAll(raw.fd, rawRequest(id++, buffer, flash ? 0 : 0x20000000, flash ? 1500 : 4, raw.sspt));
        return receiveReply(raw.fd);
    };
    auto write = [&](const Bytes& data) {
        sendAll(raw.fd, rawRequest(id++, 0x81, 0x400, 0, raw.sspt, data));
        return receiveReply(raw.fd);
    };

    // With just a status set, the fault hits the next request of any kind, and then no more.
    raw.door.setFaults(sim::EthDoorFaults{.failStatus = 0x18});
    Reply r = read(0x81);
    EXPECT_EQ(r.status, 0x18);
    EXPECT_EQ(r.data, expected);  // the data came, and then the failure
    EXPECT_EQ(raw.door.requests().back().failedWith, 0x18u);
    r = read(0x81);  // one request by default
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.data, expected);

    // Only writes count here. The read passes without using up the skip, the write of 0x11 is the
    // one let pass, 0x22 and 0x33 fail, and 0x44 goes through because both failures are spent.
    raw.door.setFaults(sim::EthDoorFaults{.failStatus = 2, .failOpcode = 0x3B, .failSkip = 1, .failTimes = 2});
    EXPECT_EQ(read(0x81).status, 0);  // not a write
    const size_t ran = raw.executed();
    EXPECT_EQ(write(Bytes(8, 0x11)).status, 0);  // let pass
    EXPECT_EQ(write(Bytes(8, 0x22)).status, 2);
    EXPECT_EQ(write(Bytes(8, 0x33)).status, 2);
    EXPECT_EQ(raw.executed(), ran + 1);  // the refused writes never ran
    // The flash still holds 0x11, the last write that ran before the two refused ones.
    EXPECT_EQ(raw.flash(0x10400, 8), Bytes(8, 0x11));
    EXPECT_EQ(write(Bytes(8, 0x44)).status, 0);
    EXPECT_EQ(raw.flash(0x10400, 8), Bytes(8, 0x44));

    // A count of 0 sets no limit, so all three reads of buffer 0xC2 fail while buffer 0x81 is
    // unaffected. Status 0x100 does not fit in a byte, so it also shows that the whole word is
    // carried.
    raw.door.setFaults(sim::EthDoorFaults{.failStatus = 0x100, .failBuffer = 0xC2, .failTimes = 0});
    EXPECT_EQ(read(0x81).status, 0);
    for (int i = 0; i < 3; ++i) {
        r = read(0xC2);
        EXPECT_EQ(r.status, 0x100);
        EXPECT_EQ(r.data.size(), 4u);
    }
}

// The text form of the door's faults, as trivane-sim's --fault takes it.
TEST(EthDoor, FaultTextNamesTheDoorAndItsSwitches) {
    struct Case {
        const char* text;
        bool ok;
        // Empty when the text says just "eth", which is different from "eth0" and its index 0.
        std::optional<uint32_t> sg;
        sim::EthDoorFaults faults;
    };
    // The refused texts mark out the grammar: a switch takes no value, a setting needs one within
    // its range, op, buf, skip and times need a status beside them, and the index must be below
    // 4096. Order does not matter: times=3 may come before its status.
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
        {"eth:status=2", true, std::nullopt, {.failStatus = 2}},
        {"eth3:status=0x18,op=0x3b,buf=0xC0,skip=4,times=0", true, 3u,
         {.failStatus = 0x18, .failOpcode = 0x3B, .failBuffer = 0xC0, .failSkip = 4, .failTimes = 0}},
        {"eth:times=3,status=0xffffffff", true, std::nullopt, {.failStatus = 0xFFFFFFFF, .failTimes = 3}},
        {"eth:status=0", false, std::nullopt, {}},
        {"eth:status=8", false, std::nullopt, {}},
        {"eth:status=0x100000000", false, std::nullopt, {}},
        {"eth:status=0x", false, std::nullopt, {}},
        {"eth:status", false, std::nullopt, {}},
        {"eth:status=2,op=0x13b", false, std::nullopt, {}},
        {"eth:op=0x3b", false, std::nullopt, {}},
        {"eth:busy=1,skip=2", false, std::nullopt, {}},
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
            // A refusal has to explain itself, and the rule is not looked at after one.
            EXPECT_FALSE(error.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(rule.sg, c.sg) << c.text;
        const sim::EthDoorFaults& f = rule.faults;
        // Every field is compared, not just those the text names, so a switch that also disturbs
        // another setting is caught. A field added to the faults needs its own line here to be
        // covered.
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
        EXPECT_EQ(f.failStatus, c.faults.failStatus) << c.text;
        EXPECT_EQ(f.failOpcode, c.faults.failOpcode) << c.text;
        EXPECT_EQ(f.failBuffer, c.faults.failBuffer) << c.text;
        EXPECT_EQ(f.failSkip, c.faults.failSkip) << c.text;
        EXPECT_EQ(f.failTimes, c.faults.failTimes) << c.text;
    }
    // Tells whether a text is meant for this door at all. "ethernet" starts with the same letters
    // but is not in the door's form.
    EXPECT_TRUE(sim::isEthFaultText("eth3:silent"));
    EXPECT_FALSE(sim::isEthFaultText("sg0:ua"));
    EXPECT_FALSE(sim::isEthFaultText("ethernet"));
}

}  // namespace
