// Gen3 manufacturing XML conversions: a user's XML document to the binary
// page image and back, done by the XML engine.
#include "mfgxml/gen3Xml.h"
#include "quarnHalVantor.h"

namespace hal_vantor {

QuarnStatus quarn_hal_xml2bin(void* halHandle, const char* xmlFile, FILE* output) {
    static const char* const fn = "quarn_hal_xml2bin";
    HalInstance* inst = getHALInstance(halHandle);
    if (inst == nullptr) return STATUS_INVALID_HANDLE;
    if (xmlFile == nullptr || output == nullptr) return STATUS_INVALID_ARGUMENT;
    QuarnOwnerScope slotLog(inst->owner, GEN3_MODULE, GEN3_CATEGORY, fn);
    return gen3_xml2bin(inst->owner, xmlFile, output);
}

QuarnStatus quarn_hal_bin2xml(void* halHandle, const char* templateXml, const char* outputXml, FILE* input) {
    static const char* const fn = "quarn_hal_bin2xml";
    HalInstance* inst = getHALInstance(halHandle);
    if (inst == nullptr) return STATUS_INVALID_HANDLE;
    if (templateXml == nullptr || outputXml == nullptr || input == nullptr) return STATUS_INVALID_ARGUMENT;
    QuarnOwnerScope slotLog(inst->owner, GEN3_MODULE, GEN3_CATEGORY, fn);
    return gen3_bin2xml(inst->owner, templateXml, outputXml, input);
}

}  // namespace hal_vantor
