// The "get" command: opens the interface, runs one read-only display, shows
// a failure once, and resets the expander afterwards when -r or -w asks.
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <optional>

#include "clparser.h"
#include "executors.h"
#include "getDisplay.h"
#include "logTraceCmd.h"
#include "messages.h"
#include "run.h"

namespace {

// The rows of subGetCmdList.
enum class GetSub : uint32_t { Avail, Exp, Ver, Mem, Reg, Region, Attach, Phy, Port, Zgrp, Zperm, Log, Trace };

// What a failed sub-command reports before its status is shown.
struct FailureTexts {
    const char* first;
    const char* second;
};

FailureTexts failureTexts(GetSub sub) {
    switch (sub) {
    case GetSub::Avail:
    case GetSub::Exp: return {"Unable To retrieve Expander List.\n", nullptr};
    case GetSub::Ver:
        return {"Unable to retrieve version.\n",
                "The specified region does not contain valid firmware or manufacturing image.\n"};
    case GetSub::Mem:
    case GetSub::Reg:
    case GetSub::Region: return {"Unable to read from Expander.\n", nullptr};
    case GetSub::Attach: return {"Unable To Get Attached Devices.\n", nullptr};
    case GetSub::Phy: return {"Unable to retrieve Phy information.\n", nullptr};
    case GetSub::Port: return {"Unable to retrieve Port information.\n", nullptr};
    case GetSub::Zgrp: return {"Unable to retrieve Phy zone group information.\n", nullptr};
    case GetSub::Zperm: return {"Unable to retrieve zone group permissions.\n", nullptr};
    default: return {nullptr, nullptr};
    }
}

// The phy, port and zoning displays read chip records a switch does not have.
bool readsPhyRecords(GetSub sub) {
    return sub == GetSub::Attach || sub == GetSub::Phy || sub == GetSub::Port || sub == GetSub::Zgrp ||
           sub == GetSub::Zperm;
}

// The n-th argument typed after the sub-command word, or nullptr.
const char* argument(const CmdEntry& row, uint32_t n) {
    return row.args != nullptr && n < row.argCount ? row.args[n] : nullptr;
}

// A decimal number argument (phy, port, zone group). Absent: no value. A
// number that does not fit 32 bits is refused rather than wrapped.
bool readNumber(const char* text, std::optional<uint32_t>& value) {
    value.reset();
    if (text == nullptr) return true;
    errno = 0;
    char* end = nullptr;
    const long number = std::strtol(text, &end, 10);
    if (errno == ERANGE || end == text || *end != '\0' || number < 0 || number > 0xFFFFFFFFL) return false;
    value = static_cast<uint32_t>(number);
    return true;
}

QuarnStatus invalidArgument(const char* text) {
    reportError("executeGetCmd", "Invalid Argument '%s'\n", text);
    return STATUS_INVALID_COMMAND_LINE;
}

QuarnStatus runSub(GetSub sub, const CmdEntry& row) {
    const char* first = argument(row, 0);
    std::optional<uint32_t> number;
    switch (sub) {
    case GetSub::Avail: return getAvail();
    case GetSub::Exp: return getExpander();
    case GetSub::Ver: return getVersionCmd(first);
    case GetSub::Mem:
    case GetSub::Reg: return getMemory(first, argument(row, 1));
    case GetSub::Region: return getRegionTable();
    case GetSub::Attach: return getAttached();
    case GetSub::Phy:
        if (!readNumber(first, number)) return invalidArgument(first);
        return getPhy(number);
    case GetSub::Port:
        if (!readNumber(first, number)) return invalidArgument(first);
        return getPort(number);
    case GetSub::Zgrp:
        if (!readNumber(first, number)) return invalidArgument(first);
        gInstance.showProgress = 1;
        return getZoneGroup(number);
    case GetSub::Zperm:
        // A group number too large for 32 bits is just another number
        // outside 0 to 255.
        if (!readNumber(first, number)) number = 0xFFFFFFFFu;
        gInstance.showProgress = 1;
        return getZonePermissions(number);
    default: return STATUS_INVALID_COMMAND_LINE;
    }
}

// get log and get trace read buffers only a running firmware serves; a
// saved log (-d) is decoded without opening anything.
QuarnStatus executeLogOrTrace(GetSub sub, uint32_t subIndex) {
    const bool isLog = sub == GetSub::Log;
    const uint32_t type = gInstance.interfaceType;
    const bool served = type == INTERFACE_INBAND || type == INTERFACE_CLI || type == INTERFACE_ETHERNET ||
                        (isLog && type == INTERFACE_DECODE);
    if (!served) {
        printText(isLog ? "Get log works only when FirmWare is ACTIVE\n" : "Get trace works only when FirmWare is ACTIVE\n");
        return STATUS_FIRMWARE_NOT_ACTIVE;
    }
    if (type == INTERFACE_DECODE) {
        const QuarnStatus status = getLog(subIndex);
        if (status != STATUS_SUCCESS) {
            reportError("executeGetCmd", "Unable to decode the log data from the file.\n");
            if (!gDisplayStatusFlag) displayQuarnStatus(status);
        }
        return status;
    }
    gInstance.showProgress = 1;
    const QuarnStatus opened = init();
    gInstance.showProgress = 0;
    if (gInstance.expanderList == nullptr) {
        logError("executeGetCmd", "No Expander seems to be attached to the Host machine");
        return opened != STATUS_SUCCESS ? opened : STATUS_INVALID_COMMAND_LINE;
    }
    if (opened != STATUS_SUCCESS) return opened;
    QuarnStatus status = isLog ? getLog(subIndex) : getTrace(subIndex);
    if (status != STATUS_SUCCESS) {
        reportError("executeGetCmd", isLog ? "Unable to Get Log data from Expander\n" : "Unable to get Trace data from Expander\n");
        if (!gDisplayStatusFlag) displayQuarnStatus(status);
    }
    if (gClParser.flags & (OPT_RESETCHIP | OPT_WDRESET)) {
        const QuarnStatus reset = resetAfterCommand();
        if (status == STATUS_SUCCESS) status = reset;
    }
    return status;
}

}  // namespace

