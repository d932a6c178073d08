// Gen3 image checks: firmware signature, checksum, product match and
// version of an image file, manufacturing image kind and page checksums,
// and a region's checksum. Not part of this build yet: these slots log
// that and answer STATUS_NOT_APPLICABLE.
#include "quarnHalVantor.h"

namespace hal_vantor {

QuarnStatus quarn_hal_fwExpanderValidation(void* halHandle, FILE* /*image*/) {
    return notBuiltYet(halHandle, "quarn_hal_fwExpanderValidation");
}

QuarnStatus quarn_hal_fwChecksumValidation(void* halHandle, FILE* /*image*/, uint32_t* /*checkedWords*/) {
    return notBuiltYet(halHandle, "quarn_hal_fwChecksumValidation");
}

QuarnStatus quarn_hal_getFwVersion(void* halHandle, FILE* /*image*/, char* /*version*/) {
    return notBuiltYet(halHandle, "quarn_hal_getFwVersion");
}

QuarnStatus quarn_hal_fwImageValidation(void* halHandle, FILE* /*image*/) {
    return notBuiltYet(halHandle, "quarn_hal_fwImageValidation");
}

QuarnStatus quarn_hal_mfgImageValidation(void* halHandle, FILE* /*image*/) {
    return notBuiltYet(halHandle, "quarn_hal_mfgImageValidation");
}

QuarnStatus quarn_hal_mfgChecksumValidation(void* halHandle, FILE* /*image*/) {
    return notBuiltYet(halHandle, "quarn_hal_mfgChecksumValidation");
}

QuarnStatus quarn_hal_getRegionChecksum(void* halHandle, FILE* /*file*/, Region* /*region*/) {
    return notBuiltYet(halHandle, "quarn_hal_getRegionChecksum");
}

}  // namespace hal_vantor
