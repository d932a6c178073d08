// The chip's address space as the firmware and the debug monitors see it:
// every register and memory record lives at its address on one bus, behind a
// device that answers accesses of a given width. Every access made through
// the bus is recorded, so a test can tell exactly which reads and writes a
// command caused ("no write happened", "one 4-byte write to 0x43C00000").
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace sim {

// Something that answers bus accesses inside its mapped range. Offsets are
// relative to the start of the mapping; widths are 1, 2 or 4 bytes and the
// bus only passes naturally aligned accesses.
class BusDevice {
public:
    virtual ~BusDevice() = default;
    virtual bool read(uint32_t offset, uint8_t width, uint32_t& value) = 0;
    virtual bool write(uint32_t offset, uint8_t width, uint32_t value) = 0;
};

enum class AccessKind : uint8_t { Read, Write };

struct BusAccess {
    uint32_t address;
    uint8_t width;
    AccessKind kind;
    uint32_t value;  // value read or written
    bool ok;         // false: nothing answered, or the device refused
};

class MemoryBus {
public:
    // Maps [base, base + size) to `device` (not owned). Overlaps are refused.
    bool map(uint32_t base, uint32_t size, BusDevice& device, std::string name);

    // One access. False on a bus error: misaligned, unmapped, or refused by
    // the device. Recorded either way.
    bool read(uint32_t address, uint8_t width, uint32_t& value);
    bool write(uint32_t address, uint8_t width, uint32_t value);

    // True when every byte of [address, address + length) is mapped.
    bool mapped(uint32_t address, uint32_t length) const;
    // Name of the mapping that holds `address` ("" when none).
    std::string nameAt(uint32_t address) const;

    // The access record: the most recent accesses (a long-running emulator
    // keeps at most kRecordLimit of them; the totals count every access).
    static constexpr std::size_t kRecordLimit = 1 << 18;
    const std::vector<BusAccess>& accesses() const { return accesses_; }
    void clearAccesses() { accesses_.clear(); }
    uint64_t totalReads() const { return totalReads_; }
    uint64_t totalWrites() const { return totalWrites_; }
    std::size_t count(AccessKind kind) const;
    std::size_t count(AccessKind kind, uint32_t address, uint8_t width) const;

private:
    struct Mapping {
        uint32_t base;
        uint64_t end;  // one past the last byte
        BusDevice* device;
        std::string name;
    };
    const Mapping* find(uint32_t address) const;
    void record(uint32_t address, uint8_t width, AccessKind kind, uint32_t value, bool ok);

    std::map<uint32_t, Mapping> mappings_;  // by base
    std::vector<BusAccess> accesses_;
    uint64_t totalReads_ = 0;
    uint64_t totalWrites_ = 0;
};

// Plain memory: a byte array answering every width little-endian.
class RamDevice : public BusDevice {
public:
    explicit RamDevice(uint32_t size) : bytes_(size, 0) {}
    bool read(uint32_t offset, uint8_t width, uint32_t& value) override;
    bool write(uint32_t offset, uint8_t width, uint32_t value) override;
    std::span<uint8_t> bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace sim
