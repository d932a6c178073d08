// Gen3 routing and zoning through the chip's table engine: the route table
// entries that lead out of one phy, and the permission rows of a zone group.
#include <array>

#include "quarn/quarnBytes.h"
#include "quarnHalVantorChip.h"

namespace hal_vantor {

using namespace gen3;

namespace {

// Tested in the table command register; while it is set, the route query stops before loading any
// entry.
constexpr uint32_t kTableDisabled = 1u << 31;
constexpr uint32_t kZoningEnabled = 1u << 1;
// Added to a zone row number to form the table index, so rows 0 to 2047 use indexes 0x800 to
// 0xFFF.
constexpr uint32_t kZoneRowSelect = 0x800;
constexpr uint32_t kLastZoneRow = 2047;

// Selects the entry first, then issues the load, because the command carries no index itself.
// Callers read the entry afterwards through the address and mask registers.
QuarnStatus loadTableEntry(const Access& a, uint32_t index) {
    QuarnStatus rc = a.writeWord(REG_TABLE_INDEX, index);
    if (rc == STATUS_SUCCESS) rc = a.writeWord(REG_TABLE_COMMAND, TABLE_LOAD);
    return rc;
}

}  // namespace

// Walks the table and returns the entries whose mask includes this phy. Once the argument checks
// pass, *list is null on every failure, and it receives the finished list only on success.
QuarnStatus quarn_hal_getRouteTable(void* halHandle, uint32_t phy, RouteEntry** list) {
    SlotScope slot(halHandle, "quarn_hal_getRouteTable");
    if (slot.status() != STATUS_SUCCESS) return slot.status();
    const Access& a = slot.access();
    if (list == nullptr) return STATUS_INVALID_ARGUMENT;
    *list = nullptr;
    uint32_t bit = 0;
    if (!routeMaskBit(phy, bit)) {
        a.log(LOG_ERROR, "Invalid phy Id %d **** FAILED ****", static_cast<int>(phy));
        return STATUS_INVALID_PHY_ID;
    }
    uint32_t command = 0;
    QuarnStatus rc = a.readWord(REG_TABLE_COMMAND, command);
    if (rc != STATUS_SUCCESS) return rc;
    if (command & kTableDisabled) {
        a.log(LOG_ERROR, "Reading %d bytes at 0x%08x offset **** FAILED ****", 4, REG_TABLE_COMMAND);
        return STATUS_ROUTE_TABLE_NOT_ENABLED;
    }
    uint32_t countWord = 0;
    if ((rc = a.readWord(REG_ROUTE_ENTRIES, countWord)) != STATUS_SUCCESS) return rc;
    // Only the low 16 bits hold the count, so the loop makes at most 65535 passes.
    const uint32_t count = countWord & 0xFFFF;

    CallerList<RouteEntry> routes;
    for (uint32_t i = 0; i < count; ++i) {
        if ((rc = loadTableEntry(a, i)) != STATUS_SUCCESS) return rc;
        std::array<uint8_t, 8> address{};
        if ((rc = a.read(REG_TABLE_ADDRESS, address)) != STATUS_SUCCESS) return rc;
        const uint32_t word0 = quarn_getLe32(address.data()), word1 = quarn_getLe32(address.data() + 4);
        // An all-zero address marks an entry to leave out, and skipping it here saves the mask
        // read.
        if (word0 == 0 && word1 == 0) continue;
        std::array<uint8_t, 8> mask{};
        if ((rc = a.read(REG_TABLE_MASK, mask)) != STATUS_SUCCESS) return rc;
        // The mask is two little-endian words. For example, bit 37 is found in the word at byte 4,
        // at position 5.
        const uint32_t maskWord = quarn_getLe32(mask.data() + (bit / 32) * 4);
        if (((maskWord >> (bit % 32)) & 1) == 0) continue;
        // The entry keeps its table index i, which differs from its place in the list once entries
        // have been skipped.
        if (routes.append(RouteEntry{i, word0, word1, nullptr}) != STATUS_SUCCESS) {
            a.log(LOG_ERROR, "Unable to allocate %d bytes of memory **** FAILED ****",
                  static_cast<int>(sizeof(RouteEntry)));
            return STATUS_NO_MEMORY;
        }
    }
    // Reached both when the count is zero and when no entry leads out of this phy.
    if (routes.empty()) {
        a.log(LOG_ERROR, "Route configuration is not valid **** FAILED ****");
        return STATUS_ROUTING_NOT_CONFIGURED;
    }
    *list = routes.take();
    return STATUS_SUCCESS;
}

QuarnStatus quarn_hal_getZonePermissions(void* halHandle, uint32_t group, uint32_t* words) {
    SlotScope slot(halHandle, "quarn_hal_getZonePermissions");
    if (slot.status() != STATUS_SUCCESS) return slot.status();
    const Access& a = slot.access();
    if (words == nullptr) return STATUS_INVALID_ARGUMENT;
    uint32_t control = 0;
    QuarnStatus rc = a.readWord(REG_ZONING_CONTROL, control);
    if (rc != STATUS_SUCCESS) return rc;
    if ((control & kZoningEnabled) == 0) {
        a.log(LOG_INFO, "Zoning control is disabled");
        // With zoning off the caller still gets defined contents, all zero, alongside the error
        // status.
        for (size_t j = 0; j < ZONE_PERMISSION_WORDS; ++j) words[j] = 0;
        return STATUS_ZONING_NOT_ENABLED;
    }
    a.log(LOG_INFO, "Zoning control is enabled");
    // Rows are gathered locally so that a failed register access leaves the caller's words
    // untouched.
    std::array<uint32_t, ZONE_PERMISSION_WORDS> row{};
    for (uint32_t j = 0; j < ZONE_PERMISSION_WORDS; ++j) {
        // The 64-bit product keeps a very large group number from wrapping round to a valid row.
        const uint64_t r = uint64_t{group} * ZONE_PERMISSION_WORDS + j;
        // Rows past the end of the table are not read; their words stay zero and the call still
        // succeeds.
        if (r > kLastZoneRow) continue;
        if ((rc = loadTableEntry(a, static_cast<uint32_t>(r) + kZoneRowSelect)) != STATUS_SUCCESS) return rc;
        if ((rc = a.readWord(REG_TABLE_MASK, row[j])) != STATUS_SUCCESS) return rc;
    }
    for (size_t j = 0; j < ZONE_PERMISSION_WORDS; ++j) words[j] = row[j];
    return STATUS_SUCCESS;
}

}  // namespace hal_vantor
