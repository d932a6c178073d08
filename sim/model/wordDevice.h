// A bus device made of 32-bit registers: narrower accesses reach the byte
// lanes of the word that holds them.
#pragma once

#include <cstdint>

#include "sim/model/memoryBus.h"

namespace sim {

class WordDevice : public BusDevice {
public:
    bool read(uint32_t offset, uint8_t width, uint32_t& value) override {
        uint32_t word = 0;
        if (!readWord(offset & ~3u, word)) return false;
        const unsigned shift = 8 * (offset & 3);
        value = width == 4 ? word : (word >> shift) & ((1u << (8 * width)) - 1);
        return true;
    }
    bool write(uint32_t offset, uint8_t width, uint32_t value) override {
        const unsigned shift = 8 * (offset & 3);
        const uint32_t lanes = width == 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1) << shift;
        return writeWord(offset & ~3u, (value << (width == 4 ? 0 : shift)) & lanes, lanes);
    }

protected:
    virtual bool readWord(uint32_t offset, uint32_t& value) = 0;
    // `lanes` marks the bytes the access wrote; `value` holds them in place.
    virtual bool writeWord(uint32_t offset, uint32_t value, uint32_t lanes) = 0;
};

}  // namespace sim
