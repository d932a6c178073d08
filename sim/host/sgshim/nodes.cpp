// The emulated part of the file system: /sys/class/scsi_generic with one
// entry per emulated device, and the device nodes /dev/sgN. Everything is
// asked of the emulator when the program looks, so a device that disappears
// is gone from both at once.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <string_view>

#include "shim.h"

namespace shim {
namespace {

constexpr std::string_view kSysDir = "/sys/class/scsi_generic";
constexpr std::string_view kDevPrefix = "/dev/sg";
// These prefixes begin the names of the memfds handed to the program, and the name is the whole
// record of what a descriptor stands for: "trivane-sg:3:2" is device 3 opened O_RDWR,
// "trivane-dir:/sys/class/scsi_generic" a directory. The code that writes the names and the code
// that parses them must change together.
constexpr std::string_view kSgFdName = "trivane-sg:";
constexpr std::string_view kDirFdName = "trivane-dir:";
// Used both for the text of the sysfs "dev" file and for st_rdev of the device node. The two have
// to agree, since programs compare them to match a sysfs entry with its node.
constexpr unsigned kSgMajor = 21;

// One fixed value for all timestamps, so repeated stat calls on a node agree.
const time_t sLoadTime = time(nullptr);

// Lexically normalised absolute path ("." and ".." folded, no repeated or
// trailing slashes).
std::string normalise(std::string_view path) {
    // The parts are views into the caller's path and are joined into a new string before
    // returning. "/sys//class/./net/../scsi_generic/" becomes "/sys/class/scsi_generic". Symbolic
    // links are not followed.
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // A ".." at the root has nothing to remove and is dropped, as the kernel does.
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (std::string_view p : parts) {
        out += '/';
        out += p;
    }
    return out.empty() ? "/" : out;
}

// The name a memfd was created with, when `fd` is an empty memfd.
std::optional<std::string> memfdName(int fd) {
    struct stat st {};
    const int saved = errno;
    // This must be the real fstat: the interposed one asks fdNode, which comes back here and would
    // recurse without end. The size test also turns away most ordinary files before the slower
    // readlink.
    if (SHIM_REAL(fstat)(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) {
        errno = saved;
        return std::nullopt;
    }
    char link[64];
    char target[512];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    errno = saved;
    if (n <= 0) return std::nullopt;
    std::string_view t(target, static_cast<size_t>(n));
    constexpr std::string_view prefix = "/memfd:";
    constexpr std::string_view deleted = " (deleted)";
    if (t.substr(0, prefix.size()) != prefix) return std::nullopt;
    t.remove_prefix(prefix.size());
    // The kernel shows the link as "/memfd:trivane-sg:3:2 (deleted)"; with both ends removed,
    // "trivane-sg:3:2" is left.
    if (t.size() >= deleted.size() && t.substr(t.size() - deleted.size()) == deleted) t.remove_suffix(deleted.size());
    return std::string(t);
}

// Gives no value when the base directory cannot be determined, and resolve then treats the path as
// not emulated.
std::optional<std::string> absolutePath(int dirfd, const char* path) {
    if (path[0] == '/') return normalise(path);
    std::string base;
    if (dirfd == AT_FDCWD) {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) == nullptr) return std::nullopt;
        base = cwd;
    } else if (const auto dir = fakeDirPath(dirfd)) {
        // The link of an emulated directory's descriptor names a memfd, not a place in the file
        // system, so its path comes from the memfd name. With a descriptor for
        // /sys/class/scsi_generic, "sg3/dev" becomes "/sys/class/scsi_generic/sg3/dev".
        base = *dir;
    } else {
        char link[64];
        char target[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
        // readlink does not terminate the string, so the length it returns is used.
        const ssize_t n = readlink(link, target, sizeof target - 1);
        if (n <= 0) return std::nullopt;
        base.assign(target, static_cast<size_t>(n));
    }
    return normalise(base + "/" + path);
}

// "sgN" with N a plain decimal number up to 4095, as the driver names them.
std::optional<uint32_t> sgNumber(std::string_view name) {
    if (name.size() < 3 || name.substr(0, 2) != "sg") return std::nullopt;
    name.remove_prefix(2);
    // Refuses "sg03", which would otherwise be a second name for sg3, while "sg0" itself passes.
    if (name.size() > 1 && name[0] == '0') return std::nullopt;
    uint32_t n = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
    // The whole text must be consumed, so "sg3x" fails, as does a number too large for 32 bits.
    if (ec != std::errc() || end != name.data() + name.size() || n > 4095) return std::nullopt;
    return n;
}

std::vector<std::string_view> split(std::string_view rest) {
    std::vector<std::string_view> parts;
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        parts.push_back(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    return parts;
}

// Fills in the node for the path below kSysDir, given without its leading slash. Anything unknown,
// such as an absent device or an extra component, leaves the kind as the caller constructed it.
void resolveSys(Node& n, std::string_view rest) {
    const std::vector<std::string_view> parts = split(rest);
    if (parts.empty()) {
        // No list and an empty list differ: without one the directory is not reported as present,
        // while an empty one gives a directory with no entries.
        const auto list = listDevices();
        if (!list) return;
        n.kind = NodeKind::Directory;
        for (const DeviceEntry& e : *list) n.children.emplace_back("sg" + std::to_string(e.sg), DT_DIR);
        return;
    }
    const auto sg = sgNumber(parts[0]);
    if (!sg) return;
    const auto dev = findDevice(*sg);
    if (!dev) return;
    n.sg = dev->sg;
    n.peripheralType = dev->peripheralType;
    if (parts.size() == 1) {
        n.kind = NodeKind::Directory;
        // These names and types must stay in step with the branches below, which decide what a
        // lookup of each name finds.
        n.children = {{"dev", DT_REG}, {"device", DT_DIR}};
    } else if (parts.size() == 2 && parts[1] == "dev") {
        n.kind = NodeKind::File;
        // For device 3 this reads "21:3" and a newline.
        n.content = std::to_string(kSgMajor) + ":" + std::to_string(dev->sg) + "\n";
    } else if (parts.size() == 2 && parts[1] == "device") {
        n.kind = NodeKind::Directory;
        n.children = {{"type", DT_REG}};
    } else if (parts.size() == 3 && parts[1] == "device" && parts[2] == "type") {
        n.kind = NodeKind::File;
        n.content = std::to_string(dev->peripheralType) + "\n";
    }
}

}  // namespace

// No value means the path is not emulated and the caller forwards it. A node means the emulation
// answers, even when nothing exists there, so the host's own sg devices never show through. errno
// is restored around the emulator queries because a successful call must not disturb it.
std::optional<Node> resolve(int dirfd, const char* path) {
    if (path == nullptr || !active()) return std::nullopt;
    // Cheap test first: almost every path a program opens is not ours.
    if (strstr(path, "sg") == nullptr && strstr(path, "scsi_generic") == nullptr) return std::nullopt;
    const auto abs = absolutePath(dirfd, path);
    if (!abs) return std::nullopt;
    const std::string_view p = *abs;
    Node n;
    n.path = *abs;
    // The character after the prefix must be a slash or the end, so a sibling such as
    // "/sys/class/scsi_generic2" is left to the real system.
    if (p.substr(0, kSysDir.size()) == kSysDir && (p.size() == kSysDir.size() || p[kSysDir.size()] == '/')) {
        const int saved = errno;
        // Skips the prefix and its slash. For the directory itself there is no slash, and the min
        // keeps the offset within the string so that the rest is empty.
        resolveSys(n, p.substr(std::min(p.size(), kSysDir.size() + 1)));
        errno = saved;
        return n;
    }
    // Requires a digit after the prefix, so other names starting with "/dev/sg" are forwarded.
    // "/dev/sg3x" is claimed here but names no device.
    if (p.substr(0, kDevPrefix.size()) == kDevPrefix && p.size() > kDevPrefix.size() &&
        p[kDevPrefix.size()] >= '0' && p[kDevPrefix.size()] <= '9') {
        const std::string_view name = p.substr(5);  // "sgN..."
        const auto sg = sgNumber(name);
        if (sg) {
            const int saved = errno;
            if (const auto dev = findDevice(*sg)) {
                n.kind = NodeKind::SgDevice;
                n.sg = dev->sg;
                n.peripheralType = dev->peripheralType;
                n.denied = dev->denied;
            }
            errno = saved;
        }
        return n;
    }
    return std::nullopt;
}

void fillStat(const Node& node, struct stat& st) {
    st = {};
    st.st_uid = 0;
    st.st_blksize = 4096;
    st.st_atim.tv_sec = st.st_mtim.tv_sec = st.st_ctim.tv_sec = sLoadTime;
    switch (node.kind) {
    case NodeKind::SgDevice:
        st.st_dev = makedev(0, 5);
        st.st_ino = 0x53470000u + node.sg;
        st.st_mode = S_IFCHR | 0660;
        st.st_nlink = 1;
        st.st_gid = 6;
        st.st_rdev = makedev(kSgMajor, node.sg);
        break;
    case NodeKind::Directory:
    case NodeKind::File:
        st.st_dev = makedev(0, 22);
        // Derived from the path, so stat by name and fstat on a directory descriptor, whose node
        // carries the same path, give the same inode within a process.
        st.st_ino = std::hash<std::string>{}(node.path) & 0x7fffffff;
        st.st_mode = node.kind == NodeKind::Directory ? (S_IFDIR | 0755) : (S_IFREG | 0444);
        st.st_nlink = node.kind == NodeKind::Directory ? 2 : 1;
        // Reports one page whatever the content, as sysfs does. Readers must read to the end of
        // file and not rely on this size.
        st.st_size = node.kind == NodeKind::File ? 4096 : 0;
        break;
    case NodeKind::Missing:
        break;
    }
}

namespace {

std::optional<SgHandle> parseSgName(std::string_view t) {
    if (t.substr(0, kSgFdName.size()) != kSgFdName) return std::nullopt;
    t.remove_prefix(kSgFdName.size());
    uint32_t sg = 0;
    int mode = 0;
    auto r1 = std::from_chars(t.data(), t.data() + t.size(), sg);
    // The end test has to come before *r1.ptr is read, since the number may be the last thing in
    // the text.
    if (r1.ec != std::errc() || r1.ptr == t.data() + t.size() || *r1.ptr != ':') return std::nullopt;
    auto r2 = std::from_chars(r1.ptr + 1, t.data() + t.size(), mode);
    // A mode is one of O_RDONLY, O_WRONLY and O_RDWR, which are 0 to 2. Anything left after it
    // means the name was not written by openNode.
    if (r2.ec != std::errc() || r2.ptr != t.data() + t.size() || sg > 4095 || mode < 0 || mode > 2)
        return std::nullopt;
    return SgHandle{sg, mode};
}

}  // namespace

std::optional<SgHandle> sgHandle(int fd) {
    if (fd < 0 || !active()) return std::nullopt;
    const auto name = memfdName(fd);
    return name ? parseSgName(*name) : std::nullopt;
}

// Works from the descriptor's name without asking the emulator, so fstat on an open device still
// succeeds after the device has gone. Children are not filled in; fdopendir resolves the path
// instead.
std::optional<Node> fdNode(int fd) {
    if (fd < 0 || !active()) return std::nullopt;
    const auto name = memfdName(fd);
    if (!name) return std::nullopt;
    Node n;
    if (const auto h = parseSgName(*name)) {
        n.kind = NodeKind::SgDevice;
        n.sg = h->sg;
        n.path = "/dev/sg" + std::to_string(h->sg);
        return n;
    }
    if (name->compare(0, kDirFdName.size(), kDirFdName) == 0) {
        n.kind = NodeKind::Directory;
        n.path = name->substr(kDirFdName.size());
        return n;
    }
    return std::nullopt;
}

std::optional<std::string> fakeDirPath(int fd) {
    if (fd < 0 || !active()) return std::nullopt;
    const auto name = memfdName(fd);
    if (!name || name->compare(0, kDirFdName.size(), kDirFdName) != 0) return std::nullopt;
    return name->substr(kDirFdName.size());
}

int makeDirFd(const std::string& path, bool cloexec) {
    const std::string name = std::string(kDirFdName) + path;
    const int fd = memfd_create(name.c_str(), (cloexec ? MFD_CLOEXEC : 0) | MFD_ALLOW_SEALING);
    // The seals keep the memfd empty, and memfdName recognises only empty ones. MFD_ALLOW_SEALING
    // is needed above because a memfd created without it refuses new seals.
    if (fd >= 0) SHIM_REAL(fcntl)(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL);
    return fd;
}

// Returns a real descriptor in each successful case, so close, dup and poll need no wrappers.
// Errors follow the usual convention of -1 with errno set.
int openNode(const Node& node, int flags) {
    const int accmode = flags & O_ACCMODE;
    const unsigned mfdFlags = (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0;
    switch (node.kind) {
    case NodeKind::Missing:
        errno = ENOENT;
        return -1;
    case NodeKind::Directory:
        if (accmode != O_RDONLY) {
            errno = EISDIR;
            return -1;
        }
        return makeDirFd(node.path, (flags & O_CLOEXEC) != 0);
    case NodeKind::File: {
        if (flags & O_DIRECTORY) {
            errno = ENOTDIR;
            return -1;
        }
        if (accmode != O_RDONLY) {
            errno = EACCES;
            return -1;
        }
        // The content is copied at open time, so later reads return that snapshot. Being non-empty
        // and named without either prefix, this memfd is then handled as an ordinary file by the
        // kernel.
        const int fd = memfd_create("trivane-sysfs", mfdFlags);
        if (fd < 0) return -1;
        if (write(fd, node.content.data(), node.content.size()) != static_cast<ssize_t>(node.content.size()) ||
            lseek(fd, 0, SEEK_SET) != 0) {
            close(fd);
            errno = EIO;
            return -1;
        }
        return fd;
    }
    case NodeKind::SgDevice: {
        if (flags & O_DIRECTORY) {
            errno = ENOTDIR;
            return -1;
        }
        if ((flags & O_CREAT) && (flags & O_EXCL)) {
            errno = EEXIST;
            return -1;
        }
        // A node owned by another user (root, mode 0600 or 0644).
        if (node.denied && accmode != O_RDONLY) {
            errno = EACCES;
            return -1;
        }
        // The driver cannot lock a device opened read-only.
        if ((flags & O_EXCL) && accmode == O_RDONLY) {
            errno = EPERM;
            return -1;
        }
        // Records the access mode in the name because the memfd itself is read-write; sgHandle
        // later recovers it for fcntl.
        const std::string name = std::string(kSgFdName) + std::to_string(node.sg) + ":" + std::to_string(accmode);
        const int fd = memfd_create(name.c_str(), mfdFlags | MFD_ALLOW_SEALING);
        if (fd < 0) return -1;
        // Only the ioctls are served: a program that tries the driver's
        // write()/read() interface gets an error (EPERM) and end of file,
        // never a silent success.
        SHIM_REAL(fcntl)(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL);
        // memfd_create has no non-blocking flag, so it is set afterwards, where F_GETFL will then
        // report it.
        if (flags & O_NONBLOCK) SHIM_REAL(fcntl)(fd, F_SETFL, O_NONBLOCK);
        debug("open /dev/sg%u flags 0x%x -> fd %d", node.sg, static_cast<unsigned>(flags), fd);
        return fd;
    }
    }
    // Each listed kind returns above; this covers a kind value outside the enumeration.
    errno = ENOENT;
    return -1;
}

}  // namespace shim
