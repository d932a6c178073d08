// Helpers over the shared records: list release, bounded text copies, the
// shared front-end block and the Gen3 product decoding.
#include <cctype>
#include <cstring>

#include "quarnLog.h"
#include "quarnTypes.h"

// Start-up goes through the same reset as later calls, so maxRegionIndex holds -1 before main
// runs. This is dynamic initialisation, so static objects in other translation units may be
// constructed earlier and must not read it.
SharedVars gSharedVars = [] {
    SharedVars v{};
    quarn_resetSharedVars(v);
    return v;
}();

void quarn_resetSharedVars(SharedVars& vars) {
    vars = SharedVars{};
    // Has to follow the whole-struct assignment, which would overwrite it.
    vars.maxRegionIndex = -1;
}

namespace {
// Takes any record linked through next whose nodes came from plain new. A null list is a no-op.
// The head is passed by value, so the caller's own pointer dangles afterwards and must be cleared
// there.
template <typename T>
void freeList(T* list) {
    while (list != nullptr) {
        // Read before the delete, because the node's memory is gone after it.
        T* next = list->next;
        delete list;
        list = next;
    }
}
}  // namespace

void quarn_freeRegionList(Region* list) { freeList(list); }
void quarn_freeExpanderList(ExpanderDescriptor* list) { freeList(list); }
void quarn_freePhyList(PhyRecord* list) { freeList(list); }
void quarn_freePortList(PortRecord* list) { freeList(list); }
void quarn_freeDeviceList(DeviceRecord* list) { freeList(list); }
void quarn_freeRouteList(RouteEntry* list) { freeList(list); }

// Clears the whole field, then copies at most size - 1 bytes, so the result is terminated and no
// old bytes remain behind it. With size 4, "Sorvan1" becomes "Sor". The text must not lie inside
// the field, since the clearing comes first.
void quarn_copyText(char* field, size_t size, const char* text) {
    if (field == nullptr || size == 0) return;
    std::memset(field, 0, size);
    if (text == nullptr) return;
    const size_t n = strnlen(text, size - 1);
    std::memcpy(field, text, n);
}

// Returns a pointer into text at the first match, or null. An empty pattern matches at the start
// of text.
const char* quarn_strIgnoreCaseStr(const char* text, const char* pattern) {
    if (text == nullptr || pattern == nullptr) return nullptr;
    const size_t tl = std::strlen(text);
    const size_t pl = std::strlen(pattern);
    if (pl > tl) return nullptr;
    for (size_t i = 0; i + pl <= tl; ++i) {
        size_t j = 0;
        // The casts keep bytes from 0x80 up non-negative, as tolower requires.
        while (j < pl && std::tolower(static_cast<unsigned char>(text[i + j])) ==
                             std::tolower(static_cast<unsigned char>(pattern[j])))
            ++j;
        if (j == pl) return text + i;
    }
    return nullptr;
}

void productIDAndRevDecode(ExpanderDescriptor* d) {
    if (d == nullptr) return;
    static const char* const kRevisions[] = {"A0", "B0", "C0", "C1"};
    // The bound matches the four table entries: revision 2 gives "C0". For other values
    // revisionIndex is left as it was.
    if (d->revisionId < 4) {
        d->revisionIndex = d->revisionId;
        quarn_copyText(d->revisionName, kRevisions[d->revisionId]);
    } else {
        quarn_copyText(d->revisionName, "Unknown Revision");
    }
    struct Product {
        uint16_t id;
        const char* name;
    };
    // The ids have a gap: 0x234 is in neither table and ends as "Unknown".
    static const Product kVantor[] = {{0x230, "Sorvan1"}, {0x231, "Sorvan2"}, {0x232, "Sorvan3"},
                                      {0x233, "Sorvan4"}, {0x235, "Sorvan5"}, {0x236, "Sorvan6"}};
    static const Product kSkiv[] = {{0x238, "Tesmir1"}, {0x239, "Tesmir2"}, {0x23A, "Tesmir3"},
                                    {0x23B, "Tesmir4"}, {0x23C, "Tesmir5"}, {0x23D, "Tesmir6"}};
    for (const auto& p : kVantor) {
        if (p.id == d->deviceId) {
            quarn_copyText(d->typeName, p.name);
            d->familyCode = FAMILY_VANTOR;
            d->familyName = "Vantor";
            return;
        }
    }
    for (const auto& p : kSkiv) {
        if (p.id == d->deviceId) {
            quarn_copyText(d->typeName, p.name);
            d->familyCode = FAMILY_SKIV;
            d->familyName = "Skiv";
            return;
        }
    }
    // Reached only when both tables miss; familyCode then keeps the value the caller gave it.
    quarn_copyText(d->typeName, "Unknown");
    d->familyName = "Unknown";
}

void quarn_ownerLogV(const QuarnInstance* owner, const char* module, uint32_t category,
                     const char* function, uint32_t level, const char* format, va_list args) {
    if (owner == nullptr || owner->messageLog == nullptr) return;
    char text[LOG_MESSAGE_MAX + 1];
    // Consumes args, so the caller may only va_end it afterwards. Longer messages are cut to
    // LOG_MESSAGE_MAX characters.
    std::vsnprintf(text, sizeof text, format, args);
    // Passed as an argument to "%s" so that a percent sign in the finished text is not read as a
    // format again.
    owner->messageLog(module, function, category, level, 1, "%s", text);
}

void quarn_ownerLog(const QuarnInstance* owner, const char* module, uint32_t category,
                    const char* function, uint32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    quarn_ownerLogV(owner, module, category, function, level, format, args);
    va_end(args);
}

void quarn_ownerLogEntry(const QuarnInstance* owner, const char* module, uint32_t category,
                         const char* function) {
    if (owner == nullptr || owner->messageLog == nullptr) return;
    owner->messageLog(module, function, category | LOG_ENTRY, LOG_INFO, 1, "%s", "Entry");
}

void quarn_ownerLogExit(const QuarnInstance* owner, const char* module, uint32_t category,
                        const char* function) {
    if (owner == nullptr || owner->messageLog == nullptr) return;
    owner->messageLog(module, function, category | LOG_EXIT, LOG_INFO, 1, "%s", "Exit");
}
