// How serial settings become terminal attributes, apart from applying them,
// so the exact attributes can be checked where the device cannot show them
// (a pseudo-terminal keeps 8 data bits and no parity whatever is asked).
#pragma once

#include <termios.h>

#include <cstdint>

#include "osalCom.h"

// Builds raw-mode attributes for `params` from scratch, keeping only the
// control characters and line discipline of `current`; reads return what has
// arrived, waiting at most `readTimeoutTenths` for the first byte. 0, or -2
// for a setting out of range (`out` untouched).
int osal_serialBuildAttributes(const SerialParams* params, const termios* current, uint8_t readTimeoutTenths,
                               termios* out);
