// Erase and program: block by block, read first, erase only what needs an
// erase, program only what differs, read back what changed.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "flash/flashInternal.h"

using namespace flash_detail;

namespace {

uint32_t unitValue(const uint8_t* p, uint8_t unit) { return unit == 2 ? (p[0] | p[1] << 8) : p[0]; }

}  // namespace

namespace flash_detail {

// The identified device at offset 0, capped to the window: 0 when none.
QuarnStatus availableFlashStep(uint32_t limit) {
    static const char* const fn = "flash_findAvailableFlash()";
    gFlashInfo.availableFlash = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (flash_findDeviceInfo(0) == STATUS_SUCCESS) {
            const uint64_t size = 1ull << gFlashInfo.deviceSize;
            gFlashInfo.availableFlash = static_cast<uint32_t>(std::min<uint64_t>(size, static_cast<uint64_t>(limit) + 1));
            return STATUS_SUCCESS;
        }
        logWarn(fn, attempt == 0 ? "Retrying due to the failure in finding flash information"
                                 : "Failure in finding flash information");
    }
    return STATUS_FAILURE;
}

QuarnStatus eraseRangeBounds(uint32_t limit, uint32_t startOffset, uint32_t length, uint64_t& end) {
    if (availableFlashStep(limit) != STATUS_SUCCESS || gFlashInfo.availableFlash == 0) {
        print("\n\nERROR: Erase size of 0x%x is greater than available flash of 0x%x size\n", length, 0u);
        return STATUS_FAILURE;
    }
    const uint32_t available = gFlashInfo.availableFlash;
    end = static_cast<uint64_t>(startOffset) + length;
    if (startOffset >= available || end > available) {
        // A length of the whole window (the chip libraries' "whole flash")
        // means up to the end of the flash; any other overrun is refused.
        if (startOffset >= available || length < limit) {
            print("\n\nERROR: Erase size of 0x%x is greater than available flash of 0x%x size\n", length,
                  available - std::min(available, startOffset));
            return STATUS_FAILURE;
        }
        end = available;
    }
    return STATUS_SUCCESS;
}

}  // namespace flash_detail

namespace {

bool wholeDevice(uint32_t start, uint64_t end) {
    const uint64_t size = 1ull << gFlashInfo.deviceSize;
    return start == 0 && end >= size && gFlashInfo.availableFlash == size;
}

}  // namespace

void flash_detail::logReport(const char* fn) {
    const FlashOperationReport& r = engine().report;
    logInfo(fn, "Flash blocks: %u skipped, %u erased, %u programmed (%llu bytes programmed)", r.blocksSkipped,
            r.blocksErased, r.blocksProgrammed, static_cast<unsigned long long>(r.bytesProgrammed));
}

QuarnStatus flash_detail::eraseOneBlock(const CommandSet& cs, uint32_t blockStart) {
    static const char* const fn = "flash_eraseBlock()";
    if (!cs.eraseBlock(blockStart)) {
        print("\n\nERROR: Failed Erase Block on %s flash", cs.name);
    } else if (const PollResult r = cs.waitErase(blockStart, false); r != PollResult::Done) {
        print("\n\nERROR: Failed flash erase block on 0x%x address\n", blockStart);
        if (r == PollResult::Mismatch) logError(fn, "Block at 0x%x did not erase (protected?)", blockStart);
    } else {
        logInfo(fn, "FLASH Block = %ld erased successfully", static_cast<long>(gFlashInfo.currentBlock));
        return cs.reset() ? STATUS_SUCCESS : STATUS_FAILURE;
    }
    logError(fn, "FLASH block erase operation **** FAILED ****");
    cs.reset();
    return STATUS_FAILURE;
}

