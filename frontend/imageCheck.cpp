// Region content checks, read-back comparison and temporary files of the
// write commands.
#include "imageCheck.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>

#include "logDecode.h"
#include "messages.h"
#include "osal/osalCleanup.h"
#include "quarn/quarnBytes.h"
#include "run.h"

namespace {

// The three words are looked for at byte offsets 4, 8 and 12 and are read little-endian, so this
// one lies in flash as A0 BA EA C0.
constexpr uint32_t kFwSignature1 = 0xC0EABAA0;
constexpr uint32_t kFwSignature2 = 0xC0BAEAA0;
constexpr uint32_t kFwSignature3 = 0xC0BAA0EA;
// The header word a Gen3 chip stamps when it programs a firmware image.
constexpr uint32_t kStampFirst = 28;
// Inclusive end: bytes 28 to 31 are one 32-bit word.
constexpr uint32_t kStampLast = 31;

// The size read is also what judge relies on: it indexes up to byte 15 for firmware and byte 7 for
// pages without checking. A kind that gets 0 here is never read.
uint32_t bytesToRead(ContentKind kind) {
    switch (kind) {
    case ContentKind::Firmware: return 84;
    case ContentKind::Manufacturing:
    case ContentKind::Configuration: return 8;
    case ContentKind::Log: return 64;
    default: return 0;
    }
}

// Precondition: b holds at least bytesToRead(kind) bytes.
RegionContent judge(ContentKind kind, const std::vector<uint8_t>& b) {
    switch (kind) {
    case ContentKind::Configuration: {
        const uint16_t marker = quarn_getLe16(&b[6]);
        // For example, 01 xx 10 xx xx xx 00 02 is valid: bit 0 of the first byte is set, byte 2 is
        // 0x10 and the last two bytes read as 0x0200.
        if ((b[0] & 1) && (b[2] == 0x00 || b[2] == 0x10 || b[2] == 0x20) && marker == 0x0200)
            return RegionContent::Valid;
        // Erased flash reads as FF, which passes the bit 0 test above, so byte 2 and the marker
        // decide. Only this kind can report Empty; an erased log, firmware or manufacturing region
        // is Invalid.
        return b[2] == 0xFF && marker == 0xFFFF ? RegionContent::Empty : RegionContent::Invalid;
    }
    case ContentKind::Log:
        return quarn_getLe32(&b[0]) == LOG_REGION_MAGIC ? RegionContent::Valid : RegionContent::Invalid;
    case ContentKind::Firmware:
        return quarn_getLe32(&b[4]) == kFwSignature1 && quarn_getLe32(&b[8]) == kFwSignature2 &&
                       quarn_getLe32(&b[12]) == kFwSignature3
                   ? RegionContent::Valid
                   : RegionContent::Invalid;
    case ContentKind::Manufacturing:
        return (b[0] & 1) && b[2] == 0x10 && quarn_getLe16(&b[6]) == 0x0100 ? RegionContent::Valid
                                                                             : RegionContent::Invalid;
    default: return RegionContent::NotChecked;
    }
}

// An empty TMPDIR counts as unset, so the result has at least one character and inTempDir may call
// back() on it.
std::string tempDirectory() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

}  // namespace

// A failed allocation or flash read gives Invalid too, so a caller can't tell it from wrong
// content.
RegionContent checkRegionContent(ContentKind kind, Region* region) {
    const uint32_t n = bytesToRead(kind);
    if (n == 0) return RegionContent::NotChecked;
    std::vector<uint8_t> bytes;
    try {
        bytes.assign(n, 0);
    } catch (const std::bad_alloc&) {
        reportError("checkRegionContent", "Failed allocating memory.\n");
        return RegionContent::Invalid;
    }
    if (quarn_readFlashRegionData(gInstance.handle, region, 0, n, bytes.data()) != STATUS_SUCCESS)
        return RegionContent::Invalid;
    return judge(kind, bytes);
}

// The size comes from seeking to the end, so the stream must be seekable. An empty file succeeds
// with empty data. After a short read, data keeps its full size, so use it only when the result is
// true.
bool readWholeFile(FILE* file, std::vector<uint8_t>& data) {
    data.clear();
    if (file == nullptr || std::fseek(file, 0, SEEK_END) != 0) return false;
    const long size = std::ftell(file);
    if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) return false;
    try {
        data.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    const bool ok = data.empty() || std::fread(data.data(), 1, data.size(), file) == data.size();
    std::rewind(file);
    return ok;
}

