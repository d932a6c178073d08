// The Gen3 phy, port, device, routing, zoning and reset slots end to end:
// gen3_phys_client drives the library in-band through the preloaded SCSI
// generic stand-in against emulated expanders served by trivane-sim, whose
// profiles and overrides set the topology the answers must match. Every
// case runs in a fresh process, as a real run does.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Single quotes make the shell take spaces and semicolons literally, which the "attached="
// override needs. Nothing is escaped, so the text itself must not hold a single quote.
std::string quote(const std::string& s) { return "'" + s + "'"; }

// trivane-sim run SIMARGS -- client STEPS; the client's standard output.
std::string simRun(const std::vector<std::string>& simArgs, const std::vector<std::string>& steps, int& status) {
    // TRIVANE_SIM_PATH and CLIENT_PATH have to be defined by the build. Every argument taken from
    // a case is quoted before it joins the command.
    std::string cmd = quote(TRIVANE_SIM_PATH) + " run";
    for (const auto& a : simArgs) cmd += " " + quote(a);
    cmd += " -- " + quote(CLIENT_PATH);
    for (const auto& s : steps) cmd += " " + quote(s);
    std::string out;
    // Holds -1 until the command has been waited for, so a popen that fails cannot pass for exit
    // status 0.
    status = -1;
    // The pipe carries standard output alone; the client's message about an unknown step goes to
    // standard error and is not in the returned text.
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int st = pclose(p);
    // pclose gives a wait status, not an exit code. A command ended by a signal has no exit code
    // and stays at -1, which runCase rejects.
    status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

// getline drops the newline and keeps a last line that has none; the newline at the very end of
// the output adds no empty line.
std::vector<std::string> lines(const std::string& out) {
    std::vector<std::string> v;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

// An expectation: the `nth` line that starts with `prefix` holds every one
// of `parts` (as " part" or at the line's end, so "rate=1" does not match
// "rate=11").
struct Expect {
    std::string prefix;
    // Separate parts may stand anywhere in the line. One part made of several words must match
    // them next to each other and in that order, as the zperm expectations with eight zero words
    // do.
    std::vector<std::string> parts;
    // Counts from zero among the lines with this prefix: with the steps phy:8, phy:51 and phy:48,
    // {"phy=", ..., 1} is the answer for phy 51.
    int nth = 0;
};

// Padding the line on both sides gives its first and last words the same surrounding spaces as the
// words between them, so one search covers all positions.
bool holds(const std::string& line, const std::string& part) {
    const std::string padded = " " + line + " ";
    return padded.find(" " + part + " ") != std::string::npos;
}

// sim goes to the simulator, before the "--" in the command, and steps go to the client, after it.
struct Case {
    const char* name;
    std::vector<std::string> sim;
    std::vector<std::string> steps;
    std::vector<Expect> expects;
};

// Runs the client once and checks each expectation against the whole output. An ASSERT here leaves
// this function alone, so the later cases of the same test still run; the trace tells which case
// failed.
void runCase(const Case& c) {
    SCOPED_TRACE(c.name);
    int status = -1;
    const std::string out = simRun(c.sim, c.steps, status);
    // The client ends with 0 even when library calls fail, so this catches a broken run. Library
    // failures are checked through the printed codes.
    ASSERT_EQ(status, 0) << out;
    const std::vector<std::string> all = lines(out);
    for (const Expect& e : c.expects) {
        int seen = 0;
        const std::string* found = nullptr;
        for (const std::string& l : all) {
            // rfind from position 0 can match only at the start of the line. The prefixes end in a
            // space or "=" so that "phy 4 " does not also take the line of phy 40.
            if (l.rfind(e.prefix, 0) != 0) continue;
            // Compares before it counts: with nth 1 the first matching line sees 0 and is passed
            // over, the second sees 1 and is taken.
            if (seen++ == e.nth) {
                found = &l;
                break;
            }
        }
        // Has to be an ASSERT, since the next line dereferences found.
        ASSERT_NE(found, nullptr) << "no line " << e.nth << " starting with \"" << e.prefix << "\"\n" << out;
        for (const std::string& part : e.parts) EXPECT_TRUE(holds(*found, part)) << part << " in: " << *found;
    }
}

// An open step names the address that its profile emulates, so the two have to be changed
// together: this one serves vantor and its variants, the next two skiv and skiv-tesmir6.
const std::string kOpenVantor = "open:5000CCAB00001000";
const std::string kOpenSkiv = "open:5000CCAB00002000";
const std::string kOpenTesmir6 = "open:5000CCAB00003000";
const std::vector<std::string> kVantor = {"--profile", "vantor"};
// Appends the overrides after a colon as part of one argument, for example
// "vantor:phyCountReport=60".
std::vector<std::string> vantorWith(const std::string& overrides) { return {"--profile", "vantor:" + overrides}; }

TEST(Gen3Phys, AllPhysFollowTheTopologyInBothLayouts) {
    // The client prints "phys=" after the phy lines, yet it may be expected first here, because
    // each expectation searches from the top of the output.
    const std::vector<Expect> vantorPhys = {
        {"phys=", {"phys=0", "count=51"}},
        {"phy 0 ", {"sas=5000CCAB00001000", "virtual=0", "att=5000CCAB0000A000", "aphy=0", "type=2", "rate=11",
                    "route=2", "zone=1", "en=1", "cz=0", "cc=1", "cap=10010000", "smin=9", "smax=11"}},
        {"phy 3 ", {"att=5000CCAB0000A000", "aphy=3"}},
        {"phy 4 ", {"att=500605B000C0FFE0", "type=1", "route=0", "zone=8", "cap=11100000"}},
        {"phy 8 ", {"att=5000C50000AB0101", "cap=00000100", "zone=10", "counters=0/0/0/0"}},
        {"phy 16 ", {"att=5000C50000AB0201", "rate=10", "cap=00000010", "zone=11"}},
        {"phy 17 ", {"rate=9"}},
        {"phy 20 ", {"type=0", "rate=1", "en=0"}},
        {"phy 22 ", {"type=0", "rate=10", "en=1", "cz=1"}},
        {"phy 30 ", {"type=0", "rate=0", "en=1", "cz=0", "zone=1", "cc=0"}},
        {"phy 47 ", {"virtual=0"}},
        {"phy 48 ", {"virtual=1", "sas=5000CCAB00001000", "att=5000CCAB0000103E", "type=1", "rate=11", "en=1",
                     "cap=00000100", "ppt=7"}},
        {"phy 49 ", {"virtual=1", "type=0", "en=0"}},
        {"phy 50 ", {"virtual=1", "en=0"}},
    };
    runCase({"vantor", kVantor, {kOpenVantor, "phys"}, vantorPhys});
    runCase({"skiv", {"--profile", "skiv"}, {kOpenSkiv, "phys"},
             {{"phys=", {"phys=0", "count=51"}},
              {"phy 0 ", {"sas=5000CCAB00002000", "att=5000CCAB0000A000", "route=2"}},
              {"phy 22 ", {"rate=10", "cz=1"}},
              {"phy 48 ", {"virtual=1", "att=5000CCAB0000203E"}}}});
    // The smallest Skiv model has a fixed count: its last three phys are virtual.
    runCase({"tesmir6", {"--profile", "skiv-tesmir6"}, {kOpenTesmir6, "phys"},
             {{"phys=", {"phys=0", "count=27"}},
              {"phy 23 ", {"virtual=0", "cz=1"}},
              {"phy 24 ", {"virtual=1", "att=5000CCAB0000303E", "en=1"}},
              {"phy 26 ", {"virtual=1", "en=0"}}}});
    // With zoning off the zone reads 65535 on a physical and on a virtual phy alike, where phy 0
    // has zone 1 in the plain vantor profile.
    runCase({"zoning off", {"--profile", "vantor-zoning-off"}, {kOpenVantor, "phys"},
             {{"phy 0 ", {"zone=65535"}}, {"phy 48 ", {"zone=65535"}}}});
}

// The counters come from the single-phy call: phy 8 answers 3/1/2/0 here, but 0/0/0/0 in the full
// listing above.
TEST(Gen3Phys, OnePhyWithRatesAndCounters) {
    // The count is 51, so the phys are 0 to 50 and 51 is the first number refused, with code 45.
    // The step after it shows that the handle still works.
    runCase({"vantor counters", kVantor, {kOpenVantor, "phy:8", "phy:51", "phy:48"},
             {{"one 8 ", {"att=5000C50000AB0101", "smin=9", "smax=11", "counters=3/1/2/0"}},
              {"phy=", {"phy=0"}},
              {"phy=", {"phy=45"}, 1},
              {"one 48 ", {"virtual=1", "counters=0/0/0/0", "ppt=7"}}}});
    // The Skiv counter block spaces its four counters 16 bytes apart.
    runCase({"skiv counters", {"--profile", "skiv"}, {kOpenSkiv, "phy:16", "phy:47"},
             {{"one 16 ", {"counters=12/4/1/1", "rate=10"}}, {"one 47 ", {"counters=0/0/0/0"}}}});
    // The range follows the model's own count: with 27 phys, 26 is the last one accepted and 27 is
    // refused.
    runCase({"tesmir6 range", {"--profile", "skiv-tesmir6"}, {kOpenTesmir6, "phy:26", "phy:27"},
             {{"one 26 ", {"virtual=1"}}, {"phy=", {"phy=0"}}, {"phy=", {"phy=45"}, 1}}});

    struct Rates {
        const char* capability;
        const char* min;
        const char* max;
    };
    // In these cases bits 0 and 1 stand for rate 11, bits 2 and 3 for rate 10, and bits 4 and 5
    // for rate 9. So 0x0C gives 10 for both ends and 0x3F gives 9 to 11. With no bit set the
    // answer is the full range, as for 0x3F.
    for (const Rates& r : {Rates{"0x3F", "smin=9", "smax=11"}, Rates{"0x0C", "smin=10", "smax=10"},
                           Rates{"0x00", "smin=9", "smax=11"}, Rates{"0x03", "smin=11", "smax=11"},
                           Rates{"0x30", "smin=9", "smax=9"}}) {
        runCase({r.capability, vantorWith(std::string("rateCapability=") + r.capability), {kOpenVantor, "phy:9"},
                 {{"one 9 ", {r.min, r.max}}}});
    }
}

// Ports group the phys that lead to one address, and devices list the same links seen from both
// ends. The two counts agree in each case here.
TEST(Gen3Phys, PortsAndDevices) {
    runCase({"vantor ports and devices", kVantor, {kOpenVantor, "ports", "devices"},
             {{"ports=", {"ports=0", "count=9"}},
              {"port 0 ", {"5000CCAB0000A000", "phys=00-01-02-03"}},
              {"port 1 ", {"500605B000C0FFE0", "phys=04-05"}},
              {"port 6 ", {"5000C50000AB0105", "phys=12-13"}},
              {"port 8 ", {"5000C50000AB0202", "phys=17"}},
              {"devices=", {"devices=0", "count=9"}},
              {"device 5000CCAB0000A000 ",
               {"type=2", "rate=11", "port=0", "parentphys=00-01-02-03", "devicephys=00-01-02-03",
                "parent=5000CCAB00001000"}},
              {"device 5000C50000AB0105 ", {"port=6", "parentphys=12-13", "devicephys=00-01"}},
              {"device 5000C50000AB0202 ", {"type=1", "rate=9", "port=8", "devicephys=00"}}}});

    // A wide port given out of order comes back ascending; two links to one
    // device phy count that phy once.
    runCase({"wide and repeated",
             vantorWith("attached=7+2+40+5 ssp 0x5000C50000AAAA01 @4; 8 ssp 0x5000C50000BBBB01 @1; "
                        "9 ssp 0x5000C50000BBBB01 @1"),
             {kOpenVantor, "ports", "devices"},
             {{"ports=", {"ports=0", "count=2"}},
              {"port 0 ", {"5000C50000AAAA01", "phys=02-05-07-40"}},
              {"port 1 ", {"5000C50000BBBB01", "phys=08-09"}},
              {"devices=", {"devices=0", "count=2"}},
              {"device 5000C50000AAAA01 ", {"parentphys=02-05-07-40", "devicephys=04-05-06-07"}},
              {"device 5000C50000BBBB01 ", {"parentphys=08-09", "devicephys=01"}}}});

    // Nothing attached answers code 30 with an empty list, not 0. Phy 48 still shows an attached
    // device, so the virtual phy yields no port and no device entry.
    runCase({"nothing attached", {"--profile", "vantor-no-devices"}, {kOpenVantor, "ports", "devices", "phys"},
             {{"ports=", {"ports=30", "count=0"}},
              {"devices=", {"devices=30", "count=0"}},
              {"phys=", {"phys=0", "count=51"}},
              {"phy 48 ", {"type=1"}}}});
}

TEST(Gen3Phys, RouteTableAndZonePermissions) {
    // The route lines of phys 0 and 9 share one prefix, so the third "route " line is the one
    // entry of phy 9. It keeps its table index 3 and is not renumbered from 0. A phy without
    // entries gives 31, a phy out of range 45.
    runCase({"vantor tables", kVantor,
             {kOpenVantor, "routes:0", "routes:9", "routes:5", "routes:52", "zperm:8", "zperm:1", "zperm:255"},
             {{"routes=", {"routes=0", "count=2"}},
              {"route ", {"route", "0", "5000CCAB0000A010"}},
              {"route ", {"1", "5000CCAB0000A011"}, 1},
              {"route ", {"3", "5000CCAB0000B000"}, 2},
              {"routes=", {"routes=0", "count=1"}, 1},
              {"routes=", {"routes=31", "count=0"}, 2},
              {"routes=", {"routes=45"}, 3},
              {"zperm=", {"zperm=0", "00000D02", "00000000"}},
              {"zperm=", {"zperm=0", "FFFFFFFF"}, 1},
              {"zperm=", {"zperm=0 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"}, 2}}});
    // Phys from 12 on sit 12 bits higher in the mask; 25 is in its second word.
    runCase({"second mask word", vantorWith("routes=0x5000CCAB0000C000 25"), {kOpenVantor, "routes:25", "routes:24"},
             {{"route ", {"0", "5000CCAB0000C000"}},
              {"routes=", {"routes=0", "count=1"}},
              {"routes=", {"routes=31"}, 1}}});
    runCase({"empty table", {"--profile", "vantor-no-devices"}, {kOpenVantor, "routes:0"},
             {{"routes=", {"routes=31", "count=0"}}}});
    // The client fills the words with 0xDEAD before the call, so eight zero words next to code 46
    // show that the call clears its output even when it fails.
    runCase({"zoning off, table not enabled", {"--profile", "vantor-zoning-off"}, {kOpenVantor, "routes:0", "zperm:1"},
             {{"routes=", {"routes=47", "count=0"}},
              {"zperm=", {"zperm=46 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000"}}}});
}

TEST(Gen3Phys, Resets) {
    // A phy reset shows in that phy's change count and nowhere else.
    runCase({"phy reset", kVantor, {kOpenVantor, "resetphy:9", "phy:9", "phy:10", "resetphy:48", "resetphy:51"},
             {{"resetphy=", {"resetphy=0"}},
              {"one 9 ", {"cc=2"}},
              {"one 10 ", {"cc=1"}},
              {"resetphy=", {"resetphy=45"}, 1},
              {"resetphy=", {"resetphy=45"}, 2}}});
    // Each reset adds one to the change count, so two of them must show as 2 on a phy that starts
    // at 0.
    runCase({"skiv phy reset", {"--profile", "skiv"}, {kOpenSkiv, "resetphy:40", "resetphy:40", "phy:40"},
             {{"one 40 ", {"cc=2"}}}});
    // The reset has to come back with an error for this phy, not wait for it without end.
    runCase({"stuck", vantorWith("phyResetStuck=9"), {kOpenVantor, "resetphy:9"}, {{"resetphy=", {"resetphy=1"}}}});
    // The virtual phys begin at 24 on this model, so 24 is refused like phy 48 on vantor, while
    // 23, the last physical one, is reset.
    runCase({"tesmir6 virtual", {"--profile", "skiv-tesmir6"}, {kOpenTesmir6, "resetphy:24", "resetphy:23"},
             {{"resetphy=", {"resetphy=45"}}, {"resetphy=", {"resetphy=0"}, 1}}});

    // The chip reset restarts the firmware: the next command meets the unit
    // attention, which the transport repeats, and the phy's change count is
    // back to its power-on value.
    for (const char* type : {"1", "2"}) {
        // The phy reset comes first to raise the count of phy 9 to 2. Without it the final cc=1
        // would look the same whether or not the chip had restarted.
        runCase({type, kVantor, {kOpenVantor, "resetphy:9", std::string("reset:") + type, "phy:9"},
                 {{"resetphy=", {"resetphy=0"}}, {"reset=", {"reset=0"}}, {"one 9 ", {"cc=1"}}, {"phy=", {"phy=0"}}}});
    }
}

TEST(Gen3Phys, ACountTheRecordsCannotHoldIsRefused) {
    // 60 and 52 are above the 51 that the records hold, and 2 shows that too small a count is
    // refused as well. The steps on single phys fail too, although phy 0 would be within any of
    // these counts.
    for (const char* count : {"60", "52", "2"}) {
        runCase({count, vantorWith(std::string("phyCountReport=") + count),
                 {kOpenVantor, "phys", "phy:0", "ports", "devices", "resetphy:0"},
                 {{"phys=", {"phys=1", "count=0"}},
                  {"phy=", {"phy=1"}},
                  {"ports=", {"ports=1", "count=0"}},
                  {"devices=", {"devices=1", "count=0"}},
                  {"resetphy=", {"resetphy=1"}}}});
    }
    // The largest count the records hold is taken.
    runCase({"51", vantorWith("phyCountReport=51"), {kOpenVantor, "phys"}, {{"phys=", {"phys=0", "count=51"}}}});
}

}  // namespace