namespace {

QuarnStatus eraseWholeChip(const CommandSet& cs) {
    static const char* const fn = "flash_eraseChip()";
    if (cs.eraseChip() && cs.waitErase(gFlashInfo.baseFlashAddress, true) == PollResult::Done) {
        logInfo(fn, "FLASH chip erased successfully");
        return cs.reset() ? STATUS_SUCCESS : STATUS_FAILURE;
    }
    logError(fn, "FLASH chip erase operation **** FAILED ****");
    cs.reset();
    return STATUS_FAILURE;
}

// Programs every unit of `want` that differs from `have`; the caller has
// made sure no unit needs a bit set. Units outside the block-relative range
// [keepFrom, keepTo) go first: they hold bytes the caller asked to keep, so a
// part that fails later, inside the range, has already got them back.
QuarnStatus programUnits(const CommandSet& cs, uint32_t blockStart, std::span<const uint8_t> want,
                         std::span<const uint8_t> have, bool& programmed, std::size_t keepFrom = 0,
                         std::size_t keepTo = SIZE_MAX) {
    static const char* const fn = "flash_programBytes()";
    const uint8_t unit = cs.unitBytes;
    bool begun = false;
    auto programOne = [&](uint32_t i) {
        if (!begun) {
            if (!cs.beginProgram(blockStart)) return false;
            begun = true;
        }
        const uint32_t offset = blockStart + i;
        const uint32_t value = unitValue(want.data() + i, unit);
        if (!cs.programUnit(offset, value)) {
            print("\n\nERROR: Failed byte programming %s flash", cs.name);
            cs.reset();
            return false;
        }
        if (const PollResult r = cs.waitProgram(offset, value); r != PollResult::Done) {
            print("\n\nERROR: Failed flash program cycle at 0x%x\n", offset);
            logError(fn, "Program of 0x%x at 0x%x %s", value, offset,
                     r == PollResult::Mismatch ? "left other data (protected block?)" : "failed");
            cs.reset();
            return false;
        }
        engine().report.bytesProgrammed += unit;
        programmed = true;
        return true;
    };
    for (bool insidePass : {false, true}) {
        for (uint32_t i = 0; i + unit <= want.size(); i += unit) {
            const bool inside = i + unit > keepFrom && i < keepTo;
            if (inside != insidePass || std::memcmp(want.data() + i, have.data() + i, unit) == 0) continue;
            if (!programOne(i)) return STATUS_FAILURE;
        }
    }
    if (begun && !cs.reset()) return STATUS_FAILURE;
    return STATUS_SUCCESS;
}

// Reads the block back: every byte must be what was wanted.
QuarnStatus verifyBlock(uint32_t blockStart, std::span<const uint8_t> want) {
    std::vector<uint8_t> back(want.size());
    if (!readFlashBytes(blockStart, back)) return STATUS_FAILURE;
    const auto diff = std::mismatch(want.begin(), want.end(), back.begin());
    if (diff.first == want.end()) return STATUS_SUCCESS;
    const uint32_t at = blockStart + static_cast<uint32_t>(diff.first - want.begin());
    print("\n\nERROR: Flash verify failed at offset 0x%x: read 0x%02x, expected 0x%02x\n", at, *diff.second,
          *diff.first);
    logError("flash_verify()", "Read back 0x%02x at 0x%x, expected 0x%02x", *diff.second, at, *diff.first);
    return STATUS_FAILURE;
}

bool needsErase(std::span<const uint8_t> have, std::span<const uint8_t> want) {
    for (std::size_t i = 0; i < want.size(); ++i) {
        if ((have[i] & want[i]) != want[i]) return true;
    }
    return false;
}

// Before a block with bytes to keep is erased on a 16-bit part: one unit
// inside the range (which is about to be erased anyway) is programmed to
// 0x0000 and must read back so. An interface that moves a 2-byte write as
// two byte writes reaches the part as two bus cycles, and the part programs
// only the first byte lane; erasing the block would then lose the kept bytes
// that could never be programmed back. The probe fails the operation
// before anything outside the range has changed. Once per operation; a
// range whose units all have a zero high byte cannot tell and is not probed.
QuarnStatus wordProgramProbe(const CommandSet& cs, uint32_t blockStart, std::span<const uint8_t> have,
                             std::span<const uint8_t> want, std::size_t rangeFrom, std::size_t rangeTo) {
    static const char* const fn = "flash_programBytes()";
    Engine& e = engine();
    if (cs.unitBytes != 2 || e.wordProgramProven) return STATUS_SUCCESS;
    bool keeps = false;
    for (std::size_t i = 0; i < want.size() && !keeps; ++i) {
        keeps = (i < rangeFrom || i >= rangeTo) && want[i] != 0xFF;
    }
    if (!keeps) return STATUS_SUCCESS;
    const std::size_t first = (rangeFrom + 1) & ~std::size_t{1};
    for (std::size_t i = first; i + 2 <= rangeTo; i += 2) {
        if (have[i + 1] == 0) continue;
        const uint32_t offset = blockStart + static_cast<uint32_t>(i);
        bool ok = cs.beginProgram(blockStart) && cs.programUnit(offset, 0) &&
                  cs.waitProgram(offset, 0) == PollResult::Done;
        cs.reset();
        uint32_t back = 0xFFFF;
        ok = ok && readFlash(offset, 2, back) && back == 0;
        if (!ok) {
            print("\n\nERROR: The %s flash cannot be programmed a 16-bit word at a time through this interface; "
                  "erasing the block at 0x%x would lose the bytes outside the range\n",
                  cs.name, blockStart);
            logError(fn, "Word program probe at 0x%x read back 0x%04x **** FAILED ****", offset, back);
            return STATUS_FAILURE;
        }
        e.wordProgramProven = true;
        return STATUS_SUCCESS;
    }
    logWarn(fn, "No unit in the range can show whether 16-bit words program whole **** WARNING ****");
    return STATUS_SUCCESS;
}

// Brings the located block to `want`, given what it holds now.
QuarnStatus settleBlock(const CommandSet& cs, uint32_t blockStart, std::span<const uint8_t> have,
                        std::span<const uint8_t> want, std::size_t rangeFrom, std::size_t rangeTo) {
    FlashOperationReport& report = engine().report;
    if (std::equal(want.begin(), want.end(), have.begin())) {
        ++report.blocksSkipped;
        return STATUS_SUCCESS;
    }
    std::vector<uint8_t> erased;
    if (needsErase(have, want)) {
        if (wordProgramProbe(cs, blockStart, have, want, rangeFrom, rangeTo) != STATUS_SUCCESS) return STATUS_FAILURE;
        if (eraseOneBlock(cs, blockStart) != STATUS_SUCCESS) return STATUS_FAILURE;
        ++report.blocksErased;
        erased.assign(want.size(), 0xFF);
        have = erased;
    }
    bool programmed = false;
    if (programUnits(cs, blockStart, want, have, programmed, rangeFrom, rangeTo) != STATUS_SUCCESS) {
        print("\n\nERROR: Failed programming flash at address 0x%x\n", blockStart);
        return STATUS_FAILURE;
    }
    if (programmed) ++report.blocksProgrammed;
    return verifyBlock(blockStart, want);
}

// Walks [start, end) block by block. `data` (the bytes for the range) or,
// without it, erased bytes are what the range should hold; bytes of the first
// and last block outside the range stay as they are.
QuarnStatus processRange(const CommandSet& cs, uint32_t start, uint64_t end, const uint8_t* data,
                         Progress& progress) {
    uint64_t at = start;
    while (at < end) {
        if (locate(static_cast<uint32_t>(at)) != STATUS_SUCCESS) return STATUS_FAILURE;
        const uint32_t blockStart = gFlashInfo.currentBlockStart;
        const uint32_t blockSize = gFlashInfo.blockSize;
        const uint64_t blockEnd = static_cast<uint64_t>(blockStart) + blockSize;
        const uint64_t hi = std::min(end, blockEnd);
        std::vector<uint8_t> have(blockSize);
        if (!readFlashBytes(blockStart, have)) return STATUS_FAILURE;
        std::vector<uint8_t> want = have;
        const std::size_t from = static_cast<std::size_t>(at - blockStart);
        const std::size_t count = static_cast<std::size_t>(hi - at);
        if (data != nullptr) {
            std::memcpy(want.data() + from, data + (at - start), count);
        } else {
            std::memset(want.data() + from, 0xFF, count);
        }
        if (settleBlock(cs, blockStart, have, want, from, from + count) != STATUS_SUCCESS) return STATUS_FAILURE;
        at = hi;
        progress.reached(at - start);
    }
    return STATUS_SUCCESS;
}

// Whole-chip download: when every block needs an erase, one chip erase and
// then the units; otherwise the block walk does less.
QuarnStatus downloadWholeChip(const CommandSet& cs, uint64_t end, const uint8_t* data, Progress& progress,
                              bool& done) {
    done = false;
    if (cs.eraseChip == nullptr) return STATUS_SUCCESS;
    for (uint64_t at = 0; at < end;) {
        if (locate(static_cast<uint32_t>(at)) != STATUS_SUCCESS) return STATUS_FAILURE;
        std::vector<uint8_t> have(gFlashInfo.blockSize);
        if (!readFlashBytes(gFlashInfo.currentBlockStart, have)) return STATUS_FAILURE;
        if (!needsErase(have, std::span<const uint8_t>(data + at, have.size()))) return STATUS_SUCCESS;
        at += have.size();
    }
    if (eraseWholeChip(cs) != STATUS_SUCCESS) {
        print("\n\nERROR: Failed erasing complete chip");
        return STATUS_FAILURE;
    }
    logInfo("flash_performDownloading()", "Flash erase chip done");
    logInfo("flash_performDownloading()", "Entering Program block");
    FlashOperationReport& report = engine().report;
    for (uint64_t at = 0; at < end;) {
        if (locate(static_cast<uint32_t>(at)) != STATUS_SUCCESS) return STATUS_FAILURE;
        const uint32_t blockStart = gFlashInfo.currentBlockStart;
        const std::span<const uint8_t> want(data + at, gFlashInfo.blockSize);
        const std::vector<uint8_t> erased(want.size(), 0xFF);
        ++report.blocksErased;
        bool programmed = false;
        if (programUnits(cs, blockStart, want, erased, programmed) != STATUS_SUCCESS) {
            print("\n\nERROR: Failed programming flash at address 0x%x\n", blockStart);
            return STATUS_FAILURE;
        }
        if (programmed) ++report.blocksProgrammed;
        if (verifyBlock(blockStart, want) != STATUS_SUCCESS) return STATUS_FAILURE;
        at += want.size();
        progress.reached(at);
    }
    logInfo("flash_performDownloading()", "Program block done");
    done = true;
    return STATUS_SUCCESS;
}


}  // namespace

