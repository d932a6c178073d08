// Flash identification: bus width, CFI query (and, failing that, the JEDEC
// identifiers looked up in the table of known parts), geometry, and the block
// that holds a flash offset.
#include <algorithm>
#include <bit>
#include <cstring>

#include "flash/flashInternal.h"

using namespace flash_detail;

namespace {

// Byte offsets of the AMD unlock addresses: an x8/x16 part in byte mode
// decodes 0xAAA / 0x555 (address bit -1 included); on a 16-bit bus the
// part's word addresses 0x555 / 0x2AA sit at byte offsets 0xAAA / 0x554.
uint32_t amdUnlock1() { return 0xAAA; }
uint32_t amdUnlock2() { return gFlashInfo.busWidth ? 0x554 : 0x555; }

// Narrows a one-byte transfer to uint8_t. On failure out keeps its old value, so callers must test
// the result before using the byte.
bool readByte(uint32_t offset, uint8_t& out) {
    uint32_t v = 0;
    if (!readFlash(offset, 1, v)) return false;
    out = static_cast<uint8_t>(v);
    return true;
}

// Leaves the part in read array mode whichever command set it speaks.
void resetBoth(uint32_t d) {
    // Neither result is returned, so a caller cannot tell whether the reset reached the part;
    // resetPart is the form that reports it.
    command(d, 0xF0);
    command(d, 0xFF);
}

// Needs flashAlgorithm to be set for this part already, because that field picks the reset byte:
// 0xF0 for AMD, 0xFF otherwise.
bool resetPart(uint32_t d) {
    const uint8_t cmd = gFlashInfo.flashAlgorithm == FLASH_ALGO_AMD ? 0xF0 : 0xFF;
    if (command(d, cmd)) return true;
    print("\n\nERROR: Failed writing command 0x%x for reseting the flash at address 0x%x\n", cmd,
          gHardwareBaseAddress + d);
    return false;
}

// The query answer: "QRY" at the three CFI addresses for a factor.
enum class Query { Found, NotFound, Failed };

// Failed means the query command could not be written and ends the search. A wrong byte or a
// failed read gives NotFound, which lets the caller try the other factor. The part may be left in
// query mode on any result, so resetting it is the caller's job.
Query tryQuery(uint32_t d, uint8_t factor) {
    static const char* const fn = "flash_decideMultiplicationFactor()";
    // The query command belongs at CFI address 0x55. With word addressing that is byte offset 0x55
    // * 2 = 0xAA.
    const uint32_t at = factor == 1 ? 0x55 : 0xAA;
    if (!command(d + at, 0x98)) {
        logError(fn, "Failed CFI command query 0x%x failed for address 0x%x", 0x98, gHardwareBaseAddress + d + at);
        return Query::Failed;
    }
    static const char kQry[] = "QRY";
    for (uint32_t i = 0; i < 3; ++i) {
        // CFI addresses 0x10 to 0x12 become byte offsets 0x10, 0x11, 0x12 for factor 1 and 0x20,
        // 0x22, 0x24 for factor 2.
        const uint32_t offset = d + (0x10 + i) * factor;
        uint8_t b = 0;
        if (!readByte(offset, b)) {
            logError(fn, "Failed reading CFI byte at address 0x%x", gHardwareBaseAddress + offset);
            return Query::NotFound;
        }
        logInfo(fn, "flashAddr = 0x%x, Byte = 0x%x", gHardwareBaseAddress + offset, b);
        if (b != static_cast<uint8_t>(kQry[i])) return Query::NotFound;
    }
    return Query::Found;
}

// Reads a little-endian CFI field of `bytes` bytes at CFI address `at`.
bool cfiField(uint32_t d, uint32_t at, uint32_t bytes, uint32_t& out) {
    out = 0;
    for (uint32_t i = 0; i < bytes; ++i) {
        uint8_t b = 0;
        const uint32_t offset = d + (at + i) * gFlashInfo.multiplicationFactor;
        if (!readByte(offset, b)) return false;
        logInfo("flash_findCfiPart()", "flashAddr = 0x%x, Byte = 0x%x", gHardwareBaseAddress + offset, b);
        out |= static_cast<uint32_t>(b) << (8 * i);
    }
    return true;
}

}  // namespace

