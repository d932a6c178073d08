// Gen3 ports (the real phys grouped by the SAS address they reach) and
// attached devices (one per attached SAS address, with the expander's phys
// that reach it and the device's own phys on those links).
#include <algorithm>
#include <array>
#include <new>

#include "quarn/quarnBytes.h"
#include "quarnHalVantorChip.h"

namespace hal_vantor {

using namespace gen3;

namespace {

// Inserts `id` into an ascending list of at most MAX_PORT_PHYS ids; false
// when the list is full.
bool addSorted(uint8_t* ids, uint8_t& count, uint8_t id) {
    uint8_t* end = ids + count;
    // The first id not below the new one is both where a repeat would be and where to insert. With
    // ids 2, 5, 9 and a new 7 that is the slot of 9: 9 moves up, 7 takes its place and the count
    // becomes 4.
    uint8_t* at = std::lower_bound(ids, end, id);
    if (at != end && *at == id) return true;
    // Tested after the repeat check, so an id already in a full list still counts as added. It
    // also keeps the shift below within MAX_PORT_PHYS slots.
    if (count >= MAX_PORT_PHYS) return false;
    std::move_backward(at, end, end + 1);
    *at = id;
    ++count;
    return true;
}

// addPhyToPort: keeps the port's phys ascending and without repeats.
bool addPhyToPort(PortRecord& port, uint8_t phy) { return addSorted(port.phyIds, port.phyCount, phy); }

// The type is bits 28 to 30 of the second word, so the record needs at least 8 bytes; 0x20 in byte
// 7 gives type 2. Both callers skip a phy whose type is 0.
uint32_t attachedType(const uint8_t* record) { return (quarn_getLe32(record + 4) >> 28) & 0x7; }

}  // namespace

// Looks up the address of each attached phy among the ports found so far, so port ids follow the
// lowest phy of each port. If phys 0 to 3 reach one address and 4 to 7 another, they become ports
// 0 and 1.
QuarnStatus quarn_hal_getPorts(void* halHandle, PortRecord** list) {
    SlotScope slot(halHandle, "quarn_hal_getPorts");
    uint32_t n = 0;
    QuarnStatus rc = beginPhyListCall(slot, list, n);
    if (rc != STATUS_SUCCESS) return rc;
    const Access& a = slot.access();
    a.log(LOG_INFO, "Expander has %d Phys", static_cast<int>(n));

    CallerList<PortRecord> ports;
    uint32_t nextPortId = 0;
    for (uint32_t p = 0; p < n - VIRTUAL_PHYS; ++p) {
        std::array<uint8_t, 24> record{};
        if ((rc = a.read(phyRecordAddress(p), record)) != STATUS_SUCCESS) return rc;
        if (attachedType(record.data()) == 0) continue;
        const uint32_t high = quarn_getLe32(record.data() + 16), low = quarn_getLe32(record.data() + 20);
        a.log(LOG_INFO, "Attached Target device SAS Address 0x%08x:%08x", high, low);
        PortRecord* port = ports.head();
        while (port != nullptr && !(port->attachedSasAddressHigh == high && port->attachedSasAddressLow == low))
            port = port->next;
        if (port != nullptr) {
            // A full port ends the scan without failing the call: the ports gathered so far are
            // handed out, and this phy and the later ones are not in them.
            if (!addPhyToPort(*port, static_cast<uint8_t>(p))) {
                a.log(LOG_ERROR, "Unable to Add %d Phy to %d port **** FAILED ****", static_cast<int>(p),
                      static_cast<int>(port->portId));
                a.log(LOG_ERROR, "Phy number Beyound Limit **** FAILED ****");
                *list = ports.take();
                return STATUS_SUCCESS;
            }
            continue;
        }
        PortRecord created{};
        created.portId = nextPortId;
        created.attachedSasAddressHigh = high;
        created.attachedSasAddressLow = low;
        // The result needs no check, since a new port has no phys and so can be neither full nor
        // hold a repeat.
        addPhyToPort(created, static_cast<uint8_t>(p));
        if (ports.append(created) != STATUS_SUCCESS) {
            a.log(LOG_ERROR, "Unable to allocate %d bytes of Memory **** FAILED ****",
                  static_cast<int>(sizeof(PortRecord)));
            return STATUS_NO_MEMORY;
        }
        ++nextPortId;
    }
    if (ports.empty()) {
        a.log(LOG_INFO, "No target is present");
        return STATUS_NO_ATTACHED_DEVICE;
    }
    *list = ports.take();
    return STATUS_SUCCESS;
}

// Works in three passes: the real phys give one record for each distinct attached address, the
// port list adds the port id and the expander's phys, and a register read for each of those phys
// gives the device's own phy ids. The caller's list is set only after the last pass, so a failure
// in between hands out nothing.
QuarnStatus quarn_hal_getDevices(void* halHandle, DeviceRecord** list) {
    SlotScope slot(halHandle, "quarn_hal_getDevices");
    uint32_t n = 0;
    QuarnStatus rc = beginPhyListCall(slot, list, n);
    if (rc != STATUS_SUCCESS) return rc;
    const Access& a = slot.access();
    a.log(LOG_INFO, "Expander has #%d phys", static_cast<int>(n));
    QuarnInstance* owner = a.owner;

    CallerList<DeviceRecord> devices;
    {
        // The braces end the mark with the phy loop. The single-phy read leaves out the supported
        // rates while deviceQueryRunning is set, and the device records do not use those rates.
        const DeviceQueryMark mark(*slot.instance());
        for (uint32_t p = 0; p < n - VIRTUAL_PHYS; ++p) {
            std::array<uint8_t, 8> head{};
            if ((rc = a.read(phyRecordAddress(p), head)) != STATUS_SUCCESS) return rc;
            if (attachedType(head.data()) == 0) continue;
            a.log(LOG_INFO, "Reading the Phy information");
            PhyRecord phy{};
            // The owner's slot goes first, so a phy read installed there is used; the direct call
            // covers an empty slot.
            rc = owner->quarn_hal_getPhy != nullptr ? owner->quarn_hal_getPhy(halHandle, p, &phy)
                                                    : quarn_hal_getPhy(halHandle, p, &phy);
            if (rc != STATUS_SUCCESS) {
                a.log(LOG_ERROR, "Reading the Phy information **** FAILED ****");
                return rc;
            }
            a.log(LOG_INFO, "Attached Expanders SAS Address 0x%08x:%08x", phy.attachedSasAddressHigh,
                  phy.attachedSasAddressLow);
            a.log(LOG_INFO, "Parent SAS Address 0x%08x:%08x", phy.sasAddressHigh, phy.sasAddressLow);
            // Several phys may reach one device. Only the first adds a record, so the link rate
            // and parent address come from the lowest-numbered phy.
            bool known = false;
            for (const DeviceRecord* d = devices.head(); d != nullptr && !known; d = d->next)
                known = d->sasAddressHigh == phy.attachedSasAddressHigh && d->sasAddressLow == phy.attachedSasAddressLow;
            if (known) continue;
            DeviceRecord d{};
            d.sasAddressHigh = phy.attachedSasAddressHigh;
            d.sasAddressLow = phy.attachedSasAddressLow;
            d.deviceType = phy.attachedDeviceType;
            d.smpInitiator = phy.attachedSmpInitiator;
            d.stpInitiator = phy.attachedStpInitiator;
            d.sspInitiator = phy.attachedSspInitiator;
            d.sataTarget = phy.attachedSataTarget;
            d.smpTarget = phy.attachedSmpTarget;
            d.stpTarget = phy.attachedStpTarget;
            d.sspTarget = phy.attachedSspTarget;
            d.sataPortSelector = phy.attachedSataPortSelector;
            d.negotiatedLinkRate = phy.negotiatedLinkRate;
            d.parentSasAddressHigh = phy.sasAddressHigh;
            d.parentSasAddressLow = phy.sasAddressLow;
            if (devices.append(d) != STATUS_SUCCESS) {
                a.log(LOG_ERROR, "Unable to allocate %d bytes of memory **** FAILED ****",
                      static_cast<int>(sizeof(DeviceRecord)));
                return STATUS_NO_MEMORY;
            }
        }
    }
    if (devices.empty()) {
        a.log(LOG_ERROR, "No target is attached **** FAILED ****");
        return STATUS_NO_ATTACHED_DEVICE;
    }

    a.log(LOG_INFO, "Reading the Port List");
    PortRecord* ports = nullptr;
    rc = owner->quarn_hal_getPorts != nullptr ? owner->quarn_hal_getPorts(halHandle, &ports)
                                              : quarn_hal_getPorts(halHandle, &ports);
    if (rc != STATUS_SUCCESS) {
        // The list starts as null and is released even on failure, in case the slot left records
        // in it. The caller sees STATUS_FAILURE whatever the port read returned.
        quarn_freePortList(ports);
        a.log(LOG_ERROR, "Reading the Port List **** FAILED ****");
        return STATUS_FAILURE;
    }
    // Both lists follow the phys in order, so device and port meet by address.
    for (DeviceRecord* d = devices.head(); d != nullptr; d = d->next) {
        for (const PortRecord* port = ports; port != nullptr; port = port->next) {
            if (port->attachedSasAddressHigh != d->sasAddressHigh || port->attachedSasAddressLow != d->sasAddressLow)
                continue;
            d->portId = port->portId;
            d->portPhyCount = std::min<uint8_t>(port->phyCount, MAX_PORT_PHYS);
            std::copy_n(port->phyIds, d->portPhyCount, d->portPhyIds);
            break;
        }
    }
    // The devices hold copies of what they need from the ports, so the list can go before the
    // register reads below, which may return early.
    quarn_freePortList(ports);

    for (DeviceRecord* d = devices.head(); d != nullptr; d = d->next) {
        if (d->portPhyCount == 0) continue;
        a.log(LOG_INFO, "Finding the number of device Phys attached to the parent Phys");
        for (uint8_t i = 0; i < d->portPhyCount; ++i) {
            uint32_t word = 0;
            if ((rc = a.readWord(attachedPhyIdAddress(d->portPhyIds[i]), word)) != STATUS_SUCCESS) return rc;
            // The device's phy id is the top byte, so 0x05000000 gives 5. The list cannot fill up,
            // as at most MAX_PORT_PHYS phys are read, and repeated ids are stored once.
            addSorted(d->devicePhyIds, d->devicePhyCount, static_cast<uint8_t>(word >> 24));
        }
        a.log(LOG_INFO, "Number of Phys attached to parent is %d ", static_cast<int>(d->devicePhyCount));
    }
    *list = devices.take();
    return STATUS_SUCCESS;
}

}  // namespace hal_vantor
