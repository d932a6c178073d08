// The framed protocol of the expander's management port: every transfer is
// one SCSI buffer command (WRITE BUFFER / READ BUFFER) wrapped in a 50-byte
// request header; the expander answers with data frames and a status frame.
// All multi-byte header fields are big-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quarn/quarnBytes.h"

namespace ial_tcp {

// Frame types.
inline constexpr uint8_t FRAME_WRITE_REQUEST = 1;
inline constexpr uint8_t FRAME_READ_REQUEST = 2;
inline constexpr uint8_t FRAME_DATA = 4;
inline constexpr uint8_t FRAME_STATUS = 5;
inline constexpr uint8_t FRAME_DISCOVERY = 8;

inline constexpr uint8_t OPCODE_WRITE_BUFFER = 0x3B;
inline constexpr uint8_t OPCODE_READ_BUFFER = 0x3C;

inline constexpr uint8_t SCSI_STATUS_GOOD = 0;
inline constexpr uint8_t SCSI_STATUS_BUSY = 8;

inline constexpr size_t REQUEST_HEADER_LEN = 50;
inline constexpr size_t CDB_LEN = 10;
inline constexpr size_t CDB_OFFSET = 40;
inline constexpr size_t REPLY_HEADER_LEN = 28;
inline constexpr size_t DISCOVERY_REQUEST_LEN = 12;
// The discovery reply carries both SAS addresses in its first 32 bytes.
inline constexpr size_t DISCOVERY_REPLY_MIN = 32;
inline constexpr size_t DISCOVERY_REPLY_MAX = 300;
// Largest payload the expander puts in one data frame, and so the most a
// read receives per call (one header and one payload).
inline constexpr size_t MAX_DATA_PAYLOAD = 1024;
inline constexpr size_t MAX_RECEIVE = REPLY_HEADER_LEN + MAX_DATA_PAYLOAD;
inline constexpr uint32_t FIXED_WORD_12 = 300000;  // 0x000493E0, sent as is

// Largest transfer one command block can describe: buffers 0xC0-0xDF
// (memory and registers) carry a 16-bit length, all others a 24-bit one.
inline constexpr bool isAddressBuffer(uint8_t bufferId) { return bufferId >= 0xC0 && bufferId <= 0xDF; }
inline constexpr uint32_t maxCommandLength(uint8_t bufferId) {
    return isAddressBuffer(bufferId) ? 0xFFFFu : 0xFFFFFFu;
}

using SasBytes = std::array<uint8_t, 8>;

// The 10-byte command block for `bufferId`. `length` must not exceed
// maxCommandLength(bufferId).
std::array<uint8_t, CDB_LEN> commandBlock(uint8_t opcode, uint8_t bufferId, uint32_t offset,
                                          uint32_t length, uint32_t descriptorFlag);

// A whole buffer request: header, command block and, for a write, the data.
// `length` (bytes asked for by a read) must not exceed
// maxCommandLength(bufferId); a write's length is data.size().
std::vector<uint8_t> writeRequest(uint8_t transactionId, uint8_t bufferId, uint32_t offset,
                                  std::span<const uint8_t> data, const SasBytes& ssptAddress,
                                  uint32_t descriptorFlag);
std::vector<uint8_t> readRequest(uint8_t transactionId, uint8_t bufferId, uint32_t offset,
                                 uint32_t length, const SasBytes& ssptAddress, uint32_t descriptorFlag);

std::array<uint8_t, DISCOVERY_REQUEST_LEN> discoveryRequest(uint8_t transactionId);

// One reply frame as it was cut from the byte stream.
// (Bytes 1-23 of a reply are not examined: nothing obliges an expander to
// echo the transaction ID of the request.)
struct ReplyFrame {
    uint8_t type = 0;
    uint32_t word24 = 0;               // data frame: payload length; status frame: SCSI status
    std::span<const uint8_t> payload;  // data frames only; valid until the next call
};

// Cuts reply frames out of a byte stream however it was split: bytes are
// appended as they arrive and complete frames are taken from the front.
class ReplyAssembler {
public:
    // `maxPayload`: largest data-frame payload accepted; a frame announcing
    // more can never be valid and makes next() report Oversized.
    explicit ReplyAssembler(size_t maxPayload) : maxPayload_(maxPayload) {}

    enum class Result { Frame, NeedMore, Oversized };

    // Room for the next receive: at most `limit` bytes.
    std::span<uint8_t> receiveSpace(size_t limit);
    // Records that `count` bytes were received into the space just handed out.
    void received(size_t count);
    // Takes the next complete frame from the front, if there is one.
    Result next(ReplyFrame& frame);
    // Drops every byte held (after a frame of unknown type the stream has no
    // known frame boundary left).
    void discard();
    size_t held() const { return end_ - begin_; }

private:
    size_t maxPayload_;
    std::vector<uint8_t> bytes_;
    size_t begin_ = 0;  // first byte not yet taken
    size_t end_ = 0;    // one past the last byte received
};

}  // namespace ial_tcp
