// Records that cross the boundaries between the front end, the library core
// and the chip (HAL) and interface (IAL) libraries. They are plain structures:
// lists are singly linked through `next` and owned by whoever receives them.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "quarnStatus.h"

struct QuarnInstance;
struct LibEntry;

// Family codes.
inline constexpr uint32_t FAMILY_TOLM = 1;
inline constexpr uint32_t FAMILY_OSTREL = 2;
inline constexpr uint32_t FAMILY_OSTREL_SWITCH = 3;
inline constexpr uint32_t FAMILY_VANTOR = 4;
inline constexpr uint32_t FAMILY_SKIV = 5;

// Interface types given to quarn_open.
inline constexpr uint32_t INTERFACE_INBAND = 0;
inline constexpr uint32_t INTERFACE_SERIAL = 1;
inline constexpr uint32_t INTERFACE_CLI = 2;
inline constexpr uint32_t INTERFACE_PARALLEL = 3;
inline constexpr uint32_t INTERFACE_ETHERNET = 4;
inline constexpr uint32_t INTERFACE_LIB_OSTREL = 5;
inline constexpr uint32_t INTERFACE_LIB_GEN3 = 6;
inline constexpr uint32_t INTERFACE_MONITOR = 7;
inline constexpr uint32_t INTERFACE_DECODE = 8;

// Region classes.
enum RegionClass : uint32_t {
    REGION_MEMORY = 0,
    REGION_FLASH = 1,
    REGION_TABLE = 2,
    REGION_FW_FLASH = 3,      // whole flash through the firmware (buffer 0xE0)
    REGION_FW_ACTIVE = 4,
    REGION_FW_BACKUP = 5,
    REGION_MFG_ACTIVE = 6,
    REGION_CFG_ACTIVE = 7,
    REGION_LOG = 8,
    REGION_TRACE = 9,
    REGION_BOOT_RECORD = 10,
    REGION_RAM = 11,
    REGION_MFG_PAGES = 12,
    REGION_NONE = 13,
};

// Text field sizes (including the terminating NUL).
inline constexpr size_t TYPE_NAME_LEN = 30;
inline constexpr size_t REVISION_NAME_LEN = 30;
inline constexpr size_t MAC_ADDRESS_LEN = 28;
inline constexpr size_t IP_TEXT_LEN = 16;
inline constexpr size_t ETH_PAGE_LEN = 255;
inline constexpr size_t VERSION_TEXT_LEN = 60;
inline constexpr size_t XSD_PATH_LEN = 5000;
inline constexpr size_t HOST_TEXT_LEN = 200;
inline constexpr size_t MAX_PORT_PHYS = 48;
inline constexpr size_t ZONE_PERMISSION_WORDS = 8;

// The in-band interface argument: a 64-bit SAS address in two halves.
struct SasAddress {
    uint32_t low;
    uint32_t high;
};

// What quarn_open and quarn_ial_open receive as the interface argument: the
// SAS address for in-band, the argument text for every other interface.
union InterfaceArg {
    SasAddress sas;
    const char* text;
};

struct ExpanderDescriptor {
    uint32_t sasAddressLow;
    uint32_t sasAddressHigh;
    uint64_t enclosureLogicalId;
    uint32_t familyCode;
    uint16_t deviceId;
    uint8_t revisionId;
    uint8_t revisionIndex;
    char typeName[TYPE_NAME_LEN];
    char revisionName[REVISION_NAME_LEN];
    char macAddress[MAC_ADDRESS_LEN];
    char ipAddress[IP_TEXT_LEN];
    char subnetMask[IP_TEXT_LEN];
    char gateway[IP_TEXT_LEN];
    int32_t dhcpState;
    uint32_t ethPageLength;
    uint8_t ethPage[ETH_PAGE_LEN];
    const char* familyName;
    ExpanderDescriptor* next;
};

struct Region {
    uint32_t regionClass;
    uint32_t bufferId;
    uint32_t regionIndex;
    uint32_t baseAddress;
    uint32_t size;
    uint32_t descriptorFlag;
    uint32_t flashType;
    uint32_t typeCode;
    Region* next;
};

inline constexpr uint32_t FLASH_TYPE_UNKNOWN = 0xFFFFFFFE;

