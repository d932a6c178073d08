// The SCSI generic stand-in preloaded into a probe program, served by an
// in-process server with test devices: what the program sees of the device
// list, the nodes, the sg_io_hdr checks, the replies and every fault.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "probeRunner.h"
#include "sim/host/sgServer.h"
#include "testDevices.h"

namespace {

namespace fs = std::filesystem;
using simtest::lines;

// Base for the enclosures' SAS addresses: addEnclosure() adds the sg number, so sg0 gets
// 0x500605b0000272bf and sg3 gets 0x500605b0000272c2.
constexpr uint64_t kSas = 0x500605b0000272bfull;

// Fixture that serves emulated devices from a background thread to a probe run as a child process.
// Devices must be queued with addEnclosure() or addDisk() before start(), because start() moves
// the queue into the server. Each test gets its own temporary directory and socket.
class Shim : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp() replaces the X characters in place, so the template has to be a writable array
        // and not a pointer to a literal.
        char templ[] = "/tmp/simhost-test.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        socket_ = (dir_ / "sg.sock").string();
    }

    void TearDown() override {
        // Stopping here also covers a test that returned early from a failed assertion: destroying
        // a std::thread that is still joinable would terminate the process. The directory goes
        // after that, once the loop has ended.
        stop();
        fs::remove_all(dir_);
    }

    // Adds an enclosure (or a disk) at sg number `sg` with the given faults.
    simtest::TestEnclosure* addEnclosure(uint32_t sg, std::initializer_list<const char*> faults = {}) {
        auto t = std::make_unique<simtest::TestEnclosure>(kSas + sg);
        // The pointer is taken before ownership moves into the hosted device. A test may use it to
        // look at the target later, but should call stop() first, since commands run on the loop's
        // thread.
        simtest::TestEnclosure* raw = t.get();
        add(sg, std::move(t), faults);
        return raw;
    }
    void addDisk(uint32_t sg) { add(sg, std::make_unique<simtest::TestDisk>(), {}); }

    // Listening comes before the thread is started, so the socket already exists when a probe
    // connects. A failed assertion leaves this helper with no thread running, which stop()
    // tolerates.
    void start() {
        server_ = std::make_unique<sim::SgServer>(std::move(devices_));
        std::string error;
        ASSERT_TRUE(server_->listen(socket_, error)) << error;
        server_->attach(loop_);
        thread_ = std::thread([this] { loop_.run(); });
    }

    void stop() {
        // The joinable check lets a test call stop() itself and TearDown() call it again without
        // harm.
        if (thread_.joinable()) {
            loop_.stop();
            // After the join the test's thread can read target state without racing the loop.
            thread_.join();
        }
    }

    // Runs the probe program with one argument per step and returns its output as lines. The
    // program path goes in front as the first argument; the tests then index the result by step,
    // so out[0] belongs to the first step. A non-zero exit is recorded but the lines are still
    // returned, which keeps the comparison that follows informative.
    std::vector<std::string> probe(std::vector<std::string> steps, bool fastTime = true) {
        steps.insert(steps.begin(), PROBE_PATH);
        const simtest::ProcessResult r = simtest::runProcess(steps, simtest::shimEnvironment(socket_, fastTime));
        EXPECT_EQ(r.status, 0) << r;
        return lines(r.out);
    }

    fs::path dir_;
    std::string socket_;

private:
    void add(uint32_t sg, std::unique_ptr<sim::ScsiTarget> t, std::initializer_list<const char*> faults) {
        sim::HostedDevice d;
        d.sg = sg;
        d.label = "test";
        d.target = std::move(t);
        for (const char* f : faults) {
            sim::FaultRule rule;
            std::string error;
            EXPECT_TRUE(sim::parseFault(f, rule, error)) << error;
            d.faults.add(rule);
        }
        // The hosted device owns its target through a unique_ptr, so it has to be moved into the
        // queue. Queue order is the order in which the directory listing shows the nodes.
        devices_.push_back(std::move(d));
    }

    std::vector<sim::HostedDevice> devices_;
    std::unique_ptr<sim::SgServer> server_;
    sim::EventLoop loop_;
    std::thread thread_;
};

// The command block is opcode 0x12 with allocation length 0x0024, which is 36 and agrees with the
// transfer length in the last field.
const std::string kInquiry36 = "io:0:in:120000002400:36";
// Here the EVPD bit is set, the page is 0x83 and the allocation length 0x00ff equals the 255 bytes
// of the transfer.
const std::string kVpd83 = "io:0:in:12018300ff00:255";

