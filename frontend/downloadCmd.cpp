// The "down" command: writes a firmware image (fw), a manufacturing image
// given as binary or as XML (mfg), a whole-flash image (flash) or a boot
// record (rmboot) into the expander, and loads a ramdebug image into the
// chip's RAM over the debug serial port (ram).
//
// An image is checked before anything is written (a failed check stops the
// command unless -f), written, then read back and compared byte for byte.
// Only a comparison of every byte earns the success texts; an image that
// does not read back ends the run with a failing status: STATUS_WRITE_FAILED
// (24) when the bytes differ, the read's own status when they cannot be read.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include <sys/stat.h>

#include "clparser.h"
#include "downloadCheck.h"
#include "imageCheck.h"
#include "executors.h"
#include "messages.h"
#include "quarn/quarnBytes.h"
#include "regionCommand.h"
#include "run.h"
#include "setReset.h"

namespace {

constexpr const char* kExecutor = "executeDownloadCmd";
constexpr uint32_t DOWN_FW = 0;
constexpr uint32_t DOWN_MFG = 1;
constexpr uint32_t DOWN_RAM = 2;
constexpr uint32_t DOWN_FLASH = 3;
constexpr uint32_t DOWN_RMBOOT = 4;
constexpr uint32_t kBootRecordSize = 8192;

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

    const char* fileName = commandArgument(row, 0);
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


// ---- fw, mfg, flash, rmboot ---------------------------------------------------

QuarnStatus invalidCommandLine(const char* logText, const char* screenText) {
    logError(kExecutor, "%s", logText);
    printText("%s", screenText);
    printText("Invalid Option check -h for help.\n");
    return STATUS_INVALID_COMMAND_LINE;
}

// The image file as written: the file argument, or the binary made from the
// XML document with -x (a temporary file removed on every path).
struct SourceImage {
    ImageFile named;
    std::optional<TempFile> converted;
    FILE* file() const { return converted ? converted->file() : named.file; }
};

// Converts the -x document into a temporary binary image.
QuarnStatus convertXml(const char* xmlName, SourceImage& source) {
    QuarnStatus status = quarn_upMfgXmlValidation(xmlName, nullptr);
    if (status != STATUS_SUCCESS) {
        if (!gDisplayStatusFlag) displayQuarnStatus(status);
        return status;
    }
    source.converted = TempFile::inTempDir(".bin");
    if (!source.converted) {
        reportError(kExecutor, "Unable to Open File %s\n", "(temporary binary image)");
        return STATUS_FILE_OPEN_FAILED;
    }
    status = quarn_xml2bin(gInstance.handle, xmlName, source.converted->file());
    if (status != STATUS_SUCCESS) {
        source.converted.reset();
        if (!gDisplayStatusFlag) displayQuarnStatus(status);
        return status;
    }
    if (!source.converted->reopenForReading()) {
        reportError(kExecutor, "Unable to Open File %s\n", source.converted->path().c_str());
        return STATUS_FILE_OPEN_FAILED;
    }
    return STATUS_SUCCESS;
}

// A manufacturing region saved whole holds its pages and the erased flash
// after them. What is written is the page image in front (from a temporary
// copy, which the checks and the write then use): the region is erased
// before an image goes in, so the erased rest needs no writing, and the
// image's own checks see an image that ends where its pages end.
QuarnStatus takePagesOfSavedRegion(SourceImage& source, std::vector<uint8_t>& image) {
    const std::optional<size_t> length = savedRegionImageLength(image);
    if (!length) return STATUS_SUCCESS;
    showText("The file holds a saved region: its %zu bytes of pages are written, the %zu erased bytes after them "
             "are not.\n",
             *length, image.size() - *length);
    image.resize(*length);
    source.converted = TempFile::inTempDir(".bin");
    if (!source.converted || std::fwrite(image.data(), 1, image.size(), source.converted->file()) != image.size() ||
        !source.converted->close() || !source.converted->reopenForReading()) {
        source.converted.reset();
        reportError(kExecutor, "Unable to Open File %s\n", "(temporary binary image)");
        return STATUS_FILE_OPEN_FAILED;
    }
    return STATUS_SUCCESS;
}

// How many bytes the firmware keeps for a region it designates (its buffer
// descriptor), or nothing when it does not say.
std::optional<uint32_t> designatedCapacity(Region* region) {
    if (region->size != 0 || region->bufferId < 0xE0) return std::nullopt;
    if (gInstance.interfaceType == INTERFACE_SERIAL || gInstance.interfaceType == INTERFACE_PARALLEL)
        return std::nullopt;
    uint8_t d[4] = {};
    region->descriptorFlag = 1;
    const QuarnStatus read = quarn_readFlashRegionData(gInstance.handle, region, 0, 4, d);
    region->descriptorFlag = 0;
    if (read != STATUS_SUCCESS) return std::nullopt;
    const uint32_t capacity = quarn_getLe32(d);
    return capacity != 0 ? std::optional<uint32_t>(capacity) : std::nullopt;
}

// The region's size in bytes: its record's, else what the firmware keeps for
// it; 0 when neither says.
uint64_t regionCapacity(Region* region) {
    if (region->size != 0) return region->size;
    if (auto capacity = designatedCapacity(region)) return *capacity;
    return 0;
}

// Writes the image into the region. Refuses, before a byte is sent, an
// image larger than the region (or than what the firmware keeps for it).
QuarnStatus writeImage(Region* region, const std::vector<uint8_t>& image) {
    showText("Downloading File.");
    logInfo(kExecutor, "%s", "");
    const uint64_t length = image.size();
    if (length == 0) {
        reportError(kExecutor, "The image file is empty.\n");
        return STATUS_INVALID_ARGUMENT;
    }
    const uint64_t limit = regionCapacity(region);
    if (limit != 0 && length > limit) {
        logInfo(kExecutor, "Data Size larger than Region Size.\n");
        printText("\nThe image (%llu bytes) is larger than the region (%llu bytes); nothing was written.\n",
                  static_cast<unsigned long long>(length), static_cast<unsigned long long>(limit));
        return STATUS_DATA_EXCEEDS_REGION;
    }
    return quarn_downloadRegion(gInstance.handle, region, 0, static_cast<uint32_t>(length), nullptr, image.data());
}

// How many bytes after an image the read-back checks for erased flash: a
// page header's worth, so a reader walking manufacturing pages meets the
// erased end mark right where the image ends (and a firmware or
// configuration region holds nothing after its image). None when the image
// fills the region, or the region's size is not known.
constexpr uint32_t kErasedAfterImage = 8;

uint32_t erasedAfter(uint32_t subIndex, Region* region, size_t imageSize) {
    if (subIndex != DOWN_FW && subIndex != DOWN_MFG) return 0;
    const uint64_t capacity = regionCapacity(region);
    if (capacity <= imageSize) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(kErasedAfterImage, capacity - imageSize));
}

