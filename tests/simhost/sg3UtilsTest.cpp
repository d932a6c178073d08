// sg3_utils, an independent SCSI client, against the emulated expander
// through trivane-sim run: what it reads and writes must agree with the
// device's flash file, and every transport fault must look to it the way the
// Linux driver would make it look.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "probeRunner.h"

namespace {

namespace fs = std::filesystem;
using simtest::lines;

class Sg3Utils : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string(SG_RAW_PATH).empty()) GTEST_SKIP() << "sg3_utils is not installed";
        char templ[] = "/tmp/simhost-sg3.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    simtest::ProcessResult sim(std::vector<std::string> args) {
        args.insert(args.begin(), TRIVANE_SIM_PATH);
        return simtest::runProcess(args, {std::string("TRIVANE_SGSHIM=") + TRIVANE_SGSHIM_PATH});
    }

    // Runs a shell command line under the emulator with the given devices.
    simtest::ProcessResult shell(std::vector<std::string> devices, const std::string& script) {
        devices.insert(devices.begin(), "run");
        devices.insert(devices.end(), {"--", "/bin/sh", "-c", script});
        return sim(devices);
    }

    fs::path makeState(const std::string& profile) {
        const fs::path state = dir_ / profile;
        const auto r = sim({"init", "--state", state.string(), "--profile", profile});
        EXPECT_EQ(r.status, 0);
        return state;
    }

    static std::string readFile(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path dir_;
};

TEST_F(Sg3Utils, DeviceIdentificationNamesTheListedAddresses) {
    const auto r = shell({"--profile", "vantor", "--profile", "skiv", "--disk", "--list"},
                         "for n in 0 1 2; do echo sg$n; sg_vpd -p 0x83 /dev/sg$n | grep -A3 'Target port' | grep 0x; "
                         "sg_inq /dev/sg$n | grep -o 'PDT=[0-9]*'; done");
    ASSERT_EQ(r.status, 0) << r;
    const auto out = lines(r.out);
    ASSERT_EQ(out.size(), 12u) << r;
    for (int n = 0; n < 3; ++n) {
        const std::string listed = out[n];  // "sgN 0xADDRESS profile"
        ASSERT_EQ(listed.rfind("sg" + std::to_string(n) + " 0x", 0), 0u) << listed;
        const std::string address = listed.substr(listed.find(' ') + 1, 18);
        EXPECT_EQ(out[3 + 3 * n], "sg" + std::to_string(n));
        EXPECT_NE(out[4 + 3 * n].find(address), std::string::npos) << out[4 + 3 * n] << " vs " << address;
        EXPECT_EQ(out[5 + 3 * n], n == 2 ? "PDT=0" : "PDT=13");
    }
}

TEST_F(Sg3Utils, ReadsAgreeWithTheFlashFile) {
    const fs::path state = makeState("vantor");
    const std::string flash = readFile(state / "flash.bin");
    ASSERT_EQ(flash.size(), 0x400000u);
    const fs::path a = dir_ / "a.bin", b = dir_ / "b.bin", c = dir_ / "c.bin", d = dir_ / "d.bin";
    // Whole-flash buffer 0xE0 and region buffer 0x80 in data mode at two
    // offsets, and the descriptor of 0xE0; then READ BUFFER by ID and mode
    // through sg_read_buffer, and a buffer the firmware does not have.
    const std::string script =
        "sg_raw -b -r 4 /dev/sg0 3c 02 e0 00 00 04 00 00 04 00 > " + a.string() +
        " && sg_raw -b -r 512 /dev/sg0 3c 02 80 00 10 00 00 02 00 00 > " + b.string() +
        " && sg_raw -b -r 4 /dev/sg0 3c 03 e0 00 00 00 00 00 04 00 > " + c.string() +
        " && sg_read_buffer -r -i 0xe0 -m data -o 0x1000 -l 16 /dev/sg0 > " + d.string() +
        "; echo rc=$?; sg_read_buffer -i 0x99 -m 2 /dev/sg0 2>&1; echo rc=$?";
    const auto r = sim({"run", "--state", state.string(), "--", "/bin/sh", "-c", script});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(readFile(a), std::string("\xa0\xba\xea\xc0", 4));  // the Gen3 firmware signature
    EXPECT_EQ(readFile(a), flash.substr(4, 4));
    EXPECT_EQ(readFile(b), flash.substr(0x1000, 512));
    EXPECT_EQ(readFile(c), std::string("\x00\x40\x00\x00", 4));  // any offset, 4 MiB
    // sg3_utils 1.46 sends READ BUFFER with an allocation length of 0
    // whatever --length says; later versions return the 16 bytes.
    const std::string viaReadBuffer = readFile(d);
    EXPECT_TRUE(viaReadBuffer.empty() || viaReadBuffer == flash.substr(0x1000, 16));
    const auto out = lines(r.out);
    ASSERT_GE(out.size(), 3u) << r;
    EXPECT_EQ(out[0], "rc=0");
    EXPECT_NE(r.out.find("Illegal request"), std::string::npos) << r;
    EXPECT_EQ(out.back(), "rc=5");
}

