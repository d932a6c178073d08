// Erase and program through an interface that programs erased flash itself
// (a bootstrap's flash command) and reads in blocks, over a line where every
// byte read costs as much time as a byte written. The engine sends the erase
// commands; the interface moves the data in bulk.
//
// Per block: a few small samples of the range decide whether the block may
// already hold what is wanted. Only then is the whole block read (and left
// alone when it matches); otherwise only the bytes outside the range are
// read. A block whose part of the range is to end up erased is erased
// without being read. Otherwise the block is erased, its kept bytes are
// programmed back at once and read back, and then the range is programmed,
// erased stretches skipped. A firmware image's first bytes (its branch and
// signature words) can be held back: their block is erased before any
// other, and they are programmed after everything else.
#include <algorithm>
#include <cstring>
#include <vector>

#include "flash/flashInternal.h"

using namespace flash_detail;

namespace {

// Samples: this many pieces of this many bytes spread over the range's part
// of a block; a part no longer than all of them together is read whole.
constexpr uint32_t kSamplePieces = 4;
constexpr uint32_t kSampleBytes = 64;
// Erased stretches are skipped in steps of the interface's flash request.
constexpr uint32_t kProgramStep = 1024;

bool allErased(std::span<const uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; });
}

uint32_t alignUp(uint32_t v, uint32_t unit) { return (v + unit - 1) / unit * unit; }
uint32_t alignDown(uint32_t v, uint32_t unit) { return v / unit * unit; }

// The flash region record the interface's flash command is asked through.
class BulkProgrammer {
public:
    explicit BulkProgrammer(uint32_t windowBase) {
        region_.regionClass = REGION_FLASH;
        region_.bufferId = 0xC0;
        region_.baseAddress = windowBase;
        region_.size = 0xFFFFFFFFu - windowBase;
        const bool amd = gFlashInfo.flashAlgorithm == FLASH_ALGO_AMD;
        const int type = gFlashInfo.busWidth ? (amd ? FLASH_TYPE_AMD_16 : FLASH_TYPE_INTEL_16)
                                             : (amd ? FLASH_TYPE_AMD_8 : FLASH_TYPE_INTEL_8);
        region_.flashType = static_cast<uint32_t>(type);
    }

    // Programs `bytes` at flash offset `offset` as one request of the
    // interface. 27 when the interface cannot program the flash itself.
    QuarnStatus program(uint32_t offset, std::span<const uint8_t> bytes) {
        Engine& e = engine();
        if (bytes.empty()) return STATUS_SUCCESS;
        if (e.owner == nullptr || e.owner->quarn_ial_downloadRegion == nullptr) return STATUS_FAILURE;
        const QuarnStatus rc = e.owner->quarn_ial_downloadRegion(
            e.ialHandle, &region_, offset, static_cast<uint32_t>(bytes.size()), nullptr, bytes.data());
        if (rc == STATUS_SUCCESS) e.report.bytesProgrammed += bytes.size();
        return rc;
    }

    // Programs erased flash at `offset` with `bytes`, leaving out steps that
    // are erased already; neighbouring steps go as one request.
    QuarnStatus programErased(uint32_t offset, std::span<const uint8_t> bytes, bool& programmed) {
        std::size_t run = 0, runLength = 0;
        auto flush = [&] {
            if (runLength == 0) return STATUS_SUCCESS;
            const QuarnStatus rc = program(offset + static_cast<uint32_t>(run), bytes.subspan(run, runLength));
            if (rc == STATUS_SUCCESS) programmed = true;
            runLength = 0;
            return rc;
        };
        for (std::size_t at = 0; at < bytes.size(); at += kProgramStep) {
            const std::size_t n = std::min<std::size_t>(kProgramStep, bytes.size() - at);
            if (allErased(bytes.subspan(at, n))) {
                if (const QuarnStatus rc = flush(); rc != STATUS_SUCCESS) return rc;
                continue;
            }
            if (runLength == 0) run = at;
            runLength += n;
        }
        return flush();
    }

private:
    Region region_{};
};

// The sample pieces, block-relative, of the range part [from, from + count).
std::vector<std::pair<uint32_t, uint32_t>> samplePieces(uint32_t from, uint32_t count) {
    if (count <= 2 * kSamplePieces * kSampleBytes) return {{from, count}};
    std::vector<std::pair<uint32_t, uint32_t>> pieces;
    for (uint32_t i = 0; i < kSamplePieces; ++i) {
        const uint32_t at = from + alignDown(static_cast<uint32_t>(uint64_t{count} * i / kSamplePieces), 4);
        pieces.emplace_back(at, std::min(kSampleBytes, from + count - at));
    }
    return pieces;
}

