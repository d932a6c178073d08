#include "sim/serial/gen3Console.h"

#include "sim/serial/bootstrapImage.h"

namespace sim::serial {

Gen3Console::Gen3Console(ConsoleChip& chip, const SerialFaults& faults) : chip_(chip), faults_(faults) {
    resetsSeen_ = chip_.resetCount();
    chip_.onProcessorStart(
        [this](uint32_t bootAddress, std::span<const uint8_t> ram) { return processorStarted(bootAddress, ram); });
}

Gen3Console::~Gen3Console() { chip_.onProcessorStart({}); }

void Gen3Console::powerOn() {
    program_ = Program::Monitor;
    baud_ = kMonitorBaud;
    request_.clear();
    bootState_ = BootState::Idle;
    answerFirstByte_ = false;
}

void Gen3Console::followResets() {
    const uint64_t now = chip_.resetCount();
    if (now == resetsSeen_) return;
    resetsSeen_ = now;
    powerOn();
}

bool Gen3Console::processorStarted(uint32_t bootAddress, std::span<const uint8_t> ram) {
    // Booting from flash runs the firmware; the port stays with the monitor.
    if (bootAddress != 0) return false;
    // The processor runs whatever RAM holds. Only the project's bootstrap
    // takes the port; anything else (a ramdebug image) leaves it to the
    // resident monitor.
    if (isGen3Bootstrap(ram)) {
        program_ = Program::Bootstrap;
        baud_ = kBootstrapBaud;
        request_.clear();
        bootState_ = BootState::Idle;
        answerFirstByte_ = false;
    }
    return true;
}

void Gen3Console::emit(std::vector<ConsoleOutput>& out, std::vector<uint8_t> bytes) {
    if (bytes.empty()) return;
    out.push_back(ConsoleOutput{baud_, std::move(bytes)});
}

void Gen3Console::receive(uint8_t byte, std::vector<ConsoleOutput>& out) {
    if (poweredOff_) return;
    if (program_ == Program::Monitor) {
        monitorByte(byte, out);
    } else {
        bootstrapByte(byte, out);
    }
}

void Gen3Console::noise() {
    request_.clear();
    bootState_ = BootState::Idle;
}

}  // namespace sim::serial
