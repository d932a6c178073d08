// The debug serial consoles of the emulated expander: linked into trivane-sim
// as an object, so it takes the place of the library's fallback.
#include "sim/model/scsiTargets.h"
#include "sim/serial/consoleChip.h"
#include "sim/serial/expanderConsoleChip.h"

namespace sim::serial {

std::unique_ptr<ConsoleChip> consoleChipFor(ScsiTarget& target) {
    std::shared_ptr<Expander> expander = expanderOf(target);
    if (!expander) return nullptr;
    return std::make_unique<ExpanderConsoleChip>(std::move(expander));
}

}  // namespace sim::serial
