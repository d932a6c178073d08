// Gen3 phy test: no Gen3 chip offers one. The phy, port, device, routing,
// zoning and reset slots live in halGen3Phys.cpp, halGen3Ports.cpp,
// halGen3Zoning.cpp and halGen3Reset.cpp.
#include "quarnHalVantor.h"

namespace hal_vantor {

QuarnStatus quarn_hal_testPhy(void* halHandle, uint32_t /*a*/, uint32_t /*b*/, void* /*pointer*/) {
    HalInstance* inst = getHALInstance(halHandle);
    if (inst == nullptr) return STATUS_INVALID_HANDLE;
    gen3Log(inst->owner, "quarn_hal_testPhy", LOG_INFO, "Phy test is not offered by this expander");
    return STATUS_FAILURE;
}

}  // namespace hal_vantor