QuarnStatus flash_performErasing(QuarnInstance* owner, uint32_t windowBase, uint32_t startOffset, uint32_t length,
                                 uint32_t limit) {
    static const char* const fn = "flash_performErasing()";
    engine().report = FlashOperationReport{};
    engine().wordProgramProven = false;
    setup(owner, windowBase);
    if (limit == 0 || length == 0 || windowBase == 0 || owner == nullptr) return STATUS_FAILURE;
    if (measureBusWidth() != STATUS_SUCCESS) return STATUS_FAILURE;
    uint64_t end = 0;
    if (eraseRangeBounds(limit, startOffset, length, end) != STATUS_SUCCESS) return STATUS_FAILURE;
    OperationMark mark;
    const CommandSet& cs = commandSetFor(gFlashInfo.flashAlgorithm, gFlashInfo.busWidth);
    if (locate(startOffset) != STATUS_SUCCESS) {
        print("\n\nERROR: Failed flash init in erase operation at address 0x%x\n", startOffset);
        return STATUS_FAILURE;
    }
    flash_displayStructure();
    QuarnStatus rc = STATUS_SUCCESS;
    if (wholeDevice(startOffset, end) && cs.eraseChip != nullptr) {
        rc = eraseWholeChip(cs);
        if (rc != STATUS_SUCCESS) {
            print("\n\nERROR: Failed erasing chip in erase operation");
        } else {
            // Read back: a protected or failing block shows here.
            std::vector<uint8_t> blank;
            for (uint64_t at = 0; at < end && rc == STATUS_SUCCESS;) {
                if (locate(static_cast<uint32_t>(at)) != STATUS_SUCCESS) return STATUS_FAILURE;
                blank.assign(gFlashInfo.blockSize, 0xFF);
                ++engine().report.blocksErased;
                rc = verifyBlock(gFlashInfo.currentBlockStart, blank);
                at += blank.size();
            }
        }
    } else {
        Progress progress(end - startOffset, 25);
        rc = processRange(cs, startOffset, end, nullptr, progress);
        progress.reached(end - startOffset);
    }
    logReport(fn);
    return rc;
}

