// The Gen3 debug monitor: binary dword requests and a few text lines.
#include <cstdio>

#include "sim/serial/gen3Console.h"

namespace sim::serial {
namespace {

constexpr uint8_t kWriteRequest = 0x70;  // "p"
constexpr uint8_t kReadRequest = 0x67;   // "g"
constexpr uint8_t kBinaryMark = 0x04;
constexpr uint8_t kEnd = 0x0D;
constexpr std::size_t kWriteLength = 11;
constexpr std::size_t kReadLength = 7;
// Longest text line the monitor keeps; a longer one is dropped.
constexpr std::size_t kLineLimit = 80;
constexpr uint8_t kPrompt = '%';
constexpr uint8_t kRefused = '!';

uint32_t be32(const std::vector<uint8_t>& b, std::size_t at) {
    return (static_cast<uint32_t>(b[at]) << 24) | (static_cast<uint32_t>(b[at + 1]) << 16) |
           (static_cast<uint32_t>(b[at + 2]) << 8) | b[at + 3];
}

}  // namespace

void Gen3Console::monitorByte(uint8_t byte, std::vector<ConsoleOutput>& out) {
    request_.push_back(byte);
    const bool binary = request_.size() >= 2 && (request_[0] == kWriteRequest || request_[0] == kReadRequest) &&
                        request_[1] == kBinaryMark;
    if (binary) {
        const std::size_t length = request_[0] == kWriteRequest ? kWriteLength : kReadLength;
        if (request_.size() == length) monitorBinary(out);
        return;
    }
    if (byte == '\r') {
        monitorLine(out);
        return;
    }
    if (request_.size() > kLineLimit) request_.clear();
}

void Gen3Console::monitorBinary(std::vector<ConsoleOutput>& out) {
    std::vector<uint8_t> request;
    request.swap(request_);
    // A frame without its end byte is not a request: the monitor drops it.
    if (request.back() != kEnd) return;
    const uint32_t address = be32(request, 2);
    if (request[0] == kWriteRequest) {
        const uint32_t baud = baud_;
        const bool ok = !faults_.refusesWrite(address, 4) && chip_.write(address, 4, be32(request, 6));
        // The prompt leaves at the speed the port had when the request came,
        // even when the write handed the port to a program it just started.
        out.push_back(ConsoleOutput{baud, {ok ? kPrompt : kRefused}});
        return;
    }
    uint32_t value = 0;
    // A read the bus refuses gets no answer: the host sees a silent line
    // rather than a value that was never read.
    if (!chip_.read(address, 4, value)) return;
    emit(out, {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
               static_cast<uint8_t>(value), kPrompt});
}

void Gen3Console::monitorLine(std::vector<ConsoleOutput>& out) {
    const std::string line(request_.begin(), request_.end() - 1);
    request_.clear();
    if (line == "r,4,0") {
        const uint32_t signature = (static_cast<uint32_t>(chip_.deviceId()) << 16) |
                                   (static_cast<uint32_t>(chip_.revision()) << 8);
        char text[32];
        if (faults_.shortGreeting) {
            std::snprintf(text, sizeof text, "\r\n%08X\r\n%%", signature);
        } else {
            std::snprintf(text, sizeof text, "\r\nr4=0x%08X\r\n%%", signature);
        }
        const std::string s(text);
        emit(out, std::vector<uint8_t>(s.begin(), s.end()));
        return;
    }
    emit(out, {kPrompt});
}

}  // namespace sim::serial
