// Helpers shared by the chip libraries: their per-open record and its list,
// the builder of caller-owned record lists, region list building, image file
// caching, and logging through the owner.
#pragma once

#include <cstdint>
#include <cstdio>
#include <new>
#include <vector>

#include "quarn/quarnLog.h"
#include "quarn/quarnTypes.h"

// One chip-library open. Everything that belongs to the expander behind one
// open lives here, so two opens in one process never see each other's state.
struct HalInstance {
    QuarnInstance* owner = nullptr;
    // Family code given to this open; the per-phy register layout follows it.
    uint32_t expType = 0;
    // Set while this open's attached-device query runs: its single-phy reads
    // skip the rate capability register.
    bool deviceQueryRunning = false;
    // gFlashOpsFlagVantor of this open: the flash has been enabled and
    // identified for a whole-flash operation over the debug serial port.
    bool flashOpsDone = false;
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

// Builds a caller-owned list singly linked through `next`, record by
// record, in order. Until take() hands it out the builder owns the records,
// so a slot that fails half-way leaves no list and nothing allocated:
//
//   CallerList<PhyRecord> phys;
//   if (phys.append(record) != STATUS_SUCCESS) return STATUS_NO_MEMORY;
//   *list = phys.take();
template <typename T>
class CallerList {
public:
    CallerList() = default;
    ~CallerList() { release(); }
    CallerList(const CallerList&) = delete;
    CallerList& operator=(const CallerList&) = delete;

    // Appends a copy of `record` (its next ignored). 6 when memory runs out.
    QuarnStatus append(const T& record) {
        T* node = new (std::nothrow) T(record);
        if (node == nullptr) return STATUS_NO_MEMORY;
        node->next = nullptr;
        *tail_ = node;
        tail_ = &node->next;
        return STATUS_SUCCESS;
    }
    T* head() const { return head_; }
    bool empty() const { return head_ == nullptr; }
    // Hands the list to the caller; the builder is empty afterwards.
    T* take() {
        T* list = head_;
        head_ = nullptr;
        tail_ = &head_;
        return list;
    }

private:
    void release() {
        while (head_ != nullptr) {
            T* next = head_->next;
            delete head_;
            head_ = next;
        }
        tail_ = &head_;
    }

    T* head_ = nullptr;
    T** tail_ = &head_;
};

// Appends a copy of `region` (its next ignored) to the list at `*list`.
// 5 for a missing record or list, 6 when memory runs out.
QuarnStatus addNodeToRegionList(Region** list, const Region* region);
// Copies every record of `source`, in order, into a new caller-owned list.
// On failure (6) `*copy` is left empty and nothing stays allocated.
QuarnStatus copyRegionList(const Region* source, Region** copy);
// The first memory region (class 0) of the owner's list, or nullptr.
Region* getHALRegion(const QuarnInstance* owner);

// Reads a whole image file (from its start) into the instance's cache,
// unless it is the file read last. 0, 5 for a missing file, 6 when memory
// runs out, 1 when the file cannot be read.
QuarnStatus readFileToBuffer(HalInstance& instance, FILE* file);
// Lets go of the file read by readFileToBuffer (its memory included).
void releaseFileBuffer(HalInstance& instance);

// Logs one record through the owner's log function (nothing without one).
void halLog(const QuarnInstance* owner, const char* module, uint32_t category, const char* function,
            uint32_t level, const char* format, ...) __attribute__((format(printf, 6, 7)));
