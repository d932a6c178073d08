// XMODEM against independent implementations, each a real process on the
// other side of a pseudo-terminal: lrzsz (sx, rx) and the Python xmodem
// package, in every direction each supports, checksum mode. These run on the
// system clock (the peers are real processes), so transfers are kept small;
// nothing is asserted about elapsed time, and every wait is bounded.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ial/xmodem.h"
#include "osal/osalCom.h"
#include "quarn/quarnTypes.h"
#include "ptyCable.h"
#include "xmodemPeer.h"

namespace {

namespace fs = std::filesystem;
using xpeer::Bytes;

// The Python peer: the package's XMODEM class on standard input and output.
constexpr const char* kPythonPeer = R"PY(
import os, select, sys
import xmodem

def getc(size, timeout=1):
    data = b''
    while len(data) < size:
        ready, _, _ = select.select([0], [], [], timeout)
        if not ready:
            return None
        chunk = os.read(0, size - len(data))
        if not chunk:
            return None
        data += chunk
    return data

def putc(data, timeout=1):
    os.write(1, data)
    return len(data)

modem = xmodem.XMODEM(getc, putc)
if sys.argv[1] == 'send':
    with open(sys.argv[2], 'rb') as f:
        sys.exit(0 if modem.send(f, retry=8, timeout=5, quiet=True) else 1)
with open(sys.argv[2], 'wb') as f:
    sys.exit(0 if modem.recv(f, crc_mode=0, retry=8, timeout=5, quiet=True) else 1)
)PY";

constexpr const char* kPython = "/usr/bin/python3";

