#include "xmodem.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "osal/osalCom.h"
#include "osal/osalTime.h"
#include "quarn/quarnLog.h"
#include "quarn/quarnTypes.h"

namespace {

constexpr const char* MODULE = "xmodem";

// Control characters.
constexpr uint8_t SOH = 0x01;
constexpr uint8_t EOT = 0x04;
constexpr uint8_t ACK = 0x06;
constexpr uint8_t NAK = 0x15;
constexpr uint8_t CAN = 0x18;
constexpr uint8_t PAD = 0x1A;

constexpr uint32_t BODY_SIZE = 2 + XMODEM_BLOCK_SIZE + 1;  // number, complement, data, checksum
constexpr uint32_t PACKET_SIZE = 1 + BODY_SIZE;              // SOH first

// Progress is reported whenever the block number reaches a multiple of this.
constexpr uint8_t PROGRESS_EVERY = 24;

// Bounds of every wait, all in time on the clock seam, so neither a silent
// peer nor a device that fails at once can hold a transfer for ever.
//
// Sender: how long it waits for the receiver's first NAK (a receiver repeats
// its NAK for about a minute before it gives up).
constexpr uint64_t HANDSHAKE_TIMEOUT_MS = 60'000;
// Sender: silence after one transmission of a block before it is sent again
// (the usual XMODEM reply time-out), and the most one block may take in all.
constexpr uint64_t REPLY_TIMEOUT_MS = 10'000;
constexpr uint64_t BLOCK_TIMEOUT_MS = 30'000;
// Sender: NAKs, stray bytes, failed reads and silent time-outs one block may
// get before the transfer is given up.
constexpr int BLOCK_ATTEMPTS = 10;
// Sender, end phase: silence after an EOT before it is sent again. Longer
// than the second of quiet line some receivers wait for before they answer
// an EOT with NAK, so a repeated EOT never keeps such a receiver waiting.
constexpr uint64_t EOT_RESEND_AFTER_MS = 3'000;
// Sender, end phase: EOTs sent at most, and the whole phase at most.
constexpr int EOT_ATTEMPTS = 10;
// Sender, end phase: pause after a read that failed while waiting for the
// answer to an EOT.
constexpr uint32_t EOT_QUIET_PAUSE_MS = 10;
constexpr uint64_t END_PHASE_TIMEOUT_MS = 30'000;
// Receiver, start: NAKs sent, and how long each waits for the first byte.
constexpr int START_NAKS = 10;
constexpr uint64_t START_NAK_INTERVAL_MS = 1'000;
// Receiver, start: pause after a poll that brought nothing.
constexpr uint32_t START_POLL_PAUSE_MS = 1;
// Receiver: silence after which a NAK asks the sender to repeat. At least a
// second, so a sender that is only slow between blocks is not asked to
// repeat a block it is about to send anyway (its reply count would slip).
constexpr uint64_t RECEIVE_NAK_AFTER_MS = 1'000;
// Receiver: pause after a header read that brought nothing or failed, so a
// device that fails at once cannot spin without time passing.
constexpr uint32_t RECEIVE_NAK_PAUSE_MS = 10;
// Receiver: silence after which the transfer is given up.
constexpr uint64_t RECEIVE_SILENCE_LIMIT_MS = 10'000;
// Receiver: bytes in a row that are neither SOH, EOT nor CAN, taken as a
// cancellation.
constexpr int JUNK_LIMIT = 101;

void printError(const char* message) {
    std::fputs(message, stdout);
    std::fflush(stdout);
}

void progress(const XmodemLink* link, uint8_t blockNumber) {
    if (blockNumber % PROGRESS_EVERY == 0 && link->owner->progressCallback != nullptr) {
        link->owner->progressCallback(1, 0);
    }
}

uint8_t checksum(const uint8_t* data) {
    unsigned sum = 0;
    for (uint32_t i = 0; i < XMODEM_BLOCK_SIZE; ++i) sum += data[i];
    return static_cast<uint8_t>(sum);
}

// One byte from the peer: 1 when a byte came, 0 when the line was silent for
// one inter-read time-out, -1 when the read failed (outside the lenient read
// mode silence is a failed read too).
int readByte(SerialPort* port, uint8_t* byte) {
    uint32_t got = 0;
    if (osal_serialPortRead(port, byte, 1, &got) != OSAL_SERIAL_OK) return -1;
    return got == 1 ? 1 : 0;
}

bool writeBytes(SerialPort* port, const uint8_t* data, uint32_t size) {
    uint32_t written = 0;
    return osal_serialPortWrite(port, data, size, &written, 0) == OSAL_SERIAL_OK && written == size;
}

bool writeByte(SerialPort* port, uint8_t byte) { return writeBytes(port, &byte, 1); }

// Tells the peer the transfer is off: two CANs, as XMODEM peers want.
void cancelTransfer(SerialPort* port) {
    const uint8_t cancel[2] = {CAN, CAN};
    writeBytes(port, cancel, sizeof cancel);
}

bool timeUp(uint64_t start, uint64_t bound) { return osal_monotonicMs() - start >= bound; }

class Sender {
public:
    Sender(const XmodemLink* link, const uint8_t* data, uint32_t length)
        : link_(link), port_(link->port), data_(data), length_(length) {}

