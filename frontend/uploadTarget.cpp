// An upload's target: what the name is, and the way the data reaches it.
#include "uploadTarget.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr size_t kCopyChunk = 64 * 1024;

struct FdCloser {
    int fd = -1;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

std::string sentence(const std::string& name, const char* what) { return name + " " + what + "."; }

std::string failure(const std::string& name, const char* doing, int error) {
    return std::string(doing) + " " + name + " failed: " + std::strerror(error) + ".";
}

bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<UploadTarget> UploadTarget::examine(const std::string& name, std::string& why) {
    UploadTarget t;
    t.path_ = name;
    struct stat link {};
    if (::lstat(name.c_str(), &link) != 0) {
        if (errno == ENOENT) return t;  // a new file
        why = failure(name, "Looking at", errno);
        return std::nullopt;
    }
    t.info_ = link;
    if (S_ISLNK(link.st_mode)) {
        if (::stat(name.c_str(), &t.info_) != 0) {
            why = errno == ENOENT ? sentence(name, "is a symbolic link to nothing") : failure(name, "Following", errno);
            return std::nullopt;
        }
        if (S_ISREG(t.info_.st_mode)) {
            // The file the link names is replaced, beside itself; the link
            // stays as it is.
            std::unique_ptr<char, decltype(&std::free)> real(::realpath(name.c_str(), nullptr), &std::free);
            if (!real) {
                why = failure(name, "Following", errno);
                return std::nullopt;
            }
            t.path_ = real.get();
        }
    }
    t.exists_ = true;
    const mode_t type = t.info_.st_mode & S_IFMT;
    if (type == S_IFREG) {
        t.way_ = t.info_.st_nlink > 1 ? Way::WriteInto : Way::Rename;
    } else if (type == S_IFIFO || type == S_IFCHR) {
        t.way_ = Way::WriteInto;
    } else {
        why = sentence(name, type == S_IFDIR   ? "is a directory"
                             : type == S_IFBLK ? "is a block device, not written by an upload"
                                               : "is not a file an upload can be written to");
        return std::nullopt;
    }
    return t;
}

std::optional<TempFile> UploadTarget::temporary(const char* suffix) const {
    return way_ == Way::Rename ? TempFile::beside(path_, suffix) : TempFile::inTempDir(suffix);
}

bool UploadTarget::deliver(TempFile& data, std::string& why) const {
    if (way_ == Way::WriteInto) return writeInto(data, why);
    if (!data.close()) {
        why = failure(data.path(), "Writing", errno);
        return false;
    }
    if (exists_) {
        // The replacement keeps the file's owner and mode. The owner first:
        // giving a file away clears its set-user and set-group bits.
        struct stat mine {};
        const bool sameOwner = ::stat(data.path().c_str(), &mine) == 0 && mine.st_uid == info_.st_uid &&
                               mine.st_gid == info_.st_gid;
        if (!sameOwner && ::chown(data.path().c_str(), info_.st_uid, info_.st_gid) != 0)
            return writeInto(data, why);  // only the file itself still has them
        if (::chmod(data.path().c_str(), info_.st_mode & 07777) != 0) {
            why = failure(data.path(), "Setting the mode of", errno);
            return false;
        }
    }
    if (!data.renameTo(path_)) {
        why = failure(path_, "Renaming the upload onto", errno);
        return false;
    }
    return true;
}

bool UploadTarget::writeInto(TempFile& data, std::string& why) const {
    if (!data.reopenForReading()) {
        why = failure(data.path(), "Reading", errno);
        return false;
    }
    const bool regular = S_ISREG(info_.st_mode);
    // Not truncated at open: a file is cut to the new length only once all
    // of the data is in it, and nothing is written before the check below.
    FdCloser out{::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC)};
    if (out.fd < 0) {
        why = failure(path_, "Opening", errno);
        return false;
    }
    // What was opened is still what was looked at: another kind of file
    // put there since is not written.
    struct stat now {};
    if (::fstat(out.fd, &now) != 0 || (now.st_mode & S_IFMT) != (info_.st_mode & S_IFMT)) {
        why = sentence(path_, "changed while the upload ran");
        return false;
    }
    std::vector<uint8_t> chunk(kCopyChunk);
    off_t written = 0;
    for (;;) {
        const size_t got = std::fread(chunk.data(), 1, chunk.size(), data.file());
        if (got > 0 && !writeAll(out.fd, chunk.data(), got)) {
            why = failure(path_, "Writing", errno);
            if (regular && written > 0) why += " The file now holds part of the upload.";
            return false;
        }
        written += static_cast<off_t>(got);
        if (got < chunk.size()) break;
    }
    if (std::ferror(data.file()) != 0) {
        why = failure(data.path(), "Reading", errno);
        return false;
    }
    if (regular && ::ftruncate(out.fd, written) != 0) {
        why = failure(path_, "Cutting to the upload's length", errno);
        return false;
    }
    const int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0) {
        why = failure(path_, "Writing", errno);
        return false;
    }
    return true;
}
