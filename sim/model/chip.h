// One expander chip: its identity, its registers (from the family's register
// table), its memory records and the flash window, all on one memory bus.
// Register writes that reset or stop the chip are raised as events; the
// firmware personality acts on them once the command that caused them ends,
// as a real chip answers the request before the reset takes it down.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sim/model/chipDescription.h"
#include "sim/model/memoryBus.h"
#include "sim/model/norFlash.h"
#include "sim/model/topology.h"

namespace sim {

struct ChipIdentity {
    const ChipDescription* description = nullptr;
    uint16_t deviceId = 0;
    uint8_t revision = 0;
    uint64_t sasAddress = 0;
    bool ethernetConfigured = true;  // false: the management port is not set up
    Topology topology;               // what the phys reach, routing and zoning
};

enum class ChipEvent { ChipReset, WatchdogReset, ProcessorStopped, ProcessorStarted };

class PhySide;
class TableEngine;

class Chip {
public:
    // `identity.description` must be set and list `identity.deviceId`.
    Chip(const ChipIdentity& identity, NorFlash& flash);
    ~Chip();
    Chip(const Chip&) = delete;
    Chip& operator=(const Chip&) = delete;

    const ChipIdentity& identity() const { return identity_; }
    const ChipDescription& description() const { return *identity_.description; }
    MemoryBus& bus() { return bus_; }
    NorFlash& flash() { return flash_; }

    // All phys (virtual included) and the real ones.
    unsigned phyCount() const;
    unsigned realPhyCount() const { return phyCount() - 3; }

    // Registers and memory records back to their power-on values.
    void reset();
    bool processorRunning() const;

    // Events raised since the last call, in order.
    std::vector<ChipEvent> takeEvents();

    // Adds memory at an address (the phy, zoning and routing records grow the
    // map this way). The chip owns it.
    RamDevice* addRam(uint32_t base, uint32_t size, std::string name);

    // The count of the last watchdog write that enabled it (bits 30-0).
    uint32_t watchdogCount() const { return watchdogCount_; }

    // Current value of a register of the table (0 when there is none).
    uint32_t registerValue(uint32_t address) const;

    // The flash enable of the flash control register: write cycles reach
    // the flash part only while it is set.
    static constexpr uint32_t kFlashEnable = 0x00010000;
    bool flashWritesEnabled() const;

    // The processor's internal RAM, where a debug monitor loads programs
    // (a bootstrap, a ramdebug image) from address 0 upward. A reset clears it.
    static constexpr uint32_t kInternalRamBase = 0x00000000;
    static constexpr uint32_t kInternalRamSize = 0x00080000;
    std::span<const uint8_t> internalRam() const;

    // The phy records, masks and per-phy control blocks, and the table engine.
    PhySide& phys() { return *phySide_; }
    TableEngine& tables() { return *tables_; }

private:
    class RegisterSlot;
    class FlashWindow;
    friend class RegisterSlot;
    bool registerRead(std::size_t index, uint32_t& value) const;
    bool registerWrite(std::size_t index, uint32_t value, uint32_t laneMask, uint8_t width);
    uint32_t computedValue(const RegisterRow& recipe) const;
    void fillPhyRecords();

    ChipIdentity identity_;
    NorFlash& flash_;
    MemoryBus bus_;
    std::vector<uint32_t> registers_;
    std::vector<std::unique_ptr<RegisterSlot>> slots_;
    std::unique_ptr<FlashWindow> window_;
    std::vector<std::unique_ptr<RamDevice>> ram_;
    std::vector<RamDevice*> phyPages_;
    RamDevice* internalRam_ = nullptr;
    std::vector<ChipEvent> events_;
    uint32_t watchdogCount_ = 0;
    std::unique_ptr<PhySide> phySide_;
    std::unique_ptr<TableEngine> tables_;
};

}  // namespace sim
