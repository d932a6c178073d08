// -d on the two saved forms of an expander's log, made by the program
// itself under the emulator: `up log FILE` (the firmware's log buffer) and
// `up log FILE N` (the whole flash log region, its header first). Both hold
// the same entries, so both decode to the same text, and neither shows the
// region's header as an entry.
//
// TRIVANE_BIN is /bin/sh for this test; TRIVANE_PROGRAM is the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../frontend/runBinary.h"

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(SavedLogRegion, DecodesLikeTheLogBuffer) {
    const std::string T = std::string(TRIVANE_PROGRAM);
    const std::string I = " -q -i 0x5000CCAB00001000 ";
    // Region 4 of the emulated Vantor expander is its flash log region.
    const std::string script = T + I + "up log region.bin 4 -y >/dev/null && " + T + I +
                               "up log buffer.bin -y >/dev/null && " + T + " -q -d region.bin get log > region.txt; " +
                               "echo region=$?; " + T + " -q -d buffer.bin get log > buffer.txt; echo buffer=$?";
    const BinaryRun run = runTrivaneUnderSim(TRIVANE_SIM, {"--profile", "vantor"}, {"-c", script});
    const std::vector<std::string> lines = linesOf(run.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "region=0"), lines.end()) << run;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "buffer=0"), lines.end()) << run;

    const std::string region = readFile(run.dir + "/region.txt");
    const std::string buffer = readFile(run.dir + "/buffer.txt");
    // The region file is the region (header and erased tail included), the
    // buffer file only the entries: the files differ, their logs do not.
    EXPECT_NE(readFile(run.dir + "/region.bin"), readFile(run.dir + "/buffer.bin"));
    EXPECT_NE(countOf(buffer, "-------------------------------------------\n"), 0u) << buffer;
    EXPECT_EQ(region, buffer);
    // The first entry printed is the log's first entry, not the header.
    EXPECT_EQ(region.find("bbc0ffee"), std::string::npos) << region;
}

}  // namespace