TEST_F(Shim, ListsSeveralDevicesWithADiskInConfiguredOrder) {
    addEnclosure(3);
    addDisk(0);
    addEnclosure(4095);
    start();
    // Besides plain lookups, the steps use a doubled slash, a trailing slash and a ".." component,
    // which must all reach the same nodes. "sg03" must not be taken for sg3, and numbers that were
    // not configured must be missing.
    const auto out = probe({"list", "stat:/dev/sg3", "stat:/dev/sg0", "stat:/dev/sg1", "lstat:/dev//sg4095",
                            "stat:/sys/class/scsi_generic/", "stat:/sys/class/scsi_generic/sg3",
                            "stat:/sys/class/scsi_generic/sg2", "cat:/sys/class/scsi_generic/sg3/dev",
                            "cat:/sys/class/scsi_generic/sg0/device/type", "access:/dev/sg3", "access:/dev/sg7",
                            "statx:/dev/sg3", "open:0", "id:0", "open:3", "id:3", "open:7", "stat:/dev/sg03",
                            "openat:/sys/class/scsi_generic/../scsi_generic/sg3/dev"});
    // The raw listing keeps the configured order 3, 0, 4095, while scandir sorts by name. Type 13
    // is 0x0D, the enclosure's peripheral type, and 0 is the disk's.
    const std::vector<std::string> expected = {
        "list: ./ ../ sg3/ sg0/ sg4095/ | scandir 3: sg0 sg3 sg4095",
        "stat /dev/sg3: chr 21:3",
        "stat /dev/sg0: chr 21:0",
        "stat /dev/sg1: errno=ENOENT",
        "lstat /dev//sg4095: chr 21:4095",
        "stat /sys/class/scsi_generic/: dir",
        "stat /sys/class/scsi_generic/sg3: dir",
        "stat /sys/class/scsi_generic/sg2: errno=ENOENT",
        "cat /sys/class/scsi_generic/sg3/dev: 21:3",
        "cat /sys/class/scsi_generic/sg0/device/type: 0",
        "access /dev/sg3: ok",
        "access /dev/sg7: ENOENT",
        "statx /dev/sg3: mode=20000 rdev=21:3",
        "open sg0: ok",
        "id sg0: type=0",
        "open sg3: ok",
        "id sg3: type=13",
        "open sg7: errno=ENOENT",
        "stat /dev/sg03: errno=ENOENT",
        "openat /sys/class/scsi_generic/../scsi_generic/sg3/dev: ok",
    };
    EXPECT_EQ(out, expected);
}

TEST_F(Shim, WithoutTheEmulatorNothingIsThere) {
    // No server listening: the directory is absent, as on a host without sg.
    const auto out = probe({"list", "stat:/dev/sg0"});
    // A missing directory makes scandir return -1. That differs from a served but empty directory,
    // which gives 0 as in InjectsEveryFault.
    EXPECT_EQ(out[0], "list: errno=ENOENT | scandir -1:");
    EXPECT_EQ(out[1], "stat /dev/sg0: errno=ENOENT");
}

TEST_F(Shim, DescriptorsBehaveLikeTheDriversNodes) {
    addEnclosure(0);
    start();
    // The steps build on each other: the read-write descriptor is examined first and closed, then
    // the node is opened read-only so that "flags" must show the new mode. The last open combines
    // read-only with exclusive, which the sg driver refuses with EPERM.
    const auto out = probe({"open:0", "flags:0", "fstat:0", "dup:0", "fork:0", "version:0", "reserved:0",
                            "unknownioctl:0", "rw:0", "fs", "close:0", "open:0:ro", "flags:0", "open:0:roexcl"});
    const std::vector<std::string> expected = {
        "open sg0: ok",     "flags: rw nonblock", "fstat 0: chr 21:0",     "dup: 0 type=13",
        "fork: child type=13", "version: 0 30536", "reserved: 32768 65536", "unknownioctl: -1 ENOTTY",
        "rw: write=-1 EPERM read=0", "fs: sg0 | sg0 char",
        "close sg0: 0",     "open sg0: ok",       "flags: ro",             "open sg0: errno=EPERM",
    };
    EXPECT_EQ(out, expected);
}

