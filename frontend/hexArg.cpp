// Hexadecimal arguments of the memory and register commands.
#include <cstring>

#include "messages.h"
#include "run.h"

uint32_t hexStrToU32(const char* text, uint32_t* value) {
    FunctionLog log("hexStrToU32");
    if (text == nullptr || value == nullptr) return 1;
    const size_t length = std::strlen(text);
    const bool prefix = length >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (length > (prefix ? 10u : 8u)) return 1;
    uint32_t v = 0;
    for (const char* p = text + (prefix ? 2 : 0); *p != '\0'; ++p) {
        const char c = *p;
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else {
            logError("hexStrToU32", "Invalid hexadecimal argument");
            return 1;
        }
        v = (v << 4) | digit;
    }
    *value = v;
    return 0;
}
