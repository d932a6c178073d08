// The Gen3 chip library ("HAL-Vantor") for the Vantor and Skiv families.
// The library core reaches the slots only through hal_vantor_query_symbol
// (quarn/lib.h); they are declared here for the library's own files and
// for tests.
#pragma once

#include <cstdio>

#include "quarn/quarnTypes.h"
#include "quarnHalCommon.h"

namespace hal_vantor {

inline constexpr const char* GEN3_MODULE = "quarn_hal_GEN3";
inline constexpr uint32_t GEN3_CATEGORY = LOG_CAT_HAL_GEN3;
inline constexpr uint32_t GEN3_OPEN_CATEGORY = LOG_CAT_HAL_GEN3_B;

// Logging under the library's module tag.
void gen3Log(const QuarnInstance* owner, const char* function, uint32_t level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Opening, closing and the region list.
QuarnStatus quarn_hal_version(int8_t* major, int8_t* minor);
QuarnStatus quarn_hal_open(QuarnInstance* owner, void** halHandle, uint32_t familyCode);
QuarnStatus quarn_hal_close(void* halHandle);
QuarnStatus quarn_hal_getRegions(void* halHandle, Region** list);
QuarnStatus quarn_hal_getRegionVersion(void* halHandle, Region* region, char* version);

// Phys, ports, attached devices, routing, zoning, resets.
QuarnStatus quarn_hal_getDevices(void* halHandle, DeviceRecord** list);
QuarnStatus quarn_hal_getPhy(void* halHandle, uint32_t phy, PhyRecord* record);
QuarnStatus quarn_hal_getPhys(void* halHandle, PhyRecord** list);
QuarnStatus quarn_hal_getPorts(void* halHandle, PortRecord** list);
QuarnStatus quarn_hal_getRouteTable(void* halHandle, uint32_t phy, RouteEntry** list);
QuarnStatus quarn_hal_getZonePermissions(void* halHandle, uint32_t group, uint32_t* words);
QuarnStatus quarn_hal_setXip(void* halHandle, const uint8_t* data, uint8_t selector);
QuarnStatus quarn_hal_setSmartCli(void* halHandle);
QuarnStatus quarn_hal_resetExpander(void* halHandle, uint8_t resetType);
QuarnStatus quarn_hal_resetPhy(void* halHandle, uint32_t phy);
QuarnStatus quarn_hal_testPhy(void* halHandle, uint32_t a, uint32_t b, void* pointer);

// Image checks.
QuarnStatus quarn_hal_fwExpanderValidation(void* halHandle, FILE* image);
QuarnStatus quarn_hal_fwChecksumValidation(void* halHandle, FILE* image, uint32_t* checkedWords);
QuarnStatus quarn_hal_getFwVersion(void* halHandle, FILE* image, char* version);
QuarnStatus quarn_hal_fwImageValidation(void* halHandle, FILE* image);
QuarnStatus quarn_hal_mfgImageValidation(void* halHandle, FILE* image);
QuarnStatus quarn_hal_mfgChecksumValidation(void* halHandle, FILE* image);
QuarnStatus quarn_hal_getRegionChecksum(void* halHandle, FILE* file, Region* region);

// Transfers.
QuarnStatus quarn_hal_downloadRegion(void* halHandle, Region* region, uint32_t offset, uint32_t length,
                                     FILE* source, const uint8_t* buffer);
QuarnStatus quarn_hal_uploadRegion(void* halHandle, Region* region, uint32_t offset, uint32_t length,
                                   FILE* destination, uint8_t* buffer);
QuarnStatus quarn_hal_eraseRegion(void* halHandle, Region* region);
QuarnStatus quarn_hal_downloadRamdebug(void* halHandle, const char* serialDevice, uint32_t baudChange,
                                       FILE* image, uint8_t verify);

// Manufacturing XML.
QuarnStatus quarn_hal_xml2bin(void* halHandle, const char* xmlFile, FILE* output);
QuarnStatus quarn_hal_bin2xml(void* halHandle, const char* templateXml, const char* outputXml, FILE* input);

// For slots whose work is not in this build: logs that and answers
// STATUS_NOT_APPLICABLE (4 for an unknown handle).
QuarnStatus notBuiltYet(void* halHandle, const char* function);

}  // namespace hal_vantor
