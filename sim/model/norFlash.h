// The expander's parallel NOR flash part, as the part itself behaves: an
// erased cell reads 0xFF, programming can only clear bits, and only an erase
// (a whole block at a time) sets them again. Everything that changes the
// array is written through to a backing file at once, so a power cut is a
// reload of the same file.
//
// The firmware programs the part through its own driver (programBytes,
// eraseBlock). The part's bus-level command interface (CFI query, JEDEC
// identifiers, Intel and AMD command sets), which the flash engine drives
// through memory writes into the flash window, belongs here as well; until it
// is added a bus write into the window is refused (see busWrite).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace sim {

class NorFlash {
public:
    // An erased part. `blockSize` must divide `size`; both powers of two.
    NorFlash(uint32_t size, uint32_t blockSize);
    ~NorFlash();
    NorFlash(const NorFlash&) = delete;
    NorFlash& operator=(const NorFlash&) = delete;

    uint32_t size() const { return static_cast<uint32_t>(cells_.size()); }
    uint32_t blockSize() const { return blockSize_; }
    std::span<const uint8_t> contents() const { return cells_; }

    // Copies `out.size()` bytes from `offset`; false when the range does not
    // lie inside the part.
    bool read(uint32_t offset, std::span<uint8_t> out) const;

    enum class Result { Ok, OutOfRange, ProgramMismatch, BackingFailed };
    // Programs `data` at `offset`: each cell becomes (old AND new). The result
    // is ProgramMismatch when a cell now differs from the data (the data
    // needed a bit set that only an erase sets); the cleared bits stay.
    Result programBytes(uint32_t offset, std::span<const uint8_t> data);
    // Erases the block with this index.
    Result eraseBlock(uint32_t blockIndex);
    // Erases every block that overlaps [offset, offset + length).
    Result eraseRange(uint32_t offset, uint32_t length);

    // A bus write into the flash window. The command interface is not modelled
    // yet, so every such write is refused (false) and changes nothing.
    bool busWrite(uint32_t offset, uint8_t width, uint32_t value);

    // Replaces the whole array (building a device from a profile).
    Result load(std::span<const uint8_t> image);

    // Backing file: `attach` reads an existing file of exactly size() bytes
    // into the array; `create` writes the current array to a new file. From
    // then on every change is written through.
    bool attach(const std::filesystem::path& file, std::string& error);
    bool create(const std::filesystem::path& file, std::string& error);

    // Counters for tests: erases per block, program operations.
    uint32_t eraseCount(uint32_t blockIndex) const { return eraseCounts_.at(blockIndex); }
    uint64_t programOperations() const { return programOps_; }
    uint64_t eraseOperations() const { return eraseOps_; }

private:
    bool persist(uint32_t offset, uint32_t length);

    std::vector<uint8_t> cells_;
    uint32_t blockSize_;
    std::vector<uint32_t> eraseCounts_;
    uint64_t programOps_ = 0;
    uint64_t eraseOps_ = 0;
    int fd_ = -1;
};

}  // namespace sim
