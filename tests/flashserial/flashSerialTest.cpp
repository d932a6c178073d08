// Flash regions written and erased over the debug serial port, end to end:
// a client of the library runs under trivane-sim with the emulated
// expander's port linked, the interface library answers that it cannot
// program the flash itself, and the chip library erases and programs the
// emulated NOR part through memory accesses. The test reads the state
// directory's flash.bin itself and works out the expected contents from the
// region table the emulator writes (the standard layout below).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const std::string kSim = TRIVANE_SIM_PATH;
const std::string kClient = CLIENT_PATH;
const std::string kSupport = SUPPORT_DIR;

// The emulated expander's flash region table: (offset, size) by index.
struct Span {
    uint32_t offset;
    uint32_t size;
};
constexpr Span kConfiguration{0x200000, 0x10000};  // region 2
constexpr Span kManufacturing{0x210000, 0x10000};  // region 3
constexpr Span kLog{0x220000, 0x20000};            // region 4

class ScratchDir {
public:
    ScratchDir() {
        char pattern[] = "/tmp/trivane-flashserial-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
            return;
        }
        path_ = made;
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

struct SimRun {
    int status = -1;
    std::string out;  // standard output and standard error together
};

SimRun run(const std::string& command) {
    SimRun r;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) {
        ADD_FAILURE() << "popen failed: " << command;
        return r;
    }
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) r.out += buf;
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// flash.bin as the part holds it: a sparse file keeps erased stretches as
// holes, which read here as erased bytes.
Bytes readFlash(const fs::path& file) {
    const int fd = open(file.c_str(), O_RDONLY);
    if (fd < 0) {
        ADD_FAILURE() << "cannot open " << file;
        return {};
    }
    const off_t size = lseek(fd, 0, SEEK_END);
    Bytes out(static_cast<size_t>(std::max<off_t>(size, 0)), 0xFF);
    off_t at = 0;
    while (at < size) {
        const off_t data = lseek(fd, at, SEEK_DATA);
        if (data < 0) break;  // only a hole remains
        off_t hole = lseek(fd, data, SEEK_HOLE);
        if (hole < 0) hole = size;
        for (off_t p = data; p < hole;) {
            const ssize_t n = pread(fd, out.data() + p, static_cast<size_t>(hole - p), p);
            if (n <= 0) {
                ADD_FAILURE() << "read of " << file << " failed";
                close(fd);
                return {};
            }
            p += n;
        }
        at = hole;
    }
    close(fd);
    return out;
}

Bytes pattern(size_t n, unsigned seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed * 31 + i * 13 + (i >> 7));
    return b;
}

std::string firstDifference(const Bytes& want, const Bytes& got) {
    if (want.size() != got.size()) return "sizes differ";
    for (size_t i = 0; i < want.size(); ++i) {
        if (want[i] != got[i]) {
            char text[96];
            std::snprintf(text, sizeof text, "at 0x%zx: want 0x%02x, got 0x%02x", i, want[i], got[i]);
            return text;
        }
    }
    return "none";
}

// One emulated expander kept in a state directory, and the client run
// against it over the debug serial port.
class Expander {
public:
    Expander(const std::string& profile, const std::vector<std::string>& settings) {
        std::string cmd = kSim + " init --state " + state().string() + " --profile " + profile;
        for (const std::string& s : settings) cmd += " " + s;
        const SimRun r = run(cmd);
        EXPECT_EQ(r.status, 0) << r.out;
    }
    fs::path state() const { return dir_.path() / "state"; }
    fs::path file(const std::string& name) const { return dir_.path() / name; }
    Bytes flash() const { return readFlash(state() / "flash.bin"); }

    // Clients run one after the other under one emulator run (the chip, and
    // whatever runs in its RAM, stay up in between); their outputs, each
    // followed by a line "== exit N".
    SimRun clients(const std::vector<std::vector<std::string>>& runs) const {
        const std::string link = (dir_.path() / "ttyFlash").string();
        const fs::path script = file("clients.sh");
        {
            std::ofstream out(script);
            for (const auto& steps : runs) {
                out << "'" << kClient << "' '" << link << "' open";
                for (const std::string& s : steps) out << " '" << s << "'";
                out << "\necho \"== exit $?\"\n";
            }
        }
        return run("QUARN_SUPPORT_FILES=" + kSupport + " " + kSim + " run --state " + state().string() +
                   " --serial " + link + " -- /bin/sh " + script.string());
    }

