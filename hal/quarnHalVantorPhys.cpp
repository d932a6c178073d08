// Gen3 phys: one phy with its supported rates and error counters, and the
// list of all phys, real and virtual, from the chip's phy records, the
// enable and Caldrine masks and the zone registers; the phy test slot.
#include <array>
#include <new>

#include "osal/osalTime.h"
#include "quarn/quarnBytes.h"
#include "quarnHalVantorChip.h"

namespace hal_vantor {

using namespace gen3;

namespace {

// Ethernet management ports need a pause between zone register reads.
constexpr uint32_t kEthernetZoneReadPauseMs = 10;

struct Masks {
    std::array<uint32_t, PHY_MASK_BYTES / 4> words{};
};

QuarnStatus readMasks(const Access& a, Masks& m) {
    uint8_t b[PHY_MASK_BYTES];
    const QuarnStatus rc = a.read(REG_PHY_MASKS, b);
    for (size_t i = 0; i < m.words.size(); ++i) m.words[i] = rc == STATUS_SUCCESS ? quarn_getLe32(b + 4 * i) : 0;
    return rc;
}

bool maskBit(const Masks& m, size_t firstWord, uint32_t bit) {
    const size_t w = firstWord + bit / 32;
    return w < m.words.size() && ((m.words[w] >> (bit % 32)) & 1) != 0;
}

// What a phy read takes beyond the record itself.
struct PhyReadOptions {
    bool single;   // one phy: supported rates and error counters too
    bool pauseBeforeZone;
};

// Steps shared by the single-phy and all-phys reads for phy p of n.
QuarnStatus readPhy(const Access& a, uint32_t p, uint32_t n, const Masks& masks, const PhyReadOptions& o,
                    PhyRecord& r) {
    r = PhyRecord{};
    const uint32_t realPhys = n - VIRTUAL_PHYS;
    const bool isVirtual = p >= realPhys;
    const uint32_t v = p - realPhys;
    const PhyControl control = phyControl(a.family(), p);
    QuarnStatus rc = STATUS_SUCCESS;

    if (!isVirtual) {
        SupportedRates rates{0, 0};
        if (o.single && !a.instance->deviceQueryRunning) {
            uint32_t capability = 0;
            if ((rc = a.readWord(control.rateCapability, capability)) != STATUS_SUCCESS) return rc;
            rates = supportedRates(capability);
        }
        std::array<uint8_t, PHY_RECORD_BYTES> record{};
        if (a.read(phyRecordAddress(p), record) != STATUS_SUCCESS) return STATUS_FAILURE;
        decodePhyRecord(record, r);
        if (o.single) {
            r.supportedMinLinkRate = rates.min;
            r.supportedMaxLinkRate = rates.max;
        }
    } else {
        std::array<uint8_t, VIRTUAL_BLOCK_BYTES> block{};
        if (a.read(virtualBlockAddress(v), block) != STATUS_SUCCESS) return STATUS_FAILURE;
        decodePhyRecord(std::span<const uint8_t>(block).subspan(VIRTUAL_RECORD_AT), r);
        r.sasAddressHigh = quarn_getLe32(block.data());
        r.sasAddressLow = quarn_getLe32(block.data() + 4);
        std::array<uint8_t, PHY_RECORD_BYTES> second{};
        if (a.read(virtualRecordAddress(v), second) != STATUS_SUCCESS) return STATUS_FAILURE;
        PhyRecord s{};
        decodePhyRecord(second, s);
        r.partialPathwayTimeout = s.partialPathwayTimeout;
        r.chipValue40 = s.chipValue40;
        r.chipValue44 = s.chipValue44;
    }

    r.enabled = isVirtual ? maskBit(masks, 1, 16 + v) : maskBit(masks, 0, p);
    r.caldrineEnabled = p <= MAX_CALDRINE_PHY && maskBit(masks, 4, p);
    if (r.attachedDeviceType == 0 && r.caldrineEnabled) {
        uint32_t caldrine = 0;
        if ((rc = a.readWord(control.caldrineRate, caldrine)) != STATUS_SUCCESS) return rc;
        r.negotiatedLinkRate = (caldrine >> 16) & 0xF;
    }
    if (isVirtual ? r.negotiatedLinkRate <= 1 : r.negotiatedLinkRate == 1) r.enabled = 0;

    if (o.pauseBeforeZone) osal_sleepMs(kEthernetZoneReadPauseMs);
    uint32_t zone = 0;
    if ((rc = a.readWord(isVirtual ? virtualZoneAddress(v) : phyZoneAddress(p), zone)) != STATUS_SUCCESS) return rc;
    if (zone & ZONE_ACTIVE) {
        a.log(LOG_INFO, "Expander %d Phy Zone group is 0x%X", static_cast<int>(p), zone & 0xFF);
        r.zoneGroup = zone & 0xFF;
    } else {
        a.log(LOG_INFO, "Zoning is Not Enabled");
        r.zoneGroup = ZONE_GROUP_NOT_ZONED;
    }

    if (o.single && !isVirtual && r.virtualPhy == 0) {
        std::array<uint8_t, 52> counters{};
        const std::span<uint8_t> block(counters.data(), control.counterBytes);
        if (a.read(control.counters, block) != STATUS_SUCCESS) return STATUS_FAILURE;
        const uint8_t* c = counters.data();
        r.invalidDwordCount = quarn_getLe32(c);
        r.runningDisparityErrorCount = quarn_getLe32(c + control.counterStride);
        r.lossOfDwordSyncCount = quarn_getLe32(c + 2 * control.counterStride);
        r.phyResetProblemCount = quarn_getLe32(c + 3 * control.counterStride);
    }
    return STATUS_SUCCESS;
}

}  // namespace

QuarnStatus quarn_hal_getPhy(void* halHandle, uint32_t phy, PhyRecord* record) {
    SlotScope slot(halHandle, "quarn_hal_getPhy");
    if (slot.status() != STATUS_SUCCESS) return slot.status();
    const Access& a = slot.access();
    if (record == nullptr) return STATUS_INVALID_ARGUMENT;
    uint32_t n = 0;
    QuarnStatus rc = readPhyCount(a, n);
    if (rc != STATUS_SUCCESS) return rc;
    a.log(LOG_INFO, "Expander has %d phys", static_cast<int>(n));
    if (phy >= n) {
        a.log(LOG_ERROR, "Invalid phy Id %d **** FAILED ****", static_cast<int>(phy));
        return STATUS_INVALID_PHY_ID;
    }
    Masks masks;
    readMasks(a, masks);  // a failure is logged; the phy is read with empty masks
    PhyRecord r{};
    rc = readPhy(a, phy, n, masks, PhyReadOptions{true, false}, r);
    if (rc != STATUS_SUCCESS) return rc;
    r.next = nullptr;
    *record = r;
    return STATUS_SUCCESS;
}

QuarnStatus quarn_hal_getPhys(void* halHandle, PhyRecord** list) {
    SlotScope slot(halHandle, "quarn_hal_getPhys");
    uint32_t n = 0;
    QuarnStatus rc = beginPhyListCall(slot, list, n);
    if (rc != STATUS_SUCCESS) return rc;
    const Access& a = slot.access();
    a.log(LOG_INFO, "Expander has %d phys", static_cast<int>(n));
    Masks masks;
    if ((rc = readMasks(a, masks)) != STATUS_SUCCESS) return rc;
    const PhyReadOptions options{false, a.owner->interfaceType == INTERFACE_ETHERNET};
    // A failure part-way hands out no list: a caller that sees a failure
    // status has no reason to look for records, nor to release them.
    CallerList<PhyRecord> phys;
    for (uint32_t p = 0; p < n; ++p) {
        PhyRecord r{};
        if ((rc = readPhy(a, p, n, masks, options, r)) != STATUS_SUCCESS) return rc;
        if (phys.append(r) != STATUS_SUCCESS) {
            a.log(LOG_ERROR, "Adding %d Phy info to PhyList **** FAILED ****", static_cast<int>(p));
            return STATUS_NO_MEMORY;
        }
    }
    *list = phys.take();
    return STATUS_SUCCESS;
}

// No Gen3 chip offers a phy test.
QuarnStatus quarn_hal_testPhy(void* halHandle, uint32_t /*a*/, uint32_t /*b*/, void* /*pointer*/) {
    HalInstance* inst = getHALInstance(halHandle);
    if (inst == nullptr) return STATUS_INVALID_HANDLE;
    gen3Log(inst->owner, "quarn_hal_testPhy", LOG_INFO, "Phy test is not offered by this expander");
    return STATUS_FAILURE;
}

}  // namespace hal_vantor