// 0 with the factor set when the part answered the query, 1 when it did not
// answer or the query could not be written. A part that shows "QRY" at
// neither place is not a CFI part; no factor is guessed for it.
QuarnStatus flash_decideMultiplicationFactor(uint32_t d) {
    // On a 16-bit bus the part is addressed in words: only factor 2 exists.
    for (uint8_t factor : {uint8_t{1}, uint8_t{2}}) {
        if (factor == 1 && gFlashInfo.busWidth) continue;
        const Query q = tryQuery(d, factor);
        // No reset is sent here; flash_findCfiPart sends both reset commands when this function
        // fails.
        if (q == Query::Failed) return STATUS_FAILURE;
        if (q == Query::Found) {
            // On this path the part stays in query mode, which flash_findCfiPart relies on to read
            // the remaining fields without sending the command again.
            gFlashInfo.multiplicationFactor = factor;
            return STATUS_SUCCESS;
        }
        logInfo("flash_decideMultiplicationFactor()", "Failed QRY match, Flash is not in %s mode",
                factor == 1 ? "16 bit" : "8 bit");
        // Puts the part back in read array mode, so that the query for the next factor does not
        // start from a half-accepted command.
        resetBoth(d);
    }
    return STATUS_FAILURE;
}

// Reads the whole query structure into a local record and publishes it to gFlashInfo and the
// engine only once the geometry has been checked. Each failure before that point sends both
// resets, because flash_findDeviceInfo goes on to the identifier commands, which compare against
// array contents.
QuarnStatus flash_findCfiPart(uint32_t d) {
    static const char* const fn = "flash_findCfiPart()";
    if (flash_decideMultiplicationFactor(d) != STATUS_SUCCESS) {
        resetBoth(d);
        return STATUS_FAILURE;
    }
    const uint32_t f = gFlashInfo.multiplicationFactor;
    uint32_t commandSet = 0, sizeLog = 0, regions = 0;
    if (!cfiField(d, 0x13, 2, commandSet)) {
        logError(fn, "Failed reading primary command set, lower byte from flash address %x",
                 gHardwareBaseAddress + d + 0x13 * f);
        resetBoth(d);
        return STATUS_FAILURE;
    }
    logInfo(fn, "commandSet = 0x%x", commandSet);
    uint32_t algorithm = 0;
    // Codes 1 and 3 share one algorithm, and so do 2 and 4. Any other code, including 0, is
    // refused, since the engine has no sequences to drive such a part.
    if (commandSet == 1 || commandSet == 3) {
        logInfo(fn, "Intel Flash identified");
        algorithm = FLASH_ALGO_INTEL;
    } else if (commandSet == 2 || commandSet == 4) {
        logInfo(fn, "AMD Flash identified");
        algorithm = FLASH_ALGO_AMD;
    } else {
        resetBoth(d);
        return STATUS_FAILURE;
    }
    // CFI address 0x27 holds the device size as a power of two: 0x16 is 22, which means 4 MB.
    if (!cfiField(d, 0x27, 1, sizeLog)) {
        logError(fn, "Failed reading flash size from address %x", gHardwareBaseAddress + d + 0x27 * f);
        resetBoth(d);
        return STATUS_FAILURE;
    }
    if (!cfiField(d, 0x2C, 1, regions)) {
        logError(fn, "Failed reading flash region info from address %x", gHardwareBaseAddress + d + 0x2C * f);
        resetBoth(d);
        return STATUS_FAILURE;
    }
    logInfo(fn, "flashAddr = 0x%x, gFlashInfo.DeviceSize = 0x%x", gHardwareBaseAddress + d + 0x27 * f, sizeLog);
    logInfo(fn, "flashAddr = 0x%x, gFlashInfo.MaxRegions = 0x%x", gHardwareBaseAddress + d + 0x2C * f, regions);
    FlashPart part{};
    part.algorithm = static_cast<uint16_t>(algorithm);
    part.regionCount = static_cast<uint16_t>(regions);
    // The upper bound of 31 keeps the size within 32 bits, and the region limit keeps the loop
    // below inside the eight entries of runs. If this check fails the loop does not run, so the
    // message further down reports 0 bytes in regions.
    bool sane = sizeLog >= 10 && sizeLog <= 31 && regions >= 1 && regions <= part.runs.size();
    uint64_t total = 0;
    for (uint32_t i = 0; sane && i < regions; ++i) {
        uint32_t count = 0, size = 0;
        // Each region takes four CFI bytes, the block count first and then the block size, so
        // region 1 starts at 0x31.
        if (!cfiField(d, 0x2D + 4 * i, 2, count) || !cfiField(d, 0x2F + 4 * i, 2, size)) {
            print("\n\nERROR: Failed reading erase block lower byte at flash address 0x%x\n",
                  gHardwareBaseAddress + d + (0x2D + 4 * i) * f);
            resetBoth(d);
            return STATUS_FAILURE;
        }
        // The count field holds blocks minus one and the size field counts units of 256 bytes.
        // Fields 0x003F and 0x0100 describe 64 blocks of 65536 bytes, 4 MB in total, which matches
        // a size exponent of 22.
        part.runs[i] = EraseRun{size * 256, count + 1};
        // Summed in 64 bits so that oversized fields cannot wrap round to a total that happens to
        // equal the device size.
        total += static_cast<uint64_t>(size) * 256 * (count + 1);
    }
    if (sane) {
        part.size = static_cast<uint32_t>(1ull << sizeLog);
        sane = total == part.size;
    }
    if (!sane) {
        // A query structure whose regions do not add up to the device is not
        // trusted: programming by it would address blocks that are not there.
        logError(fn, "CFI geometry does not add up (size 2^%u, %u regions, 0x%llx bytes in regions)", sizeLog,
                 regions, static_cast<unsigned long long>(total));
        resetBoth(d);
        return STATUS_FAILURE;
    }
    // Must be stored before resetPart below, which chooses its command by this field.
    gFlashInfo.flashAlgorithm = algorithm;
    gFlashInfo.deviceSize = static_cast<uint8_t>(sizeLog);
    gFlashInfo.maxRegions = static_cast<uint8_t>(regions);
    engine().geometry = part;
    // Ends query mode; until then reads return query data instead of flash contents. If the reset
    // fails the geometry is already stored, but flash_findDeviceInfo leaves identified false, so
    // flash_readRegionInfo does not hand it out.
    if (!resetPart(d)) return STATUS_FAILURE;
    return STATUS_SUCCESS;
}

