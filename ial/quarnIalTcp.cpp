// "IAL-TCP": reaches one expander through its management Ethernet port. Every
// transfer is one SCSI buffer command tunnelled in the framed protocol of
// quarnIalTcpFrame.h; a short discovery exchange first learns the expander's
// SAS address and the SSP target that every later request names.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "osal/osalTcp.h"
#include "osal/osalTime.h"
#include "quarn/lib.h"
#include "quarn/linklist.h"
#include "quarn/quarnLog.h"
#include "quarn/quarnTypes.h"
#include "quarnIalTcpFrame.h"

using namespace tcpframe;

namespace {

constexpr const char* kModule = "quarn_ial_TCP";

// A busy expander is asked again after a short pause, but not for ever: about
// one and a half receive time-outs in all.
constexpr unsigned kMaxResends = 600;
constexpr uint32_t kResendPauseMs = 100;

constexpr uint32_t kFlashBlock = 1024;
constexpr uint32_t kEraseLength = 12;
constexpr uint32_t kResetAddress = 0x42000000;
constexpr uint8_t kResetBuffer = 0xE9;
constexpr uint8_t kRegisterBuffer = 0xC2;
constexpr uint8_t kMemoryBuffer = 0xC0;
constexpr uint8_t kEraseAliasFrom = 0xE2;
constexpr uint8_t kEraseAliasTo = 0xEB;

constexpr uint32_t kIdentificationWordAddr = 0xC000004C;
constexpr uint32_t kGen3SignatureAddr = 0xC380002C;
constexpr uint32_t kOstrelSignatureAddr = 0xC000002C;
constexpr uint32_t kMiscConfigAddr = 0xC00000A0;
constexpr uint32_t kSwitchMarkerAddr = 0x14000028;

// Transfers longer than a command block can describe go as several
// exchanges of this size at increasing offsets.
constexpr uint32_t chunkLimit(uint8_t bufferId) { return isAddressBuffer(bufferId) ? 0x8000u : 0x800000u; }
// Buffers other than 0xC0-0xDF address only 24 bits of offset.
constexpr uint64_t kOffsetSpace24 = 0x1000000;

struct TcpInstance {
    QuarnInstance* owner = nullptr;
    OsalTcpSocket socket;  // none until connected; descriptor 0 is a real socket
    ExpanderDescriptor expander{};
};

// Process-wide state, shared by every connection.
LinkedList* gTcpInstanceList = nullptr;
uint8_t gTransactionID = 0;
SasBytes sSsptSasAddr{};
uint32_t initCount = 1;

// ---- logging through the owner's log function --------------------------------

void tcpLog(const QuarnInstance* owner, const char* function, uint32_t level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void tcpLog(const QuarnInstance* owner, const char* function, uint32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    quarn_ownerLogV(owner, kModule, LOG_CAT_IAL_TCP, function, level, format, args);
    va_end(args);
}

class SlotScope {
public:
    SlotScope(const QuarnInstance* owner, const char* function) : owner_(owner), function_(function) {
        if (owner_ != nullptr && owner_->messageLog != nullptr)
            owner_->messageLog(kModule, function_, LOG_CAT_IAL_TCP | LOG_ENTRY, LOG_INFO, 1, nullptr);
    }
    ~SlotScope() {
        if (owner_ != nullptr && owner_->messageLog != nullptr)
            owner_->messageLog(kModule, function_, LOG_CAT_IAL_TCP | LOG_EXIT, LOG_INFO, 1, nullptr);
    }
    SlotScope(const SlotScope&) = delete;
    SlotScope& operator=(const SlotScope&) = delete;

private:
    const QuarnInstance* owner_;
    const char* function_;
};

void printConsole(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

const char* hostName(const QuarnInstance* owner, const char* argument) {
    if (owner != nullptr && owner->hostText != nullptr && owner->hostText[0] != '\0') return owner->hostText;
    return argument != nullptr ? argument : "";
}

// ---- handle lookup -----------------------------------------------------------

// Leaves the list cursor on the handle when it is found.
TcpInstance* findHandle(void* handle) {
    if (gTcpInstanceList == nullptr || handle == nullptr) return nullptr;
    if (ll_moveFirst(gTcpInstanceList) != LL_OK) return nullptr;
    void* data = nullptr;
    int32_t tag = 0;
    while (ll_get(gTcpInstanceList, &data, &tag) == LL_OK) {
        if (data == handle) {
            auto* t = static_cast<TcpInstance*>(data);
            return t->owner != nullptr ? t : nullptr;
        }
        if (ll_moveNext(gTcpInstanceList) != LL_OK) break;
    }
    return nullptr;
}

// ---- the exchanges -----------------------------------------------------------

struct Link {
    const QuarnInstance* owner;  // for the log only
    int64_t socket;
};

bool sendAll(const Link& link, std::span<const uint8_t> bytes) {
    size_t sent = 0;
    return osal_tcpConnWrite(link.socket, bytes.data(), bytes.size(), &sent) == 0 && sent == bytes.size();
}

// One receive into the assembler. False when the receive fails, times out or
// finds the connection closed: none of these ever counts as a reply.
bool receiveMore(const Link& link, ReplyAssembler& replies) {
    const auto space = replies.receiveSpace(MAX_RECEIVE);
    size_t got = 0;
    if (osal_tcpConnRead(link.socket, space.data(), space.size(), &got) != 0 || got == 0) return false;
    replies.received(got);
    return true;
}

// Largest data-frame payload accepted in reply to a transfer of `length` bytes.
size_t maxReplyPayload(uint32_t length) { return std::max<size_t>(length, MAX_DATA_PAYLOAD); }

bool mayResend(const Link& link, unsigned& resends, const char* what) {
    if (++resends > kMaxResends) {
        tcpLog(link.owner, "tcpExchange", LOG_ERROR, "Expander still %s after %u requests **** FAILED ****", what,
               resends);
        return false;
    }
    osal_sleepMs(kResendPauseMs);
    return true;
}

// One write exchange: 0 on GOOD status, 1 when the send fails or the expander
// answers with a failure, 62 when no reply could be read.
QuarnStatus tcpWriteBuffer(const Link& link, uint8_t bufferId, std::span<const uint8_t> data, uint32_t offset,
                           uint32_t descriptorFlag) {
    // Callers split longer transfers; this keeps 50 + length far from overflow.
    if (data.size() > maxCommandLength(bufferId)) return STATUS_INVALID_ARGUMENT;
    unsigned resends = 0;
    for (;;) {
        const auto request = writeRequest(gTransactionID++, bufferId, offset, data, sSsptSasAddr, descriptorFlag);
        if (!sendAll(link, request)) return STATUS_FAILURE;
        ReplyAssembler replies(maxReplyPayload(static_cast<uint32_t>(data.size())));
        bool sawData = false;
        bool resend = false;
        while (!resend) {
            ReplyFrame frame;
            const auto r = replies.next(frame);
            if (r == ReplyAssembler::Result::Oversized) {
                tcpLog(link.owner, "tcpWriteBuffer", LOG_ERROR, "Reply frame longer than any valid frame **** FAILED ****");
                return STATUS_FAILURE;
            }
            if (r == ReplyAssembler::Result::NeedMore) {
                if (!receiveMore(link, replies)) return STATUS_NO_RESPONSE;
                continue;
            }
            if (frame.type == FRAME_DATA) {
                sawData = true;
            } else if (frame.type == FRAME_STATUS) {
                if (frame.word24 == SCSI_STATUS_GOOD) return STATUS_SUCCESS;
                if (frame.word24 != SCSI_STATUS_BUSY) return STATUS_FAILURE;
                resend = !sawData;
            } else {
                replies.discard();
                resend = !sawData;
            }
        }
        if (!mayResend(link, resends, "busy")) return STATUS_FAILURE;
    }
}

// One read exchange into `data`: 0 when the expander delivered data and ended
// with GOOD status (or delivered every byte asked for before the connection
// went quiet), 1 otherwise.
QuarnStatus tcpReadBuffer(const Link& link, uint8_t bufferId, std::span<uint8_t> data, uint32_t offset,
                          uint32_t descriptorFlag) {
    if (data.size() > maxCommandLength(bufferId)) return STATUS_INVALID_ARGUMENT;
    const auto length = static_cast<uint32_t>(data.size());
    size_t copied = 0;
    bool dataArrived = false;
    unsigned resends = 0;
    for (;;) {
        const auto request = readRequest(gTransactionID++, bufferId, offset, length, sSsptSasAddr, descriptorFlag);
        if (!sendAll(link, request)) return STATUS_FAILURE;
        ReplyAssembler replies(maxReplyPayload(length));
        bool resend = false;
        while (!resend) {
            ReplyFrame frame;
            const auto r = replies.next(frame);
            if (r == ReplyAssembler::Result::Oversized) {
                tcpLog(link.owner, "tcpReadBuffer", LOG_ERROR, "Reply frame longer than any valid frame **** FAILED ****");
                return STATUS_FAILURE;
            }
            if (r == ReplyAssembler::Result::NeedMore) {
                if (receiveMore(link, replies)) continue;
                // Some firmware ends a read without a status frame: the data
                // counts only when all of it came.
                return dataArrived && copied == length ? STATUS_SUCCESS : STATUS_FAILURE;
            }
            if (frame.type == FRAME_DATA) {
                const size_t n = std::min(frame.payload.size(), data.size() - copied);
                std::copy_n(frame.payload.begin(), n, data.begin() + static_cast<ptrdiff_t>(copied));
                copied += n;
                dataArrived = true;
            } else if (frame.type == FRAME_STATUS) {
                if (frame.word24 == SCSI_STATUS_GOOD) return dataArrived ? STATUS_SUCCESS : STATUS_FAILURE;
                if (frame.word24 != SCSI_STATUS_BUSY) return STATUS_FAILURE;
                if (!dataArrived) {
                    --gTransactionID;  // the same request goes again under the same ID
                    resend = true;
                }
            } else {
                replies.discard();
                resend = !dataArrived;
            }
        }
        if (!mayResend(link, resends, "busy")) return STATUS_FAILURE;
    }
}

// Offsets and lengths a command block can carry: a 32-bit chip address for
// memory and registers, a 24-bit offset for every other buffer.
bool addressable(uint8_t bufferId, uint32_t offset, uint32_t length) {
    if (isAddressBuffer(bufferId)) return true;
    return uint64_t{offset} + length <= kOffsetSpace24;
}

// Transfers longer than one command block can describe, split into several.
QuarnStatus writeData(const Link& link, uint8_t bufferId, std::span<const uint8_t> data, uint32_t offset,
                      uint32_t descriptorFlag) {
    const uint32_t limit = chunkLimit(bufferId);
    if (data.size() <= maxCommandLength(bufferId)) return tcpWriteBuffer(link, bufferId, data, offset, descriptorFlag);
    for (size_t done = 0; done < data.size(); done += limit) {
        const auto piece = data.subspan(done, std::min<size_t>(limit, data.size() - done));
        const QuarnStatus s = tcpWriteBuffer(link, bufferId, piece, offset + static_cast<uint32_t>(done), descriptorFlag);
        if (s != STATUS_SUCCESS) return s;
    }
    return STATUS_SUCCESS;
}

QuarnStatus readData(const Link& link, uint8_t bufferId, std::span<uint8_t> data, uint32_t offset,
                     uint32_t descriptorFlag) {
    const uint32_t limit = chunkLimit(bufferId);
    if (data.size() <= maxCommandLength(bufferId)) return tcpReadBuffer(link, bufferId, data, offset, descriptorFlag);
    for (size_t done = 0; done < data.size(); done += limit) {
        const auto piece = data.subspan(done, std::min<size_t>(limit, data.size() - done));
        const QuarnStatus s = tcpReadBuffer(link, bufferId, piece, offset + static_cast<uint32_t>(done), descriptorFlag);
        if (s != STATUS_SUCCESS) return s;
    }
    return STATUS_SUCCESS;
}

// Register words are little-endian on the expander side.
QuarnStatus readWord(const Link& link, uint32_t address, uint32_t& value, uint8_t bufferId = kRegisterBuffer) {
    uint8_t b[4] = {};
    const QuarnStatus s = tcpReadBuffer(link, bufferId, b, address, 0);
    if (s == STATUS_SUCCESS) value = uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
    return s;
}

QuarnStatus writeWord(const Link& link, uint32_t address, uint32_t value) {
    const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return tcpWriteBuffer(link, kRegisterBuffer, b, address, 0);
}

// ---- discovery and identification -------------------------------------------

uint32_t sasHalf(const uint8_t* p) { return getBe32(p); }

// The discovery exchange: learns the expander's SAS address and the SSP
// target named by every later request. The reply is used only when it is
// long enough to hold both addresses and both are plausible.
QuarnStatus tcpGetExpanderSasAddress(TcpInstance& t) {
    const char* fn = "tcpGetExpanderSasAddress";
    const Link link{t.owner, t.socket.get()};
    const auto request = discoveryRequest(gTransactionID++);
    if (!sendAll(link, request)) {
        tcpLog(t.owner, fn, LOG_ERROR, "Sending the discovery request **** FAILED ****");
        return STATUS_FAILURE;
    }
    std::vector<uint8_t> reply(DISCOVERY_REPLY_MAX);
    size_t held = 0;
    size_t wanted = DISCOVERY_REPLY_MIN;
    while (held < wanted) {
        size_t got = 0;
        if (osal_tcpConnRead(link.socket, reply.data() + held, reply.size() - held, &got) != 0 || got == 0) {
            tcpLog(t.owner, fn, LOG_ERROR, "Discovery reply of %zu bytes is too short **** FAILED ****", held);
            return STATUS_FAILURE;
        }
        held += got;
        // Read the rest of a longer reply too, so that none of it is taken
        // for the answer to the next request.
        if (held >= 8) {
            const uint32_t announced = getBe32(&reply[4]);
            if (announced > wanted && announced <= DISCOVERY_REPLY_MAX) wanted = announced;
        }
    }
    const uint32_t high = sasHalf(&reply[16]);
    const uint32_t low = sasHalf(&reply[20]);
    SasBytes sspt{};
    std::copy_n(reply.begin() + 24, sspt.size(), sspt.begin());
    const bool ssptZero = std::all_of(sspt.begin(), sspt.end(), [](uint8_t b) { return b == 0; });
    const bool ssptOnes = std::all_of(sspt.begin(), sspt.end(), [](uint8_t b) { return b == 0xFF; });
    if ((high == 0 && low == 0) || (high == 0xFFFFFFFF && low == 0xFFFFFFFF) || ssptZero || ssptOnes) {
        tcpLog(t.owner, fn, LOG_ERROR, "Discovery reply carries no valid SAS address **** FAILED ****");
        return STATUS_FAILURE;
    }
    t.expander.sasAddressHigh = high;
    t.expander.sasAddressLow = low;
    sSsptSasAddr = sspt;
    return STATUS_SUCCESS;
}

QuarnStatus tcpFillGen3SpecificInfo(TcpInstance& t) {
    const char* fn = "tcpFillGen3SpecificInfo";
    const Link link{t.owner, t.socket.get()};
    uint32_t signature = 0;
    if (readWord(link, kGen3SignatureAddr, signature) != STATUS_SUCCESS) {
        tcpLog(t.owner, fn, LOG_ERROR, "Reading Device Signature **** FAILED ****");
        tcpLog(t.owner, fn, LOG_INFO, "Retrying to read Device Signature");
        if (readWord(link, kGen3SignatureAddr, signature) != STATUS_SUCCESS) {
            tcpLog(t.owner, fn, LOG_ERROR, "Retrying to read Device Signature **** FAILED ****");
            return STATUS_FAILURE;
        }
    }
    tcpLog(t.owner, fn, LOG_INFO, "Device Signature is 0x%08x", signature);
    ExpanderDescriptor& d = t.expander;
    d.deviceId = static_cast<uint16_t>(signature >> 16);
    d.revisionId = static_cast<uint8_t>(signature >> 8);
    productIDAndRevDecode(&d);
    tcpLog(t.owner, fn, LOG_INFO, "Device found is %s", d.familyName != nullptr ? d.familyName : "Unknown");
    tcpLog(t.owner, fn, LOG_INFO, "Expander Revision Id is %s", d.revisionName);
    tcpLog(t.owner, fn, LOG_INFO, "Expander Type is %s", d.typeName);
    return STATUS_SUCCESS;
}

struct OstrelType {
    uint16_t deviceId;
    const char* typeName;
    uint32_t familyCode;
};
constexpr OstrelType kOstrelTypes[] = {
    {0x211, "Ulmar1", FAMILY_TOLM},     {0x213, "Ulmar2", FAMILY_TOLM},     {0x220, "Halvik1", FAMILY_OSTREL},
    {0x221, "Halvik2", FAMILY_OSTREL},  {0x224, "Halvik5", FAMILY_OSTREL},  {0x225, "Halvik6", FAMILY_OSTREL},
    {0x226, "Halvik7", FAMILY_OSTREL},  {0x227, "Halvik7A", FAMILY_OSTREL},
};

QuarnStatus tcpFillOstrelSpecificInfo(TcpInstance& t) {
    const char* fn = "tcpFillOstrelSpecificInfo";
    const Link link{t.owner, t.socket.get()};
    ExpanderDescriptor& d = t.expander;
    // Each step logs its text, and the same text marked failed when it fails.
    auto step = [&](const char* text, QuarnStatus s) {
        if (s != STATUS_SUCCESS) tcpLog(t.owner, fn, LOG_ERROR, "%s **** FAILED ****", text);
        return s == STATUS_SUCCESS;
    };
    auto readStep = [&](const char* text, uint32_t address, uint32_t& value) {
        tcpLog(t.owner, fn, LOG_INFO, "%s", text);
        return step(text, readWord(link, address, value));
    };
    auto writeStep = [&](const char* text, uint32_t address, uint32_t value) {
        tcpLog(t.owner, fn, LOG_INFO, "%s", text);
        return step(text, writeWord(link, address, value));
    };

    uint32_t signature = 0;
    if (!readStep("Reading Ostrel Device Signature", kOstrelSignatureAddr, signature)) return STATUS_FAILURE;
    tcpLog(t.owner, fn, LOG_INFO, "Ostrel Device Signature is 0x%08x", signature);
    d.deviceId = static_cast<uint16_t>(signature >> 16);
    d.revisionId = static_cast<uint8_t>(signature >> 8);

    if (d.revisionId == 0 || d.revisionId == 1) {
        quarn_copyText(d.revisionName, d.revisionId == 0 ? "A0" : "A1");
        d.revisionIndex = d.revisionId;
    } else if (d.revisionId > 2) {
        quarn_copyText(d.revisionName, "Unknown Revision");
        tcpLog(t.owner, fn, LOG_INFO, "Expander Revision Id is %s", d.revisionName);
        return STATUS_FAILURE;
    } else {
        // The B steppings differ in which bad-signature bit sticks.
        uint32_t misc = 0;
        if (!readStep("Reading Miscellaneous Config register for identifying Ostrel boards", kMiscConfigAddr, misc) ||
            !writeStep("Clearing Flash Bad Signature bit in Miscellaneous Config register for identifying Ostrel boards",
                       kMiscConfigAddr, misc | 0x80) ||
            !readStep("Re-reading Miscellaneous Config register for identifying Ostrel boards", kMiscConfigAddr, misc))
            return STATUS_FAILURE;
        if (misc & 0x80) {
            quarn_copyText(d.revisionName, "B0/B1");
            d.revisionIndex = 2;
        } else {
            if (!readStep("Reading Miscellaneous Config register for identifying Ostrel B2 and B3 boards",
                          kMiscConfigAddr, misc) ||
                !writeStep("Clearing Flash Bad Signature bit in Miscellaneous Config register for identifying Ostrel "
                           "B2 and B3 boards",
                           kMiscConfigAddr, misc | 0x40) ||
                !readStep("Reading Miscellaneous Config register after clearing Flash Bad Signature bit for "
                          "identifying Ostrel B2 and B3 boards",
                          kMiscConfigAddr, misc))
                return STATUS_FAILURE;
            const bool b2 = (misc & 0x40) != 0;
            quarn_copyText(d.revisionName, b2 ? "B2" : "B3");
            d.revisionId = b2 ? 4 : 5;
            d.revisionIndex = b2 ? 3 : 4;
        }
    }
    tcpLog(t.owner, fn, LOG_INFO, "Expander Revision Id is %s", d.revisionName);

    if (d.deviceId == 0x223) {
        tcpLog(t.owner, fn, LOG_INFO, "Reading 1 Dword from 0x%08x memory location", kSwitchMarkerAddr);
        uint8_t marker = 0;
        if (tcpReadBuffer(link, kMemoryBuffer, std::span<uint8_t>(&marker, 1), kSwitchMarkerAddr, 0) != STATUS_SUCCESS) {
            tcpLog(t.owner, fn, LOG_ERROR, "Reading 1 Dword from 0x%08x memory location **** FAILED ****",
                   kSwitchMarkerAddr);
            return STATUS_READ_FAILED;
        }
        const bool isSwitch = marker == 0xC8;
        quarn_copyText(d.typeName, isSwitch ? "Halvik4" : "Halvik3");
        d.familyCode = isSwitch ? FAMILY_OSTREL_SWITCH : FAMILY_OSTREL;
    } else {
        const auto* type = std::find_if(std::begin(kOstrelTypes), std::end(kOstrelTypes),
                                        [&](const OstrelType& o) { return o.deviceId == d.deviceId; });
        if (type != std::end(kOstrelTypes)) {
            quarn_copyText(d.typeName, type->typeName);
            d.familyCode = type->familyCode;
        } else {
            quarn_copyText(d.typeName, "Unknown Expander");
        }
    }
    tcpLog(t.owner, fn, LOG_INFO, "Expander Type is %s", d.typeName);
    return STATUS_SUCCESS;
}

QuarnStatus identifyExpander(TcpInstance& t) {
    const char* fn = "quarn_ial_getExpanders";
    const Link link{t.owner, t.socket.get()};
    tcpLog(t.owner, fn, LOG_INFO, "Identifying Expander as Gen2 or Gen3");
    uint32_t word = 0;
    if (readWord(link, kIdentificationWordAddr, word) != STATUS_SUCCESS) {
        tcpLog(t.owner, fn, LOG_ERROR, "Identifying Expander as Gen2 or Gen3 **** FAILED ****");
        tcpLog(t.owner, fn, LOG_INFO, "Retrying to identify Expander as Gen2 or Gen3");
        // A word that could not be read tells nothing about the family.
        if (readWord(link, kIdentificationWordAddr, word) != STATUS_SUCCESS) {
            tcpLog(t.owner, fn, LOG_ERROR, "Retrying to identify Expander as Gen2 or Gen3 **** FAILED ****");
            return STATUS_FAILURE;
        }
    }
    if (word != 0) {
        tcpLog(t.owner, fn, LOG_INFO, "Reading Device Signature");
        uint32_t signature = 0;
        if (readWord(link, kGen3SignatureAddr, signature) != STATUS_SUCCESS) {
            tcpLog(t.owner, fn, LOG_ERROR, "Reading Device Signature **** FAILED ****");
            return STATUS_FAILURE;
        }
        tcpLog(t.owner, fn, LOG_INFO, "Reading Expander specific information");
        return tcpFillGen3SpecificInfo(t);
    }
    tcpLog(t.owner, fn, LOG_INFO, "Device is Ostrel. Reading device specific information");
    return tcpFillOstrelSpecificInfo(t);
}

// ---- transfers ---------------------------------------------------------------

// Regions of classes 1 to 9 are flash; everything else is memory or registers.
bool quarn_ial_checkRegion(const QuarnInstance* owner, const Region& region) {
    const bool flash = region.regionClass >= REGION_FLASH && region.regionClass <= REGION_TRACE;
    tcpLog(owner, "quarn_ial_checkRegion", LOG_INFO, "%s",
           flash ? "Read/Write to FLASH\n" : "Read/Write to Memory or Register\n");
    return flash;
}

bool validTransferArgs(const Region* region, uint32_t length, const void* file, const void* buffer) {
    return region != nullptr && length != 0 && ((file != nullptr) != (buffer != nullptr));
}

// Reads exactly `length` bytes of `file` from its start. A file shorter than
// the transfer is refused rather than padded: padding would write bytes the
// operator never gave.
QuarnStatus fileToBuffer(const QuarnInstance* owner, FILE* file, uint32_t length, std::vector<uint8_t>& out) {
    const char* fn = "quarn_ial_downloadRegion";
    tcpLog(owner, fn, LOG_INFO, "Converting File to Buffer");
    if (std::fseek(file, 0, SEEK_END) != 0) return STATUS_FAILURE;
    const long size = std::ftell(file);
    if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) return STATUS_FAILURE;
    if (static_cast<unsigned long>(size) < length) {
        tcpLog(owner, fn, LOG_ERROR, "File of %ld bytes is shorter than the %u bytes to write **** FAILED ****", size,
               length);
        return STATUS_INVALID_ARGUMENT;
    }
    try {
        out.assign(length, 0);
    } catch (const std::bad_alloc&) {
        tcpLog(owner, fn, LOG_ERROR, "Unable to convert file to Buffer **** FAILED ****");
        return STATUS_NO_MEMORY;
    }
    if (std::fread(out.data(), 1, length, file) != length) {
        tcpLog(owner, fn, LOG_ERROR, "Unable to convert file to Buffer **** FAILED ****");
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

QuarnStatus downloadBlocks(const TcpInstance& t, const Region& region, uint32_t offset, std::span<const uint8_t> data) {
    const char* fn = "tcpWriteBuffer_downloadInBlocks";
    const Link link{t.owner, t.socket.get()};
    const auto length = static_cast<uint32_t>(data.size());
    const uint8_t bufferId = static_cast<uint8_t>(region.bufferId);
    tcpLog(t.owner, fn, LOG_INFO, "Block size = %d", static_cast<int>(kFlashBlock));
    tcpLog(t.owner, fn, LOG_INFO, "Number of blocks = %d", static_cast<int>(length / kFlashBlock));
    tcpLog(t.owner, fn, LOG_INFO, "Last block size = %d", static_cast<int>(length % kFlashBlock));
    for (uint32_t done = 0; done < length; done += kFlashBlock) {
        const uint32_t size = std::min(kFlashBlock, length - done);
        const QuarnStatus s = tcpWriteBuffer(link, bufferId, data.subspan(done, size), offset + done, region.descriptorFlag);
        if (s != STATUS_SUCCESS) {
            tcpLog(t.owner, fn, LOG_ERROR, "Writing %d bytes at %08x offset **** FAILED ****", static_cast<int>(size),
                   offset + done);
            tcpLog(t.owner, fn, LOG_ERROR, "Writing %d Bytes at 0x%08x Offset using 0x%02x Buffer ID **** FAILED ****",
                   static_cast<int>(length), offset, region.bufferId);
            return s;
        }
    }
    if (t.owner->progressCallback != nullptr)
        for (int i = 0; i < 4; ++i) t.owner->progressCallback(1, 0);
    return STATUS_SUCCESS;
}

QuarnStatus download(TcpInstance& t, Region& region, uint32_t offset, uint32_t length, FILE* source,
                     const uint8_t* buffer) {
    const char* fn = "quarn_ial_downloadRegion";
    QuarnInstance* owner = t.owner;
    if (!validTransferArgs(&region, length, source, buffer)) {
        tcpLog(owner, fn, LOG_ERROR, "Invalid Arguments **** FAILED ****");
        return STATUS_INVALID_ARGUMENT;
    }
    const bool flash = quarn_ial_checkRegion(owner, region);
    std::vector<uint8_t> fromFile;
    if (source != nullptr) {
        const QuarnStatus s = fileToBuffer(owner, source, length, fromFile);
        if (s != STATUS_SUCCESS) return s;
        buffer = fromFile.data();
    }
    const std::span<const uint8_t> data(buffer, length);
    const Link link{owner, t.socket.get()};
    const uint8_t bufferId = static_cast<uint8_t>(region.bufferId);

    if (!flash) {
        tcpLog(owner, fn, LOG_INFO, "Read/Write to Memory or Register\n");
        const uint32_t address = offset + region.baseAddress;
        if (address == kResetAddress) {
            // The expander reset request; the expander restarts and usually
            // never answers it (62, which the chip library expects).
            static constexpr uint8_t kResetRequest[] = {0x01, 0x00, 0x01};
            tcpLog(owner, fn, LOG_INFO, "Writing %d Bytes at 0x%08x Offset using 0x%02x Buffer ID", 3, 0, kResetBuffer);
            const QuarnStatus s = tcpWriteBuffer(link, kResetBuffer, kResetRequest, 0, 0);
            if (s != STATUS_SUCCESS)
                tcpLog(owner, fn, LOG_ERROR, "Writing %d Bytes at 0x%08x Offset using 0x%02x Buffer ID **** FAILED ****",
                       3, 0, kResetBuffer);
            return s;
        }
        tcpLog(owner, fn, LOG_INFO, "Writing %d Bytes at 0x%08x Offset using 0x%02x Buffer ID", static_cast<int>(length),
               address, region.bufferId);
        if (!addressable(bufferId, address, length)) {
            tcpLog(owner, fn, LOG_ERROR, "Offset 0x%08x and length %u exceed buffer 0x%02x **** FAILED ****", address,
                   length, region.bufferId);
            return STATUS_INVALID_ARGUMENT;
        }
        const QuarnStatus s = writeData(link, bufferId, data, address, region.descriptorFlag);
        if (s != STATUS_SUCCESS && s != STATUS_NO_RESPONSE)
            tcpLog(owner, fn, LOG_ERROR, "Writing %d Bytes at 0x%08x Offset using 0x%02x Buffer ID **** FAILED ****",
                   static_cast<int>(length), address, region.bufferId);
        return s;
    }

    if (region.regionIndex == 0xFF) {
        tcpLog(owner, fn, LOG_ERROR, "Invalid Region ID **** FAILED ****");
        return STATUS_LOW_LEVEL_FLASH_REQUIRED;
    }
    tcpLog(owner, fn, LOG_INFO, "Writing %d Bytes at 0x%08x Offset using 0x%02x Buffer ID", static_cast<int>(length),
           offset, region.bufferId);
    if (!addressable(bufferId, offset, length)) {
        tcpLog(owner, fn, LOG_ERROR, "Offset 0x%08x and length %u exceed buffer 0x%02x **** FAILED ****", offset, length,
               region.bufferId);
        return STATUS_INVALID_ARGUMENT;
    }
    return downloadBlocks(t, region, offset, data);
}

QuarnStatus upload(TcpInstance& t, Region& region, uint32_t offset, uint32_t length, FILE* destination,
                   uint8_t* buffer) {
    const char* fn = "quarn_ial_uploadRegion";
    QuarnInstance* owner = t.owner;
    if (!validTransferArgs(&region, length, destination, buffer)) {
        tcpLog(owner, fn, LOG_ERROR, "Invalid Arguments **** FAILED ****");
        return STATUS_INVALID_ARGUMENT;
    }
    const bool flash = quarn_ial_checkRegion(owner, region);
    std::vector<uint8_t> forFile;
    if (destination != nullptr) {
        try {
            forFile.assign(length, 0);
        } catch (const std::bad_alloc&) {
            tcpLog(owner, fn, LOG_ERROR, "Unable to allocate %d Bytes of Memory **** FAILED ****", static_cast<int>(length));
            return STATUS_NO_MEMORY;
        }
        buffer = forFile.data();
    }
    const std::span<uint8_t> data(buffer, length);
    const Link link{owner, t.socket.get()};
    const uint8_t bufferId = static_cast<uint8_t>(region.bufferId);

    uint32_t at = offset;
    if (!flash) {
        tcpLog(owner, fn, LOG_INFO, "Read/Write to Memory or Register\n");
        at = offset + region.baseAddress;
    } else {
        std::fill(data.begin(), data.end(), 0);
    }
    tcpLog(owner, fn, LOG_INFO, "Reading %d Bytes at 0x%08x offset using 0x%02x BufferId", static_cast<int>(length), at,
           region.bufferId);
    QuarnStatus s = STATUS_INVALID_ARGUMENT;
    if (addressable(bufferId, at, length))
        s = readData(link, bufferId, data, at, region.descriptorFlag);
    else
        tcpLog(owner, fn, LOG_ERROR, "Offset 0x%08x and length %u exceed buffer 0x%02x **** FAILED ****", at, length,
               region.bufferId);
    if (s != STATUS_SUCCESS) {
        tcpLog(owner, fn, LOG_ERROR, "Reading %d Bytes at 0x%08x offset using 0x%02x BufferId **** FAILED ****",
               static_cast<int>(length), at, region.bufferId);
        return s;
    }
    if (flash && region.descriptorFlag == 1 && length == 4) {
        // Descriptor form: offset boundary, then the capacity as 24 bits
        // big-endian; handed out as a little-endian 32-bit number.
        const uint8_t b1 = data[1], b2 = data[2], b3 = data[3];
        data[0] = b3;
        data[1] = b2;
        data[2] = b1;
        data[3] = 0;
    }
    if (destination != nullptr) {
        if (std::fwrite(data.data(), 1, length, destination) != length || std::fflush(destination) != 0) {
            tcpLog(owner, fn, LOG_ERROR, "Writing %d Bytes to the file **** FAILED ****", static_cast<int>(length));
            return STATUS_FAILURE;
        }
    }
    tcpLog(owner, fn, LOG_INFO, "%d Bytes Written to the file", static_cast<int>(length));
    return STATUS_SUCCESS;
}

QuarnStatus eraseOne(TcpInstance& t, Region& region) {
    const char* fn = "quarn_ial_eraseRegion";
    static constexpr uint8_t kErased[kEraseLength] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    tcpLog(t.owner, fn, LOG_INFO, "Erasing region using 0x%02x Buffer ID", region.bufferId);
    const QuarnStatus s = download(t, region, 0, kEraseLength, nullptr, kErased);
    if (s != STATUS_SUCCESS)
        tcpLog(t.owner, fn, LOG_ERROR, "Erasing region using 0x%02x Buffer ID **** FAILED ****", region.bufferId);
    return s;
}

// ---- slots -------------------------------------------------------------------

QuarnStatus tcpOpen(QuarnInstance* instance, InterfaceArg argument, void** handle) {
    if (gTcpInstanceList == nullptr) {
        gTcpInstanceList = ll_new();
        if (gTcpInstanceList == nullptr) {
            printConsole("\n**** ERROR **** Failed to Initialize Library");
            return STATUS_NOT_INITIALIZED;
        }
    }
    if (instance == nullptr || argument.text == nullptr || handle == nullptr) {
        printConsole("\n**** ERROR **** Invalid Arguments");
        return STATUS_INVALID_ARGUMENT;
    }
    SlotScope scope(instance, "quarn_ial_open");
    instance->designatedRegionsFlag = 1;
    auto* t = new (std::nothrow) TcpInstance{};
    if (t == nullptr) {
        printConsole("\n**** ERROR **** Unable to allocate Memory");
        return STATUS_NO_MEMORY;
    }
    t->owner = instance;
    const char* host = hostName(instance, argument.text);
    tcpLog(instance, "quarn_ial_open", LOG_INFO, "Connecting to %s", host);
    t->socket = OsalTcpSocket::connect(argument.text);
    if (!t->socket.valid()) {
        std::printf("\n**** ERROR **** Unable to connect to %s\n", host);
        std::fflush(stdout);
        tcpLog(instance, "quarn_ial_open", LOG_ERROR, "Connecting to %s **** FAILED ****", host);
        delete t;
        return STATUS_NO_SUCH_INTERFACE;
    }
    tcpLog(instance, "quarn_ial_open", LOG_INFO, "Connection to Expander with host name %s successful", host);
    if (ll_add(gTcpInstanceList, t, 0, LL_TAIL) != LL_OK) {
        tcpLog(instance, "quarn_ial_open", LOG_ERROR, "Unable to allocate Memory **** FAILED ****");
        printConsole("\n**** ERROR **** Unable to allocate Memory");
        delete t;  // closes the socket
        return STATUS_NO_MEMORY;
    }
    *handle = t;
    return STATUS_SUCCESS;
}

QuarnStatus tcpClose(void* handle) {
    TcpInstance* t = findHandle(handle);
    if (t == nullptr) return STATUS_INVALID_HANDLE;
    SlotScope scope(t->owner, "quarn_ial_close");
    t->socket.reset();
    if (ll_remove(gTcpInstanceList, LL_CURSOR) != LL_OK) {
        tcpLog(t->owner, "quarn_ial_close", LOG_ERROR, "Unable to deallocate Memory **** FAILED ****");
        return STATUS_FAILURE;
    }
    delete t;
    return STATUS_SUCCESS;
}

QuarnStatus tcpVersion(int8_t* major, int8_t* minor) {
    if (major == nullptr || minor == nullptr) return STATUS_INVALID_ARGUMENT;
    *major = 1;
    *minor = 0;
    return STATUS_SUCCESS;
}

QuarnStatus tcpGetExpanders(void* handle, ExpanderDescriptor** list) {
    const char* fn = "quarn_ial_getExpanders";
    TcpInstance* t = findHandle(handle);
    if (t == nullptr) return STATUS_INVALID_HANDLE;
    SlotScope scope(t->owner, fn);
    if (list == nullptr) {
        tcpLog(t->owner, fn, LOG_ERROR, "Invalid Argument PtrList **** FAILED ****");
        return STATUS_INVALID_ARGUMENT;
    }
    if (*list != nullptr) return STATUS_SUCCESS;
    auto* element = new (std::nothrow) ExpanderDescriptor{};
    if (element == nullptr) {
        tcpLog(t->owner, fn, LOG_ERROR, "Unable to allocate memory for the Expanders List **** FAILED ****");
        return STATUS_NO_MEMORY;
    }
    tcpLog(t->owner, fn, LOG_INFO, "Reading Expander SAS Address");
    QuarnStatus s = STATUS_INVALID_HANDLE;
    if (t->socket.valid()) {
        s = tcpGetExpanderSasAddress(*t);
        if (s == STATUS_SUCCESS && initCount == 1) {
            initCount = 0;
            s = identifyExpander(*t);
        }
    }
    if (s != STATUS_SUCCESS) {
        tcpLog(t->owner, fn, LOG_ERROR, "Unable to find the Expanders SAS Address **** FAILED ****");
        delete element;
        return s;
    }
    tcpLog(t->owner, fn, LOG_INFO, "Expander SAS Address is 0x%08x:%08x", t->expander.sasAddressHigh,
           t->expander.sasAddressLow);
    *element = t->expander;
    element->next = nullptr;
    *list = element;
    return STATUS_SUCCESS;
}

QuarnStatus tcpDownloadRegion(void* handle, Region* region, uint32_t offset, uint32_t length, FILE* source,
                              const uint8_t* buffer) {
    TcpInstance* t = findHandle(handle);
    if (t == nullptr || !t->socket.valid()) return STATUS_INVALID_HANDLE;
    SlotScope scope(t->owner, "quarn_ial_downloadRegion");
    if (region == nullptr) {
        tcpLog(t->owner, "quarn_ial_downloadRegion", LOG_ERROR, "Invalid Arguments **** FAILED ****");
        return STATUS_INVALID_ARGUMENT;
    }
    try {
        return download(*t, *region, offset, length, source, buffer);
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    }
}

QuarnStatus tcpUploadRegion(void* handle, Region* region, uint32_t offset, uint32_t length, FILE* destination,
                            uint8_t* buffer) {
    TcpInstance* t = findHandle(handle);
    if (t == nullptr || !t->socket.valid()) return STATUS_INVALID_HANDLE;
    SlotScope scope(t->owner, "quarn_ial_uploadRegion");
    if (region == nullptr) {
        tcpLog(t->owner, "quarn_ial_uploadRegion", LOG_ERROR, "Invalid Arguments **** FAILED ****");
        return STATUS_INVALID_ARGUMENT;
    }
    try {
        return upload(*t, *region, offset, length, destination, buffer);
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    }
}

QuarnStatus tcpEraseRegion(void* handle, Region* region) {
    const char* fn = "quarn_ial_eraseRegion";
    TcpInstance* t = findHandle(handle);
    if (t == nullptr || !t->socket.valid()) return STATUS_INVALID_HANDLE;
    SlotScope scope(t->owner, fn);
    if (region == nullptr) {
        tcpLog(t->owner, fn, LOG_ERROR, "Invalid Arguments **** FAILED ****");
        return STATUS_INVALID_ARGUMENT;
    }
    try {
        if (region->regionClass == REGION_FLASH) {
            tcpLog(t->owner, fn, LOG_INFO, "Erasing entire Flash");
            QuarnStatus s = STATUS_INVALID_HANDLE;  // no region of the flash region table
            for (Region* r = t->owner->regionList; r != nullptr; r = r->next) {
                if (r->regionClass != REGION_TABLE) continue;
                s = eraseOne(*t, *r);
                if (s != STATUS_SUCCESS) break;
            }
            return s;
        }
        // Buffer 0xE2 (the backup firmware) is erased through 0xEB; the
        // caller's record keeps the new ID.
        if (region->bufferId == kEraseAliasFrom) region->bufferId = kEraseAliasTo;
        return eraseOne(*t, *region);
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    }
}

}  // namespace

QuarnSymbol ial_tcp_query_symbol(const char* name) {
    if (name == nullptr) return nullptr;
    struct Slot {
        const char* name;
        QuarnSymbol function;
    };
    static const Slot kSlots[] = {
        {"quarn_ial_open", reinterpret_cast<QuarnSymbol>(&tcpOpen)},
        {"quarn_ial_close", reinterpret_cast<QuarnSymbol>(&tcpClose)},
        {"quarn_ial_version", reinterpret_cast<QuarnSymbol>(&tcpVersion)},
        {"quarn_ial_getExpanders", reinterpret_cast<QuarnSymbol>(&tcpGetExpanders)},
        {"quarn_ial_downloadRegion", reinterpret_cast<QuarnSymbol>(&tcpDownloadRegion)},
        {"quarn_ial_uploadRegion", reinterpret_cast<QuarnSymbol>(&tcpUploadRegion)},
        {"quarn_ial_eraseRegion", reinterpret_cast<QuarnSymbol>(&tcpEraseRegion)},
    };
    for (const Slot& slot : kSlots)
        if (std::strcmp(slot.name, name) == 0) return slot.function;
    return nullptr;
}
