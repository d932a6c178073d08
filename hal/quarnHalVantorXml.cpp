// Gen3 manufacturing XML conversions (XML to the binary page image and
// back). Not wired to the XML engine in this build yet: these slots log
// that and answer STATUS_NOT_APPLICABLE.
#include "quarnHalVantor.h"

namespace hal_vantor {

QuarnStatus quarn_hal_xml2bin(void* halHandle, const char* /*xmlFile*/, FILE* /*output*/) {
    return notBuiltYet(halHandle, "quarn_hal_xml2bin");
}

QuarnStatus quarn_hal_bin2xml(void* halHandle, const char* /*templateXml*/, const char* /*outputXml*/,
                              FILE* /*input*/) {
    return notBuiltYet(halHandle, "quarn_hal_bin2xml");
}

}  // namespace hal_vantor