// Reads the two identifier positions before and after the 0x90 command to tell identifiers from
// array data. On success the part is still in identifier mode and the caller has to send 0xFF. A
// success result only means the transfers worked; answered says whether the part reacted.
QuarnStatus flash_findIntelIdentifierInfo(uint32_t d, uint8_t& mfg, uint8_t& dev, bool& answered) {
    // The device identifier is at word address 1, which is byte offset 2 on a 16-bit bus.
    const uint32_t idAt = gFlashInfo.busWidth ? 2 : 1;
    uint8_t before0 = 0, before1 = 0;
    if (!readByte(d, before0) || !readByte(d + idAt, before1)) {
        print("\n\nERROR: Failed reading Intel flash identifier mfg info for address 0x%x\n", gHardwareBaseAddress + d);
        return STATUS_FAILURE;
    }
    if (!command(d, 0xFF)) {
        print("\n\nERROR: Failed writing reset command 0x%x to Intel flash address 0x%x\n", 0xFF,
              gHardwareBaseAddress + d);
        return STATUS_FAILURE;
    }
    if (!command(d, 0x90) || !readByte(d, mfg) || !readByte(d + idAt, dev)) {
        print("\n\nERROR: Failed writing read identifier command 0x%x to Intel flash address 0x%x\n", 0x90,
              gHardwareBaseAddress + d);
        return STATUS_FAILURE;
    }
    // One differing byte is enough. If the array held FF FF and the reads now give 89 FF, the part
    // has answered.
    answered = !(mfg == before0 && dev == before1);
    return STATUS_SUCCESS;
}

