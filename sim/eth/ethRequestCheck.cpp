#include "ethRequestCheck.h"


namespace sim {

namespace eth {

uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void putBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

}  // namespace eth

namespace {

using namespace eth;

// Fixed values of the request headers.
constexpr uint8_t kDiscoveryByte2 = 0x08;
constexpr uint32_t kDiscoveryWord8 = 1020;
constexpr uint8_t kBufferByte2 = 0x0A;
constexpr uint32_t kBufferWord12 = 300000;
constexpr uint32_t kCommandBlockLength = 10;
constexpr size_t kCdbAt = 40;
constexpr uint8_t kWriteBuffer = 0x3B;
constexpr uint8_t kReadBuffer = 0x3C;

std::string dec(uint64_t v) { return std::to_string(v); }
std::string hex(uint32_t v) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), kDigits[v & 0xF]);
        v >>= 4;
    } while (v != 0);
    if (out.size() < 2) out.insert(out.begin(), '0');
    return "0x" + out;
}

FrameVerdict lost(std::string why) { return {FrameVerdict::Kind::Lost, 0, std::move(why)}; }

FrameVerdict judgeDiscovery(std::span<const uint8_t> held) {
    // A discovery request has one length. Of another one the firmware cannot
    // tell where it ends, and a discovery reply has no status to refuse with.
    const uint32_t length = be32(&held[4]);
    if (length != kDiscoveryRequest) return lost("discovery frame length " + dec(length) + ", not 12");
    if (held.size() < kDiscoveryRequest) return {};
    if (held[2] != kDiscoveryByte2) return lost("discovery byte 2 is " + hex(held[2]) + ", not 0x08");
    if (held[3] != 0) return lost("discovery byte 3 is " + hex(held[3]) + ", not 0");
    if (be32(&held[8]) != kDiscoveryWord8) return lost("discovery word 8 is " + dec(be32(&held[8])) + ", not 1020");
    return {FrameVerdict::Kind::Discovery, kDiscoveryRequest, {}};
}

// The first field of a whole buffer request `f` that breaks the protocol.
std::string wrongBufferField(const uint8_t* f, uint32_t length, const std::array<uint8_t, 8>& sspt) {
    const bool write = f[0] == kWriteRequest;
    const uint32_t dataLength = be32(f + 36);
    const uint8_t* cdb = f + kCdbAt;
    // A read carries no data; a write exactly the data its header announces.
    if (length != kRequestHeader + (write ? uint64_t{dataLength} : 0))
        return write ? "frame length " + dec(length) + " for " + dec(dataLength) + " data bytes"
                     : "read request of frame length " + dec(length) + ", not 50";
    if (dataLength > kMaxRequestData) return "data length " + dec(dataLength);
    if (f[2] != kBufferByte2) return "byte 2 is " + hex(f[2]) + ", not 0x0a";
    if (f[3] != 0) return "byte 3 is " + hex(f[3]) + ", not 0";
    if (be32(f + 8) != kRequestHeader + dataLength)
        return "word 8 is " + dec(be32(f + 8)) + ", not 50 + the data length " + dec(dataLength);
    if (be32(f + 12) != kBufferWord12) return "word 12 is " + dec(be32(f + 12)) + ", not 300000";
    for (size_t i = 0; i < sspt.size(); ++i)
        if (f[16 + i] != sspt[i]) return "byte " + dec(16 + i) + " (SSP target address) is " + hex(f[16 + i]);
    for (size_t i = 24; i < 32; ++i)
        if (f[i] != 0) return "byte " + dec(i) + " is " + hex(f[i]) + ", not 0";
    if (be32(f + 32) != kCommandBlockLength) return "command block length " + dec(be32(f + 32)) + ", not 10";
    const uint8_t opcode = write ? kWriteBuffer : kReadBuffer;
    if (cdb[0] != opcode) return "operation code " + hex(cdb[0]) + " in a frame of type " + dec(f[0]);
    const uint8_t buffer = cdb[2];
    const bool addressed = isAddressBuffer(buffer);
    const uint32_t cdbLength = addressed ? (uint32_t{cdb[7]} << 8) | cdb[8]
                                         : (uint32_t{cdb[6]} << 16) | (uint32_t{cdb[7]} << 8) | cdb[8];
    if (cdbLength != dataLength)
        return "command block transfer length " + dec(cdbLength) + ", not the data length " + dec(dataLength);
    const bool descriptorCapable = buffer == 0x00 || buffer >= 0xE0;
    const bool modeFits = addressed ? cdb[1] == 1 : cdb[1] == 2 || (cdb[1] == 3 && descriptorCapable);
    if (!modeFits) return "mode " + dec(cdb[1]) + " for buffer " + hex(buffer);
    if (cdb[9] != 0) return "command block byte 9 is " + hex(cdb[9]) + ", not 0";
    return {};
}

}  // namespace

FrameVerdict judgeFrame(std::span<const uint8_t> held, const std::array<uint8_t, 8>& ssptAddress) {
    if (held.size() < 8) return {};
    const uint8_t type = held[0];
    if (type == kDiscovery) return judgeDiscovery(held);
    if (type != kWriteRequest && type != kReadRequest) return lost("frame of type " + dec(type));
    // The frame length cuts the stream into frames; one that no buffer
    // request can have loses the stream. Any other field that disagrees
    // with it is refused, the frame skipped by its length.
    const uint32_t length = be32(&held[4]);
    if (length < kRequestHeader || length > kRequestHeader + kMaxRequestData)
        return lost("frame length " + dec(length));
    if (held.size() < length) return {};
    return {FrameVerdict::Kind::Buffer, length, wrongBufferField(held.data(), length, ssptAddress)};
}

}  // namespace sim
