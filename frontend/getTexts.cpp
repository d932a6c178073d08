// Text tables shared by the get displays: link rates, routing attributes,
// device types, capability flags and phy identifier groups.
#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "getDisplay.h"

// Turns raw phy values into the short strings of the get displays. The formatter measures its
// output with one vsnprintf call and writes it with a second, and returns an empty string when
// formatting fails or yields nothing. The code tables return fixed literals, with a fallback for
// codes they do not list.
std::string textf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The measuring pass uses up its argument list, so it gets a copy and args stays fresh for the
    // writing pass.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (n > 0) {
        // The extra byte takes the terminator vsnprintf writes; the later resize drops it.
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(n));
    }
    va_end(args);
    return text;
}

const char* linkRateText(uint32_t rate) {
    switch (rate) {
    case 8: return "1.5";
    case 9: return "3.0";
    case 10: return "6.0";
    case 11: return "12.0";
    default: return " - ";
    }
}

const char* routingText(uint32_t routing) {
    switch (routing) {
    case 0: return "D";
    case 1: return "S";
    case 2: return "T";
    default: return "";
    }
}

const char* deviceTypeText(uint32_t type) {
    switch (type) {
    case 0: return "None";
    case 1: return "End";
    case 2:
    case 3: return "Expander";
    default: return "Unknown";
    }
}

std::string capabilityString(const PhyRecord& phy) {
    // The order here fixes the columns of the text: with only attachedSspInitiator set the result
    // is --1-----.
    const uint8_t flags[] = {phy.attachedSmpInitiator, phy.attachedStpInitiator, phy.attachedSspInitiator,
                             phy.attachedSmpTarget,    phy.attachedStpTarget,    phy.attachedSspTarget,
                             phy.attachedSataTarget,   phy.attachedSataPortSelector};
    std::string text;
    for (uint8_t f : flags) text += f != 0 ? '1' : '-';
    return text;
}

std::vector<std::string> phyListGroups(const uint8_t* ids, size_t count) {
    std::vector<std::string> groups;
    if (ids == nullptr) return groups;
    count = std::min(count, MAX_PORT_PHYS);
    for (size_t i = 0; i < count; ++i) {
        // Index 0 opens the first group, so back() has an element to extend. Ids 0 to 5 give
        // 00-01-02-03 and 04-05.
        if (i % 4 == 0)
            groups.push_back(textf("%02d", ids[i]));
        else
            groups.back() += textf("-%02d", ids[i]);
    }
    return groups;
}
