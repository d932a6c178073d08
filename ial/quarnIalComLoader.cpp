// The RAM loader of the debug-serial library: finding the bootstrap files,
// writing an image dword by dword through a debug monitor, reading a
// ramdebug image back, the Gen3 watchdog, and the steps around a load (stop
// the processor, boot from internal RAM, clear the bad-signature flag,
// restart).
#include "quarnIalComLoader.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "osal/osalCom.h"
#include "osal/osalTime.h"
#include "quarn/quarnBytes.h"
#include "quarn/quarnLog.h"
#include "quarnIalComConsole.h"

namespace ial_com {

namespace {

// Closes only files this code opened itself: a bootstrap is held in a UniqueFile, while an
// operator's ramdebug file travels as a plain FILE* and stays open for its owner. unique_ptr skips
// the deleter for a null pointer, so fclose never sees one.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

// Progress is reported when a dword's index within its 4 KB block is a
// multiple of this: every 15 dwords of a bootstrap (either family), once per
// block of a ramdebug image.
constexpr uint32_t kBootstrapProgressDwords = 15;
// Larger than the 1024 dwords of a block, so an index within a block is a multiple of it only at
// 0; that gives the single report per block. With 15 the hits are 0, 15, ... 1020, which is 69
// reports for a full block.
constexpr uint32_t kRamdebugProgressDwords = 8192;
constexpr uint32_t kBlockDwords = COM_IMAGE_BLOCK_BYTES / 4;

// Bits 13, 12 and 11 together, mask 0x3800; doHws38400 clears them as a group.
constexpr uint32_t kOstrelUartSpeedBits = (1u << 13) | (1u << 12) | (1u << 11);
// Written as 1 to clear the flag, on both families; writing 0 is not how the load resets it.
constexpr uint32_t kBadSignatureBit = 1u << 7;
constexpr uint32_t kWatchdogEnable = 1u << 31;
constexpr uint32_t kGen3ArmStopPauseMs = 5;

// The family comes from a process-wide flag, not from the instance, so it must be set before a
// load starts. Both doHws115200 and downloadImageInRam sample it on entry.
bool isGen3() { return gChipTypeFlag == 1; }

// Dereferences the owner without a test, so call it only after the instance and its owner have
// been checked. An owner without shared variables counts as not in ramdebug mode.
bool ramdebugMode(const ComInstance* instance) {
    return instance->owner->sharedVars != nullptr && instance->owner->sharedVars->ramdebugMode != 0;
}

// The callback is optional; without one the transfer runs silently.
void progress(const ComInstance* instance) {
    if (instance->owner->progressCallback != nullptr) instance->owner->progressCallback(1, 0);
}

// Text lines printed one after the other.
void printLine(const char* text) { comPrint("%s\n", text); }

// The dword at `offset` of an image, with bytes past its end filled in.
uint32_t imageDword(const uint8_t* image, uint64_t size, uint64_t offset) {
    // For a 6-byte image, offset 4 takes bytes 4 and 5 from the image and two pad bytes, giving
    // byte4 | byte5 << 8. The bounds test is made per byte, so nothing past the buffer is read.
    uint8_t bytes[4];
    for (uint64_t i = 0; i < 4; ++i)
        bytes[i] = offset + i < size ? image[offset + i] : COM_IMAGE_PAD_BYTE;
    return quarn_getLe32(bytes);
}

// Size of an open file, or -1; the file is left at its start.
long fileSize(FILE* f) {
    // A failing ftell needs no branch of its own, since its -1 is returned as the size. A failing
    // rewind is also reported as -1, because the caller's fread would otherwise start at the end
    // of the file.
    if (std::fseek(f, 0, SEEK_END) != 0) return -1;
    const long size = std::ftell(f);
    if (std::fseek(f, 0, SEEK_SET) != 0) return -1;
    return size;
}

// Opens `name` from the current directory, else from QUARN_SUPPORT_FILES.
UniqueFile openSupportFile(const char* name, std::string& path, SupportLookup& lookup) {
    // Set before the attempt so that path names the place tried last on each outcome, including an
    // unset variable, where it stays the bare name.
    path = name;
    if (FILE* f = std::fopen(name, "rb")) {
        lookup = SupportLookup::Found;
        return UniqueFile(f);
    }
    const char* dir = std::getenv(COM_SUPPORT_FILES_VARIABLE);
    // Kept apart from NotFound because downloadImageInRam answers the two with different codes (10
    // and 4) and different advice to the operator.
    if (dir == nullptr) {
        lookup = SupportLookup::VariableUnset;
        return nullptr;
    }
    path = dir;
    // The empty test has to come first, as back() on an empty string is undefined. A value of
    // "/opt/fw" becomes "/opt/fw/" and then "/opt/fw/bootstrapOstrel.fw"; one that already ends in
    // a separator gets no second one.
    if (path.empty() || (path.back() != '/' && path.back() != '\\')) path += '/';
    path += name;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        lookup = SupportLookup::Found;
        return UniqueFile(f);
    }
    lookup = SupportLookup::NotFound;
    return nullptr;
}

// A dword read through the Gen3 debug monitor followed by its prompt
// character. 0 with the value; -1 when the read failed; 1 when the prompt
// did not come (readGen3Prompt has said so).
int gen3ReadDword(ComInstance* instance, uint32_t address, uint32_t* value, const char* context) {
    // The raw answer goes through comGen3MonitorValue before it is handed out. The value is stored
    // before the prompt is awaited, so it is already set when 1 is returned; callers still treat 1
    // as a failure.
    uint32_t stored = 0;
    if (hws_operation_vantor(instance->port, COM_OP_DWORD_READ, address, 0, &stored,
                             instance->image.revisionId) != OSAL_SERIAL_OK)
        return -1;
    *value = comGen3MonitorValue(stored);
    return readGen3Prompt(instance, context) == STATUS_SUCCESS ? 0 : 1;
}

// Same three results as gen3ReadDword: 0, -1 for a failed write, 1 for a missing prompt. Callers
// print their own message only for -1, which keeps one failure from being reported twice.
int gen3WriteDword(ComInstance* instance, uint32_t address, uint32_t value, const char* context) {
    if (hws_operation_vantor(instance->port, COM_OP_DWORD_WRITE, address, value, nullptr,
                             instance->image.revisionId) != OSAL_SERIAL_OK)
        return -1;
    return readGen3Prompt(instance, context) == STATUS_SUCCESS ? 0 : 1;
}

// A single access through the instance's memory primitive.
int primitive(ComInstance* instance, uint32_t operation, uint32_t address, uint32_t value,
              uint32_t* result = nullptr) {
    // An instance whose primitive has not been chosen yet gets an error instead of a call through
    // null. The Gen3 prompt is not consumed here; a caller that needs the line clean reads it
    // afterwards.
    if (instance->memoryPrimitive == nullptr) return OSAL_SERIAL_INVALID_ARGUMENT;
    return instance->memoryPrimitive(instance->port, operation, address, value, result,
                                     instance->image.revisionId);
}

}  // namespace