struct PhyRecord {
    uint8_t attachedPhyId;
    uint8_t phyId;
    uint8_t routingAttribute;
    uint32_t sasAddressLow;
    uint32_t sasAddressHigh;
    uint32_t attachedSasAddressLow;
    uint32_t attachedSasAddressHigh;
    uint8_t attachedSmpInitiator;
    uint8_t attachedStpInitiator;
    uint8_t attachedSspInitiator;
    uint32_t attachedDeviceType;
    uint8_t attachedSataTarget;
    uint8_t attachedSmpTarget;
    uint8_t attachedStpTarget;
    uint8_t attachedSspTarget;
    uint8_t attachedSataPortSelector;
    uint8_t supportedMinLinkRate;
    uint8_t minLinkRate;
    uint8_t supportedMaxLinkRate;
    uint8_t maxLinkRate;
    uint8_t phyChangeCount;
    uint8_t partialPathwayTimeout;
    uint8_t virtualPhy;
    uint32_t negotiatedLinkRate;
    uint16_t chipValue40;   // bits 19..16 of the chip record's word at byte 40
    uint8_t chipValue44;    // bit 0 of the chip record's word at byte 44
    uint32_t zoneGroup;
    uint8_t enabled;
    uint8_t caldrineEnabled;
    uint32_t invalidDwordCount;
    uint32_t runningDisparityErrorCount;
    uint32_t lossOfDwordSyncCount;
    uint32_t phyResetProblemCount;
    PhyRecord* next;
};

inline constexpr uint32_t ZONE_GROUP_NOT_ZONED = 0xFFFF;

struct PortRecord {
    uint32_t portId;
    uint32_t attachedSasAddressLow;
    uint32_t attachedSasAddressHigh;
    uint8_t phyCount;
    uint8_t phyIds[MAX_PORT_PHYS];
    PortRecord* next;
};

struct DeviceRecord {
    uint32_t sasAddressLow;
    uint32_t sasAddressHigh;
    uint32_t deviceType;
    uint8_t smpInitiator;
    uint8_t stpInitiator;
    uint8_t sspInitiator;
    uint8_t sataTarget;
    uint8_t smpTarget;
    uint8_t stpTarget;
    uint8_t sspTarget;
    uint8_t sataPortSelector;
    uint32_t negotiatedLinkRate;
    uint32_t portId;
    uint8_t portPhyCount;
    uint8_t portPhyIds[MAX_PORT_PHYS];
    uint8_t devicePhyCount;
    uint8_t devicePhyIds[MAX_PORT_PHYS];
    uint32_t parentSasAddressLow;
    uint32_t parentSasAddressHigh;
    DeviceRecord* next;
};

struct RouteEntry {
    uint32_t entryIndex;
    uint32_t routedSasAddressHigh;
    uint32_t routedSasAddressLow;
    RouteEntry* next;
};

// The shared front-end block (one per process, gSharedVars).
struct SharedVars {
    int32_t maxRegionIndex;
    uint32_t forceScreen;
    char xsdPath[XSD_PATH_LEN];
    char hostText[HOST_TEXT_LEN];
    uint8_t quietProgress;
    uint8_t ramdebugMode;
    uint8_t setSelector;
    uint8_t smartCliMode;
    uint8_t forceFlag;
    uint8_t availFlag;
    uint32_t cmdIndex;
    uint32_t subCmdIndex;
};

extern SharedVars gSharedVars;

// Resets the shared block to its start values.
void quarn_resetSharedVars(SharedVars& vars);

// Progress callback: (event, value); event 1 value 0 is one step of progress.
using QuarnProgressCallback = void (*)(int event, int value);

// The library log function every instance carries (quarn_messageLog).
typedef void (*QuarnMessageLogFn)(const char* module, const char* function, uint32_t category,
                                  uint32_t level, uint32_t stamp, const char* format, ...)
    __attribute__((format(printf, 6, 7)));

using QuarnStrIgnoreCaseStrFn = const char* (*)(const char* text, const char* pattern);

// Interface library slots.
using IalOpenFn = QuarnStatus (*)(QuarnInstance* instance, InterfaceArg argument, void** ialHandle);
using IalCloseFn = QuarnStatus (*)(void* ialHandle);
using IalVersionFn = QuarnStatus (*)(int8_t* major, int8_t* minor);
using IalGetExpandersFn = QuarnStatus (*)(void* ialHandle, ExpanderDescriptor** list);
using IalDownloadRegionFn = QuarnStatus (*)(void* ialHandle, Region* region, uint32_t offset,
                                            uint32_t length, FILE* source, const uint8_t* buffer);
