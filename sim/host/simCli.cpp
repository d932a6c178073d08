#include "simCli.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "hostedDevices.h"
#include "sgServer.h"
#include "sgWire.h"
#include "supportFiles.h"
#include "sim/deviceFactory.h"
#include "sim/eth/ethDoor.h"
#include "sim/serial/consoleChip.h"
#include "sim/serial/serialDoor.h"

#ifndef TRIVANE_SGSHIM_PATH
// The build can define this path; shimPath returns it when neither the environment nor the
// executable's own directory gives one.
#define TRIVANE_SGSHIM_PATH ""
#endif

namespace sim {
namespace {

namespace fs = std::filesystem;

// The options described here are matched by hand in parseOptions and cmdInit, so a change there
// needs one here too.
const char* const kUsage =
    "usage:\n"
    "  trivane-sim init --state DIR --profile NAME [key=value ...] [fault=FAULT ...]\n"
    "  trivane-sim serve [--socket PATH] [--real-time] DEVICES... [--fault FAULT]...\n"
    "  trivane-sim run [DEVICES...] [--fault FAULT]... [--list] [--keep] [--real-time] [-- COMMAND [ARGS...]]\n"
    "  trivane-sim list DEVICES...\n"
    "  trivane-sim profiles\n"
    "  trivane-sim support-files DIR   writes the bootstrap image (bstrapVantorSkiv.bin), the\n"
    "                                  manufacturing schema (mfgVantor.xsd) and an example\n"
    "                                  document (mfgVantor.xml) into DIR\n"
    "\n"
    "DEVICES, each given the next sg number (from 0) unless --sg N comes before it:\n"
    "  --profile NAME[:key=value,...]  a fresh device from a profile (run: in a temporary directory)\n"
    "  --state DIR                     the device kept in DIR (made by init)\n"
    "  --disk                          a disk (not an enclosure device)\n"
    "  --sg N                          the sg number of the next device\n"
    "  --eth ADDRESS[:PORT]            also serve the device before it on its management port\n"
    "                                  (a loopback address; port 5574 unless given)\n"
    "  --serial PATH                   also serve the device before it on a debug serial port: a\n"
    "                                  pseudo-terminal linked at PATH (10 characters or more)\n"
    "  --serial-fault NAME[=N]         a fault of that serial port: silence, drop=N, garbage[=N],\n"
    "                                  readlen=N, greeting12, wrong-speed, flipflash=N, powercut=N\n"
    "                                  or refuse=N\n"
    "  --console PATH                  also serve the firmware's smart CLI console of the device\n"
    "                                  before it: a pseudo-terminal linked at PATH (38400 8N1)\n"
    "  --console-fault NAME[=N]        a fault of that console: none, stall=N, prompt-garbled,\n"
    "                                  prompt-blank, corrupt-block=N, short=N, ful-failed or\n"
    "                                  wrong-speed\n"
    "  --pace                          serial ports move each byte in 10 bit times of their speed\n"
    "  --serial-counts FILE            run: at the end, write the bytes each serial port received and sent\n"
    "\n"
    "FAULT: [sgN:]KIND[,at=N][,op=OPCODE][,buf=ID][,times=N]; KIND is ua, sense=K/ASC/ASCQ,\n"
    "      nosense, timeout, short=N, eio or gone (see the faults file of a state directory).\n"
    "      Ethernet door faults: eth[N]:SWITCH[,SWITCH...] for the door of sgN (every door without N);\n"
    "      SWITCH is close=N, busy=N, silent, split, coalesce, oversized, nostatus, endless, stale,\n"
    "      noid, junk or short=N (see sim/eth/ethDoor.h).\n"
    "\n"
    "run starts the emulator, runs COMMAND with the SCSI generic stand-in preloaded, passes its\n"
    "standard streams through, tears everything down and exits with COMMAND's status. Sleeps and\n"
    "long socket waits of COMMAND pass on a virtual clock unless --real-time is given.\n";

// Wrong usage ends with status 2, while a failure during the work itself returns 1. The value is
// returned so that a caller can write return usageError(...).
int usageError(const std::string& message) {
    fprintf(stderr, "trivane-sim: %s (trivane-sim help shows the usage)\n", message.c_str());
    return 2;
}

// Position in `devices` ties the parts together: the serial and console maps use it as their key,
// and startDoors pairs choices[i] with devices[i]. It is not the sg number, which --sg can set to
// something else.
struct Options {
    std::vector<DeviceChoice> devices;
    std::vector<FaultRule> faults;
    std::vector<EthFaultRule> ethFaults;  // faults of the Ethernet doors (--fault eth...)
    fs::path socket;
    bool list = false;
    bool keep = false;
    bool realTime = false;
    std::vector<std::string> command;
    // Debug serial ports, by device index.
    std::map<size_t, serial::SerialDoorOptions> serial;
    // Smart CLI console ports, by device index.
    std::map<size_t, serial::SerialDoorOptions> console;
    // Applies to all serial and console ports at once. parseOptions copies it into each port after
    // the last argument, so --pace may stand anywhere before the command.
    bool pace = false;
    fs::path serialCounts;  // run: where the serial ports' byte counts go at the end
};

// Prefers "vantor" if that profile exists, then the first profile listed. With no profiles at all
// it still returns a name, since names.front() on an empty vector would be undefined.
std::string defaultProfile() {
    const std::vector<std::string> names = profileNames();
    for (const std::string& n : names)
        if (n == "vantor") return n;
    return names.empty() ? "vantor" : names.front();
}

// Parses the device and fault options shared by serve, run and list.
bool parseOptions(int argc, char** argv, int first, bool allowCommand, Options& o, std::string& error) {
    // Holds the number from --sg until the next device option takes it and resets it. With "--sg 5
    // --disk --disk" the first disk gets 5 and the second has no number set here, which leaves the
    // choice to buildDevices.
    std::optional<uint32_t> nextSg;
    // Steps i on to the value, so the loop does not see it again as an option. The next argument
    // is taken whatever it looks like: "--state --disk" names a directory called --disk. On null,
    // `error` is already set and the caller just returns false.
    auto needValue = [&](int& i) -> const char* {
        if (i + 1 >= argc) {
            error = std::string(argv[i]) + " needs a value";
            return nullptr;
        }
        return argv[++i];
    };
    for (int i = first; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            if (!allowCommand) {
                error = "no command is run here";
                return false;
            }
            // Everything after "--" belongs to the command, even words that look like options of
            // this program, so parsing ends here.
            for (++i; i < argc; ++i) o.command.emplace_back(argv[i]);
            break;
        }
        if (a == "--profile") {
            const char* v = needValue(i);
            if (!v) return false;
            DeviceChoice c = parseProfileChoice(v);
            c.sg = nextSg;
            nextSg.reset();
            o.devices.push_back(c);
        } else if (a == "--state") {
            const char* v = needValue(i);
            if (!v) return false;
            DeviceChoice c;
            c.source = DeviceChoice::Source::State;
            c.stateDir = v;
            c.sg = nextSg;
            nextSg.reset();
            o.devices.push_back(c);
        } else if (a == "--disk") {
            DeviceChoice c;
            c.profile = "disk";
            c.sg = nextSg;
            nextSg.reset();
            o.devices.push_back(c);
        } else if (a == "--sg") {
            const char* v = needValue(i);
            if (!v) return false;
            char* end = nullptr;
            const unsigned long n = strtoul(v, &end, 10);
            // Rejects an empty value, trailing characters as in "3x", and numbers above 4095. "-1"
            // fails too, because strtoul turns it into the largest unsigned long.
            if (*v == '\0' || *end != '\0' || n > 4095) {
                error = "--sg takes a number from 0 to 4095";
                return false;
            }
            nextSg = static_cast<uint32_t>(n);
        } else if (a == "--eth") {
            const char* v = needValue(i);
            if (!v) return false;
            // The door belongs to the last device given so far, so a device must come first, and a
            // second --eth would overwrite the first address.
            if (o.devices.empty() || !o.devices.back().eth.empty()) {
                error = "--eth follows the device it serves (one door per device)";
                return false;
            }
            o.devices.back().eth = v;
        } else if (a == "--serial" || a == "--console") {
            // A pseudo-terminal of the device before it: its debug port or
            // its smart CLI console.
            const char* v = needValue(i);
            if (!v) return false;
            auto& ports = a == "--serial" ? o.serial : o.console;
            // The emptiness test must come first: with no device, size() - 1 would wrap round. The
            // [] then creates the entry if there is none, or finds the one a fault option made
            // earlier, whose link is still empty.
            if (o.devices.empty() || ports[o.devices.size() - 1].link != fs::path()) {
                error = a + " follows the device it serves (one port per device)";
                return false;
            }
            std::string why;
            if (!serial::portNameUsable(v, why)) {
                error = a + " " + std::string(v) + ": " + why;
                return false;
            }
            ports[o.devices.size() - 1].link = v;
        } else if (a == "--serial-fault" || a == "--console-fault") {
            const char* v = needValue(i);
            if (!v) return false;
            if (o.devices.empty()) {
                error = a + " follows the device whose port it troubles";
                return false;
            }
            const size_t index = o.devices.size() - 1;
            // The fault may come before the port option of the same device, because [] creates the
            // entry either way. If no port option follows, the link stays empty and the checks
            // after the loop reject it.
            const bool ok = a == "--serial-fault" ? serial::parseSerialFault(v, o.serial[index].faults, error)
                                                  : serial::parseCliFault(v, o.console[index].cliFaults, error);
            if (!ok) return false;
        } else if (a == "--pace") {
            o.pace = true;
        } else if (a == "--serial-counts") {
            const char* v = needValue(i);
            if (!v) return false;
            o.serialCounts = v;
        } else if (a == "--fault") {
            const char* v = needValue(i);
            if (!v) return false;
            // Ethernet door faults and device faults share the --fault option but go to separate
            // lists. The text decides which parser sees it, and `continue` keeps it from the
            // second one.
            if (isEthFaultText(v)) {
                EthFaultRule e;
                if (!parseEthFault(v, e, error)) return false;
                o.ethFaults.push_back(e);
                continue;
            }
            FaultRule f;
            if (!parseFault(v, f, error)) return false;
            o.faults.push_back(f);
        } else if (a == "--socket") {
            const char* v = needValue(i);
            if (!v) return false;
            o.socket = v;
        } else if (a == "--list") {
            o.list = true;
        } else if (a == "--keep") {
            o.keep = true;
        } else if (a == "--real-time") {
            o.realTime = true;
        } else {
            error = "unknown option \"" + a + "\"";
            return false;
        }
    }
    // A number still waiting here was given after the last device, or with no device at all, and
    // would otherwise be dropped silently.
    if (nextSg) {
        error = "--sg must come before the device it numbers";
        return false;
    }
    // These checks wait until all arguments are read, because a fault may precede its port and
    // --pace may follow it.
    for (auto& [index, port] : o.serial) {
        if (port.link.empty()) {
            error = "--serial-fault for a device without --serial";
            return false;
        }
        port.pace = o.pace;
    }
    for (auto& [index, port] : o.console) {
        if (port.link.empty()) {
            error = "--console-fault for a device without --console";
            return false;
        }
        // count() comes before [] so that looking up a device without a debug port does not add an
        // empty entry to o.serial.
        if (o.serial.count(index) != 0 && o.serial[index].link == port.link) {
            error = "--console and --serial of one device need two names";
            return false;
        }
        port.pace = o.pace;
        // From here on this flag is what tells a console port from a debug port, since both use
        // SerialDoorOptions and go through startSerialDoors. The line faults are derived from the
        // console faults, replacing whatever `faults` held.
        port.smartCliPort = true;
        port.faults = port.cliFaults.lineFaults();
    }
    return true;
}

// Prints one line per device, with the parts in a fixed order: sg number, SAS address or "-",
// label, then any eth, serial and console ports. The Ethernet part comes from ethAddress, which
// startDoors fills in, so call this after the doors are open.
void printDevices(std::vector<HostedDevice>& devices, const std::map<size_t, serial::SerialDoorOptions>& serialPorts = {},
                  const std::map<size_t, serial::SerialDoorOptions>& consolePorts = {}) {
    for (size_t index = 0; index < devices.size(); ++index) {
        HostedDevice& d = devices[index];
        std::optional<uint64_t> sas;
        {
            // The doors may already be serving this device when the list is printed, so the query
            // takes the device's lock. It is released before the text is put together.
            std::lock_guard lock(*d.lock);
            sas = querySasAddress(*d.target);
        }
        std::string line = "sg" + std::to_string(d.sg) + " ";
        if (sas) {
            char buf[32];
            snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(*sas));
            line += buf;
        } else {
            line += "-";
        }
        line += " " + d.label;
        if (!d.ethAddress.empty()) line += " eth " + d.ethAddress;
        if (auto it = serialPorts.find(index); it != serialPorts.end()) line += " serial " + it->second.link.string();
        if (auto it = consolePorts.find(index); it != consolePorts.end()) line += " console " + it->second.link.string();
        printf("%s\n", line.c_str());
    }
    // Pushes the list out now, as stdout is usually block-buffered when it is a pipe or file and
    // the caller may go on to serve for a long time.
    fflush(stdout);
}

