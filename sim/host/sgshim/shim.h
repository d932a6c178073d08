// Internal parts of the SCSI generic stand-in (libtrivane_sgshim.so). The
// library is preloaded into an unchanged program; it presents emulated sg
// devices under /sys/class/scsi_generic and /dev/sgN and forwards their
// requests to the emulator's server. Every other path and descriptor goes to
// the C library untouched.
#pragma once

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/host/sgWire.h"

namespace shim {

// The next definition of a symbol after this library (the C library, or a
// sanitizer runtime preloaded before it). Symbols that survive only as
// compatibility versions (__xstat and friends) are found by version.
void* nextSymbol(const char* name);

template <typename Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(nextSymbol(name));
}

// The real function behind an interposed one, looked up once.
#define SHIM_REAL(name)                                                          \
    ([]() {                                                                      \
        static const auto fn = ::shim::next<decltype(&::name)>(#name);           \
        return fn;                                                               \
    }())

// True when the harness has set the socket variable: only then does the
// shim present anything.
bool active();
void debug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- the emulator connection (client.cpp)
struct DeviceEntry {
    uint32_t sg;
    uint8_t peripheralType;
    bool denied = false;  // opening it read-write fails with EACCES
};
// Devices currently present; nullopt when the emulator cannot be reached.
std::optional<std::vector<DeviceEntry>> listDevices();
std::optional<DeviceEntry> findDevice(uint32_t sg);

struct CommandResult {
    sim::wire::ExecuteReply reply{};
    std::vector<uint8_t> sense;
    std::vector<uint8_t> dataIn;
};
// Sends one command; 0 or the errno the ioctl fails with.
int executeCommand(uint32_t sg, const sim::wire::ExecuteRequest& request, const std::vector<uint8_t>& dataOut,
                   CommandResult& result);

// ---- the emulated part of the file system (nodes.cpp)
enum class NodeKind { Missing, Directory, File, SgDevice };

struct Node {
    NodeKind kind = NodeKind::Missing;
    uint32_t sg = 0;
    uint8_t peripheralType = 0;
    bool denied = false;  // SgDevice: read-write opens fail with EACCES
    std::string path;     // normalised absolute path
    std::string content;  // File
    std::vector<std::pair<std::string, unsigned char>> children;  // Directory: name, d_type
};

// Resolves a path the program passed (relative to `dirfd` as openat does).
// nullopt: not ours, pass it through. A Node of kind Missing: ours, absent.
std::optional<Node> resolve(int dirfd, const char* path);

void fillStat(const Node& node, struct stat& st);

// An open emulated sg device: the descriptor is a real memfd whose name
// carries the sg number and access mode, so it survives dup, fork and exec.
struct SgHandle {
    uint32_t sg;
    int accessMode;  // O_RDONLY, O_WRONLY or O_RDWR as opened
};
std::optional<SgHandle> sgHandle(int fd);
// The node behind an emulated descriptor (an sg device or a directory).
std::optional<Node> fdNode(int fd);
// Opens a node; -1 with errno set on failure.
int openNode(const Node& node, int flags);
// An emulated directory is held open as a memfd named after its path, so
// that fdopendir, dirfd and openat relative to it find their way back.
int makeDirFd(const std::string& path, bool cloexec);
std::optional<std::string> fakeDirPath(int fd);

// ---- requests on an emulated sg descriptor (sgIoctl.cpp)
int sgIoctl(const SgHandle& h, int fd, unsigned long request, void* arg);

// ---- fast time (fastTime.cpp)
bool fastTime();
// Lets `ms` pass: on the virtual clock in fast-time mode, really otherwise.
void passTime(uint32_t ms);
uint64_t monotonicMs();

}  // namespace shim
