// What the debug-serial consoles reach on the chip: its bus (registers,
// internal RAM, the flash window), the flash part for the bootstrap's
// programming command, its identity and its processor restarts. The consoles
// do not know the emulated expander; an adapter (expanderConsoleChip.h) binds
// them to it, so the serial door shares the chip the in-band and Ethernet
// paths use. Every call is made with the device's lock held.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace sim {
class ScsiTarget;
}

namespace sim::serial {

class ConsoleChip {
public:
    virtual ~ConsoleChip() = default;

    // One bus access (width 1, 2 or 4, naturally aligned). A write also lets
    // the chip act on what it did (reset, processor stop or start). False on
    // a bus error.
    virtual bool read(uint32_t address, uint8_t width, uint32_t& value) = 0;
    virtual bool write(uint32_t address, uint8_t width, uint32_t value) = 0;

    // Programs bytes into the flash part at a flash offset, as the part's
    // own program operation does (bits only clear). False when the range
    // lies outside the part or a cell did not take the data.
    virtual bool programFlash(uint32_t offset, std::span<const uint8_t> data) = 0;

    // The clock the flash part's operations take their time on, in
    // microseconds (the program's clock as the port sees it); an empty one
    // gives the part back its own.
    virtual void setPartClock(std::function<uint64_t()> nowUs) { (void)nowUs; }

    virtual uint16_t deviceId() const = 0;
    virtual uint8_t revision() const = 0;
    // Counts the chip's resets (power-on is 1): a console that sees it change
    // starts again from its power-on state. Asking lets a watchdog whose
    // count has run out reset the chip first.
    virtual uint64_t resetCount() = 0;

    // Called when the processor starts again, with the boot address register
    // and the internal RAM as they are. It returns true when the processor
    // runs a program from RAM (the firmware in flash then stays down).
    using StartHandler = std::function<bool(uint32_t bootAddress, std::span<const uint8_t> internalRam)>;
    virtual void onProcessorStart(StartHandler handler) = 0;

    // What the running firmware's console works with (a chip without
    // firmware has none of it). True while the firmware runs.
    virtual bool firmwareRunning() { return false; }
    // One of the firmware's own buffer commands (the 10-byte READ BUFFER or
    // WRITE BUFFER block the other interfaces carry), so that the console
    // reads and writes flash, pages and memory by the same rules. False when
    // the firmware refuses it; `dataIn` holds what a read answered.
    virtual bool bufferCommand(std::span<const uint8_t> cdb, std::span<const uint8_t> dataOut,
                               std::vector<uint8_t>& dataIn) {
        (void)cdb;
        (void)dataOut;
        dataIn.clear();
        return false;
    }
    // The Ethernet settings the firmware uses, when it has any.
    struct IpSettings {
        std::array<uint8_t, 4> address{};
        std::array<uint8_t, 4> mask{};
        std::array<uint8_t, 4> gateway{};
        bool dhcp = false;
    };
    virtual std::optional<IpSettings> ipSettings() { return std::nullopt; }
};

// The console chip of a hosted device's target, or nullptr when the device
// has no debug serial port (a disk, or a build without the emulated
// expander).
std::unique_ptr<ConsoleChip> consoleChipFor(ScsiTarget& target);

}  // namespace sim::serial