// Opens the file only to learn whether it can be opened; the handle closes on return, and just the
// result and the path leave the function.
SupportLookup comFindSupportFile(const char* name, std::string& path) {
    SupportLookup lookup = SupportLookup::NotFound;
    UniqueFile f = openSupportFile(name, path, lookup);
    return lookup;
}

bool comGen3BootstrapAvailable() {
    std::string path;
    return comFindSupportFile(COM_GEN3_BOOTSTRAP_FILE, path) == SupportLookup::Found;
}

// Runs while the port is still at 38400. It selects the Ostrel monitor, identifies the chip, then
// changes the UART speed by a read and a write of the Misc register. The speed change comes last
// because nothing more can be exchanged at the old settings after it.
QuarnStatus doHws38400(ComInstance* instance) {
    if (const QuarnStatus rc = comCheckInstance(instance); rc != STATUS_SUCCESS) return rc;
    QuarnOwnerScope scope(instance->owner, COM_MODULE, LOG_CAT_IAL_COM, __func__);
    const QuarnInstance* owner = instance->owner;
    instance->memoryPrimitive = hws_operation;
    if (getOstrelIDAndRevision(instance) != STATUS_SUCCESS) {
        comLog(owner, __func__, LOG_ERROR, "Failed reading Expander ID and revision");
        comPrint("\n\n ERROR: Failed to read the expander ID and revision.");
        return STATUS_FAILURE;
    }
    // Read first so that the write changes only the speed bits: a register holding 0x3801 is
    // written back as 0x0001.
    uint32_t misc = 0;
    if (primitive(instance, COM_OP_DWORD_READ, OSTREL_MISC_REG, 0, &misc) != OSAL_SERIAL_OK) {
        comLog(owner, __func__, LOG_ERROR, "Failed reading Misc reg");
        return STATUS_FAILURE;
    }
    // All three speed bits clear select 115200 8N1. The chip answers at the
    // new speed at once, so this write's own answer cannot be heard.
    primitive(instance, COM_OP_DWORD_WRITE, OSTREL_MISC_REG, misc & ~kOstrelUartSpeedBits);
    comLog(owner, __func__, LOG_INFO, "Modified the Misc reg, baud rate shifted to 1152008N1");
    // Success means the request was sent, not that it was confirmed. The host port still has its
    // old settings, so the caller must reopen it at the new speed before the next access; the
    // connection loop does so and expects the monitor's prompt there.
    return STATUS_SUCCESS;
}