// The same before-and-after comparison as the Intel variant, but the command needs the two unlock
// writes first. The caller has to send 0xF0 afterwards to leave identifier mode.
QuarnStatus flash_findAmdIdentifierInfo(uint32_t d, uint8_t& mfg, uint8_t& dev, bool& answered) {
    uint8_t before0 = 0, before2 = 0;
    // The reset comes before the reference reads so that they show array contents and not the
    // remains of an earlier command.
    if (!command(d, 0xF0)) {
        print("\n\nERROR: Failed writing reset command 0x%x to AMD flash address 0x%x\n", 0xF0, gHardwareBaseAddress + d);
        return STATUS_FAILURE;
    }
    if (!readByte(d, before0) || !readByte(d + 2, before2)) {
        print("\n\nERROR: Failed reading AMD flash identifier mfg info for address 0x%x\n", gHardwareBaseAddress + d);
        return STATUS_FAILURE;
    }
    // The part accepts 0x90 only after 0xAA and 0x55 at the two unlock addresses, in this order.
    // Any other write in between breaks the sequence.
    if (!command(d + amdUnlock1(), 0xAA)) {
        print("\n\nERROR: Failed writing auto select1 command 0x%x to AMD flash address 0x%x\n", 0xAA,
              gHardwareBaseAddress + d + amdUnlock1());
        return STATUS_FAILURE;
    }
    if (!command(d + amdUnlock2(), 0x55)) {
        print("\n\nERROR: Failed writing auto select2 command 0x%x to AMD flash address 0x%x\n", 0x55,
              gHardwareBaseAddress + d + amdUnlock2());
        return STATUS_FAILURE;
    }
    if (!command(d + amdUnlock1(), 0x90)) {
        print("\n\nERROR: Failed writing read identifier command 0x%x to AMD flash address 0x%x\n", 0x90,
              gHardwareBaseAddress + d + amdUnlock1());
        return STATUS_FAILURE;
    }
    if (!readByte(d, mfg)) {
        print("\n\nERROR: Failed reading AMD flash identifier mfg info for address 0x%x\n", gHardwareBaseAddress + d);
        return STATUS_FAILURE;
    }
    if (!readByte(d + 2, dev)) {
        print("\n\nERROR: Failed reading AMD flash devID info for address 0x%x\n", gHardwareBaseAddress + d + 2);
        return STATUS_FAILURE;
    }
    // Identifiers equal to what the array held are the array, not an answer.
    answered = !(mfg == before0 && dev == before2);
    return STATUS_SUCCESS;
}

// Tries the Intel sequence first and the AMD one only if the bytes did not change, then looks the
// identifiers up in the table. Each attempt ends with its own reset, so the part is back in read
// array mode before the lookup.
QuarnStatus flash_findNonCfiPart(uint32_t d) {
    static const char* const fn = "flash_findNonCfiPart()";
    uint8_t mfg = 0, dev = 0;
    bool answered = false;
    if (flash_findIntelIdentifierInfo(d, mfg, dev, answered) != STATUS_SUCCESS) {
        logError(fn, "Failed reading Intel identifier from flash address 0x%x", gHardwareBaseAddress + d);
        command(d, 0xFF);
        return STATUS_FAILURE;
    }
    bool intel = answered;
    if (intel) {
        if (!command(d, 0xFF)) {
            logError(fn, "Failed reseting Intel flash");
            return STATUS_FAILURE;
        }
    } else {
        // Clears whatever the unanswered Intel command left behind before the AMD sequence starts.
        command(d, 0xFF);
        if (flash_findAmdIdentifierInfo(d, mfg, dev, answered) != STATUS_SUCCESS) {
            logError(fn, "Failed reading AMD identifier from flash address 0x%x", gHardwareBaseAddress + d);
            command(d, 0xF0);
            return STATUS_FAILURE;
        }
        if (!command(d, 0xF0)) {
            logError(fn, "Failed reseting AMD flash");
            return STATUS_FAILURE;
        }
        // Without an answer, mfg and dev are ordinary array bytes and could match a table row by
        // chance, so the lookup is skipped.
        if (!answered) return STATUS_FAILURE;
    }
    const auto parts = knownParts();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const FlashPart& p = parts[i];
        if (p.manufacturerId != mfg || p.deviceId != dev) continue;
        // The identifiers must have come from the command set the part speaks.
        if ((p.algorithm == FLASH_ALGO_INTEL) != intel) continue;
        // For a power of two the count of trailing zero bits is its base-2 logarithm: 0x80000
        // gives 19. FlashInfo stores the size in this form for both identification paths.
        gFlashInfo.deviceSize = static_cast<uint8_t>(std::countr_zero(p.size));
        gFlashInfo.maxRegions = static_cast<uint8_t>(p.regionCount);
        gFlashInfo.nonCfiIndex = static_cast<uint8_t>(i);
        gFlashInfo.flashAlgorithm = p.algorithm;
        engine().geometry = p;
        return STATUS_SUCCESS;
    }
    logWarn(fn, "Identifiers 0x%02x 0x%02x are not a known part", mfg, dev);
    return STATUS_FAILURE;
}

