// The interposed C library entry points for paths, directories, file status
// and descriptor requests. Each one asks whether the path or descriptor is an
// emulated one; if not it calls the next definition unchanged, with errno
// untouched.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "shim.h"

// C linkage keeps the unmangled name that programs import, and default visibility keeps the symbol
// exported even in a build that hides symbols by default. Without either, the dynamic linker would
// bind callers straight to the C library.
#define SHIM_EXPORT extern "C" __attribute__((visibility("default")))

// Old stat entry points: gone from the headers, still exported by the C
// library for binaries built against older versions.
extern "C" {
int __xstat(int, const char*, struct stat*);
int __lxstat(int, const char*, struct stat*);
int __fxstat(int, int, struct stat*);
int __fxstatat(int, int, const char*, struct stat*, int);
int __xstat64(int, const char*, struct stat64*);
int __lxstat64(int, const char*, struct stat64*);
int __fxstat64(int, int, struct stat64*);
int __fxstatat64(int, int, const char*, struct stat64*, int);
// Fortified builds call these in place of open and its relatives when the call has no mode
// argument, so they have to be interposed as well or such programs would bypass the emulation.
int __open_2(const char*, int);
int __open64_2(const char*, int);
int __openat_2(int, const char*, int);
int __openat64_2(int, const char*, int);
}

