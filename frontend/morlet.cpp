// The run from command line to exit status.
#include "morlet.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "clparser.h"
#include "executors.h"
#include "messages.h"
#include "run.h"

namespace {

// Carries a run from its arguments to an exit status. morletMain resets the shared state, parses
// the command line, refuses combinations that make no sense, dispatches the verb to its executor,
// then closes the device handle and finally the log. finishStandardOutput takes the resulting
// status afterwards and turns a success into a failure if the output could not be written.
constexpr uint16_t kFlagsRefusedWithDecode =
    OPT_XML | OPT_YES | OPT_FORCE | OPT_NOVERIFY | OPT_RESETCHIP | OPT_WDRESET;

void closeLog() {
    messageLog(MORLET_MODULE, LOG_INFO, 1, "main", DEST_LOG, "Exit.\n");
    messageLog(MORLET_MODULE, LOG_INFO, 0, nullptr, DEST_LOG, "%s", "");
    if (gClParser.flags & OPT_LOG) quarn_closeLogger();
}

QuarnStatus refuseCommandLine() {
    printText("Invalid Option check -h for help.\n");
    logError("main", "Invalid Option check -h for help.\n");
    closeLog();
    return STATUS_INVALID_COMMAND_LINE;
}

QuarnStatus dispatch(int32_t verb, uint32_t sub) {
    switch (verb) {
    case CMD_SET: return executeSetCmd(sub);
    case CMD_DOWN: return executeDownloadCmd(sub);
    case CMD_ERASE: return executeEraseCmd(sub);
    case CMD_GET: return executeGetCmd(sub);
    case CMD_RESET: return executeResetCmd(sub);
    case CMD_UP: return executeUpCmd(sub);
    default: return STATUS_INVALID_COMMAND_LINE;
    }
}

}  // namespace

int morletMain(int argc, char** argv) {
    resetRun();
    const QuarnStatus parsed = parseCommandLine(argc, argv);
    if (parsed == STATUS_LOG_CREATION_FAILED) {
        printText("Invalid Option check -h for help.\n");
        return static_cast<int>(STATUS_INVALID_COMMAND_LINE);
    }
    if (parsed != STATUS_SUCCESS) return static_cast<int>(refuseCommandLine());

    if (gClParser.interfaceType == INTERFACE_DECODE && !(gClParser.flags & OPT_HELP)) {
        const bool getLog = gClParser.cmdIndex == CMD_GET && cmdList[CMD_GET].selected == GET_LOG;
        if (!getLog || (gClParser.flags & kFlagsRefusedWithDecode) != 0)
            return static_cast<int>(refuseCommandLine());
    }
    if (gClParser.flags & OPT_HELP) {
        closeLog();
        return static_cast<int>(STATUS_SUCCESS);
    }

    const int32_t verb = gClParser.cmdIndex;
    if (verb < 0 || static_cast<size_t>(verb) >= CMD_COUNT) return static_cast<int>(refuseCommandLine());
    const uint32_t sub = cmdList[verb].selected;
    gSharedVars.cmdIndex = static_cast<uint32_t>(verb);
    gSharedVars.subCmdIndex = sub;
    QuarnStatus status = dispatch(verb, sub);

    if (gInstance.expanderList != nullptr && status != STATUS_SUCCESS && !gDisplayStatusFlag)
        displayQuarnStatus(status);
    cleanBrisel();
    if (gInstance.handle != nullptr) {
        const QuarnStatus closed = quarn_close(gInstance.handle);
        gInstance.handle = nullptr;
        if (closed != STATUS_SUCCESS) {
            // The command's own failure stays what the run reports.
            if (status == STATUS_SUCCESS) status = closed;
            reportError("main", "Falied to close quarn instance.\n");
            if (!gDisplayStatusFlag) displayQuarnStatus(closed);
        }
    }
    closeLog();
    return static_cast<int>(status);
}

int finishStandardOutput(int status) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int flushError = errno;
    // ferror catches a write that failed earlier, even if this last flush had nothing left to
    // write and succeeded.
    if (flushed && !std::ferror(stdout)) return status;
    // The first recorded error is preferred, since the last flush may have left errno at 0.
    const int error = firstOutputError() != 0 ? firstOutputError() : flushError;
    std::fprintf(stderr, "Trivane: writing standard output failed%s%s\n", error != 0 ? ": " : "",
                 error != 0 ? std::strerror(error) : "");
    // A command that already failed keeps its own status.
    return status == static_cast<int>(STATUS_SUCCESS) ? static_cast<int>(STATUS_FAILURE) : status;
}