// True when every sample of the block reads as `want` (block-relative);
// false also when a read fails (`failed` set).
bool samplesMatch(uint32_t blockStart, std::span<const uint8_t> want,
                  const std::vector<std::pair<uint32_t, uint32_t>>& pieces, bool& failed) {
    std::vector<uint8_t> got;
    for (const auto& [at, n] : pieces) {
        got.resize(n);
        if (!readFlashBytes(blockStart + at, got)) {
            failed = true;
            return false;
        }
        if (!std::equal(got.begin(), got.end(), want.begin() + at)) return false;
    }
    return true;
}

// Reads [from, to) of the block into `into` (block-relative).
bool readPart(uint32_t blockStart, std::vector<uint8_t>& into, uint32_t from, uint32_t to) {
    if (from >= to) return true;
    return readFlashBytes(blockStart + from, std::span<uint8_t>(into.data() + from, to - from));
}

// Reads [from, to) back and compares it with `want` (block-relative).
QuarnStatus verifyPart(uint32_t blockStart, std::span<const uint8_t> want, uint32_t from, uint32_t to) {
    if (from >= to) return STATUS_SUCCESS;
    std::vector<uint8_t> back(to - from);
    if (!readFlashBytes(blockStart + from, back)) return STATUS_FAILURE;
    const auto diff = std::mismatch(back.begin(), back.end(), want.begin() + from);
    if (diff.first == back.end()) return STATUS_SUCCESS;
    const uint32_t at = blockStart + from + static_cast<uint32_t>(diff.first - back.begin());
    print("\n\nERROR: Flash verify failed at offset 0x%x: read 0x%02x, expected 0x%02x\n", at, *diff.first,
          *diff.second);
    logError("flash_verify()", "Read back 0x%02x at 0x%x, expected 0x%02x", *diff.first, at, *diff.second);
    return STATUS_FAILURE;
}

// What one block of the range should hold: `final` the finished content,
// `first` the same with the held bytes still erased.
struct BlockJob {
    uint32_t start;
    uint32_t size;
    uint32_t from;   // the range's part of the block: [from, to)
    uint32_t to;
    std::vector<uint8_t> final;
    std::vector<uint8_t> first;
};

// Brings one block to its content; `skipped` tells that it already held it.
// `mayHold`: its samples matched, so the whole block is read and compared
// first.
QuarnStatus writeBlock(const CommandSet& cs, BulkProgrammer& bulk, BlockJob& job, bool mayHold, bool& skipped) {
    FlashOperationReport& report = engine().report;
    skipped = false;
    const auto pieces = samplePieces(job.from, job.to - job.from);
    // `have` holds what was read: the whole block when the samples matched,
    // else only the kept bytes.
    std::vector<uint8_t> have(job.size, 0xFF);
    const bool eraseOnly = allErased(std::span<const uint8_t>(job.final).subspan(job.from, job.to - job.from));
    if (mayHold) {
        if (!readPart(job.start, have, 0, job.size)) return STATUS_FAILURE;
        if (have == job.final) {
            ++report.blocksSkipped;
            skipped = true;
            return STATUS_SUCCESS;
        }
    } else if (!readPart(job.start, have, 0, job.from) || !readPart(job.start, have, job.to, job.size)) {
        return STATUS_FAILURE;
    }
    std::copy(have.begin(), have.begin() + job.from, job.first.begin());
    std::copy(have.begin() + job.to, have.end(), job.first.begin() + job.to);
    std::copy(have.begin(), have.begin() + job.from, job.final.begin());
    std::copy(have.begin() + job.to, have.end(), job.final.begin() + job.to);

    if (eraseOneBlock(cs, job.start) != STATUS_SUCCESS) {
        print("\n\nERROR: Failed erasing block on chip");
        return STATUS_FAILURE;
    }
    ++report.blocksErased;
    // The kept bytes first, in whole programming units (a unit shared with
    // the range takes the range's byte), and read back before anything else
    // is sent: until then they exist only here.
    const uint32_t unit = cs.unitBytes;
    const uint32_t head = std::min(alignUp(job.from, unit), job.size);
    const uint32_t tail = std::max(head, alignDown(job.to, unit));
    const std::span<const uint8_t> first(job.first);
    bool programmed = false;
    QuarnStatus rc = bulk.programErased(job.start, first.first(head), programmed);
    if (rc == STATUS_SUCCESS) rc = bulk.programErased(job.start + tail, first.subspan(tail), programmed);
    if (rc == STATUS_SUCCESS) rc = verifyPart(job.start, job.final, 0, job.from);
    if (rc == STATUS_SUCCESS) rc = verifyPart(job.start, job.final, job.to, job.size);
    if (rc != STATUS_SUCCESS) {
        print("\n\nERROR: Failed programming back the bytes kept at 0x%x\n", job.start);
        return STATUS_FAILURE;
    }
    rc = bulk.programErased(job.start + head, first.subspan(head, tail - head), programmed);
    if (rc != STATUS_SUCCESS) {
        print("\n\nERROR: Failed programming flash at address 0x%x\n", job.start + head);
        return STATUS_FAILURE;
    }
    if (programmed) ++report.blocksProgrammed;
    if (eraseOnly) {
        // Nothing was programmed in the range: the samples show the erase
        // took (a block the part would not erase keeps its data).
        for (const auto& [at, n] : pieces) {
            if (verifyPart(job.start, job.final, at, at + n) != STATUS_SUCCESS) return STATUS_FAILURE;
        }
    }
    return STATUS_SUCCESS;
}