namespace shim {
namespace {

// ---- directories

struct FakeDir {
    // Comes from opening "/", so it is a genuine, unique DIR* that the real closedir can later
    // release. Its own entries are not what readdir returns; the pointer serves as the lookup key.
    DIR* real;  // a real directory stream: the handle the program holds
    int fd;     // the emulated directory's descriptor (what dirfd answers)
    // Snapshot of names and d_type values taken when the stream is opened. Devices that come or go
    // afterwards do not change a listing in progress, and rewinddir replays the same snapshot.
    std::vector<std::pair<std::string, unsigned char>> entries;
    // Index of the next entry to hand out, shared by readdir and readdir64, so a program mixing
    // the two still sees each entry once.
    size_t next = 0;
    // Storage behind the pointers that readdir and readdir64 return. It belongs to the stream, so
    // a result lasts until the next read of the same kind on that stream or until closedir, and
    // reading another stream does not disturb it.
    dirent ent{};
    dirent64 ent64{};
};

// Guards the list of emulated streams and the fields inside each FakeDir. The wrappers release it
// before they forward to the real function, so ordinary directory reads do not run under it.
std::mutex sDirMutex;
std::vector<FakeDir*>& fakeDirs() {
    // Allocated once and deliberately not destroyed, so directory calls made by exit handlers or
    // late destructors still find a valid list.
    static auto* v = new std::vector<FakeDir*>;
    return *v;
}

// The caller must hold sDirMutex, and keep it for as long as it uses the result, because closedir
// deletes the object. A null result means the stream is an ordinary one.
FakeDir* findDir(DIR* d) {
    for (FakeDir* f : fakeDirs())
        if (f->real == d) return f;
    return nullptr;
}

std::vector<std::pair<std::string, unsigned char>> listing(const Node& n) {
    // Node children hold real names only, so the two dot entries are added here, first, for
    // readdir and scandir alike.
    std::vector<std::pair<std::string, unsigned char>> e{{".", DT_DIR}, {"..", DT_DIR}};
    e.insert(e.end(), n.children.begin(), n.children.end());
    return e;
}

// Fills either directory entry type from a listing position. The index sets the inode and offset:
// index 2 gives d_ino 0x44000002 and d_off 3. The inode is never zero, which matters because some
// programs treat a zero d_ino as a deleted entry.
template <typename Dirent>
void fillDirent(Dirent& d, const std::string& name, unsigned char type, size_t index) {
    d = {};
    d.d_ino = 0x44000000u + index;
    d.d_off = static_cast<decltype(d.d_off)>(index + 1);
    d.d_reclen = sizeof d;
    d.d_type = type;
    // Leaves room for the terminator: a name that is too long is cut to the array size minus one
    // instead of running past the end.
    const size_t n = std::min(name.size(), sizeof d.d_name - 1);
    std::memcpy(d.d_name, name.data(), n);
    d.d_name[n] = '\0';
}

// `ownedFd`: the descriptor fdopendir was given (closed by closedir), or -1.
DIR* openFakeDir(const Node& n, int ownedFd = -1) {
    // On failure the result is null and a descriptor passed as ownedFd stays open and still
    // belongs to the caller. On success the stream owns it.
    if (n.kind == NodeKind::Missing) {
        errno = ENOENT;
        return nullptr;
    }
    if (n.kind != NodeKind::Directory) {
        errno = ENOTDIR;
        return nullptr;
    }
    // opendir has no descriptor to offer, so one is made for dirfd to report. It is close-on-exec,
    // as the descriptors behind real opendir streams are.
    const int fd = ownedFd >= 0 ? ownedFd : makeDirFd(n.path, true);
    if (fd < 0) return nullptr;
    DIR* real = SHIM_REAL(opendir)("/");
    if (real == nullptr) {
        // Only a descriptor created here is closed; one given to fdopendir remains the caller's.
        if (ownedFd < 0) close(fd);
        return nullptr;
    }
    auto* f = new FakeDir{real, fd, listing(n)};
    std::lock_guard lock(sDirMutex);
    fakeDirs().push_back(f);
    return real;
}

// Builds the whole result in malloc memory, because callers of scandir release each entry and the
// array with free. On failure everything allocated so far is released and *namelist is left alone.
template <typename Dirent>
int scanFake(const Node& n, Dirent*** namelist, int (*filter)(const Dirent*),
             int (*compar)(const Dirent**, const Dirent**)) {
    if (n.kind != NodeKind::Directory) {
        errno = n.kind == NodeKind::Missing ? ENOENT : ENOTDIR;
        return -1;
    }
    const auto entries = listing(n);
    std::vector<Dirent*> kept;
    for (size_t i = 0; i < entries.size(); ++i) {
        auto* d = static_cast<Dirent*>(malloc(sizeof(Dirent)));
        if (d == nullptr) {
            for (Dirent* k : kept) free(k);
            errno = ENOMEM;
            return -1;
        }
        // Uses the position in the full listing, not in the filtered result, so the inode of a
        // name matches what readdir reports for it even when the filter dropped entries before it.
        fillDirent(*d, entries[i].first, entries[i].second, i);
        // A filter result of zero drops the entry; with no filter each entry is kept.
        if (filter != nullptr && filter(d) == 0) {
            free(d);
            continue;
        }
        kept.push_back(d);
    }
    // One extra slot keeps the request above zero bytes when the filter rejects everything.
    // malloc(0) may return null, which would be mistaken for running out of memory.
    auto** list = static_cast<Dirent**>(malloc(sizeof(Dirent*) * (kept.size() + 1)));
    if (list == nullptr) {
        for (Dirent* k : kept) free(k);
        errno = ENOMEM;
        return -1;
    }
    std::copy(kept.begin(), kept.end(), list);
    // qsort hands the comparator addresses of array elements. The elements are Dirent*, so those
    // addresses are the Dirent** values that compar expects, and only the function type needs
    // casting.
    if (compar != nullptr && kept.size() > 1)
        qsort(list, kept.size(), sizeof(Dirent*), reinterpret_cast<int (*)(const void*, const void*)>(compar));
    *namelist = list;
    return static_cast<int>(kept.size());
}

// ---- stat

template <typename StatT>
void toStat(const Node& n, StatT& out) {
    struct stat st {};
    fillStat(n, st);
    if constexpr (std::is_same_v<StatT, struct stat>) {
        out = st;
    } else {
        out = {};
        out.st_dev = st.st_dev;
        out.st_ino = st.st_ino;
        out.st_mode = st.st_mode;
        out.st_nlink = st.st_nlink;
        out.st_uid = st.st_uid;
        out.st_gid = st.st_gid;
        out.st_rdev = st.st_rdev;
        out.st_size = st.st_size;
        out.st_blksize = st.st_blksize;
        out.st_blocks = st.st_blocks;
        out.st_atim = st.st_atim;
        out.st_mtim = st.st_mtim;
        out.st_ctim = st.st_ctim;
    }
}

// Shared ending of the stat wrappers. A missing node is reported before the output pointer is
// looked at, so a null buffer with a missing path gives ENOENT, not EFAULT.
template <typename StatT>
int statNode(const Node& n, StatT* out) {
    if (n.kind == NodeKind::Missing) {
        errno = ENOENT;
        return -1;
    }
    if (out == nullptr) {
        errno = EFAULT;
        return -1;
    }
    toStat(n, *out);
    return 0;
}

int accessNode(const Node& n, int mode) {
    if (n.kind == NodeKind::Missing) {
        errno = ENOENT;
        return -1;
    }
    // A node this user may not open read-write is refused to a writer's
    // permission check as it is to the open itself.
    if ((mode & W_OK) && (n.kind != NodeKind::SgDevice || n.denied)) {
        errno = EACCES;
        return -1;
    }
    if ((mode & X_OK) && n.kind != NodeKind::Directory) {
        errno = EACCES;
        return -1;
    }
    return 0;
}

int modeArg(int flags, va_list ap) {
    // The mode argument exists only when the flags ask for a file to be created, and reading an
    // absent variadic argument is undefined. O_TMPFILE is compared as a whole because it includes
    // the O_DIRECTORY bit, so a plain bit test would also match directory opens. Callers may only
    // call va_end on the list afterwards.
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, int) : 0;
}

}  // namespace
}  // namespace shim

