// A small stand-in for an expander's firmware personality: a few registers,
// a flash array behind the flash-region buffers and descriptor-mode answers.
// Enough to drive the Ethernet library through the door without the full
// device model.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "sim/scsiTarget.h"

struct FakeExpander : sim::ScsiTarget {
    enum class Kind { Gen3, Ostrel };

    Kind kind = Kind::Gen3;
    uint64_t sasAddress = 0x5000C50012345678ULL;
    uint32_t gen3Signature = 0x02300100;    // device 0x230 (Sorvan1), revision 1 (B0)
    uint32_t ostrelSignature = 0x02200000;  // device 0x220 (Halvik1), revision 0 (A0)
    uint8_t switchMarker = 0;               // byte at 0x14000028; 0xC8 marks the switch board
    uint8_t stickyMiscBits = 0;             // bits of the misc config register that keep a written 1
    uint32_t miscConfig = 0;
    std::vector<uint8_t> flash = std::vector<uint8_t>(0x40000, 0xA5);
    uint32_t descriptorCapacity = 0x100000;
    bool unitAttentionPending = false;      // the next command reports a reset (power on / reset occurred)
    std::vector<std::vector<uint8_t>> cdbs;  // every command block executed
    std::vector<std::vector<uint8_t>> resetRequests;

    uint8_t peripheralType() const override { return 0x0D; }

    // Flash region i (buffer 0x80 + i) starts at i * 0x10000; buffer 0x00
    // and the firmware-designated buffers start at 0.
    static uint32_t regionBase(uint8_t bufferId) {
        return bufferId >= 0x80 && bufferId < 0xC0 ? (bufferId - 0x80u) * 0x10000u : 0;
    }

    sim::ScsiResult execute(std::span<const uint8_t> cdb, sim::DataDirection /*direction*/,
                            std::span<const uint8_t> dataOut, uint32_t dataInLength) override {
        cdbs.emplace_back(cdb.begin(), cdb.end());
        sim::ScsiResult r;
        if (unitAttentionPending) {
            unitAttentionPending = false;
            r.status = 2;
            r.sense = {0x70, 0, 0x06, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x29, 0x00, 0, 0, 0, 0};
            return r;
        }
        const bool read = cdb[0] == 0x3C;
        const uint8_t mode = cdb[1];
        const uint8_t id = cdb[2];
        if (id == 0xE9) {
            resetRequests.emplace_back(dataOut.begin(), dataOut.end());
            return r;
        }
        if (mode == 1) {
            const uint32_t address = (uint32_t{cdb[3]} << 24) | (uint32_t{cdb[4]} << 16) | (uint32_t{cdb[5]} << 8) | cdb[6];
            const uint32_t length = (uint32_t{cdb[7]} << 8) | cdb[8];
            if (read) {
                for (uint32_t i = 0; i < std::min(length, dataInLength); ++i) r.dataIn.push_back(memoryByte(address + i));
            } else if (address == 0xC00000A0 && dataOut.size() >= 4) {
                const uint32_t written = dataOut[0] | (dataOut[1] << 8) | (dataOut[2] << 16) | (uint32_t{dataOut[3]} << 24);
                miscConfig = written & stickyMiscBits;
            } else {
                for (size_t i = 0; i < dataOut.size(); ++i) memory[address + static_cast<uint32_t>(i)] = dataOut[i];
            }
            return r;
        }
        const uint32_t offset = (uint32_t{cdb[3]} << 16) | (uint32_t{cdb[4]} << 8) | cdb[5];
        const uint32_t length = (uint32_t{cdb[6]} << 16) | (uint32_t{cdb[7]} << 8) | cdb[8];
        if (mode == 3 && read) {
            r.dataIn = {0x04, static_cast<uint8_t>(descriptorCapacity >> 16), static_cast<uint8_t>(descriptorCapacity >> 8),
                        static_cast<uint8_t>(descriptorCapacity)};
            return r;
        }
        const uint32_t at = regionBase(id) + offset;
        if (at > flash.size()) {
            r.status = 2;
            return r;
        }
        if (read) {
            // A read past the end of the flash comes back short.
            const size_t n = std::min<size_t>({length, dataInLength, flash.size() - at});
            r.dataIn.assign(flash.begin() + at, flash.begin() + at + static_cast<ptrdiff_t>(n));
        } else if (length > flash.size() - at || dataOut.size() != length) {
            r.status = 2;
        } else {
            std::copy(dataOut.begin(), dataOut.end(), flash.begin() + at);
        }
        return r;
    }

    uint8_t memoryByte(uint32_t address) const {
        const uint32_t word = address & ~3u;
        const unsigned shift = (address & 3u) * 8;
        uint32_t value = 0;
        const bool gen3 = kind == Kind::Gen3;
        switch (word) {
        case 0xC0000048: value = gen3 ? static_cast<uint32_t>(sasAddress >> 32) : 0; break;
        case 0xC000004C: value = gen3 ? static_cast<uint32_t>(sasAddress) : 0; break;
        case 0xB0000048: value = gen3 ? 0 : static_cast<uint32_t>(sasAddress >> 32); break;
        case 0xB000004C: value = gen3 ? 0 : static_cast<uint32_t>(sasAddress); break;
        case 0xC380002C: value = gen3 ? gen3Signature : 0; break;
        case 0xC000002C: value = gen3 ? 0 : ostrelSignature; break;
        case 0xC00000A0: value = miscConfig; break;
        case 0x14000028: value = switchMarker; break;
        default: {
            const auto it = memory.find(address);
            return it == memory.end() ? 0 : it->second;
        }
        }
        return static_cast<uint8_t>(value >> shift);
    }

    std::map<uint32_t, uint8_t> memory;
};
