// The "set" command: 32-bit words into the expander's memory or registers
// (set mem, set reg) and the switch of a debug-serial expander to its smart
// CLI (set smartcli).
#include <vector>

#include "clparser.h"
#include "executors.h"
#include "messages.h"
#include "regionCommand.h"
#include "run.h"
#include "setReset.h"

namespace {

// The sub-command takes the address and at most this many data words.
constexpr uint32_t kMaxDataWords = 224;

// Either OPT_FORCE or OPT_YES alone is enough to drop the question.
bool confirmationWanted() { return (gClParser.flags & (OPT_FORCE | OPT_YES)) == 0; }

QuarnStatus refuseWrite(const char* function) {
    reportError(function, "Unable to write to expander\n");
    return STATUS_INVALID_COMMAND_LINE;
}

QuarnStatus refuseReadOnly(const char* function) {
    refuseWrite(function);
    printText("Attempting to write on Read-only region.\n");
    return STATUS_INVALID_COMMAND_LINE;
}

// The address, the flash window, the word count and each data word are checked before the first
// byte is sent, so a command refused for a typing mistake has written no memory. The open comes
// first because the flash window is taken from the region list.
QuarnStatus setMemoryOrRegister(const CmdEntry& row) {
    constexpr const char* fn = "executeSetCmd";
    QuarnStatus opened = STATUS_SUCCESS;
    // Success here does not mean that `opened` is 0: an open with another status passes when it
    // left an expander list and neither refusal applies.
    const QuarnStatus attached = openAttachedExpander(fn, "No Expander seems to be attached to the Host machine", opened);
    if (attached != STATUS_SUCCESS) return attached;

    if (confirmationWanted()) {
        const QuarnStatus answer =
            getConfirmation("Are you sure you want to set memory data?(y/n):", "Set operation aborted by user.", 1);
        if (answer != STATUS_SUCCESS) return answer;
    } else if (opened != STATUS_SUCCESS) {
        return opened;
    }

    const char* addressText = row.args != nullptr && row.argCount > 0 ? row.args[0] : nullptr;
    uint32_t address = 0;
    if (addressText == nullptr || hexStrToU32(addressText, &address) != 0) {
        reportError(fn, "Invalid memory address -- \"%s\"\n", addressText != nullptr ? addressText : "");
        return STATUS_INVALID_COMMAND_LINE;
    }

    // The whole flash is read-only to this command: a word written into
    // the flash window would start a flash command cycle.
    Region* flash = findRegion(REGION_FLASH, 0);
    // Without a flash region the window to protect is unknown, so the write is refused rather than
    // let through.
    if (flash == nullptr) return refuseWrite(fn);
    // Summed in 64 bits: a base of 0xFFF00000 with a size of 0x100000 gives 0x100000000, where 32
    // bits would wrap to 0 and no address would match the window.
    const uint64_t flashEnd = uint64_t{flash->baseAddress} + flash->size;
    if (address >= flash->baseAddress && address <= flashEnd) return refuseReadOnly(fn);

    // The first argument is the address, so five arguments mean four data words.
    const uint32_t wordCount = row.argCount > 0 ? row.argCount - 1 : 0;
    if (wordCount == 0) {
        reportError(fn, "Too few parameters\n");
        return STATUS_INVALID_COMMAND_LINE;
    }
    if (wordCount > kMaxDataWords) {
        reportError(fn, "Syntax error.\n");
        return STATUS_INVALID_COMMAND_LINE;
    }
    // Nor may a later word land in the window: a write that starts below
    // it and runs on into it is refused the same way.
    const uint64_t lastByte = uint64_t{address} + 4 * uint64_t{wordCount} - 1;
    // With a base of 0x1000, three words at 0xFF8 end at 0x1003 and are refused, while two end at
    // 0xFFF and pass.
    if (address < flash->baseAddress && lastByte >= flash->baseAddress) return refuseReadOnly(fn);
    std::vector<uint32_t> words(wordCount);
    for (uint32_t i = 0; i < wordCount; ++i) {
        const char* text = row.args[1 + i];
        if (hexStrToU32(text, &words[i]) != 0) {
            reportError(fn, "Invalid data (dword) -- \"%s\"\n", text);
            return STATUS_INVALID_COMMAND_LINE;
        }
    }

    gInstance.showProgress = 1;
    // The length is in bytes and must be four times the word count, since setMemory sizes its
    // buffer from it.
    QuarnStatus status = setMemory(address, 4 * wordCount, words);
    gInstance.showProgress = 0;
    if (status != STATUS_SUCCESS) {
        reportError(fn, "Unable to write to expander\n");
        // setMemory shows the status of a failed transfer itself; the flag keeps it from appearing
        // twice.
        if (!gDisplayStatusFlag) displayQuarnStatus(status);
    } else {
        printText("Set successful.\n");
    }
    return resetAfterCommandIfAsked(status);
}

// Refusals that need no expander come first, then the open, the question and the switch. The
// interface type is changed before init() because the interface is opened with it, and no path
// here sets it back.
QuarnStatus setSmartCliCommand() {
    constexpr const char* fn = "executeSetCmd";
    if (gInstance.interfaceType != INTERFACE_SERIAL) {
        printText("\nERROR: This feature is supported only for debug serial interface i.e. -s option.\n");
        printText("Invalid Option check -h for help.");
        logError(fn, "This feature is supported only for debug serial interface i.e. -s option");
        return STATUS_INVALID_COMMAND_LINE;
    }
    // A reset would undo the switch; refused before the port is opened.
    if (gClParser.flags & (OPT_RESETCHIP | OPT_WDRESET)) {
        printText("\nERROR: Any kind of reset operation is not allowed with \"set smartcli\" command.\n\n");
        printText("Invalid Option check -h for help.");
        logError(fn, "Any kind of reset operation is not allowed with \"set smartcli\" command");
        return STATUS_INVALID_COMMAND_LINE;
    }
    gInstance.interfaceType = INTERFACE_MONITOR;
    gSharedVars.smartCliMode = 1;

    gInstance.showProgress = 1;
    const QuarnStatus opened = init();
    gInstance.showProgress = 0;

    // The switch is not attempted in this state: even after a yes the user is told to reset first,
    // and the status goes back to the caller.
    if (opened == STATUS_RESET_REQUIRED) {
        if (confirmationWanted()) {
            printText("\n");
            const QuarnStatus answer =
                getConfirmation("Are you sure you want to set smartcli?(y/n):", "Set operation aborted by user.", 1);
            printText("\n");
            if (answer != STATUS_SUCCESS) return answer;
        }
        printText("\nINFO: The expander must be reset before executing \"set smartcli\" command.\n\n");
        reportError(fn, "Failed setting SmartCli.\n");
        return STATUS_RESET_REQUIRED;
    }
    if (opened != STATUS_SUCCESS) return opened;

    if (confirmationWanted()) {
        const QuarnStatus answer =
            getConfirmation("Are you sure you want to set smartcli?(y/n):", "Set operation aborted by user.", 1);
        if (answer != STATUS_SUCCESS) return answer;
    }
    gInstance.showProgress = 1;
    const QuarnStatus status = setSmartCli();
    gInstance.showProgress = 0;
    if (status != STATUS_SUCCESS) {
        reportError(fn, "Failed setting SmartCli.\n");
        if (!gDisplayStatusFlag)
            displayQuarnStatus(status);
        else
            gDisplayStatusFlag = 1;
        return status;
    }
    printText("Set SmartCli successful.\n");
    return STATUS_SUCCESS;
}

}  // namespace

