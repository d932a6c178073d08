// The in-band interface library: its instances, opening (finding the
// expander by SAS address), the expander query behind `get avail`, closing,
// and the symbol lookup. Transfers are in quarnIalSasTransfer.cpp,
// identification in quarnIalSasIdentify.cpp.
#include "quarnIalSas.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "quarn/lib.h"
#include "quarnIalSasInternal.h"

namespace ial_sas {

namespace {

// gSasInstanceList: every open instance, until it is closed.
std::vector<std::unique_ptr<SasInstance>> gSasInstanceList;

// A console message accompanies only the second failure in the process:
// the library core retries a failed in-band open once.
int sOpenFailures = 0;
// Counts getExpandersImpl calls whose device listing failed or came back empty, apart from
// sOpenFailures. It is never reset, so the console message appears from the second such call on,
// across all instances. A scan that finds devices but no expander does not count.
int sQueryFailures = 0;

const char* familyLogName(uint32_t family) {
    switch (family) {
    case FAMILY_OSTREL_SWITCH: return "Switch";
    case FAMILY_OSTREL: return "Ostrel";
    case FAMILY_VANTOR: return "Vantor";
    case FAMILY_SKIV: return "Skiv";
    default: return "";
    }
}

// Differs from familyLogName: Vantor is listed as GEN3, and Skiv falls to the default with the
// unknown codes and gives an empty name. The result goes into a %s, so it must never be null.
const char* familyListName(uint32_t family) {
    switch (family) {
    case FAMILY_OSTREL_SWITCH: return "SWITCH";
    case FAMILY_OSTREL: return "OSTREL";
    case FAMILY_VANTOR: return "GEN3";
    default: return "";
    }
}

// Both halves must match. Each address is passed low half first, whereas the log texts print the
// high half first.
bool cmpSasAddress(uint32_t lowA, uint32_t highA, uint32_t lowB, uint32_t highB) {
    return lowA == lowB && highA == highB;
}

// Copies the identification of a probed device into a list descriptor.
ExpanderDescriptor copyExpAttributes(const ExpanderDescriptor& image) {
    // The copy keeps everything the probe filled in except the two fields cleared here. The link
    // is cleared because these descriptors live in a vector; handOutExpanders builds the chain
    // afresh for each caller.
    ExpanderDescriptor d = image;
    d.enclosureLogicalId = 0;
    d.next = nullptr;
    return d;
}

// Hands out a caller-owned copy of the instance's expander list.
QuarnStatus handOutExpanders(const SasInstance& inst, ExpanderDescriptor** list) {
    ExpanderDescriptor* head = nullptr;
    // `tail` points at the link to be filled next, first the head itself and then each node's
    // next, so the list keeps the vector's order and the first node needs no special case.
    ExpanderDescriptor** tail = &head;
    for (const ExpanderDescriptor& e : inst.expanders) {
        // The non-throwing new matters: a bad_alloc leaving this loop would leak the nodes already
        // linked, whereas a null lets them be freed first.
        auto* node = new (std::nothrow) ExpanderDescriptor(e);
        if (node == nullptr) {
            quarn_freeExpanderList(head);
            *list = nullptr;
            return STATUS_NO_MEMORY;
        }
        // Ends the chain at the new node before it is linked in, so the list is well formed even
        // if the next allocation fails and the partial list is released.
        node->next = nullptr;
        *tail = node;
        tail = &node->next;
    }
    *list = head;
    return STATUS_SUCCESS;
}

// NoHandle means the device could not be opened, Failed that it opened but one of the
// identification reads did not succeed. Both callers treat the two alike and go on to the next
// device.
enum class ProbeResult { NoHandle, Failed, Identified };

// Opens sg device n and identifies it: signature, ID and revision, SAS
// address. On success the device stays open in `device`.
ProbeResult probeDevice(QuarnInstance* owner, const char* fn, int n, bool queryWording,
                        OsalSasDevice& device, SasProbe& probe) {
    sasLog(owner, fn, LOG_INFO, queryWording ? "Opening the SCSI device %d " : "Opening the SCSI device %d", n);
    // The device is held in a local until every step has succeeded, so the early returns below
    // drop it and leave the caller's `device` untouched. When the open fails, get() yields a
    // negative errno value, which is what the permission test relies on.
    OsalSasDevice dev(osal_sasDeviceOpen(0, n));
    if (!dev.valid()) {
        // A node this user may not open says nothing of its device type.
        if (dev.get() == -EACCES || dev.get() == -EPERM)
            sasLog(owner, fn, LOG_ERROR, "Permission denied opening SCSI device %d **** FAILED ****", n);
        else
            sasLog(owner, fn, LOG_INFO, "Attached device %d may not be ENCLOSURE type", n);
        return ProbeResult::NoHandle;
    }
    // Starts from an empty probe so no field of an earlier device survives. The target only
    // borrows the handle from `dev`; the probe can be used for further requests just as long as
    // the device object holding that handle stays open.
    probe = SasProbe{};
    probe.target = SasTarget{owner, dev.get(), 0};
    QuarnStatus rc = getSignature(probe);
    if (rc == STATUS_SUCCESS) {
        // From here on the log counts devices from one, while the opening messages use the sg
        // number itself: device 0 is logged as "Opening the SCSI device 0" and then as "SCSI
        // device 1".
        sasLog(owner, fn, LOG_INFO, "Reading Id and Revision of SCSI device %d", n + 1);
        rc = getIDAndRevision(probe);
    }
    if (rc != STATUS_SUCCESS) {
        sasLog(owner, fn, LOG_ERROR, "Reading Expander Id and Revision for SCSI device %d **** FAILED ****", n + 1);
        return ProbeResult::Failed;
    }
    // A first-generation chip behind an Ostrel-style firmware keeps that
    // firmware's command layout.
    if (probe.image.familyCode >= FAMILY_OSTREL && probe.image.familyCode <= FAMILY_SKIV)
        probe.target.expanderType = probe.image.familyCode;
    sasLog(owner, fn, LOG_INFO, "Reading Expander SAS address for SCSI device %d", n + 1);
    // Comes after the family has been settled, since the probe passed here carries expanderType in
    // its target. For a family code outside the range from Ostrel to Skiv, the type set up earlier
    // is kept.
    if (quarn_ial_getExpanderSasAddress(probe) != STATUS_SUCCESS) {
        sasLog(owner, fn, LOG_ERROR, "Reading Expander SAS address for SCSI device %d **** FAILED ****", n + 1);
        return ProbeResult::Failed;
    }
    device = std::move(dev);
    return ProbeResult::Identified;
}

// Ethernet settings are optional: a failed read is logged as a warning and the device still counts
// as identified.
void readEthernet(SasProbe& probe, const char* fn) {
    if (quarn_ial_getExpanderIpAddress(probe) != STATUS_SUCCESS)
        sasLog(probe.target.owner, fn, LOG_WARN, "Reading Ethernet settings **** WARNING ****");
}

// Erasing the list entry destroys the instance, because the list is its sole owner. Every pointer
// to it, including the caller's handle, is dangling afterwards.
void removeInstance(const SasInstance* inst) {
    std::erase_if(gSasInstanceList, [inst](const auto& p) { return p.get() == inst; });
}

// Ends in one of two kinds of instance: one without a device, when the address is zero and
// availFlag is set, or one bound to the device whose SAS address matches. The instance joins the
// list only on success; on any error the unique_ptr frees it and *ialHandle is not written.
QuarnStatus openImpl(QuarnInstance* owner, InterfaceArg argument, void** ialHandle) {
    static const char* const fn = "quarn_ial_open";
    if (owner == nullptr || ialHandle == nullptr) return STATUS_INVALID_ARGUMENT;
    SasSlotScope scope(owner, fn);

    owner->designatedRegionsFlag = 1;
    auto inst = std::unique_ptr<SasInstance>(new (std::nothrow) SasInstance);
    if (!inst) {
        sasLog(owner, fn, LOG_ERROR, "Unable to allocate Memory for IAL SAS instance **** FAILED ****");
        return STATUS_NO_MEMORY;
    }
    inst->owner = owner;
    const uint32_t wantLow = argument.sas.low;
    const uint32_t wantHigh = argument.sas.high;
    const SharedVars* shared = owner->sharedVars;

    // No device is touched here. The instance is registered empty, and the first getExpanders call
    // does the scan and gives it a device. A zero address without availFlag is not special: it is
    // searched for like any other.
    if (wantLow == 0 && wantHigh == 0 && shared != nullptr && shared->availFlag != 0) {
        sasLog(owner, fn, LOG_INFO, "User has not provided SAS address");
        *ialHandle = sasAddInstance(std::move(inst));
        return STATUS_SUCCESS;
    }

    sasLog(owner, fn, LOG_INFO, "Detecting the total number of SCSI devices attached to the Host");
    std::vector<int> numbers;
    const int listed = osal_listScsiDevices(numbers);
    if (listed < 0 || numbers.empty()) {
        sasLog(owner, fn, LOG_ERROR, "Host machine is unable to detect any attached SCSI device. **** FAILED ****");
        return STATUS_DEVICE_NOT_ATTACHED;
    }
    sasLog(owner, fn, LOG_INFO, "Host machine has detected %d attached SCSI devices\n",
           static_cast<int>(numbers.size()));

    // `device` and `probe` are declared inside the loop, so each candidate is closed before the
    // next one is opened. A device that cannot be identified is skipped and does not end the
    // search.
    for (const int n : numbers) {
        OsalSasDevice device;
        SasProbe probe;
        if (probeDevice(owner, fn, n, false, device, probe) != ProbeResult::Identified) continue;
        sasLog(owner, fn, LOG_INFO, "Comparing SAS address specified by user with that of Expander");
        if (!cmpSasAddress(wantLow, wantHigh, probe.image.sasAddressLow, probe.image.sasAddressHigh)) {
            sasLog(owner, fn, LOG_ERROR, "Comparison of SAS address specified by user with that of Expander **** FAILED ****");
            continue;  // `device` closes here
        }
        sasLog(owner, fn, LOG_INFO, "%s Device with SAS address %08x%08x is attached to the HOST machine",
               familyLogName(probe.image.familyCode), probe.image.sasAddressHigh, probe.image.sasAddressLow);
        sasLog(owner, fn, LOG_INFO, "Reading IP Address of %08x%08x device", probe.image.sasAddressHigh,
               probe.image.sasAddressLow);
        // Read only after the address has matched, so devices that are passed over cost no extra
        // request, and before the image is copied, so the instance and its list entry include
        // whatever was read.
        readEthernet(probe, fn);
        inst->device = std::move(device);
        inst->expanderType = probe.target.expanderType;
        inst->image = probe.image;
        // The expander list of this open is the matched device alone.
        inst->expanders.assign(1, copyExpAttributes(probe.image));
        // Makes a later getExpanders call hand out this single entry instead of scanning every
        // device again.
        inst->expandersBuilt = true;
        *ialHandle = sasAddInstance(std::move(inst));
        return STATUS_SUCCESS;
    }

    sasLog(owner, fn, LOG_ERROR, "Sas address %08x%08x is not attached to the HOST machine **** FAILED ****",
           wantHigh, wantLow);
    // Reached only when devices were listed but none matched; the earlier returns leave the
    // counter alone. It is process-wide and never reset, so each such failure from the second on
    // prints.
    if (++sOpenFailures >= 2) {
        sasConsole("\n SCSI device is not ENCLOSURE  type");
        std::printf(" \n Sas address %08x%08x is not attached to the HOST machine **** FAILED ****\n", wantHigh,
                    wantLow);
        std::fflush(stdout);
    }
    return STATUS_OPEN_UNKNOWN_ERROR;
}

// Scans at most once successfully per instance: the first good scan is stored, and later calls
// only copy it out. Expanders attached after that do not show up until a new instance is opened.
QuarnStatus getExpandersImpl(SasInstance& inst, ExpanderDescriptor** list) {
    static const char* const fn = "quarn_ial_getExpanders";
    QuarnInstance* owner = inst.owner;
    if (inst.expandersBuilt) {
        sasLog(owner, fn, LOG_INFO, "Expander list is already created.");
        return handOutExpanders(inst, list);
    }
    std::vector<int> numbers;
    const int listed = osal_listScsiDevices(numbers);
    if (listed < 0 || numbers.empty()) {
        sasLog(owner, fn, LOG_ERROR, "Host machine is unable to detect any attached SCSI devices. **** FAILED ****");
        if (++sQueryFailures >= 2) sasConsole("\n ****Host machine is unable to detect any attached SCSI device****");
        return STATUS_DEVICE_NOT_ATTACHED;
    }
    std::vector<ExpanderDescriptor> found;
    for (const int n : numbers) {
        OsalSasDevice device;
        SasProbe probe;
        if (probeDevice(owner, fn, n, true, device, probe) != ProbeResult::Identified) continue;
        sasLog(owner, fn, LOG_INFO, "Reading IP Address of Expander");
        readEthernet(probe, fn);
        // Taken after readEthernet so that the list entry carries the network settings as well as
        // the identification.
        found.push_back(copyExpAttributes(probe.image));
        sasLog(owner, fn, LOG_INFO, "Found %s Device and its Sas address %08x%08x",
               familyListName(probe.image.familyCode), probe.image.sasAddressHigh, probe.image.sasAddressLow);
        // Later expanders are listed but not kept open; their `device` closes at the end of the
        // iteration. With expanders at sg 1 and sg 3, both are listed and the instance stays bound
        // to sg 1.
        if (!inst.device.valid()) {
            // The first expander found becomes the instance's device.
            inst.device = std::move(device);
            inst.expanderType = probe.target.expanderType;
            inst.image = probe.image;
        }
    }
    // expandersBuilt stays false here, so the next call scans again.
    if (found.empty()) {
        sasLog(owner, fn, LOG_ERROR, "Unable to find a Expanders **** FAILED ****");
        return STATUS_NO_SUCH_INTERFACE;
    }
    // The list is gathered in a local vector and stored only once complete. If memory runs out
    // midway, expandersBuilt is still false and a repeated call rescans, though a device already
    // adopted by the instance is kept.
    inst.expanders = std::move(found);
    inst.expandersBuilt = true;
    return handOutExpanders(inst, list);
}

}  // namespace

// The returned address is the handle given to callers. It stays valid while the list grows,
// because the vector moves the owning pointers and not the instances themselves.
SasInstance* sasAddInstance(std::unique_ptr<SasInstance> instance) {
    gSasInstanceList.push_back(std::move(instance));
    return gSasInstanceList.back().get();
}

// The handle is only compared with the listed addresses, never dereferenced, so an unknown or
// already closed handle can be passed in.
SasInstance* sasFindInstance(const void* handle) {
    if (handle == nullptr) return nullptr;
    for (const auto& p : gSasInstanceList)
        if (p.get() == handle) return p.get();
    return nullptr;
}

QuarnStatus quarn_ial_version(int8_t* major, int8_t* minor) {
    if (major == nullptr || minor == nullptr) return STATUS_INVALID_ARGUMENT;
    *major = 1;
    *minor = 0;
    return STATUS_SUCCESS;
}

// Turns running out of memory, for instance while the device numbers are collected or the list
// grows, into a status code so that it does not leave the library as an exception.
QuarnStatus quarn_ial_open(QuarnInstance* owner, InterfaceArg argument, void** ialHandle) {
    try {
        return openImpl(owner, argument, ialHandle);
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    }
}

QuarnStatus quarn_ial_getExpanders(void* ialHandle, ExpanderDescriptor** list) {
    SasInstance* inst = sasFindInstance(ialHandle);
    if (inst == nullptr) return STATUS_INVALID_HANDLE;
    // Once both arguments have been checked, *list is set to null before any work, so a failed
    // call never leaves the caller with an old pointer to free.
    if (list == nullptr) return STATUS_INVALID_ARGUMENT;
    *list = nullptr;
    SasSlotScope scope(inst->owner, "quarn_ial_getExpanders");
    try {
        return getExpandersImpl(*inst, list);
    } catch (const std::bad_alloc&) {
        sasLog(inst->owner, "quarn_ial_getExpanders", LOG_ERROR,
               "Unable to create list of expanders due to insufficient memory **** FAILED ***");
        return STATUS_NO_MEMORY;
    }
}

QuarnStatus quarn_ial_close(void* ialHandle) {
    static const char* const fn = "quarn_ial_close";
    if (ialHandle == nullptr) return STATUS_INVALID_HANDLE;
    SasInstance* inst = sasFindInstance(ialHandle);
    // A non-null handle that is not in the list counts as already closed, so a second close of the
    // same handle succeeds; a null handle is an error.
    if (inst == nullptr) return STATUS_SUCCESS;
    const QuarnInstance* owner = inst->owner;
    if (owner == nullptr) return STATUS_INVALID_HANDLE;
    SasSlotScope scope(owner, fn);
    QuarnStatus rc = STATUS_SUCCESS;
    // An instance opened for the device query has no device until a scan finds one. Closing it
    // before that logs this error and returns a failure, yet the instance is still removed.
    if (!inst->device.valid()) {
        sasLog(owner, fn, LOG_ERROR, "Invalid SAS device handle **** FAILED ****");
        rc = STATUS_FAILURE;
    } else if (inst->device.reset() != 0) {
        rc = STATUS_FAILURE;
    }
    // The instance goes in every case: a close that reports a problem must
    // not leave it behind.
    removeInstance(inst);
    // `inst` no longer exists at this point; only `rc` and the separately held `owner` may still
    // be used.
    return rc;
}

// True for the classes from REGION_FLASH to REGION_BOOT_RECORD inclusive, so the result depends on
// the order of the class values. `region` must not be null, as it is read without a check.
bool quarn_ial_checkRegion(const QuarnInstance* owner, const Region* region) {
    const bool flash = region->regionClass >= REGION_FLASH && region->regionClass <= REGION_BOOT_RECORD;
    sasLog(owner, "quarn_ial_checkRegion", LOG_INFO, "%s",
           flash ? "Read/Write to FLASH\n" : "Read/Write to Memory or Register\n");
    return flash;
}

}  // namespace ial_sas