using shim::Node;
using shim::resolve;

// ---- open

SHIM_EXPORT int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int mode = shim::modeArg(flags, ap);
    va_end(ap);
    // A resolved path ends here even if the node is missing: openNode then fails with ENOENT, and
    // the host's own node of the same name is not tried. The mode goes only to the real call.
    if (const auto n = resolve(AT_FDCWD, path)) return shim::openNode(*n, flags);
    return SHIM_REAL(open)(path, flags, mode);
}

SHIM_EXPORT int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int mode = shim::modeArg(flags, ap);
    va_end(ap);
    if (const auto n = resolve(AT_FDCWD, path)) return shim::openNode(*n, flags);
    return SHIM_REAL(open64)(path, flags, mode);
}

SHIM_EXPORT int openat(int dirfd, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int mode = shim::modeArg(flags, ap);
    va_end(ap);
    // dirfd matters only for relative paths; resolve turns the pair into one absolute path first.
    if (const auto n = resolve(dirfd, path)) return shim::openNode(*n, flags);
    return SHIM_REAL(openat)(dirfd, path, flags, mode);
}

SHIM_EXPORT int openat64(int dirfd, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int mode = shim::modeArg(flags, ap);
    va_end(ap);
    if (const auto n = resolve(dirfd, path)) return shim::openNode(*n, flags);
    return SHIM_REAL(openat64)(dirfd, path, flags, mode);
}

SHIM_EXPORT int __open_2(const char* path, int flags) {
    // There is no mode to read in this form. Paths that are not emulated go to the fortified
    // function itself, which keeps its own check of the flags.
    if (const auto n = resolve(AT_FDCWD, path)) return shim::openNode(*n, flags);
    return SHIM_REAL(__open_2)(path, flags);
}

SHIM_EXPORT int __open64_2(const char* path, int flags) {
    if (const auto n = resolve(AT_FDCWD, path)) return shim::openNode(*n, flags);
    return SHIM_REAL(__open64_2)(path, flags);
}

SHIM_EXPORT int __openat_2(int dirfd, const char* path, int flags) {
    if (const auto n = resolve(dirfd, path)) return shim::openNode(*n, flags);
    return SHIM_REAL(__openat_2)(dirfd, path, flags);
}

SHIM_EXPORT int __openat64_2(int dirfd, const char* path, int flags) {
    if (const auto n = resolve(dirfd, path)) return shim::openNode(*n, flags);
    return SHIM_REAL(__openat64_2)(dirfd, path, flags);
}

namespace {
// Turns a stdio mode into open flags: "r" gives O_RDONLY, "w" or "a" O_WRONLY, and a "+" anywhere
// makes it O_RDWR, so "re" becomes O_RDONLY with O_CLOEXEC. Creation, truncation and append flags
// are not passed on, since openNode decides by access mode what a node permits.
FILE* fopenNode(const Node& n, const char* mode) {
    if (mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    int flags = O_RDONLY;
    if (mode[0] == 'w' || mode[0] == 'a') flags = O_WRONLY;
    if (strchr(mode, '+') != nullptr) flags = O_RDWR;
    const int fd = shim::openNode(n, flags | (strchr(mode, 'e') != nullptr ? O_CLOEXEC : 0));
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, mode);
    if (f == nullptr) {
        // close may overwrite errno, so the reason fdopen failed is kept across it. After a
        // success the stream owns the descriptor instead.
        const int e = errno;
        close(fd);
        errno = e;
    }
    return f;
}
}  // namespace