// Whether the interface programs the flash itself: the unit at `offset` is
// read and programmed with what it holds, which changes no cell. 0 yes; 27
// no; anything else a failure.
QuarnStatus probeInterface(BulkProgrammer& bulk, uint32_t offset, uint32_t unit) {
    std::vector<uint8_t> cell(unit);
    const uint32_t at = alignDown(offset, unit);
    if (!readFlashBytes(at, cell)) return STATUS_FAILURE;
    const uint64_t before = engine().report.bytesProgrammed;
    const QuarnStatus rc = bulk.program(at, cell);
    engine().report.bytesProgrammed = before;
    return rc;
}

// The unit-by-unit engine for an interface that moves memory only: the
// range with its data and erased tail, the held bytes last.
QuarnStatus writeByUnits(QuarnInstance* owner, uint32_t windowBase, uint32_t start, uint64_t end,
                         const uint8_t* data, uint32_t dataLength, uint32_t heldBytes, uint32_t limit) {
    const uint32_t length = static_cast<uint32_t>(end - start);
    if (dataLength == 0) return flash_performErasing(owner, windowBase, start, length, limit);
    std::vector<uint8_t> body(length, 0xFF);
    std::copy_n(data, dataLength, body.begin());
    std::fill_n(body.begin(), heldBytes, 0xFF);
    const uint8_t whole = start == 0 && end >= (1ull << gFlashInfo.deviceSize) ? 1 : 0;
    QuarnStatus rc = flash_performDownloading(owner, windowBase, start, length, body.data(), limit, whole);
    if (rc == STATUS_SUCCESS && heldBytes != 0)
        rc = flash_performDownloading(owner, windowBase, start, heldBytes, data, limit, 0);
    return rc;
}

}  // namespace