// Opens the Ethernet doors the devices asked for. `devices` are in the order
// of `choices`.
bool startDoors(const std::vector<DeviceChoice>& choices, const std::vector<EthFaultRule>& faults,
                std::vector<HostedDevice>& devices, std::vector<std::unique_ptr<EthDoor>>& doors, std::string& error) {
    // On failure the doors opened so far stay in `doors`, and are closed when the caller returns
    // and the vector is destroyed.
    for (size_t i = 0; i < choices.size() && i < devices.size(); ++i) {
        const std::string& rule = choices[i].eth;
        if (rule.empty()) continue;
        std::string address = rule;
        unsigned long port = EthDoor::kManagementPort;
        if (const size_t colon = rule.rfind(':'); colon != std::string::npos) {
            address = rule.substr(0, colon);
            char* end = nullptr;
            const std::string p = rule.substr(colon + 1);
            port = strtoul(p.c_str(), &end, 10);
            if (p.empty() || *end != '\0' || port > 65535) {
                error = "bad port in --eth " + rule;
                return false;
            }
        }
        auto door = std::make_unique<EthDoor>();
        if (!door->start(address, static_cast<uint16_t>(port), *devices[i].target, *devices[i].lock, error))
            return false;
        // The port is asked of the running door rather than copied from the option. A filled
        // ethAddress also marks the device as served for the check below.
        devices[i].ethAddress = address + ":" + std::to_string(door->port());
        // A rule without an sg number applies to each door; one with a number applies to the door
        // of that device.
        for (const EthFaultRule& f : faults)
            if (!f.sg || *f.sg == devices[i].sg) door->setFaults(f.faults);
        doors.push_back(std::move(door));
    }
    // A rule that matches no served device is an error, so that a mistyped number does not give a
    // run without the fault. With only sg0 served, a rule for sg3 fails here.
    for (const EthFaultRule& f : faults) {
        const bool served = std::any_of(devices.begin(), devices.end(), [&](const HostedDevice& d) {
            return !d.ethAddress.empty() && (!f.sg || *f.sg == d.sg);
        });
        if (!served) {
            error = "an Ethernet door fault names no device served with --eth";
            return false;
        }
    }
    return true;
}

