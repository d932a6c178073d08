// What the write commands (down, up, erase) share: reading a region's first
// bytes to judge what it holds, reading a region back and comparing it with
// an image byte for byte, whole-file reads, and temporary files that never
// outlive the command.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quarn/quarn.h"

// What a region holds, judged from its first bytes.
enum class RegionContent : uint8_t {
    Invalid = 0,   // something, but not what the region should hold
    Valid = 1,
    NotChecked = 2,
    Empty = 3,     // erased
};

// The kinds of content the checks know.
enum class ContentKind : uint8_t { Firmware, Manufacturing, Configuration, Log, BootRecord, None };

// Reads the region's first bytes and judges them for `kind`. A read that
// fails counts as invalid content.
RegionContent checkRegionContent(ContentKind kind, Region* region);

// Reads the whole file from its start into `data`; false on a read error.
// The file is left positioned at its start.
bool readWholeFile(FILE* file, std::vector<uint8_t>& data);

// Outcome of reading a region back and comparing it with an image.
struct ReadBack {
    QuarnStatus status = STATUS_SUCCESS;  // 0: read and equal; else why not
    bool readFailed = false;
    uint64_t firstDifference = 0;         // when the bytes differ
    bool notErasedAfter = false;          // the difference lies after the image
    uint32_t compared = 0;                // bytes read back and compared before the end or the difference
};

// Reads `image.size()` bytes at `offset` of `region` and compares every byte
// with `image`; `skipStamp` leaves out the header word the chip stamps when
// it programs a firmware image (bytes 28 to 31). The `erasedAfter` bytes
// that follow the image must read erased (0xFF): what a reader would take
// for more of the image; they are read in the same request as the image's
// last bytes. The region is read a chunk at a time (READ_BACK_CHUNK bytes),
// so no second image-sized buffer is held, and the first chunk that differs
// ends the read. A read that fails gives its status; a difference gives
// STATUS_WRITE_FAILED.
inline constexpr uint32_t READ_BACK_CHUNK = 1024 * 1024;
ReadBack readBackAndCompare(Region* region, uint32_t offset, std::span<const uint8_t> image, bool skipStamp,
                            uint32_t erasedAfter = 0);

// A file that is removed when this goes out of scope unless kept. Made with
// mkstemps, so the name cannot be guessed or taken over by another user.
// While it exists a stopping signal removes it too (osal/osalCleanup.h).
class TempFile {
public:
    TempFile() = default;
    ~TempFile();
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // A new empty file in $TMPDIR (or /tmp), named trivane-XXXXXX<suffix>.
    static std::optional<TempFile> inTempDir(const char* suffix);
    // A new empty file beside `target` (same directory, so a rename onto the
    // target is atomic), named <target>.XXXXXX<suffix>.
    static std::optional<TempFile> beside(const std::string& target, const char* suffix);

    const std::string& path() const { return path_; }
    FILE* file() const { return file_; }
    // Closes the stream; false when buffered data could not be written.
    bool close();
    // Reopens the file for reading from its start.
    bool reopenForReading();
    // Renames the file onto `target` and forgets it; false (file kept for
    // removal) when the rename fails.
    bool renameTo(const std::string& target);

private:
    static std::optional<TempFile> make(std::string pattern, int suffixLength);
    void removeNow();
    std::string path_;
    FILE* file_ = nullptr;
    int cleanupSlot_ = -1;
};