TEST_F(Shim, ChecksTheRequestHeaderLikeTheDriver) {
    addEnclosure(0);
    start();
    struct Case {
        const char* opts;
        const char* errnoName;
    };
    // Each case spoils one property of an otherwise good INQUIRY, so the errno can be traced to
    // it. Several sit right at a limit: lengths 5 and 17 lie just outside 6 to 16, and directions
    // -6 and 0 just outside -5 to -1. The two oversized transfers show separate limits, 256 MiB
    // giving EINVAL and 16 MiB plus one byte giving ENOMEM.
    const Case cases[] = {
        {"iface=0x51", "ENOSYS"},   {"cmdlen=5", "EMSGSIZE"},      {"cmdlen=17", "EMSGSIZE"},
        {"nocdb", "EMSGSIZE"},      {"dir=-6", "EINVAL"},          {"dir=0", "EINVAL"},
        {"dxferlen=0x10000000", "EINVAL"}, {"nullbuf", "EFAULT"}, {"mmap", "ENOMEM"},
        {"dxferlen=0x1000001", "ENOMEM"},
    };
    std::vector<std::string> steps = {"open:0"};
    // The field left empty between the two colons is where a write step carries its payload; the
    // options come after it.
    for (const Case& c : cases) steps.push_back(kInquiry36 + "::" + c.opts);
    // No sense buffer while the device returns sense: the copy faults.
    steps.push_back("io:0:none:a50000000000:0::nullsense");
    const auto out = probe(steps);
    // This has to stop the test on a mismatch, because the loop below indexes out without further
    // checks. Results are shifted by one since out[0] is the open step.
    ASSERT_EQ(out.size(), steps.size());
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(out[i + 1], std::string("io: rc=-1 errno=") + cases[i].errnoName) << cases[i].opts;
    EXPECT_EQ(out.back(), "io: rc=-1 errno=EFAULT");
}

TEST_F(Shim, DeliversDataResidSenseAndStatus) {
    simtest::TestEnclosure* dev = addEnclosure(0);
    start();
    const auto out = probe({
        "open:0",
        kVpd83,
        // READ BUFFER mode 2 of buffer 0xE0 at 4094 for 16 bytes: two remain.
        "io:0:in:3c02e0000ffe00001000:16",
        // The same 64 bytes through a scatter list and plainly.
        "io:0:in:3c02e000000000004000:64::iov=3",
        "io:0:in:3c02e000000000004000:64",
        // An unsupported opcode: CHECK CONDITION, ILLEGAL REQUEST, sense bounded by mx_sb_len.
        "io:0:none:a50000000000:0",
        "io:0:none:a50000000000:0::mxsb=8",
        "io:0:none:a50000000000:0::mxsb=0",
        // WRITE BUFFER then read back.
        "io:0:out:3b02e100001000000400:4:deadbeef",
        "io:0:in:3c02e100001000000400:4",
    });
    ASSERT_EQ(out.size(), 10u);
    // The page is 28 bytes: a 4-byte header and two designators of 4 + 8 bytes. That leaves 255 -
    // 28 = 227 as residual. The logical unit's address ends in 72cf, which is the port's 72bf plus
    // 0x10.
    EXPECT_EQ(out[1],
              "io: rc=0 status=00 masked=00 host=0 driver=0 sb=0 resid=227 info=0 sense= "
              "data=0d83001801030008500605b0000272cf61930008500605b0000272bf");
    // Byte i of a fresh buffer is the buffer ID plus i, modulo 256. For 0xE0 at 4094 that gives
    // 0xde and 0xdf, and 14 of the 16 requested bytes stay untransferred.
    EXPECT_EQ(out[2], "io: rc=0 status=00 masked=00 host=0 driver=0 sb=0 resid=14 info=0 sense= data=dedf");
    const std::string first64 = out[4].substr(out[4].find("data="));
    EXPECT_EQ(out[3].substr(out[3].find("data=")), first64);
    EXPECT_EQ(first64.substr(0, 13), "data=e0e1e2e3");
    // Sense key 5 is in the third byte and code 0x20 in the thirteenth. The masked status is the
    // SCSI status shifted right by one, so 02 becomes 01.
    EXPECT_EQ(out[5],
              "io: rc=0 status=02 masked=01 host=0 driver=8 sb=18 resid=0 info=1 "
              "sense=700005000000000a00000000200000000000 data=");
    // A smaller mx_sb_len shortens the copied sense, and zero copies nothing, but the command
    // still completes with CHECK CONDITION. Only the null pointer with room announced, tested in
    // ChecksTheRequestHeaderLikeTheDriver, turns into EFAULT.
    EXPECT_EQ(out[6], "io: rc=0 status=02 masked=01 host=0 driver=8 sb=8 resid=0 info=1 sense=700005000000000a data=");
    EXPECT_EQ(out[7], "io: rc=0 status=02 masked=01 host=0 driver=8 sb=0 resid=0 info=1 sense= data=");
    EXPECT_EQ(out[8], "io: rc=0 status=00 masked=00 host=0 driver=0 sb=0 resid=0 info=0 sense= data=");
    EXPECT_EQ(out[9], "io: rc=0 status=00 masked=00 host=0 driver=0 sb=0 resid=0 info=0 sense= data=deadbeef");
    // The counter is written on the loop's thread, so the loop is joined before it is read. Nine
    // is the ten steps less the open.
    stop();
    EXPECT_EQ(dev->commands, 9u);
}