QuarnStatus flash_performBulkWriting(QuarnInstance* owner, uint32_t windowBase, uint32_t startOffset,
                                     uint32_t length, const uint8_t* data, uint32_t dataLength, uint32_t heldBytes,
                                     uint32_t limit) {
    static const char* const fn = "flash_performBulkWriting()";
    engine().report = FlashOperationReport{};
    setup(owner, windowBase);
    if (limit == 0 || length == 0 || windowBase == 0 || owner == nullptr || (dataLength != 0 && data == nullptr) ||
        heldBytes > dataLength)
        return STATUS_FAILURE;
    if (measureBusWidth() != STATUS_SUCCESS) return STATUS_FAILURE;
    uint64_t end = 0;
    if (eraseRangeBounds(limit, startOffset, length, end) != STATUS_SUCCESS) return STATUS_FAILURE;
    if (uint64_t{startOffset} + dataLength > end) {
        print("\n\nERROR: Download size of 0x%x is greater than available flash of 0x%x size\n", dataLength,
              static_cast<uint32_t>(end - startOffset));
        return STATUS_DATA_EXCEEDS_FLASH;
    }
    const CommandSet& cs = commandSetFor(gFlashInfo.flashAlgorithm, gFlashInfo.busWidth);
    BulkProgrammer bulk(windowBase);
    QuarnStatus rc = probeInterface(bulk, startOffset, cs.unitBytes);
    if (rc == STATUS_LOW_LEVEL_FLASH_REQUIRED) {
        logInfo(fn, "The interface moves memory only: programming unit by unit");
        return writeByUnits(owner, windowBase, startOffset, end, data, dataLength, heldBytes, limit);
    }
    if (rc != STATUS_SUCCESS) return rc;

    OperationMark mark;
    if (locate(startOffset) != STATUS_SUCCESS) {
        print("\n\nERROR: Failed flash init at offset 0x%x\n", startOffset);
        return STATUS_FAILURE;
    }
    flash_displayStructure();
    const uint64_t total = end - startOffset;
    Progress progress(total, dataLength != 0 ? static_cast<uint32_t>((total + 8191) / 8192) : 25);
    // The order of the walk: the samples of every block with data first
    // (reads only); then the blocks holding held bytes, erased and
    // programmed but for those bytes before anything else is erased or
    // programmed, so that an image's old branch and signature words never
    // stand over a changed or erased body; then the blocks that are only to
    // be erased, erased at once (proving them erased would mean reading all
    // of them, which takes the line far longer than an erase takes the
    // part); then the blocks whose samples differ; then those whose samples
    // match, read whole and left alone when they hold the data. Those reads
    // come after every erase, so what they read is still what the flash
    // holds when it is verified.
    enum class Kind { Held, EraseOnly, Differs, MayHold };
    std::vector<Kind> kinds;
    auto jobAt = [&](uint64_t at, BlockJob& job, uint64_t& hi) {
        if (locate(static_cast<uint32_t>(at)) != STATUS_SUCCESS) return false;
        job.start = gFlashInfo.currentBlockStart;
        job.size = gFlashInfo.blockSize;
        hi = std::min<uint64_t>(end, uint64_t{job.start} + job.size);
        job.from = static_cast<uint32_t>(at - job.start);
        job.to = static_cast<uint32_t>(hi - job.start);
        job.final.assign(job.size, 0xFF);
        const uint64_t rel = at - startOffset;  // range-relative start of this part
        if (rel < dataLength)
            std::copy_n(data + rel, std::min<uint64_t>(dataLength - rel, hi - at), job.final.begin() + job.from);
        job.first = job.final;
        if (rel < heldBytes)
            std::fill_n(job.first.begin() + job.from, std::min<uint64_t>(heldBytes - rel, hi - at), 0xFF);
        return true;
    };
    for (uint64_t at = startOffset, hi = 0; at < end; at = hi) {
        BlockJob job;
        if (!jobAt(at, job, hi)) return STATUS_FAILURE;
        const auto part = std::span<const uint8_t>(job.final).subspan(job.from, job.to - job.from);
        Kind kind = Kind::EraseOnly;
        if (at - startOffset < heldBytes) {
            kind = Kind::Held;
        } else if (!allErased(part)) {
            bool failed = false;
            kind = samplesMatch(job.start, job.final, samplePieces(job.from, job.to - job.from), failed) ? Kind::MayHold
                                                                                                       : Kind::Differs;
            if (failed) return STATUS_FAILURE;
        }
        kinds.push_back(kind);
    }
    uint64_t done = 0;
    for (const Kind pass : {Kind::Held, Kind::EraseOnly, Kind::Differs, Kind::MayHold}) {
        std::size_t index = 0;
        for (uint64_t at = startOffset, hi = 0; at < end && rc == STATUS_SUCCESS; at = hi, ++index) {
            BlockJob job;
            if (!jobAt(at, job, hi)) return STATUS_FAILURE;
            if (kinds[index] != pass) continue;
            bool skipped = false;
            rc = writeBlock(cs, bulk, job, pass == Kind::MayHold, skipped);
            done += hi - at;
            progress.reached(done);
        }
    }
    if (rc == STATUS_SUCCESS && heldBytes != 0) {
        logInfo(fn, "Programming the %u held bytes at 0x%x", heldBytes, startOffset);
        bool programmed = false;
        rc = bulk.programErased(startOffset, std::span<const uint8_t>(data, heldBytes), programmed);
        if (rc == STATUS_SUCCESS) {
            std::vector<uint8_t> back(heldBytes);
            if (!readFlashBytes(startOffset, back) || !std::equal(back.begin(), back.end(), data)) {
                print("\n\nERROR: Flash verify failed at offset 0x%x\n", startOffset);
                rc = STATUS_FAILURE;
            }
        }
    }
    logReport(fn);
    return rc;
}