// Works in two halves: file lookup and reading first, serial traffic second, so a missing or
// unreadable file is reported before a single dword of RAM is overwritten. It does not stop the
// processor; doHws115200 does that beforehand.
QuarnStatus downloadImageInRam(ComInstance* instance, uint32_t baseAddress, FILE* ramdebugFile) {
    if (instance == nullptr) return 1;
    if (instance->owner == nullptr || instance->port == nullptr) return 2;
    QuarnOwnerScope scope(instance->owner, COM_MODULE, LOG_CAT_IAL_COM, __func__);
    const QuarnInstance* owner = instance->owner;
    const bool gen3 = isGen3();
    // Ramdebug images exist for Gen3 only. On an Ostrel chip the mode is ignored here and the
    // bootstrap is loaded.
    const bool ramdebug = gen3 && ramdebugMode(instance);
    const char* const name = gen3 ? COM_GEN3_BOOTSTRAP_FILE : COM_OSTREL_BOOTSTRAP_FILE;

    // 1-2. The image: the operator's ramdebug file, or the family's bootstrap.
    UniqueFile bootstrap;
    // Only a starting value: outside ramdebug mode it is replaced by the bootstrap's handle, so a
    // file passed in then is not used. In ramdebug mode a null file is caught by the size check
    // and returns 8.
    FILE* image = ramdebugFile;
    uint32_t interval = kBootstrapProgressDwords;
    if (ramdebug) {
        interval = kRamdebugProgressDwords;
    } else {
        // The Ostrel writes below go through the instance's primitive, so it has to be the debug
        // monitor's. The Gen3 branch calls writeBinDwordDataVantor directly and does not depend on
        // that setting.
        if (!gen3 && instance->memoryPrimitive != hws_operation) {
            comLog(owner, __func__, LOG_ERROR,
                   "Invalid serial port operation for downloading Primary bootstrap **** FAILED ****");
            return 3;
        }
        std::string path;
        SupportLookup lookup = SupportLookup::NotFound;
        bootstrap = openSupportFile(name, path, lookup);
        if (lookup != SupportLookup::Found && gen3)
            comLog(owner, __func__, LOG_WARN, "%s file not found under current directory", name);
        if (lookup == SupportLookup::VariableUnset) {
            if (gen3)
                comLog(owner, __func__, LOG_ERROR,
                       "Reading the complete path for QUARN_SUPPORT_FILES environment variable **** FAILED ****");
            comPrint("\n");
            comPrint("\n**** ERROR **** Unable to locate %s\n", name);
            printLine("This file must either reside in the current directory, or the environment variable "
                      "QUARN_SUPPORT_FILES needs to be set up to direct Brisel/Morlet to its present location.");
            printLine("Please refer readmeBrisel.txt/readmeMorlet.txt files for more details");
            return 10;
        }
        if (lookup == SupportLookup::NotFound) {
            if (gen3)
                comLog(owner, __func__, LOG_ERROR,
                       "bstrapVantorSkiv.bin file is not found under current directory and path pointed by "
                       "QUARN_SUPPORT_FILES environment variable **** FAILED ****");
            comPrint("\n");
            comPrint("\n**** ERROR **** Unable to locate %s\n", name);
            printLine(gen3 ? "bstrapVantorSkiv.bin file is not found under current directory and path pointed "
                             "by QUARN_SUPPORT_FILES environmental variable"
                           : "ostrelBootstrap.fw file is not found under current directory and path pointed "
                             "by QUARN_SUPPORT_FILES environmental variable");
            return 4;
        }
        // Borrowed from bootstrap, which is declared outside this block so that the file stays
        // open until the function returns.
        image = bootstrap.get();
    }

    // 3. The whole image in memory. An empty or unreadable image is not
    // loaded: the processor would be started on whatever RAM holds.
    const char* const what = ramdebug ? "RAMDebug source" : name;
    // One test covers a null file, a failed seek and an empty file. Measuring also rewinds, so the
    // read starts at byte 0 wherever the caller left the position.
    const long size = image != nullptr ? fileSize(image) : -1;
    if (size <= 0) {
        comLog(owner, __func__, LOG_ERROR, "Reading %s file **** FAILED ****", what);
        return 8;
    }
    // The nothrow form turns an allocation failure into code 7 instead of an exception.
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
    if (!data) {
        comLog(owner, __func__, LOG_ERROR, "Memory allocation to read %s file **** FAILED ****", what);
        return 7;
    }
    // A short read is refused, since the rest of the buffer would be uninitialised bytes sent to
    // the chip as program.
    if (std::fread(data.get(), 1, static_cast<size_t>(size), image) != static_cast<size_t>(size)) {
        comLog(owner, __func__, LOG_ERROR, "Reading %s file **** FAILED ****", what);
        return 8;
    }

    // 4. A clean line in both directions.
    if (osal_serialPortEmptyBuffer(instance->port, 2) != OSAL_SERIAL_OK) {
        printLine("downloadImageInRam: osal_serialPortEmptyBuffer for Read buffer before beginning download FAILED.");
        comLog(owner, __func__, LOG_ERROR, "Failed to clear Read Buffer before beginning download.");
        return 11;
    }
    if (osal_serialPortEmptyBuffer(instance->port, 1) != OSAL_SERIAL_OK) {
        printLine("downloadImageInRam: osal_serialPortEmptyBuffer for Write buffer before beginning download FAILED.");
        comLog(owner, __func__, LOG_ERROR, "Failed to clear Write Buffer before beginning download.");
        return 11;
    }

    // 5. Dword by dword in 4 KB blocks. A tail of 1 to 3 bytes goes as one
    // more dword, completed with the pad byte, so the whole image arrives.
    const uint32_t dwords = comImageDwords(static_cast<uint64_t>(size));
    for (uint32_t d = 0; d < dwords; ++d) {
        // The base moves only the target address; the offset into the image always counts from 0.
        const uint32_t address = baseAddress + 4 * d;
        const uint32_t value = imageDword(data.get(), static_cast<uint64_t>(size), 4ull * d);
        if (gen3) {
            if (writeBinDwordDataVantor(instance->port, address, value) != OSAL_SERIAL_OK) {
                comPrint("downloadImageInRam: writeBinDwordDataVantor failed at address %u.\n", address);
                comLog(owner, __func__, LOG_ERROR, "Dword Write Failed.");
                return 9;
            }
            // The monitor prompts after each dword. Taking the prompt here keeps it from being
            // read as part of the next answer, and a missing one stops the transfer at once.
            if (readGen3Prompt(instance, "after Dword write during download") != STATUS_SUCCESS) return 9;
        } else {
            if (primitive(instance, COM_OP_DWORD_WRITE, address, value) != OSAL_SERIAL_OK) return 9;
            // Its result is not checked, unlike the flushes before the loop; a failed write is
            // what ends an Ostrel transfer.
            osal_serialPortEmptyBuffer(instance->port, 1);
        }
        // The count restarts with each block. For a bootstrap, dwords 1020 and 1024 both report,
        // then 1039, because 1039 % 1024 = 15. For a ramdebug image only 0, 1024, 2048 and so on
        // do.
        if ((d % kBlockDwords) % interval == 0) progress(instance);
    }
    return STATUS_SUCCESS;
}

