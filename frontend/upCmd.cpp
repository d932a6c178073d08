// The "up" command: reads a region of the expander (configuration, whole
// flash, log, memory, registers, boot record, firmware, manufacturing) into
// a file; with -x the manufacturing region is written as an XML document.
//
// The data goes to a temporary file and reaches the target only when
// everything succeeded, so a failed upload never leaves a file that looks
// complete (nor replaces an older good one); how it reaches the target
// depends on what the target is (uploadTarget.h).
#include <cstdio>
#include <optional>

#include "clparser.h"
#include "executors.h"
#include "imageCheck.h"
#include "messages.h"
#include "mfgxml/xmlUtil.h"
#include "quarn/quarnBytes.h"
#include "regionCommand.h"
#include "run.h"
#include "setReset.h"
#include "uploadTarget.h"

namespace {

constexpr const char* kExecutor = "executeUpCmd";
constexpr const char* kQuestion = "Are you sure you want to upload region to file?(y/n):";
constexpr const char* kAbort = "Upload operation aborted by user\n";

// The values are positions in cmdList[CMD_UP].subCmds, because executeUpCmd casts the index it is
// given. The order must follow that table, and Mfg must stay last, as it is the upper bound there.
enum class UpSub : uint32_t { Cfg, Flash, Log, Mem, Reg, Rmboot, Fw, Mfg };

// For these the second argument is a region number. For Mem and Reg it is an address, and Flash
// and Rmboot read no second argument.
bool takesRegionNumber(UpSub sub) {
    return sub == UpSub::Cfg || sub == UpSub::Log || sub == UpSub::Fw || sub == UpSub::Mfg;
}

// None means that no kind of content is named for the check. A log gets its kind only when a
// region number was typed.
ContentKind contentKind(UpSub sub, bool numbered) {
    switch (sub) {
    case UpSub::Cfg: return ContentKind::Configuration;
    case UpSub::Log: return numbered ? ContentKind::Log : ContentKind::None;
    case UpSub::Fw: return ContentKind::Firmware;
    case UpSub::Mfg: return ContentKind::Manufacturing;
    default: return ContentKind::None;
    }
}

QuarnStatus goAhead() {
    if (gClParser.flags & (OPT_FORCE | OPT_YES)) return STATUS_SUCCESS;
    return getConfirmation(kQuestion, kAbort, 1);
}

// The size of the data the firmware keeps for a designated region, in
// 32-bit words rounded up; 0 with the status set when it cannot be read.
QuarnStatus designatedWords(Region* region, uint32_t& words) {
    uint8_t d[4] = {};
    // The flag is meant for this one read, so it is cleared straight after it and before any
    // return; the caller uses the same region object again for the upload.
    region->descriptorFlag = 1;
    const QuarnStatus read = quarn_readFlashRegionData(gInstance.handle, region, 0, 4, d);
    region->descriptorFlag = 0;
    if (read == STATUS_UNSUPPORTED_ON_EXPANDER) {
        if (!gDisplayStatusFlag) displayQuarnStatus(read);
        return read;
    }
    if (read != STATUS_SUCCESS) {
        logError(kExecutor, "Unable to read size of buffer\n");
        printText("**** ERROR **** Unable to read size of buffer\n");
        return read;
    }
    const uint32_t bytes = quarn_getLe32(d);
    // 10 bytes give 2 + 1 = 3 words. Adding 3 before dividing would wrap for sizes near the 32-bit
    // limit.
    words = bytes / 4 + (bytes % 4 != 0 ? 1 : 0);
    return STATUS_SUCCESS;
}

// Reads the region into `out`. The length is the word count when given,
// else the region from `address` to its end.
QuarnStatus uploadRegion(uint32_t address, Region* region, uint32_t words, FILE* out) {
    // A word count of 0 stands for "to the end of the region", so callers must turn away a typed 0
    // themselves.
    uint64_t length = words != 0 ? uint64_t{words} * 4 : uint64_t{region->size} - address;
    // An address past the end makes the subtraction above wrap to a huge value; it is made an
    // empty read here.
    if (words == 0 && address > region->size) length = 0;
    // The library call is given a 32-bit length, so a larger one is refused instead of being cut
    // by the cast.
    if (length == 0 || length > 0xFFFFFFFFull) {
        reportError(kExecutor, "Nothing to read: the region holds no data from 0x%08x.\n", address);
        return STATUS_INVALID_ARGUMENT;
    }
    const QuarnStatus status =
        quarn_uploadRegion(gInstance.handle, region, address, static_cast<uint32_t>(length), out, nullptr);
    if (status != STATUS_SUCCESS) displayQuarnStatus(status);
    return status;
}

// An upload failure is kept even when the reset succeeds; the reset's status counts only after a
// good upload. resetAfterCommandIfAsked differs: there the reset's status replaces the command's.
QuarnStatus finishWithReset(QuarnStatus status) {
    if (gClParser.flags & (OPT_RESETCHIP | OPT_WDRESET)) {
        const QuarnStatus reset = resetAfterCommand();
        if (status == STATUS_SUCCESS) status = reset;
    }
    return status;
}

// What can be judged from the command line is checked before the expander is opened. After that
// come the region lookup, the pre-validation, the question, the read into a temporary file and,
// last, the delivery to the target, so a no or a failed read ends the command before anything is
// delivered.
QuarnStatus runUp(UpSub sub, const CmdEntry& row) {
    const char* fileName = commandArgument(row, 0);
    const char* number = takesRegionNumber(sub) ? commandArgument(row, 1) : nullptr;
    const bool xml = (gClParser.flags & OPT_XML) != 0 && sub == UpSub::Mfg;
    const uint32_t type = gClParser.interfaceType;
    const bool serialLike = type == INTERFACE_SERIAL || type == INTERFACE_PARALLEL;

    const uint32_t regionClass = getRegion(CMD_UP, row.name, number);
    // A bad region word or number comes back as a class above REGION_MFG_PAGES.
    if (regionClass > REGION_MFG_PAGES) {
        logError(kExecutor, "Invalid Region Id specified");
        return STATUS_INVALID_COMMAND_LINE;
    }
    if (fileName == nullptr || *fileName == '\0') {
        reportError(kExecutor, "Unable to open file for writing %s\n", "");
        return STATUS_INVALID_COMMAND_LINE;
    }
    uint32_t regionIndex = 0;
    uint32_t address = 0;
    uint32_t words = 0;
    // Later tests look at `number` to see whether a region was typed, since a `regionIndex` of 0
    // can be either a typed 0 or the start value.
    if (number != nullptr && !readRegionNumber(number, regionIndex)) return invalidRegionIndex(kExecutor);
    switch (sub) {
    case UpSub::Cfg:
        if (number == nullptr) return regionNotFound(kExecutor);
        break;
    case UpSub::Log:
        if (number == nullptr) {
            // This also suppresses the "Pre-validating" text further down.
            gSharedVars.quietProgress = 1;
            if (serialLike) return regionNotFound(kExecutor);
        }
        break;
    case UpSub::Fw:
    case UpSub::Mfg:
        if (sub == UpSub::Mfg && !containsNoCase(fileName, xml ? ".xml" : ".bin")) {
            logError(kExecutor, "Invalid file name specified");
            printText("ERROR : Invalid file name specified.\n");
            return STATUS_INVALID_COMMAND_LINE;
        }
        if (number == nullptr && serialLike) return regionNotFound(kExecutor);
        break;
    case UpSub::Flash:
        if (type != INTERFACE_SERIAL) {
            logError(kExecutor, "This feature is supported only for debug serial interface i.e. -s option");
            printText("\nERROR: This feature is supported only for debug serial interface i.e. -s option.\n");
            printText("Invalid Option check -h for help.\n");
            return STATUS_INVALID_COMMAND_LINE;
        }
        break;
    case UpSub::Mem:
    case UpSub::Reg: {
        const char* addressText = commandArgument(row, 1);
        const char* countText = commandArgument(row, 2);
        if (hexStrToU32(addressText, &address) != 0) {
            reportError(kExecutor, "Invalid memory address -- \"%s\"\n", addressText != nullptr ? addressText : "");
            return STATUS_INVALID_COMMAND_LINE;
        }
        if (hexStrToU32(countText, &words) != 0) {
            reportError(kExecutor, "Invalid number of dwords -- \"%s\"\n", countText != nullptr ? countText : "");
            words = 0;
        }
        // Catches a typed 0 and an unreadable count, which was set to 0 above. Neither may go on,
        // because uploadRegion would take 0 as the whole rest of the region.
        if (words == 0) {
            if (!(gClParser.flags & OPT_FORCE))
                printText("WARN: Nothing to upload, %s bytes requested\n", countText != nullptr ? countText : "");
            return STATUS_INVALID_COMMAND_LINE;
        }
        // 0x3FFFFFFF words are 0xFFFFFFFC bytes, the largest count whose byte length fits 32 bits.
        if (words > 0x3FFFFFFFu) {
            reportError(kExecutor, "Invalid number of dwords -- \"%s\"\n", countText);
            return STATUS_INVALID_COMMAND_LINE;
        }
        break;
    }
    case UpSub::Rmboot: break;
    }

    QuarnStatus opened = STATUS_SUCCESS;
    const QuarnStatus attached =
        openAttachedExpander(kExecutor, "No Expander seems to be attached to the Host machine", opened);
    if (attached != STATUS_SUCCESS) return attached;
    const uint32_t family = gInstance.expanderList->familyCode;
    // The highest index is what the expander reported, so this test has to wait for the open and
    // cannot join the ones above.
    if (regionIndexBeyondExpander(number, regionIndex)) return invalidRegionIndex(kExecutor);
    // Only a flash upload goes on when the open gave a status other than STATUS_SUCCESS.
    if (sub != UpSub::Flash && opened != STATUS_SUCCESS) return opened;

    // What the region holds, and how much the firmware keeps in it.
    const bool verify = (gClParser.flags & OPT_NOVERIFY) == 0;
    const bool modernFamily = family >= FAMILY_OSTREL && family <= FAMILY_SKIV;
    // The firmware is asked for a size only when no region number was typed and the command is not
    // mem or reg. Otherwise `words` keeps its value: the typed count for Mem and Reg, else 0,
    // which reads the region to its end.
    const bool readsSize = !serialLike && sub != UpSub::Mem && sub != UpSub::Reg && number == nullptr &&
                           regionClass >= REGION_FW_ACTIVE && regionClass <= REGION_TRACE;
    RegionContent state = RegionContent::NotChecked;
    Region* region = nullptr;
    if (modernFamily || family == FAMILY_TOLM) {
        const bool announce = verify && sub != UpSub::Flash && sub != UpSub::Mem && sub != UpSub::Reg &&
                              gSharedVars.quietProgress != 1;
        // Dots are wanted only while pre-validating, so each return inside this block has to put
        // this back to 0 first.
        gInstance.showProgress = verify ? 1 : 0;
        if (announce) {
            printText("Pre-validating.");
            showText(".");
        }
        region = findRegion(regionClass, regionIndex);
        if (region == nullptr) {
            gInstance.showProgress = 0;
            reportError(kExecutor, "Unable to read from Expander.\n");
            return STATUS_INVALID_COMMAND_LINE;
        }
        if (modernFamily && readsSize) {
            const QuarnStatus sized = designatedWords(region, words);
            if (sized != STATUS_SUCCESS) {
                gInstance.showProgress = 0;
                return sized;
            }
        }
        // For other families, or with OPT_NOVERIFY, the state stays NotChecked and the command
        // goes straight to the question.
        if (verify && modernFamily) state = checkRegionContent(contentKind(sub, number != nullptr), region);
        if (verify && family == FAMILY_TOLM &&
            (sub == UpSub::Cfg || sub == UpSub::Fw || sub == UpSub::Mfg))
            printText("Warning: Pre-Validation before upload is currently not supported for TOLM.\n");
        gInstance.showProgress = 0;
        if (announce) printText("\n");
    }
    // Families outside the block above get their region here.
    if (region == nullptr) region = findRegion(regionClass, regionIndex);
    if (region == nullptr) {
        reportError(kExecutor, "Unable to read from Expander.\n");
        return STATUS_INVALID_COMMAND_LINE;
    }

    QuarnStatus go = STATUS_SUCCESS;
    switch (state) {
    case RegionContent::Valid:
        printText("Pre-Validation of image is successful.\n\n");
        go = goAhead();
        break;
    case RegionContent::Invalid:
        logWarn(kExecutor, "Pre-Validation of image has failed");
        printText("Warning: Pre-Validation of image has failed.\n\n");
        // OPT_FORCE goes on without a question, and also past the XML refusal below.
        if (gClParser.flags & OPT_FORCE) break;
        if (xml) {
            logError(kExecutor, "MFG Image is not valid so there is no point in proceeding with XML generation");
            printText("MFG Image is not valid so there is no point in proceeding with XML generation.\n");
            return STATUS_FAILURE;
        }
        go = goAhead();
        break;
    case RegionContent::Empty:
        logWarn(kExecutor, "Pre-Validation of image has failed since region is empty");
        printText("Warning: Pre-Validation of image has failed since region is empty.\n\n");
        go = goAhead();
        break;
    case RegionContent::NotChecked: go = goAhead(); break;
    }
    if (go != STATUS_SUCCESS) return go;

    // The data goes to a temporary file: the target's own (uploadTarget.h),
    // or with -x one in the temporary directory as the binary the XML is
    // made from.
    std::string why;
    // The target is looked at only after the go-ahead. The same object later makes the temporary
    // file and delivers it, so it must live until the end.
    const std::optional<UploadTarget> target = UploadTarget::examine(fileName, why);
    if (!target) {
        logError(kExecutor, "%s", why.c_str());
        printText("%s\n", why.c_str());
        reportError(kExecutor, "Unable to open file for writing %s\n", fileName);
        return STATUS_FILE_OPEN_FAILED;
    }
    std::optional<TempFile> data = xml ? TempFile::inTempDir(".bin") : target->temporary(".part");
    if (!data) {
        reportError(kExecutor, "Unable to open file for writing %s\n", fileName);
        return STATUS_FILE_OPEN_FAILED;
    }
    printText("Uploading.");
    gInstance.showProgress = 1;
    showText(".");
    QuarnStatus status = uploadRegion(address, region, words, data->file());
    if (gInstance.showProgress) showText(".");
    gInstance.showProgress = 0;
    // Closing writes out what is still buffered, so a failed close is a failed upload even though
    // the read went well.
    if (status == STATUS_SUCCESS && !data->close()) status = STATUS_FILE_OPEN_FAILED;
    if (status != STATUS_SUCCESS) {
        printText("\n");
        reportError(kExecutor, "Unable to read from Expander.\n");
        return finishWithReset(status);
    }

    if (xml) {
        // The conversion reads the binary back through the file handle, which the close above had
        // ended.
        if (!data->reopenForReading()) {
            reportError(kExecutor, "Unable to Open File %s\n", data->path().c_str());
            return STATUS_FILE_OPEN_FAILED;
        }
        std::optional<TempFile> document = target->temporary(".xml");
        if (!document) {
            reportError(kExecutor, "Unable to open file for writing %s\n", fileName);
            return STATUS_FILE_OPEN_FAILED;
        }
        // quarn_bin2xml gets this document by its path, so the handle held here is given up first.
        document->close();
        gXmlUpMfgFlag = true;
        // Each step runs only if the one before it gave STATUS_SUCCESS, so only a fully converted
        // document is delivered to the target.
        status = quarn_upMfgXmlValidation(gClParser.xmlFileName, nullptr);
        if (status == STATUS_SUCCESS)
            status = quarn_bin2xml(gInstance.handle, gClParser.xmlFileName, document->path().c_str(), data->file());
        if (status == STATUS_SUCCESS && !target->deliver(*document, why)) {
            logError(kExecutor, "%s", why.c_str());
            printText("\n%s", why.c_str());
            status = STATUS_FILE_OPEN_FAILED;
        }
        if (status != STATUS_SUCCESS) {
            printText("\n\nERROR: Binary to XML format conversion failed.");
            if (!gDisplayStatusFlag) displayQuarnStatus(status);
            return status;
        }
    } else if (!target->deliver(*data, why)) {
        logError(kExecutor, "%s", why.c_str());
        printText("\n%s\n", why.c_str());
        reportError(kExecutor, "Unable to open file for writing %s\n", fileName);
        return STATUS_FILE_OPEN_FAILED;
    }
    printText("\nUpload Completed.\n");
    return finishWithReset(STATUS_SUCCESS);
}

}  // namespace

QuarnStatus executeUpCmd(uint32_t subIndex) {
    // Checked before the cast and the table access, which both rely on it.
    if (subIndex > static_cast<uint32_t>(UpSub::Mfg)) return STATUS_INVALID_COMMAND_LINE;
    FunctionLog log(kExecutor);
    return runUp(static_cast<UpSub>(subIndex), cmdList[CMD_UP].subCmds[subIndex]);
}