// Gives null for a null or unlisted name. Each entry is cast to the common QuarnSymbol type, so
// the caller must cast it back to the function's exact signature before calling it.
QuarnSymbol ial_sas_query_symbol(const char* name) {
    if (name == nullptr) return nullptr;
    struct Entry {
        std::string_view name;
        QuarnSymbol fn;
    };
    static const Entry kSymbols[] = {
        {"quarn_ial_open", reinterpret_cast<QuarnSymbol>(&ial_sas::quarn_ial_open)},
        {"quarn_ial_close", reinterpret_cast<QuarnSymbol>(&ial_sas::quarn_ial_close)},
        {"quarn_ial_version", reinterpret_cast<QuarnSymbol>(&ial_sas::quarn_ial_version)},
        {"quarn_ial_getExpanders", reinterpret_cast<QuarnSymbol>(&ial_sas::quarn_ial_getExpanders)},
        {"quarn_ial_downloadRegion", reinterpret_cast<QuarnSymbol>(&ial_sas::quarn_ial_downloadRegion)},
        {"quarn_ial_uploadRegion", reinterpret_cast<QuarnSymbol>(&ial_sas::quarn_ial_uploadRegion)},
        {"quarn_ial_eraseRegion", reinterpret_cast<QuarnSymbol>(&ial_sas::quarn_ial_eraseRegion)},
    };
    // The comparison goes through string_view and so is by content and exact: a prefix or a
    // different case does not match.
    for (const Entry& e : kSymbols)
        if (e.name == name) return e.fn;
    return nullptr;
}
