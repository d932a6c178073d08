// The project's Gen3 bootstrap: CA FE requests for single accesses, block
// reads and flash programming, its speed change and the hand-back to the
// monitor.
#include <algorithm>

#include "sim/serial/gen3Console.h"

namespace sim::serial {
namespace {

constexpr uint8_t kCa = 0xCA;
constexpr uint8_t kFe = 0xFE;
constexpr uint8_t kDwordWrite = 0x01;
constexpr uint8_t kByteWrite = 0x03;
constexpr uint8_t kDwordRead = 0x04;
constexpr uint8_t kBlockRead = 0x05;
constexpr uint8_t kFlashProgram = 0x07;
constexpr uint8_t kSpeedChange = 0x0A;
constexpr uint8_t kToMonitor = 0x0B;
constexpr uint8_t kByteRead = 0x0E;
constexpr uint8_t kAck = '#';
constexpr uint8_t kRefused = '!';
constexpr uint32_t kStatusOk = 0;
constexpr uint32_t kStatusBusError = 1;
constexpr uint32_t kStatusProgramFailed = 2;

// Bytes after the command byte, by command; 0 for commands without any and
// for unknown ones (told apart by known()).
std::size_t argumentLength(uint8_t command) {
    // Each length is the sum of the request's fields: a dword write has address, count and value
    // (4 + 4 + 4 = 12), while a byte write ends in a single value byte (4 + 4 + 1 = 9). The
    // offsets read in bootstrapCommand() rely on these sums.
    switch (command) {
        case kDwordWrite: return 12;
        case kByteWrite: return 9;
        case kDwordRead:
        case kByteRead:
        case kBlockRead:
        case kFlashProgram: return 8;
        case kSpeedChange: return 1;
        default: return 0;
    }
}

// A length of 0 is ambiguous, so a command without arguments has to be named here too; otherwise
// bootstrapByte() drops it as unknown.
bool known(uint8_t command) {
    return argumentLength(command) != 0 || command == kToMonitor;
}

// Reads four bytes without a bounds check, so the caller must have gathered at least at + 4. For
// example, 78 56 34 12 gives 0x12345678.
uint32_t le32(const std::vector<uint8_t>& b, std::size_t at) {
    return b[at] | (static_cast<uint32_t>(b[at + 1]) << 8) | (static_cast<uint32_t>(b[at + 2]) << 16) |
           (static_cast<uint32_t>(b[at + 3]) << 24);
}

void putLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::vector<uint8_t> statusReply(uint32_t status) {
    std::vector<uint8_t> r;
    putLe32(r, status);
    r.push_back(kAck);
    return r;
}

// The largest naturally aligned access that fits.
uint8_t naturalWidth(uint32_t address, uint32_t remaining) {
    // With 7 bytes left at 0x1002 the block read takes 2 bytes, then 4 at 0x1004, then 1 at
    // 0x1008.
    if (address % 4 == 0 && remaining >= 4) return 4;
    if (address % 2 == 0 && remaining >= 2) return 2;
    return 1;
}

}  // namespace

// Advances the request parser by one byte. The state survives between calls, so a request may
// arrive in pieces of any size.
void Gen3Console::bootstrapByte(uint8_t byte, std::vector<ConsoleOutput>& out) {
    switch (bootState_) {
        case BootState::Idle:
            if (byte == kCa) {
                bootState_ = BootState::Cafe;
            } else if (byte == '\r') {
                // The - 1 leaves out the string's terminating zero, so five bytes go out.
                emit(out, std::vector<uint8_t>(kBootstrapGreeting, kBootstrapGreeting + sizeof kBootstrapGreeting - 1));
            } else if (answerFirstByte_) {
                emit(out, {kAck});
            }
            answerFirstByte_ = false;
            return;
        case BootState::Cafe:
            // A repeated CA keeps waiting for FE, so CA CA FE still opens a request. Any other
            // byte is swallowed here: a "\r" in this place gets no greeting.
            bootState_ = byte == kFe ? BootState::Command : byte == kCa ? BootState::Cafe : BootState::Idle;
            return;
        case BootState::Command:
            // An unknown command gets no reply, and whatever follows it is parsed from Idle again.
            if (!known(byte)) {
                bootState_ = BootState::Idle;
                return;
            }
            command_ = byte;
            argumentLength_ = argumentLength(byte);
            request_.clear();
            bootState_ = BootState::Arguments;
            // Without arguments no later byte would trigger the command, so it runs now.
            if (argumentLength_ == 0) bootstrapCommand(out);
            return;
        case BootState::Arguments:
            request_.push_back(byte);
            if (request_.size() == argumentLength_) bootstrapCommand(out);
            return;
        case BootState::FlashData:
            bootstrapFlashData(byte, out);
            return;
    }
}

void Gen3Console::bootstrapCommand(std::vector<ConsoleOutput>& out) {
    bootState_ = BootState::Idle;
    const std::vector<uint8_t> a = std::move(request_);
    request_.clear();
    switch (command_) {
        case kDwordWrite:
        case kByteWrite: {
            const uint8_t width = command_ == kDwordWrite ? 4 : 1;
            const uint32_t count = le32(a, 4);
            const uint32_t value = width == 4 ? le32(a, 8) : a[8];
            // The request carries one value: a count other than 1 is refused.
            const uint32_t address = le32(a, 0);
            const bool ok = count == 1 && !faults_.refusesWrite(address, width) && chip_.write(address, width, value);
            emit(out, statusReply(ok ? kStatusOk : kStatusBusError));
            return;
        }
        case kDwordRead:
            bootstrapRead(le32(a, 0), le32(a, 4), 4, out);
            return;
        case kByteRead:
            bootstrapRead(le32(a, 0), le32(a, 4), 1, out);
            return;
        case kBlockRead:
            bootstrapBlockRead(le32(a, 0), le32(a, 4), out);
            return;
        case kFlashProgram: {
            flashOffset_ = le32(a, 0);
            flashLength_ = le32(a, 4);
            if (flashLength_ == 0 || flashLength_ > kBootstrapMaxBlock) {
                // Nothing is taken: the host learns at once.
                emit(out, {kRefused});
                return;
            }
            request_.reserve(flashLength_);
            bootState_ = BootState::FlashData;
            emit(out, {kAck});
            return;
        }
        case kSpeedChange:
            if (a[0] != 0x00) return;
            baud_ = kBootstrapFastBaud;
            answerFirstByte_ = true;
            return;
        case kToMonitor:
            program_ = Program::Monitor;
            baud_ = kMonitorBaud;
            answerFirstByte_ = false;
            return;
        default:
            return;
    }
}

// Puts the value, low byte first, ahead of the status: a good byte read of 5A answers 5A 00 00 00
// 00 "#", a failed one 01 00 00 00 "#".
void Gen3Console::bootstrapRead(uint32_t address, uint32_t count, uint8_t width, std::vector<ConsoleOutput>& out) {
    uint32_t value = 0;
    // A count other than 1 never reaches the bus, yet is reported with the bus error status.
    const bool ok = count == 1 && chip_.read(address, width, value);
    std::vector<uint8_t> reply;
    if (ok) {
        for (uint8_t i = 0; i < width; ++i) reply.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    const std::vector<uint8_t> status = statusReply(ok ? kStatusOk : kStatusBusError);
    reply.insert(reply.end(), status.begin(), status.end());
    if (ok && faults_.readReplyLength) {
        // The fault answers a good read in another length the host accepts
        // (cut short, or filled up with zeros).
        reply.resize(*faults_.readReplyLength, 0);
    }
    emit(out, std::move(reply));
}

void Gen3Console::bootstrapBlockRead(uint32_t address, uint32_t length, std::vector<ConsoleOutput>& out) {
    if (length > kBootstrapMaxBlock || static_cast<uint64_t>(address) + length > 0x100000000ULL) {
        emit(out, {kRefused});
        return;
    }
    std::vector<uint8_t> reply;
    reply.reserve(length + 3);
    // Line noise has framing trouble in its top bits: never an
    // acknowledgement.
    ++blockReplies_;
    if (faults_.blockNoiseEvery != 0 && blockReplies_ % faults_.blockNoiseEvery == 0) reply.push_back(0xF3);
    reply.push_back(kAck);
    for (uint32_t done = 0; done < length;) {
        const uint32_t at = address + done;
        const uint8_t width = naturalWidth(at, length - done);
        uint32_t value = 0;
        if (!chip_.read(at, width, value)) {
            // The block stops at the first byte the bus refuses; the missing
            // acknowledgement tells the host.
            reply.push_back(kRefused);
            emit(out, std::move(reply));
            return;
        }
        for (uint8_t i = 0; i < width; ++i) reply.push_back(static_cast<uint8_t>(value >> (8 * i)));
        done += width;
    }
    reply.push_back(kAck);
    emit(out, std::move(reply));
}

void Gen3Console::bootstrapFlashData(uint8_t byte, std::vector<ConsoleOutput>& out) {
    if (faults_.powerCutFlashBytes == flashDataTaken_) {
        // The bootstrap programs a request once it has all of it: the part
        // that arrived before the cut never reaches the flash.
        poweredOff_ = true;
        request_.clear();
        bootState_ = BootState::Idle;
        return;
    }
    if (faults_.flipFlashByte == flashDataTaken_) byte ^= 0xFF;
    ++flashDataTaken_;
    request_.push_back(byte);
    if (request_.size() < flashLength_) return;
    bootState_ = BootState::Idle;
    const bool ok = chip_.programFlash(flashOffset_, request_);
    request_.clear();
    // As the write commands answer: the status word, then "#".
    emit(out, statusReply(ok ? kStatusOk : kStatusProgramFailed));
}

}  // namespace sim::serial