// Identifies the device that begins at flash offset d, with the CFI query first and the
// identifiers as fallback. It needs the owner, the window and busWidth to be set, since both paths
// choose their addresses by bus width.
QuarnStatus flash_findDeviceInfo(uint32_t d) {
    static const char* const fn = "flash_findDeviceInfo()";
    // Cleared first so that a failure part-way cannot leave the previous device's geometry marked
    // as valid.
    engine().identified = false;
    resetBoth(d);
    if (flash_findCfiPart(d) == STATUS_SUCCESS) {
        logInfo(fn, "Valid CFI Component Found");
        gFlashInfo.cfiCompliance = 1;
    } else if (flash_findNonCfiPart(d) == STATUS_SUCCESS) {
        logWarn(fn, "Non CFI Component Found");
        gFlashInfo.cfiCompliance = 0;
        gFlashInfo.multiplicationFactor = 1;
    } else {
        logError(fn, "Unrecognized Flash Found");
        return STATUS_FAILURE;
    }
    // Set only on success and together with the geometry: locate subtracts this base before it
    // walks the runs.
    gFlashInfo.baseFlashAddress = d;
    engine().identified = true;
    return STATUS_SUCCESS;
}

QuarnStatus flash_readRegionInfo(uint8_t region, uint16_t* count, uint32_t* size) {
    // The geometry was read once, at identification; the walk reads no more
    // flash bytes (each would be a round trip over a slow interface).
    if (count == nullptr || size == nullptr) return STATUS_FAILURE;
    const FlashPart& g = engine().geometry;
    // The geometry record keeps its old contents when identification fails, so the flag has to be
    // tested as well as the region index. The outputs are zeroed so that a caller ignoring the
    // status sees an empty region.
    if (!engine().identified || region >= g.regionCount) {
        *count = 0;
        *size = 0;
        return STATUS_FAILURE;
    }
    *count = static_cast<uint16_t>(g.runs[region].count);
    *size = g.runs[region].blockSize;
    return STATUS_SUCCESS;
}

namespace flash_detail {

// Region walk over the identified device's runs: sets region, block and
// block start for flash offset x (which must lie in the device).
QuarnStatus locate(uint32_t x) {
    const FlashPart& g = engine().geometry;
    const uint32_t d = gFlashInfo.baseFlashAddress;
    // The subtraction is unsigned, so an x below the device base would wrap to a huge offset.
    gFlashInfo.actualFlashAddress = x - d;
    uint64_t regionStart = 0;
    for (uint16_t i = 0; i < g.regionCount && i < g.runs.size(); ++i) {
        const EraseRun& r = g.runs[i];
        if (r.count == 0 || r.blockSize == 0) break;
        const uint64_t regionBytes = static_cast<uint64_t>(r.count) * r.blockSize;
        // Example with base 0 and runs of 8 blocks of 0x2000, then 63 of 0x10000: offset 0x2A000
        // lies past region 0, which ends at 0x10000. In region 1 it gives 0x1A000 / 0x10000 =
        // block 1, starting at 0x20000.
        if (gFlashInfo.actualFlashAddress < regionStart + regionBytes) {
            const uint32_t block = static_cast<uint32_t>((gFlashInfo.actualFlashAddress - regionStart) / r.blockSize);
            gFlashInfo.identicalBlocks = static_cast<uint16_t>(r.count);
            gFlashInfo.blockSize = r.blockSize;
            gFlashInfo.currentRegion = static_cast<uint8_t>(i);
            gFlashInfo.currentBlock = static_cast<uint16_t>(block);
            gFlashInfo.currentBlockStart = static_cast<uint32_t>(d + regionStart + static_cast<uint64_t>(block) * r.blockSize);
            return STATUS_SUCCESS;
        }
        regionStart += regionBytes;
    }
    print("\n\nERROR: Unable to find the flash region info");
    return STATUS_FAILURE;
}

}  // namespace flash_detail

// Finds the device that holds offset x by identifying one device after another, then locates the
// block inside it. With two 4 MB devices and x = 0x500000, the first ends at 0x400000, the second
// is identified there, and locate works with the relative offset 0x100000. Every call identifies
// again, so it sends commands to the flash and replaces the current geometry.
QuarnStatus flash_init(uint32_t x) {
    // Devices follow each other from offset 0. Each offset is identified at
    // most twice, and the search stops at the end of the flash window.
    uint64_t d = 0;
    unsigned attempts = 0;
    while (true) {
        // d is 64 bits wide so that stepping past the last 32-bit offset is noticed here instead
        // of wrapping to 0 and starting over.
        if (d > 0xFFFFFFFFull) break;
        if (flash_findDeviceInfo(static_cast<uint32_t>(d)) == STATUS_SUCCESS) {
            const uint64_t size = 1ull << gFlashInfo.deviceSize;
            if (x < d + size) return locate(x);
            d += size;
            // The two attempts are counted per device offset, so a retry spent on one device does
            // not shorten the search at the next.
            attempts = 0;
            continue;
        }
        if (++attempts >= 2) break;
    }
    print("\n\nERROR: Either flash is not connected or out of range");
    return STATUS_FAILURE;
}