// Three passes over two registers: read both, clear the enable bit where it is set, then read back
// those that were written. Reading both first means a failed read in that pass leaves the chip
// unchanged; a failure in a later pass can leave one register already cleared. The Gen3 monitor is
// called directly, whatever primitive the instance holds.
QuarnStatus disableWatchdog(ComInstance* instance) {
    if (const QuarnStatus rc = comCheckInstance(instance); rc != STATUS_SUCCESS) return rc;
    QuarnOwnerScope scope(instance->owner, COM_MODULE, LOG_CAT_IAL_COM, __func__);
    const QuarnInstance* owner = instance->owner;
    osal_serialPortEmptyBuffer(instance->port, 2);
    osal_serialPortEmptyBuffer(instance->port, 1);

    struct Watchdog {
        uint32_t address;
        const char* name;
        const char* readContext;
        const char* clearContext;
        const char* verifyContext;
        // The register as first read; the second pass derives the value to write from it, which
        // preserves the other 31 bits.
        uint32_t value;
        // Set once the write and its prompt have succeeded, so the last pass verifies only
        // registers this call has altered.
        bool changed;
    };
    Watchdog regs[] = {
        {GEN3_WDT_INT_CTRL, "WatchdogIntCtrl", "after reading WatchdogIntCtrl register",
         "after clearing WatchdogIntCtrl bit", "when verifying the WatchdogIntCtrl register value", 0, false},
        {GEN3_WDT_RST_CTRL, "WatchdogRstCtrl", "after reading WatchdogRstCtrl register",
         "after clearing WatchdogRstCtrl bit", "when verifying the WatchdogRstCtrl register value", 0, false},
    };

    for (Watchdog& r : regs) {
        const int rc = gen3ReadDword(instance, r.address, &r.value, r.readContext);
        // Only a failed read is announced here. A missing prompt gives 1, which has been reported
        // already but still ends the function below.
        if (rc < 0) {
            comPrint("ERROR: Failed to read %s Register.\n", r.name);
            comLog(owner, __func__, LOG_ERROR, "Failed to read %s Register", r.name);
        }
        if (rc != 0) return STATUS_FAILURE;
    }
    for (Watchdog& r : regs) {
        if ((r.value & kWatchdogEnable) == 0) continue;
        // Only bit 31 goes: 0x80000005 is written as 0x00000005.
        const int rc = gen3WriteDword(instance, r.address, r.value & ~kWatchdogEnable, r.clearContext);
        if (rc < 0) {
            comPrint("ERROR: Failed to disable %s Register.\n", r.name);
            comLog(owner, __func__, LOG_ERROR, "Failed to disable %s Register", r.name);
        }
        if (rc != 0) return STATUS_FAILURE;
        r.changed = true;
    }
    bool anyChanged = false;
    for (Watchdog& r : regs) {
        if (!r.changed) continue;
        anyChanged = true;
        uint32_t now = 0;
        const int rc = gen3ReadDword(instance, r.address, &now, r.verifyContext);
        if (rc < 0) {
            comPrint("ERROR: Failed to read %s Register.\n", r.name);
            comLog(owner, __func__, LOG_ERROR, "Failed to read %s Register", r.name);
        }
        if (rc != 0) return STATUS_FAILURE;
        // An accepted write does not prove that the bit was cleared, so a register still showing
        // it counts as a failure.
        if ((now & kWatchdogEnable) != 0) {
            comPrint("ERROR: Failed to disable %s Register.\n", r.name);
            comLog(owner, __func__, LOG_ERROR, "Failed to disable %s Register", r.name);
            return STATUS_FAILURE;
        }
    }
    printLine(anyChanged ? "INFO: Watchdog is disabled successfully." : "\nINFO: Watchdog is already disabled.");
    return STATUS_SUCCESS;
}

