// Pieces the flash engine's files share: the engine state, the geometry
// record, the memory transfers and the command sets.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "flash/flash.h"

namespace flash_detail {

inline constexpr const char* kModule = "Flash";

struct EraseRun {
    uint32_t blockSize;
    uint32_t count;
};

struct CommandSet;

// A known part, or the geometry a CFI query reported, in one record.
struct FlashPart {
    uint8_t manufacturerId;
    uint8_t deviceId;
    uint32_t size;
    uint16_t regionCount;
    uint16_t algorithm;  // FLASH_ALGO_INTEL or FLASH_ALGO_AMD
    std::array<EraseRun, 8> runs;
};

// The table of known parts that do not answer the CFI query.
std::span<const FlashPart> knownParts();

// How a status poll ended.
enum class PollResult { Done, DeviceError, Mismatch, Timeout, TransferFailed };

// One command set in one bus mode: the sequences as small functions.
struct CommandSet {
    const char* name;       // "8 bit AMD", "16 bit AMD", "Intel"
    uint8_t unitBytes;      // programming unit
    bool (*beginProgram)(uint32_t blockStart);                 // once before a block's units
    bool (*programUnit)(uint32_t offset, uint32_t value);      // command sequence and the data write
    PollResult (*waitProgram)(uint32_t offset, uint32_t value);
    bool (*eraseBlock)(uint32_t blockStart);                   // command sequence
    bool (*eraseChip)();                                       // nullptr: no chip erase
    PollResult (*waitErase)(uint32_t offset, bool wholeChip);
    bool (*reset)();
};

// The command set for the identified part and the measured bus width.
const CommandSet& commandSetFor(uint32_t algorithm, uint32_t busWidth);

// The engine state beyond the named records.
struct Engine {
    QuarnInstance* owner = nullptr;
    void* ialHandle = nullptr;
    FlashPart geometry{};        // of the device at baseFlashAddress
    bool identified = false;
    FlashOperationReport report{};
    bool wordProgramProven = false;  // a 2-byte unit was seen to program whole
};
Engine& engine();

// Sets up owner, window and the memory region record.
void setup(QuarnInstance* owner, uint32_t windowBase);
// Reads the flash interface configuration register into gFlashInfo.busWidth.
QuarnStatus measureBusWidth();

// Transfers at flash offsets (chip address window base + offset).
bool writeFlash(uint32_t offset, uint8_t width, uint32_t value);
bool readFlash(uint32_t offset, uint8_t width, uint32_t& value);
bool readFlashBytes(uint32_t offset, std::span<uint8_t> out);
// A command cycle: one byte write. The parts decode commands from DQ0-7, so
// on a 16-bit bus the byte reaches them as one bus cycle whatever the
// interface below does with writes narrower than a dword.
bool command(uint32_t offset, uint8_t value);
// The 16-bit AMD erase confirms (0x0030, 0x0010): one 2-byte write. An
// interface that splits it into two byte writes (low byte first) still
// starts the erase with the first; the part ignores the second while busy.
bool wordCommand(uint32_t offset, uint16_t value);

// Region walk over the identified device: region, block and block start of
// flash offset x.
QuarnStatus locate(uint32_t x);

// Log records and console messages.
void logInfo(const char* function, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logWarn(const char* function, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logError(const char* function, const char* format, ...) __attribute__((format(printf, 2, 3)));
void print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void progressStep();

// Clears the operation mark on every way out.
struct OperationMark {
    OperationMark() { gOperationStarted = 1; }
    ~OperationMark() { gOperationStarted = 0; }
    OperationMark(const OperationMark&) = delete;
    OperationMark& operator=(const OperationMark&) = delete;
};

// Dots: downloads one per 8192 bytes of the range, erases 25 over the range.
class Progress {
public:
    Progress(uint64_t total, uint32_t steps) : total_(total), steps_(steps) {}
    void reached(uint64_t done) {
        if (total_ == 0) return;
        const uint64_t due = std::min<uint64_t>(steps_, done * steps_ / total_);
        while (shown_ < due) {
            progressStep();
            ++shown_;
        }
    }

private:
    uint64_t total_;
    uint64_t steps_;
    uint64_t shown_ = 0;
};

// The identified device at offset 0, capped to the window (limit + 1):
// gFlashInfo.availableFlash, 0 when none.
QuarnStatus availableFlashStep(uint32_t limit);
// The end of an erase of `length` bytes from `startOffset` after the
// available-flash step: a length of the whole window means to the end of
// the flash, any other overrun is refused (printed).
QuarnStatus eraseRangeBounds(uint32_t limit, uint32_t startOffset, uint32_t length, uint64_t& end);
// Logs what the last erase or download did, block by block.
void logReport(const char* function);
// Erases the block at `blockStart` and waits for it, reset included.
QuarnStatus eraseOneBlock(const CommandSet& cs, uint32_t blockStart);

// Polling bounds, in milliseconds of osal_monotonicMs.
inline constexpr uint32_t kProgramBoundMs = 500;
inline constexpr uint32_t kBlockEraseBoundMs = 20000;
inline constexpr uint32_t kChipEraseBoundMs = 600000;

}  // namespace flash_detail

// Identification steps.
QuarnStatus flash_decideMultiplicationFactor(uint32_t deviceOffset);
QuarnStatus flash_findCfiPart(uint32_t deviceOffset);
QuarnStatus flash_findNonCfiPart(uint32_t deviceOffset);
QuarnStatus flash_findIntelIdentifierInfo(uint32_t deviceOffset, uint8_t& mfg, uint8_t& dev, bool& answered);
QuarnStatus flash_findAmdIdentifierInfo(uint32_t deviceOffset, uint8_t& mfg, uint8_t& dev, bool& answered);
