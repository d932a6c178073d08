/*
 * Answers a serial command console one byte at a time. receive() echoes and gathers a line until a
 * carriage return, then splits and runs it. A command either returns its answer, which leaves with
 * the prompt, or switches state_ to a checksum XMODEM transfer that takes the following bytes
 * until endTransfer() goes back to the line. Replies are appended to the caller's list and nothing
 * here waits: the caller passes the time in and must call tick() for timeouts and retries to
 * happen. data_ holds a transfer's bytes in either direction, while buffer commands move them to
 * and from the chip in chunks.
 */
#include "sim/serial/cliConsole.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>

#include "sim/model/byteOrder.h"

namespace sim::serial {
namespace {

constexpr uint8_t kSoh = 0x01;
constexpr uint8_t kEot = 0x04;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;
constexpr uint8_t kCan = 0x18;
constexpr std::size_t kBlockData = 128;
// SOH, the block number, its complement and a checksum surround the data: 132 bytes, with the
// checksum at index 131.
constexpr std::size_t kBlockBytes = kBlockData + 4;

constexpr uint64_t kSecondUs = 1'000'000;
constexpr uint64_t kStartNakIntervalUs = 3 * kSecondUs;  // receiver's NAK while the host has not started
// Counts the NAK sent at the start, so with no byte from the host the receiver gives up after 20 *
// 3 = 60 seconds.
constexpr unsigned kStartNaks = 20;
constexpr uint64_t kBlockTimeoutUs = 10 * kSecondUs;     // either side waiting for the other's next byte
constexpr unsigned kBlockTries = 10;
constexpr uint64_t kSendStartTimeoutUs = 60 * kSecondUs;  // sender waiting for the host's NAK
// Largest transfer the firmware's buffer takes in one command.
constexpr uint32_t kMaxTransfer = 16u << 20;
constexpr std::size_t kLineLimit = 256;
constexpr unsigned kMaxReadCount = 256;
// Must stay within 16 bits, because memoryCdb() has only two bytes for the length.
constexpr uint32_t kChunk = 0x8000;

constexpr uint8_t kBufferEraseBackup = 0xEB;
constexpr uint8_t kBufferPages = 0xE6;
constexpr uint8_t kBufferMemory = 0xC0;
constexpr uint8_t kBufferReset = 0xE9;
constexpr uint8_t kBufferRegion0 = 0x80;
constexpr uint32_t kUartDivisorLow = 0x42800000;
constexpr uint32_t kUartLineControl = 0x4280000C;
// The speed at divisor 1; a divisor of 3 gives 115200 / 3 = 38400.
constexpr uint32_t kUartClock = 115200;

// Reads the whole word as an unsigned 32-bit number or returns nothing. A sign, a trailing
// character or an empty word is refused. The digit limits are 8 hexadecimal (after any "0x") and
// 10 decimal, leading zeros included.
std::optional<uint32_t> parseNumber(const std::string& text, int base) {
    std::string_view s = text;
    if (base == 16 && s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
    if (s.empty() || s.size() > (base == 16 ? 8u : 10u)) return std::nullopt;
    uint64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    // Ten decimal digits can exceed 32 bits, so the value is gathered in 64 and checked here:
    // 4294967295 passes, 4294967296 does not.
    if (ec != std::errc() || end != s.data() + s.size() || v > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<uint32_t>(v);
}

// Runs of spaces count as one separator, and leading or trailing ones yield no empty words, so a
// line of spaces gives an empty list.
std::vector<std::string> splitWords(const std::string& line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// Builds the ten-byte command with a 24-bit offset at bytes 3 to 5 and a 24-bit length at 6 to 8,
// both big-endian. Callers keep the offset within 0xFFFFFF.
std::vector<uint8_t> cdb(uint8_t opcode, uint8_t mode, uint8_t id, uint32_t offset, uint32_t length) {
    std::vector<uint8_t> c{opcode, mode, id, 0, 0, 0, 0, 0, 0, 0};
    setBe24(c, 3, offset);
    setBe24(c, 6, length);
    return c;
}

// Memory needs a 32-bit address, so the address spills into byte 6 and leaves 16 bits for the
// length: 0x12345678 goes out as 12 34 56 in bytes 3 to 5 and 78 in byte 6.
std::vector<uint8_t> memoryCdb(uint8_t opcode, uint32_t address, uint32_t length) {
    std::vector<uint8_t> c{opcode, 1, kBufferMemory, 0, 0, 0, 0, 0, 0, 0};
    setBe24(c, 3, address >> 8);
    c[6] = static_cast<uint8_t>(address);
    setBe16(c, 7, static_cast<uint16_t>(length));
    return c;
}

// Cuts the result at 159 characters, which is ample for the one-line answers built here; longer
// text must be joined as strings.
__attribute__((format(printf, 1, 2))) std::string format(const char* fmt, ...) {
    char buf[160];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

std::string dotted(const std::array<uint8_t, 4>& a) { return format("%u.%u.%u.%u", a[0], a[1], a[2], a[3]); }

}  // namespace

CliConsole::CliConsole(ConsoleChip& chip, const CliFaults& faults, bool onExpanderUart)
    : chip_(chip), faults_(faults), onExpanderUart_(onExpanderUart) {
    // Resets from before the console existed must not look like new ones to followResets().
    resetsSeen_ = chip_.resetCount();
}

// Read from the chip at each call, so a command that rewrites the UART registers changes the speed
// without telling this class. A register that cannot be read gives 0, like an unusable format.
uint32_t CliConsole::baud() {
    if (!onExpanderUart_) return kCliBaud;
    uint32_t divisor = 0;
    uint32_t lineControl = 0;
    if (!chip_.read(kUartDivisorLow, 4, divisor) || !chip_.read(kUartLineControl, 4, lineControl)) return 0;
    divisor &= 0xFF;
    // 8 data bits, no parity; the stop bits do not matter to a receiver.
    if ((lineControl & 0x03) != 0x03 || (lineControl & 0x08) != 0 || divisor == 0) return 0;
    return kUartClock / divisor;
}

// Compares reset counts, so several resets between two calls are handled as one. An unfinished
// transfer is dropped without a closing text, and the block counters used by the faults keep
// running.
void CliConsole::followResets() {
    const uint64_t now = chip_.resetCount();
    if (now == resetsSeen_) return;
    resetsSeen_ = now;
    // The firmware starts again: whatever was under way is gone.
    state_ = State::Line;
    line_.clear();
    data_.clear();
    block_.clear();
}

// A receive loses only its partial block; data_ keeps the blocks already stored, and the NAK from
// tick() asks for the lost one again. A send is not affected.
void CliConsole::noise() {
    if (state_ == State::Line) line_.clear();
    if (state_ == State::Receiving) block_.clear();
}

// Once the count is reached the console is silent for good, since blocksCrossed_ never goes down.
// A limit of 0 silences it from the start.
bool CliConsole::stalled() const { return faults_.stallAfterBlocks && blocksCrossed_ >= *faults_.stallAfterBlocks; }

std::string CliConsole::prompt() const {
    if (faults_.garbledPrompt) return "\n cnd >";
    if (faults_.blankPrompt) return std::string(kCliPrompt) + " ";
    return kCliPrompt;
}

// Every reply passes through here, so this check also holds back the answer to the very block that
// reaches the stall limit.
void CliConsole::emitBytes(std::vector<ConsoleOutput>& out, std::vector<uint8_t> bytes) {
    if (bytes.empty() || stalled()) return;
    out.push_back(ConsoleOutput{replyBaud_, std::move(bytes)});
}

void CliConsole::emitText(std::vector<ConsoleOutput>& out, const std::string& text) {
    emitBytes(out, std::vector<uint8_t>(text.begin(), text.end()));
}

// The cut counts the prompt too, so a short limit removes the prompt first. Echoes and transfer
// bytes do not come this way and stay whole.
void CliConsole::emitAnswer(std::vector<ConsoleOutput>& out, std::string answer) {
    answer += prompt();
    if (faults_.cutAnswer && answer.size() > *faults_.cutAnswer) answer.resize(*faults_.cutAnswer);
    emitText(out, answer);
}

void CliConsole::receive(uint8_t byte, uint64_t nowUs, std::vector<ConsoleOutput>& out) {
    if (stalled() || !chip_.firmwareRunning()) return;
    // A reply leaves at the speed the byte that drew it came at (a change
    // of the divisor takes effect for what follows).
    replyBaud_ = baud();
    switch (state_) {
        case State::Receiving: receiveByte(byte, nowUs, out); return;
        case State::Sending: sendByte(byte, nowUs, out); return;
        case State::Line: break;
    }
    if (byte == '\r') {
        emitText(out, "\r\n");
        std::string line;
        // Empties line_ before the command runs, so the next line starts clean whatever the
        // command does to the state.
        line.swap(line_);
        runLine(line, nowUs, out);
        return;
    }
    if (byte == 0x08 || byte == 0x7F) {
        if (!line_.empty()) {
            line_.pop_back();
            emitText(out, "\b \b");
        }
        return;
    }
    // Control characters (a line feed among them) are not part of a line.
    if (byte < 0x20 || byte > 0x7E) return;
    // Characters past the limit are neither stored nor echoed; the line can still be run or
    // shortened.
    if (line_.size() >= kLineLimit) return;
    line_.push_back(static_cast<char>(byte));
    emitBytes(out, {byte});
}

void CliConsole::runLine(const std::string& line, uint64_t nowUs, std::vector<ConsoleOutput>& out) {
    const std::vector<std::string> words = splitWords(line);
    if (words.empty()) {
        emitAnswer(out, "");
        return;
    }
    // Set when a command has begun a transfer. The start text is then already in `out`, and the
    // prompt must wait for endTransfer().
    bool transferStarted = false;
    std::string answer = command(words, nowUs, out, transferStarted);
    if (!transferStarted) emitAnswer(out, std::move(answer));
}

// Returns the answer without its prompt. Names with a fixed form, such as ipconfig and reset, fall
// through to "Invalid command" when their words do not match, while the others report bad
// arguments themselves.
std::string CliConsole::command(const std::vector<std::string>& w, uint64_t nowUs, std::vector<ConsoleOutput>& out,
                                bool& transferStarted) {
    const std::string& name = w[0];
    if (name == "mr32") return memoryRead(w, 4);
    if (name == "mr8") return memoryRead(w, 1);
    if (name == "mw32") return memoryWrite(w, 4);
    if (name == "mw16") return memoryWrite(w, 2);
    if (name == "mw8") return memoryWrite(w, 1);
    if (name == "regerase") return regionErase(w);
    if (name == "buffsize") return bufferSize(w);
    if (name == "ipconfig" && w.size() == 1) return ipConfig();
    if (name == "reset" && w.size() == 2 && w[1] == "watchdog") return watchdogReset();
    if (name == "fdl" || name == "mdl") {
        const bool flash = name == "fdl";
        if (w.size() != (flash ? 4u : 2u) || (flash && w[3] != "y")) return "Invalid arguments\r\n";
        const auto first = parseNumber(w[1], 16);
        const auto offset = flash ? parseNumber(w[2], 16) : std::optional<uint32_t>(0);
        // The flash limits match the one-byte buffer ID and the 24-bit offset of cdb(); a memory
        // address may use all 32 bits.
        if (!first || !offset || (flash && (*first > 0xFF || *offset > 0xFFFFFF))) return "Invalid arguments\r\n";
        if (flash && *first == kBufferEraseBackup && *offset != 0) return "Invalid arguments\r\n";
        transferStarted = true;
        if (flash)
            startReceive(Target::Flash, static_cast<uint8_t>(*first), *offset, nowUs, out);
        else
            startReceive(Target::Memory, 0, *first, nowUs, out);
        return {};
    }
    if (name == "ful" || name == "mul") {
        const bool flash = name == "ful";
        if (w.size() != (flash ? 4u : 3u)) return "Invalid arguments\r\n";
        const auto first = parseNumber(w[1], 16);
        const auto offset = flash ? parseNumber(w[2], 16) : std::optional<uint32_t>(0);
        const auto length = parseNumber(w[flash ? 3 : 2], 10);
        if (!first || !offset || !length || (flash && *first > 0xFF)) return "Invalid arguments\r\n";
        std::vector<uint8_t> data;
        // The data are read in full before the transfer starts, so a refused read is answered at
        // once, with no start text. The length is tested first, which keeps an oversized request
        // from reading anything.
        const bool ok = *length <= kMaxTransfer && !(flash && faults_.fulFails) &&
                        (flash ? readBuffer(static_cast<uint8_t>(*first), *offset, *length, data)
                               : readMemory(*first, *length, data));
        if (!ok) return "Xmodem Transfer Failed\r\n";
        transferStarted = true;
        startSend(std::move(data), nowUs, out);
        return {};
    }
    return "Invalid command\r\n";
}

// The answer has one line per unit, and a bus error fills only its own line while the later
// addresses are still read.
std::string CliConsole::memoryRead(const std::vector<std::string>& w, uint8_t width) {
    if (w.size() < 2 || w.size() > 3) return "Invalid arguments\r\n";
    const auto address = parseNumber(w[1], 16);
    const auto count = w.size() == 3 ? parseNumber(w[2], 10) : std::optional<uint32_t>(1);
    // The sum is taken in 64 bits so that a range may end exactly at the top of memory but not
    // wrap: at 0xfffffffc one dword is allowed and two are refused.
    if (!address || !count || *count == 0 || *count > kMaxReadCount || *address % width != 0 ||
        uint64_t{*address} + uint64_t{*count} * width > 0x100000000ull)
        return "Invalid arguments\r\n";
    std::string answer;
    for (uint32_t i = 0; i < *count; ++i) {
        const uint32_t a = *address + i * width;
        uint32_t value = 0;
        if (!chip_.read(a, width, value)) {
            answer += format("%08x : bus error\r\n", a);
        } else {
            answer += width == 4 ? format("%08x : 0x%08x\r\n", a, value) : format("%08x : 0x%02x\r\n", a, value & 0xFF);
        }
    }
    return answer;
}

std::string CliConsole::memoryWrite(const std::vector<std::string>& w, uint8_t width) {
    if (w.size() != 3) return "Invalid arguments\r\n";
    const auto address = parseNumber(w[1], 16);
    const auto value = parseNumber(w[2], 16);
    // The largest value the width holds: 0xff for one byte, 0xffff for two.
    const uint64_t limit = width == 4 ? 0xFFFFFFFFull : (1ull << (8 * width)) - 1;
    if (!address || !value || *address % width != 0 || *value > limit) return "Invalid arguments\r\n";
    if (!chip_.write(*address, width, *value)) return "Bus error\r\n";
    // Success has no text of its own, so the host sees just the prompt.
    return {};
}

std::string CliConsole::regionErase(const std::vector<std::string>& w) {
    const auto index = w.size() == 2 ? parseNumber(w[1], 10) : std::nullopt;
    // Region IDs start at 0x80, so index 0x7F gives 0xFF, the last that fits in a byte.
    if (!index || *index > 0x7F) return "Invalid arguments\r\n";
    const std::vector<uint8_t> request(12, 0xFF);
    std::vector<uint8_t> none;
    const uint8_t id = static_cast<uint8_t>(kBufferRegion0 + *index);
    const bool ok = chip_.bufferCommand(cdb(0x3B, 2, id, 0, 12), request, none);
    return ok ? format("Region %u erased\r\n", *index) : format("Region %u erase failed\r\n", *index);
}

std::string CliConsole::bufferSize(const std::vector<std::string>& w) {
    const auto id = w.size() == 2 ? parseNumber(w[1], 16) : std::nullopt;
    if (!id || *id > 0xFF) return "Invalid arguments\r\n";
    std::vector<uint8_t> d;
    if (!chip_.bufferCommand(cdb(0x3C, 3, static_cast<uint8_t>(*id), 0, 4), {}, d) || d.size() < 4)
        return "Invalid buffer id\r\n";
    // The size is the big-endian number in bytes 1 to 3, with byte 0 left out: 08 00 00 there
    // gives 524288.
    const uint32_t size = (uint32_t{d[1]} << 16) | (uint32_t{d[2]} << 8) | d[3];
    return format("Buffer 0x%02x size: %u\r\n", *id, size);
}

std::string CliConsole::ipConfig() {
    const std::optional<ConsoleChip::IpSettings> ip = chip_.ipSettings();
    if (!ip) return "Ethernet not configured\r\n";
    return "IP Address  : " + dotted(ip->address) + "\r\nSubnet Mask : " + dotted(ip->mask) +
           "\r\nGateway     : " + dotted(ip->gateway) + "\r\nDHCP        : " + (ip->dhcp ? "Enabled" : "Disabled") +
           "\r\n";
}

std::string CliConsole::watchdogReset() {
    const std::vector<uint8_t> request{0x01, 0x00, 0x01};
    std::vector<uint8_t> none;
    if (!chip_.bufferCommand(cdb(0x3B, 2, kBufferReset, 0, 3), request, none)) return "Watchdog reset failed\r\n";
    return "Watchdog reset\r\n";
}

// Fills `data` with exactly `length` bytes or returns false. Pages take one command; other buffers
// are read in chunks, and a chunk that comes back short fails the whole read.
bool CliConsole::readBuffer(uint8_t id, uint32_t offset, uint32_t length, std::vector<uint8_t>& data) {
    data.clear();
    if (id == kBufferPages) {
        // The page's ID rides in the upper half of the offset; the page
        // answers as its length, ID and data.
        if (length > 0xFFFF) return false;
        std::vector<uint8_t> page;
        const uint16_t pageId = static_cast<uint16_t>(offset >> 16);
        const std::vector<uint8_t> c{0x3C, 1, kBufferPages, static_cast<uint8_t>(pageId >> 8),
                                     static_cast<uint8_t>(pageId), static_cast<uint8_t>(length >> 8),
                                     static_cast<uint8_t>(length), 0, 0, 0};
        if (!chip_.bufferCommand(c, {}, page)) return false;
        data = std::move(page);
        // A shorter page is padded with zeros and a longer one cut, so the host receives the count
        // it asked for.
        data.resize(length, 0);
        return true;
    }
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = std::min(kChunk, length - done);
        // Added in 64 bits, since a 32-bit sum could wrap and pass the test.
        if (uint64_t{offset} + done > 0xFFFFFF) return false;
        std::vector<uint8_t> part;
        if (!chip_.bufferCommand(cdb(0x3C, 2, id, offset + done, n), {}, part) || part.size() != n) return false;
        data.insert(data.end(), part.begin(), part.end());
        done += n;
    }
    return true;
}

// Chunks are written in order and the first refusal stops the rest, so a false result can leave
// the earlier chunks written. For a page, only the upper half of the offset is used: 0x120000
// names page 0x12.
bool CliConsole::writeBuffer(uint8_t id, uint32_t offset, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> none;
    if (id == kBufferPages) {
        const uint16_t pageId = static_cast<uint16_t>(offset >> 16);
        if (data.size() > 0xFFFF) return false;
        const std::vector<uint8_t> c{0x3B, 1, kBufferPages, static_cast<uint8_t>(pageId >> 8),
                                     static_cast<uint8_t>(pageId), static_cast<uint8_t>(data.size() >> 8),
                                     static_cast<uint8_t>(data.size()), 0, 0, 0};
        return chip_.bufferCommand(c, data, none);
    }
    for (std::size_t done = 0; done < data.size();) {
        const uint32_t n = static_cast<uint32_t>(std::min<std::size_t>(kChunk, data.size() - done));
        if (uint64_t{offset} + done > 0xFFFFFF) return false;
        const std::span<const uint8_t> part(data.data() + done, n);
        if (!chip_.bufferCommand(cdb(0x3B, 2, id, offset + static_cast<uint32_t>(done), n), part, none))
            return false;
        done += n;
    }
    return true;
}

bool CliConsole::readMemory(uint32_t address, uint32_t length, std::vector<uint8_t>& data) {
    data.clear();
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = std::min(kChunk, length - done);
        std::vector<uint8_t> part;
        if (!chip_.bufferCommand(memoryCdb(0x3C, address + done, n), {}, part) || part.size() != n) return false;
        data.insert(data.end(), part.begin(), part.end());
        done += n;
    }
    return true;
}

// As in writeBuffer(), a refusal partway leaves the earlier chunks in place.
bool CliConsole::writeMemory(uint32_t address, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> none;
    for (std::size_t done = 0; done < data.size();) {
        const uint32_t n = static_cast<uint32_t>(std::min<std::size_t>(kChunk, data.size() - done));
        const std::span<const uint8_t> part(data.data() + done, n);
        if (!chip_.bufferCommand(memoryCdb(0x3B, address + static_cast<uint32_t>(done), n), part, none)) return false;
        done += n;
    }
    return true;
}

// ---- Receiving --------------------------------------------------------------

void CliConsole::startReceive(Target target, uint8_t id, uint32_t offset, uint64_t nowUs,
                              std::vector<ConsoleOutput>& out) {
    state_ = State::Receiving;
    target_ = target;
    bufferId_ = id;
    address_ = offset;
    data_.clear();
    block_.clear();
    expected_ = 1;
    started_ = false;
    // The NAK sent below is the first of the kStartNaks.
    tries_ = 1;
    dueUs_ = nowUs + kStartNakIntervalUs;
    emitText(out, "Start XMODEM send now\r\n");
    emitBytes(out, {kNak});
}

// Gathers a block and answers it when its last byte arrives. Any byte, even one ignored as noise,
// puts the timeout off by another 10 seconds.
void CliConsole::receiveByte(uint8_t byte, uint64_t nowUs, std::vector<ConsoleOutput>& out) {
    dueUs_ = nowUs + kBlockTimeoutUs;
    // EOT and CAN count only between blocks; inside one, 0x04 and 0x18 are ordinary data.
    if (block_.empty()) {
        if (byte == kEot) {
            // The host's transfer ends here, before anything is written; a failed write shows only
            // in the closing text.
            emitBytes(out, {kAck});
            finishReceive(out);
            return;
        }
        if (byte == kCan) {
            endTransfer(out, "Xmodem Transfer Failed\r\n");
            return;
        }
        if (byte != kSoh) return;  // line noise between blocks
    }
    block_.push_back(byte);
    if (block_.size() < kBlockBytes) return;
    std::vector<uint8_t> b;
    // Leaves block_ empty, so the next byte is again taken as the start of a block.
    b.swap(block_);
    started_ = true;
    tries_ = 0;
    ++blocksCrossed_;
    uint8_t sum = 0;
    for (std::size_t i = 3; i < 3 + kBlockData; ++i) sum = static_cast<uint8_t>(sum + b[i]);
    // The number and its complement must add up to 0xFF, as 0x05 and 0xFA do, and the data must
    // add up to the checksum modulo 256.
    if (static_cast<uint8_t>(b[1] + b[2]) != 0xFF || sum != b[131]) {
        emitBytes(out, {kNak});
        return;
    }
    // The host repeats a block when our ACK was lost; storing it again would shift all the data
    // after it. The cast handles the wrap: after block 255 expected_ is 0, and 0 - 1 becomes 255.
    if (b[1] == static_cast<uint8_t>(expected_ - 1)) {
        emitBytes(out, {kAck});  // a repeat of the block already stored
        return;
    }
    if (b[1] != expected_ || data_.size() + kBlockData > kMaxTransfer) {
        // Out of step with the sender, or more than the buffer holds: cancel.
        emitBytes(out, {kCan, kCan});
        endTransfer(out, "Xmodem Transfer Failed\r\n");
        return;
    }
    data_.insert(data_.end(), b.begin() + 3, b.begin() + 3 + kBlockData);
    ++expected_;
    emitBytes(out, {kAck});
}

// Writes only now that the whole transfer is in data_, so a transfer cancelled earlier changes
// nothing on the chip.
void CliConsole::finishReceive(std::vector<ConsoleOutput>& out) {
    // Padding is not removed, so this is a multiple of 128: a 200-byte file arrives as 256 bytes.
    const std::size_t n = data_.size();
    if (target_ == Target::Flash && bufferId_ == kBufferEraseBackup) {
        // The request erases the backup firmware region; its data are not
        // written anywhere.
        const std::vector<uint8_t> request(12, 0xFF);
        std::vector<uint8_t> none;
        const bool ok = chip_.bufferCommand(cdb(0x3B, 2, kBufferEraseBackup, 0, 12), request, none);
        endTransfer(out, ok ? format("%zu bytes received, backup firmware region erased\r\n", n) : "Write failed\r\n");
        return;
    }
    bool ok = true;
    // An EOT with no block before it writes nothing and reports 0 bytes.
    if (n > 0) ok = target_ == Target::Flash ? writeBuffer(bufferId_, address_, data_) : writeMemory(address_, data_);
    endTransfer(out, ok ? format("%zu bytes written\r\n", n) : std::string("Write failed\r\n"));
}

// ---- Sending ----------------------------------------------------------------

void CliConsole::startSend(std::vector<uint8_t> data, uint64_t nowUs, std::vector<ConsoleOutput>& out) {
    state_ = State::Sending;
    data_ = std::move(data);
    sentBlocks_ = 0;
    started_ = false;
    eotSent_ = false;
    tries_ = 0;
    dueUs_ = nowUs + kSendStartTimeoutUs;
    emitText(out, "Start XMODEM receive now\r\n");
}

// Builds the block at sentBlocks_ from data_ each time, so a repeat needs no saved copy. With
// every block acknowledged it sends EOT instead, which also makes a repeat resend a lost EOT.
void CliConsole::sendBlock(bool repeat, uint64_t nowUs, std::vector<ConsoleOutput>& out) {
    dueUs_ = nowUs + kBlockTimeoutUs;
    // Rounded up: 200 bytes need 2 blocks, the second with 72 data bytes and 56 of padding, and 0
    // bytes need none, so EOT goes out first.
    const std::size_t blocks = (data_.size() + kBlockData - 1) / kBlockData;
    if (sentBlocks_ >= blocks) {
        eotSent_ = true;
        emitBytes(out, {kEot});
        return;
    }
    std::vector<uint8_t> b(kBlockBytes, 0x1A);
    const uint8_t number = static_cast<uint8_t>(sentBlocks_ + 1);
    b[0] = kSoh;
    b[1] = number;
    b[2] = static_cast<uint8_t>(0xFF - number);
    const std::size_t at = sentBlocks_ * kBlockData;
    const std::size_t n = std::min(kBlockData, data_.size() - at);
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(at), n, b.begin() + 3);
    uint8_t sum = 0;
    for (std::size_t i = 3; i < 3 + kBlockData; ++i) sum = static_cast<uint8_t>(sum + b[i]);
    b[131] = sum;
    // Repeats are neither counted nor damaged, so the host's NAK brings the same block with a good
    // checksum.
    if (!repeat && faults_.corruptBlock && ++blocksSent_ == *faults_.corruptBlock) b[131] ^= 0x5A;
    ++blocksCrossed_;
    emitBytes(out, std::move(b));
}

// Handles the host's replies. Other bytes are ignored and, unlike in receiveByte(), do not put off
// the timeout.
void CliConsole::sendByte(uint8_t byte, uint64_t nowUs, std::vector<ConsoleOutput>& out) {
    if (byte == kCan) {
        endTransfer(out, "Xmodem Transfer Failed\r\n");
        return;
    }
    if (!started_) {
        // Only a checksum receiver's NAK starts the transfer ("C" asks for
        // a CRC the console does not offer).
        if (byte != kNak) return;
        started_ = true;
        sendBlock(false, nowUs, out);
        return;
    }
    if (byte == kAck) {
        tries_ = 0;
        if (eotSent_) {
            endTransfer(out, format("%zu bytes sent\r\n", data_.size()));
            return;
        }
        // Moves on only at an ACK, which keeps sentBlocks_ on the block the host still lacks.
        ++sentBlocks_;
        sendBlock(false, nowUs, out);
        return;
    }
    if (byte == kNak) {
        // Shares tries_ with the timeouts in tick(): the tenth failure of either kind without an
        // ACK between cancels the transfer.
        if (++tries_ >= kBlockTries) {
            emitBytes(out, {kCan, kCan});
            endTransfer(out, "Xmodem Transfer Failed\r\n");
            return;
        }
        sendBlock(true, nowUs, out);
    }
}

// The common end of a transfer, good or failed. The closing text leaves with the prompt, so the
// host can type the next command.
void CliConsole::endTransfer(std::vector<ConsoleOutput>& out, const std::string& closing) {
    state_ = State::Line;
    data_.clear();
    block_.clear();
    emitAnswer(out, closing);
}

// Acts at most once per call, and only when the due time has come; otherwise it just reports that
// time.
std::optional<uint64_t> CliConsole::tick(uint64_t nowUs, std::vector<ConsoleOutput>& out) {
    if (state_ == State::Line || stalled()) return std::nullopt;
    if (nowUs < dueUs_) return dueUs_;
    if (state_ == State::Receiving) {
        // Drops a partial block, so that the one the NAK asks for is gathered from its SOH.
        block_.clear();
        const unsigned limit = started_ ? kBlockTries : kStartNaks;
        // tries_ is 1 after the opening NAK, so 19 more go out and the next timeout cancels. Once
        // a block has come it restarts from 0, which allows 10 NAKs.
        if (++tries_ > limit) {
            emitBytes(out, {kCan, kCan});
            endTransfer(out, "Xmodem Transfer Failed\r\n");
            return std::nullopt;
        }
        dueUs_ = nowUs + (started_ ? kBlockTimeoutUs : kStartNakIntervalUs);
        emitBytes(out, {kNak});
        return dueUs_;
    }
    // Sending: no NAK to start, or no answer to a block or to EOT.
    if (!started_ || ++tries_ >= kBlockTries) {
        emitBytes(out, {kCan, kCan});
        endTransfer(out, "Xmodem Transfer Failed\r\n");
        return std::nullopt;
    }
    sendBlock(true, nowUs, out);
    return dueUs_;
}

}  // namespace sim::serial