// Meant to run after the download and before the processor is started, as doHws115200 does; a
// running program could change its own RAM and make a good transfer look wrong. The comparison is
// made once at the end, so the result does not tell where a difference lies.
QuarnStatus postValidateRamdebugImage(ComInstance* instance, FILE* ramdebugFile) {
    if (instance == nullptr || ramdebugFile == nullptr) return 1;
    if (instance->owner == nullptr || instance->port == nullptr) return 2;
    QuarnOwnerScope scope(instance->owner, COM_MODULE, LOG_CAT_IAL_COM, __func__);
    const QuarnInstance* owner = instance->owner;

    // 1. The file and a read-back buffer of its size.
    const long size = fileSize(ramdebugFile);
    if (size <= 0) {
        printLine("ERROR: Failed to read original ramdebug image file.");
        comLog(owner, __func__, LOG_ERROR, "Failed to read original ramdebug image file.");
        return 8;
    }
    std::unique_ptr<uint8_t[]> original(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
    if (!original) {
        printLine("ERROR: Failed to allocate memory for original ramdebug image file.");
        comLog(owner, __func__, LOG_ERROR, "Failed to allocate memory for original ramdebug image file.");
        return 7;
    }
    // The trailing parentheses fill the buffer with zeros, so bytes not reached by the read-back
    // have a defined value.
    std::unique_ptr<uint8_t[]> readBack(new (std::nothrow) uint8_t[static_cast<size_t>(size)]());
    if (!readBack) {
        printLine("ERROR: Failed to allocate memory for uploading ramdebug image file.");
        comLog(owner, __func__, LOG_ERROR, "Failed to allocate memory for uploading ramdebug image file.");
        return 7;
    }
    if (std::fread(original.get(), 1, static_cast<size_t>(size), ramdebugFile) != static_cast<size_t>(size)) {
        printLine("ERROR: Failed to read original ramdebug image file.");
        comLog(owner, __func__, LOG_ERROR, "Failed to read original ramdebug image file.");
        return 8;
    }

    // 2. A clean line.
    if (osal_serialPortEmptyBuffer(instance->port, 2) != OSAL_SERIAL_OK) {
        printLine("ERROR: osal_serialPortEmptyBuffer for Read buffer before beginning upload FAILED.");
        comLog(owner, __func__, LOG_ERROR, "Failed to clear Read Buffer before beginning upload.");
        return 11;
    }
    if (osal_serialPortEmptyBuffer(instance->port, 1) != OSAL_SERIAL_OK) {
        printLine("ERROR: osal_serialPortEmptyBuffer for Write buffer before beginning upload FAILED.");
        comLog(owner, __func__, LOG_ERROR, "Failed to clear Write Buffer before beginning upload.");
        return 11;
    }

    // 3. The same dwords as the download, from address 0 upward; the padded
    // tail of the last one is not compared.
    const uint64_t total = static_cast<uint64_t>(size);
    const uint32_t dwords = comImageDwords(total);
    bool complete = true;
    for (uint32_t d = 0; d < dwords; ++d) {
        // Fixed to start at 0, so only an image downloaded with a baseAddress of 0 can be checked
        // this way.
        const uint32_t address = 4 * d;
        // Same pace as the ramdebug download: one report per 1024 dwords, starting with the first.
        if (d % kBlockDwords == 0) progress(instance);
        uint32_t stored = 0;
        if (hws_operation_vantor(instance->port, COM_OP_DWORD_READ, address, 0, &stored,
                                 instance->image.revisionId) != OSAL_SERIAL_OK) {
            comPrint("ERROR: Dword read failed at address %u.\n", address);
            comLog(owner, __func__, LOG_ERROR, "Dword read failed.");
            complete = false;
            break;
        }
        uint8_t bytes[4];
        // Splitting the value little-endian reverses what imageDword did when it assembled the
        // dword, so the bytes return to file order.
        quarn_putLe32(bytes, comGen3MonitorValue(stored));
        // The second condition keeps the copy inside the buffer: with 6 bytes in total, dword 1
        // fills positions 4 and 5 and stops.
        for (uint64_t i = 0; i < 4 && 4ull * d + i < total; ++i) readBack[4ull * d + i] = bytes[i];
        if (readGen3Prompt(instance, "after Dword read during post-validation") != STATUS_SUCCESS) {
            complete = false;
            break;
        }
    }

    // 4. An image not read back in full never counts as matching, even where
    // the unread part of the file happens to be zeros.
    if (!complete) return STATUS_FAILURE;
    return std::memcmp(original.get(), readBack.get(), static_cast<size_t>(size)) == 0 ? STATUS_SUCCESS
                                                                                         : STATUS_FAILURE;
}

// The order matters: the processor is stopped before its RAM is overwritten and started only after
// the image, the boot address and the flag are in place. Whatever goes wrong in a step is returned
// as STATUS_FAILURE, so the detailed codes of downloadImageInRam do not reach the caller.
QuarnStatus doHws115200(ComInstance* instance, FILE* ramdebugFile, uint8_t postValidate) {
    if (const QuarnStatus rc = comCheckInstance(instance); rc != STATUS_SUCCESS) return rc;
    QuarnOwnerScope scope(instance->owner, COM_MODULE, LOG_CAT_IAL_COM, __func__);
    const QuarnInstance* owner = instance->owner;
    const bool gen3 = isGen3();
    const bool ramdebug = ramdebugMode(instance);

    // 1. The monitor is the way in; identify the chip if the open has not.
    instance->memoryPrimitive = gen3 ? hws_operation_vantor : hws_operation;
    // A device ID of 0 stands for a chip not identified yet; after doHws38400 has filled it in,
    // the query is skipped.
    if (instance->image.deviceId == 0) {
        comLog(owner, __func__, LOG_INFO, "Reading Expander Id and Revision");
        const QuarnStatus rc = gen3 ? getVantorIDAndRevision(instance) : getOstrelIDAndRevision(instance);
        if (rc != STATUS_SUCCESS) {
            comLog(owner, __func__, LOG_ERROR, "Failed reading expander ID and revision");
            return STATUS_FAILURE;
        }
    }

    // 2. Stop the processor.
    comLog(owner, __func__, LOG_INFO, "Disabling ARM before downloading bootstrap/ramdebug image in internal RAM");
    if (gen3) {
        // The pause gives late characters time to arrive, so that the two flushes remove them
        // before the prompt of the next write is awaited. The flush results are ignored here, but
        // the download repeats both and checks them.
        osal_sleepMs(kGen3ArmStopPauseMs);
        osal_serialPortEmptyBuffer(instance->port, 2);
        osal_serialPortEmptyBuffer(instance->port, 1);
        if (primitive(instance, COM_OP_DWORD_WRITE, GEN3_CPU_CTRL, 0) != OSAL_SERIAL_OK) {
            comLog(owner, __func__, LOG_ERROR, "Failed to disable ARM");
            return STATUS_FAILURE;
        }
        if (readGen3Prompt(instance, "after disabling ARM") != STATUS_SUCCESS) return STATUS_FAILURE;
    } else if (primitive(instance, COM_OP_DWORD_WRITE, OSTREL_CPU_CTRL, 0) != OSAL_SERIAL_OK) {
        comLog(owner, __func__, LOG_ERROR, "Failed to disable ARM");
        return STATUS_FAILURE;
    }

    // 3-4. The image, and for a ramdebug image the optional read-back.
    comLog(owner, __func__, LOG_INFO, "Downloading bootstrap/ramdebug image in internal RAM");
    if (downloadImageInRam(instance, 0, ramdebugFile) != STATUS_SUCCESS) {
        if (ramdebug) {
            comPrint("ERROR: Download Ramdebug failed.");
            comLog(owner, __func__, LOG_ERROR, "Download Ramdebug failed.");
        } else {
            comPrint("ERROR: Download Bootstrap failed.");
            comLog(owner, __func__, LOG_ERROR, "Download Bootstrap failed.");
        }
        // From this point on, a failure returns before step 7 and leaves the processor stopped;
        // after a failed download, RAM may hold part of the image.
        return STATUS_FAILURE;
    }
    if (ramdebug) {
        comPrint("Download Complete.");
        comLog(owner, __func__, LOG_INFO, "Download Ramdebug complete.");
        // Only the exact value 1 asks for the read-back; other non-zero values skip it.
        if (postValidate == 1) {
            comPrint("\nPost-validating.");
            if (postValidateRamdebugImage(instance, ramdebugFile) != STATUS_SUCCESS) {
                comPrint("ERROR: Post Validation of ramdebug image failed.");
                comLog(owner, __func__, LOG_ERROR, "Post Validation of ramdebug image failed.");
                return STATUS_FAILURE;
            }
        }
    } else {
        comLog(owner, __func__, LOG_INFO, "Download Bootstrap complete.");
    }

    // 5. Boot from internal RAM.
    comLog(owner, __func__, LOG_INFO, "Modifying boot address to internal RAM");
    // Gen3 gets 0, the address the image was loaded to; the Ostrel register is given 8, although
    // its image is also loaded from 0.
    if (primitive(instance, COM_OP_DWORD_WRITE, gen3 ? GEN3_BOOT_ADDR : OSTREL_BOOT_ADDR, gen3 ? 0u : 8u) !=
        OSAL_SERIAL_OK) {
        comLog(owner, __func__, LOG_ERROR, "Failed to modify the boot address");
        return STATUS_FAILURE;
    }

    // 6. Clear the flash bad-signature flag.
    comLog(owner, __func__, LOG_INFO, "Clearing the Flash bad signature flag");
    int rc = OSAL_SERIAL_OK;
    if (gen3) {
        // Gen3 receives the flag bit alone, without a read first. The Ostrel branch reads the
        // register and adds the bit, so that its other settings survive: 0x01 becomes 0x81.
        rc = primitive(instance, COM_OP_DWORD_WRITE, GEN3_MISC_REG, kBadSignatureBit);
    } else {
        uint32_t misc = 0;
        if (primitive(instance, COM_OP_DWORD_READ, OSTREL_MISC_REG, 0, &misc) != OSAL_SERIAL_OK) {
            comLog(owner, __func__, LOG_ERROR, "Failed to read Misc reg");
            return STATUS_FAILURE;
        }
        rc = primitive(instance, COM_OP_DWORD_WRITE, OSTREL_MISC_REG, misc | kBadSignatureBit);
    }
    if (rc != OSAL_SERIAL_OK) {
        comLog(owner, __func__, LOG_ERROR, "Failed to clear flash bad signature flag");
        return STATUS_FAILURE;
    }

    // 7. Start the processor on the loaded image.
    comLog(owner, __func__, LOG_INFO, "Enabling ARM after downloading bootstrap / ramdebug image");
    // The result is not checked, so success means the start was requested. On Gen3 the monitor's
    // prompt for this write is left on the line; quarn_ial_open drains it before changing the port
    // speed, and another caller has to expect it too.
    primitive(instance, COM_OP_DWORD_WRITE, gen3 ? GEN3_CPU_CTRL : OSTREL_CPU_CTRL, 1);
    return STATUS_SUCCESS;
}

}  // namespace ial_com