SHIM_EXPORT FILE* fopen(const char* path, const char* mode) {
    if (const auto n = resolve(AT_FDCWD, path)) return fopenNode(*n, mode);
    return SHIM_REAL(fopen)(path, mode);
}

SHIM_EXPORT FILE* fopen64(const char* path, const char* mode) {
    if (const auto n = resolve(AT_FDCWD, path)) return fopenNode(*n, mode);
    return SHIM_REAL(fopen64)(path, mode);
}

// ---- directories

SHIM_EXPORT DIR* opendir(const char* path) {
    if (const auto n = resolve(AT_FDCWD, path)) return shim::openFakeDir(*n);
    return SHIM_REAL(opendir)(path);
}

SHIM_EXPORT DIR* fdopendir(int fd) {
    // The descriptor carries only a path, not a listing, so the directory is looked up again and
    // the stream shows the devices present now. If the device has gone since the descriptor was
    // opened, the lookup reports that.
    if (const auto path = shim::fakeDirPath(fd)) {
        auto n = resolve(AT_FDCWD, path->c_str());
        if (!n) n = Node{};
        return shim::openFakeDir(*n, fd);
    }
    return SHIM_REAL(fdopendir)(fd);
}

SHIM_EXPORT int dirfd(DIR* d) {
    {
        std::lock_guard lock(shim::sDirMutex);
        // Returns the emulated directory's descriptor; the real stream would answer with one for
        // "/", and a later fstat or openat would then work on the wrong directory.
        if (shim::FakeDir* f = shim::findDir(d)) return f->fd;
    }
    return SHIM_REAL(dirfd)(d);
}

SHIM_EXPORT struct dirent* readdir(DIR* d) {
    {
        std::lock_guard lock(shim::sDirMutex);
        if (shim::FakeDir* f = shim::findDir(d)) {
            // The end of the listing returns null with errno unchanged, which is how callers tell
            // it from an error.
            if (f->next >= f->entries.size()) return nullptr;
            const auto& e = f->entries[f->next];
            shim::fillDirent(f->ent, e.first, e.second, f->next);
            ++f->next;
            return &f->ent;
        }
    }
    return SHIM_REAL(readdir)(d);
}

SHIM_EXPORT struct dirent64* readdir64(DIR* d) {
    {
        std::lock_guard lock(shim::sDirMutex);
        if (shim::FakeDir* f = shim::findDir(d)) {
            if (f->next >= f->entries.size()) return nullptr;
            const auto& e = f->entries[f->next];
            shim::fillDirent(f->ent64, e.first, e.second, f->next);
            ++f->next;
            return &f->ent64;
        }
    }
    return SHIM_REAL(readdir64)(d);
}

SHIM_EXPORT void rewinddir(DIR* d) {
    {
        std::lock_guard lock(shim::sDirMutex);
        if (shim::FakeDir* f = shim::findDir(d)) {
            f->next = 0;
            return;
        }
    }
    SHIM_REAL(rewinddir)(d);
}

SHIM_EXPORT int closedir(DIR* d) {
    {
        std::lock_guard lock(shim::sDirMutex);
        auto& dirs = shim::fakeDirs();
        for (auto it = dirs.begin(); it != dirs.end(); ++it) {
            if ((*it)->real == d) {
                // The emulated descriptor is separate from the one inside the real stream, so it
                // is closed here and the real closedir below closes the other.
                close((*it)->fd);
                delete *it;
                // The entry must be gone before the real closedir frees the DIR. Once freed, the
                // same address can be given to an ordinary stream, which a stale entry would then
                // capture. Erasing invalidates the iterator, so the loop stops at once.
                dirs.erase(it);
                break;
            }
        }
    }
    return SHIM_REAL(closedir)(d);
}

SHIM_EXPORT int scandir(const char* path, struct dirent*** namelist, int (*filter)(const struct dirent*),
                        int (*compar)(const struct dirent**, const struct dirent**)) {
    if (const auto n = resolve(AT_FDCWD, path)) return shim::scanFake(*n, namelist, filter, compar);
    return SHIM_REAL(scandir)(path, namelist, filter, compar);
}

