// The NOR flash engine: identifies the parallel NOR flash behind a chip's
// flash window and erases and programs it through the owner instance's
// interface memory slots, for interfaces that cannot program flash
// themselves. Every transfer is a download or upload of the memory region
// record gRegion at chip address window base + flash offset.
//
// Identification measures the bus width (flash interface configuration
// register), asks the part for its CFI query structure and, failing that,
// for its JEDEC identifiers, which it looks up in the table of known parts.
// Both paths fill the same geometry record: size, erase layout as runs of
// equal blocks, command set.
//
// Erase and program work block by block: each block is read first; a block
// that already holds what is wanted is left alone, a block whose new content
// only clears bits is programmed without an erase, any other is erased and
// then programmed, skipping bytes that are 0xFF. Bytes of the first and last
// block outside the requested range are kept. Every block that was changed
// is read back and compared. Status polling is bounded in time.
//
// Results: 0 success, 1 failure, 44 STATUS_DATA_EXCEEDS_FLASH for a download
// that does not fit the flash.
#pragma once

#include <cstdint>

#include "quarn/quarnTypes.h"

// Flash type codes reported to the chip libraries.
inline constexpr int FLASH_TYPE_INTEL_8 = 0;
inline constexpr int FLASH_TYPE_INTEL_16 = 1;
inline constexpr int FLASH_TYPE_AMD_8 = 3;
inline constexpr int FLASH_TYPE_AMD_16 = 4;

inline constexpr uint32_t FLASH_ALGO_INTEL = 0;
inline constexpr uint32_t FLASH_ALGO_AMD = 1;

// The chip's flash interface configuration register; bits 29-28 non-zero
// mean a 16-bit flash bus.
inline constexpr uint32_t FLASH_INTERFACE_CONFIG_ADDRESS = 0x2C000000;

// The engine's view of the located device, region and block.
struct FlashInfo {
    uint8_t multiplicationFactor;  // CFI address factor: 1 (byte-wide part), 2 (word addressing)
    uint8_t deviceSize;            // log2 of the device size in bytes
    uint8_t maxRegions;            // erase-block regions of the device
    uint8_t currentRegion;
    uint8_t cfiCompliance;         // 1 CFI part, 0 part from the table of known parts
    uint8_t nonCfiIndex;           // row of that table
    uint16_t identicalBlocks;      // blocks in the current region
    uint16_t currentBlock;         // index of the located block in its region
    uint32_t baseFlashAddress;     // flash offset where the device begins
    uint32_t actualFlashAddress;   // located offset, relative to the device
    uint32_t blockSize;            // block size of the current region
    uint32_t currentBlockStart;    // flash offset of the located block
    uint32_t availableFlash;       // bytes of flash usable in this window
    uint32_t flashAlgorithm;       // FLASH_ALGO_INTEL or FLASH_ALGO_AMD
    uint32_t busWidth;             // 0 8-bit bus, 1 16-bit bus
};

extern FlashInfo gFlashInfo;
extern Region gRegion;                 // the memory region record every transfer names
extern uint32_t gHardwareBaseAddress;  // chip address of flash offset 0
extern uint8_t gOperationStarted;      // 1 while an erase or download is under way

// What the last erase or download did, block by block.
struct FlashOperationReport {
    uint32_t blocksSkipped;     // already held what was wanted
    uint32_t blocksErased;
    uint32_t blocksProgrammed;  // at least one unit programmed
    uint64_t bytesProgrammed;   // bytes in programmed units
};
const FlashOperationReport& flash_lastReport();

// Identification.
QuarnStatus flash_retriveFlashType(QuarnInstance* owner, uint32_t windowBase, int* type);
uint32_t flash_retrieveFlashSize();
uint32_t flash_retrieveBlockSize();
QuarnStatus flash_init(uint32_t offset);
QuarnStatus flash_findDeviceInfo(uint32_t deviceOffset);
QuarnStatus flash_readRegionInfo(uint8_t region, uint16_t* count, uint32_t* size);
void flash_displayStructure();

// Erase and program.
QuarnStatus flash_performErasing(QuarnInstance* owner, uint32_t windowBase, uint32_t startOffset, uint32_t length,
                                 uint32_t limit);
QuarnStatus flash_performDownloading(QuarnInstance* owner, uint32_t windowBase, uint32_t startOffset,
                                     uint32_t length, const uint8_t* data, uint32_t limit, uint8_t wholeChip);

// Erase and program for an interface that programs erased flash itself (a
// bootstrap's flash command, asked through the owner's download slot with a
// flash region record of the identified type) over a line where reading
// costs as much as writing. Afterwards [startOffset, startOffset + length)
// holds the `dataLength` bytes of `data` followed by erased bytes (an erase:
// dataLength 0); the bytes of its first and last block outside it are kept.
// Only the kept bytes and small samples are read before a block is erased;
// a block that already holds what is wanted is left alone; kept bytes are
// programmed back right after their block's erase and read back. The first
// `heldBytes` of data are programmed after everything else. A length of the
// whole window (limit) reaches to the end of the flash. An interface that
// answers 27 to its flash command gets the unit-by-unit engine instead.
QuarnStatus flash_performBulkWriting(QuarnInstance* owner, uint32_t windowBase, uint32_t startOffset,
                                     uint32_t length, const uint8_t* data, uint32_t dataLength, uint32_t heldBytes,
                                     uint32_t limit);