// Opens the debug serial ports the devices asked for; `devices` are in the
// order of the options' devices.
bool startSerialDoors(const std::map<size_t, serial::SerialDoorOptions>& ports, std::vector<HostedDevice>& devices,
                      std::vector<std::unique_ptr<serial::SerialDoor>>& doors, std::string& error) {
    // Called twice with the same `doors`, first for the debug ports and then for the consoles;
    // each call appends. The smartCliPort flag selects the wording of the errors.
    for (const auto& [index, port] : ports) {
        const std::string option = port.smartCliPort ? "--console " : "--serial ";
        if (index >= devices.size()) continue;
        HostedDevice& d = devices[index];
        std::unique_ptr<serial::ConsoleChip> chip;
        {
            // The chip is made from the device's target under the device's lock. The inner block
            // lets the lock go before start(), which is handed the same lock.
            std::lock_guard lock(*d.lock);
            chip = serial::consoleChipFor(*d.target);
        }
        if (!chip) {
            error = option + port.link.string() + ": " + d.label +
                    (port.smartCliPort ? " has no smart CLI console" : " has no debug serial port");
            return false;
        }
        auto door = std::make_unique<serial::SerialDoor>();
        if (!door->start(port, std::move(chip), *d.lock, error)) {
            error = option + port.link.string() + ": " + error;
            return false;
        }
        doors.push_back(std::move(door));
    }
    return true;
}

