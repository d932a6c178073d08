// The in-band path end to end: the library, driven by sas_inband_client,
// talks through the preloaded SCSI generic stand-in to emulated expanders
// and disks served by trivane-sim, with transport faults injected between
// them. Every case runs in a fresh process, as a real run does.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each case builds a trivane-sim command line, lets the shell run it, and judges the run by the
// lines the client prints. simRun collects the output and the exit status in a SimResult, whose
// helpers match whole lines or line beginnings. Where the status alone can't tell one cause from
// another, the case adds a log step ahead of the open step and searches the log file afterwards.
// The client's steps build on one another: the open or avail step supplies the handle that the
// later steps work on. The last case starts the client without the simulator.
struct SimResult {
    int status = -1;
    std::string out;
    // The newline put in front lets the first line of the output match like any other. Since both
    // ends are compared, "regions=0 count=1" does not match a line "regions=0 count=15".
    bool has(const std::string& line) const { return ("\n" + out).find("\n" + line + "\n") != std::string::npos; }
    // rfind from position 0 can match only at the start of a line. Callers rely on the exact
    // prefix: "expander " with its trailing space counts descriptor lines but not the summary
    // "expanders=2".
    int count(const std::string& prefix) const {
        int n = 0;
        std::istringstream in(out);
        for (std::string l; std::getline(in, l);)
            if (l.rfind(prefix, 0) == 0) ++n;
        return n;
    }
};

// Single quotes keep the shell from splitting or expanding an argument. The text itself must hold
// no single quote, as that would end the quoting early.
std::string quote(const std::string& s) { return "'" + s + "'"; }

