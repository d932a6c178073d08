#include "sim/model/norFlash.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

NorFlash::NorFlash(uint32_t size, uint32_t blockSize)
    : cells_(size, 0xFF), blockSize_(blockSize), eraseCounts_(blockSize ? size / blockSize : 0, 0) {}

NorFlash::~NorFlash() {
    if (fd_ >= 0) ::close(fd_);
}

bool NorFlash::read(uint32_t offset, std::span<uint8_t> out) const {
    if (offset > cells_.size() || out.size() > cells_.size() - offset) return false;
    std::memcpy(out.data(), cells_.data() + offset, out.size());
    return true;
}

NorFlash::Result NorFlash::programBytes(uint32_t offset, std::span<const uint8_t> data) {
    if (offset > cells_.size() || data.size() > cells_.size() - offset) return Result::OutOfRange;
    bool mismatch = false;
    for (std::size_t i = 0; i < data.size(); ++i) {
        uint8_t& cell = cells_[offset + i];
        cell = static_cast<uint8_t>(cell & data[i]);
        if (cell != data[i]) mismatch = true;
    }
    ++programOps_;
    if (!persist(offset, static_cast<uint32_t>(data.size()))) return Result::BackingFailed;
    return mismatch ? Result::ProgramMismatch : Result::Ok;
}

NorFlash::Result NorFlash::eraseBlock(uint32_t blockIndex) {
    if (blockIndex >= eraseCounts_.size()) return Result::OutOfRange;
    const uint32_t start = blockIndex * blockSize_;
    std::memset(cells_.data() + start, 0xFF, blockSize_);
    ++eraseCounts_[blockIndex];
    ++eraseOps_;
    return persist(start, blockSize_) ? Result::Ok : Result::BackingFailed;
}

NorFlash::Result NorFlash::eraseRange(uint32_t offset, uint32_t length) {
    if (length == 0) return Result::Ok;
    if (offset > cells_.size() || length > cells_.size() - offset) return Result::OutOfRange;
    const uint32_t first = offset / blockSize_;
    const uint32_t last = (offset + length - 1) / blockSize_;
    for (uint32_t b = first; b <= last; ++b) {
        if (Result r = eraseBlock(b); r != Result::Ok) return r;
    }
    return Result::Ok;
}

bool NorFlash::busWrite(uint32_t, uint8_t, uint32_t) { return false; }

NorFlash::Result NorFlash::load(std::span<const uint8_t> image) {
    if (image.size() != cells_.size()) return Result::OutOfRange;
    std::memcpy(cells_.data(), image.data(), image.size());
    return persist(0, size()) ? Result::Ok : Result::BackingFailed;
}

bool NorFlash::attach(const std::filesystem::path& file, std::string& error) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + file.string() + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) != cells_.size()) {
        error = file.string() + " does not hold " + std::to_string(cells_.size()) + " bytes of flash";
        ::close(fd);
        return false;
    }
    std::size_t done = 0;
    while (done < cells_.size()) {
        const ssize_t n = ::pread(fd, cells_.data() + done, cells_.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = "cannot read " + file.string();
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    return true;
}

bool NorFlash::create(const std::filesystem::path& file, std::string& error) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot create " + file.string() + ": " + std::strerror(errno);
        return false;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    if (!persist(0, size())) {
        error = "cannot write " + file.string();
        return false;
    }
    return true;
}

bool NorFlash::persist(uint32_t offset, uint32_t length) {
    if (fd_ < 0) return true;
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pwrite(fd_, cells_.data() + offset + done, length - done,
                                   static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace sim
