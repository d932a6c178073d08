// Commands whose executor is not in this build yet.
#include "clparser.h"
#include "executors.h"
#include "messages.h"
#include "run.h"

// Opens the interface first, except for the decode type, and returns the open's status if that
// fails. Otherwise it names the command, with "?" for a sub-index past the row's count, and
// reports it as not applicable.
QuarnStatus runUnavailableCommand(int32_t verb, uint32_t subIndex, const char* function) {
    FunctionLog log(function);
    if (gInstance.interfaceType != INTERFACE_DECODE) {
        gInstance.showProgress = 1;
        const QuarnStatus opened = init();
        gInstance.showProgress = 0;
        if (opened != STATUS_SUCCESS) return opened;
    }
    const CmdEntry& row = cmdList[verb];
    const char* sub = subIndex < row.subCount ? row.subCmds[subIndex].name : "?";
    printText("The \"%s %s\" command is not available in this build.\n", row.name, sub);
    return STATUS_NOT_APPLICABLE;
}
