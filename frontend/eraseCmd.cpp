// The "erase" command: erases a flash region (firmware, manufacturing,
// configuration, log, boot record) or the whole flash, after telling the
// operator what the region holds and asking.

#include "clparser.h"
#include "executors.h"
#include "imageCheck.h"
#include "messages.h"
#include "osal/osalTime.h"
#include "regionCommand.h"
#include "run.h"
#include "setReset.h"

namespace {

// Erases one region of an expander's flash, or all of it, and can reset the expander afterwards.
// executeEraseCmd bounds the sub-command index and hands its row to runErase, which settles the
// region from the command line, opens the expander, looks at what the region holds, asks, erases
// and resets, in that order. The look at the content only informs: an invalid or empty region
// prints a warning and the run goes on to the question. The device handle, the expander list and
// the progress switch are shared through gInstance.
constexpr const char* kExecutor = "executeEraseCmd";
constexpr const char* kAbort = "Erase operation aborted by user\n";
// Time a background erase gets before the reset; too short a wait could let the reset interrupt
// it.
constexpr uint32_t kCliResetWaitMs = 5000;

// The order must match the rows of cmdList[CMD_ERASE].subCmds, because the row index is cast
// straight to this type. Log has to stay last: executeEraseCmd uses it as the upper bound.
enum class EraseSub : uint32_t { Flash, Fw, Mfg, Rmboot, Cfg, Log };

// Hands the status back unchanged, so a caller can report and return in one statement.
QuarnStatus eraseFailed(QuarnStatus status) {
    reportError(kExecutor, "Erase Failed.\n");
    return status;
}

// The first match wins. The named regions come before the index test because a command typed
// without a number also has index 0 and would otherwise get the boot text. The boot record takes
// no number, so it falls through to the last line; a firmware region of another class with index 2
// gets the general question.
const char* question(EraseSub sub, uint32_t regionClass, uint32_t regionIndex) {
    if (sub == EraseSub::Flash) return "Are you sure you want to erase the entire flash?(y/n):";
    if (sub == EraseSub::Fw && regionClass == REGION_FW_BACKUP)
        return "Are you sure you want to erase Backup Firmware region?(y/n):";
    if (sub == EraseSub::Mfg && regionClass == REGION_MFG_ACTIVE)
        return "Are you sure you want to erase Active Manufacturing region?(y/n):";
    if (sub == EraseSub::Cfg && regionClass == REGION_CFG_ACTIVE)
        return "This feature is not currently supported by Firmware.\nIt can cause utility to hang up.\nAre you sure "
               "you want to erase Active Configuration region?(y/n):";
    if (sub == EraseSub::Log && regionClass == REGION_LOG) return "Are you sure you want to erase Active Log region?(y/n):";
    if (regionIndex != 0) return "Are you sure you want to erase the Region?(y/n):";
    return "You are about to erase firmware Boot region.\nAre you sure you want to erase Firmware Boot Region?(y/n):";
}

// None silences the "Pre-validating" output, but runErase still passes it to checkRegionContent.
ContentKind contentKind(EraseSub sub, bool numbered) {
    switch (sub) {
    case EraseSub::Fw: return ContentKind::Firmware;
    case EraseSub::Mfg: return ContentKind::Manufacturing;
    case EraseSub::Cfg: return ContentKind::Configuration;
    case EraseSub::Log: return numbered ? ContentKind::Log : ContentKind::None;
    default: return ContentKind::None;
    }
}

QuarnStatus runErase(EraseSub sub, const CmdEntry& row) {
    const bool takesNumber = sub == EraseSub::Fw || sub == EraseSub::Mfg || sub == EraseSub::Cfg || sub == EraseSub::Log;
    const char* number = takesNumber ? commandArgument(row, 0) : nullptr;
    const uint32_t type = gClParser.interfaceType;

    const uint32_t regionClass = getRegion(CMD_ERASE, row.name, number);
    if (regionClass > REGION_MFG_PAGES) {
        logError(kExecutor, "Invalid Region Id specified");
        return STATUS_INVALID_COMMAND_LINE;
    }
    uint32_t regionIndex = 0;
    // Without a number the index stays 0, and regionClass alone tells the regions apart.
    if (number != nullptr && !readRegionNumber(number, regionIndex)) return eraseFailed(invalidRegionIndex(kExecutor));
    if (takesNumber && number == nullptr) {
        // Whether the number may be left out depends on the interface, so this is settled before
        // anything is opened.
        const bool required = sub == EraseSub::Cfg
                                  ? type <= INTERFACE_ETHERNET
                                  : type == INTERFACE_SERIAL || type == INTERFACE_CLI || type == INTERFACE_PARALLEL;
        if (required) return eraseFailed(regionNotFound(kExecutor));
    }

    QuarnStatus opened = STATUS_SUCCESS;
    const QuarnStatus attached =
        openAttachedExpander(kExecutor, "No Expander seems to be attached to the Host machine", opened);
    if (attached != STATUS_SUCCESS) return attached;
    const uint32_t family = gInstance.expanderList->familyCode;
    // This limit depends on the attached expander, so it can be tested only after the open, unlike
    // the number's syntax above.
    if (regionIndexBeyondExpander(number, regionIndex)) return eraseFailed(invalidRegionIndex(kExecutor));
    // Missing firmware or unread dynamic regions do not stop the run here, so a flash without
    // working firmware can still be erased.
    if (opened != STATUS_SUCCESS && opened != STATUS_DYNAMIC_REGIONS_FAILED && opened != STATUS_NO_VALID_FIRMWARE)
        return opened;

    // What the region holds now.
    const bool modernFamily = family >= FAMILY_OSTREL && family <= FAMILY_SKIV;
    // Stays NotChecked with -n or on other families, and then no verdict is printed.
    RegionContent state = RegionContent::NotChecked;
    Region* region = nullptr;
    if (!(gClParser.flags & OPT_NOVERIFY) && modernFamily) {
        gInstance.showProgress = 1;
        const ContentKind kind = contentKind(sub, number != nullptr);
        if (kind != ContentKind::None) {
            printText("Pre-validating.");
            showText(".");
        }
        region = findRegion(regionClass, regionIndex);
        if (region == nullptr) {
            gInstance.showProgress = 0;
            return eraseFailed(STATUS_INVALID_COMMAND_LINE);
        }
        state = checkRegionContent(kind, region);
        gInstance.showProgress = 0;
        if (kind != ContentKind::None) printText("\n");
    } else if (family == FAMILY_TOLM && (sub == EraseSub::Fw || sub == EraseSub::Mfg || sub == EraseSub::Cfg)) {
        printText("Warning: Pre-Validation before erase is currently not supported for TOLM.\n");
    }
    if (modernFamily) {
        switch (state) {
        case RegionContent::Valid: printText("Pre-Validation of image is successful.\n\n"); break;
        case RegionContent::Invalid:
            logWarn(kExecutor, "Pre-Validation of image has failed");
            printText("Warning: Pre-Validation of image has failed.\n\n");
            break;
        case RegionContent::Empty:
            logWarn(kExecutor, "Pre-Validation of image has failed since region is empty.");
            printText("Warning: Pre-Validation of image has failed since region is empty.\n\n");
            break;
        case RegionContent::NotChecked: break;
        }
    }
    // -f is stricter than -y and is tested first, so it also decides when both are given. If the
    // open returned STATUS_NO_VALID_FIRMWARE, -f ends the run with that status, while -y goes on
    // to erase.
    if (gClParser.flags & OPT_FORCE) {
        if (opened != STATUS_SUCCESS) return opened;
    } else if (!(gClParser.flags & OPT_YES)) {
        const QuarnStatus answer = getConfirmation(question(sub, regionClass, regionIndex), kAbort, 1);
        if (answer != STATUS_SUCCESS) return answer;
    }

    logInfo(kExecutor, "%s", "");
    // Still null when the content check was skipped; otherwise the region found there is reused.
    if (region == nullptr) region = findRegion(regionClass, regionIndex);
    if (region == nullptr) return eraseFailed(STATUS_FAILURE);
    gInstance.showProgress = 1;
    showText("Erasing Region.");
    QuarnStatus status = quarn_eraseRegion(gInstance.handle, region);
    if (gInstance.showProgress) showText(".");
    gInstance.showProgress = 0;
    printText("\n");
    if (status == STATUS_SUCCESS) {
        printText("Erase Successful.\n\n");
    } else {
        displayQuarnStatus(status);
        eraseFailed(status);
    }

    // The reset follows a failed erase too, but its result counts only when the erase succeeded,
    // so it cannot hide the erase's own error.
    if (gClParser.flags & (OPT_RESETCHIP | OPT_WDRESET)) {
        // The smart CLI firmware finishes its erase in the background.
        if (type == INTERFACE_CLI) osal_sleepMs(kCliResetWaitMs);
        const QuarnStatus reset = resetAfterCommand();
        if (status == STATUS_SUCCESS) status = reset;
    }
    return status;
}

}  // namespace

QuarnStatus executeEraseCmd(uint32_t subIndex) {
    // Must come before the cast and the table access: Log is 5, so 6 and above are refused.
    if (subIndex > static_cast<uint32_t>(EraseSub::Log)) return STATUS_INVALID_COMMAND_LINE;
    FunctionLog log(kExecutor);
    return runErase(static_cast<EraseSub>(subIndex), cmdList[CMD_ERASE].subCmds[subIndex]);
}