    int run() {
        switch (handshake()) {
        case Start::Blocks:
            if (!sendBlocks()) return XMODEM_FAILED;
            break;
        case Start::EndOnly:
            break;
        case Start::Abandon:
            return XMODEM_FAILED;
        }
        return endPhase();
    }

private:
    enum class Start { Blocks, EndOnly, Abandon };
    enum class Reply { Ack, Cancelled, Lost };

    Start handshake() {
        const uint64_t start = osal_monotonicMs();
        while (!timeUp(start, HANDSHAKE_TIMEOUT_MS)) {
            uint8_t c = 0;
            const int r = readByte(port_, &c);
            if (r < 0) {
                printError("\n\nERROR: Failed reading handshake byte");
                result_ = XMODEM_FAILED;
                return Start::EndOnly;
            }
            if (r == 0) continue;
            if (c == NAK) return Start::Blocks;
            if (c == CAN) {
                // The receiver refused before any block: nothing was
                // delivered, which the caller must learn as a failure.
                result_ = XMODEM_FAILED;
                if (writeByte(port_, ACK)) return Start::EndOnly;
                printError("\n\nERROR: Failed sending ACK for Cancellation of file transfer");
                continue;
            }
            // The console's "quit": end at once, not even EOT; nothing was
            // delivered.
            if (c == 'Q' || c == 'q') return Start::Abandon;
        }
        return Start::Abandon;  // no receiver: nobody to send EOT to
    }

    bool sendBlocks() {
        uint32_t offset = 0;
        uint8_t number = 0;
        for (;;) {
            const uint32_t remaining = length_ - offset;
            const bool last = remaining <= XMODEM_BLOCK_SIZE;
            const uint32_t chunk = last ? remaining : XMODEM_BLOCK_SIZE;
            ++number;
            progress(link_, number);
            buildBlock(number, chunk == 0 ? nullptr : data_ + offset, chunk);
            if (!writeBytes(port_, block_.data(), PACKET_SIZE)) {
                printError("\n\nERROR: Failed transmitting data packet");
                result_ = XMODEM_FAILED;
            }
            const Reply reply = awaitAck();
            if (reply == Reply::Cancelled) return false;
            if (reply == Reply::Lost) {
                // Later data must not follow a block that was not
                // delivered, and the receiver must not keep what it has as
                // if it were complete.
                cancelTransfer(port_);
                return false;
            }
            offset += chunk;
            if (last) return true;
        }
    }

    void buildBlock(uint8_t number, const uint8_t* chunk, uint32_t size) {
        block_.fill(PAD);
        block_[0] = SOH;
        block_[1] = number;
        block_[2] = static_cast<uint8_t>(255 - number);
        if (size > 0) std::memcpy(block_.data() + 3, chunk, size);
        block_[PACKET_SIZE - 1] = checksum(block_.data() + 3);
    }

    Reply awaitAck() {
        int attempts = 0;
        bool lastWasCan = false;
        const uint64_t firstSent = osal_monotonicMs();
        uint64_t sentAt = firstSent;
        while (attempts < BLOCK_ATTEMPTS && !timeUp(firstSent, BLOCK_TIMEOUT_MS)) {
            if (timeUp(sentAt, REPLY_TIMEOUT_MS)) {
                // Silence: the block or its answer was lost; send it again.
                ++attempts;
                resend();
                sentAt = osal_monotonicMs();
                continue;
            }
            uint8_t c = 0;
            const int r = readByte(port_, &c);
            if (r < 0) {
                printError("\n\nERROR: Failed reading ACK for data packet");
                result_ = XMODEM_FAILED;
                ++attempts;
                continue;
            }
            if (r == 0) continue;
            if (c == ACK) return Reply::Ack;
            if (c == CAN && lastWasCan) {
                result_ = XMODEM_FAILED;  // the receiver gave up
                return Reply::Cancelled;
            }
            lastWasCan = c == CAN;
            ++attempts;
            if (c == NAK) {
                resend();
                sentAt = osal_monotonicMs();
            }
        }
        result_ = XMODEM_FAILED;
        return Reply::Lost;
    }

