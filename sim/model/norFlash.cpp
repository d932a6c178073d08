/*
 * Keeps the part's array in memory under the rules of NOR flash, where programming only clears
 * bits and erasing fills a block with 0xFF, and writes changed ranges through to a backing file
 * once one is attached or created. Driver calls judge locks and faults themselves and return a
 * finished result. Bus calls are cut into cycles of the part's bus width for the command machine,
 * which reaches back into programCell, eraseCells and persist. Both routes share the cells, block
 * locks, faults and timing, so what one changes the other sees.
 */
#include "sim/model/norFlash.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim/model/norPartCommands.h"

namespace sim {

namespace {

// Granularity of holes in a sparse backing file.
constexpr uint32_t kSparseChunk = 4096;
// How many 0 -> 1 requests are kept with their details (all are counted).
constexpr std::size_t kZeroToOneKept = 4096;

bool allErased(const uint8_t* p, std::size_t n) {
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0xFF; });
}

// pwrite may take fewer bytes than asked or be interrupted by a signal, so this loops until all
// are written. A return of 0 counts as failure, since retrying might never advance.
bool writeAll(int fd, const uint8_t* data, std::size_t length, uint64_t at) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pwrite(fd, data + done, length - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Here a return of 0 means the end of the file, so a file too short for the range fails instead of
// passing off a partly filled buffer as read.
bool readAll(int fd, uint8_t* data, std::size_t length, uint64_t at) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, data + done, length - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

uint64_t steadyMicroseconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace

NorFlash::NorFlash(uint32_t size, uint32_t blockSize) : NorFlash(uniformNorPart(size, blockSize)) {}

// The runs are laid end to end from offset 0, so blocks_ comes out sorted by start, which
// blockIndexAt relies on. Eight blocks of 0x2000 followed by blocks of 0x10000 start at 0, 0x2000
// and so on to 0xE000, then 0x10000. The machine is made last because its constructor reads part_.
NorFlash::NorFlash(const NorPartRow& part) : part_(part), cells_(part.size, 0xFF) {
    uint32_t at = 0;
    for (const NorEraseRun& r : part_.eraseRuns()) {
        for (uint32_t i = 0; i < r.count && at < part_.size; ++i) {
            blocks_.push_back(Block{at, r.blockSize});
            at += r.blockSize;
        }
    }
    blockSize_ = part_.largestBlock();
    eraseCounts_.assign(blocks_.size(), 0);
    locked_.assign(blocks_.size(), false);
    clock_ = steadyMicroseconds;
    machine_ = NorCommandMachine::make(*this);
}

NorFlash::~NorFlash() {
    if (fd_ >= 0) ::close(fd_);
}

uint32_t NorFlash::blockIndexAt(uint32_t offset) const {
    // Finds the first block that starts after the offset and steps back one: with starts 0, 0x2000
    // and 0x4000, offset 0x2000 finds the third block and yields index 1. An offset past the end
    // would yield the last block, so the range must be checked before.
    auto it = std::upper_bound(blocks_.begin(), blocks_.end(), offset,
                               [](uint32_t o, const Block& b) { return o < b.start; });
    return it == blocks_.begin() ? 0 : static_cast<uint32_t>(it - blocks_.begin() - 1);
}

bool NorFlash::read(uint32_t offset, std::span<uint8_t> out) const {
    // Comparing with the space left, rather than adding offset and size, keeps a large offset from
    // wrapping past the check.
    if (offset > cells_.size() || out.size() > cells_.size() - offset) return false;
    std::memcpy(out.data(), cells_.data() + offset, out.size());
    return true;
}

bool NorFlash::programCell(uint32_t offset, uint8_t value) {
    uint8_t& cell = cells_[offset];
    // Clean means no 0 bit was asked to become 1. Cell 0xF0 with value 0x1F gives 0x0F here, so it
    // is not clean, and the cell ends as 0x10.
    const bool clean = (value & ~cell) == 0;
    if (!clean) {
        ++zeroToOneTotal_;
        if (zeroToOne_.size() < kZeroToOneKept) zeroToOne_.push_back(NorZeroToOne{offset, cell, value});
    }
    uint8_t now = static_cast<uint8_t>(cell & value);
    if (faults_.weakCell == offset) {
        // The lowest bit this program clears does not take.
        const uint8_t cleared = static_cast<uint8_t>(cell & ~now);
        // Cell 0xFF programmed with 0xF0 clears 0x0F; the lowest of those bits, 0x01, is put back
        // and the cell holds 0xF1. `clean` stays true, so only a comparison with the data reveals
        // the loss.
        now = static_cast<uint8_t>(now | (cleared & -cleared));
    }
    cell = now;
    return clean;
}

// Times are stored as powers of two, the maximum as a further shift of the typical time. With
// programLog2Us 4 and programMaxLog2 5, a program takes 16 us typically and 512 us at most; 50
// percent makes that 8 us, or 256 us when the maximum is selected.
uint64_t NorFlash::operationUs(Operation op, bool failing) const {
    const NorTimes& t = part_.times;
    uint64_t typical = 0;
    unsigned maxLog2 = 0;
    switch (op) {
        case Operation::Program:
            typical = uint64_t{1} << t.programLog2Us;
            maxLog2 = t.programMaxLog2;
            break;
        case Operation::BlockErase:
            typical = (uint64_t{1} << t.blockEraseLog2Ms) * 1000;
            maxLog2 = t.blockEraseMaxLog2;
            break;
        case Operation::ChipErase:
            if (t.chipEraseLog2Ms == 0) {
                // No chip erase time stated: the time of every block's erase.
                return operationUs(Operation::BlockErase, failing) * blocks_.size();
            }
            typical = (uint64_t{1} << t.chipEraseLog2Ms) * 1000;
            maxLog2 = t.chipEraseMaxLog2;
            break;
    }
    const uint64_t maximum = typical << maxLog2;
    // A failing operation never ends before the maximum: 512 us stays 512 at 50 percent, and grows
    // to 1024 only with the maximum selected at 200 percent.
    if (failing) return timing_.maximum ? std::max(maximum, maximum * timing_.percent / 100) : maximum;
    return (timing_.maximum ? maximum : typical) * timing_.percent / 100;
}

bool NorFlash::eraseCells(uint32_t blockIndex) {
    const Block b = blocks_[blockIndex];
    std::memset(cells_.data() + b.start, 0xFF, b.size);
    ++eraseCounts_[blockIndex];
    ++eraseOps_;
    // The result speaks only for the backing file; the cells and counters have already changed.
    return persist(b.start, b.size);
}

// The driver programs byte by byte and waits for each: a locked block or a
// failing cell stops it there, a stuck or too slow part outlasts its wait.
NorFlash::Result NorFlash::programBytes(uint32_t offset, std::span<const uint8_t> data) {
    if (offset > cells_.size() || data.size() > cells_.size() - offset) return Result::OutOfRange;
    // A mismatch is remembered but does not stop the loop, so the bytes after it are still
    // programmed.
    bool mismatch = false;
    Result stop = Result::Ok;
    std::size_t done = 0;
    for (; done < data.size(); ++done) {
        const uint32_t at = static_cast<uint32_t>(offset + done);
        // An erased byte needs no program cycle: no fault strikes it, but
        // a cleared bit there still differs from the data.
        const bool cycle = data[done] != 0xFF;
        if (cycle && locked_[blockIndexAt(at)]) {
            stop = Result::Protected;
            break;
        }
        if (cycle && faults_.programFailsAt == at) {
            stop = Result::DeviceError;
            break;
        }
        if (!programCell(at, data[done]) || cells_[at] != data[done]) mismatch = true;
        if (cycle && (faults_.stuckBusy || beyondMaximum())) {
            // This byte has been programmed, so it must be counted before leaving or the persist
            // below would miss it.
            ++done;
            stop = Result::Timeout;
            break;
        }
    }
    ++programOps_;
    // The bytes done before a fault are written out before the fault is reported; a backing
    // failure outranks it.
    if (!persist(offset, static_cast<uint32_t>(done))) return Result::BackingFailed;
    if (stop != Result::Ok) return stop;
    return mismatch ? Result::ProgramMismatch : Result::Ok;
}

NorFlash::Result NorFlash::eraseBlock(uint32_t blockIndex) {
    if (blockIndex >= blocks_.size()) return Result::OutOfRange;
    if (locked_[blockIndex]) return Result::Protected;
    if (faults_.eraseFailsBlock == blockIndex) return Result::DeviceError;
    if (!eraseCells(blockIndex)) return Result::BackingFailed;
    // The time-out is judged after the erase, so a block reported as Timeout already reads 0xFF.
    return faults_.stuckBusy || beyondMaximum() ? Result::Timeout : Result::Ok;
}

NorFlash::Result NorFlash::eraseRange(uint32_t offset, uint32_t length) {
    if (length == 0) return Result::Ok;
    if (offset > cells_.size() || length > cells_.size() - offset) return Result::OutOfRange;
    const uint32_t first = blockIndexAt(offset);
    // A partly covered block is erased whole: with 0x10000-byte blocks, offset 0xFFFF and length 2
    // erase blocks 0 and 1. Length 0 has returned above, so the subtraction cannot wrap.
    const uint32_t last = blockIndexAt(offset + length - 1);
    for (uint32_t b = first; b <= last; ++b) {
        if (Result r = eraseBlock(b); r != Result::Ok) return r;
    }
    return Result::Ok;
}

bool NorFlash::busRead(uint32_t offset, uint8_t width, uint32_t& value) {
    value = 0;
    if (width == 0 || offset > cells_.size() || width > cells_.size() - offset) return false;
    const uint32_t cycle = part_.wideBus() ? 2 : 1;
    bool anyStatus = false;
    if (width < cycle) {
        bool status = false;
        // A byte read on a 16-bit bus runs the full cycle at the even offset and picks its lane:
        // offset 5 reads at 4 and takes bits 8 to 15.
        const uint16_t v = machine_->readCycle(offset & ~1u, status);
        anyStatus = status;
        value = (offset & 1) ? (v >> 8) & 0xFF : v & 0xFF;
    } else {
        for (uint32_t i = 0; i < width / cycle; ++i) {
            bool status = false;
            const uint16_t v = machine_->readCycle(offset + i * cycle, status);
            anyStatus = anyStatus || status;
            value |= static_cast<uint32_t>(v) << (8 * i * cycle);
        }
    }
    // One access counts once however many cycles it took, and as a poll if at least one of them
    // answered status.
    ++(anyStatus ? counts_.polls : counts_.reads);
    return true;
}

bool NorFlash::busWrite(uint32_t offset, uint8_t width, uint32_t value) {
    if (width == 0 || offset > cells_.size() || width > cells_.size() - offset) return false;
    ++counts_.writes;
    const uint32_t cycle = part_.wideBus() ? 2 : 1;
    if (width < cycle) {
        // A byte write on a 16-bit bus drives one lane; the other floats high.
        const uint16_t lane = static_cast<uint16_t>(value & 0xFF);
        const uint16_t data = (offset & 1) ? static_cast<uint16_t>(lane << 8 | 0x00FF) : static_cast<uint16_t>(0xFF00 | lane);
        machine_->writeCycle(offset & ~1u, data);
        return true;
    }
    for (uint32_t i = 0; i < width / cycle; ++i) {
        // The low part goes to the lower offset: 0x12345678 on a 16-bit bus is written as 0x5678
        // at offset, then 0x1234 at offset + 2.
        const uint16_t data = static_cast<uint16_t>((value >> (8 * i * cycle)) & (cycle == 2 ? 0xFFFF : 0xFF));
        machine_->writeCycle(offset + i * cycle, data);
    }
    return true;
}

void NorFlash::setClock(NorClock clock) { clock_ = clock ? std::move(clock) : NorClock(steadyMicroseconds); }

// The machines change the cells when they accept a command, so a reset cuts short the busy time
// and status but does not undo the array change.
void NorFlash::resetPin() { machine_->reset(); }

void NorFlash::setFaults(const NorFaults& faults) {
    faults_ = faults;
    // The locks are rebuilt from the list alone, so locks set or cleared by bus commands are
    // dropped too. Indexes beyond the last block are ignored.
    std::fill(locked_.begin(), locked_.end(), false);
    for (uint32_t b : faults_.lockedBlocks) {
        if (b < locked_.size()) locked_[b] = true;
    }
}

NorFlash::Result NorFlash::load(std::span<const uint8_t> image) {
    if (image.size() != cells_.size()) return Result::OutOfRange;
    // A new array is a part that has just been powered: it reads the array.
    machine_->reset();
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
    // Array offsets serve directly as file offsets, so the sizes must match exactly.
    if (::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) != cells_.size()) {
        error = file.string() + " does not hold " + std::to_string(cells_.size()) + " bytes of flash";
        ::close(fd);
        return false;
    }
    bool ok = true;
    if (part_.sparseBacking) {
        // Holes are erased flash; only the data extents are read.
        std::fill(cells_.begin(), cells_.end(), 0xFF);
        off_t at = 0;
        while (ok && static_cast<uint64_t>(at) < cells_.size()) {
            // Jumps to the next data extent. With data only in 0x1000 to 0x1FFF, that stretch
            // alone is read and the rest keeps the 0xFF filled in above; reading a hole would give
            // zeros.
            const off_t data = ::lseek(fd, at, SEEK_DATA);
            if (data < 0) {
                if (errno == ENXIO) break;  // nothing but holes from here
                ok = readAll(fd, cells_.data(), cells_.size(), 0);  // no hole support: all data
                break;
            }
            off_t hole = ::lseek(fd, data, SEEK_HOLE);
            if (hole < 0 || static_cast<uint64_t>(hole) > cells_.size()) hole = static_cast<off_t>(cells_.size());
            ok = readAll(fd, cells_.data() + data, static_cast<std::size_t>(hole - data), static_cast<uint64_t>(data));
            at = hole;
        }
        sparseFile_ = true;
    } else {
        ok = readAll(fd, cells_.data(), cells_.size(), 0);
    }
    if (!ok) {
        error = "cannot read " + file.string();
        ::close(fd);
        return false;
    }
    // The former file is let go only once the new one has been read.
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
    sparseFile_ = false;
    // After ftruncate the new file is one hole, so SEEK_HOLE from 0 answers 0 where holes are
    // supported and the file's end where they are not.
    if (part_.sparseBacking && ::ftruncate(fd_, static_cast<off_t>(cells_.size())) == 0) {
        // Keep holes only where the file system reads them back as holes.
        sparseFile_ = ::lseek(fd_, 0, SEEK_HOLE) == 0;
    }
    if (!persist(0, size())) {
        error = "cannot write " + file.string();
        return false;
    }
    return true;
}

