// What the set and reset executors share: the open and the Gen2 refusal
// (which down, up and erase use too), the reset that
// -r / -w ask for after a command, and the steps each command is made of.
#pragma once

#include <cstdint>
#include <vector>

#include "quarn/quarnStatus.h"

// 0 when the run's first expander is not a Gen2 one; else the messages and
// 4134.
QuarnStatus refuseGen2(const char* function);

// Opens the interface (progress shown while it opens) and refuses a run with
// no expander list (`noExpanderLog` logged; the open's status, or 3 when the
// open said 0) or with a Gen2 expander. `opened` is what the open said.
// 0 when the command may go on, else the status to end it with. The region
// commands (down, up, erase) open the same way.
QuarnStatus openAttachedExpander(const char* function, const char* noExpanderLog, QuarnStatus& opened);

// With -r or -w: the expander reset, whose status becomes the run's (it runs
// after a failed command too). Without: `status` unchanged.
QuarnStatus resetAfterCommandIfAsked(QuarnStatus status);

// Writes `words` (`bytes` = 4 x their count) at `address` of the memory
// region; a failure is shown and returned.
QuarnStatus setMemory(uint32_t address, uint32_t bytes, const std::vector<uint32_t>& words);

// quarn_setSmartCli; a failure is shown and returned.
QuarnStatus setSmartCli();

// Resets one phy, or with 511 every real phy the expander lists. 0 when
// every phy asked for was reset, else 1.
QuarnStatus resetPhy(uint32_t selector);

// Resets one phy and says so. 0 or 1.
QuarnStatus phyReset(uint32_t phyId);