QuarnStatus executeGetCmd(uint32_t subIndex) {
    if (subIndex >= std::size(subGetCmdList)) return STATUS_INVALID_COMMAND_LINE;
    const auto sub = static_cast<GetSub>(subIndex);
    FunctionLog log("executeGetCmd");
    if (sub == GetSub::Log || sub == GetSub::Trace) return executeLogOrTrace(sub, subIndex);

    gInstance.showProgress = 1;
    const QuarnStatus opened = init();
    gInstance.showProgress = 0;
    if (gInstance.expanderList == nullptr) {
        logError("executeGetCmd", "No Expander seems to be attached to the Host machine");
        // An open that failed keeps its own status: it was shown and says
        // what went wrong.
        return opened != STATUS_SUCCESS ? opened : STATUS_INVALID_COMMAND_LINE;
    }
    if (opened != STATUS_SUCCESS) return opened;

    if (readsPhyRecords(sub) && gInstance.expanderList->familyCode == FAMILY_OSTREL_SWITCH)
        return STATUS_UNSUPPORTED_ON_EXPANDER;

    QuarnStatus status = runSub(sub, subGetCmdList[subIndex]);
    // A get ver whose region the command line did not name, or named out of
    // range, has said why; no region was read, so none can be blamed.
    const bool regionRefused = sub == GetSub::Ver && status == STATUS_INVALID_COMMAND_LINE;
    if (status != STATUS_SUCCESS && !regionRefused) {
        const FailureTexts texts = failureTexts(sub);
        if (texts.first != nullptr) reportError("executeGetCmd", "%s", texts.first);
        if (texts.second != nullptr) reportError("executeGetCmd", "%s", texts.second);
        if (!gDisplayStatusFlag) displayQuarnStatus(status);
    }

    if (gClParser.flags & (OPT_RESETCHIP | OPT_WDRESET)) {
        const QuarnStatus reset = resetAfterCommand();
        // A failed command stays failed whatever the reset answers.
        if (status == STATUS_SUCCESS) status = reset;
    }
    return status;
}
