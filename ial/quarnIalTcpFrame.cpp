/*
 * Builds the byte images of the requests and cuts the replies out of the received stream. Write
 * and read requests share one header builder, which embeds the command block; the discovery
 * request is a short frame of its own. The assembler keeps the unread bytes between begin_ and
 * end_ of one buffer. Its caller asks for space, reports the bytes received, then takes frames
 * until more are needed. A frame's payload points into that buffer, so it must be used before
 * space is requested again.
 */
#include "quarnIalTcpFrame.h"

#include <algorithm>
#include <cstring>

namespace ial_tcp {

namespace {

// Header fields of a buffer request.
std::vector<uint8_t> requestHeader(uint8_t type, uint8_t transactionId, uint32_t frameLength,
                                   uint32_t dataLength, const SasBytes& ssptAddress,
                                   const std::array<uint8_t, CDB_LEN>& cdb, size_t reserve) {
    std::vector<uint8_t> f(REQUEST_HEADER_LEN, 0);
    // Reserving the data size as well lets writeRequest append its data without a second
    // allocation.
    f.reserve(REQUEST_HEADER_LEN + reserve);
    f[0] = type;
    f[1] = transactionId;
    f[2] = 0x0A;
    f[3] = 0;
    // For 100 bytes of data a write passes frameLength 150 and a read 50, as a read sends only its
    // header; field 8 is 150 and field 36 is 100 for both.
    quarn_putBe32(&f[4], frameLength);
    // Field 8 names the whole exchange (header plus data) for both types.
    quarn_putBe32(&f[8], static_cast<uint32_t>(REQUEST_HEADER_LEN) + dataLength);
    quarn_putBe32(&f[12], FIXED_WORD_12);
    std::copy(ssptAddress.begin(), ssptAddress.end(), f.begin() + 16);
    // Bytes 24-31 stay zero.
    quarn_putBe32(&f[32], static_cast<uint32_t>(CDB_LEN));
    quarn_putBe32(&f[36], dataLength);
    std::copy(cdb.begin(), cdb.end(), f.begin() + CDB_OFFSET);
    return f;
}

}  // namespace

std::array<uint8_t, CDB_LEN> commandBlock(uint8_t opcode, uint8_t bufferId, uint32_t offset,
                                          uint32_t length, uint32_t descriptorFlag) {
    std::array<uint8_t, CDB_LEN> c{};
    c[0] = opcode;
    c[2] = bufferId;
    if (isAddressBuffer(bufferId)) {
        // Memory and registers: a full 32-bit chip address and a 16-bit length.
        c[1] = 1;
        c[3] = static_cast<uint8_t>(offset >> 24);
        c[4] = static_cast<uint8_t>(offset >> 16);
        c[5] = static_cast<uint8_t>(offset >> 8);
        c[6] = static_cast<uint8_t>(offset);
    } else {
        const bool descriptorCapable = bufferId == 0x00 || bufferId >= 0xE0;
        // Mode 3 needs a flag of exactly 1 and buffer 0x00 or 0xE0 and up; other combinations give
        // mode 2.
        c[1] = descriptorFlag == 1 && descriptorCapable ? 3 : 2;
        // Offset and length have three bytes each here: offset 0x012345 with length 0x010203 fills
        // c[3] to c[8] with 01 23 45 01 02 03.
        c[3] = static_cast<uint8_t>(offset >> 16);
        c[4] = static_cast<uint8_t>(offset >> 8);
        c[5] = static_cast<uint8_t>(offset);
        c[6] = static_cast<uint8_t>(length >> 16);
    }
    c[7] = static_cast<uint8_t>(length >> 8);
    c[8] = static_cast<uint8_t>(length);
    return c;
}

std::vector<uint8_t> writeRequest(uint8_t transactionId, uint8_t bufferId, uint32_t offset,
                                  std::span<const uint8_t> data, const SasBytes& ssptAddress,
                                  uint32_t descriptorFlag) {
    // Callers bound the length by maxCommandLength, so 50 + length fits.
    const auto length = static_cast<uint32_t>(data.size());
    auto f = requestHeader(FRAME_WRITE_REQUEST, transactionId,
                           static_cast<uint32_t>(REQUEST_HEADER_LEN) + length, length, ssptAddress,
                           commandBlock(OPCODE_WRITE_BUFFER, bufferId, offset, length, descriptorFlag),
                           data.size());
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

std::vector<uint8_t> readRequest(uint8_t transactionId, uint8_t bufferId, uint32_t offset,
                                 uint32_t length, const SasBytes& ssptAddress, uint32_t descriptorFlag) {
    return requestHeader(FRAME_READ_REQUEST, transactionId, static_cast<uint32_t>(REQUEST_HEADER_LEN),
                         length, ssptAddress,
                         commandBlock(OPCODE_READ_BUFFER, bufferId, offset, length, descriptorFlag), 0);
}

std::array<uint8_t, DISCOVERY_REQUEST_LEN> discoveryRequest(uint8_t transactionId) {
    std::array<uint8_t, DISCOVERY_REQUEST_LEN> f{};
    f[0] = FRAME_DISCOVERY;
    f[1] = transactionId;
    f[2] = 0x08;
    f[3] = 0;
    quarn_putBe32(&f[4], static_cast<uint32_t>(DISCOVERY_REQUEST_LEN));
    quarn_putBe32(&f[8], 1020);
    return f;
}

std::span<uint8_t> ReplyAssembler::receiveSpace(size_t limit) {
    // Move what is held to the front before it would have to grow.
    if (begin_ > 0) {
        // The ranges may overlap, hence memmove. With begin_ 1052 and end_ 1100, 48 bytes move to
        // the front and end_ becomes 48.
        std::memmove(bytes_.data(), bytes_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (bytes_.size() < end_ + limit) bytes_.resize(end_ + limit);
    return {bytes_.data() + end_, limit};
}

// The clamp keeps end_ inside the buffer even if count exceeds the space handed out.
void ReplyAssembler::received(size_t count) { end_ += std::min(count, bytes_.size() - end_); }

// NeedMore and Oversized consume nothing and leave `frame` unchanged, so an oversized frame is
// reported again until discard() is called.
ReplyAssembler::Result ReplyAssembler::next(ReplyFrame& frame) {
    const size_t have = end_ - begin_;
    if (have < REPLY_HEADER_LEN) return Result::NeedMore;
    const uint8_t* p = bytes_.data() + begin_;
    const uint8_t type = p[0];
    const uint32_t word24 = quarn_getBe32(p + 24);
    size_t total = REPLY_HEADER_LEN;
    if (type == FRAME_DATA) {
        if (word24 > maxPayload_) return Result::Oversized;
        // A payload of 100 makes the total 128: with 90 bytes held the call waits, with 130 it
        // takes the frame and leaves 2. Types other than data count as a bare header of 28 bytes.
        total += word24;
        if (have < total) return Result::NeedMore;
    }
    frame.type = type;
    frame.word24 = word24;
    frame.payload = type == FRAME_DATA ? std::span<const uint8_t>(p + REPLY_HEADER_LEN, word24)
                                       : std::span<const uint8_t>();
    begin_ += total;
    return Result::Frame;
}

void ReplyAssembler::discard() { begin_ = end_ = 0; }

}  // namespace ial_tcp
