// The expander's parallel NOR flash part, as the part itself behaves: an
// erased cell reads 0xFF, programming can only clear bits, and only an erase
// (a whole block at a time) sets them again. Everything that changes the
// array is written through to a backing file at once, so a power cut is a
// reload of the same file.
//
// Two ways reach the array. The firmware and the bootstrap program the part
// through their own driver (programBytes, eraseBlock, eraseRange), which
// waits for the part inside the call. A peer that only has memory access (a
// bootstrap or debug monitor driving the flash window) reaches the part's bus
// interface (busRead, busWrite): the command state machine of the part's
// command set (norPartCommands.h), with CFI query, JEDEC identifiers, program
// and erase operations that stay busy for their time on the part's clock,
// status reporting, error bits and block locks. The part's row
// (norPartTable.h) gives its identifiers, geometry, bus mode and times.
//
// Faults live here, so both ways meet them: a locked block is neither
// programmed nor erased, a failing program or erase reports its error, a
// stuck part never finishes (the driver gives up at the part's maximum time),
// a weak cell loses a programmed bit although the part reports success.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/model/norPartTable.h"

namespace sim {

class NorCommandMachine;

// Faults a test or a settings file injects into the part.
struct NorFaults {
    std::optional<uint32_t> eraseFailsBlock;    // this block index never erases (status error)
    std::optional<uint32_t> programFailsAt;     // a program touching this offset reports an error
    std::vector<uint32_t> lockedBlocks;         // block indexes locked at power-on
    bool stuckBusy = false;                     // program and erase never complete
    // Programming this offset leaves the lowest bit it should clear at 1,
    // and the part reports success.
    std::optional<uint32_t> weakCell;
};

// How long the part's operations take: its typical times, or its maximum
// times, each scaled by `percent` (above 100 with the maximum: a part slower
// than its datasheet allows). A failing operation always runs to the maximum.
struct NorTiming {
    bool maximum = false;
    uint32_t percent = 100;
};

// The part's clock: microseconds on a clock that never goes back.
using NorClock = std::function<uint64_t()>;

// Bus transfers the part saw, by kind. A poll is a read answered with status
// instead of array data.
struct NorBusCounts {
    uint64_t reads = 0;
    uint64_t writes = 0;
    uint64_t polls = 0;
    uint64_t total() const { return reads + writes + polls; }
};

// A program cycle that asked a 0 bit to become 1.
struct NorZeroToOne {
    uint32_t offset;
    uint8_t before;
    uint8_t requested;
};

class NorFlash {
public:
    // A uniform part (see uniformNorPart). `blockSize` must divide `size`.
    NorFlash(uint32_t size, uint32_t blockSize);
    explicit NorFlash(const NorPartRow& part);
    ~NorFlash();
    NorFlash(const NorFlash&) = delete;
    NorFlash& operator=(const NorFlash&) = delete;

    const NorPartRow& part() const { return part_; }
    uint32_t size() const { return static_cast<uint32_t>(cells_.size()); }
    // The largest erase block: every block boundary of the part falls on a
    // multiple of it or inside a run of smaller blocks that fills one.
    uint32_t blockSize() const { return blockSize_; }
    std::span<const uint8_t> contents() const { return cells_; }

    // Erase blocks in address order.
    struct Block {
        uint32_t start;
        uint32_t size;
    };
    std::span<const Block> blocks() const { return blocks_; }
    // Index of the block holding `offset` (offset must be inside the part).
    uint32_t blockIndexAt(uint32_t offset) const;

    // Copies `out.size()` bytes from `offset`; false when the range does not
    // lie inside the part.
    bool read(uint32_t offset, std::span<uint8_t> out) const;

    // Protected: a locked block; DeviceError: the part reported a failed
    // program or erase; Timeout: the part did not finish within its maximum
    // time (stuck, or slower than its datasheet allows).
    enum class Result { Ok, OutOfRange, ProgramMismatch, BackingFailed, Protected, DeviceError, Timeout };
    // Programs `data` at `offset`, in address order: each cell becomes (old
    // AND new). The result is ProgramMismatch when a cell now differs from
    // the data (the data needed a bit set that only an erase sets, or a weak
    // cell lost one); the cleared bits stay. A fault stops the programming
    // where it strikes: the bytes before it are programmed.
    Result programBytes(uint32_t offset, std::span<const uint8_t> data);
    // Erases the block with this index.
    Result eraseBlock(uint32_t blockIndex);
    // Erases every block that overlaps [offset, offset + length), in order,
    // up to the first that fails.
    Result eraseRange(uint32_t offset, uint32_t length);

