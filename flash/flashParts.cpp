// The table of known parts that answer only their JEDEC identifiers, and the
// command sets: each sequence a small function, each status poll bounded in
// time through the osal clock.
#include <algorithm>

#include "flash/flashInternal.h"
#include "osal/osalTime.h"

namespace flash_detail {

namespace {

constexpr uint32_t KiB = 1024;

// sNonCfiFlashInfo: manufacturer ID, device ID (low byte), size, regions,
// command set, erase runs in address order.
constexpr FlashPart sNonCfiFlashInfo[] = {
    {0x01, 0x5B, 0x100000, 4, FLASH_ALGO_AMD, {{{16 * KiB, 1}, {8 * KiB, 2}, {32 * KiB, 1}, {64 * KiB, 15}}}},
    {0x89, 0xA6, 0x100000, 1, FLASH_ALGO_INTEL, {{{64 * KiB, 16}}}},
    {0x89, 0xAA, 0x200000, 1, FLASH_ALGO_INTEL, {{{64 * KiB, 32}}}},
    {0x04, 0x5B, 0x100000, 4, FLASH_ALGO_AMD, {{{16 * KiB, 1}, {8 * KiB, 2}, {32 * KiB, 1}, {64 * KiB, 15}}}},
};

uint32_t base() { return gFlashInfo.baseFlashAddress; }

// Polls between reads: the first two follow at once (a program is usually
// done by then), later ones after a pause so the bound is in time, not reads.
class PollClock {
public:
    PollClock(uint32_t boundMs, uint32_t intervalMs)
        : start_(osal_monotonicMs()), boundMs_(boundMs), intervalMs_(intervalMs) {}
    // False once the bound has passed.
    bool next() {
        if (++polls_ < 2) return true;
        if (osal_monotonicMs() - start_ >= boundMs_) return false;
        osal_sleepMs(intervalMs_);
        return true;
    }

private:
    uint64_t start_;
    uint32_t boundMs_;
    uint32_t intervalMs_;
    uint32_t polls_ = 0;
};

// AMD completion: a read that shows the expected value is done; while the
// part works, DQ6 toggles on every read; DQ5 set while toggling means the
// part gave up. Two equal reads that are not the expected value mean the
// part is back in read mode without having done it (protected sector, bits
// it could not set).
//
// The status bits are on DQ0-7 on either bus, so every poll is a single byte
// read: a 2-byte read may reach the part as two read cycles (an interface
// that moves it as two byte reads), and DQ6 toggles between them. A 16-bit
// unit is compared by its low byte here; its high byte shows in the
// read-back of the block.
PollResult amdPoll(uint32_t offset, uint32_t expectedWord, uint32_t boundMs, uint32_t intervalMs) {
    constexpr uint8_t width = 1;
    const uint32_t expected = expectedWord & 0xFF;
    PollClock clock(boundMs, intervalMs);
    uint32_t prev = 0;
    if (!readFlash(offset, width, prev)) return PollResult::TransferFailed;
    if (prev == expected) return PollResult::Done;
    while (clock.next()) {
        uint32_t cur = 0;
        if (!readFlash(offset, width, cur)) return PollResult::TransferFailed;
        if (cur == expected) return PollResult::Done;
        if (((prev ^ cur) & 0x40) == 0) return PollResult::Mismatch;
        if (cur & 0x20) {
            uint32_t a = 0, b = 0;
            if (!readFlash(offset, width, a) || !readFlash(offset, width, b)) return PollResult::TransferFailed;
            if (b == expected) return PollResult::Done;
            return ((a ^ b) & 0x40) ? PollResult::DeviceError : PollResult::Mismatch;
        }
        prev = cur;
    }
    print("\n\nERROR: Flash access timeout");
    return PollResult::Timeout;
}

uint8_t sLastIntelStatus = 0;

// Intel completion: the status register's bit 7; any of bits 6-0 then is an
// error the part reports (5 erase, 4 program, 3 supply, 1 locked block).
PollResult intelPoll(uint32_t offset, uint32_t boundMs, uint32_t intervalMs) {
    PollClock clock(boundMs, intervalMs);
    do {
        uint32_t status = 0;
        if (!readFlash(offset, 1, status)) {
            print("\n\nERROR: Failed reading data from flash at address 0x%x\n", gHardwareBaseAddress + offset);
            return PollResult::TransferFailed;
        }
        if (status & 0x80) {
            sLastIntelStatus = static_cast<uint8_t>(status);
            if ((status & 0x7F) == 0) return PollResult::Done;
            print("\n\nERROR: Flash ready bit is not set");
            logError("flash_waitIntelComplete()", "Flash status 0x%02x at 0x%x:%s%s%s%s", status, offset,
                     (status & 0x20) ? " erase error" : "", (status & 0x10) ? " program error" : "",
                     (status & 0x08) ? " supply voltage low" : "", (status & 0x02) ? " block locked" : "");
            command(offset, 0x50);  // clear the error bits for whoever comes next
            return PollResult::DeviceError;
        }
    } while (clock.next());
    print("\n\nERROR: Flash access timeout");
    return PollResult::Timeout;
}

// ---- AMD, 8-bit bus (x8/x16 part in byte mode): unlock at 0xAAA / 0x555.
// ---- AMD, 16-bit bus: unlock at word 0x555 / 0x2AA, byte offsets 0xAAA / 0x554.
template <uint32_t Unlock1, uint32_t Unlock2>
bool amdUnlock(uint8_t cmd) {
    return command(base() + Unlock1, 0xAA) && command(base() + Unlock2, 0x55) && command(base() + Unlock1, cmd);
}

bool amdBeginProgram(uint32_t) { return true; }

template <uint32_t Unlock1, uint32_t Unlock2, uint8_t Unit>
bool amdProgramUnit(uint32_t offset, uint32_t value) {
    return amdUnlock<Unlock1, Unlock2>(0xA0) && writeFlash(offset, Unit, value);
}

PollResult amdWaitProgram(uint32_t offset, uint32_t value) { return amdPoll(offset, value, kProgramBoundMs, 1); }

// A 16-bit part is given a pause after the confirm before its status is
// read, as these parts were always driven.
// The last cycle of an erase: a byte on an 8-bit bus, the 16-bit confirm
// word on a 16-bit bus.
template <bool Wide>
bool amdConfirm(uint32_t offset, uint8_t cmd) {
    return Wide ? wordCommand(offset, cmd) : command(offset, cmd);
}

template <uint32_t Unlock1, uint32_t Unlock2, bool Wide>
bool amdEraseBlock(uint32_t blockStart) {
    if (!amdUnlock<Unlock1, Unlock2>(0x80) || !command(base() + Unlock1, 0xAA) || !command(base() + Unlock2, 0x55) ||
        !amdConfirm<Wide>(blockStart, 0x30))
        return false;
    if (Wide) osal_sleepMs(500);
    return true;
}

template <uint32_t Unlock1, uint32_t Unlock2, bool Wide>
bool amdEraseChip() {
    if (!amdUnlock<Unlock1, Unlock2>(0x80) || !command(base() + Unlock1, 0xAA) || !command(base() + Unlock2, 0x55) ||
        !amdConfirm<Wide>(base() + Unlock1, 0x10))
        return false;
    if (Wide) osal_sleepMs(500);
    return true;
}

// A chip erase may take as long as erasing every block of the part in turn:
// its bound grows with the block count (a large part states a longer chip
// erase than a fixed bound allows for).
uint32_t eraseBoundMs(bool wholeChip) {
    if (!wholeChip) return kBlockEraseBoundMs;
    uint64_t blocks = 0;
    for (const EraseRun& r : engine().geometry.runs) blocks += r.count;
    return static_cast<uint32_t>(std::min<uint64_t>(
        UINT32_MAX, std::max<uint64_t>(kChipEraseBoundMs, blocks * kBlockEraseBoundMs)));
}

PollResult amdWaitErase(uint32_t offset, bool wholeChip) {
    return amdPoll(offset, 0xFF, eraseBoundMs(wholeChip), 10);
}

bool amdReset() { return command(base(), 0xF0); }

// ---- Intel: status cleared once per block; each unit is the program
// command and the data at the unit, then status polled at the unit.
bool intelBeginProgram(uint32_t blockStart) { return command(blockStart, 0x50); }

template <uint8_t Unit>
bool intelProgramUnit(uint32_t offset, uint32_t value) {
    return command(offset, 0x40) && writeFlash(offset, Unit, value);
}

PollResult intelWaitProgram(uint32_t offset, uint32_t) { return intelPoll(offset, kProgramBoundMs, 1); }

bool intelEraseBlock(uint32_t blockStart) {
    return command(blockStart, 0x50) && command(blockStart, 0x20) && command(blockStart, 0xD0);
}

PollResult intelWaitErase(uint32_t offset, bool wholeChip) {
    return intelPoll(offset, eraseBoundMs(wholeChip), 10);
}

bool intelReset() { return command(base(), 0xFF); }

constexpr CommandSet kAmd8{"8 bit AMD",          1,
                           amdBeginProgram,      amdProgramUnit<0xAAA, 0x555, 1>,
                           amdWaitProgram,    amdEraseBlock<0xAAA, 0x555, false>,
                           amdEraseChip<0xAAA, 0x555, false>, amdWaitErase,
                           amdReset};
constexpr CommandSet kAmd16{"16 bit AMD",        2,
                            amdBeginProgram,     amdProgramUnit<0xAAA, 0x554, 2>,
                            amdWaitProgram,   amdEraseBlock<0xAAA, 0x554, true>,
                            amdEraseChip<0xAAA, 0x554, true>, amdWaitErase,
                            amdReset};
// The Intel set has no chip erase: a whole-chip erase erases every block.
constexpr CommandSet kIntel8{"8 bit Intel", 1, intelBeginProgram, intelProgramUnit<1>, intelWaitProgram,
                             intelEraseBlock, nullptr, intelWaitErase, intelReset};
constexpr CommandSet kIntel16{"16 bit Intel", 2, intelBeginProgram, intelProgramUnit<2>, intelWaitProgram,
                              intelEraseBlock, nullptr, intelWaitErase, intelReset};

}  // namespace

std::span<const FlashPart> knownParts() { return sNonCfiFlashInfo; }

const CommandSet& commandSetFor(uint32_t algorithm, uint32_t busWidth) {
    if (algorithm == FLASH_ALGO_AMD) return busWidth ? kAmd16 : kAmd8;
    return busWidth ? kIntel16 : kIntel8;
}

}  // namespace flash_detail