// Looks in three places in turn: the TRIVANE_SGSHIM variable, the library beside this executable,
// and the path set by the build. The first two can fail quietly; cmdRun checks that the result is
// readable before it starts a command.
std::string shimPath() {
    if (const char* s = getenv("TRIVANE_SGSHIM"); s != nullptr && *s != '\0') return s;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path beside = self.parent_path() / "libtrivane_sgshim.so";
        if (fs::exists(beside, ec)) return beside.string();
    }
    return TRIVANE_SGSHIM_PATH;
}

// A temporary directory removed when the run ends (unless kept).
class Scratch {
public:
    bool make(std::string& error) {
        std::string base = "/tmp";
        // A long TMPDIR is passed over for /tmp because the socket is created inside this
        // directory and Linux allows a socket path 108 bytes. The longest accepted base gives 59
        // characters, plus 19 for the directory name and 8 for "/sg.sock", 86 in all.
        if (const char* t = getenv("TMPDIR"); t != nullptr && *t != '\0' && strlen(t) < 60) base = t;
        std::string templ = base + "/trivane-sim.XXXXXX";
        // mkdtemp writes the chosen name over the X characters in place, so `templ` holds the real
        // path afterwards.
        if (mkdtemp(templ.data()) == nullptr) {
            error = "cannot make a temporary directory in " + base + ": " + strerror(errno);
            return false;
        }
        path_ = templ;
        return true;
    }
    const fs::path& path() const { return path_; }
    void keep() { keep_ = true; }
    // Does nothing if make() was never called or failed, which is the case for a list or serve
    // that needs no directory. Removal uses the error_code form because an exception leaving a
    // destructor would end the program.
    ~Scratch() {
        if (path_.empty()) return;
        if (keep_) {
            fprintf(stderr, "trivane-sim: state kept in %s\n", path_.c_str());
            return;
        }
        std::error_code ec;
        fs::remove_all(path_, ec);
    }

private:
    fs::path path_;
    bool keep_ = false;
};

