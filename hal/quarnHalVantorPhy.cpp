// Gen3 phys, ports, attached devices, routing, zoning, resets and the
// console switch. Decoding the chip's phy records and driving its route,
// zone and reset registers is not part of this build yet: these slots log
// that and answer STATUS_NOT_APPLICABLE.
#include "quarnHalVantor.h"

namespace hal_vantor {

QuarnStatus quarn_hal_getDevices(void* halHandle, DeviceRecord** /*list*/) {
    return notBuiltYet(halHandle, "quarn_hal_getDevices");
}

QuarnStatus quarn_hal_getPhy(void* halHandle, uint32_t /*phy*/, PhyRecord* /*record*/) {
    return notBuiltYet(halHandle, "quarn_hal_getPhy");
}

QuarnStatus quarn_hal_getPhys(void* halHandle, PhyRecord** /*list*/) {
    return notBuiltYet(halHandle, "quarn_hal_getPhys");
}

QuarnStatus quarn_hal_getPorts(void* halHandle, PortRecord** /*list*/) {
    return notBuiltYet(halHandle, "quarn_hal_getPorts");
}

QuarnStatus quarn_hal_getRouteTable(void* halHandle, uint32_t /*phy*/, RouteEntry** /*list*/) {
    return notBuiltYet(halHandle, "quarn_hal_getRouteTable");
}

QuarnStatus quarn_hal_getZonePermissions(void* halHandle, uint32_t /*group*/, uint32_t* /*words*/) {
    return notBuiltYet(halHandle, "quarn_hal_getZonePermissions");
}

QuarnStatus quarn_hal_setXip(void* halHandle, const uint8_t* /*data*/, uint8_t /*selector*/) {
    return notBuiltYet(halHandle, "quarn_hal_setXip");
}

QuarnStatus quarn_hal_setSmartCli(void* halHandle) { return notBuiltYet(halHandle, "quarn_hal_setSmartCli"); }

QuarnStatus quarn_hal_resetExpander(void* halHandle, uint8_t /*resetType*/) {
    return notBuiltYet(halHandle, "quarn_hal_resetExpander");
}

QuarnStatus quarn_hal_resetPhy(void* halHandle, uint32_t /*phy*/) {
    return notBuiltYet(halHandle, "quarn_hal_resetPhy");
}

// No Gen3 chip offers a phy test.
QuarnStatus quarn_hal_testPhy(void* halHandle, uint32_t /*a*/, uint32_t /*b*/, void* /*pointer*/) {
    HalInstance* inst = getHALInstance(halHandle);
    if (inst == nullptr) return STATUS_INVALID_HANDLE;
    gen3Log(inst->owner, "quarn_hal_testPhy", LOG_INFO, "Phy test is not offered by this expander");
    return STATUS_FAILURE;
}

}  // namespace hal_vantor