// Reads the region back and compares every byte; prints the outcome.
QuarnStatus postValidate(uint32_t subIndex, Region* region, const std::vector<uint8_t>& image) {
    gInstance.showProgress = 1;
    printText("\nPost-validating.");
    showText(".");
    std::span<const uint8_t> expected(image);
    if (subIndex == DOWN_RMBOOT && expected.size() > kBootRecordSize) expected = expected.first(kBootRecordSize);
    const uint32_t family = gInstance.expanderList != nullptr ? gInstance.expanderList->familyCode : 0;
    const bool skipStamp = subIndex == DOWN_FW && family >= FAMILY_OSTREL && family <= FAMILY_SKIV;
    const ReadBack back = readBackAndCompare(region, 0, expected, skipStamp, erasedAfter(subIndex, region, expected.size()));
    showText(".");
    gInstance.showProgress = 0;
    printText("\n");
    if (back.status == STATUS_SUCCESS) {
        printText("Download Complete.\n\n");
        printText("Post-Validation of image is successful.\n\n");
        printText("Download Successful.\n\n");
        return STATUS_SUCCESS;
    }
    const char* reason = back.readFailed ? "(Image uploading failed).\n" : "(Data Comparision failed).\n";
    logWarn(kExecutor, "Warning: Post-Validation of image has failed%s", reason);
    printText("Warning: Post-Validation of image has failed%s", reason);
    if (back.notErasedAfter)
        printText("The region is not erased after the image (byte 0x%llx): it still holds older data there.\n",
                  static_cast<unsigned long long>(back.firstDifference));
    else if (!back.readFailed)
        printText("The region differs from the image at byte 0x%llx.\n",
                  static_cast<unsigned long long>(back.firstDifference));
    logInfo(kExecutor, "Download Failed.\n");
    printText("Download Failed.\n");
    // A read that failed without a status of its own still must not pass.
    return back.status;
}

