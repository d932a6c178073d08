// Gen3 register access, phy count and phy record decoding (quarnHalVantorChip.h).
#include "quarnHalVantorChip.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "quarn/quarnBytes.h"

namespace hal_vantor::gen3 {

namespace {

// Chips with these ids in the upper half of the signature word get a fixed phy count in
// readPhyCount instead of one read from REG_PHY_COUNT.
constexpr uint16_t kDeviceTesmir5 = 0x23C;
constexpr uint16_t kDeviceTesmir6 = 0x23D;

// Returns bits high down to low, both included, moved to bit 0: field(0x00240000, 23, 16) is 0x24.
// The span must be under 32 bits, or the shift that builds the mask is undefined.
uint32_t field(uint32_t word, unsigned high, unsigned low) {
    return (word >> low) & ((1u << (high - low + 1)) - 1);
}

// Skiv lane position (group, lane) of real phy p.
void skivLane(uint32_t p, uint32_t& g, uint32_t& l) {
    // Phys 0 to 3 take lanes 4 to 7 of group 3, whose lanes 0 to 3 belong to phys 28 to 31. Phy 4
    // is group 0 lane 0 and phy 32 is group 4 lane 0, so no two phys share a position.
    if (p < 4) {
        g = 3;
        l = p + 4;
    } else if (p < 32) {
        g = (p - 4) / 8;
        l = (p - 4) % 8;
    } else {
        g = 4 + (p - 32) / 8;
        l = (p - 32) % 8;
    }
}

}  // namespace

PhyControl phyControl(uint32_t family, uint32_t p) {
    if (family == FAMILY_SKIV) {
        uint32_t g = 0, l = 0;
        skivLane(p, g, l);
        // Groups lie 64 lane steps of 0x4000 apart. Phy 0 is group 3 lane 4, so its base is
        // 0x50080000 + 196 * 0x4000 = 0x50390000.
        const uint32_t base = 0x50080000 + (g * 64 + l) * 0x4000;
        return {base + 0x20, base + 0x60, base + 0xC0, 52, 16, base + 0x130};
    }
    // Families other than Skiv use blocks of four phys, 0x10000 apart, with 0x400 between phys.
    // Phy 5 gives 0x50000000 + 0x10000 + 0x400 = 0x50010400.
    const uint32_t base = 0x50000000 + (p / 4) * 0x10000 + (p % 4) * 0x400;
    return {base + 0x8008, base + 0x8018, base + 0x8030, 16, 4, base + 0x804C};
}

SupportedRates supportedRates(uint32_t rateCapability) {
    const uint32_t pairs = field(rateCapability, 23, 16);
    // One set bit in a pair is enough for its rate. With none set, as for a word of 0, the full
    // range 9 to 11 is answered.
    const bool r12 = (pairs & 0x03) != 0, r6 = (pairs & 0x0C) != 0, r3 = (pairs & 0x30) != 0;
    if (!r12 && !r6 && !r3) return {9, 11};
    // For pairs = 0x3C the 6 and 3 pairs are set, giving max 10 and min 9. A gap in the middle
    // does not show: 0x33 gives 9 to 11.
    const uint8_t max = r12 ? 11 : r6 ? 10 : 9;
    const uint8_t min = r3 ? 9 : r6 ? 10 : 11;
    return {min, max};
}

void decodePhyRecord(std::span<const uint8_t> b, PhyRecord& r) {
    // Reads past the end give 0, so a short response decodes to zero fields instead of reading
    // outside the buffer.
    auto word = [&](size_t at) { return at + 4 <= b.size() ? quarn_getLe32(b.data() + at) : 0u; };
    auto byte = [&](size_t at) { return at < b.size() ? b[at] : uint8_t{0}; };
    r.phyId = byte(2);
    // Words are little-endian, so bits 30 to 28 lie in byte 7, bits 19 to 16 in byte 6, and the
    // single-bit flags in bytes 5 and 4.
    const uint32_t w4 = word(4);
    r.attachedDeviceType = field(w4, 30, 28);
    r.negotiatedLinkRate = field(w4, 19, 16);
    r.attachedSspInitiator = static_cast<uint8_t>(field(w4, 11, 11));
    r.attachedStpInitiator = static_cast<uint8_t>(field(w4, 10, 10));
    r.attachedSmpInitiator = static_cast<uint8_t>(field(w4, 9, 9));
    r.attachedSataPortSelector = static_cast<uint8_t>(field(w4, 4, 4));
    r.attachedSspTarget = static_cast<uint8_t>(field(w4, 3, 3));
    r.attachedStpTarget = static_cast<uint8_t>(field(w4, 2, 2));
    r.attachedSmpTarget = static_cast<uint8_t>(field(w4, 1, 1));
    r.attachedSataTarget = static_cast<uint8_t>(field(w4, 0, 0));
    r.sasAddressHigh = word(8);
    r.sasAddressLow = word(12);
    r.attachedSasAddressHigh = word(16);
    r.attachedSasAddressLow = word(20);
    r.attachedPhyId = byte(27);
    const uint32_t w32 = word(32);
    r.supportedMinLinkRate = static_cast<uint8_t>(field(w32, 31, 28));
    r.minLinkRate = static_cast<uint8_t>(field(w32, 27, 24));
    r.supportedMaxLinkRate = static_cast<uint8_t>(field(w32, 23, 20));
    r.maxLinkRate = static_cast<uint8_t>(field(w32, 19, 16));
    r.phyChangeCount = static_cast<uint8_t>(field(w32, 15, 8));
    r.virtualPhy = static_cast<uint8_t>(field(w32, 7, 7));
    r.partialPathwayTimeout = static_cast<uint8_t>(field(w32, 3, 0));
    r.routingAttribute = static_cast<uint8_t>(field(word(36), 27, 24));
    r.chipValue40 = static_cast<uint16_t>(field(word(40), 19, 16));
    r.chipValue44 = static_cast<uint8_t>(field(word(44), 0, 0));
}

bool routeMaskBit(uint32_t p, uint32_t& bit) {
    // The first three groups of four leave gaps: 4-7 map to 8-11, 8-11 to 16-19, and from 12 on 12
    // is added. Phy 51 gives bit 63; phy 52 gives 64 and so false. The p < 64 test also catches
    // values so large that p + 12 wraps.
    if (p < 4)
        bit = p;
    else if (p < 8)
        bit = p + 4;
    else if (p < 12)
        bit = p + 8;
    else
        bit = p + 12;
    return p < 64 && bit < 64;
}

void Access::log(uint32_t level, const char* format, ...) const {
    va_list args;
    va_start(args, format);
    quarn_ownerLogV(owner, GEN3_MODULE, GEN3_CATEGORY, function, level, format, args);
    va_end(args);
}

QuarnStatus Access::read(uint32_t address, std::span<uint8_t> out) const {
    // Cleared first so that out holds zeros, not leftovers, if the slot is missing.
    std::memset(out.data(), 0, out.size());
    const int length = static_cast<int>(out.size());
    log(LOG_INFO, "Reading %d bytes at 0x%08x offset", length, address);
    QuarnStatus rc = STATUS_NOT_SUPPORTED_ON_INTERFACE;
    if (owner->quarn_ial_uploadRegion != nullptr)
        rc = owner->quarn_ial_uploadRegion(owner->ialHandle, memory, address, static_cast<uint32_t>(out.size()),
                                           nullptr, out.data());
    if (rc != STATUS_SUCCESS) log(LOG_ERROR, "Reading %d bytes at 0x%08x offset **** FAILED ****", length, address);
    return rc;
}

QuarnStatus Access::readWord(uint32_t address, uint32_t& value) const {
    uint8_t b[4];
    const QuarnStatus rc = read(address, b);
    value = rc == STATUS_SUCCESS ? quarn_getLe32(b) : 0;
    return rc;
}

QuarnStatus Access::writeWord(uint32_t address, uint32_t value) const {
    uint8_t b[4];
    quarn_putLe32(b, value);
    log(LOG_INFO, "Writing %d bytes at 0x%08x offset", 4, address);
    QuarnStatus rc = STATUS_NOT_SUPPORTED_ON_INTERFACE;
    if (owner->quarn_ial_downloadRegion != nullptr)
        rc = owner->quarn_ial_downloadRegion(owner->ialHandle, memory, address, 4, nullptr, b);
    if (rc != STATUS_SUCCESS) log(LOG_ERROR, "Writing %d bytes at 0x%08x offset **** FAILED ****", 4, address);
    return rc;
}

SlotScope::SlotScope(void* halHandle, const char* function) {
    instance_ = getHALInstance(halHandle);
    // For an unknown handle access_ and entryExit_ are not filled in, so the status must be
    // checked before access_ is used.
    if (instance_ == nullptr) {
        status_ = STATUS_INVALID_HANDLE;
        return;
    }
    // Must be set before access_.log is called, which uses the owner and function. memory stays
    // null until the lookup below.
    access_ = Access{instance_, instance_->owner, nullptr, function};
    entryExit_.emplace(access_.owner, GEN3_MODULE, GEN3_CATEGORY, function);
    access_.memory = getHALRegion(access_.owner);
    if (access_.memory == nullptr) {
        access_.log(LOG_ERROR, "Unable to identify the region **** FAILED ****");
        status_ = STATUS_HAL_INCOMPATIBLE;
    }
}

SlotScope::~SlotScope() = default;

QuarnStatus readPhyCount(const Access& a, uint32_t& count) {
    count = 0;
    uint8_t b[4];
    // The count reads keep their own failure text.
    auto readCountWord = [&](uint32_t address, uint32_t& value) {
        a.log(LOG_INFO, "Reading %d bytes at 0x%08x offset", 4, address);
        QuarnStatus rc = STATUS_NOT_SUPPORTED_ON_INTERFACE;
        if (a.owner->quarn_ial_uploadRegion != nullptr)
            rc = a.owner->quarn_ial_uploadRegion(a.owner->ialHandle, a.memory, address, 4, nullptr, b);
        if (rc != STATUS_SUCCESS) a.log(LOG_ERROR, "Reading %d bytes at 0x%08x offset**** FAILED ****", 4, address);
        value = rc == STATUS_SUCCESS ? quarn_getLe32(b) : 0;
        return rc;
    };
    uint32_t signature = 0;
    QuarnStatus rc = readCountWord(REG_DEVICE_SIGNATURE, signature);
    if (rc != STATUS_SUCCESS) return rc;
    const uint32_t deviceId = signature >> 16;
    if (deviceId == kDeviceTesmir6) {
        count = 27;
    } else if (deviceId == kDeviceTesmir5) {
        count = 31;
    } else {
        uint32_t word = 0;
        rc = readCountWord(REG_PHY_COUNT, word);
        if (rc != STATUS_SUCCESS) return rc;
        count = field(word, 23, 16);
    }
    // Fixed and register counts pass the same check, so success means VIRTUAL_PHYS to MAX_PHYS,
    // and subtracting VIRTUAL_PHYS cannot wrap below zero. count is reset on failure because it
    // already holds the rejected value.
    if (count < VIRTUAL_PHYS || count > MAX_PHYS) {
        a.log(LOG_ERROR, "Expander reports %u phys; between %u and %u are supported **** FAILED ****", count,
              VIRTUAL_PHYS, MAX_PHYS);
        count = 0;
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

}  // namespace hal_vantor::gen3
