// Internals of the in-band interface library shared by its source files:
// the per-open record, the device being talked to, logging, and the single
// READ BUFFER / WRITE BUFFER / INQUIRY primitives.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "osal/osalSas.h"
#include "quarn/quarnLog.h"
#include "quarn/quarnTypes.h"

#include <string>

// Everything of this library lives in its own namespace: the slot names are
// shared by every interface library and reach the core only through the
// symbol lookup.
namespace ial_sas {

inline constexpr const char* SAS_MODULE = "quarn_ial_SAS";

// Largest data block of one flash buffer command.
inline constexpr uint32_t SAS_CHUNK_BYTES = 65536;
// Memory and register transfers longer than one command's 16-bit length are
// split into blocks of this size.
inline constexpr uint32_t SAS_MEMORY_CHUNK_BYTES = 32768;

// Logs one record through the owner's log function (nothing without one).
void sasLog(const QuarnInstance* owner, const char* function, uint32_t level, const char* format,
            ...) __attribute__((format(printf, 4, 5)));
// Entry and exit records of a slot, on every way out.
struct SasSlotScope : QuarnOwnerScope {
    SasSlotScope(const QuarnInstance* owner, const char* function)
        : QuarnOwnerScope(owner, SAS_MODULE, LOG_CAT_IAL_SAS, function) {}
};
// Prints a console message followed by a line feed.
void sasConsole(const char* text);

// The device being talked to: its handle, the layout family of its buffer
// commands, and whose log to write to.
struct SasTarget {
    const QuarnInstance* owner = nullptr;
    OsalSasHandle handle = OSAL_SAS_NO_DEVICE;
    uint32_t expanderType = 0;  // family whose command layout applies; 0 unknown
};

// One READ BUFFER into `dest` (zero-filled first). 0 when every requested
// byte arrived; 5 for bad arguments or an offset/length the command cannot
// carry; 25 when the command failed or came back short. With
// `allowShort`, a partial reply counts as success (1 when it is empty) and
// `received` reports its size.
QuarnStatus quarn_ial_readData(const SasTarget& target, uint32_t bufferId, uint8_t* dest,
                               uint32_t length, uint32_t offset, uint32_t descriptorFlag,
                               bool allowShort = false, uint32_t* received = nullptr);

// One WRITE BUFFER. 0, 5 (as above) or 24.
QuarnStatus quarn_ial_writeData(const SasTarget& target, uint32_t bufferId, const uint8_t* source,
                                uint32_t length, uint32_t offset, uint32_t descriptorFlag);

// INQUIRY for a VPD page of up to 255 bytes into `dest` (zero-filled first);
// 0 with the bytes received, 25 on failure.
QuarnStatus sasInquiryVpd(const SasTarget& target, uint8_t page, std::span<uint8_t> dest,
                          uint32_t* received);

// What identification learns about one candidate device.
struct SasProbe {
    SasTarget target;
    ExpanderDescriptor image{};  // next unused
    bool fillIpAddrFlag = false;  // manufacturing page 0xFF01 was readable
};

// Identification steps (quarnIalSasIdentify.cpp); each returns a status.
QuarnStatus getSignature(SasProbe& probe);
QuarnStatus getIDAndRevision(SasProbe& probe);
QuarnStatus quarn_ial_getExpanderSasAddress(SasProbe& probe);
QuarnStatus quarn_ial_getExpanderIpAddress(SasProbe& probe);

// Decoding of replies, kept apart from the device so it can be checked alone.
// Board name from a page 0xFF01 image: 16 bytes from offset 12, cut at the
// first blank or NUL; empty when the page is too short.
std::string sasBoardName(std::span<const uint8_t> page);
// Ethernet settings from an Ethernet configuration page image (IP, mask and
// gateway at 4, 8, 12; MAC bytes at 16; DHCP word, big-endian, at 28).
inline constexpr size_t SAS_ETH_PAGE_MIN = 32;
void sasDecodeEthernetPage(std::span<const uint8_t> page, ExpanderDescriptor& image,
                           bool macFromPage);

// One successful open (kept in the library's instance list until close).
struct SasInstance {
    QuarnInstance* owner = nullptr;
    OsalSasDevice device;          // the expander being talked to; none in list mode
    uint32_t expanderType = 0;     // layout family of its buffer commands
    ExpanderDescriptor image{};    // its identification, next unused
    uint8_t setSelector = 0;       // copied from the owner before a memory write
    bool expandersBuilt = false;   // the expander list below has been built
    std::vector<ExpanderDescriptor> expanders;

    SasTarget target() const { return SasTarget{owner, device.get(), expanderType}; }
};

// The instance behind a handle, or nullptr when it is not in the list.
SasInstance* sasFindInstance(const void* handle);
// Puts an instance into the list and returns it (the open's last step).
SasInstance* sasAddInstance(std::unique_ptr<SasInstance> instance);

// True for the region classes this library moves as flash (1 to 10).
bool quarn_ial_checkRegion(const QuarnInstance* owner, const Region* region);

}  // namespace ial_sas