// Entry point that binds the engine to an owner and window. The order matters: setup supplies the
// interface slots, measureBusWidth needs them, and identification needs the bus width. The output
// is -1 on every failure path.
QuarnStatus flash_retriveFlashType(QuarnInstance* owner, uint32_t windowBase, int* type) {
    static const char* const fn = "flash_retriveFlashType()";
    if (type != nullptr) *type = -1;
    setup(owner, windowBase);
    if (measureBusWidth() != STATUS_SUCCESS) return STATUS_FAILURE;
    // Tested after the measurement, so a call with a zero window base fails but still refreshes
    // busWidth.
    if (windowBase == 0 || type == nullptr) return STATUS_FAILURE;
    if (flash_findDeviceInfo(0) != STATUS_SUCCESS) return STATUS_FAILURE;
    const bool amd = gFlashInfo.flashAlgorithm == FLASH_ALGO_AMD;
    if (gFlashInfo.busWidth == 0) {
        *type = amd ? FLASH_TYPE_AMD_8 : FLASH_TYPE_INTEL_8;
        logInfo(fn, amd ? "Flash Type = 8 bit AMD" : "Flash Type = 8 bit Intel");
    } else {
        *type = amd ? FLASH_TYPE_AMD_16 : FLASH_TYPE_INTEL_16;
        logInfo(fn, amd ? "Flash Type = 16 bit AMD" : "Flash Type = 16 bit Intel");
    }
    return STATUS_SUCCESS;
}

// Gives the size of the device identified last, not the sum over several devices, and 0 when none
// is identified.
uint32_t flash_retrieveFlashSize() {
    if (!engine().identified) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(1ull << gFlashInfo.deviceSize, 0xFFFFFFFFull));
}

uint32_t flash_retrieveBlockSize() {
    for (int i = 0; i < 5; ++i) {
        // Zeroed before each try so that a value from an earlier call cannot be taken for a fresh
        // result.
        gFlashInfo.blockSize = 0;
        // Returns the size of the block at offset 0, which need not be the size of blocks in later
        // regions. The call also moves the located block in gFlashInfo to offset 0.
        if (flash_init(0) == STATUS_SUCCESS && gFlashInfo.blockSize != 0) return gFlashInfo.blockSize;
    }
    return 0;
}

// Logs the stored fields without touching the flash, so they reflect the last identification and
// locate. Device Size is the exponent: 22 stands for 4 MB.
void flash_displayStructure() {
    static const char* const fn = "flash_displayStructure()";
    const FlashInfo& f = gFlashInfo;
    logInfo(fn, "Multiplication Factor = 0x%x", f.multiplicationFactor);
    logInfo(fn, "Device Size = %ld ", static_cast<long>(f.deviceSize));
    logInfo(fn, "Flash Algo = %ld ( 0 = INTEL, 1 = AMD) ", static_cast<long>(f.flashAlgorithm));
    logInfo(fn, "Maximum Regions = %ld", static_cast<long>(f.maxRegions));
    logInfo(fn, "Current Region = %ld ", static_cast<long>(f.currentRegion));
    logInfo(fn, "CFI Compliance = 0x%x ", f.cfiCompliance);
    logInfo(fn, "Base flashAddress = 0x%lx ", static_cast<unsigned long>(f.baseFlashAddress));
    logInfo(fn, "Actual flashAddress = 0x%lx ", static_cast<unsigned long>(f.actualFlashAddress));
    logInfo(fn, "Block Size = 0x%lx ", static_cast<unsigned long>(f.blockSize));
    logInfo(fn, "Identical Blocks = %d ", f.identicalBlocks);
    logInfo(fn, "Current Block = %d ", f.currentBlock);
    logInfo(fn, "Current Block Start Address = 0x%lx ", static_cast<unsigned long>(f.currentBlockStart));
    logInfo(fn, "NON CFI Index = 0x%x ", f.nonCfiIndex);
    logInfo(fn, "Available flash = 0x%lx ", static_cast<unsigned long>(f.availableFlash));
}