    // The bytes the emulated port received and sent in the last client run.
    struct LineCounts {
        uint64_t received = 0;
        uint64_t sent = 0;
    };
    LineCounts lineCounts() const {
        std::ifstream in(file("counts"));
        std::string port, word1, word2;
        LineCounts c;
        in >> port >> word1 >> c.received >> word2 >> c.sent;
        EXPECT_TRUE(in.good() || in.eof()) << "no serial counts";
        return c;
    }

    SimRun client(const std::vector<std::string>& steps) const {
        const std::string link = (dir_.path() / "ttyFlash").string();
        std::string cmd = "QUARN_SUPPORT_FILES=" + kSupport + " " + kSim + " run --state " + state().string() +
                          " --serial " + link + " --serial-counts " + file("counts").string() + " -- " + kClient +
                          " " + link + " log:" + file("op.log").string() + " open";
        for (const std::string& s : steps) cmd += " " + s;
        return run(cmd);
    }
    void write(const std::string& name, const Bytes& bytes) const {
        std::ofstream out(file(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good());
    }

private:
    ScratchDir dir_;
};

struct PartCase {
    const char* name;
    const char* profile;
    std::vector<std::string> settings;
    uint32_t region;  // the region programmed (from its start) and erased
    Span span;
};

const PartCase kParts[] = {
    {"default", "vantor", {}, 2, kConfiguration},
    {"intel8", "vantor-intel8", {}, 2, kConfiguration},
    // The 16-bit AMD part with 128 KiB sectors: the log region is one whole
    // sector (the configuration region is half of one, see below).
    {"amd16", "vantor-amd64m", {}, 4, kLog},
};

class FlashSerial : public ::testing::TestWithParam<PartCase> {};

TEST_P(FlashSerial, ARegionIsErasedAndProgrammedAndNothingElseChanges) {
    const PartCase& c = GetParam();
    Expander e(c.profile, c.settings);
    const Bytes before = e.flash();
    ASSERT_GE(before.size(), size_t{kLog.offset + kLog.size});
    const std::string region = std::to_string(c.region);

    // Part of the region from its start: the rest of the region is erased,
    // everything outside it stays.
    const Bytes data = pattern(0x600, 1);
    e.write("data.bin", data);
    const SimRun r = e.client({"region:" + region, "program:" + region + ":0:" + e.file("data.bin").string()});
    ASSERT_EQ(r.status, 0) << r.out;
    char line[64];
    std::snprintf(line, sizeof line, "region %u base=0x%08X size=0x%08X", c.region, 0x10000000u + c.span.offset,
                  c.span.size);
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("program=0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("readback=0 same"), std::string::npos) << r.out;
    std::printf("%s", r.out.c_str());

    Bytes want = before;
    std::fill(want.begin() + c.span.offset, want.begin() + c.span.offset + c.span.size, 0xFF);
    std::copy(data.begin(), data.end(), want.begin() + c.span.offset);
    const Bytes after = e.flash();
    EXPECT_EQ(after, want) << firstDifference(want, after);

    // The region erased on its own.
    const SimRun erase = e.client({"erase:" + region});
    ASSERT_EQ(erase.status, 0) << erase.out;
    EXPECT_NE(erase.out.find("readback=0 erased"), std::string::npos) << erase.out;
    std::printf("%s", erase.out.c_str());
    std::fill(want.begin() + c.span.offset, want.begin() + c.span.offset + c.span.size, 0xFF);
    const Bytes erased = e.flash();
    EXPECT_EQ(erased, want) << firstDifference(want, erased);
}

// Ranges that start or end inside an erase block: the bytes of the block
// outside the range are kept. On the 16-bit AMD part the configuration
// region is the first half of a 128 KiB sector whose other half is the
// manufacturing region, and the log region one whole sector; the bootstrap's
// own flash command programs the kept bytes back (byte writes over the port
// could not program a 16-bit part's words).
struct KeptCase {
    const char* name;
    const char* profile;
    uint32_t region;
    Span span;
    uint32_t offset;  // into the region
    uint32_t length;  // written bytes; erased: up to the region's end
};

const KeptCase kKept[] = {
    {"amd16_both_ends_inside", "vantor-amd64m", 2, kConfiguration, 0x1000, 4098},
    {"amd16_start_inside", "vantor-amd64m", 4, kLog, 0x8000, 4098},
    {"amd16_one_byte", "vantor-amd64m", 4, kLog, 0x8001, 1},
    {"default_start_inside", "vantor", 4, kLog, 0x10802, 4098},
    {"intel8_start_inside", "vantor-intel8", 3, kManufacturing, 0x333, 4098},
};

class FlashSerialKept : public ::testing::TestWithParam<KeptCase> {};

TEST_P(FlashSerialKept, DownloadsAndErasesKeepEveryByteOutsideTheRange) {
    const KeptCase& c = GetParam();
    Expander e(c.profile, {});
    Bytes want = e.flash();
    ASSERT_GE(want.size(), size_t{kLog.offset + kLog.size});
    // Something to keep on both sides of every range, on every byte lane.
    for (size_t at = kConfiguration.offset; at < kLog.offset + kLog.size; at += 0x101) want[at] = 0x5A;
    for (size_t at = kConfiguration.offset + 1; at < kLog.offset + kLog.size; at += 0x1FF) want[at] = 0x00;
    const Bytes seeded = want;
    e.write("seed.bin", Bytes(seeded.begin() + kConfiguration.offset, seeded.begin() + kLog.offset + kLog.size));
    // The seed goes in as whole regions 2, 3 and 4 (each from its start).
    for (const auto& [index, span] : {std::pair{2u, kConfiguration}, {3u, kManufacturing}, {4u, kLog}}) {
        e.write("part.bin", Bytes(seeded.begin() + span.offset, seeded.begin() + span.offset + span.size));
        const SimRun seed = e.client({"program:" + std::to_string(index) + ":0:" + e.file("part.bin").string()});
        ASSERT_EQ(seed.status, 0) << seed.out;
    }
    ASSERT_EQ(e.flash(), seeded);

    const Bytes data = pattern(c.length, 5);
    e.write("data.bin", data);
    const std::string region = std::to_string(c.region);
    const SimRun r = e.client({"program:" + region + ":" + std::to_string(c.offset) + ":" + e.file("data.bin").string()});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("readback=0 same"), std::string::npos) << r.out;
    const size_t at = c.span.offset + c.offset;
    std::fill(want.begin() + at, want.begin() + c.span.offset + c.span.size, 0xFF);
    std::copy(data.begin(), data.end(), want.begin() + at);
    const Bytes after = e.flash();
    EXPECT_EQ(after, want) << firstDifference(want, after);

    // An erase of a range inside the region, starting and ending inside
    // blocks.
    const uint32_t from = c.offset / 2 + 1, length = (c.span.size - c.offset / 2) / 2 + 3;
    const SimRun erase = e.client({"erasepart:" + region + ":" + std::to_string(from) + ":" + std::to_string(length)});
    ASSERT_EQ(erase.status, 0) << erase.out;
    std::fill(want.begin() + c.span.offset + from, want.begin() + c.span.offset + from + length, 0xFF);
    const Bytes erased = e.flash();
    EXPECT_EQ(erased, want) << firstDifference(want, erased);
}

// Skip what is already right: a download of what the region already holds
// programs nothing, and the region crosses the line once (the read that
// finds it right is also the read that verifies it). A changed image still
// crosses in full, and is read back.
TEST(FlashSerialSameImage, ARegionThatHoldsTheImageIsReadOnceAndNotProgrammed) {
    Expander e("vantor", {});
    const Bytes data = pattern(kLog.size, 9);
    e.write("log.bin", data);
    ASSERT_EQ(e.client({}).status, 0);
    const auto idle = e.lineCounts();  // the open, the identification, the close
    const std::string program = "program:4:0:" + e.file("log.bin").string();
    const SimRun first = e.client({program});
    ASSERT_EQ(first.status, 0) << first.out;
    const auto changed = e.lineCounts();
    EXPECT_GE(changed.received, idle.received + kLog.size) << "the image went out";
    EXPECT_GE(changed.sent, idle.sent + kLog.size) << "and was read back";
    const SimRun again = e.client({program});
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_NE(again.out.find("readback=0 same"), std::string::npos) << again.out;
    const auto same = e.lineCounts();
    // Requests, and the bootstrap loaded again to put the line back at
    // 57600 (about 18 KB), but not the image.
    EXPECT_LT(same.received, idle.received + 32 * 1024) << "nothing programmed";
    EXPECT_LT(same.sent, idle.sent + kLog.size + kLog.size / 8) << "read once";
    const Bytes f = e.flash();
    EXPECT_TRUE(std::equal(data.begin(), data.end(), f.begin() + kLog.offset));
}

// The outputs of the runs of Expander::clients, one per run.
std::vector<std::string> splitRuns(const std::string& out) {
    std::vector<std::string> runs;
    std::size_t at = 0;
    for (std::size_t end; (end = out.find("== exit ", at)) != std::string::npos;) {
        const std::size_t eol = out.find('\n', end);
        runs.push_back(out.substr(at, (eol == std::string::npos ? out.size() : eol) - at));
        at = eol == std::string::npos ? out.size() : eol + 1;
    }
    return runs;
}

// Bulk transfers move the bootstrap to 115200; every run that ends puts it
// back at 57600, where the next open finds it (no new bootstrap load). A run
// that ends without closing (killed) leaves it at 115200: the next open
// finds it there, and its close puts it back. A run whose download failed at
// 115200 puts it back too.
TEST(FlashSerialLineSpeed, TheNextOpenFindsTheBootstrapWhereItWasLeft) {
    Expander e("vantor", {"flashFaults=programFails=0x228000"});
    const Bytes data = pattern(0x10000, 3);
    e.write("log.bin", data);
    const std::string home = "port baudrate and settings are 57600,8,N,1.";
    const std::string fast = "port baudrate and settings are 115200,8,N,1.";
    const std::string load = "Downloading the Bootstrap";
    const SimRun r = e.clients({
        {"read:4"},                                          // 0: loads the bootstrap, reads at 115200
        {"read:3"},                                          // 1
        {"read:4", "abandon"},                               // 2: killed at 115200
        {"region:4"},                                        // 3
        {"region:4"},                                        // 4
        {"program:4:0:" + e.file("log.bin").string()},       // 5: a chunk fails at 115200
        {"region:4"},                                        // 6
    });
    const std::vector<std::string> runs = splitRuns(r.out);
    ASSERT_EQ(runs.size(), 7u) << r.out;
    EXPECT_NE(runs[0].find(load), std::string::npos) << runs[0];
    for (const int i : {1, 2, 4, 6}) {
        SCOPED_TRACE(i);
        EXPECT_NE(runs[i].find(home), std::string::npos) << runs[i];
        EXPECT_EQ(runs[i].find(load), std::string::npos) << runs[i];
    }
    EXPECT_NE(runs[3].find(fast), std::string::npos) << runs[3];
    EXPECT_EQ(runs[3].find(load), std::string::npos) << runs[3];
    for (const int i : {0, 1, 2, 3, 4, 6}) EXPECT_NE(runs[i].find("== exit 0"), std::string::npos) << runs[i];
    EXPECT_NE(runs[5].find("program=1"), std::string::npos) << runs[5];
}

INSTANTIATE_TEST_SUITE_P(Ranges, FlashSerialKept, ::testing::ValuesIn(kKept),
                         [](const ::testing::TestParamInfo<KeptCase>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(Parts, FlashSerial, ::testing::ValuesIn(kParts),
                         [](const ::testing::TestParamInfo<PartCase>& info) { return info.param.name; });

TEST(FlashSerialFault, ABlockThatWillNotEraseEndsInAnErrorAndNothingOutsideChanges) {
    // The default part has 64 KiB blocks: block 0x23 is the log region's
    // second and last block, and it refuses to erase. A download into the
    // region erases every block it programs (the samples show the data
    // differs; an erased block is erased again rather than read whole), so
    // the download fails there, as does an erase of the region.
    Expander e("vantor", {"flashFaults=eraseFails=0x23"});
    const Bytes before = e.flash();
    ASSERT_GE(before.size(), size_t{kLog.offset + kLog.size});
    const Bytes data = pattern(kLog.size, 7);
    e.write("log.bin", data);
    const auto unchangedOutside = [&](const Bytes& after) {
        ASSERT_EQ(after.size(), before.size());
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + kLog.offset, after.begin()))
            << firstDifference(Bytes(before.begin(), before.begin() + kLog.offset),
                               Bytes(after.begin(), after.begin() + kLog.offset));
        EXPECT_TRUE(std::equal(before.begin() + kLog.offset + kLog.size, before.end(),
                               after.begin() + kLog.offset + kLog.size));
        // The block that would not erase still holds what it held.
        const uint32_t failing = 0x230000;
        EXPECT_TRUE(std::equal(before.begin() + failing, before.begin() + failing + 0x10000, after.begin() + failing));
    };
    const SimRun program = e.client({"program:4:0:" + e.file("log.bin").string()});
    EXPECT_NE(program.status, 0) << program.out;
    EXPECT_EQ(program.out.find("program=0\n"), std::string::npos) << program.out;
    EXPECT_NE(program.out.find("ERROR: Failed flash erase block on 0x230000 address"), std::string::npos)
        << program.out;
    unchangedOutside(e.flash());

    // An erase of the region erases every block of it (an erased block is
    // not read whole to prove it erased), and fails at the same block.
    const SimRun erase = e.client({"erase:4"});
    EXPECT_NE(erase.status, 0) << erase.out;
    EXPECT_EQ(erase.out.find("erase=0\n"), std::string::npos) << erase.out;
    EXPECT_NE(erase.out.find("ERROR: Failed flash erase block on 0x230000 address"), std::string::npos) << erase.out;
    unchangedOutside(e.flash());
}

}  // namespace

