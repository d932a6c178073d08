// Cost of writing an image with the flash engine, in bus transfers per KiB
// as the emulated flash part counts them (reads of array data, writes,
// status polls), next to the plain algorithm: every block in the range read,
// erased and programmed unit by unit with the full command sequence, a
// status poll and a reset per unit.
//
//   fresh   the image into erased flash
//   same    the same image again
//   oneBlk  an image that differs from the flash in one block
//
// The numbers are counters, not times; the run is deterministic.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "flash/flash.h"
#include "flashTestBus.h"
#include "osal/osalTime.h"
#include "sim/model/norPartTable.h"

namespace {

using flashtest::EmulatedFlashBus;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kImageBytes = 0x40000;  // 256 KiB at flash offset 0

// The seed is constant, so each call gives the same bytes. The fill turns the first 0x1000 bytes
// of each 0x4000 into 0xFF: 16 runs, 64 KiB of the 256.
Bytes makeImage() {
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes image(kImageBytes);
    for (auto& b : image) b = static_cast<uint8_t>(byte(rng));
    // A quarter of an image is typically erased padding.
    for (uint32_t at = 0; at < kImageBytes; at += 0x4000) std::fill(image.begin() + at, image.begin() + at + 0x1000, 0xFF);
    return image;
}

// ---- The plain algorithm, through the same memory slots.
class Plain {
public:
    explicit Plain(EmulatedFlashBus& bus) : bus_(bus), part_(bus.flash().part()) {}

    // The image must hold at least kImageBytes bytes. Each step is the size of the block just
    // done, so blocks of unequal size work.
    bool download(const Bytes& image) {
        const uint32_t unit = part_.wideBus() ? 2 : 1;
        for (uint32_t block = 0; block < kImageBytes;) {
            const uint32_t size = blockSizeAt(block);
            Bytes buffer(size);
            // Read before the erase, because the image may end inside the block: with a 0x80000
            // block at 0, the copy replaces the first 0x40000 bytes and the rest go back as read.
            if (!read(block, buffer.data(), size)) return false;
            std::copy(image.begin() + block, image.begin() + std::min(kImageBytes, block + size), buffer.begin());
            if (!eraseBlock(block)) return false;
            for (uint32_t i = 0; i < size; i += unit) {
                // Low byte first: 0x34, 0x12 become 0x1234, and write() splits the value in the
                // same order.
                const uint32_t v = unit == 2 ? (buffer[i] | buffer[i + 1] << 8) : buffer[i];
                if (!programUnit(block + i, v, unit)) return false;
            }
            block += size;
        }
        return true;
    }

private:
    bool amd() const { return part_.commandSet == sim::NorCommandSet::Amd; }
    uint8_t width() const { return part_.wideBus() ? 2 : 1; }
    // Byte offsets: on a 16-bit bus the second unlock address is word 0x2AA, hence 0x554.
    uint32_t unlock2() const { return part_.wideBus() ? 0x554 : 0x555; }
    uint32_t blockSizeAt(uint32_t offset) const {
        return bus_.flash().blocks()[bus_.flash().blockIndexAt(offset)].size;
    }
    // Needs gRegion filled beforehand, which run() does through flash_retriveFlashType().
    bool write(uint32_t offset, uint32_t value, uint8_t w) {
        const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), 0, 0};
        return bus_.owner()->quarn_ial_downloadRegion(bus_.owner()->ialHandle, &gRegion, flashtest::kWindow + offset,
                                                      w, nullptr, b) == STATUS_SUCCESS;
    }
    bool read(uint32_t offset, uint8_t* out, uint32_t n) {
        return bus_.owner()->quarn_ial_uploadRegion(bus_.owner()->ialHandle, &gRegion, flashtest::kWindow + offset,
                                                    n, nullptr, out) == STATUS_SUCCESS;
    }
    bool cmd(uint32_t offset, uint8_t c) { return write(offset, c, width()); }
    uint8_t readByte(uint32_t offset) {
        uint8_t b = 0;
        read(offset, &b, 1);
        return b;
    }
    // Bit 6 flips on each read while the part is busy, so two successive reads that agree in it
    // mean the operation has ended: 0x40 then 0x00 polls on, 0x00 again returns true. The bound
    // makes a part that never settles a failure.
    bool toggleDone(uint32_t offset) {
        uint8_t prev = readByte(offset);
        for (int i = 0; i < 0x400001; ++i) {
            const uint8_t cur = readByte(offset);
            if (((prev ^ cur) & 0x40) == 0) return true;
            prev = cur;
        }
        return false;
    }
    // 0x70 switches reads to the status register. Bit 7 means ready, and the other bits must then
    // be clear: 0x80 succeeds, 0xA0 has ended with an error and returns false.
    bool intelDone(uint32_t offset) {
        cmd(0, 0x70);
        for (int i = 0; i < 0x400001; ++i) {
            const uint8_t s = readByte(offset);
            if (s & 0x80) return (s & 0x7F) == 0;
        }
        return false;
    }
    bool eraseBlock(uint32_t block) {
        if (amd()) {
            const bool ok = cmd(0xAAA, 0xAA) && cmd(unlock2(), 0x55) && cmd(0xAAA, 0x80) && cmd(0xAAA, 0xAA) &&
                            cmd(unlock2(), 0x55) && cmd(block, 0x30) && toggleDone(block);
            // The reset stands on the left of && so that it is sent even after a failed erase.
            return cmd(0, 0xF0) && ok;
        }
        // 0x50 clears the status register, so old error bits cannot fail this erase. The closing
        // 0xFF restores array reads; without it the next block read would return status.
        const bool ok = cmd(0, 0xFF) && cmd(0, 0x50) && cmd(0, 0xFF) && cmd(block, 0x20) && cmd(block, 0xD0) &&
                        intelDone(block);
        return cmd(0, 0xFF) && ok;
    }
    // Programming only clears bits, so the block must be erased first. One unit takes five writes
    // with the Amd commands, counting the reset, and seven with the others, plus the polls.
    bool programUnit(uint32_t at, uint32_t v, uint8_t unit) {
        if (amd()) {
            const bool ok = cmd(0xAAA, 0xAA) && cmd(unlock2(), 0x55) && cmd(0xAAA, 0xA0) && write(at, v, unit) &&
                            toggleDone(at);
            return cmd(0, 0xF0) && ok;
        }
        const bool ok = cmd(0, 0xFF) && cmd(0, 0x50) && cmd(0, 0xFF) && cmd(at, 0x40) && write(at, v, unit) &&
                        intelDone(at);
        return cmd(0, 0xFF) && ok;
    }

    EmulatedFlashBus& bus_;
    const sim::NorPartRow& part_;
};

