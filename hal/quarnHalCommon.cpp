// Helpers shared by the chip libraries (quarnHalCommon.h).
#include "quarnHalCommon.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <memory>
#include <new>

namespace {

// gHALInstanceList: every open chip-library instance, until it is closed.
std::vector<std::unique_ptr<HalInstance>> gHALInstanceList;

}  // namespace

QuarnStatus halAddInstance(HalInstance* instance) {
    try {
        // If growing the vector throws, no unique_ptr has been made yet, so the caller still owns
        // the instance and must delete it, as quarn_hal_open does. After success the list owns it.
        gHALInstanceList.emplace_back(instance);
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    }
    return STATUS_SUCCESS;
}

bool halRemoveInstance(HalInstance* instance) {
    const auto it = std::find_if(gHALInstanceList.begin(), gHALInstanceList.end(),
                                 [instance](const auto& p) { return p.get() == instance; });
    if (it == gHALInstanceList.end()) return false;
    // Erasing destroys the unique_ptr and with it the instance, so the caller's pointer dangles
    // from here on.
    gHALInstanceList.erase(it);
    return true;
}

HalInstance* getHALInstance(const void* handle) {
    if (handle == nullptr) return nullptr;
    // The handle is only compared, not dereferenced, so one that is no longer listed is turned
    // down without touching freed memory.
    for (const auto& p : gHALInstanceList)
        if (p.get() == handle) return p.get();
    return nullptr;
}

QuarnStatus addNodeToRegionList(Region** list, const Region* region) {
    if (list == nullptr || region == nullptr) return STATUS_INVALID_ARGUMENT;
    auto* node = new (std::nothrow) Region(*region);
    if (node == nullptr) return STATUS_NO_MEMORY;
    // The copied next still points into the source list, so it is cut before the node is linked.
    node->next = nullptr;
    // Walking the links rather than the nodes lets an empty list take the same path as a filled
    // one.
    Region** tail = list;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = node;
    return STATUS_SUCCESS;
}

QuarnStatus copyRegionList(const Region* source, Region** copy) {
    if (copy == nullptr) return STATUS_INVALID_ARGUMENT;
    *copy = nullptr;
    // On the early return the builder's destructor frees the nodes copied so far, and *copy is
    // still null.
    CallerList<Region> regions;
    for (const Region* r = source; r != nullptr; r = r->next)
        if (regions.append(*r) != STATUS_SUCCESS) return STATUS_NO_MEMORY;
    *copy = regions.take();
    return STATUS_SUCCESS;
}

Region* getHALRegion(const QuarnInstance* owner) {
    if (owner == nullptr) return nullptr;
    for (Region* r = owner->regionList; r != nullptr; r = r->next)
        if (r->regionClass == REGION_MEMORY) return r;
    return nullptr;
}

QuarnStatus readFileToBuffer(HalInstance& instance, FILE* file) {
    if (file == nullptr) return STATUS_INVALID_ARGUMENT;
    struct stat st {};
    const bool known = fstat(fileno(file), &st) == 0;
    const int64_t mtimeNs = known ? static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec : 0;
    // A hit needs a working fstat and an unchanged device, inode, time and size. An empty file
    // leaves no cached data, so it is read again on the next call.
    if (known && instance.cachedFile == file && !instance.cachedData.empty() &&
        instance.cachedDevice == st.st_dev && instance.cachedInode == st.st_ino &&
        instance.cachedMtimeNs == mtimeNs && instance.cachedSize == static_cast<uint64_t>(st.st_size))
        return STATUS_SUCCESS;
    // Dropping the entry first means that a failure below leaves nothing a later call could match.
    instance.cachedFile = nullptr;
    instance.cachedData.clear();
    instance.cachedSize = 0;
    if (std::fseek(file, 0, SEEK_END) != 0) return STATUS_FAILURE;
    const long size = std::ftell(file);
    // The cap is the largest multiple of 4 in 32 bits, so the rounded size still fits in them.
    if (size < 0 || size > 0xFFFFFFFCL || std::fseek(file, 0, SEEK_SET) != 0) return STATUS_FAILURE;
    // A size of 5 becomes 8, and a size of 8 stays 8 (11 with its low two bits cleared).
    const size_t rounded = (static_cast<size_t>(size) + 3) & ~static_cast<size_t>(3);
    try {
        instance.cachedData.assign(rounded, 0);
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    }
    if (size > 0 && std::fread(instance.cachedData.data(), 1, static_cast<size_t>(size), file) !=
                        static_cast<size_t>(size)) {
        instance.cachedData.clear();
        return STATUS_FAILURE;
    }
    std::rewind(file);
    instance.cachedFile = file;
    instance.cachedSize = static_cast<uint32_t>(size);
    instance.cachedDevice = known ? st.st_dev : 0;
    instance.cachedInode = known ? st.st_ino : 0;
    instance.cachedMtimeNs = mtimeNs;
    return STATUS_SUCCESS;
}

void releaseFileBuffer(HalInstance& instance) {
    instance.cachedFile = nullptr;
    std::vector<uint8_t>().swap(instance.cachedData);
    instance.cachedSize = 0;
}

void halLog(const QuarnInstance* owner, const char* module, uint32_t category, const char* function,
            uint32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    quarn_ownerLogV(owner, module, category, function, level, format, args);
    va_end(args);
}
