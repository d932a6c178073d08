// get log and get trace: the firmware's log and trace buffers read from a
// running expander, and a saved log decoded from a file (-d).
#pragma once

#include <cstdint>

#include "quarn/quarnStatus.h"

// `index` is the row of `log` in the get table; its argument, when given, asks
// for the firmware's own text form of the log. In the decode-file run the
// file named with -d is decoded instead. Returns 0 or a status.
QuarnStatus getLog(uint32_t index);

// Returns 0, a status, 1 (a record naming no string) or -1 as a status (a
// malformed buffer).
QuarnStatus getTrace(uint32_t index);

// Decodes a saved log a piece at a time, however large. Returns 0, 1 (no
// entry in it, or not a whole number of entries), 4136 (cannot be opened) or
// 25 (a read failed).
QuarnStatus decodeLogFile(const char* path);