// Points at a loop on the stack of cmdServe or cmdRun, for the signal handlers. It is set before
// the handlers are installed and cleared after the loop's work is done, so that a late signal does
// not reach a destroyed object.
EventLoop* sLoop = nullptr;
// Zero while no command runs. The handler tests for more than zero because kill() with 0 would
// signal the whole process group.
volatile pid_t sChild = 0;

// With a command running, the signal is passed on and the loop keeps serving, so the command can
// still use its devices while it shuts down. Its exit then stops the loop through onChild. Without
// a command, as in serve, the loop stops directly.
void onStopSignal(int sig) {
    if (sChild > 0) {
        kill(sChild, sig);
        return;
    }
    if (sLoop != nullptr) sLoop->stop();
}

void onChild(int) {
    if (sLoop != nullptr) sLoop->stop();
}

void installHandler(int sig, void (*fn)(int)) {
    struct sigaction sa {};
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART resumes calls such as waitpid after a handler returns. SA_NOCLDSTOP holds back
    // SIGCHLD when the command is merely suspended; otherwise onChild would stop the loop while
    // the command is still alive.
    sa.sa_flags = SA_RESTART | (sig == SIGCHLD ? SA_NOCLDSTOP : 0);
    sigaction(sig, &sa, nullptr);
}

