// The "down" command. Its executor is not in this build yet: the interface
// is opened like for every command, then the run says so.
#include "clparser.h"
#include "executors.h"

QuarnStatus executeDownloadCmd(uint32_t subIndex) { return runUnavailableCommand(CMD_DOWN, subIndex, "executeDownloadCmd"); }
