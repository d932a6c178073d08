// The six command executors, one per verb. Each takes the index of the
// chosen sub-command and returns the run's status.
#pragma once

#include <cstdint>

#include "quarn/quarnStatus.h"

QuarnStatus executeSetCmd(uint32_t subIndex);
QuarnStatus executeDownloadCmd(uint32_t subIndex);
QuarnStatus executeEraseCmd(uint32_t subIndex);
QuarnStatus executeGetCmd(uint32_t subIndex);
QuarnStatus executeResetCmd(uint32_t subIndex);
QuarnStatus executeUpCmd(uint32_t subIndex);

// Runs a command whose executor is not in this build: opens the interface
// like every command and, when that worked, says the command is not
// available and returns STATUS_NOT_APPLICABLE.
QuarnStatus runUnavailableCommand(int32_t verb, uint32_t subIndex, const char* function);
