// The banner and the usage text.
#pragma once

#include "quarn/quarnStatus.h"

// The lines printed before the program acts on a command line.
void printBanner();

// Prints the complete usage (topic nullptr) and returns 0, or the usage of
// one option, interface or command and returns 4132; a topic that is not
// in the table prints an error and returns 4134.
QuarnStatus help(const char* topic);
