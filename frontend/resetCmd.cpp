// The "reset" command: one phy or every real phy (reset phy), or the whole
// expander (reset exp).
#include <cerrno>
#include <cstdlib>

#include "clparser.h"
#include "executors.h"
#include "messages.h"
#include "run.h"
#include "setReset.h"

namespace {

// Selects every real phy.
constexpr uint32_t kAllPhys = 511;
// Phy numbers the reset accepts are below this.
constexpr uint32_t kPhyLimit = 48;

// Either the force or the yes option is enough to skip the question.
bool confirmationWanted() { return (gClParser.flags & (OPT_FORCE | OPT_YES)) == 0; }

// The parser let only decimal digits through; a number too large for 32
// bits is just another phy number that does not exist.
uint32_t phySelector(const char* text) {
    // strtoull sets errno on overflow but does not clear it, so an old ERANGE would otherwise
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // Text such as "4294967296" becomes 0xFFFFFFFF instead of being cut to 0. That value is above
    // kPhyLimit and is not kAllPhys, so phyReset answers it with "Invalid Phy ID."
    if (errno == ERANGE || end == text || *end != '\0' || value > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(value);
}

// Reads the first expander without a null check, so call it after openAttachedExpander has
// succeeded, which guarantees the list.
QuarnStatus refuseTolmInband(const char* function) {
    if (gInstance.interfaceType != INTERFACE_INBAND || gInstance.expanderList->familyCode != FAMILY_TOLM)
        return STATUS_SUCCESS;
    logWarn(function, "This functionality is not supported in TOLM through SAS interface");
    printText("WARN: This functionality is not supported in TOLM through SAS interface");
    return STATUS_INVALID_COMMAND_LINE;
}

// Without a number the selector stays kAllPhys, except in-band, where a number is mandatory and
// the command is refused before the interface is opened.
QuarnStatus resetPhyCommand(const CmdEntry& row) {
    constexpr const char* fn = "executeResetCmd";
    const char* text = row.args != nullptr && row.argCount > 0 ? row.args[0] : nullptr;
    uint32_t selector = kAllPhys;
    if (text != nullptr) {
        selector = phySelector(text);
    } else if (gInstance.interfaceType == INTERFACE_INBAND) {
        reportError(fn, "Reset phy using INBAND interface Phy Id is mandatory\n");
        printText("Invalid Option check -h for help.");
        return STATUS_INVALID_COMMAND_LINE;
    }

    QuarnStatus opened = STATUS_SUCCESS;
    const QuarnStatus attached = openAttachedExpander(fn, "Unable To retrieve Expander List.\n", opened);
    if (attached != STATUS_SUCCESS) return attached;
    // Tested before the open status, so a switch is reported as unsupported even when the open
    // ended with another status.
    if (gInstance.expanderList->familyCode == FAMILY_OSTREL_SWITCH) return STATUS_UNSUPPORTED_ON_EXPANDER;
    // Stricter than the expander reset: missing dynamic regions or missing valid firmware also end
    // the command here.
    if (opened != STATUS_SUCCESS) return opened;
    if (const QuarnStatus tolm = refuseTolmInband(fn); tolm != STATUS_SUCCESS) return tolm;

    if (confirmationWanted()) {
        const QuarnStatus answer =
            getConfirmation("Are you sure you want to reset Phy?(y/n):", "Reset operation aborted by user\n", 1);
        if (answer != STATUS_SUCCESS) return answer;
    }
    // While this is set, quarn_messageHandler prints a dot for each event 1; it is cleared before
    // the result messages.
    gInstance.showProgress = 1;
    const QuarnStatus status = resetPhy(selector);
    gInstance.showProgress = 0;
    if (status != STATUS_SUCCESS)
        reportError(fn, "Unable to Reset Phy.\n");
    else
        printText("Phy reset successful.\n");
    // With -r or -w the expander reset follows even a failed phy reset, and its status replaces
    // this one.
    return resetAfterCommandIfAsked(status);
}

QuarnStatus resetExpanderCommand() {
    constexpr const char* fn = "executeResetCmd";
    QuarnStatus opened = STATUS_SUCCESS;
    const QuarnStatus attached = openAttachedExpander(fn, "No Expander seems to be attached to the Host machine", opened);
    if (attached != STATUS_SUCCESS) return attached;
    // These two statuses still allow a reset, so an expander without valid firmware or dynamic
    // regions can be restarted.
    if (opened != STATUS_SUCCESS && opened != STATUS_DYNAMIC_REGIONS_FAILED && opened != STATUS_NO_VALID_FIRMWARE)
        return opened;
    if (const QuarnStatus tolm = refuseTolmInband(fn); tolm != STATUS_SUCCESS) return tolm;

    if (confirmationWanted()) {
        const QuarnStatus answer = getConfirmation("Are you sure you want to reset Expander?(y/n):",
                                                   "Reset operation aborted by user\n", 1);
        if (answer != STATUS_SUCCESS) return answer;
    }
    // Always the chip reset: -r and -w add nothing to this command.
    gInstance.showProgress = 1;
    const QuarnStatus status = resetExpander(1);
    gInstance.showProgress = 0;
    if (status != STATUS_SUCCESS) {
        reportError(fn, "Failed Resetting Expander\n");
        return status;
    }
    printText("Expander reset request successfully sent to expander.\n");
    return STATUS_SUCCESS;
}

}  // namespace

// Resets one phy and reports the outcome itself. Numbers 0 to 47 reach the library. Failures are
// reduced to STATUS_FAILURE, so the detailed code is seen on the screen and not by the caller.
QuarnStatus phyReset(uint32_t phyId) {
    FunctionLog log("phyReset");
    if (phyId >= kPhyLimit) {
        reportError("phyReset", "Invalid Phy ID.\n");
        return STATUS_FAILURE;
    }
    const QuarnStatus status = quarn_resetPhy(gInstance.handle, phyId);
    if (status == STATUS_SUCCESS) {
        printText("Phy [%d] reset successful.\n", static_cast<int>(phyId));
        return STATUS_SUCCESS;
    }
    // A phy the library rejects gets the same message as one refused by the limit above, without
    // the general status text.
    if (status == STATUS_INVALID_PHY_ID) {
        reportError("phyReset", "Invalid Phy ID.\n");
        return STATUS_FAILURE;
    }
    displayQuarnStatus(status);
    reportError("phyReset", "Unable to Reset Phy [%d]\n", static_cast<int>(phyId));
    return STATUS_FAILURE;
}

// The value 511 walks the phy list; another selector goes straight to phyReset, which checks its
// range.
QuarnStatus resetPhy(uint32_t selector) {
    FunctionLog log("resetPhy");
    if (selector != kAllPhys) return phyReset(selector);
    // The list is kept in the run record, from where cleanBrisel frees it.
    const QuarnStatus listed = quarn_getPhys(gInstance.handle, &gInstance.phyList);
    if (listed != STATUS_SUCCESS) {
        displayQuarnStatus(listed);
        return STATUS_FAILURE;
    }
    if (gInstance.phyList == nullptr) {
        reportError("resetPhy", "Unable to retrieve Phy list.\n");
        return STATUS_FAILURE;
    }
    printText("\n");
    // One phy that cannot be reset does not stop the others, but the run
    // does not call the reset done when any phy failed.
    bool any = false;
    bool allReset = true;
    for (const PhyRecord* p = gInstance.phyList; p != nullptr; p = p->next) {
        // Virtual phys and numbers from 48 up are skipped without counting as failures.
        if (p->phyId >= kPhyLimit || p->virtualPhy != 0) continue;
        any = true;
        if (phyReset(p->phyId) != STATUS_SUCCESS) allReset = false;
    }
    // A list with no eligible phy is a failure too. With three real phys of which the second
    // fails, the third is still reset and the result is STATUS_FAILURE.
    return any && allReset ? STATUS_SUCCESS : STATUS_FAILURE;
}

QuarnStatus executeResetCmd(uint32_t subIndex) {
    FunctionLog log("executeResetCmd");
    // The bound is checked before subIndex is cast and used to index subResetCmdList; enum values
    // and table rows must keep the same order.
    if (subIndex >= cmdList[CMD_RESET].subCount) return STATUS_INVALID_COMMAND_LINE;
    switch (static_cast<QuarnResetCommand>(subIndex)) {
    case QuarnResetCommand::Phy: return resetPhyCommand(subResetCmdList[subIndex]);
    case QuarnResetCommand::Exp: return resetExpanderCommand();
    }
    return STATUS_INVALID_COMMAND_LINE;
}