using IalDownloadRamdebugFn = QuarnStatus (*)(void* ialHandle, const char* serialDevice,
                                              uint32_t baudChange, FILE* image, uint8_t verify);
using IalUploadRegionFn = QuarnStatus (*)(void* ialHandle, Region* region, uint32_t offset,
                                          uint32_t length, FILE* destination, uint8_t* buffer);
using IalEraseRegionFn = QuarnStatus (*)(void* ialHandle, Region* region);

// Chip library slots.
using HalOpenFn = QuarnStatus (*)(QuarnInstance* instance, void** halHandle, uint32_t familyCode);
using HalCloseFn = QuarnStatus (*)(void* halHandle);
using HalVersionFn = QuarnStatus (*)(int8_t* major, int8_t* minor);
using HalGetRegionsFn = QuarnStatus (*)(void* halHandle, Region** list);
using HalGetRegionVersionFn = QuarnStatus (*)(void* halHandle, Region* region, char* version);
using HalGetDevicesFn = QuarnStatus (*)(void* halHandle, DeviceRecord** list);
using HalGetPhysFn = QuarnStatus (*)(void* halHandle, PhyRecord** list);
using HalGetPhyFn = QuarnStatus (*)(void* halHandle, uint32_t phy, PhyRecord* record);
using HalGetPortsFn = QuarnStatus (*)(void* halHandle, PortRecord** list);
using HalGetRouteTableFn = QuarnStatus (*)(void* halHandle, uint32_t phy, RouteEntry** list);
using HalGetZonePermissionsFn = QuarnStatus (*)(void* halHandle, uint32_t group, uint32_t* words);
using HalSetXipFn = QuarnStatus (*)(void* halHandle, const uint8_t* data, uint8_t selector);
using HalSetSmartCliFn = QuarnStatus (*)(void* halHandle);
using HalResetExpanderFn = QuarnStatus (*)(void* halHandle, uint8_t resetType);
using HalResetPhyFn = QuarnStatus (*)(void* halHandle, uint32_t phy);
using HalXml2binFn = QuarnStatus (*)(void* halHandle, const char* xmlFile, FILE* output);
using HalBin2xmlFn = QuarnStatus (*)(void* halHandle, const char* templateXml, const char* outputXml,
                                     FILE* input);
using HalTestPhyFn = QuarnStatus (*)(void* halHandle, uint32_t a, uint32_t b, void* pointer);
using HalImageFn = QuarnStatus (*)(void* halHandle, FILE* image);
using HalFwChecksumValidationFn = QuarnStatus (*)(void* halHandle, FILE* image, uint32_t* checkedWords);
using HalGetFwVersionFn = QuarnStatus (*)(void* halHandle, FILE* image, char* version);
using HalGetRegionChecksumFn = QuarnStatus (*)(void* halHandle, FILE* file, Region* region);
using HalDownloadRegionFn = IalDownloadRegionFn;
using HalDownloadRamdebugFn = IalDownloadRamdebugFn;
using HalUploadRegionFn = IalUploadRegionFn;
using HalEraseRegionFn = IalEraseRegionFn;

// The library instance: the handle the front end holds and every slot receives.
struct QuarnInstance {
    uint32_t interfaceType;
    LibEntry* ial;
    LibEntry* hal;
    void* ialHandle;
    void* halHandle;
    uint8_t designatedRegionsFlag;
    char* xsdPath;
    uint8_t setSelector;
    char* hostText;
    Region* regionList;

    // Interface slots, in lookup order.
    IalOpenFn quarn_ial_open;
    IalCloseFn quarn_ial_close;
    IalVersionFn quarn_ial_version;
    IalGetExpandersFn quarn_ial_getExpanders;
    IalDownloadRegionFn quarn_ial_downloadRegion;
    IalDownloadRamdebugFn quarn_ial_downloadRamdebug;
    IalUploadRegionFn quarn_ial_uploadRegion;
    IalEraseRegionFn quarn_ial_eraseRegion;