QuarnStatus flash_performDownloading(QuarnInstance* owner, uint32_t windowBase, uint32_t startOffset,
                                     uint32_t length, const uint8_t* data, uint32_t limit, uint8_t wholeChip) {
    static const char* const fn = "flash_performDownloading()";
    engine().report = FlashOperationReport{};
    engine().wordProgramProven = false;
    setup(owner, windowBase);
    if (limit == 0 || length == 0 || windowBase == 0 || data == nullptr || owner == nullptr) return STATUS_FAILURE;
    if (measureBusWidth() != STATUS_SUCCESS) return STATUS_FAILURE;
    if (availableFlashStep(limit) != STATUS_SUCCESS || gFlashInfo.availableFlash == 0) {
        print("\n\nERROR: Download size of 0x%x is greater than available flash of 0x%x size\n", length, 0u);
        return STATUS_FAILURE;
    }
    const uint32_t available = gFlashInfo.availableFlash;
    const uint64_t end = static_cast<uint64_t>(startOffset) + length;
    if (end > available) {
        print("\n\nERROR: Download size of 0x%x is greater than available flash of 0x%x size\n", length,
              available - std::min(available, startOffset));
        return STATUS_DATA_EXCEEDS_FLASH;
    }
    OperationMark mark;
    const CommandSet& cs = commandSetFor(gFlashInfo.flashAlgorithm, gFlashInfo.busWidth);
    if (locate(startOffset) != STATUS_SUCCESS) {
        print("\n\nERROR: Failed flash init at offset 0x%x\n", startOffset);
        return STATUS_FAILURE;
    }
    flash_displayStructure();
    Progress progress(length, (length + 8191) / 8192);
    QuarnStatus rc = STATUS_SUCCESS;
    bool done = false;
    // A chip erase only when the data covers the whole chip: anything less
    // would lose the bytes outside the range.
    if (wholeChip && wholeDevice(startOffset, end)) rc = downloadWholeChip(cs, end, data, progress, done);
    if (rc == STATUS_SUCCESS && !done) rc = processRange(cs, startOffset, end, data, progress);
    logReport(fn);
    return rc;
}
