// The owner instance's memory slots backed by an emulated chip: a download or
// upload of the memory region at a chip address becomes naturally aligned
// bus accesses of up to 4 bytes on the chip's memory bus, as the firmware's
// memory buffer moves them. The engine sees an ordinary owner instance.
//
// In Transfers::DebugSerial mode a download moves as the debug serial
// library's memory write does: dwords while at least 4 bytes remain, single
// byte writes for the last 1 to 3, so a 2-byte write reaches the chip as two
// byte writes, low byte first; an upload of 1 to 3 bytes is that many byte
// reads (each its own bus cycle, so a status read twice shows DQ6 toggled).
//
// The part keeps time on the osal clock the engine's time-outs read (a test
// installs a virtual one), and every slot transfer takes kTransferUs on it,
// as a transfer through any interface takes time: a loop that polls without
// sleeping still sees the part finish.
//
// The chip's flash enable is set, as the chip library does before it hands
// the flash to the engine.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "quarn/quarnTypes.h"
#include "sim/model/chip.h"
#include "sim/model/norFlash.h"

namespace flashtest {

inline constexpr uint32_t kWindow = 0x10000000;
inline constexpr uint32_t kLimit = 0x03FFFFFF;
inline constexpr uint32_t kTransferUs = 100;

enum class Transfers { Aligned, DebugSerial };

class EmulatedFlashBus {
public:
    explicit EmulatedFlashBus(const sim::NorPartRow& part, Transfers transfers = Transfers::Aligned);
    ~EmulatedFlashBus();
    EmulatedFlashBus(const EmulatedFlashBus&) = delete;
    EmulatedFlashBus& operator=(const EmulatedFlashBus&) = delete;

    QuarnInstance* owner() { return &owner_; }
    sim::NorFlash& flash() { return *flash_; }
    sim::Chip& chip() { return *chip_; }
    std::vector<uint8_t> contents() const {
        return std::vector<uint8_t>(flash_->contents().begin(), flash_->contents().end());
    }
    // Progress steps the engine reported.
    unsigned progressSteps() const;
    // Makes every slot transfer after the next `n` fail (nullopt: none fails).
    void failTransfersAfter(uint64_t n) { failAfter_ = n; }
    uint64_t transfers() const { return transfers_; }
    // Chip bus writes the downloads became.
    uint64_t busWrites() const { return busWrites_; }

    // Slot transfers with the osal clock's time at their start, kept while
    // recording is on.
    struct Transfer {
        uint64_t atMs;
        bool write;
        uint32_t address;
        uint32_t length;
        uint32_t firstWord;  // the first bytes of the data, little-endian
    };
    void recordTransfers(bool on) { recording_ = on; }
    const std::vector<Transfer>& transferLog() const { return log_; }

private:
    static QuarnStatus download(void* handle, Region* region, uint32_t offset, uint32_t length, FILE* source,
                                const uint8_t* buffer);
    static QuarnStatus upload(void* handle, Region* region, uint32_t offset, uint32_t length, FILE* destination,
                              uint8_t* buffer);
    bool transferAllowed(bool write, uint32_t address, uint32_t length, const uint8_t* data);

    std::unique_ptr<sim::NorFlash> flash_;
    std::unique_ptr<sim::Chip> chip_;
    QuarnInstance owner_{};
    uint64_t transfers_ = 0;
    uint64_t failAfter_ = UINT64_MAX;
    Transfers mode_;
    uint64_t busWrites_ = 0;
    bool recording_ = false;
    std::vector<Transfer> log_;
};

}  // namespace flashtest
