#include "sim/serial/expanderConsoleChip.h"

namespace sim::serial {

namespace {
constexpr uint32_t kBootAddressRegister = 0x43C00004;
}

ExpanderConsoleChip::ExpanderConsoleChip(std::shared_ptr<Expander> expander) : expander_(std::move(expander)) {}

// The expander may outlive this object through its other owners, so the hook is removed to keep it
// from calling a console that has gone.
ExpanderConsoleChip::~ExpanderConsoleChip() { expander_->setProcessorStartHook({}); }

bool ExpanderConsoleChip::read(uint32_t address, uint8_t width, uint32_t& value) {
    expander_->runWatchdog();
    return expander_->chip().bus().read(address, width, value);
}

bool ExpanderConsoleChip::write(uint32_t address, uint8_t width, uint32_t value) {
    expander_->runWatchdog();
    const bool ok = expander_->chip().bus().write(address, width, value);
    // The monitor writes the bus directly: the chip's reset and processor
    // start and stop take effect once the access is done.
    expander_->applyChipEvents();
    return ok;
}

bool ExpanderConsoleChip::programFlash(uint32_t offset, std::span<const uint8_t> data) {
    // The part's own faults (a locked block, a cell that will not program, a
    // part stuck busy) fail the programming as they fail any other path.
    return expander_->flash().programBytes(offset, data) == NorFlash::Result::Ok;
}

void ExpanderConsoleChip::setPartClock(std::function<uint64_t()> nowUs) {
    expander_->flash().setClock(std::move(nowUs));
}

uint16_t ExpanderConsoleChip::deviceId() const { return expander_->config().identity.deviceId; }

uint8_t ExpanderConsoleChip::revision() const { return expander_->config().identity.revision; }

uint64_t ExpanderConsoleChip::resetCount() {
    expander_->runWatchdog();
    return expander_->bootCount();
}

void ExpanderConsoleChip::onProcessorStart(StartHandler handler) {
    // An empty handler removes the hook; wrapping it instead would throw std::bad_function_call at
    // the next start.
    if (!handler) {
        expander_->setProcessorStartHook({});
        return;
    }
    // A raw pointer, because a shared one held in the expander's own hook would keep the expander
    // alive for good.
    Expander* expander = expander_.get();
    expander_->setProcessorStartHook([expander, handler = std::move(handler)] {
        Chip& chip = expander->chip();
        return handler(chip.registerValue(kBootAddressRegister), chip.internalRam());
    });
}

bool ExpanderConsoleChip::firmwareRunning() {
    expander_->runWatchdog();
    return expander_->running();
}

bool ExpanderConsoleChip::bufferCommand(std::span<const uint8_t> cdb, std::span<const uint8_t> dataOut,
                                        std::vector<uint8_t>& dataIn) {
    CommandOutcome outcome = expander_->bufferCommand(cdb, dataOut);
    dataIn = std::move(outcome.data);
    return outcome.isGood();
}

std::optional<ConsoleChip::IpSettings> ExpanderConsoleChip::ipSettings() {
    const std::optional<EthernetSettings> e = expander_->ethernet();
    if (!e) return std::nullopt;
    return IpSettings{e->current, e->mask, e->gateway, e->dhcp};
}

}  // namespace sim::serial
