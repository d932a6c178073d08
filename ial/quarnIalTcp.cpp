// The Ethernet interface library: its instances (one per connection),
// opening and closing connections, the expander query, the transfer slots
// and the symbol lookup. Transport in quarnIalTcpLink.cpp, identification in
// quarnIalTcpIdentify.cpp, transfers in quarnIalTcpTransfer.cpp.
#include "quarnIalTcp.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "quarn/lib.h"
#include "quarnIalTcpInternal.h"

namespace ial_tcp {

namespace {

// gTcpInstanceList: every open connection, until it is closed. Everything a
// connection learns (SSP target, transaction counter, identification) lives
// in its own instance.
std::vector<std::unique_ptr<TcpInstance>> gTcpInstanceList;

// Used for messages only: openImpl prints the result, while link.connect still receives
// argument.text. A non-empty owner->hostText wins, then the argument, then an empty string, so the
// result is never null and can go straight to %s.
const char* hostName(const QuarnInstance* owner, const char* argument) {
    if (owner != nullptr && owner->hostText != nullptr && owner->hostText[0] != '\0') return owner->hostText;
    return argument != nullptr ? argument : "";
}

// Entry and exit records of a slot.
struct SlotScope : QuarnOwnerScope {
    SlotScope(const QuarnInstance* owner, const char* function)
        : QuarnOwnerScope(owner, TCP_MODULE, LOG_CAT_IAL_TCP, function) {}
};

// The instance of a transfer slot: known, with an owner, and connected at
// open (a socket closed after a failed exchange is opened again on use).
TcpInstance* connectedInstance(const void* handle) {
    // An unknown handle and an instance that never had an address both give nullptr, which the
    // transfer slots turn into STATUS_INVALID_HANDLE.
    TcpInstance* t = tcpFindInstance(handle);
    return t != nullptr && t->link.opened() ? t : nullptr;
}

// Builds the instance in a local unique_ptr and moves it into the list only once the connection
// stands. Each earlier return therefore destroys the instance and leaves *ialHandle untouched, so
// the caller may use the handle only after STATUS_SUCCESS.
QuarnStatus openImpl(QuarnInstance* owner, InterfaceArg argument, void** ialHandle) {
    const char* fn = "quarn_ial_open";
    if (owner == nullptr || argument.text == nullptr || ialHandle == nullptr) {
        tcpConsole("\n**** ERROR **** Invalid Arguments");
        return STATUS_INVALID_ARGUMENT;
    }
    SlotScope scope(owner, fn);
    owner->designatedRegionsFlag = 1;
    std::unique_ptr<TcpInstance> t;
    try {
        t = std::make_unique<TcpInstance>(owner);
    } catch (const std::bad_alloc&) {
        tcpConsole("\n**** ERROR **** Unable to allocate Memory");
        return STATUS_NO_MEMORY;
    }
    const char* host = hostName(owner, argument.text);
    tcpLog(owner, fn, LOG_INFO, "Connecting to %s", host);
    if (!t->link.connect(argument.text)) {
        std::printf("\n**** ERROR **** Unable to connect to %s\n", host);
        std::fflush(stdout);
        tcpLog(owner, fn, LOG_ERROR, "Connecting to %s **** FAILED ****", host);
        return STATUS_NO_SUCH_INTERFACE;
    }
    tcpLog(owner, fn, LOG_INFO, "Connection to Expander with host name %s successful", host);
    try {
        // If growing the list throws, push_back leaves `t` unmoved and still owning the instance.
        // The list holds pointers, not instances, so handles given out earlier stay valid when the
        // vector reallocates or another entry is erased.
        gTcpInstanceList.push_back(std::move(t));
    } catch (const std::bad_alloc&) {
        tcpLog(owner, fn, LOG_ERROR, "Unable to allocate Memory **** FAILED ****");
        tcpConsole("\n**** ERROR **** Unable to allocate Memory");
        return STATUS_NO_MEMORY;  // the connection closes with `t`
    }
    *ialHandle = gTcpInstanceList.back().get();
    return STATUS_SUCCESS;
}

// Reads the SAS address into t.expander, identifies the chip the first time, then hands out a copy
// as a list of one record. The caller must start with *list null: a non-null pointer counts as a
// list already delivered and ends the call with success and no exchange.
QuarnStatus getExpandersImpl(TcpInstance& t, ExpanderDescriptor** list) {
    const char* fn = "quarn_ial_getExpanders";
    if (list == nullptr) {
        tcpLog(t.owner, fn, LOG_ERROR, "Invalid Argument PtrList **** FAILED ****");
        return STATUS_INVALID_ARGUMENT;
    }
    if (*list != nullptr) return STATUS_SUCCESS;
    // Allocated before any exchange, so running out of memory costs no traffic; the unique_ptr
    // frees the record on the error returns below.
    std::unique_ptr<ExpanderDescriptor> element;
    try {
        element = std::make_unique<ExpanderDescriptor>();
    } catch (const std::bad_alloc&) {
        tcpLog(t.owner, fn, LOG_ERROR, "Unable to allocate memory for the Expanders List **** FAILED ****");
        return STATUS_NO_MEMORY;
    }
    tcpLog(t.owner, fn, LOG_INFO, "Reading Expander SAS Address");
    // This status stays when the instance was never connected, and the failure branch below
    // returns it.
    QuarnStatus s = STATUS_INVALID_HANDLE;
    if (t.link.opened()) {
        s = t.link.tcpGetExpanderSasAddress(t.expander.sasAddressHigh, t.expander.sasAddressLow);
        // Identification runs once per instance; a reconnect of the instance
        // does not repeat it.
        if (s == STATUS_SUCCESS && !t.identified) {
            t.identified = true;
            s = tcpIdentifyExpander(t);
        }
    }
    if (s != STATUS_SUCCESS) {
        tcpLog(t.owner, fn, LOG_ERROR, "Unable to find the Expanders SAS Address **** FAILED ****");
        return s;
    }
    tcpLog(t.owner, fn, LOG_INFO, "Expander SAS Address is 0x%08x:%08x", t.expander.sasAddressHigh,
           t.expander.sasAddressLow);
    *element = t.expander;
    element->next = nullptr;
    // The caller owns the list and releases it record by record.
    *list = element.release();
    return STATUS_SUCCESS;
}

// Runs a transfer slot body; an allocation failure inside is a status.
template <class Body>
QuarnStatus guarded(Body&& body) {
    // Only std::bad_alloc becomes a status; another exception type would pass on to the caller of
    // the slot.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    }
}

}  // namespace

// The handle is only compared as an address, never dereferenced, so the search works for a pointer
// that is no instance. A match without an owner counts as not found, which lets the slots use
// t->owner without a check of their own.
TcpInstance* tcpFindInstance(const void* handle) {
    if (handle == nullptr) return nullptr;
    for (const auto& p : gTcpInstanceList)
        if (p.get() == handle) return p->owner != nullptr ? p.get() : nullptr;
    return nullptr;
}

QuarnStatus quarn_ial_version(int8_t* major, int8_t* minor) {
    // Both pointers are tested before either is written, so a failed call leaves no half-filled
    // version.
    if (major == nullptr || minor == nullptr) return STATUS_INVALID_ARGUMENT;
    *major = 1;
    *minor = 0;
    return STATUS_SUCCESS;
}

QuarnStatus quarn_ial_open(QuarnInstance* owner, InterfaceArg argument, void** ialHandle) {
    // openImpl catches the failure of its own two allocations; the guard covers std::bad_alloc
    // thrown elsewhere on the way.
    return guarded([&] { return openImpl(owner, argument, ialHandle); });
}

QuarnStatus quarn_ial_close(void* ialHandle) {
    TcpInstance* t = tcpFindInstance(ialHandle);
    if (t == nullptr) return STATUS_INVALID_HANDLE;
    // The scope gets the owner pointer rather than the instance, because it ends after the erase
    // below has destroyed *t.
    SlotScope scope(t->owner, "quarn_ial_close");
    // The connection closes with its instance.
    std::erase_if(gTcpInstanceList, [t](const auto& p) { return p.get() == t; });
    return STATUS_SUCCESS;
}

QuarnStatus quarn_ial_getExpanders(void* ialHandle, ExpanderDescriptor** list) {
    TcpInstance* t = tcpFindInstance(ialHandle);
    if (t == nullptr) return STATUS_INVALID_HANDLE;
    SlotScope scope(t->owner, "quarn_ial_getExpanders");
    return guarded([&] { return getExpandersImpl(*t, list); });
}

QuarnStatus quarn_ial_downloadRegion(void* ialHandle, Region* region, uint32_t offset, uint32_t length,
                                     FILE* source, const uint8_t* buffer) {
    const char* fn = "quarn_ial_downloadRegion";
    TcpInstance* t = connectedInstance(ialHandle);
    if (t == nullptr) return STATUS_INVALID_HANDLE;
    SlotScope scope(t->owner, fn);
    // The region is tested here because the call below binds *region to a reference. The handle
    // test has to come first, since the log record needs the owner of a known instance.
    if (region == nullptr) {
        tcpLog(t->owner, fn, LOG_ERROR, "Invalid Arguments **** FAILED ****");
        return STATUS_INVALID_ARGUMENT;
    }
    return guarded([&] { return tcpDownload(*t, *region, offset, length, source, buffer); });
}

QuarnStatus quarn_ial_uploadRegion(void* ialHandle, Region* region, uint32_t offset, uint32_t length,
                                   FILE* destination, uint8_t* buffer) {
    const char* fn = "quarn_ial_uploadRegion";
    TcpInstance* t = connectedInstance(ialHandle);
    if (t == nullptr) return STATUS_INVALID_HANDLE;
    SlotScope scope(t->owner, fn);
    if (region == nullptr) {
        tcpLog(t->owner, fn, LOG_ERROR, "Invalid Arguments **** FAILED ****");
        return STATUS_INVALID_ARGUMENT;
    }
    return guarded([&] { return tcpUpload(*t, *region, offset, length, destination, buffer); });
}

QuarnStatus quarn_ial_eraseRegion(void* ialHandle, Region* region) {
    const char* fn = "quarn_ial_eraseRegion";
    TcpInstance* t = connectedInstance(ialHandle);
    if (t == nullptr) return STATUS_INVALID_HANDLE;
    SlotScope scope(t->owner, fn);
    if (region == nullptr) {
        tcpLog(t->owner, fn, LOG_ERROR, "Invalid Arguments **** FAILED ****");
        return STATUS_INVALID_ARGUMENT;
    }
    return guarded([&] { return tcpErase(*t, *region); });
}

}  // namespace ial_tcp

