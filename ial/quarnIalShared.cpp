/*
 * Holds the transport-independent half of expander identification and the region rules. Device IDs
 * are looked up in fixed tables, and revision codes and sticky-bit results are turned into names
 * and indexes inside an ExpanderDescriptor. Chip words are moved through the caller's ChipAccess,
 * with the byte order handled here. Apart from constant tables nothing is stored, so results
 * depend only on the arguments and on what the transport returns.
 */
#include "quarnIalShared.h"

#include <algorithm>
#include <array>

#include "quarn/quarnBytes.h"

namespace ial_shared {

namespace {

constexpr OstrelModel kOstrelModels[] = {
    {0x211, "Ulmar1", FAMILY_TOLM},    {0x213, "Ulmar2", FAMILY_TOLM},    {0x220, "Halvik1", FAMILY_OSTREL},
    {0x221, "Halvik2", FAMILY_OSTREL}, {0x224, "Halvik5", FAMILY_OSTREL}, {0x225, "Halvik6", FAMILY_OSTREL},
    {0x226, "Halvik7", FAMILY_OSTREL}, {0x227, "Halvik7A", FAMILY_OSTREL},
};
// Both records carry the same device ID and differ in name and family, so the ID alone cannot
// choose between them.
constexpr OstrelModel kSwitchBoard{OSTREL_SWITCH_DEVICE_ID, "Halvik4", FAMILY_OSTREL_SWITCH};
constexpr OstrelModel kExpanderBoard{OSTREL_SWITCH_DEVICE_ID, "Halvik3", FAMILY_OSTREL};

}  // namespace

const OstrelModel* ostrelModel(uint16_t deviceId) {
    const auto* m = std::find_if(std::begin(kOstrelModels), std::end(kOstrelModels),
                                 [deviceId](const OstrelModel& o) { return o.deviceId == deviceId; });
    return m != std::end(kOstrelModels) ? m : nullptr;
}

const OstrelModel& ostrelSwitchModel(bool isSwitch) { return isSwitch ? kSwitchBoard : kExpanderBoard; }

OstrelStepping ostrelStepping(uint8_t revisionCode) {
    switch (revisionCode) {
    case 0: return OstrelStepping::A0;
    case 1: return OstrelStepping::A1;
    case 2: return OstrelStepping::B;
    default: return OstrelStepping::Unknown;
    }
}

// Any stepping other than A1 is recorded as A0, so callers must sort out B and Unknown first.
void setOstrelRevisionA(ExpanderDescriptor& image, OstrelStepping stepping) {
    const bool a1 = stepping == OstrelStepping::A1;
    quarn_copyText(image.revisionName, a1 ? "A1" : "A0");
    image.revisionIndex = a1 ? 1 : 0;
}

void setOstrelRevisionB(ExpanderDescriptor& image, bool b0b1Sticky, bool b2Sticky) {
    // This bit wins when both are set, and `revisionId` then keeps the value it had.
    if (b0b1Sticky) {
        quarn_copyText(image.revisionName, "B0/B1");
        image.revisionIndex = 2;
        return;
    }
    quarn_copyText(image.revisionName, b2Sticky ? "B2" : "B3");
    image.revisionIndex = b2Sticky ? 3 : 4;
    image.revisionId = b2Sticky ? 4 : 5;
}

QuarnStatus readWord(ChipAccess& chip, uint8_t bufferId, uint32_t address, uint32_t& value) {
    std::array<uint8_t, 4> b{};
    const QuarnStatus rc = chip.readBytes(bufferId, address, b);
    value = rc == STATUS_SUCCESS ? quarn_getLe32(b.data()) : 0;
    return rc;
}

QuarnStatus writeWord(ChipAccess& chip, uint8_t bufferId, uint32_t address, uint32_t value) {
    std::array<uint8_t, 4> b{};
    quarn_putLe32(b.data(), value);
    return chip.writeBytes(bufferId, address, b);
}

bool regionErasable(uint32_t regionClass) {
    return regionClass != REGION_MEMORY && regionClass != REGION_RAM && regionClass != REGION_MFG_PAGES &&
           regionClass < REGION_NONE;
}

uint32_t eraseBufferId(uint32_t bufferId) { return bufferId == BUFFER_FW_BACKUP ? BUFFER_ERASE_BACKUP : bufferId; }

std::optional<uint32_t> chipAddress(uint32_t offset, uint32_t base, uint32_t length) {
    // Widened before adding: 0xF0000000 + 0x10000000 would wrap to 0 in 32 bits. A range may end
    // exactly at 2^32, so start 0xFFFFFFF0 passes with 16 bytes and fails with 17.
    const uint64_t start = uint64_t{offset} + base;
    if (start + length > 0x100000000ULL) return std::nullopt;
    return static_cast<uint32_t>(start);
}

}  // namespace ial_shared
