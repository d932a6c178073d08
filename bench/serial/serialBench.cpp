// Firmware downloads over the debug serial port with the emulator pacing the
// line (each byte 10 bit times at the speed it travels at) and on its real
// clock: a fresh image into the backup region, the same image again, an
// image that differs in one erase block, and a range that starts inside an
// erase block (the library's client, as `down fw` offers no offset). For
// each: the bytes that crossed each way, the time, and the time divided by
// the time the bytes that must cross take at 115200 baud (the image out,
// the kept bytes in and out, one read of the image to verify it).
//
//   build/bench/serial/bench_serial [IMAGE_BYTES]     (default 1 MiB)
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/model/imageBuilder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr double kLineBytesPerSecond = 115200.0 / 10.0;
constexpr uint32_t kBlock = 0x10000;        // the default part's erase block
constexpr uint32_t kRangeOffset = 0x8002;   // into region 1: inside its first block

bool writeFile(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return static_cast<bool>(out);
}

int shell(const std::string& command) {
    const int st = std::system(command.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

struct Case {
    const char* name;
    std::string command;  // after "--"
    double mustCross;     // bytes
    double readOnly;      // bytes of one read of what was written
};

}  // namespace

int main(int argc, char** argv) {
    const uint32_t size = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 0)) : 0x100000;
    if (size < 2 * kBlock || size > 0x100000 || size % 4 != 0) {
        std::fprintf(stderr, "image size: a multiple of 4 from 128 KiB to 1 MiB\n");
        return 2;
    }
    char pattern[] = "/tmp/trivanebenchserial.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const fs::path work = pattern;
    const std::string sim = TRIVANE_SIM, trivane = TRIVANE_PROGRAM, client = FLASH_CLIENT;

    sim::image::FirmwareRecipe recipe;
    recipe.version = {7, 0, 0, 1};
    recipe.size = size;
    recipe.seed = 11;
    const Bytes image = sim::image::buildFirmware(recipe);
    // The same image with bytes of its first block changed (and its
    // checksum mended, which is in that block too).
    Bytes changed = image;
    for (uint32_t at = 0x400; at < 0x800; ++at) changed[at] ^= 0x5A;
    sim::image::fixChecksum(changed);
    const Bytes range(image.begin(), image.begin() + (size - kBlock));
    if (!writeFile(work / "image.fw", image) || !writeFile(work / "changed.fw", changed) ||
        !writeFile(work / "range.bin", range))
        return 1;

    const fs::path state = work / "state", port = work / "ttyBench0", counts = work / "counts";
    if (shell(sim + " init --state " + state.string() + " --profile vantor >/dev/null") != 0) return 1;
    const std::string down = trivane + " -s " + port.string() + " down fw ";
    const double img = size, kept = kRangeOffset;
    const std::vector<Case> cases = {
        {"fresh image", down + (work / "image.fw").string() + " 1 -y", 2 * img, img},
        {"same image", down + (work / "image.fw").string() + " 1 -y", 2 * img, img},
        {"one block changed", down + (work / "changed.fw").string() + " 1 -y", 2 * img, img},
        {"range from inside a block",
         client + " " + port.string() + " open program:1:" + std::to_string(kRangeOffset) + ":" +
             (work / "range.bin").string(),
         2 * static_cast<double>(range.size()) + 2 * kept, static_cast<double>(range.size())},
    };
    std::printf("%-26s %10s %10s %9s %11s %9s\n", "case", "host->dev", "dev->host", "seconds", "/bound115k",
                "/read");
    for (const Case& c : cases) {
        const std::string run = "QUARN_SUPPORT_FILES=" + std::string(SUPPORT_DIR) + " " + sim + " run --state " +
                                state.string() + " --real-time --pace --serial " + port.string() +
                                " --serial-counts " + counts.string() + " -- " + c.command + " >" +
                                (work / "out.txt").string() + " 2>&1";
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = shell(run);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        unsigned long long received = 0, sent = 0;
        std::ifstream in(counts);
        std::string pathText, word1, word2;
        in >> pathText >> word1 >> received >> word2 >> sent;
        const double bound = c.mustCross / kLineBytesPerSecond;
        std::printf("%-26s %10llu %10llu %9.1f %11.2f %9.2f%s\n", c.name, received, sent, seconds, seconds / bound,
                    seconds / (c.readOnly / kLineBytesPerSecond), rc == 0 ? "" : "  (FAILED, see out.txt)");
        std::fflush(stdout);
        if (rc != 0) {
            std::ifstream log(work / "out.txt");
            std::stringstream text;
            text << log.rdbuf();
            std::fprintf(stderr, "%s\n", text.str().c_str());
        }
    }
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