enum Scenario { Fresh, Same, OneBlock };

void run(benchmark::State& state, const char* partName, Scenario scenario, bool plain) {
    OsalVirtualClock clock;
    OsalScopedClock scope(clock);
    const Bytes image = makeImage();
    sim::NorFlash::Result loaded{};
    for (auto _ : state) {
        state.PauseTiming();
        EmulatedFlashBus bus(*sim::norPartByName(partName));
        Bytes start(bus.flash().size(), 0xFF);
        if (scenario != Fresh) std::copy(image.begin(), image.end(), start.begin());
        // Offset 0x21234 lies outside the 0xFF runs (the nearest is 0x20000 to 0x20FFF), and the
        // XOR with a nonzero value changes the byte, so exactly one block differs.
        if (scenario == OneBlock) start[0x21234] ^= 0x5A;
        loaded = bus.flash().load(start);
        // The engine's memory region record, for the plain algorithm too.
        int type = 0;
        // Comes before clearBusCounts() so that the transfers of the identification stay out of
        // the figures.
        flash_retriveFlashType(bus.owner(), flashtest::kWindow, &type);
        bus.flash().clearBusCounts();
        state.ResumeTiming();
        const bool ok = plain ? Plain(bus).download(image)
                              : flash_performDownloading(bus.owner(), flashtest::kWindow, 0, kImageBytes, image.data(),
                                                         flashtest::kLimit, 0) == STATUS_SUCCESS;
        state.PauseTiming();
        const auto cells = bus.flash().contents();
        if (!ok || loaded != sim::NorFlash::Result::Ok || !std::equal(image.begin(), image.end(), cells.begin())) {
            state.SkipWithError("the image is not in flash");
        }
        // 256 here, so the counters are averages over the image.
        const double kib = kImageBytes / 1024.0;
        const sim::NorBusCounts& c = bus.flash().busCounts();
        state.counters["reads/KiB"] = c.reads / kib;
        state.counters["writes/KiB"] = c.writes / kib;
        state.counters["polls/KiB"] = c.polls / kib;
        state.counters["transfers/KiB"] = c.total() / kib;
        state.ResumeTiming();
    }
}

// One iteration is enough because the counts do not vary. The last line has no semicolon; the use
// supplies it.
#define FLASH_BENCH(part, id)                                                                          \
    BENCHMARK_CAPTURE(run, id##_fresh_engine, part, Fresh, false)->Iterations(1);                      \
    BENCHMARK_CAPTURE(run, id##_fresh_plain, part, Fresh, true)->Iterations(1);                        \
    BENCHMARK_CAPTURE(run, id##_same_engine, part, Same, false)->Iterations(1);                        \
    BENCHMARK_CAPTURE(run, id##_same_plain, part, Same, true)->Iterations(1);                          \
    BENCHMARK_CAPTURE(run, id##_oneBlk_engine, part, OneBlock, false)->Iterations(1);                  \
    BENCHMARK_CAPTURE(run, id##_oneBlk_plain, part, OneBlock, true)->Iterations(1)

FLASH_BENCH("amd16-4m", amd16);
FLASH_BENCH("amd-bb-1m", amd8);
FLASH_BENCH("intel-1m", intel8);
FLASH_BENCH("intel16-8m", intel16);

}  // namespace

BENCHMARK_MAIN();