// Runs in the forked child just before exec, so the emulator's own environment stays as it was.
void setChildEnvironment(const std::string& shim, const fs::path& socket, bool realTime) {
    std::string preload;
    if (const char* p = getenv("LD_PRELOAD"); p != nullptr && *p != '\0') {
        // A sanitizer runtime the caller preloads must stay first.
        preload = std::string(p) + ":";
    }
    preload += shim;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    setenv(wire::kSocketEnv, socket.c_str(), 1);
    // The variable is removed, not just left unset, as the caller's environment may already carry
    // it.
    if (realTime)
        unsetenv(wire::kFastTimeEnv);
    else
        setenv(wire::kFastTimeEnv, "1", 1);
    // The shim is built without sanitizers and preloaded ahead of an
    // instrumented program's runtime; tell the runtime that is intended.
    std::string asan = getenv("ASAN_OPTIONS") != nullptr ? getenv("ASAN_OPTIONS") : "";
    // A setting the caller made is left alone. Otherwise the option is appended: "detect_leaks=0"
    // becomes "detect_leaks=0:verify_asan_link_order=0".
    if (asan.find("verify_asan_link_order") == std::string::npos) {
        if (!asan.empty()) asan += ":";
        asan += "verify_asan_link_order=0";
        setenv("ASAN_OPTIONS", asan.c_str(), 1);
    }
}

