// Gen3 resets (one phy, the chip, the watchdog), the Ethernet setting write
// and the switch of the debug console to the smart CLI.
#include "quarnHalVantorChip.h"
#include "osal/osalTime.h"

namespace hal_vantor {

using namespace gen3;

namespace {

// Written to start the reset, then read back: a bit that is still set counts as a failed reset.
constexpr uint32_t kPhyResetBit = 1u << 1;
// The debug monitor needs this long before the boot address is changed.
constexpr uint32_t kMonitorSettleMs = 5000;
constexpr uint8_t kLastSelector = 3;
constexpr uint32_t kEthernetPage = 0xFF27;
constexpr uint32_t kEthernetSetLength = 0xE6;

}  // namespace

QuarnStatus quarn_hal_resetPhy(void* halHandle, uint32_t phy) {
    SlotScope slot(halHandle, "quarn_hal_resetPhy");
    if (slot.status() != STATUS_SUCCESS) return slot.status();
    const Access& a = slot.access();
    uint32_t n = 0;
    QuarnStatus rc = readPhyCount(a, n);
    if (rc != STATUS_SUCCESS) return rc;
    // Only real phys have reset control.
    if (phy >= n - VIRTUAL_PHYS) {
        a.log(LOG_ERROR, "Invalid phy Id %d **** FAILED ****", static_cast<int>(phy));
        return STATUS_INVALID_PHY_ID;
    }
    a.log(LOG_INFO, "Resetting Expander phy %d ", static_cast<int>(phy));
    const uint32_t control = phyControl(a.family(), phy).resetControl;
    uint32_t value = 0;
    // The read runs only if the write succeeded, and a failure of either is reported as
    // STATUS_FAILURE. The register is read once, with no wait or retry.
    if (a.writeWord(control, kPhyResetBit) != STATUS_SUCCESS || a.readWord(control, value) != STATUS_SUCCESS)
        return STATUS_FAILURE;
    if (value & kPhyResetBit) {
        a.log(LOG_ERROR, "Phy Reset **** FAILED ****");
        return STATUS_FAILURE;
    }
    a.log(LOG_INFO, "Successfully Reseted the Phy");
    return STATUS_SUCCESS;
}

QuarnStatus quarn_hal_resetExpander(void* halHandle, uint8_t resetType) {
    SlotScope slot(halHandle, "quarn_hal_resetExpander");
    if (slot.status() != STATUS_SUCCESS) return slot.status();
    const Access& a = slot.access();
    const bool serial = a.owner->interfaceType == INTERFACE_SERIAL;
    // Over Ethernet the expander resets before it answers either request, so
    // a request sent and never answered is the reset taking effect.
    auto answeredByReset = [&](QuarnStatus status) {
        if (status != STATUS_NO_RESPONSE || a.owner->interfaceType != INTERFACE_ETHERNET) return status;
        a.log(LOG_INFO,
              "Updating the return value after successfully sending the \"reset\" request to the Expander over "
              "Ethernet interface");
        return STATUS_SUCCESS;
    };
    QuarnStatus rc = STATUS_SUCCESS;
    if (resetType == 2) {
        if (serial) {
            osal_sleepMs(kMonitorSettleMs);
            if ((rc = a.writeWord(REG_BOOT_ADDRESS, BOOT_FROM_FLASH)) != STATUS_SUCCESS) {
                a.log(LOG_ERROR, "Failed to change BOOT address ");
                return rc;
            }
        }
        rc = answeredByReset(a.writeWord(serial ? REG_WATCHDOG_MONITOR : REG_WATCHDOG, WATCHDOG_RESET));
        if (rc != STATUS_SUCCESS) return rc;
        if (serial) {
            uint32_t console = 0;
            if ((rc = a.readWord(REG_CONSOLE_CONTROL, console)) != STATUS_SUCCESS) return rc;
            rc = a.writeWord(REG_CONSOLE_CONTROL, console & ~CONSOLE_SMART_CLI);
        }
        return rc;
    }
    return answeredByReset(a.writeWord(REG_CHIP_RESET, CHIP_RESET_KEY));
}

QuarnStatus quarn_hal_setXip(void* halHandle, const uint8_t* data, uint8_t selector) {
    SlotScope slot(halHandle, "quarn_hal_setXip");
    if (slot.status() != STATUS_SUCCESS) return slot.status();
    const Access& a = slot.access();
    // The interface patches a page field chosen by the selector; any other
    // selector would name no field.
    if (data == nullptr || selector > kLastSelector) return STATUS_INVALID_ARGUMENT;
    a.log(LOG_INFO, "Writing data in Ethernet Configuration Page");
    QuarnInstance* owner = a.owner;
    // Set before the interface call, so that the interface can find the selector on the owner
    // while it handles the write.
    owner->setSelector = selector;
    // This status stands when the owner has no download slot, and it is then logged as a failed
    // write like any other.
    QuarnStatus rc = STATUS_NOT_SUPPORTED_ON_INTERFACE;
    if (owner->quarn_ial_downloadRegion != nullptr)
        rc = owner->quarn_ial_downloadRegion(owner->ialHandle, a.memory, kEthernetPage,
                                             uint32_t{selector} * 256 + kEthernetSetLength, nullptr, data);
    if (rc != STATUS_SUCCESS) a.log(LOG_ERROR, "Writing data in Ethernet Configuration Page **** FAILED ****");
    return rc;
}

QuarnStatus quarn_hal_setSmartCli(void* halHandle) {
    SlotScope slot(halHandle, "quarn_hal_setSmartCli");
    if (slot.status() != STATUS_SUCCESS) return slot.status();
    const Access& a = slot.access();
    uint32_t console = 0;
    // The register is read first so that setting the smart CLI bit keeps the other console bits.
    // If the read fails nothing is written.
    QuarnStatus rc = a.readWord(REG_CONSOLE_CONTROL, console);
    if (rc != STATUS_SUCCESS) return rc;
    return a.writeWord(REG_CONSOLE_CONTROL, console | CONSOLE_SMART_CLI);
}

}  // namespace hal_vantor
