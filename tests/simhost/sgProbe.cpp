// A program the transport tests run with the SCSI generic stand-in preloaded.
// Each argument is one step ("open:0:rw", "io:0:in:120000002400:36", ...);
// each step prints one line the tests compare. It uses only the ordinary C
// library calls a real program would use.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

// Open descriptors by sg number, filled by the open step and emptied by close. Other steps look
// them up with at(), so naming a device that is not open throws and ends the program. A failed
// open leaves the map as it was.
std::map<unsigned, int> sFds;

// Empty fields are kept: "a::b" gives three fields and an empty string gives one. So f[0] exists
// for any step, and an optional field in the middle can be left blank.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t p = s.find(sep, start);
        out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos) break;
        start = p + 1;
    }
    return out;
}

std::vector<uint8_t> unhex(const std::string& s) {
    std::vector<uint8_t> out;
    // Takes two digits at a time, so "1200" becomes 0x12 0x00. Writing the bound as i + 1 keeps an
    // empty string from wrapping the unsigned size. Text such as "zz" makes stoul throw.
    for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
    return out;
}

std::string hex(const uint8_t* p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

const char* errName(int e) {
    // The glibc call gives the symbolic name, such as EBUSY, which does not change with the
    // locale. It returns null for a number it does not know.
    const char* n = strerrorname_np(e);
    return n != nullptr ? n : "?";
}

int sgFilter(const dirent* d) {
    int n = 0;
    // The cast turns a negative number into a very large one, so a single comparison rejects both
    // "sg-1" and "sg4096".
    return sscanf(d->d_name, "sg%d", &n) == 1 && static_cast<unsigned>(n) <= 4095;
}

// Uses the library call, so it returns the time the program is shown, including any that was
// skipped.
uint64_t nowMs(clockid_t c) {
    timespec t{};
    clock_gettime(c, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000;
}

// How far the interposed monotonic clock runs ahead of the kernel's: the time
// fast time has skipped so far. Read between two kernel reads so that a
// preemption cannot put real time into it; the closest bracket of a few tries
// is taken.
int64_t skippedNs() {
    auto ns = [](const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
    int64_t best = 0;
    int64_t bestWindow = INT64_MAX;
    for (int i = 0; i < 5; ++i) {
        timespec before{}, shifted{}, after{};
        // syscall() asks the kernel directly and so bypasses a preloaded clock_gettime; the
        // library call between the two does not.
        syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &before);
        clock_gettime(CLOCK_MONOTONIC, &shifted);
        syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &after);
        const int64_t window = ns(after) - ns(before);
        if (window < bestWindow) {
            bestWindow = window;
            // The middle of the bracket stands for the kernel's time at the shifted read, so the
            // error is at most half the window: a 200 ns bracket is right to within 100 ns. With
            // no time skipped the result is close to zero and may be slightly negative.
            best = ns(shifted) - (ns(before) + window / 2);
        }
    }
    return best;
}

// Skipped time in whole seconds, rounded.
long long skippedSeconds(int64_t fromNs) { return (skippedNs() - fromNs + 500000000) / 1000000000; }

// Reads the directory once with readdir and once with scandir and prints both on one line, since a
// program may use either call and the tests can then compare them.
void doList() {
    std::string names;
    if (DIR* d = opendir("/sys/class/scsi_generic")) {
        while (dirent* e = readdir(d)) {
            names += " ";
            names += e->d_name;
            // The slash comes from the entry's own type field, without a stat of the node.
            if (e->d_type == DT_DIR) names += "/";
        }
        closedir(d);
    } else {
        names = std::string(" errno=") + errName(errno);
    }
    dirent** list = nullptr;
    // On failure scandir returns -1 and leaves the list null, so the loop is skipped and free()
    // does nothing. Sorting is by name, which puts sg10 before sg2.
    const int n = scandir("/sys/class/scsi_generic", &list, sgFilter, alphasort);
    std::string scanned;
    for (int i = 0; i < n; ++i) {
        scanned += " ";
        scanned += list[i]->d_name;
        free(list[i]);
    }
    free(list);
    printf("list:%s | scandir %d:%s\n", names.c_str(), n, scanned.c_str());
}

// Call this straight after the stat call whose result is r, because a failure is reported from
// errno. Whatever is neither a character device nor a directory is printed as a regular file with
// its size.
void describeStat(const char* what, const std::string& path, int r, const struct stat& st) {
    if (r != 0) {
        printf("%s %s: errno=%s\n", what, path.c_str(), errName(errno));
    } else if (S_ISCHR(st.st_mode)) {
        printf("%s %s: chr %u:%u\n", what, path.c_str(), major(st.st_rdev), minor(st.st_rdev));
    } else if (S_ISDIR(st.st_mode)) {
        printf("%s %s: dir\n", what, path.c_str());
    } else {
        printf("%s %s: reg %lld\n", what, path.c_str(), static_cast<long long>(st.st_size));
    }
}

void doIo(const std::vector<std::string>& f) {
    // io:N:in|out|none:CDB:LEN[:DATA][:opt,opt]
    const unsigned n = static_cast<unsigned>(std::stoul(f.at(1)));
    std::vector<uint8_t> cdb = unhex(f.at(3));
    const unsigned len = static_cast<unsigned>(std::stoul(f.at(4)));
    // The filler makes bytes that were never written show up as ee instead of passing for zeros.
    // The sense buffer gets cc for the same reason.
    std::vector<uint8_t> data(len, 0xEE);
    if (f.size() > 5 && !f[5].empty()) {
        const auto d = unhex(f[5]);
        // DATA can be shorter than LEN, and the rest keeps the filler: LEN 4 with DATA 0102 gives
        // 01 02 ee ee.
        std::copy(d.begin(), d.end(), data.begin());
    }
    uint8_t sense[64];
    memset(sense, 0xCC, sizeof sense);
    sg_io_hdr_t h{};
    h.interface_id = 'S';
    h.dxfer_direction = f.at(2) == "in" ? SG_DXFER_FROM_DEV : f[2] == "out" ? SG_DXFER_TO_DEV : SG_DXFER_NONE;
    h.cmd_len = static_cast<unsigned char>(cdb.size());
    h.cmdp = cdb.data();
    h.mx_sb_len = 32;
    h.sbp = sense;
    h.dxfer_len = len;
    h.dxferp = len > 0 ? data.data() : nullptr;
    // In milliseconds, so 500 seconds unless an option changes it.
    h.timeout = 500000;
    std::vector<sg_iovec_t> iov;
    if (f.size() > 6) {
        for (const std::string& opt : split(f[6], ',')) {
            const size_t eq = opt.find('=');
            const std::string k = opt.substr(0, eq);
            // Base 0 accepts decimal as well as 0x values. An option without "=" gets 0, and its
            // name is the whole text because substr up to npos takes everything.
            const long v = eq == std::string::npos ? 0 : std::stol(opt.substr(eq + 1), nullptr, 0);
            // Options are applied from left to right on top of the complete default header, so
            // each can spoil one field and leave the others valid.
            if (k == "iface") h.interface_id = static_cast<int>(v);
            else if (k == "cmdlen") h.cmd_len = static_cast<unsigned char>(v);
            else if (k == "nocdb") h.cmdp = nullptr;
            else if (k == "mxsb") h.mx_sb_len = static_cast<unsigned char>(v);
            else if (k == "dir") h.dxfer_direction = static_cast<int>(v);
            else if (k == "nullbuf") h.dxferp = nullptr;
            else if (k == "nullsense") h.sbp = nullptr;
            else if (k == "timeout") h.timeout = static_cast<unsigned>(v);
            else if (k == "dxferlen") h.dxfer_len = static_cast<unsigned>(v);
            else if (k == "mmap") h.flags |= 4;
            else if (k == "iov") {
                // Split the buffer into v pieces.
                const size_t piece = (len + v - 1) / v;
                for (size_t off = 0; off < len; off += piece)
                    iov.push_back({data.data() + off, std::min<size_t>(piece, len - off)});
                h.iovec_count = static_cast<unsigned short>(iov.size());
                h.dxferp = iov.data();
            }
        }
    }
    // Sampled right before the command, so that time skipped by earlier steps is not charged to
    // it.
    const int64_t skipped0 = skippedNs();
    const int rc = ioctl(sFds.at(n), SG_IO, &h);
    const long long skipped = skippedSeconds(skipped0);
    if (rc != 0) {
        printf("io: rc=%d errno=%s\n", rc, errName(errno));
        return;
    }
    // For a read, what arrived is LEN less the residue: 36 with a residue of 30 gives 6 bytes. A
    // residue below zero or above LEN gives 0, which keeps the subtraction from wrapping and hex()
    // inside the buffer.
    const size_t got = h.dxfer_direction == SG_DXFER_FROM_DEV && h.resid >= 0 && static_cast<unsigned>(h.resid) <= len
                           ? len - static_cast<unsigned>(h.resid)
                           : 0;
    // At most 48 data bytes are printed, and sense only as far as the reply says it was written.
    // The temporary strings live until printf returns, so their c_str() pointers stay valid.
    // Skipped time appears only when it rounds to a non-zero number of seconds.
    printf("io: rc=0 status=%02x masked=%02x host=%u driver=%u sb=%u resid=%d info=%u sense=%s data=%s%s\n", h.status,
           h.masked_status, h.host_status, h.driver_status, h.sb_len_wr, h.resid, h.info,
           hex(sense, h.sb_len_wr).c_str(), hex(data.data(), std::min<size_t>(got, 48)).c_str(),
           skipped != 0 ? (" skipped=" + std::to_string(skipped) + "s").c_str() : "");
}

// Runs one step. Required arguments are first read with at(), so a step that lacks one throws.
// Colons separate the fields, so a path containing one would be cut.
void step(const std::string& s) {
    const std::vector<std::string> f = split(s, ':');
    const std::string& op = f[0];
    if (op == "list") {
        doList();
    } else if (op == "stat" || op == "lstat") {
        struct stat st {};
        const int r = op == "stat" ? stat(f.at(1).c_str(), &st) : lstat(f.at(1).c_str(), &st);
        describeStat(op.c_str(), f[1], r, st);
    } else if (op == "statx") {
        // Unlike stat, statx returns the device number already split into major and minor. Masking
        // leaves only the file type, printed in octal: 20000 for a character device.
        struct statx sx {};
        const int r = statx(AT_FDCWD, f.at(1).c_str(), 0, STATX_BASIC_STATS, &sx);
        if (r != 0) printf("statx %s: errno=%s\n", f[1].c_str(), errName(errno));
        else printf("statx %s: mode=%o rdev=%u:%u\n", f[1].c_str(), sx.stx_mode & S_IFMT, sx.stx_rdev_major, sx.stx_rdev_minor);
    } else if (op == "access") {
        const int r = access(f.at(1).c_str(), R_OK | W_OK);
        printf("access %s: %s\n", f[1].c_str(), r == 0 ? "ok" : errName(errno));
    } else if (op == "open") {
        const unsigned n = static_cast<unsigned>(std::stoul(f.at(1)));
        // The default for "rw" and for any word not matched below.
        int flags = O_RDWR | O_NONBLOCK;
        if (f.size() > 2 && f[2] == "ro") flags = O_RDONLY;
        if (f.size() > 2 && f[2] == "roexcl") flags = O_RDONLY | O_EXCL;
        const std::string path = "/dev/sg" + std::to_string(n);
        const int fd = open(path.c_str(), flags);
        if (fd < 0) {
            printf("open sg%u: errno=%s\n", n, errName(errno));
        } else {
            sFds[n] = fd;
            printf("open sg%u: ok\n", n);
        }
    } else if (op == "openat") {
        // This descriptor is closed again at once and does not enter sFds, so later steps cannot
        // use it.
        const int fd = openat(AT_FDCWD, f.at(1).c_str(), O_RDONLY);
        printf("openat %s: %s\n", f[1].c_str(), fd >= 0 ? "ok" : errName(errno));
        if (fd >= 0) close(fd);
    } else if (op == "cat") {
        FILE* fp = fopen(f.at(1).c_str(), "r");
        char line[128] = "";
        if (fp == nullptr) {
            printf("cat %s: errno=%s\n", f[1].c_str(), errName(errno));
            return;
        }
        // An empty file makes fgets return null. Otherwise the first line is kept, up to 127
        // characters.
        if (fgets(line, sizeof line, fp) == nullptr) line[0] = '\0';
        fclose(fp);
        // strcspn gives the position of the newline, or of the terminator when there is none, so
        // the write stays inside the string.
        line[strcspn(line, "\n")] = '\0';
        printf("cat %s: %s\n", f[1].c_str(), line);
    } else if (op == "id") {
        const unsigned n = static_cast<unsigned>(std::stoul(f.at(1)));
        sg_scsi_id id{};
        const int r = ioctl(sFds.at(n), SG_GET_SCSI_ID, &id);
        if (r != 0) printf("id sg%u: errno=%s\n", n, errName(errno));
        else printf("id sg%u: type=%d\n", n, id.scsi_type);
    } else if (op == "version") {
        int v = 0;
        const int r = ioctl(sFds.at(static_cast<unsigned>(std::stoul(f.at(1)))), SG_GET_VERSION_NUM, &v);
        printf("version: %d %d\n", r, v);
    } else if (op == "reserved") {
        const int fd = sFds.at(static_cast<unsigned>(std::stoul(f.at(1))));
        int v = 0;
        ioctl(fd, SG_GET_RESERVED_SIZE, &v);
        // Asks for 64 KiB and reads the size back, since the size in force may differ from the one
        // requested. A value that a failed call did not fill in shows as 0.
        int nv = 65536;
        ioctl(fd, SG_SET_RESERVED_SIZE, &nv);
        int after = 0;
        ioctl(fd, SG_GET_RESERVED_SIZE, &after);
        printf("reserved: %d %d\n", v, after);
    } else if (op == "unknownioctl") {
        int v = 0;
        const int r = ioctl(sFds.at(static_cast<unsigned>(std::stoul(f.at(1)))), 0x22ff, &v);
        printf("unknownioctl: %d %s\n", r, r == 0 ? "" : errName(errno));
    } else if (op == "flags") {
        const int fl = fcntl(sFds.at(static_cast<unsigned>(std::stoul(f.at(1)))), F_GETFL);
        // The access mode is a field and not a set of flags, and O_RDONLY is zero, so it has to be
        // masked and compared.
        printf("flags: %s%s\n", (fl & O_ACCMODE) == O_RDWR ? "rw" : (fl & O_ACCMODE) == O_RDONLY ? "ro" : "wo",
               (fl & O_NONBLOCK) ? " nonblock" : "");
    } else if (op == "fstat") {
        struct stat st {};
        const int r = fstat(sFds.at(static_cast<unsigned>(std::stoul(f.at(1)))), &st);
        describeStat("fstat", f[1], r, st);
    } else if (op == "dup") {
        // The copy has a number that was not returned by open(), so an answer here shows that the
        // device is recognised through it. Only the copy is closed.
        const int d = dup(sFds.at(static_cast<unsigned>(std::stoul(f.at(1)))));
        sg_scsi_id id{};
        const int r = ioctl(d, SG_GET_SCSI_ID, &id);
        close(d);
        printf("dup: %d type=%d\n", r, id.scsi_type);
    } else if (op == "fork") {
        const int fd = sFds.at(static_cast<unsigned>(std::stoul(f.at(1))));
        // Leaves no pending output in the buffer for the child to inherit.
        fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            // INQUIRY for 36 bytes. The low five bits of the first byte returned are the device
            // type.
            uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
            uint8_t buf[36] = {};
            sg_io_hdr_t h{};
            h.interface_id = 'S';
            h.dxfer_direction = SG_DXFER_FROM_DEV;
            h.cmd_len = 6;
            h.cmdp = cdb;
            h.dxfer_len = 36;
            h.dxferp = buf;
            // The type travels back as the exit status. It is at most 31, so 255 can only mean
            // failure. _exit leaves out the parent's exit handlers and output buffers.
            _exit(ioctl(fd, SG_IO, &h) == 0 && h.status == 0 ? (buf[0] & 0x1F) : 255);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        printf("fork: child type=%d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    } else if (op == "close") {
        const unsigned n = static_cast<unsigned>(std::stoul(f.at(1)));
        printf("close sg%u: %d\n", n, close(sFds.at(n)));
        sFds.erase(n);
    } else if (op == "io") {
        doIo(f);
    } else if (op == "sleep") {
        // Judged on the clocks the program sees and on the skipped time, never
        // on how long the sleeps really took.
        const uint64_t v0 = nowMs(CLOCK_MONOTONIC);
        const int64_t skipped0 = skippedNs();
        const time_t w0 = time(nullptr);
        // 5, 1, 40 and 40 seconds, each through a different call, add up to the 86 seconds tested
        // below.
        sleep(5);
        usleep(1000000);
        timespec ts{40, 0};
        nanosleep(&ts, nullptr);
        clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
        printf("sleep: virtual>=86s=%d wall>=86s=%d skipped=%llds\n", nowMs(CLOCK_MONOTONIC) - v0 >= 86000,
               time(nullptr) - w0 >= 86, skippedSeconds(skipped0));
    } else if (op == "poll") {
        int sv[2];
        // Nothing is written to the pair, so the poll can end only by its time-out. The other end
        // must stay open until then, because closing it would make this one readable.
        socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
        pollfd p{sv[0], POLLIN, 0};
        const uint64_t timeout = std::stoull(f.at(1));
        const uint64_t v0 = nowMs(CLOCK_MONOTONIC);
        const int64_t skipped0 = skippedNs();
        const int r = poll(&p, 1, static_cast<int>(timeout));
        // A cut wait skips the time-out less what it really waited (the cap),
        // seconds for a long time-out; a wait that was not cut skips nothing.
        const bool skipped = skippedNs() - skipped0 > 500000000;
        // Virtual time counts both the real wait and the skipped part, so it must reach the
        // time-out whether or not the wait was cut.
        printf("poll: r=%d virtual>=%s=%d skipped=%s\n", r, f[1].c_str(), nowMs(CLOCK_MONOTONIC) - v0 >= timeout,
               skipped ? "yes" : "no");
        close(sv[0]);
        close(sv[1]);
    } else if (op == "file") {
        // Ordinary files and directories pass through untouched.
        const std::string dir = f.at(1);
        // The name looks like a device, so only the directory tells this file from a node under
        // /dev.
        const std::string path = dir + "/sg0";
        const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        const ssize_t w = write(fd, "hello", 5);
        close(fd);
        struct stat st {};
        const int sr = stat(path.c_str(), &st);
        FILE* fp = fopen(path.c_str(), "r");
        char buf[8] = "";
        const size_t r = fp ? fread(buf, 1, 5, fp) : 0;
        if (fp) fclose(fp);
        int entries = 0;
        if (DIR* d = opendir(dir.c_str())) {
            while (readdir(d) != nullptr) ++entries;
            closedir(d);
        }
        dirent** list = nullptr;
        // With no filter scandir returns "." and ".." too, just as readdir does. Both counts are 3
        // in a directory that holds only this file.
        const int scanned = scandir(dir.c_str(), &list, nullptr, alphasort);
        for (int i = 0; i < scanned; ++i) free(list[i]);
        free(list);
        printf("file: write=%zd stat=%d size=%lld read=%zu '%.5s' entries=%d scandir=%d access=%d\n", w, sr,
               static_cast<long long>(st.st_size), r, buf, entries, scanned, access(path.c_str(), R_OK));
    } else if (op == "fs") {
        // What std::filesystem makes of the nodes.
        namespace fs = std::filesystem;
        std::string names;
        std::error_code ec;
        // With an error code the iterator does not throw when the directory cannot be opened; the
        // loop then has nothing to visit and the message is printed instead of names.
        for (const auto& e : fs::directory_iterator("/sys/class/scsi_generic", ec)) names += " " + e.path().filename().string();
        printf("fs:%s | sg0 %s%s\n", ec ? (" error " + ec.message()).c_str() : names.c_str(),
               fs::is_character_file("/dev/sg0") ? "char" : "not-char", fs::exists("/dev/sg1") ? " sg1" : "");
    } else if (op == "rw") {
        // The driver's write()/read() interface is not served.
        const int fd = sFds.at(static_cast<unsigned>(std::stoul(f.at(1))));
        sg_io_hdr_t h{};
        h.interface_id = 'S';
        const ssize_t w = write(fd, &h, sizeof h);
        // Saved at once, because the read that follows can overwrite errno.
        const int we = errno;
        const ssize_t r = read(fd, &h, sizeof h);
        printf("rw: write=%zd %s read=%zd\n", w, w < 0 ? errName(we) : "", r);
    } else if (op == "tcp") {
        // tcp:ADDRESS:PORT — can a management port be reached?
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // The port has to be put into network byte order here; inet_pton already stores the
        // address that way.
        a.sin_port = htons(static_cast<uint16_t>(std::stoul(f.at(2))));
        inet_pton(AF_INET, f.at(1).c_str(), &a.sin_addr);
        const int r = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        printf("tcp %s:%s: %s\n", f[1].c_str(), f[2].c_str(), r == 0 ? "connected" : errName(errno));
        close(s);
    } else {
        printf("unknown step %s\n", op.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Line buffering sends each line out at its newline even into a pipe, which would otherwise be
    // fully buffered. Lines already printed then survive if a later step ends the program.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // Steps share one process and run in argument order, since later ones depend on descriptors
    // stored by earlier ones. A system call that fails is printed as that step's result and the
    // next step still runs.
    for (int i = 1; i < argc; ++i) step(argv[i]);
    return 0;
}