    // Chip slots.
    HalOpenFn quarn_hal_open;
    HalCloseFn quarn_hal_close;
    HalVersionFn quarn_hal_version;
    HalGetRegionsFn quarn_hal_getRegions;
    HalGetRegionVersionFn quarn_hal_getRegionVersion;
    HalGetDevicesFn quarn_hal_getDevices;
    HalGetPhysFn quarn_hal_getPhys;
    HalGetPhyFn quarn_hal_getPhy;
    HalGetPortsFn quarn_hal_getPorts;
    HalGetRouteTableFn quarn_hal_getRouteTable;
    HalGetZonePermissionsFn quarn_hal_getZonePermissions;
    HalSetXipFn quarn_hal_setXip;
    HalSetSmartCliFn quarn_hal_setSmartCli;
    HalResetExpanderFn quarn_hal_resetExpander;
    HalResetPhyFn quarn_hal_resetPhy;
    HalXml2binFn quarn_hal_xml2bin;
    HalBin2xmlFn quarn_hal_bin2xml;
    HalTestPhyFn quarn_hal_testPhy;
    HalImageFn quarn_hal_bootRecordValidation;
    HalImageFn quarn_hal_fwExpanderValidation;
    HalFwChecksumValidationFn quarn_hal_fwChecksumValidation;
    HalGetFwVersionFn quarn_hal_getFwVersion;
    HalImageFn quarn_hal_fwImageValidation;
    HalImageFn quarn_hal_mfgImageValidation;
    HalImageFn quarn_hal_mfgChecksumValidation;
    HalGetRegionChecksumFn quarn_hal_getRegionChecksum;
    HalDownloadRegionFn quarn_hal_downloadRegion;
    HalDownloadRamdebugFn quarn_hal_downloadRamdebug;
    HalUploadRegionFn quarn_hal_uploadRegion;
    HalEraseRegionFn quarn_hal_eraseRegion;

    QuarnProgressCallback progressCallback;
    QuarnMessageLogFn messageLog;
    QuarnStrIgnoreCaseStrFn strIgnoreCaseStr;
    SharedVars* sharedVars;
};

// List records are allocated one by one with `new T{}`; these release a
// caller-owned list record by record. Each accepts nullptr.
void quarn_freeRegionList(Region* list);
void quarn_freeExpanderList(ExpanderDescriptor* list);
void quarn_freePhyList(PhyRecord* list);
void quarn_freePortList(PortRecord* list);
void quarn_freeDeviceList(DeviceRecord* list);
void quarn_freeRouteList(RouteEntry* list);

// Bounded copy into a fixed text field: always NUL-terminated, never past
// `size` bytes, the rest of the field zero-filled.
void quarn_copyText(char* field, size_t size, const char* text);
template <size_t N>
inline void quarn_copyText(char (&field)[N], const char* text) {
    quarn_copyText(field, N, text);
}

// Formats a record (cut to the log's message limit) and hands it, time
// stamped, to the owner's log function: the way chip and interface libraries
// log. Does nothing without an owner or log function.
void quarn_ownerLogV(const QuarnInstance* owner, const char* module, uint32_t category,
                     const char* function, uint32_t level, const char* format, va_list args)
    __attribute__((format(printf, 6, 0)));
void quarn_ownerLog(const QuarnInstance* owner, const char* module, uint32_t category,
                    const char* function, uint32_t level, const char* format, ...)
    __attribute__((format(printf, 6, 7)));

// "Entry" and "Exit" records of a chip or interface library slot, through the
// owner's log function. One helper for every library: a slot declares
//   QuarnOwnerScope scope(owner, MODULE, CATEGORY, __func__);
// and the exit record is written on every way out.
void quarn_ownerLogEntry(const QuarnInstance* owner, const char* module, uint32_t category,
                         const char* function);
void quarn_ownerLogExit(const QuarnInstance* owner, const char* module, uint32_t category,
                        const char* function);
class QuarnOwnerScope {
public:
    QuarnOwnerScope(const QuarnInstance* owner, const char* module, uint32_t category,
                    const char* function)
        : owner_(owner), module_(module), category_(category), function_(function) {
        quarn_ownerLogEntry(owner_, module_, category_, function_);
    }
    ~QuarnOwnerScope() { quarn_ownerLogExit(owner_, module_, category_, function_); }
    QuarnOwnerScope(const QuarnOwnerScope&) = delete;
    QuarnOwnerScope& operator=(const QuarnOwnerScope&) = delete;

private:
    const QuarnInstance* owner_;
    const char* module_;
    uint32_t category_;
    const char* function_;
};

// Case-insensitive substring search (the instance's strIgnoreCaseStr).
const char* quarn_strIgnoreCaseStr(const char* text, const char* pattern);

// Gen3 product decoding shared by all interface libraries.
void productIDAndRevDecode(ExpanderDescriptor* descriptor);