TEST_F(Shim, InjectsEveryFault) {
    // The "at" numbers count every command the device receives, including those already answered
    // with a unit attention. Two INQUIRYs and three reads of 0xE6 are commands 1 to 5, so the
    // first read16 is number 6 and the seventh is number 12. Adding or removing a command step
    // shifts all the later faults.
    addEnclosure(0, {"ua,op=0x12", "ua,buf=0xe6,times=2", "sense=3/11/00,at=6", "nosense,at=7", "timeout,at=8",
                     "short=5,at=9", "eio,at=10", "gone,at=12"});
    start();
    const std::string readE6 = "io:0:in:3c01e600000000000400:4";
    const std::string read16 = "io:0:in:3c02e000000000001000:16";
    const auto out = probe({"open:0", kInquiry36, kInquiry36, readE6, readE6, readE6, read16, read16, read16,
                            read16, read16, read16, read16, "list", "stat:/dev/sg0", "id:0", "open:0"});
    // A unit attention (key 6, code 0x29) moves no data, so the residual equals the full transfer
    // length.
    auto uaWith = [](int resid) {
        return "io: rc=0 status=02 masked=01 host=0 driver=8 sb=18 resid=" + std::to_string(resid) +
               " info=1 sense=700006000000000a00000000290000000000 data=";
    };
    // The short transfer delivers 5 of 16 bytes and so leaves 11. After "gone" the directory is
    // still served but empty; the descriptor opened earlier reports ENODEV, while a new open finds
    // no node and reports ENOENT.
    const std::vector<std::string> expected = {
        "open sg0: ok",
        uaWith(36),  // INQUIRY, once
        "io: rc=0 status=00 masked=00 host=0 driver=0 sb=0 resid=0 info=0 sense= data=0d0006021f000000",
        uaWith(4),  // buffer 0xE6, twice
        uaWith(4),
        "io: rc=0 status=00 masked=00 host=0 driver=0 sb=0 resid=0 info=0 sense= data=e6e7e8e9",
        "io: rc=0 status=02 masked=01 host=0 driver=8 sb=18 resid=16 info=1 "
        "sense=700003000000000a00000000110000000000 data=",
        "io: rc=0 status=02 masked=01 host=0 driver=0 sb=0 resid=16 info=1 sense= data=",
        "io: rc=0 status=00 masked=00 host=3 driver=0 sb=0 resid=16 info=1 sense= data= skipped=500s",
        "io: rc=0 status=00 masked=00 host=0 driver=0 sb=0 resid=11 info=0 sense= data=e0e1e2e3e4",
        "io: rc=-1 errno=EIO",
        "io: rc=0 status=00 masked=00 host=0 driver=0 sb=0 resid=0 info=0 sense= data=e0e1e2e3e4e5e6e7e8e9eaebecedeeef",
        "io: rc=-1 errno=ENODEV",
        "list: ./ ../ | scandir 0:",
        "stat /dev/sg0: errno=ENOENT",
        "id sg0: errno=ENODEV",
        "open sg0: errno=ENOENT",
    };
    ASSERT_EQ(out.size(), expected.size());
    for (size_t i = 0; i < out.size(); ++i) {
        if (i == 2) {  // the INQUIRY data goes on with its text fields
            EXPECT_EQ(out[i].substr(0, expected[i].size()), expected[i]);
            continue;
        }
        EXPECT_EQ(out[i], expected[i]) << "step " << i;
    }
}