bool haveProgram(const std::string& name) {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        if (access((std::string(dir) + "/" + name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

bool havePythonXmodem() {
    if (access(kPython, X_OK) != 0) return false;
    const std::string cmd = std::string(kPython) + " -c 'import xmodem' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// A peer process with its end of the cable as standard input and output.
class PeerProcess {
public:
    // Runs in `dir`, where its file is named without a directory (rx
    // refuses paths).
    PeerProcess(const PtyCable& cable, std::vector<std::string> argv, const fs::path& dir, const fs::path& log) {
        pid_ = fork();
        if (pid_ != 0) return;
        if (chdir(dir.c_str()) != 0) _exit(126);
        const int tty = open(cable.peerPath().c_str(), O_RDWR | O_NOCTTY);
        if (tty < 0) _exit(125);
        dup2(tty, 0);
        dup2(cable.peerOutput(), 1);
        const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err >= 0) dup2(err, 2);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    ~PeerProcess() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // The exit status, or -1 if it has not ended within `ms` (then killed).
    int wait(int ms = 20'000) {
        for (int waited = 0; waited < ms; waited += 10) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(10'000);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::string text(const fs::path& path) {
    const Bytes b = readFile(path);
    return std::string(b.begin(), b.end());
}

struct Peer {
    const char* name;
    bool available;
    // Command line of the peer for a file: receiving (we send) and sending.
    std::vector<std::string> (*receiveCommand)(const std::string& file);
    std::vector<std::string> (*sendCommand)(const std::string& file);
};

// A peer by name, and the line's speed: the console's own 38400, and
// 115200, where a quiet line is a failed read for the program (a console at
// the expander UART's settings).
struct Line {
    const char* peer;
    uint32_t baud;
    uint32_t baudIndex;
};

class XmodemInterop : public ::testing::TestWithParam<Line> {
protected:
    void SetUp() override {
        ASSERT_TRUE(cable_.ok());
        port_.reset(osal_serialPortOpen(cable_.programPath().c_str()));
        ASSERT_NE(port_, nullptr);
        const SerialParams console{GetParam().baudIndex, 8, 1, 0, 0, 0, 0};
        ASSERT_EQ(osal_serialPortSetParam(port_.get(), &console), OSAL_SERIAL_OK);
        link_ = XmodemLink{&owner_, port_.get()};
        dir_ = fs::temp_directory_path() / ("trivane-xmodem-" + std::to_string(getpid()) + "-" +
                                            std::to_string(sSerial++));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    static inline int sSerial = 0;
    // A line paced at the speed under test.
    PtyCable cable_{GetParam().baud};
    OsalSerialPortPtr port_;
    QuarnInstance owner_{};
    XmodemLink link_{};
    fs::path dir_;
};

std::vector<std::string> lrzszReceive(const std::string& file) { return {"rx", "-X", "-b", "-q", file}; }
std::vector<std::string> lrzszSend(const std::string& file) { return {"sx", "-X", "-b", "-q", file}; }
std::vector<std::string> pythonReceive(const std::string& file) {
    return {kPython, "-c", kPythonPeer, "recv", file};
}
std::vector<std::string> pythonSend(const std::string& file) { return {kPython, "-c", kPythonPeer, "send", file}; }

Peer peerNamed(const std::string& name) {
    if (name == "lrzsz") return {"lrzsz", haveProgram("sx") && haveProgram("rx"), lrzszReceive, lrzszSend};
    return {"python-xmodem", havePythonXmodem(), pythonReceive, pythonSend};
}

// Sizes: a short last block, whole blocks, and past a block-number wrap
// would take too long in real time; a few KiB cover retransmission-free
// runs and the padding rule.
const uint32_t kSizes[] = {1, 128, 3000, 4096};

TEST_P(XmodemInterop, ProgramSendsPeerReceives) {
    const Peer peer = peerNamed(GetParam().peer);
    if (!peer.available) GTEST_SKIP() << peer.name << " is not installed (scripts/deps installs it)";
    for (const uint32_t size : kSizes) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        const Bytes data = xpeer::pattern(size, size);
        const std::string name = "received-" + std::to_string(size);
        const fs::path file = dir_ / name;
        const fs::path log = dir_ / "peer.log";
        PeerProcess process(cable_, peer.receiveCommand(name), dir_, log);
        EXPECT_EQ(xFileTransByte(&link_, data.data(), size), XMODEM_OK);
        EXPECT_EQ(process.wait(), 0) << text(log);
        // The file holds the data, padded to whole blocks with 0x1A.
        Bytes expected = data;
        expected.resize((size + 127) / 128 * 128, 0x1A);
        EXPECT_EQ(readFile(file), expected);
        osal_serialPortEmptyBuffer(port_.get(), 2);
    }
}

TEST_P(XmodemInterop, PeerSendsProgramReceives) {
    const Peer peer = peerNamed(GetParam().peer);
    if (!peer.available) GTEST_SKIP() << peer.name << " is not installed (scripts/deps installs it)";
    for (const uint32_t size : kSizes) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        const Bytes data = xpeer::pattern(size, size + 1);
        const std::string name = "sent-" + std::to_string(size);
        writeFile(dir_ / name, data);
        const fs::path log = dir_ / "peer.log";
        PeerProcess process(cable_, peer.sendCommand(name), dir_, log);
        Bytes destination((size + 127) / 128 * 128, 0);
        EXPECT_EQ(xFileRcveByte(&link_, destination.data(), size), XMODEM_OK);
        EXPECT_EQ(process.wait(), 0) << text(log);
        EXPECT_EQ(Bytes(destination.begin(), destination.begin() + size), data);
        // Padding as the peer sends it.
        for (size_t i = size; i < destination.size(); ++i) EXPECT_EQ(destination[i], 0x1A) << i;
        osal_serialPortEmptyBuffer(port_.get(), 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, XmodemInterop,
                         ::testing::Values(Line{"lrzsz", 38400, OSAL_SERIAL_BAUD_38400},
                                           Line{"lrzsz", 115200, OSAL_SERIAL_BAUD_115200},
                                           Line{"python", 38400, OSAL_SERIAL_BAUD_38400},
                                           Line{"python", 115200, OSAL_SERIAL_BAUD_115200}),
                         [](const auto& info) { return std::string(info.param.peer) + std::to_string(info.param.baud); });

}  // namespace