// trivane-sim run SIMARGS -- client STEPS; stdout of the client only.
SimResult simRun(const std::vector<std::string>& simArgs, const std::vector<std::string>& steps) {
    std::string cmd = quote(TRIVANE_SIM_PATH) + " run";
    for (const auto& a : simArgs) cmd += " " + quote(a);
    cmd += " -- " + quote(CLIENT_PATH);
    for (const auto& s : steps) cmd += " " + quote(s);
    SimResult r;
    FILE* p = popen(cmd.c_str(), "r");
    // When no process can be started, the result keeps status -1 and an empty output, so the
    // caller's checks for a line fail.
    if (p == nullptr) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // The output is read to its end before this call, so the child isn't cut off while it still
    // writes. The value is a wait status that has to be decoded; an end other than a normal exit
    // becomes -1.
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// A file that cannot be opened gives an empty string, so a missing log shows up as a failed search
// for its text.
std::string readFile(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The process id keeps test processes that run at the same time apart, and the name keeps the
// cases of one process apart. The caller removes the file.
std::string tempLog(const char* name) {
    return ::testing::TempDir() + "sas-e2e-" + name + "-" + std::to_string(getpid()) + ".log";
}

const char* const kVantor = "5000CCAB00001000";
const char* const kSkiv = "5000CCAB00002000";
const std::string kOpenVantor = std::string("open:") + kVantor;

// The wanted expander stands behind another expander and a disk, so the open succeeds only if it
// picks by address and not by position. One descriptor line is expected although two expanders are
// present.
TEST(InbandEndToEnd, OpensEachExpanderBySasAddressAmongOthers) {
    const std::vector<std::string> devices = {"--profile", "vantor", "--disk", "--profile", "skiv"};
    SimResult r = simRun(devices, {std::string("open:") + kSkiv, "expanders", "regions", "version:0x80", "read:0x80:4:4"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.has("open=0 handle=1")) << r.out;
    EXPECT_EQ(r.count("expander "), 1) << r.out;
    EXPECT_NE(r.out.find("expander 1 5000CCAB00002000 family=5 type=TRIVANE-SKV24 (Tesmir1) rev=C0"), std::string::npos)
        << r.out;
    EXPECT_TRUE(r.has("region 2 0x80 0 0x10000000 0x00100000 0")) << r.out;
    EXPECT_TRUE(r.has("region 2 0x84 4 0x10220000 0x00020000 5")) << r.out;
    EXPECT_TRUE(r.has("regions=0 count=15")) << r.out;
    EXPECT_TRUE(r.has("version=0 text=01.02.00.05")) << r.out;
    EXPECT_NE(r.out.find("read=0 fnv=") , std::string::npos);
    EXPECT_NE(r.out.find("first=A0BAEAC0"), std::string::npos) << "the flash header's first signature word";

    r = simRun(devices, {kOpenVantor, "expanders"});
    EXPECT_NE(r.out.find("expander 1 5000CCAB00001000 family=4 type=TRIVANE-EXP48 (Sorvan1) rev=B0 ip=192.168.10.20"),
              std::string::npos)
        << r.out;

    // The disk answers no expander identification; an address nobody has
    // fails the open (twice: the library core retries an in-band open).
    const std::string log = tempLog("disk");
    r = simRun(devices, {"log:" + log, "open:5000C50000AB0002"});
    EXPECT_TRUE(r.has("open=12 handle=0")) << r.out;
    // The log is read before it is removed, and the checks on it are EXPECTs, so a mismatch still
    // lets the removal run.
    const std::string text = readFile(log);
    EXPECT_NE(text.find("Attached device 1 may not be ENCLOSURE type"), std::string::npos);
    EXPECT_NE(text.find("Comparison of SAS address specified by user with that of Expander **** FAILED ****"),
              std::string::npos);
    EXPECT_NE(text.find("quarn_ial_open -- retrying on IB error"), std::string::npos);
    std::remove(log.c_str());
}

// The avail step names no address, so the instance covers every expander found. Of the three
// devices here two are listed, and the disk is left out.
TEST(InbandEndToEnd, ListsEveryExpanderForGetAvail) {
    SimResult r = simRun({"--profile", "vantor", "--disk", "--profile", "skiv"}, {"avail", "expanders", "regions"});
    ASSERT_TRUE(r.has("open=0 handle=1")) << r.out;
    EXPECT_TRUE(r.has("expanders=2")) << r.out;
    EXPECT_NE(r.out.find("expander 1 5000CCAB00001000 family=4"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("expander 2 5000CCAB00002000 family=5"), std::string::npos) << r.out;
    // The first expander found is the one the instance talks to.
    EXPECT_TRUE(r.has("region 2 0x80 0 0x10000000 0x00100000 0")) << r.out;

    // With only a disk present this fails with 18, unlike an open by address that finds no match,
    // which gives 12.
    r = simRun({"--disk"}, {"avail"});
    EXPECT_TRUE(r.has("open=18 handle=0")) << "no expander at all: the expander query fails\n" << r.out;
}

TEST(InbandEndToEnd, FlashProfiles) {
    // An erased flash shows no firmware signature through buffer 0xE0: the
    // device is not identified in-band at all.
    const std::string log = tempLog("blank");
    SimResult r = simRun({"--profile", "vantor-blank"}, {"log:" + log, kOpenVantor});
    EXPECT_TRUE(r.has("open=12 handle=0")) << r.out;
    EXPECT_NE(readFile(log).find("Valid Firmware Signature Not Found"), std::string::npos);
    std::remove(log.c_str());

    // The open reports 32 and still hands out a handle, so the later steps run. Region 0x80 is
    // then listed with size 0x03FFFFFF in place of the 0x00100000 seen with a readable header.
    r = simRun({"--profile", "vantor-corrupt-header"}, {kOpenVantor, "regions", "version:0x80"});
    EXPECT_TRUE(r.has("open=32 handle=1")) << r.out;
    EXPECT_TRUE(r.has("regions=0 count=11")) << "static and designated regions only\n" << r.out;
    EXPECT_TRUE(r.has("region 2 0x80 0 0x10000000 0x03FFFFFF 0")) << r.out;
    EXPECT_TRUE(r.has("version=32 text=")) << r.out;

    // Eleven regions exist without any table, 0x80 among them. The table's first two entries are
    // 0x80 and 0x81, and only the second adds a region, which makes 12.
    r = simRun({"--profile", "vantor-short-table"}, {kOpenVantor, "regions"});
    EXPECT_TRUE(r.has("open=0 handle=1")) << r.out;
    EXPECT_TRUE(r.has("region 2 0x81 1 0x10100000 0x00100000 1")) << r.out;
    EXPECT_EQ(r.count("region 2 0x82"), 0) << "the implausible third entry ends the table\n" << r.out;
    EXPECT_TRUE(r.has("regions=0 count=12")) << r.out;

    // The count of 11 equals that of the corrupt header, but here 0x80 has its real size, which
    // shows that the header itself was accepted.
    r = simRun({"--profile", "vantor-max0"}, {kOpenVantor, "regions"});
    EXPECT_TRUE(r.has("regions=0 count=11")) << r.out;
    EXPECT_TRUE(r.has("region 2 0x80 0 0x10000000 0x00100000 0")) << r.out;
}

TEST(InbandEndToEnd, DownloadAndReadBack) {
    // 200000 bytes are three chunks of 65536 (196608) and a rest of 3392, hence four progress
    // reports. The second request would cover 0xFFF8 up to 0x10008; it is refused as a whole, with
    // no progress, and not shortened to fit.
    const SimResult r = simRun({"--profile", "vantor"},
                         {kOpenVantor, "roundtrip:0x81:0:200000", "roundtrip:0x83:0xFFF8:16", "roundtrip:0x00:0:16"});
    EXPECT_TRUE(r.has("roundtrip=0 write=0 progress=4 match=1")) << "four 64 KiB chunks\n" << r.out;
    EXPECT_TRUE(r.has("roundtrip=43 write=43 progress=0 match=0")) << "past the region's end\n" << r.out;
    EXPECT_TRUE(r.has("roundtrip=29 write=29 progress=0 match=0")) << "whole flash is refused in-band\n" << r.out;
}

TEST(InbandEndToEnd, TransportFaultsNeverEndInSuccess) {
    struct Case {
        const char* fault;
        std::vector<std::string> steps;
        const char* expected;
    };
    const std::string open = kOpenVantor;
    // In a fault, op=0x3b is the SCSI WRITE BUFFER command and op=0x3c is READ BUFFER. A fault
    // during open gives 26 but leaves a handle, so only the status tells the failure. In a round
    // trip a failed write gives 24 in both fields, while a failed read-back gives 25 beside
    // write=0. The progress value shows how far the write came: 1 when the second chunk fails, and
    // also 1 for 1000 bytes, which fit in one chunk.
    const Case cases[] = {
        // The flash header read of the chip library's open.
        {"sg0:ua,buf=0x80", {open, "regions"}, "regions=0 count=15"},
        {"sg0:ua,buf=0x80,times=2", {open}, "open=26 handle=1"},
        {"sg0:timeout,buf=0x80", {open}, "open=26 handle=1"},
        {"sg0:nosense,buf=0x80", {open}, "open=26 handle=1"},
        {"sg0:eio,buf=0x80", {open}, "open=26 handle=1"},
        {"sg0:short=40,buf=0x80", {open}, "open=26 handle=1"},
        {"sg0:sense=3/11/0,buf=0x80", {open}, "open=26 handle=1"},
        // Writes and read-back of a flash region.
        // Command 16 of the device is the second 64 KiB chunk (after the
        // erase request and the first chunk): one UNIT
        // ATTENTION there is absorbed, a second one fails the transfer.
        {"sg0:ua,buf=0x81,op=0x3b,at=16", {open, "roundtrip:0x81:0:200000"}, "roundtrip=0 write=0 progress=4 match=1"},
        {"sg0:ua,buf=0x81,op=0x3b,at=16,times=2", {open, "roundtrip:0x81:0:200000"},
         "roundtrip=24 write=24 progress=1 match=0"},
        {"sg0:eio,buf=0x81,op=0x3b,at=16", {open, "roundtrip:0x81:0:200000"},
         "roundtrip=24 write=24 progress=1 match=0"},
        {"sg0:timeout,buf=0x81,op=0x3b,times=0", {open, "roundtrip:0x81:0:200000"},
         "roundtrip=24 write=24 progress=0 match=0"},
        {"sg0:short=100,buf=0x81,op=0x3c", {open, "roundtrip:0x81:0:1000"}, "roundtrip=25 write=0 progress=1 match=0"},
        {"sg0:nosense,buf=0x81,op=0x3c", {open, "roundtrip:0x81:0:1000"}, "roundtrip=25 write=0 progress=1 match=0"},
        {"sg0:ua,buf=0x81,op=0x3c,times=2", {open, "roundtrip:0x81:0:1000"}, "roundtrip=25 write=0 progress=1 match=0"},
    };
    for (const Case& c : cases) {
        const SimResult r = simRun({"--profile", "vantor", "--fault", c.fault}, c.steps);
        EXPECT_TRUE(r.has(c.expected)) << c.fault << "\n" << r.out;
    }

    // A failed identification is retried once by the library core.
    const std::string log = tempLog("retry");
    // The fault strikes the identification read once, so the second attempt succeeds and the open
    // returns 0. Only the log shows that a retry took place.
    const SimResult r = simRun({"--profile", "vantor", "--fault", "sg0:timeout,op=0x3c,buf=0xe0"}, {"log:" + log, open});
    EXPECT_TRUE(r.has("open=0 handle=1")) << r.out;
    EXPECT_NE(readFile(log).find("quarn_ial_open -- retrying on IB error"), std::string::npos);
    std::remove(log.c_str());
}

TEST(InbandEndToEnd, EthernetSettingsInTheDescriptor) {
    struct Case {
        const char* profile;
        const char* expected;
    };
    // Each text is searched for inside the descriptor line, so a case lists just the fields it is
    // about. Without manufacturing data the open still succeeds: the name in brackets and the
    // revision remain known, while type, IP and MAC address read Unknown.
    const Case cases[] = {
        {"vantor", "type=TRIVANE-EXP48 (Sorvan1) rev=B0 ip=192.168.10.20 mac=0.80.67.10.188.1"},
        {"vantor:dhcp=on", "ip=192.168.10.77 mac=0.80.67.10.188.1"},
        {"vantor:ethPort=disabled", "ip=NotConfigured mac="},
        {"vantor-no-mfg", "type=Unknown (Sorvan1) rev=B0 ip=Unknown mac=Unknown"},
    };
    for (const Case& c : cases) {
        const SimResult r = simRun({"--profile", c.profile}, {kOpenVantor, "expanders"});
        EXPECT_TRUE(r.has("open=0 handle=1")) << c.profile << "\n" << r.out;
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << c.profile << "\n" << r.out;
    }
}

TEST(InbandEndToEnd, FirmwareDesignatedRegions) {
    const SimResult r = simRun({"--profile", "vantor"}, {kOpenVantor, "version:0xE1", "version:0xE2", "erase:0xE2",
                                                         "read:0xE2:0:16", "version:0xE2", "read:0xE6:0xFF01:4"});
    EXPECT_TRUE(r.has("version=0 text=01.02.00.05")) << "active firmware\n" << r.out;
    EXPECT_TRUE(r.has("version=0 text=01.01.00.00")) << "backup firmware\n" << r.out;
    EXPECT_TRUE(r.has("erase=0")) << r.out;
    EXPECT_NE(r.out.find("first=FFFFFFFF"), std::string::npos) << "the backup region reads erased\n" << r.out;
    EXPECT_TRUE(r.has("version=42 text=")) << "an erased region is blank\n" << r.out;
    // For region 0xE6 the second number selects a page and is not a byte offset. The four bytes 1C
    // 00 01 FF are length 0x001C and ID 0xFF01, low byte first.
    EXPECT_NE(r.out.find("first=1C0001FF"), std::string::npos) << "page 0xFF01 header: length, ID\n" << r.out;
}

TEST(InbandEndToEnd, HostWithoutScsiGenericDevices) {
    struct stat st {};
    if (stat("/sys/class/scsi_generic", &st) == 0) GTEST_SKIP() << "this host has SCSI generic devices";
    const std::string log = tempLog("none");
    const std::string cmd = std::string(CLIENT_PATH) + " log:" + log + " " + kOpenVantor;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    // Status 12 is also what an unmatched address gives, so the log text is needed to show that no
    // device was found at all.
    EXPECT_NE(out.find("open=12 handle=0"), std::string::npos) << out;
    EXPECT_NE(readFile(log).find("Host machine is unable to detect any attached SCSI device. **** FAILED ****"),
              std::string::npos);
    std::remove(log.c_str());
}

}  // namespace