// The range must already be all 0xFF in the array. KEEP_SIZE preserves the length that attach
// checks; without hole punching, the 0xFF bytes are written out instead.
bool NorFlash::punchErased(uint32_t offset, uint32_t length) {
    if (::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, length) == 0) return true;
    return writeAll(fd_, cells_.data() + offset, length, offset);
}

// With no backing file, or nothing to write, this succeeds without doing anything.
bool NorFlash::persist(uint32_t offset, uint32_t length) {
    if (fd_ < 0 || length == 0) return true;
    if (!sparseFile_) return writeAll(fd_, cells_.data() + offset, length, offset);
    // Whole chunks: an erased chunk becomes a hole, any other is written out
    // in full so no part of it reads back as a hole's zeros.
    const uint64_t first = offset / kSparseChunk * kSparseChunk;
    const uint64_t end = static_cast<uint64_t>(offset) + length;
    for (uint64_t at = first; at < end; at += kSparseChunk) {
        // The last chunk is shortened when the part's size is not a multiple of the chunk. A
        // change of 4 bytes at 0x1FFE touches the chunks at 0x1000 and 0x2000.
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kSparseChunk, cells_.size() - at));
        const uint32_t a = static_cast<uint32_t>(at);
        const bool ok = allErased(cells_.data() + a, n) ? punchErased(a, n) : writeAll(fd_, cells_.data() + a, n, a);
        if (!ok) return false;
    }
    return true;
}

}  // namespace sim
