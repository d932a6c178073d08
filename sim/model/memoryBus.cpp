/*
 * Routes each access to the device mapped at its address and records the outcome. map keeps the
 * ranges disjoint and keyed by base, which lets find settle an address by looking at one
 * candidate. read and write check width and alignment, find the mapping, pass the device an offset
 * from its base, and then record the access whether or not it succeeded. Devices are held by
 * pointer and must outlive their use by the bus.
 */
#include "sim/model/memoryBus.h"

#include <algorithm>

namespace sim {

bool MemoryBus::map(uint32_t base, uint32_t size, BusDevice& device, std::string name) {
    if (size == 0) return false;
    // A 64-bit end lets a mapping reach the very top of the address space: base 0xFFFFF000 with
    // size 0x1000 ends at 0x100000000, which 32 bits would turn into 0.
    const uint64_t end = static_cast<uint64_t>(base) + size;
    if (end > (1ULL << 32)) return false;
    // The neighbour below must end at or before `base`; the one above must
    // start at or after `end`.
    auto above = mappings_.lower_bound(base);
    if (above != mappings_.end() && above->second.base < end) return false;
    if (above != mappings_.begin()) {
        auto below = std::prev(above);
        if (below->second.end > base) return false;
    }
    mappings_.emplace(base, Mapping{base, end, &device, std::move(name)});
    return true;
}

const MemoryBus::Mapping* MemoryBus::find(uint32_t address) const {
    auto it = mappings_.upper_bound(address);
    if (it == mappings_.begin()) return nullptr;
    // Steps back to the last mapping starting at or below the address; its end must still be
    // tested, because gaps may follow it.
    --it;
    return address < it->second.end ? &it->second : nullptr;
}

bool MemoryBus::mapped(uint32_t address, uint32_t length) const {
    uint64_t at = address;
    const uint64_t end = static_cast<uint64_t>(address) + length;
    // Jumps from one mapping's end to the next, so a range may span adjacent mappings. A length of
    // 0 counts as mapped.
    while (at < end) {
        if (at > 0xFFFFFFFFULL) return false;
        const Mapping* m = find(static_cast<uint32_t>(at));
        if (!m) return false;
        at = m->end;
    }
    return true;
}

std::string MemoryBus::nameAt(uint32_t address) const {
    const Mapping* m = find(address);
    return m ? m->name : std::string();
}

void MemoryBus::record(uint32_t address, uint8_t width, AccessKind kind, uint32_t value, bool ok) {
    ++(kind == AccessKind::Read ? totalReads_ : totalWrites_);
    // At the limit the oldest half goes at once, so the costly shift is rare. Both count functions
    // see only what remains, unlike the totals.
    if (accesses_.size() >= kRecordLimit) accesses_.erase(accesses_.begin(), accesses_.begin() + kRecordLimit / 2);
    accesses_.push_back(BusAccess{address, width, kind, value, ok});
}

static bool validAccess(uint32_t address, uint8_t width) {
    return (width == 1 || width == 2 || width == 4) && address % width == 0;
}

bool MemoryBus::read(uint32_t address, uint8_t width, uint32_t& value) {
    value = 0;
    const Mapping* m = validAccess(address, width) ? find(address) : nullptr;
    // The device is called only if the whole access fits in this one mapping; an access crossing
    // its end fails even when another mapping follows directly.
    bool ok = m && address + static_cast<uint64_t>(width) <= m->end &&
              m->device->read(address - m->base, width, value);
    if (!ok) value = 0;
    record(address, width, AccessKind::Read, value, ok);
    return ok;
}

bool MemoryBus::write(uint32_t address, uint8_t width, uint32_t value) {
    const Mapping* m = validAccess(address, width) ? find(address) : nullptr;
    bool ok = m && address + static_cast<uint64_t>(width) <= m->end &&
              m->device->write(address - m->base, width, value);
    record(address, width, AccessKind::Write, value, ok);
    return ok;
}

std::size_t MemoryBus::count(AccessKind kind) const {
    return static_cast<std::size_t>(std::count_if(accesses_.begin(), accesses_.end(),
                                                  [&](const BusAccess& a) { return a.kind == kind; }));
}

std::size_t MemoryBus::count(AccessKind kind, uint32_t address, uint8_t width) const {
    return static_cast<std::size_t>(std::count_if(accesses_.begin(), accesses_.end(), [&](const BusAccess& a) {
        return a.kind == kind && a.address == address && a.width == width;
    }));
}

bool RamDevice::read(uint32_t offset, uint8_t width, uint32_t& value) {
    if (offset > bytes_.size() || width > bytes_.size() - offset) return false;
    value = 0;
    // The lowest address supplies the lowest byte: 78 56 34 12 reads as 0x12345678 at width 4.
    for (uint8_t i = 0; i < width; ++i) value |= static_cast<uint32_t>(bytes_[offset + i]) << (8 * i);
    return true;
}

bool RamDevice::write(uint32_t offset, uint8_t width, uint32_t value) {
    if (offset > bytes_.size() || width > bytes_.size() - offset) return false;
    for (uint8_t i = 0; i < width; ++i) bytes_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    return true;
}

}  // namespace sim