// An absent list passes as success; openAttachedExpander tests for that case before it calls here.
// Only the first descriptor is looked at.
QuarnStatus refuseGen2(const char* function) {
    if (gInstance.expanderList == nullptr || gInstance.expanderList->familyCode != FAMILY_OSTREL) return STATUS_SUCCESS;
    logError(function, "Command is not supported with attached Gen2 expander");
    printText(" \nCommand is not supported with attached Gen2 expander. ");
    return STATUS_INVALID_COMMAND_LINE;
}

// init() fills the lists that the later checks read, so their order is fixed: list present, then
// family, then boot record. Once this returns STATUS_SUCCESS, callers may use
// gInstance.expanderList without a null test.
QuarnStatus openAttachedExpander(const char* function, const char* noExpanderLog, QuarnStatus& opened) {
    gInstance.showProgress = 1;
    opened = init();
    gInstance.showProgress = 0;
    if (gInstance.expanderList == nullptr) {
        logError(function, "%s", noExpanderLog);
        // An open that failed keeps its own status: it was shown and says
        // what went wrong.
        return opened != STATUS_SUCCESS ? opened : STATUS_INVALID_COMMAND_LINE;
    }
    const QuarnStatus gen2 = refuseGen2(function);
    if (gen2 != STATUS_SUCCESS) return gen2;
    return refuseMissingBootRecord(function);
}

QuarnStatus resetAfterCommandIfAsked(QuarnStatus status) {
    if ((gClParser.flags & (OPT_RESETCHIP | OPT_WDRESET)) == 0) return status;
    // The reset still runs after a failed command; its status is the run's.
    return resetAfterCommand();
}

// Makes no range check of its own: the flash window test is in setMemoryOrRegister, so a new
// caller has to make that test first.
QuarnStatus setMemory(uint32_t address, uint32_t bytes, const std::vector<uint32_t>& words) {
    FunctionLog log("setMemory");
    Region* memory = findRegion(REGION_MEMORY, 0);
    if (memory == nullptr) return STATUS_FAILURE;
    // The words go out in the expander's byte order whatever the host's.
    std::vector<uint8_t> data(bytes);
    // 0x11223344 goes out as 44 33 22 11. The second condition stops before a word that would not
    // fit in `bytes`; when there are fewer words than `bytes` asks for, the rest stays zero.
    for (size_t i = 0; i < words.size() && 4 * i + 3 < data.size(); ++i) {
        data[4 * i] = static_cast<uint8_t>(words[i]);
        data[4 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
        data[4 * i + 2] = static_cast<uint8_t>(words[i] >> 16);
        data[4 * i + 3] = static_cast<uint8_t>(words[i] >> 24);
    }
    const QuarnStatus status = quarn_downloadRegion(gInstance.handle, memory, address, bytes, nullptr, data.data());
    if (status != STATUS_SUCCESS) displayQuarnStatus(status);
    return status;
}

QuarnStatus setSmartCli() {
    FunctionLog log("setSmartCli");
    const QuarnStatus status = quarn_setSmartCli(gInstance.handle);
    if (status != STATUS_SUCCESS) displayQuarnStatus(status);
    return status;
}

// The index is checked before use because it selects both the enum value and the row of
// subSetCmdList, whose order has to match QuarnSetCommand. Memory and registers share one path.
QuarnStatus executeSetCmd(uint32_t subIndex) {
    FunctionLog log("executeSetCmd");
    if (subIndex >= cmdList[CMD_SET].subCount) return STATUS_INVALID_COMMAND_LINE;
    switch (static_cast<QuarnSetCommand>(subIndex)) {
    case QuarnSetCommand::Mem:
    case QuarnSetCommand::Reg: return setMemoryOrRegister(subSetCmdList[subIndex]);
    case QuarnSetCommand::SmartCli: return setSmartCliCommand();
    }
    return STATUS_INVALID_COMMAND_LINE;
}
