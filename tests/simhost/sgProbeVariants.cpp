// Reaches the emulated nodes through every entry-point variant a program may
// be bound to: the 64-bit names, the fortified open (__open_2 and friends),
// and the old __xstat family that binaries built against older C libraries
// call (looked up by name, as the dynamic linker would bind them).
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void report(const char* what, int r, const struct stat64& st) {
    if (r != 0)
        printf("%s: failed\n", what);
    else
        printf("%s: %s %u:%u\n", what, S_ISCHR(st.st_mode) ? "chr" : S_ISDIR(st.st_mode) ? "dir" : "other",
               major(st.st_rdev), minor(st.st_rdev));
}

int sgFilter(const dirent64* d) { return strncmp(d->d_name, "sg", 2) == 0; }

}  // namespace

int main(int argc, char**) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    struct stat64 st {};
    report("stat64", stat64("/dev/sg0", &st), st);
    report("lstat64", lstat64("/dev/sg0", &st), st);
    report("fstatat64", fstatat64(AT_FDCWD, "/dev/sg0", &st, 0), st);

    // Flags the compiler cannot see make the fortified open call __open_2.
    const int flags = argc > 5 ? O_CREAT : O_RDWR;
    const int fd = open64("/dev/sg0", flags | O_NONBLOCK);
    report("open64+fstat64", fd >= 0 ? fstat64(fd, &st) : -1, st);
    if (fd >= 0) close(fd);
    const int fd2 = open("/dev/sg0", flags);
    printf("fortified open: %s\n", fd2 >= 0 ? "ok" : "failed");
    if (fd2 >= 0) close(fd2);
    const int fd3 = openat64(AT_FDCWD, "/dev/sg0", flags);
    printf("openat64: %s\n", fd3 >= 0 ? "ok" : "failed");
    if (fd3 >= 0) close(fd3);

    using Xstat = int (*)(int, const char*, struct stat64*);
    using Fxstat = int (*)(int, int, struct stat64*);
    const char* names[] = {"__xstat", "__lxstat", "__xstat64", "__lxstat64"};
    for (const char* n : names) {
        auto fn = reinterpret_cast<Xstat>(dlsym(RTLD_DEFAULT, n));
        report(n, fn != nullptr ? fn(1, "/dev/sg0", &st) : -1, st);
    }
    const int fd4 = open("/dev/sg0", O_RDWR);
    auto fx = reinterpret_cast<Fxstat>(dlsym(RTLD_DEFAULT, "__fxstat64"));
    report("__fxstat64", fx != nullptr && fd4 >= 0 ? fx(1, fd4, &st) : -1, st);
    if (fd4 >= 0) close(fd4);

    std::string names64;
    if (DIR* d = opendir("/sys/class/scsi_generic")) {
        while (dirent64* e = readdir64(d)) names64 += std::string(" ") + e->d_name;
        closedir(d);
    }
    dirent64** list = nullptr;
    const int n = scandir64("/sys/class/scsi_generic", &list, sgFilter, alphasort64);
    for (int i = 0; i < n; ++i) free(list[i]);
    free(list);
    printf("readdir64:%s | scandir64 %d\n", names64.c_str(), n);
    return 0;
}
