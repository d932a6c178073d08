// Offline log decoding against od: a log file of whole 64-byte entries (64
// MiB unless a size in MiB is given) is decoded by `Trivane -d FILE get log`
// and dumped by `od -A x -t x4 -v`, both under hyperfine in one run; the
// ratio of their mean times is printed. The decoder's peak resident memory
// on that file and on a file of two entries (the baseline) is measured with
// wait4, so what the file's size adds is seen apart from the program's own.
//
// Goals: time ratio at most 1.0; peak memory at most 16 MiB above baseline
// whatever the file size.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A log of `entries` entries of varied content: every field changes from
// one entry to the next, none is all zero or erased, so all are decoded.
void writeLog(const std::string& path, uint64_t entries) {
    std::ofstream out(path, std::ios::binary);
    std::vector<uint8_t> chunk;
    chunk.reserve(64 * 4096);
    auto put32 = [](uint8_t* p, uint32_t v) {
        for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
    };
    for (uint64_t i = 0; i < entries; ++i) {
        uint8_t e[64] = {};
        put32(e + 0, static_cast<uint32_t>(0x10000 + i * 977));
        put32(e + 4, static_cast<uint32_t>(1 + (i >> 20)));
        put32(e + 12, static_cast<uint32_t>(i) | 0x00010000u);  // sequence, qualifier
        put32(e + 16, 0x00020000u + static_cast<uint32_t>(i % 4096));
        e[20] = static_cast<uint8_t>(i);
        e[21] = static_cast<uint8_t>(i >> 8);
        e[22] = static_cast<uint8_t>(i % 5);
        e[23] = static_cast<uint8_t>(i % 8 == 7 ? 0xFF : i % 8);
        const char* tags[] = {"BOOT", "LINK", "PHYR", "TEMP"};
        for (int k = 0; k < 4; ++k) e[24 + k] = static_cast<uint8_t>(tags[i % 4][k]);
        for (int w = 1; w < 10; ++w) put32(e + 24 + 4 * w, static_cast<uint32_t>(i * 2654435761u + w * 0x41424344u));
        chunk.insert(chunk.end(), e, e + 64);
        if (chunk.size() >= 64 * 4096) {
            out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
            chunk.clear();
        }
    }
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
}

// Runs a command with its standard output to /dev/null; returns its peak
// resident set in KiB (-1 when it failed).
long peakKiB(const std::vector<std::string>& argv) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDOUT_FILENO);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss;
}

// The "mean" values of hyperfine's JSON export, in command order.
std::vector<double> means(const std::string& json) {
    std::vector<double> v;
    for (size_t at = json.find("\"mean\":"); at != std::string::npos; at = json.find("\"mean\":", at + 1))
        v.push_back(std::strtod(json.c_str() + at + 7, nullptr));
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 64;
    if (mib == 0) {
        std::fprintf(stderr, "usage: %s [MiB]\n", argv[0]);
        return 2;
    }
    char dirTemplate[] = "/tmp/trivaneLogBenchXXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) return 1;
    const std::string dir = dirTemplate;
    const std::string big = dir + "/big.log", small = dir + "/small.log", json = dir + "/times.json";
    writeLog(big, mib * 1024 * 1024 / 64);
    writeLog(small, 2);
    const std::string program = TRIVANE_PROGRAM;

    const std::string decodeCmd = program + " -d " + big + " get log";
    const std::string odCmd = "od -A x -t x4 -v " + big;
    const std::string hyperfine = "hyperfine --style basic --warmup 1 --runs 5 --export-json " + json + " '" +
                                  decodeCmd + "' '" + odCmd + "'";
    std::printf("log file: %llu MiB (%llu entries)\n", static_cast<unsigned long long>(mib),
                static_cast<unsigned long long>(mib * 1024 * 1024 / 64));
    std::fflush(stdout);
    if (std::system(hyperfine.c_str()) != 0) {
        std::fprintf(stderr, "hyperfine failed\n");
        std::filesystem::remove_all(dir);
        return 1;
    }
    std::ifstream in(json);
    std::stringstream text;
    text << in.rdbuf();
    const std::vector<double> m = means(text.str());

    const long baseline = peakKiB({program, "-d", small, "get", "log"});
    const long peak = peakKiB({program, "-d", big, "get", "log"});
    const long odPeak = peakKiB({"/usr/bin/od", "-A", "x", "-t", "x4", "-v", big});
    std::filesystem::remove_all(dir);

    if (m.size() != 2 || baseline < 0 || peak < 0) {
        std::fprintf(stderr, "measurement failed\n");
        return 1;
    }
    const double ratio = m[0] / m[1];
    const double above = static_cast<double>(peak - baseline) / 1024.0;
    std::printf("\nmean: Trivane -d %.3f s, od %.3f s; ratio %.2f (goal <= 1.0): %s\n", m[0], m[1], ratio,
                ratio <= 1.0 ? "met" : "NOT met");
    std::printf("peak memory: Trivane %ld KiB on the big file, %ld KiB on two entries; %.1f MiB above baseline "
                "(goal <= 16 MiB): %s; od %ld KiB\n",
                peak, baseline, above, above <= 16.0 ? "met" : "NOT met", odPeak);
    return 0;
}