SHIM_EXPORT int scandir64(const char* path, struct dirent64*** namelist, int (*filter)(const struct dirent64*),
                          int (*compar)(const struct dirent64**, const struct dirent64**)) {
    if (const auto n = resolve(AT_FDCWD, path)) return shim::scanFake(*n, namelist, filter, compar);
    return SHIM_REAL(scandir64)(path, namelist, filter, compar);
}

// ---- file status

SHIM_EXPORT int stat(const char* path, struct stat* st) {
    // The output type selects the struct stat or struct stat64 version of statNode. No emulated
    // node is a symbolic link, so lstat below gives the same answer as stat.
    if (const auto n = resolve(AT_FDCWD, path)) return shim::statNode(*n, st);
    return SHIM_REAL(stat)(path, st);
}
SHIM_EXPORT int stat64(const char* path, struct stat64* st) {
    if (const auto n = resolve(AT_FDCWD, path)) return shim::statNode(*n, st);
    return SHIM_REAL(stat64)(path, st);
}
SHIM_EXPORT int lstat(const char* path, struct stat* st) {
    if (const auto n = resolve(AT_FDCWD, path)) return shim::statNode(*n, st);
    return SHIM_REAL(lstat)(path, st);
}
SHIM_EXPORT int lstat64(const char* path, struct stat64* st) {
    if (const auto n = resolve(AT_FDCWD, path)) return shim::statNode(*n, st);
    return SHIM_REAL(lstat64)(path, st);
}
SHIM_EXPORT int fstat(int fd, struct stat* st) {
    // Descriptors are recognised by the name of the memfd behind them, so this also works for
    // duplicates made with dup.
    if (const auto n = shim::fdNode(fd)) return shim::statNode(*n, st);
    return SHIM_REAL(fstat)(fd, st);
}
SHIM_EXPORT int fstat64(int fd, struct stat64* st) {
    if (const auto n = shim::fdNode(fd)) return shim::statNode(*n, st);
    return SHIM_REAL(fstat64)(fd, st);
}

namespace {
std::optional<Node> atNode(int dirfd, const char* path, int flags) {
    // With AT_EMPTY_PATH and an empty path the call is about dirfd itself, so it is treated like
    // fstat. An ordinary descriptor yields no node and the caller forwards the request.
    if ((flags & AT_EMPTY_PATH) && path != nullptr && path[0] == '\0') return shim::fdNode(dirfd);
    return resolve(dirfd, path);
}
}  // namespace

SHIM_EXPORT int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
    if (const auto n = atNode(dirfd, path, flags)) return shim::statNode(*n, st);
    return SHIM_REAL(fstatat)(dirfd, path, st, flags);
}
SHIM_EXPORT int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
    if (const auto n = atNode(dirfd, path, flags)) return shim::statNode(*n, st);
    return SHIM_REAL(fstatat64)(dirfd, path, st, flags);
}
// The version number tells the C library which struct layout the caller wants. Emulated nodes
// ignore it and fill the current layout; it is only passed on to the real function.
SHIM_EXPORT int __xstat(int ver, const char* path, struct stat* st) {
    if (const auto n = resolve(AT_FDCWD, path)) return shim::statNode(*n, st);
    return SHIM_REAL(__xstat)(ver, path, st);
}
SHIM_EXPORT int __xstat64(int ver, const char* path, struct stat64* st) {
    if (const auto n = resolve(AT_FDCWD, path)) return shim::statNode(*n, st);
    return SHIM_REAL(__xstat64)(ver, path, st);
}
SHIM_EXPORT int __lxstat(int ver, const char* path, struct stat* st) {
    if (const auto n = resolve(AT_FDCWD, path)) return shim::statNode(*n, st);
    return SHIM_REAL(__lxstat)(ver, path, st);
}
SHIM_EXPORT int __lxstat64(int ver, const char* path, struct stat64* st) {
    if (const auto n = resolve(AT_FDCWD, path)) return shim::statNode(*n, st);
    return SHIM_REAL(__lxstat64)(ver, path, st);
}
SHIM_EXPORT int __fxstat(int ver, int fd, struct stat* st) {
    if (const auto n = shim::fdNode(fd)) return shim::statNode(*n, st);
    return SHIM_REAL(__fxstat)(ver, fd, st);
}
SHIM_EXPORT int __fxstat64(int ver, int fd, struct stat64* st) {
    if (const auto n = shim::fdNode(fd)) return shim::statNode(*n, st);
    return SHIM_REAL(__fxstat64)(ver, fd, st);
}
SHIM_EXPORT int __fxstatat(int ver, int dirfd, const char* path, struct stat* st, int flags) {
    if (const auto n = atNode(dirfd, path, flags)) return shim::statNode(*n, st);
    return SHIM_REAL(__fxstatat)(ver, dirfd, path, st, flags);
}
SHIM_EXPORT int __fxstatat64(int ver, int dirfd, const char* path, struct stat64* st, int flags) {
    if (const auto n = atNode(dirfd, path, flags)) return shim::statNode(*n, st);
    return SHIM_REAL(__fxstatat64)(ver, dirfd, path, st, flags);
}