QuarnStatus downloadImage(uint32_t subIndex, const CmdEntry& row) {
    const char* fileName = commandArgument(row, 0);
    const bool numbered = subIndex == DOWN_FW || subIndex == DOWN_MFG;
    const char* number = numbered ? commandArgument(row, 1) : nullptr;
    const bool xml = (gClParser.flags & OPT_XML) != 0;
    const uint32_t regionClass = getRegion(CMD_DOWN, row.name, number);
    if (regionClass > REGION_MFG_PAGES) {
        logError(kExecutor, "Invalid Region Id specified");
        return STATUS_INVALID_COMMAND_LINE;
    }
    uint32_t regionIndex = 0;
    if (fileName == nullptr) return invalidCommandLine("File name missing", "ERROR : Invalid file name specified.\n");

    if (subIndex == DOWN_FLASH && gClParser.interfaceType != INTERFACE_SERIAL)
        return invalidCommandLine("This feature is supported only for debug serial interface i.e. -s option",
                                  "\nERROR: This feature is supported only for debug serial interface i.e. -s option.\n");
    if (subIndex == DOWN_MFG) {
        const bool nameOk = xml ? std::strcmp(fileName, gClParser.xmlFileName) == 0 && containsNoCase(fileName, ".xml")
                                : containsNoCase(fileName, ".bin");
        if (!nameOk) return invalidCommandLine("Invalid file name specified", "ERROR : Invalid file name specified.\n");
    }
    if (numbered) {
        if (!xml) {
            FILE* probe = std::fopen(fileName, "rb");
            if (probe == nullptr) {
                logError(kExecutor, "File \"%s\" not found.\n", fileName);
                printText("File \"%s\" not found.\n", fileName);
                printText("Invalid Option check -h for help.\n");
                return STATUS_INVALID_COMMAND_LINE;
            }
            std::fclose(probe);
        }
        if (number != nullptr) {
            if (!readRegionNumber(number, regionIndex)) return invalidRegionIndex(kExecutor);
        } else if (gClParser.interfaceType == INTERFACE_SERIAL || gClParser.interfaceType == INTERFACE_PARALLEL) {
            return regionNotFound(kExecutor);
        }
    }

    QuarnStatus opened = STATUS_SUCCESS;
    const QuarnStatus attached = openAttachedExpander(kExecutor, "Unable To retrieve Expander List.\n", opened);
    if (attached != STATUS_SUCCESS) return attached;
    if (regionIndexBeyondExpander(number, regionIndex)) return invalidRegionIndex(kExecutor);
    if (opened != STATUS_SUCCESS && opened != STATUS_DYNAMIC_REGIONS_FAILED && opened != STATUS_NO_VALID_FIRMWARE &&
        opened != STATUS_BAUD_CHANGE_REQUIRED)
        return opened;
    QuarnStatus initResult = opened;

    // A flash-table entry marked as not to be written is refused before
    // the file is even read.
    Region* region = findRegion(regionClass, regionIndex);
    if (region == nullptr) return STATUS_FAILURE;
    if (region->regionClass == REGION_TABLE && region->regionIndex == 0xFF) {
        reportError(kExecutor, "Region 0x%02x must not be written.\n", region->regionIndex);
        return STATUS_INVALID_COMMAND_LINE;
    }

    SourceImage source;
    if (xml) {
        const QuarnStatus converted = convertXml(fileName, source);
        if (converted != STATUS_SUCCESS) return converted;
        initResult = STATUS_SUCCESS;
    } else {
        source.named.file = std::fopen(fileName, "rb");
        if (source.named.file == nullptr) {
            reportError(kExecutor, "File \"%s\" not found.\n", fileName);
            return STATUS_FILE_OPEN_FAILED;
        }
    }
    // A manufacturing image is checked from its bytes; every other image is
    // checked from its file and read only once the checks are done, so the
    // checks' own reading and this copy never stand side by side.
    // The file must not change under the checks: what is written is what
    // was checked.
    auto stamp = [&] {
        struct stat st {};
        if (source.file() == nullptr || fstat(fileno(source.file()), &st) != 0) return std::optional<struct stat>{};
        return std::optional<struct stat>{st};
    };
    const std::optional<struct stat> checked = stamp();
    std::vector<uint8_t> image;
    auto readImage = [&] {
        if (!readWholeFile(source.file(), image)) {
            reportError(kExecutor, "File \"%s\" could not be read.\n", fileName);
            return false;
        }
        const std::optional<struct stat> now = stamp();
        if (!checked || !now || now->st_size != checked->st_size || now->st_mtim.tv_sec != checked->st_mtim.tv_sec ||
            now->st_mtim.tv_nsec != checked->st_mtim.tv_nsec) {
            reportError(kExecutor, "File \"%s\" changed while it was checked; nothing was written.\n", fileName);
            return false;
        }
        return true;
    };
    if (subIndex == DOWN_MFG) {
        if (!readImage()) return STATUS_FILE_OPEN_FAILED;
        if (!xml) {
            const QuarnStatus cut = takePagesOfSavedRegion(source, image);
            if (cut != STATUS_SUCCESS) return cut;
        }
    }
    FILE* file = source.file();

    // Before writing: the checks, then the operator.
    const bool verify = (gClParser.flags & OPT_NOVERIFY) == 0;
    QuarnStatus goAhead = STATUS_SUCCESS;
    const bool force = (gClParser.flags & OPT_FORCE) != 0;
    if (!verify) {
        // -f goes on for firmware whatever the open said; a manufacturing
        // image needs a clean open, a whole-flash image one that at most
        // asks for the speed change.
        if (subIndex == DOWN_RMBOOT)
            goAhead = STATUS_SUCCESS;
        else if (force && subIndex == DOWN_MFG && initResult != STATUS_SUCCESS)
            goAhead = initResult;
        else if (force && subIndex == DOWN_FLASH && initResult != STATUS_SUCCESS &&
                 initResult != STATUS_BAUD_CHANGE_REQUIRED)
            goAhead = initResult;
        else
            goAhead = downloadGoAhead();
    } else if (subIndex == DOWN_FW) {
        goAhead = validateFwFile(file, regionClass, regionIndex);
    } else if (subIndex == DOWN_MFG) {
        goAhead = validateMfgImage(file, image, regionClass, regionIndex);
    } else if (subIndex == DOWN_RMBOOT) {
        goAhead = validateBootRecordFile(file);
    } else if (force && initResult != STATUS_SUCCESS && initResult != STATUS_BAUD_CHANGE_REQUIRED) {
        goAhead = initResult;
    } else {
        goAhead = downloadGoAhead();
    }
    if (goAhead != STATUS_SUCCESS) return goAhead;
    if (subIndex != DOWN_MFG && !readImage()) return STATUS_FILE_OPEN_FAILED;

    // Writing.
    Region* wholeFlash = findRegion(REGION_FLASH, 0);
    if (wholeFlash == nullptr) {
        reportError(kExecutor, "Download Failed.\n");
        return STATUS_INVALID_COMMAND_LINE;
    }
    if (wholeFlash->size == 0) {
        reportError(kExecutor, "Unable to write to expander\n");
        reportError(kExecutor, "Attempting to write on non-flash region.\n");
        return STATUS_INVALID_COMMAND_LINE;
    }
    gInstance.showProgress = 1;
    QuarnStatus status = writeImage(region, image);
    gInstance.showProgress = 0;
    if (status != STATUS_SUCCESS) {
        printText("\n");
        logInfo(kExecutor, "Download Failed.\n");
        printText("Download Failed.\n");
        // An image refused for its size was never sent: the region is as it was.
        if (subIndex == DOWN_FW && status != STATUS_DATA_EXCEEDS_REGION)
            printText("The target region may hold part of the image; the expander keeps booting its active "
                      "firmware.\n");
    } else if (verify) {
        status = postValidate(subIndex, region, image);
    } else {
        printText("\nDownload Complete.\n\n");
        printText("Not verified (-n): the image was not checked before writing and the region was not read "
                  "back.\n\n");
    }

    if (gClParser.flags & (OPT_RESETCHIP | OPT_WDRESET)) {
        // Resetting after a write that did not succeed would start the
        // expander on whatever the failed write left behind.
        if (status != STATUS_SUCCESS) {
            printText("The expander is not reset: the download did not succeed.\n");
        } else {
            status = resetAfterCommand();
        }
    }
    return status;
}

}  // namespace

QuarnStatus executeDownloadCmd(uint32_t subIndex) {
    if (subIndex > DOWN_RMBOOT) return STATUS_INVALID_COMMAND_LINE;
    FunctionLog log(kExecutor);
    if (subIndex == DOWN_RAM) return downloadRam(cmdList[CMD_DOWN].subCmds[subIndex]);
    return downloadImage(subIndex, cmdList[CMD_DOWN].subCmds[subIndex]);
}
