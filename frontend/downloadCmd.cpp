// The "down" command. `down ram` loads a ramdebug image into the chip's RAM
// over the debug serial port and lets the interface library read it back;
// the flash sub-commands (fw, mfg, flash, rmboot) are not in this build yet:
// the interface is opened like for every command, then the run says so.
#include <cstdio>

#include "clparser.h"
#include "executors.h"
#include "messages.h"
#include "run.h"

namespace {

constexpr const char* kExecutor = "executeDownloadCmd";
constexpr uint32_t DOWN_RAM = 2;

// The n-th argument typed after the sub-command word, or nullptr.
const char* argument(const CmdEntry& row, uint32_t n) {
    return row.args != nullptr && n < row.argCount ? row.args[n] : nullptr;
}

// Owns the image file for the rest of the command.
struct ImageFile {
    FILE* file = nullptr;
    ~ImageFile() {
        if (file != nullptr) std::fclose(file);
    }
};

// The operator's go-ahead for a RAM load: -f goes on when the interface
// opened cleanly (or only needs the bootstrap's speed changed), -y goes on,
// otherwise the operator is asked.
QuarnStatus ramGoAhead(QuarnStatus opened) {
    if (gClParser.flags & OPT_FORCE)
        return opened == STATUS_SUCCESS || opened == STATUS_BAUD_CHANGE_REQUIRED ? STATUS_SUCCESS : opened;
    if (gClParser.flags & OPT_YES) return STATUS_SUCCESS;
    return getConfirmation("Are you sure to download file to expander?(y/n):", "Download operation aborted by user\n",
                           1);
}

QuarnStatus downloadRam(const CmdEntry& row) {
    // A RAM image goes through the chip's debug monitor, which only the
    // debug serial port reaches.
    if (gClParser.interfaceType != INTERFACE_SERIAL) {
        printText("\nERROR: This feature is supported only for debug serial interface i.e. -s option.\n");
        printText("Invalid Option check -h for help.\n");
        logError(kExecutor, "This feature is supported only for debug serial interface i.e. -s option");
        return STATUS_INVALID_COMMAND_LINE;
    }
    gInstance.interfaceType = INTERFACE_MONITOR;
    gSharedVars.ramdebugMode = 1;
    // The image replaces what runs in RAM; a reset afterwards would throw it away.
    if (gClParser.flags & (OPT_RESETCHIP | OPT_WDRESET)) {
        printText("\nERROR: Any kind of reset operation is not allowed with \"down ram\" command.\n\n");
        printText("Invalid Option check -h for help.\n");
        logError(kExecutor, "Any kind of reset operation is not allowed with \"down ram\" command");
        return STATUS_INVALID_COMMAND_LINE;
    }
    gInstance.showProgress = 1;
    const QuarnStatus opened = init();
    gInstance.showProgress = 0;
    if (opened != STATUS_SUCCESS && opened != STATUS_DYNAMIC_REGIONS_FAILED && opened != STATUS_NO_VALID_FIRMWARE &&
        opened != STATUS_BAUD_CHANGE_REQUIRED)
        return opened;
    const uint32_t baudChange = opened == STATUS_BAUD_CHANGE_REQUIRED ? 1 : 0;

    const char* fileName = argument(row, 0);
    ImageFile image;
    image.file = fileName != nullptr ? std::fopen(fileName, "rb") : nullptr;
    if (image.file == nullptr) {
        reportError(kExecutor, "File \"%s\" not found.\n", fileName != nullptr ? fileName : "");
        return STATUS_FILE_OPEN_FAILED;
    }
    const QuarnStatus goAhead = ramGoAhead(opened);
    if (goAhead != STATUS_SUCCESS) return goAhead;

    const uint8_t verify = (gClParser.flags & OPT_NOVERIFY) ? 0 : 1;
    gInstance.showProgress = 1;
    QuarnStatus status;
    {
        FunctionLog log("downloadRamdebug");
        status = quarn_downloadRamdebug(gInstance.handle, gInstance.interfaceArg.text, baudChange, image.file, verify);
    }
    gInstance.showProgress = 0;
    if (status != STATUS_SUCCESS) {
        displayQuarnStatus(status);
        reportError(kExecutor, "Download Failed.\n");
        return status;
    }
    if (verify) {
        printText("Post-Validation of image is successful.\n\n");
        printText("Download Successful.\n\n");
    }
    return STATUS_SUCCESS;
}

}  // namespace

QuarnStatus executeDownloadCmd(uint32_t subIndex) {
    if (subIndex != DOWN_RAM) return runUnavailableCommand(CMD_DOWN, subIndex, kExecutor);
    FunctionLog log(kExecutor);
    return downloadRam(cmdList[CMD_DOWN].subCmds[subIndex]);
}