TEST_F(Sg3Utils, WriteBufferLandsInFlashAndSurvivesAPowerCycle) {
    const fs::path state = makeState("vantor");
    std::string pattern(1536, '\0');
    std::mt19937 rng(7);
    for (char& ch : pattern) ch = static_cast<char>(rng());
    const fs::path in = dir_ / "pattern.bin", back = dir_ / "back.bin", again = dir_ / "again.bin";
    std::ofstream(in, std::ios::binary) << pattern;
    const fs::path erase = dir_ / "erase.bin";
    std::ofstream(erase, std::ios::binary) << std::string(12, '\xff');
    // The configuration region (designated buffer 0xE4): erased with the
    // erase request (12 bytes of 0xFF at offset 0), then written whole at
    // offset 0, in 512-byte WRITE BUFFER commands.
    const auto w = sim({"run", "--state", state.string(), "--", "/bin/sh", "-c",
                        "sg_raw -s 12 -i " + erase.string() + " /dev/sg0 3b 02 e4 00 00 00 00 00 0c 00 && " +
                            "sg_write_buffer -b 512 -i 0xe4 -m data -I " + in.string() + " /dev/sg0 && " +
                            "sg_raw -b -r 1536 /dev/sg0 3c 02 e4 00 00 00 00 06 00 00 > " + back.string()});
    ASSERT_EQ(w.status, 0) << w.out;
    EXPECT_EQ(readFile(back), pattern);
    const std::string flash = readFile(state / "flash.bin");
    const size_t at = flash.find(pattern);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(flash.find(pattern, at + 1), std::string::npos);
    // Loading the state again is a power cycle: the bytes are still there.
    const auto r = sim({"run", "--state", state.string(), "--", "/bin/sh", "-c",
                        "sg_raw -b -r 1536 /dev/sg0 3c 02 e4 00 00 00 00 06 00 00 > " + again.string()});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(readFile(again), pattern);
}

TEST_F(Sg3Utils, SeesEachTransportFaultAsTheDriverWouldReportIt) {
    struct Case {
        const char* fault;
        int rc;
        const char* says;
    };
    const Case cases[] = {
        {"ua", 6, "Unit Attention"},
        {"sense=3/11/00", 3, "Unrecovered read error"},
        {"nosense", 98, "no Sense Information"},
        {"timeout", 99, "DID_TIME_OUT"},
        {"eio", 55, "Input/output error"},
        {"short=2", 0, "Received 2 bytes of data"},
        {"gone", 69, "No such device"},
    };
    for (const Case& c : cases) {
        const auto r = sim({"run", "--profile", "vantor", "--fault", c.fault, "--", "/bin/sh", "-c",
                            "sg_raw -r 4 /dev/sg0 3c 02 e0 00 00 04 00 00 04 00 2>&1; echo rc=$?"});
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.fault << ": " << r;
        EXPECT_NE(r.out.find("rc=" + std::to_string(c.rc) + "\n"), std::string::npos) << c.fault << ": " << r;
    }
    // A UNIT ATTENTION once: the next command (here the next process) goes through.
    const auto twice = sim({"run", "--profile", "vantor", "--fault", "ua", "--", "/bin/sh", "-c",
                            "sg_vpd -p 0x83 /dev/sg0 >/dev/null 2>&1; echo rc=$?; sg_vpd -p 0x83 /dev/sg0 >/dev/null; "
                            "echo rc=$?"});
    EXPECT_EQ(twice.out, "rc=6\nrc=0\n");
}

}  // namespace