SHIM_EXPORT int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* stx) {
    const auto n = atNode(dirfd, path, flags);
    if (!n) return SHIM_REAL(statx)(dirfd, path, flags, mask, stx);
    struct stat st {};
    // Goes through statNode so that a missing node fails with the same errno as in the other stat
    // calls.
    if (shim::statNode(*n, &st) != 0) return -1;
    *stx = {};
    // All basic fields are filled whatever mask was asked for, and stx_mask says so. statx permits
    // returning more than was requested.
    stx->stx_mask = STATX_BASIC_STATS;
    stx->stx_blksize = static_cast<uint32_t>(st.st_blksize);
    stx->stx_nlink = static_cast<uint32_t>(st.st_nlink);
    stx->stx_uid = st.st_uid;
    stx->stx_gid = st.st_gid;
    stx->stx_mode = static_cast<uint16_t>(st.st_mode);
    stx->stx_ino = st.st_ino;
    stx->stx_size = static_cast<uint64_t>(st.st_size);
    stx->stx_blocks = static_cast<uint64_t>(st.st_blocks);
    // fillStat gives all three times the same value, so one source is enough; this must change if
    // they ever differ.
    stx->stx_atime.tv_sec = stx->stx_mtime.tv_sec = stx->stx_ctime.tv_sec = st.st_mtim.tv_sec;
    // statx reports device numbers as separate major and minor values, so the packed st_rdev and
    // st_dev are taken apart.
    stx->stx_rdev_major = major(st.st_rdev);
    stx->stx_rdev_minor = minor(st.st_rdev);
    stx->stx_dev_major = major(st.st_dev);
    stx->stx_dev_minor = minor(st.st_dev);
    return 0;
}

SHIM_EXPORT int access(const char* path, int mode) {
    if (const auto n = resolve(AT_FDCWD, path)) return shim::accessNode(*n, mode);
    return SHIM_REAL(access)(path, mode);
}

SHIM_EXPORT int faccessat(int dirfd, const char* path, int mode, int flags) {
    if (const auto n = resolve(dirfd, path)) return shim::accessNode(*n, mode);
    return SHIM_REAL(faccessat)(dirfd, path, mode, flags);
}

// ---- descriptor requests

SHIM_EXPORT int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    // The argument is read before it is known whose descriptor this is, and as a pointer, the form
    // in which both sgIoctl and the real call take it.
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (const auto h = shim::sgHandle(fd)) return shim::sgIoctl(*h, fd, request, arg);
    return SHIM_REAL(ioctl)(fd, request, arg);
}

namespace {
// The memfd behind an emulated device is always read-write; report the mode
// the program opened it with.
int fixAccessMode(int fd, int result) {
    // Replaces only the access bits and keeps the rest. For a device opened read-only, O_RDWR |
    // O_NONBLOCK from the kernel becomes O_RDONLY | O_NONBLOCK.
    if (const auto h = shim::sgHandle(fd)) return (result & ~O_ACCMODE) | h->accessMode;
    return result;
}
}  // namespace

SHIM_EXPORT int fcntl(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    // Taken before the real call so that looking up the descriptor after a successful F_GETFL
    // leaves the program's errno as it was. Failures and other commands return earlier with the
    // errno of the real call.
    const int saved = errno;
    const int r = SHIM_REAL(fcntl)(fd, cmd, arg);
    if (cmd != F_GETFL || r < 0) return r;
    const int fixed = fixAccessMode(fd, r);
    errno = saved;
    return fixed;
}

SHIM_EXPORT int fcntl64(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    const int saved = errno;
    const int r = SHIM_REAL(fcntl64)(fd, cmd, arg);
    if (cmd != F_GETFL || r < 0) return r;
    const int fixed = fixAccessMode(fd, r);
    errno = saved;
    return fixed;
}
