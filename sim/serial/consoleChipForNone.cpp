// Builds that host devices other than the emulated expander (the transport
// tests' own devices) have no debug serial consoles. trivane-sim links
// consoleChipForExpander.cpp instead, whose definition comes first.
#include "sim/serial/consoleChip.h"

namespace sim::serial {

std::unique_ptr<ConsoleChip> consoleChipFor(ScsiTarget&) { return nullptr; }

}  // namespace sim::serial