    void resend() {
        if (!writeBytes(port_, block_.data(), PACKET_SIZE)) {
            quarn_ownerLog(link_->owner, MODULE, LOG_CAT_IAL_CLI, "xFileTransByte", LOG_WARN,
                           "Failed retransmission of data packet");
            result_ = XMODEM_FAILED;
        }
    }

    int endPhase() {
        const uint64_t start = osal_monotonicMs();
        for (int sent = 0; sent < EOT_ATTEMPTS && !timeUp(start, END_PHASE_TIMEOUT_MS); ++sent) {
            if (!writeByte(port_, EOT)) {
                printError("\n\nERROR: Failed sending EOT byte to terminate transfer");
                return XMODEM_FAILED;
            }
            // Wait for the answer to this EOT: ACK ends the transfer, NAK asks
            // for the EOT again at once, silence for a while repeats it too.
            // Other bytes (late repeats of earlier answers) are passed over.
            const uint64_t sentAt = osal_monotonicMs();
            while (!timeUp(sentAt, EOT_RESEND_AFTER_MS) && !timeUp(start, END_PHASE_TIMEOUT_MS)) {
                uint8_t c = 0;
                const int r = readByte(port_, &c);
                if (r < 0) {
                    // Outside the lenient read mode a quiet line is a failed
                    // read too, and some receivers keep quiet for about a
                    // second before they answer an EOT: quiet is waited out
                    // here like silence, paced so that a device that fails at
                    // once cannot spin without time passing. A device that
                    // is gone fails the next EOT write.
                    osal_sleepMs(EOT_QUIET_PAUSE_MS);
                    continue;
                }
                if (r == 0) continue;
                if (c == ACK) return result_;
                if (c == NAK) break;
            }
        }
        return XMODEM_FAILED;  // the end of the transfer was never acknowledged
    }

    const XmodemLink* link_;
    SerialPort* port_;
    const uint8_t* data_;
    uint32_t length_;
    int result_ = XMODEM_OK;
    std::array<uint8_t, PACKET_SIZE> block_{};
};

class Receiver {
public:
    Receiver(const XmodemLink* link, uint8_t* destination, uint32_t length)
        : link_(link),
          port_(link->port),
          destination_(destination),
          length_(length),
          capacity_((uint64_t{length} + XMODEM_BLOCK_SIZE - 1) / XMODEM_BLOCK_SIZE * XMODEM_BLOCK_SIZE) {}

    int run() {
        uint8_t header = 0;
        if (!start(&header)) {
            quarn_ownerLog(link_->owner, MODULE, LOG_CAT_IAL_CLI, "xFileRcveByte", LOG_ERROR,
                           "No answer to NAK: the transfer did not start");
            return XMODEM_FAILED;
        }
        for (;;) {
            if (header == EOT) return finish();
            if (header == CAN) return cancelled("\n\nERROR: Failed sending ACK for CAN packet");
            if (header == SOH) {
                junk_ = 0;
                if (const int r = packet(); r >= 0) return r;
            } else if (++junk_ >= JUNK_LIMIT) {
                return cancelled("\n\nERROR: Failed sending ACK for CAN packet");
            }
            if (!nextHeader(&header)) {
                quarn_ownerLog(link_->owner, MODULE, LOG_CAT_IAL_CLI, "xFileRcveByte", LOG_ERROR,
                               "Sender silent: transfer given up");
                cancelTransfer(port_);
                return XMODEM_FAILED;
            }
        }
    }

private:
    // Sends NAK until the first byte arrives, each NAK waiting a bounded time.
    bool start(uint8_t* first) {
        for (int naks = 0; naks < START_NAKS; ++naks) {
            if (!writeByte(port_, NAK)) {
                printError("\n\nERROR: Failed NAK transmission, to initiate data transfer");
                continue;
            }
            const uint64_t sentAt = osal_monotonicMs();
            while (!timeUp(sentAt, START_NAK_INTERVAL_MS)) {
                if (readByte(port_, first) == 1) return true;
                osal_sleepMs(START_POLL_PAUSE_MS);
            }
        }
        return false;
    }

    // Reads the next header byte; a silent line is answered with NAK after a
    // while, and given up after longer.
    bool nextHeader(uint8_t* header) {
        const uint64_t silentSince = osal_monotonicMs();
        uint64_t lastNak = silentSince;
        while (!timeUp(silentSince, RECEIVE_SILENCE_LIMIT_MS)) {
            if (readByte(port_, header) == 1) return true;
            // The pause also keeps a read that fails at once from spinning
            // without time passing.
            osal_sleepMs(RECEIVE_NAK_PAUSE_MS);
            if (timeUp(lastNak, RECEIVE_NAK_AFTER_MS)) {
                if (!writeByte(port_, NAK)) {
                    printError("\n\nERROR: Failed transmitting NAK in absence of data/EOT packet");
                    result_ = XMODEM_FAILED;
                }
                lastNak = osal_monotonicMs();
            }
        }
        return false;
    }