int cmdSupportFiles(int argc, char** argv) {
    if (argc != 3) return usageError("support-files needs one directory");
    std::string error;
    if (!writeSupportFiles(argv[2], error)) {
        fprintf(stderr, "trivane-sim: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

int cmdProfiles() {
    for (const std::string& n : profileNames()) printf("%s\n", n.c_str());
    return 0;
}

// Collects all arguments first, so --state, --profile, overrides and faults may come in any order.
int cmdInit(int argc, char** argv) {
    fs::path state;
    std::string profile;
    std::vector<std::string> overrides;
    std::vector<std::string> faults;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--state" && i + 1 < argc) {
            state = argv[++i];
        } else if (a == "--profile" && i + 1 < argc) {
            profile = argv[++i];
        } else if (a.rfind("fault=", 0) == 0) {
            faults.push_back(a.substr(6));
        } else if (a.find('=') != std::string::npos && a[0] != '-') {
            // The leading-dash test keeps a form like "--state=DIR" from being taken for a profile
            // override; it is reported as unknown instead.
            overrides.push_back(a);
        } else {
            return usageError("unknown argument \"" + a + "\"");
        }
    }
    if (state.empty() || profile.empty()) return usageError("init needs --state DIR and --profile NAME");
    // Parses the faults just to check them, before anything is created, so a bad one leaves no
    // state directory behind. The original text, not the parsed rule, is written to the faults
    // file later.
    for (const std::string& f : faults) {
        FaultRule rule;
        std::string error;
        if (!parseFault(f, rule, error)) return usageError(error);
    }
    std::string error;
    if (!createDeviceState(state, profile, overrides, error)) {
        fprintf(stderr, "trivane-sim: %s\n", error.c_str());
        return 1;
    }
    if (!faults.empty()) {
        std::ofstream out(state / kFaultFileName);
        for (const std::string& f : faults) out << f << "\n";
        if (!out) {
            fprintf(stderr, "trivane-sim: cannot write %s\n", (state / kFaultFileName).c_str());
            return 1;
        }
    }
    return 0;
}

int cmdList(int argc, char** argv) {
    Options o;
    std::string error;
    if (!parseOptions(argc, argv, 2, false, o, error)) return usageError(error);
    if (std::any_of(o.devices.begin(), o.devices.end(), [](const DeviceChoice& c) { return !c.eth.empty(); }))
        return usageError("list serves nothing: --eth belongs to run and serve");
    if (!o.serial.empty()) return usageError("list serves nothing: --serial belongs to run and serve");
    if (!o.console.empty()) return usageError("list serves nothing: --console belongs to run and serve");
    Scratch scratch;
    // Just the devices built fresh from a profile need a directory; for the others the scratch
    // path stays empty.
    const bool fresh = std::any_of(o.devices.begin(), o.devices.end(),
                                   [](const DeviceChoice& c) { return c.source == DeviceChoice::Source::Profile; });
    if (fresh && !scratch.make(error)) return usageError(error);
    std::vector<HostedDevice> devices;
    if (!buildDevices(o.devices, scratch.path(), o.faults, devices, error)) {
        fprintf(stderr, "trivane-sim: %s\n", error.c_str());
        return 1;
    }
    printDevices(devices);
    return 0;
}

int cmdServe(int argc, char** argv) {
    Options o;
    std::string error;
    if (!parseOptions(argc, argv, 2, false, o, error)) return usageError(error);
    if (o.devices.empty()) return usageError("serve needs at least one device");
    Scratch scratch;
    const bool fresh = std::any_of(o.devices.begin(), o.devices.end(),
                                   [](const DeviceChoice& c) { return c.source == DeviceChoice::Source::Profile; });
    // serve needs a scratch directory for fresh devices, for its default socket, or for both. With
    // --socket and only kept devices none is made.
    if ((fresh || o.socket.empty()) && !scratch.make(error)) return usageError(error);
    if (o.socket.empty()) o.socket = scratch.path() / "sg.sock";
    std::vector<HostedDevice> devices;
    if (!buildDevices(o.devices, scratch.path(), o.faults, devices, error)) {
        fprintf(stderr, "trivane-sim: %s\n", error.c_str());
        return 1;
    }
    // The devices now belong to the server, and the local vector must not be used again; later
    // steps go through server.devices().
    SgServer server(std::move(devices));
    if (!server.listen(o.socket, error)) {
        fprintf(stderr, "trivane-sim: %s\n", error.c_str());
        return 1;
    }
    std::vector<std::unique_ptr<EthDoor>> doors;  // stopped before the devices go
    if (!startDoors(o.devices, o.ethFaults, server.devices(), doors, error)) {
        fprintf(stderr, "trivane-sim: %s\n", error.c_str());
        return 1;
    }
    std::vector<std::unique_ptr<serial::SerialDoor>> serialDoors;  // stopped before the devices go
    if (!startSerialDoors(o.serial, server.devices(), serialDoors, error) ||
        !startSerialDoors(o.console, server.devices(), serialDoors, error)) {
        fprintf(stderr, "trivane-sim: %s\n", error.c_str());
        return 1;
    }
    EventLoop loop;
    server.attach(loop);
    if (o.list) printDevices(server.devices(), o.serial, o.console);
    // Prints the settings as NAME=value lines for whoever starts a client program. They are
    // flushed before the loop blocks, so a reader on a pipe gets them while serving goes on.
    printf("%s=%s\nLD_PRELOAD=%s\n", wire::kSocketEnv, o.socket.c_str(), shimPath().c_str());
    if (!o.realTime) printf("%s=1\n", wire::kFastTimeEnv);
    fflush(stdout);
    sLoop = &loop;
    installHandler(SIGINT, onStopSignal);
    installHandler(SIGTERM, onStopSignal);
    signal(SIGPIPE, SIG_IGN);
    const bool ok = loop.run();
    sLoop = nullptr;
    return ok ? 0 : 1;
}

int cmdRun(int argc, char** argv) {
    Options o;
    std::string error;
    if (!parseOptions(argc, argv, 2, true, o, error)) return usageError(error);
    if (o.command.empty() && !o.list) return usageError("run needs a command after --");
    if (o.devices.empty()) o.devices.push_back(parseProfileChoice(defaultProfile()));
    Scratch scratch;
    if (!scratch.make(error)) {
        fprintf(stderr, "trivane-sim: %s\n", error.c_str());
        return 1;
    }
    if (o.keep) scratch.keep();
    std::vector<HostedDevice> devices;
    if (!buildDevices(o.devices, scratch.path(), o.faults, devices, error)) {
        fprintf(stderr, "trivane-sim: %s\n", error.c_str());
        return 1;
    }
    const std::string shim = shimPath();
    // Checked before the server and doors are set up. A bare --list starts no command, so it works
    // without the library.
    if (!o.command.empty() && (shim.empty() || access(shim.c_str(), R_OK) != 0)) {
        fprintf(stderr, "trivane-sim: cannot find libtrivane_sgshim.so (set TRIVANE_SGSHIM)\n");
        return 1;
    }
    const fs::path socket = scratch.path() / "sg.sock";
    SgServer server(std::move(devices));
    if (!server.listen(socket, error)) {
        fprintf(stderr, "trivane-sim: %s\n", error.c_str());
        return 1;
    }
    std::vector<std::unique_ptr<EthDoor>> doors;  // stopped before the devices go
    if (!startDoors(o.devices, o.ethFaults, server.devices(), doors, error)) {
        fprintf(stderr, "trivane-sim: %s\n", error.c_str());
        return 1;
    }
    std::vector<std::unique_ptr<serial::SerialDoor>> serialDoors;  // stopped before the devices go
    if (!startSerialDoors(o.serial, server.devices(), serialDoors, error) ||
        !startSerialDoors(o.console, server.devices(), serialDoors, error)) {
        fprintf(stderr, "trivane-sim: %s\n", error.c_str());
        return 1;
    }
    if (o.list) printDevices(server.devices(), o.serial, o.console);
    // With --list and no command the work ends here, before any handler is installed or process
    // forked.
    if (o.command.empty()) return 0;
    EventLoop loop;
    server.attach(loop);
    sLoop = &loop;
    signal(SIGPIPE, SIG_IGN);
    // Installed before the fork, with sLoop already set, so that a command that exits at once
    // still stops the loop.
    installHandler(SIGCHLD, onChild);
    installHandler(SIGINT, onStopSignal);
    installHandler(SIGTERM, onStopSignal);
    installHandler(SIGHUP, onStopSignal);

    // Sends out buffered text first, so that it comes before anything the command writes to the
    // same streams.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        fprintf(stderr, "trivane-sim: fork: %s\n", strerror(errno));
        return 1;
    }
    if (pid == 0) {
        // An ignored signal stays ignored across exec, so SIGPIPE must be put back or the command
        // would inherit it. The others are reset so that the emulator's handlers do not run in the
        // child before exec.
        for (int sig : {SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
        setChildEnvironment(shim, socket, o.realTime);
        std::vector<char*> args;
        // The pointers refer to the strings in o.command, which stay in place until exec replaces
        // the process. execvp needs the null entry at the end.
        for (std::string& a : o.command) args.push_back(a.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        fprintf(stderr, "trivane-sim: cannot run %s: %s\n", args[0], strerror(errno));
        // _exit skips destructors and exit handlers. A normal return would run the child's copy of
        // Scratch and delete the directory the parent is still using. 127 is the shell's status
        // for a command that cannot be run.
        _exit(127);
    }
    // From here on stop signals go to the command instead of the loop.
    sChild = pid;
    // The loop serves the command until SIGCHLD stops it (a stop that came
    // before the loop started still ends it at once).
    const bool served = loop.run();
    if (!served) {
        // Nothing can answer the command any more: end it rather than hang.
        fprintf(stderr, "trivane-sim: the emulator stopped serving: %s\n", strerror(errno));
        kill(pid, SIGTERM);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            status = 0x7f00;  // reported as exit status 127
            break;
        }
    }
    // Once the child has been waited for, its pid may be given to another process, so signals must
    // no longer be forwarded to it.
    sChild = 0;
    sLoop = nullptr;
    // The counts are read from the doors themselves, after the command has ended and before the
    // doors are destroyed on return.
    if (!o.serialCounts.empty()) {
        std::ofstream out(o.serialCounts);
        for (const auto& door : serialDoors)
            out << door->slavePath() << " received " << door->bytesReceived() << " sent " << door->bytesSent() << "\n";
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Follows the shell's convention: a command ended by SIGTERM, signal 15, gives 143.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

}  // namespace

// Returns the process's exit status. Subcommands receive the full argv and start reading at index
// 2, after the program and subcommand names.
int trivaneSimMain(int argc, char** argv) {
    if (argc < 2) return usageError("no command given");
    const std::string cmd = argv[1];
    if (cmd == "init") return cmdInit(argc, argv);
    if (cmd == "serve") return cmdServe(argc, argv);
    if (cmd == "run") return cmdRun(argc, argv);
    if (cmd == "list") return cmdList(argc, argv);
    if (cmd == "profiles") return cmdProfiles();
    if (cmd == "support-files") return cmdSupportFiles(argc, argv);
    if (cmd == "-h" || cmd == "--help" || cmd == "help") {
        printf("%s", kUsage);
        return 0;
    }
    return usageError("unknown command \"" + cmd + "\"");
}

}  // namespace sim
