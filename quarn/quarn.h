// The expander access library's programming interface: the only calls the
// front end makes into the library.
#pragma once

#include <cstdint>
#include <cstdio>

#include "quarnLog.h"
#include "quarnTypes.h"

// The library is used as a session: quarn_open yields an instance, most other calls take it as
// their first argument, and quarn_close ends it. Outcomes come back as a QuarnStatus, and data
// goes through pointers the caller supplies. STATUS_SUCCESS, STATUS_BAUD_CHANGE_REQUIRED,
// STATUS_DYNAMIC_REGIONS_FAILED and STATUS_NO_VALID_FIRMWARE from quarn_open all leave an instance
// that must later be closed. When expanders is given, the caller owns any descriptors stored
// there, even if the open then fails.
QuarnStatus quarn_open(uint32_t type, InterfaceArg argument, QuarnInstance** handle,
                       QuarnProgressCallback callback, ExpanderDescriptor** expanders);
// The handle is looked up by address in the list of open instances, so null or an already closed
// handle gives STATUS_INVALID_HANDLE. After success the pointer must not be used again, since the
// instance has been deleted.
QuarnStatus quarn_close(QuarnInstance* handle);
// Needs no instance and may be called before quarn_open. It reports the library's own version, not
// that of a chip or interface library.
QuarnStatus quarn_version(int8_t* major, int8_t* minor);

QuarnStatus quarn_setGeneralFlag();
QuarnStatus quarn_setUnitFlag();
QuarnStatus quarn_setVerboseFlag();

// Joins the support directory and fileName, adding a slash if the directory lacks one. pathSize
// must leave room for the terminating null: "/opt/q" and "a.bin" make 12 characters, so 12 bytes
// are refused with STATUS_SUPPORT_PATH_TOO_LONG and 13 are enough. path is written only on
// success.
QuarnStatus quarn_retrieveFileFromEnv(const char* fileName, char* path, size_t pathSize);

QuarnStatus quarn_getRegions(QuarnInstance* handle, Region** list);
// No buffer size is passed for version, so the caller must supply one large enough for the longest
// text.
QuarnStatus quarn_getRegionVersion(QuarnInstance* handle, Region* region, char* version);
QuarnStatus quarn_getDevices(QuarnInstance* handle, DeviceRecord** list);
QuarnStatus quarn_getPhys(QuarnInstance* handle, PhyRecord** list);
QuarnStatus quarn_getPhy(QuarnInstance* handle, uint32_t phy, PhyRecord* record);
QuarnStatus quarn_getPorts(QuarnInstance* handle, PortRecord** list);
QuarnStatus quarn_getRouteTable(QuarnInstance* handle, uint32_t phy, RouteEntry** list);
QuarnStatus quarn_getZonePermissions(QuarnInstance* handle, uint32_t group, uint32_t* words);
QuarnStatus quarn_resetPhy(QuarnInstance* handle, uint32_t phy);
QuarnStatus quarn_resetExpander(QuarnInstance* handle, uint8_t resetType);
QuarnStatus quarn_setSmartCli(QuarnInstance* handle);
QuarnStatus quarn_setXip(QuarnInstance* handle, const uint8_t* data, uint8_t selector);
QuarnStatus quarn_downloadRamdebug(QuarnInstance* handle, const char* serialDevice,
                                   uint32_t baudChange, FILE* image, uint8_t verify);
QuarnStatus quarn_testPhy(QuarnInstance* handle, uint32_t a, uint32_t b, void* pointer);
QuarnStatus quarn_testRegion(QuarnInstance* handle);
QuarnStatus quarn_eraseRegion(QuarnInstance* handle, Region* region);
QuarnStatus quarn_uploadRegion(QuarnInstance* handle, Region* region, uint32_t offset,
                               uint32_t length, FILE* destination, uint8_t* buffer);
QuarnStatus quarn_downloadRegion(QuarnInstance* handle, Region* region, uint32_t offset,
                                 uint32_t length, FILE* source, const uint8_t* buffer);
QuarnStatus quarn_readFlashRegionData(QuarnInstance* handle, Region* region, uint32_t offset,
                                      uint32_t length, uint8_t* buffer);
QuarnStatus quarn_readManufacturingPage(QuarnInstance* handle, Region* region, uint32_t offset,
                                        uint32_t length, uint8_t* buffer);
QuarnStatus quarn_getRegionChecksum(QuarnInstance* handle, FILE* file, Region* region);
QuarnStatus quarn_mfgChecksumValidation(QuarnInstance* handle, FILE* image);
QuarnStatus quarn_mfgImageValidation(QuarnInstance* handle, FILE* image);
QuarnStatus quarn_fwImageValidation(QuarnInstance* handle, FILE* image);
QuarnStatus quarn_getFwVersion(QuarnInstance* handle, FILE* image, char* version);
QuarnStatus quarn_fwChecksumValidation(QuarnInstance* handle, FILE* image, uint32_t* checkedWords);
QuarnStatus quarn_fwExpanderValidation(QuarnInstance* handle, FILE* image);
QuarnStatus quarn_bootRecordValidation(QuarnInstance* handle, FILE* image);
QuarnStatus quarn_bin2xml(QuarnInstance* handle, const char* templateXml, const char* outputXml,
                          FILE* input);
QuarnStatus quarn_xml2bin(QuarnInstance* handle, const char* xmlFile, FILE* output);
QuarnStatus quarn_getExpanders(QuarnInstance* handle, ExpanderDescriptor** list);

// Manufacturing XML operations (implemented with the XML engine).
QuarnStatus quarn_retrieveXsdFromXml(const char* xmlPath, const char* xsdPath, uint8_t quiet);
QuarnStatus quarn_upMfgXmlValidation(const char* xmlPath, const char* xsdPath);
using QuarnQueryFn = QuarnStatus (*)(const char* name, char** value, const char* typeName,
                                     uint32_t length);
QuarnStatus quarn_xml2xml(const char* xmlPath, const char* xsdPath, const char* outputPath,
                          QuarnQueryFn query, uint32_t* expanderType);

// The instance whose log function the XML engine uses when it is given no
// owner; recorded by quarn_xml2bin and quarn_bin2xml before they call the
// chip library, and cleared when that instance is released, so it never
// points to a closed instance.
extern QuarnInstance* gPtrQuarnHandleXml;