// Compares chunk by chunk and stops at the first byte that differs or, after the image, isn't
// 0xFF. An empty image returns at once, without looking at the erasedAfter bytes.
ReadBack readBackAndCompare(Region* region, uint32_t offset, std::span<const uint8_t> image, bool skipStamp,
                            uint32_t erasedAfter) {
    ReadBack out;
    if (image.empty()) return out;
    std::vector<uint8_t> back;
    try {
        // The last request can be a full chunk plus the bytes after the image, so both must fit.
        // An image of 100 bytes, if shorter than a chunk, with erasedAfter 16 needs 116.
        back.assign(std::min<size_t>(image.size(), READ_BACK_CHUNK) + erasedAfter, 0);
    } catch (const std::bad_alloc&) {
        reportError("readBackAndCompare", "Failed allocating memory.\n");
        out.status = STATUS_NO_MEMORY;
        out.readFailed = true;
        return out;
    }
    for (size_t at = 0; at < image.size(); at += READ_BACK_CHUNK) {
        size_t n = std::min<size_t>(READ_BACK_CHUNK, image.size() - at);
        if (at + n == image.size()) n += erasedAfter;  // the last request takes the bytes after the image
        const QuarnStatus read = quarn_readFlashRegionData(gInstance.handle, region,
                                                           offset + static_cast<uint32_t>(at),
                                                           static_cast<uint32_t>(n), back.data());
        // Here compared still holds the count of the chunks that matched before.
        if (read != STATUS_SUCCESS) {
            out.status = read;
            out.readFailed = true;
            return out;
        }
        for (size_t k = 0; k < n; ++k) {
            const uint64_t position = at + k;
            // This test must come first, because image[position] doesn't exist past the end of the
            // image.
            if (position >= image.size()) {
                if (back[k] == 0xFF) continue;
                logError("compareDownloadedDataWithFileData", "Byte 0x%llx after the image reads 0x%02x, not erased",
                         static_cast<unsigned long long>(position), back[k]);
                out.notErasedAfter = true;
            } else if ((skipStamp && offset == 0 && position >= kStampFirst && position <= kStampLast) ||
                       image[position] == back[k]) {
                continue;
            } else {
                logError("compareDownloadedDataWithFileData", "Comparison of downloaded data with file data failed");
                logError("compareDownloadedDataWithFileData",
                         "First difference at byte 0x%llx: 0x%02x written, 0x%02x read",
                         static_cast<unsigned long long>(position), image[position], back[k]);
            }
            out.firstDifference = position;
            // Counts through the end of the chunk just read, so it can lie well past
            // firstDifference.
            out.compared = static_cast<uint32_t>(at + n);
            out.status = STATUS_WRITE_FAILED;
            return out;
        }
        out.compared = static_cast<uint32_t>(at + n);
    }
    return out;
}

// ---- temporary files ---------------------------------------------------------

TempFile::~TempFile() { removeNow(); }

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)), file_(other.file_), cleanupSlot_(other.cleanupSlot_) {
    // The source must give up path, stream and slot, or its destructor would delete the file now
    // owned here.
    other.path_.clear();
    other.file_ = nullptr;
    other.cleanupSlot_ = -1;
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        removeNow();
        path_ = std::move(other.path_);
        file_ = other.file_;
        cleanupSlot_ = other.cleanupSlot_;
        other.path_.clear();
        other.file_ = nullptr;
        other.cleanupSlot_ = -1;
    }
    return *this;
}

// mkstemps overwrites the six X before the suffix in place, so it gets a writable, NUL-terminated
// copy. suffixLength must equal the length of what follows them.
std::optional<TempFile> TempFile::make(std::string pattern, int suffixLength) {
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemps(name.data(), suffixLength);
    if (fd < 0) return std::nullopt;
    TempFile t;
    t.path_ = name.data();
    // Path and slot are set before fdopen, so that a failure there still leaves the destructor
    // enough to clean up.
    t.cleanupSlot_ = osal_cleanupAddFile(t.path_.c_str());
    if (t.cleanupSlot_ < 0) logWarn("TempFile", "%s is not removed if a signal stops the program", t.path_.c_str());
    t.file_ = fdopen(fd, "w+b");
    if (t.file_ == nullptr) {
        ::close(fd);
        return std::nullopt;  // t's destructor removes the file
    }
    return t;
}

std::optional<TempFile> TempFile::inTempDir(const char* suffix) {
    std::string dir = tempDirectory();
    if (dir.back() != '/') dir += '/';
    const std::string s = suffix != nullptr ? suffix : "";
    // With TMPDIR=/var/tmp and suffix ".bin" the pattern is /var/tmp/trivane-XXXXXX.bin and the
    // suffix length 4.
    return make(dir + "trivane-XXXXXX" + s, static_cast<int>(s.size()));
}

// Lying in the target's directory keeps the later rename within one directory; rename can't move a
// file between file systems.
std::optional<TempFile> TempFile::beside(const std::string& target, const char* suffix) {
    const std::string s = suffix != nullptr ? suffix : "";
    std::optional<TempFile> t = make(target + ".XXXXXX" + s, static_cast<int>(s.size()));
    // It becomes the operator's file: the usual permissions, not the
    // private ones of a temporary file.
    if (t) {
        // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives
        // 0644.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fileno(t->file_), 0666 & ~mask);
    }
    return t;
}

// The stream is closed even when flushing failed, and ferror brings up errors of earlier writes.
// With no open stream the result is true.
bool TempFile::close() {
    if (file_ == nullptr) return true;
    const bool ok = std::fflush(file_) == 0 && std::ferror(file_) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok && closed;
}

bool TempFile::reopenForReading() {
    if (file_ != nullptr) close();
    if (path_.empty()) return false;
    file_ = std::fopen(path_.c_str(), "rb");
    return file_ != nullptr;
}

bool TempFile::renameTo(const std::string& target) {
    // Closing first puts buffered data into the file, and a write error leaves the target
    // untouched. On either failure path_ stays set, so the destructor removes the temporary file.
    if (!close()) return false;
    if (std::rename(path_.c_str(), target.c_str()) != 0) return false;
    path_.clear();
    osal_cleanupRemoveFile(cleanupSlot_);
    cleanupSlot_ = -1;
    return true;
}

// May run repeatedly, since each step resets its member. The slot is released after the unlink, so
// the file stays registered for signal cleanup until it is gone.
void TempFile::removeNow() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!path_.empty()) {
        ::unlink(path_.c_str());
        path_.clear();
    }
    osal_cleanupRemoveFile(cleanupSlot_);
    cleanupSlot_ = -1;
}
