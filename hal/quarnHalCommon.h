// Helpers shared by the chip libraries: their per-open record and its list,
// region list building, image file caching, and logging through the owner.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "quarn/quarnLog.h"
#include "quarn/quarnTypes.h"

// One chip-library open.
struct HalInstance {
    QuarnInstance* owner = nullptr;
    // The image file last read by readFileToBuffer: its contents, rounded up
    // to a multiple of 4 bytes and zero-filled, and its size in bytes.
    FILE* cachedFile = nullptr;
    std::vector<uint8_t> cachedData;
    uint32_t cachedSize = 0;
    // Identity of the cached file, so that a FILE* reused for another file
    // after a close is not mistaken for the cached one.
    uint64_t cachedDevice = 0;
    uint64_t cachedInode = 0;
    int64_t cachedMtimeNs = 0;
};

// gHALInstanceList: adds an instance (6 when memory runs out), removes one
// (false when it is not there; the instance is released).
QuarnStatus halAddInstance(HalInstance* instance);
bool halRemoveInstance(HalInstance* instance);
// The instance behind a handle, or nullptr when it is not in the list.
HalInstance* getHALInstance(const void* handle);

// Appends a copy of `region` (its next ignored) to the list at `*list`.
// 5 for a missing record or list, 6 when memory runs out.
QuarnStatus addNodeToRegionList(Region** list, const Region* region);
// Copies every record of `source`, in order, into a new caller-owned list.
// On failure (6) `*copy` holds the part copied so far.
QuarnStatus copyRegionList(const Region* source, Region** copy);
// The first memory region (class 0) of the owner's list, or nullptr.
Region* getHALRegion(const QuarnInstance* owner);

// Reads a whole image file (from its start) into the instance's cache,
// unless it is the file read last. 0, 5 for a missing file, 6 when memory
// runs out, 1 when the file cannot be read.
QuarnStatus readFileToBuffer(HalInstance& instance, FILE* file);

// Logs one record through the owner's log function (nothing without one).
void halLog(const QuarnInstance* owner, const char* module, uint32_t category, const char* function,
            uint32_t level, const char* format, ...) __attribute__((format(printf, 6, 7)));

// Little-endian 32-bit word at `p`.
inline uint32_t halLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
