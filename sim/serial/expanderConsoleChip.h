// The debug-serial consoles' view of an emulated expander: the chip's bus,
// its flash part, its identity, and the processor restarts the firmware
// personality reports. The caller holds the device's lock around every call.
#pragma once

#include <memory>

#include "sim/model/expander.h"
#include "sim/serial/consoleChip.h"

namespace sim::serial {

class ExpanderConsoleChip : public ConsoleChip {
public:
    explicit ExpanderConsoleChip(std::shared_ptr<Expander> expander);
    ~ExpanderConsoleChip() override;
    ExpanderConsoleChip(const ExpanderConsoleChip&) = delete;
    ExpanderConsoleChip& operator=(const ExpanderConsoleChip&) = delete;

    bool read(uint32_t address, uint8_t width, uint32_t& value) override;
    bool write(uint32_t address, uint8_t width, uint32_t value) override;
    bool programFlash(uint32_t offset, std::span<const uint8_t> data) override;
    void setPartClock(std::function<uint64_t()> nowUs) override;
    uint16_t deviceId() const override;
    uint8_t revision() const override;
    uint64_t resetCount() override;
    void onProcessorStart(StartHandler handler) override;
    bool firmwareRunning() override;
    bool bufferCommand(std::span<const uint8_t> cdb, std::span<const uint8_t> dataOut,
                       std::vector<uint8_t>& dataIn) override;
    std::optional<IpSettings> ipSettings() override;

private:
    std::shared_ptr<Expander> expander_;
};

}  // namespace sim::serial