    // One SOH packet. Returns a final result, or -1 to go on.
    int packet() {
        uint32_t got = 0;
        if (osal_serialPortRead(port_, body_.data(), BODY_SIZE, &got) != OSAL_SERIAL_OK || got != BODY_SIZE) {
            return -1;  // dropped: the silence that follows brings a NAK
        }
        const uint8_t number = body_[0];
        const uint8_t* data = body_.data() + 2;
        if (number == expected_) {
            if (checksum(data) != body_[BODY_SIZE - 1]) {
                if (!writeByte(port_, NAK)) {
                    printError("\n\nERROR: Failed sending NAK for invalid CRC packet");
                    result_ = XMODEM_FAILED;
                }
                return -1;
            }
            if (offset_ + XMODEM_BLOCK_SIZE > capacity_) {
                // More than the caller has room for: refuse the block and
                // stop the sender.
                quarn_ownerLog(link_->owner, MODULE, LOG_CAT_IAL_CLI, "xFileRcveByte", LOG_ERROR,
                               "Sender sends more than the expected %u bytes", length_);
                cancelTransfer(port_);
                return XMODEM_FAILED;
            }
            std::memcpy(destination_ + offset_, data, XMODEM_BLOCK_SIZE);
            if (!writeByte(port_, ACK)) {
                printError("\n\nERROR: Failed transmitting ACK for valid data packet");
                result_ = XMODEM_FAILED;
                return -1;  // the repeat lands in the same place
            }
            ++expected_;
            progress(link_, expected_);
            offset_ += XMODEM_BLOCK_SIZE;
            return -1;
        }
        outOfSequence_ = true;
        lastOutOfSequence_ = number;
        // A repeat of the block already stored is acknowledged again; any
        // other number is refused.
        const uint8_t answer = number == static_cast<uint8_t>(expected_ - 1) ? ACK : NAK;
        if (!writeByte(port_, answer)) result_ = XMODEM_FAILED;
        return -1;
    }

    int finish() {
        if (!writeByte(port_, ACK)) {
            printError("\n\nERROR: Failed sending ACK for valid EOT packet");
            result_ = XMODEM_FAILED;
        }
        if (outOfSequence_) {
            quarn_ownerLog(link_->owner, MODULE, LOG_CAT_IAL_CLI, "xFileRcveByte", LOG_ERROR,
                           "Invalid packet number found %x", lastOutOfSequence_);
        }
        if (offset_ < length_) {
            // The caller would take the rest of its buffer as received data.
            quarn_ownerLog(link_->owner, MODULE, LOG_CAT_IAL_CLI, "xFileRcveByte", LOG_ERROR,
                           "Transfer ended after %llu of the expected %u bytes",
                           static_cast<unsigned long long>(offset_), length_);
            result_ = XMODEM_FAILED;
        }
        return result_;
    }

    int cancelled(const char* ackFailure) {
        if (!writeByte(port_, ACK)) printError(ackFailure);
        return XMODEM_CANCELLED;
    }

    const XmodemLink* link_;
    SerialPort* port_;
    uint8_t* destination_;
    uint32_t length_;
    uint64_t capacity_;
    uint64_t offset_ = 0;
    uint8_t expected_ = 1;
    int junk_ = 0;
    bool outOfSequence_ = false;
    uint8_t lastOutOfSequence_ = 0;
    int result_ = XMODEM_OK;
    std::array<uint8_t, BODY_SIZE> body_{};
};

}  // namespace

int xFileTransByte(const XmodemLink* link, const uint8_t* data, uint32_t length) {
    if (link == nullptr) return XMODEM_NO_INTERFACE;
    if (link->owner == nullptr) return XMODEM_NO_HANDLE;
    if (link->port == nullptr || (data == nullptr && length > 0)) return XMODEM_FAILED;
    return Sender(link, data, length).run();
}

int xFileRcveByte(const XmodemLink* link, uint8_t* destination, uint32_t length) {
    if (link == nullptr) return XMODEM_NO_INTERFACE;
    if (link->owner == nullptr) return XMODEM_NO_HANDLE;
    if (link->port == nullptr || (destination == nullptr && length > 0)) return XMODEM_FAILED;
    return Receiver(link, destination, length).run();
}