    // One bus cycle through the flash window, `width` 1, 2 or 4 bytes at a
    // naturally aligned offset. A read in the middle of an operation answers
    // status, not data. False when the part cannot answer (outside it).
    bool busRead(uint32_t offset, uint8_t width, uint32_t& value);
    bool busWrite(uint32_t offset, uint8_t width, uint32_t value);

    void setFaults(const NorFaults& faults);
    const NorFaults& faults() const { return faults_; }

    // The clock the part's operations take their time on (the system's
    // steady clock unless set; an empty clock restores it). Whoever serves
    // a program sets the clock that program's time-outs run on.
    void setClock(NorClock clock);
    // Now on that clock; the chip around the part times its own counters
    // (the watchdog) on it too.
    uint64_t nowUs() const { return clock_(); }
    void setTiming(const NorTiming& timing) { timing_ = timing; }
    const NorTiming& timing() const { return timing_; }
    // The part's reset pin: an operation under way is abandoned and the part
    // reads the array again.
    void resetPin();
    bool blockLocked(uint32_t blockIndex) const { return locked_.at(blockIndex); }

    // Replaces the whole array (building a device from a profile); the part
    // starts in read array mode, as at power-on.
    Result load(std::span<const uint8_t> image);

    // Backing file: `attach` reads an existing file of exactly size() bytes
    // into the array; `create` writes the current array to a new file. From
    // then on every change is written through. A sparse part keeps erased
    // blocks as holes (read back as erased).
    bool attach(const std::filesystem::path& file, std::string& error);
    bool create(const std::filesystem::path& file, std::string& error);

    // Counters for tests: erases per block, program operations, bus
    // transfers, and every 0 -> 1 program request.
    uint32_t eraseCount(uint32_t blockIndex) const { return eraseCounts_.at(blockIndex); }
    uint64_t programOperations() const { return programOps_; }
    uint64_t eraseOperations() const { return eraseOps_; }
    const NorBusCounts& busCounts() const { return counts_; }
    void clearBusCounts() { counts_ = {}; }
    const std::vector<NorZeroToOne>& zeroToOneAttempts() const { return zeroToOne_; }
    uint64_t zeroToOneCount() const { return zeroToOneTotal_; }

private:
    friend class NorCommandMachine;
    // Bus-side helpers for the command machines.
    bool programCell(uint32_t offset, uint8_t value);  // false: it asked for a 0 -> 1
    bool eraseCells(uint32_t blockIndex);              // no faults: the caller judged them
    // Time of one operation under the part's timing; `failing`: it runs to
    // the maximum.
    enum class Operation { Program, BlockErase, ChipErase };
    uint64_t operationUs(Operation op, bool failing) const;
    // True when the current timing exceeds the part's maximum times.
    bool beyondMaximum() const { return timing_.maximum && timing_.percent > 100; }
    bool persist(uint32_t offset, uint32_t length);
    bool punchErased(uint32_t offset, uint32_t length);

    NorPartRow part_;
    std::vector<uint8_t> cells_;
    std::vector<Block> blocks_;
    uint32_t blockSize_ = 0;
    std::vector<uint32_t> eraseCounts_;
    std::vector<bool> locked_;
    NorFaults faults_;
    NorTiming timing_;
    NorClock clock_;
    NorBusCounts counts_;
    std::vector<NorZeroToOne> zeroToOne_;  // the first kZeroToOneKept of them
    uint64_t zeroToOneTotal_ = 0;
    uint64_t programOps_ = 0;
    uint64_t eraseOps_ = 0;
    std::unique_ptr<NorCommandMachine> machine_;
    int fd_ = -1;
    bool sparseFile_ = false;  // the backing file keeps erased blocks as holes
};

}  // namespace sim