// A node this user may not open read-write: listed and visible, EACCES on a
// read-write open, a read-only open still works (as the driver's mode bits
// would have it); no command is hit by the fault.
TEST_F(Shim, DeniedNodeRefusesReadWriteOpens) {
    addEnclosure(0, {"denied"});
    // The second enclosure has no fault and shows that the refusal applies to one node and not to
    // the whole server.
    addEnclosure(1);
    start();
    const auto out = probe({"list", "open:0", "open:1", "open:0:ro", "id:0"});
    const std::vector<std::string> expected = {
        "list: ./ ../ sg0/ sg1/ | scandir 2: sg0 sg1",
        "open sg0: errno=EACCES",
        "open sg1: ok",
        "open sg0: ok",
        "id sg0: type=13",
    };
    EXPECT_EQ(out, expected);
}

TEST_F(Shim, OrdinaryFilesPassThroughUntouched) {
    addEnclosure(0);
    start();
    // The run without the shim and the run with it get separate fresh directories, so files left
    // by the first cannot change the entry counts of the second.
    const fs::path plain = dir_ / "plain";
    const fs::path shimmed = dir_ / "shimmed";
    fs::create_directories(plain);
    fs::create_directories(shimmed);
    const auto without = simtest::runProcess({PROBE_PATH, "file:" + plain.string()}, {});
    const auto with = probe({"file:" + shimmed.string(), "stat:/dev/null", "stat:/proc/self"});
    ASSERT_EQ(without.status, 0);
    EXPECT_EQ(without.out, "file: write=5 stat=0 size=5 read=5 'hello' entries=3 scandir=3 access=0\n");
    ASSERT_EQ(with.size(), 3u);
    EXPECT_EQ(with[0] + "\n", without.out);
    EXPECT_EQ(with[1], "stat /dev/null: chr 1:3");
    EXPECT_EQ(with[2], "stat /proc/self: dir");
}

TEST_F(Shim, FastTimeSkipsSleepsAndLongSocketWaits) {
    start();
    // The two poll times lie on either side of the point where waits are cut: 5000 is shortened
    // and 50 is waited out.
    const auto out = probe({"sleep", "poll:5000", "poll:50"});
    // The sleeps (5 + 1 + 40 + 40 s) are skipped whole; a long socket wait is
    // cut and its time-out still passes on the program's clock; a short one is
    // left alone.
    EXPECT_EQ(out, (std::vector<std::string>{"sleep: virtual>=86s=1 wall>=86s=1 skipped=86s",
                                             "poll: r=0 virtual>=5000=1 skipped=yes",
                                             "poll: r=0 virtual>=50=1 skipped=no"}));
}

TEST_F(Shim, WorksBehindASanitizerRuntimePreloadedFirst) {
    if (std::string(LIBASAN_PATH).empty()) GTEST_SKIP() << "no AddressSanitizer runtime";
    addEnclosure(0);
    start();
    // The runtime comes first, so it needs no permission to be out of order.
    const std::vector<std::string> env = {std::string("LD_PRELOAD=") + LIBASAN_PATH + ":" + TRIVANE_SGSHIM_PATH,
                                          std::string(sim::wire::kSocketEnv) + "=" + socket_,
                                          "ASAN_OPTIONS=detect_leaks=0"};
    const auto r = simtest::runProcess({PROBE_PATH, "list", "open:0", "id:0", kInquiry36}, env);
    ASSERT_EQ(r.status, 0) << r;
    const auto out = lines(r.out);
    ASSERT_EQ(out.size(), 4u) << r;
    EXPECT_EQ(out[0], "list: ./ ../ sg0/ | scandir 1: sg0");
    EXPECT_EQ(out[2], "id sg0: type=13");
    EXPECT_EQ(out[3].substr(0, 30), "io: rc=0 status=00 masked=00 h");
}

TEST_F(Shim, EveryEntryPointVariantSeesTheNodes) {
    addEnclosure(0);
    start();
    // This probe takes no steps and therefore bypasses probe(). It prints "failed" for a name that
    // dlsym() cannot find, so the __xstat lines also prove that the old names are exported.
    // scandir64 counts 1 because its filter drops the dot entries that readdir64 lists.
    const auto r = simtest::runProcess({VARIANTS_PROBE_PATH}, simtest::shimEnvironment(socket_));
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out,
              "stat64: chr 21:0\nlstat64: chr 21:0\nfstatat64: chr 21:0\nopen64+fstat64: chr 21:0\n"
              "fortified open: ok\nopenat64: ok\n__xstat: chr 21:0\n__lxstat: chr 21:0\n__xstat64: chr 21:0\n"
              "__lxstat64: chr 21:0\n__fxstat64: chr 21:0\nreaddir64: . .. sg0 | scandir64 1\n");
}

}  // namespace
