// What the region commands (down, up, erase) share on the way to a region:
// reading the words typed after the sub-command and the region number. They
// open the expander with openAttachedExpander (setReset.h).
#pragma once

#include <cstdint>

#include "clparser.h"
#include "quarn/quarnStatus.h"

// The n-th argument typed after the sub-command word, or nullptr.
const char* commandArgument(const CmdEntry& row, uint32_t n);

// True when `part` occurs in `text`, letters compared without case.
bool containsNoCase(const char* text, const char* part);

// A region number typed on the command line; false when it is not a plain
// decimal number that fits.
bool readRegionNumber(const char* text, uint32_t& value);

// "Region not found." with the hint that a region must be given; 3.
QuarnStatus regionNotFound(const char* function);

// "Invalid Region Index Provided."; 3.
QuarnStatus invalidRegionIndex(const char* function);

// True when a region number was typed (`number` set) and is larger than the
// highest one the expander reported.
bool regionIndexBeyondExpander(const char* number, uint32_t regionIndex);

// A down, up or erase of the boot record (rmboot) on an expander whose
// region list has no boot-record region (only some families keep one):
// says so and returns STATUS_INVALID_COMMAND_LINE. Any other command, or a
// run without a region list yet, gives STATUS_SUCCESS.
QuarnStatus refuseMissingBootRecord(const char* function);
