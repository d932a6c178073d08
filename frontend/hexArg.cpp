// Hexadecimal arguments of the memory and register commands.
#include "messages.h"
#include "quarn/quarnHex.h"
#include "run.h"

// Reads a hexadecimal argument into value and returns 0, or 1 for a null pointer, text that is not
// hexadecimal or text that is too long.
uint32_t hexStrToU32(const char* text, uint32_t* value) {
    FunctionLog log("hexStrToU32");
    if (text == nullptr || value == nullptr) return 1;
    switch (quarn_hexToU32(text, *value)) {
    case QuarnHexResult::Ok:
        return 0;
    case QuarnHexResult::NotHex:
        logError("hexStrToU32", "Invalid hexadecimal argument");
        return 1;
    case QuarnHexResult::TooLong:
        break;
    }
    return 1;
}