// The returned pointer has lost its signature through reinterpret_cast, so the caller must cast it
// back to the exact type of the named slot before calling it. Names are compared by content, in
// full and with case; a null or unknown name gives nullptr.
QuarnSymbol ial_tcp_query_symbol(const char* name) {
    if (name == nullptr) return nullptr;
    struct Entry {
        std::string_view name;
        QuarnSymbol fn;
    };
    // Name and function are paired by hand: a slot that is added or renamed needs its entry
    // changed here too, and the compiler checks the function but not the string.
    static const Entry kSymbols[] = {
        {"quarn_ial_open", reinterpret_cast<QuarnSymbol>(&ial_tcp::quarn_ial_open)},
        {"quarn_ial_close", reinterpret_cast<QuarnSymbol>(&ial_tcp::quarn_ial_close)},
        {"quarn_ial_version", reinterpret_cast<QuarnSymbol>(&ial_tcp::quarn_ial_version)},
        {"quarn_ial_getExpanders", reinterpret_cast<QuarnSymbol>(&ial_tcp::quarn_ial_getExpanders)},
        {"quarn_ial_downloadRegion", reinterpret_cast<QuarnSymbol>(&ial_tcp::quarn_ial_downloadRegion)},
        {"quarn_ial_uploadRegion", reinterpret_cast<QuarnSymbol>(&ial_tcp::quarn_ial_uploadRegion)},
        {"quarn_ial_eraseRegion", reinterpret_cast<QuarnSymbol>(&ial_tcp::quarn_ial_eraseRegion)},
    };
    for (const Entry& e : kSymbols)
        if (e.name == name) return e.fn;
    return nullptr;
}
