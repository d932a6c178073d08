// The program's one reader of a hexadecimal 32-bit value, as operators and
// manufacturing documents write one: an optional "0x" or "0X" prefix and at
// most eight digits (the whole text at most ten characters with the prefix).
// No sign, no blanks. An empty digit string reads as 0.
#pragma once

#include <cstdint>
#include <string_view>

enum class QuarnHexResult { Ok, TooLong, NotHex };

inline QuarnHexResult quarn_hexToU32(std::string_view text, uint32_t& value) {
    const bool prefix = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (text.size() > (prefix ? 10u : 8u)) return QuarnHexResult::TooLong;
    uint32_t v = 0;
    for (const char c : text.substr(prefix ? 2 : 0)) {
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else
            return QuarnHexResult::NotHex;
        v = (v << 4) | digit;
    }
    value = v;
    return QuarnHexResult::Ok;
}