namespace {

// The part takes the longest its CFI table allows for every operation: the
// program's status waits, on the program's own (fast) clock, must outlast
// them. A block-erase time-out shorter than the stated maximum fails here.
TEST(FlashSerialTiming, ARegionIsErasedAndProgrammedWhenThePartTakesItsMaximumTimes) {
    Expander e("vantor", {"flashTiming=max"});
    const Bytes before = e.flash();
    ASSERT_GE(before.size(), size_t{kConfiguration.offset + kConfiguration.size});
    ASSERT_FALSE(std::all_of(before.begin() + kConfiguration.offset,
                             before.begin() + kConfiguration.offset + kConfiguration.size,
                             [](uint8_t b) { return b == 0xFF; }))
        << "the region holds something to erase";
    const SimRun erase = e.client({"erase:2"});
    ASSERT_EQ(erase.status, 0) << erase.out;
    EXPECT_NE(erase.out.find("readback=0 erased"), std::string::npos) << erase.out;
    const Bytes data = pattern(0x200, 5);
    e.write("data.bin", data);
    const SimRun program = e.client({"program:2:0:" + e.file("data.bin").string()});
    ASSERT_EQ(program.status, 0) << program.out;
    EXPECT_NE(program.out.find("readback=0 same"), std::string::npos) << program.out;
    Bytes want = before;
    std::fill(want.begin() + kConfiguration.offset, want.begin() + kConfiguration.offset + kConfiguration.size, 0xFF);
    std::copy(data.begin(), data.end(), want.begin() + kConfiguration.offset);
    const Bytes after = e.flash();
    EXPECT_EQ(after, want) << firstDifference(want, after);
}

}  // namespace
