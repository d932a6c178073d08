// Ethernet transfers: download (write exchanges), upload (read exchanges)
// and erase of flash regions, firmware-designated regions, memory and
// registers, and the reset and Ethernet-setting requests that travel as
// memory writes.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "quarnIalTcpInternal.h"

namespace ial_tcp {

namespace {

using ial_shared::chipAddress;

// downloadFlash cuts its data into pieces of this size and sends each as an exchange of its own.
constexpr uint32_t kFlashBlock = 1024;
constexpr uint32_t kResetAddress = 0x42000000;
constexpr uint8_t kResetBuffer = 0xE9;
constexpr uint8_t kPageBuffer = 0xE6;
// A flash region with this index is refused before anything is sent. An erase of such a region
// ends the same way, because it travels as a download.
constexpr uint8_t kRegionIndexNoWrite = 0xFF;
// Buffers other than 0xC0-0xDF address only 24 bits of offset.
constexpr uint64_t kOffsetSpace24 = 0x1000000;
// The Ethernet-setting request: a memory write whose length is
// selector * 256 + this, carrying 4 bytes for the field the selector names.
constexpr uint32_t kEthernetSetLength = 0xE6;
// Indexed by the selector, so the selector must be checked against the table size first. The
// offsets count from the start of the page, header included.
constexpr uint32_t kEthernetFieldOffset[] = {4, 8, 12, 28};  // IP, mask, gateway, DHCP word
constexpr uint32_t kEthernetFieldBytes = 4;
constexpr uint32_t kPageHeaderBytes = 4;

// Regions of classes 1 to 9 are flash; everything else is memory or registers.
bool quarn_ial_checkRegion(const QuarnInstance* owner, const Region& region) {
    // Both ends of the range belong to flash. The answer decides whether the region's base address
    // counts: memory transfers add it, flash transfers use the offset alone.
    const bool flash = region.regionClass >= REGION_FLASH && region.regionClass <= REGION_TRACE;
    tcpLog(owner, "quarn_ial_checkRegion", LOG_INFO, "%s",
           flash ? "Read/Write to FLASH\n" : "Read/Write to Memory or Register\n");
    return flash;
}

// Exactly one of file and buffer must be given; both or neither is refused. Comparing the two null
// tests with != acts as an exclusive or. Refusing a zero length here means the code behind it
// never handles an empty transfer.
bool validTransferArgs(uint32_t length, const void* file, const void* buffer) {
    return length != 0 && ((file != nullptr) != (buffer != nullptr));
}

// The chip address of a memory or register transfer: offset plus the
// region's base, the whole transfer within what the buffer can address.
std::optional<uint32_t> memoryTarget(const Region& region, uint32_t offset, uint32_t length) {
    const auto address = chipAddress(offset, region.baseAddress, length);
    if (!address) return std::nullopt;
    // The sum is taken in 64 bits so that it cannot wrap. A transfer may end exactly at the limit:
    // address 0xFFFF00 with length 0x100 gives 0x1000000 and passes, one byte more is refused.
    // Address buffers skip this test.
    if (!isAddressBuffer(static_cast<uint8_t>(region.bufferId)) && uint64_t{*address} + length > kOffsetSpace24)
        return std::nullopt;
    return address;
}

// Flash is held to the 24-bit limit whatever its buffer ID. The 64-bit sum keeps a large offset
// plus length from wrapping to a small number that would pass.
bool flashReachable(uint32_t offset, uint32_t length) { return uint64_t{offset} + length <= kOffsetSpace24; }

// Reads exactly `length` bytes of `file` from its start. A file shorter than
// the transfer is refused rather than padded: padding would write bytes the
// operator never gave.
QuarnStatus fileToBuffer(const QuarnInstance* owner, FILE* file, uint32_t length, std::vector<uint8_t>& out) {
    const char* fn = "quarn_ial_downloadRegion";
    tcpLog(owner, fn, LOG_INFO, "Converting File to Buffer");
    // Seeking to the end finds the size, and seeking back makes the read start at byte 0 wherever
    // the caller had left the position. A stream that cannot seek fails here, before anything is
    // sent.
    if (std::fseek(file, 0, SEEK_END) != 0) return STATUS_FAILURE;
    const long size = std::ftell(file);
    if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) return STATUS_FAILURE;
    // A negative size was ruled out above, so the cast keeps its value. A longer file is accepted,
    // and only its first `length` bytes are used.
    if (static_cast<unsigned long>(size) < length) {
        tcpLog(owner, fn, LOG_ERROR, "File of %ld bytes is shorter than the %u bytes to write **** FAILED ****", size,
               length);
        return STATUS_INVALID_ARGUMENT;
    }
    // The length comes from the caller and can be very large, so a failed allocation becomes a
    // status instead of an exception leaving the function.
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

// The Ethernet-setting request, as the in-band library serves it: the four
// bytes the selector names replace their field of the Ethernet configuration
// page `pageId`, and the whole page is written back. The connection keeps
// no copy of the page, so it is read first.
QuarnStatus setEthernetField(TcpInstance& t, uint32_t selector, uint32_t pageId, std::span<const uint8_t> field) {
    const char* fn = "quarn_ial_downloadRegion";
    // The selector is tested before it indexes the offset table. The page ID must fit 16 bits
    // because it is compared below with the 16-bit ID in the page header.
    if (selector >= std::size(kEthernetFieldOffset) || pageId > 0xFFFF) {
        tcpLog(t.owner, fn, LOG_ERROR, "Unknown Ethernet setting selector %u **** FAILED ****", selector);
        return STATUS_INVALID_ARGUMENT;
    }
    // The page is read twice: first these four bytes, to learn its length and confirm its ID, then
    // the whole page at that length.
    uint8_t header[kPageHeaderBytes] = {};
    QuarnStatus s = t.link.tcpReadBuffer(kPageBuffer, header, pageId, 0);
    const uint32_t pageLength = quarn_getLe16(header);
    const uint32_t at = kEthernetFieldOffset[selector];
    // This bounds the copy further down: the four field bytes must lie inside the page. For
    // selector 3 the field starts at 28, so a page shorter than 32 bytes is refused. The upper
    // limit keeps a wrong length in the header from setting the size of the next read.
    if (s != STATUS_SUCCESS || quarn_getLe16(header + 2) != pageId || pageLength < at + kEthernetFieldBytes ||
        pageLength > ETH_PAGE_LEN) {
        tcpLog(t.owner, fn, LOG_ERROR, "Ethernet Configuration Page (0x%04x) not found **** FAILED ****", pageId);
        // A failed read reports its own status; a page that was read but does not match gives
        // STATUS_NOT_APPLICABLE.
        return s != STATUS_SUCCESS ? s : STATUS_NOT_APPLICABLE;
    }
    std::vector<uint8_t> page(pageLength);
    s = t.link.tcpReadBuffer(kPageBuffer, page, pageId, 0);
    if (s != STATUS_SUCCESS) return s;
    // Only the chosen field changes; the header and the other fields go back as they were just
    // read.
    std::copy(field.begin(), field.end(), page.begin() + at);
    tcpLog(t.owner, fn, LOG_INFO, "Writing %d Bytes at 0x%08x Offset using 0x%02x Buffer ID", static_cast<int>(pageLength),
           pageId, kPageBuffer);
    return t.link.tcpWriteBuffer(kPageBuffer, page, pageId, 0);
}

// Three kinds of request share this path and are tried in order: the reset address, then the
// Ethernet-setting length, then a plain write. The first two are recognised before the range check
// and do not use the region's buffer ID.
QuarnStatus downloadMemory(TcpInstance& t, const Region& region, uint32_t offset, uint32_t length,
                           const uint8_t* buffer, FILE* source) {
    const char* fn = "quarn_ial_downloadRegion";
    QuarnInstance* owner = t.owner;
    tcpLog(owner, fn, LOG_INFO, "Read/Write to Memory or Register\n");
    // Kept in 64 bits so that a sum past 32 bits cannot wrap onto the reset address and restart
    // the expander.
    const uint64_t address64 = uint64_t{offset} + region.baseAddress;
    if (address64 == kResetAddress) {
        // The expander reset request; the expander restarts and usually
        // never answers it (62, which the chip library expects).
        static constexpr uint8_t kResetRequest[] = {0x01, 0x00, 0x01};
        tcpLog(owner, fn, LOG_INFO, "Writing %d Bytes at 0x%08x Offset using 0x%02x Buffer ID", 3, 0, kResetBuffer);
        // The fixed three bytes go out instead of the caller's data, whose content and length play
        // no part. Any status but success also makes the link close its socket, so the next
        // request has to connect again.
        const QuarnStatus s = t.link.tcpWriteBuffer(kResetBuffer, kResetRequest, 0, 0);
        if (s != STATUS_SUCCESS)
            tcpLog(owner, fn, LOG_ERROR, "Writing %d Bytes at 0x%08x Offset using 0x%02x Buffer ID **** FAILED ****", 3,
                   0, kResetBuffer);
        return s;
    }
    // The Ethernet-setting request carries four bytes whatever its length says.
    const uint32_t selector = owner->setSelector;
    // With selector 2 the matching length is 2 * 256 + 0xE6 = 742. That number is a code and not a
    // size, so it must not be used to read from the buffer.
    if (length == selector * 256 + kEthernetSetLength) {
        // The buffer is null when the data comes from a file, so this request is accepted only
        // from memory.
        if (buffer == nullptr) return STATUS_INVALID_ARGUMENT;
        return setEthernetField(t, selector, static_cast<uint32_t>(address64 & 0xFFFFFFFF),
                                std::span<const uint8_t>(buffer, kEthernetFieldBytes));
    }
    // Logged before the range check, so a refused transfer shows up too, with its address cut to
    // 32 bits.
    tcpLog(owner, fn, LOG_INFO, "Writing %d Bytes at 0x%08x Offset using 0x%02x Buffer ID", static_cast<int>(length),
           static_cast<uint32_t>(address64), region.bufferId);
    const auto address = memoryTarget(region, offset, length);
    if (!address) {
        tcpLog(owner, fn, LOG_ERROR, "Offset 0x%08x and length %u reach past what buffer 0x%02x addresses **** FAILED ****",
               offset, length, region.bufferId);
        return STATUS_INVALID_ARGUMENT;
    }
    // Declared outside the block below because `buffer` points into it until the write has
    // finished.
    std::vector<uint8_t> fromFile;
    if (source != nullptr) {
        const QuarnStatus s = fileToBuffer(owner, source, length, fromFile);
        if (s != STATUS_SUCCESS) return s;
        buffer = fromFile.data();
    }
    // writeData splits what one command cannot carry and stops at the first piece that fails, so a
    // failed write may have changed part of the target.
    const QuarnStatus s = t.link.writeData(static_cast<uint8_t>(region.bufferId),
                                           std::span<const uint8_t>(buffer, length), *address, region.descriptorFlag);
    // A missing answer is returned to the caller like any other failure, but is not logged as an
    // error here.
    if (s != STATUS_SUCCESS && s != STATUS_NO_RESPONSE)
        tcpLog(owner, fn, LOG_ERROR, "Writing %d Bytes at 0x%08x Offset using 0x%02x Buffer ID **** FAILED ****",
               static_cast<int>(length), *address, region.bufferId);
    return s;
}

QuarnStatus downloadFlash(TcpInstance& t, const Region& region, uint32_t offset, uint32_t length,
                          const uint8_t* buffer, FILE* source) {
    const char* fn = "quarn_ial_downloadRegion";
    if (region.regionIndex == kRegionIndexNoWrite) {
        tcpLog(t.owner, fn, LOG_ERROR, "Invalid Region ID **** FAILED ****");
        return STATUS_LOW_LEVEL_FLASH_REQUIRED;
    }
    tcpLog(t.owner, fn, LOG_INFO, "Writing %d Bytes at 0x%08x Offset using 0x%02x Buffer ID", static_cast<int>(length),
           offset, region.bufferId);
    // This check also bounds the loop below: with offset plus length at most 0x1000000, neither
    // `done` nor `offset + done` can wrap.
    if (!flashReachable(offset, length)) {
        tcpLog(t.owner, fn, LOG_ERROR, "Offset 0x%08x and length %u reach past what buffer 0x%02x addresses **** FAILED ****",
               offset, length, region.bufferId);
        return STATUS_INVALID_ARGUMENT;
    }
    std::vector<uint8_t> fromFile;
    if (source != nullptr) {
        const QuarnStatus s = fileToBuffer(t.owner, source, length, fromFile);
        if (s != STATUS_SUCCESS) return s;
        buffer = fromFile.data();
    }
    const std::span<const uint8_t> data(buffer, length);
    const char* blocks = "tcpWriteBuffer_downloadInBlocks";
    tcpLog(t.owner, blocks, LOG_INFO, "Block size = %d", static_cast<int>(kFlashBlock));
    // Counts full blocks only. For 2500 bytes the log shows 2 blocks and a last block of 452; for
    // 2048 bytes it shows 2 and 0.
    tcpLog(t.owner, blocks, LOG_INFO, "Number of blocks = %d", static_cast<int>(length / kFlashBlock));
    tcpLog(t.owner, blocks, LOG_INFO, "Last block size = %d", static_cast<int>(length % kFlashBlock));
    // 2500 bytes go out as 1024, 1024 and 452, at offset, offset + 1024 and offset + 2048. The
    // first failure ends the loop, and the blocks before it stay written.
    for (uint32_t done = 0; done < length; done += kFlashBlock) {
        const uint32_t size = std::min(kFlashBlock, length - done);
        const QuarnStatus s = t.link.tcpWriteBuffer(static_cast<uint8_t>(region.bufferId), data.subspan(done, size),
                                                    offset + done, region.descriptorFlag);
        if (s != STATUS_SUCCESS) {
            tcpLog(t.owner, blocks, LOG_ERROR, "Writing %d bytes at %08x offset **** FAILED ****", static_cast<int>(size),
                   offset + done);
            tcpLog(t.owner, blocks, LOG_ERROR, "Writing %d Bytes at 0x%08x Offset using 0x%02x Buffer ID **** FAILED ****",
                   static_cast<int>(length), offset, region.bufferId);
            return s;
        }
    }
    // Reached only when every block succeeded, so a failed download makes none of these calls. An
    // erase that comes through here makes them too.
    if (t.owner->progressCallback != nullptr)
        for (int i = 0; i < 4; ++i) t.owner->progressCallback(1, 0);
    return STATUS_SUCCESS;
}

}  // namespace

QuarnStatus tcpDownload(TcpInstance& t, const Region& region, uint32_t offset, uint32_t length, FILE* source,
                        const uint8_t* buffer) {
    // Checked once for both paths below, which rely on it: each takes a non-null `source` to mean
    // that `buffer` has yet to be filled from the file.
    if (!validTransferArgs(length, source, buffer)) {
        tcpLog(t.owner, "quarn_ial_downloadRegion", LOG_ERROR, "Invalid Arguments **** FAILED ****");
        return STATUS_INVALID_ARGUMENT;
    }
    return quarn_ial_checkRegion(t.owner, region) ? downloadFlash(t, region, offset, length, buffer, source)
                                                  : downloadMemory(t, region, offset, length, buffer, source);
}

// Both kinds of destination share one path: the bytes are read into memory, either the caller's
// buffer or a temporary one, and a file is written only after the whole read has succeeded.
QuarnStatus tcpUpload(TcpInstance& t, const Region& region, uint32_t offset, uint32_t length, FILE* destination,
                      uint8_t* buffer) {
    const char* fn = "quarn_ial_uploadRegion";
    QuarnInstance* owner = t.owner;
    if (!validTransferArgs(length, destination, buffer)) {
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
    // Whatever the outcome, the caller never sees bytes of an earlier read.
    std::fill(data.begin(), data.end(), uint8_t{0});
    if (!flash) tcpLog(owner, fn, LOG_INFO, "Read/Write to Memory or Register\n");
    bool reachable = true;
    uint32_t at = offset;
    // Flash is addressed by the offset alone, while memory needs the base added. `at` is what the
    // link receives, and it is used only if `reachable` stays true.
    if (flash) {
        reachable = flashReachable(offset, length);
    } else if (const auto address = memoryTarget(region, offset, length)) {
        at = *address;
    } else {
        reachable = false;
    }
    // Worked out apart from `at`, which is still the bare offset when memoryTarget refuses the
    // range; the log lines then show the summed address all the same.
    const uint32_t shown = flash ? offset : static_cast<uint32_t>(uint64_t{offset} + region.baseAddress);
    tcpLog(owner, fn, LOG_INFO, "Reading %d Bytes at 0x%08x offset using 0x%02x BufferId", static_cast<int>(length),
           shown, region.bufferId);
    // An unreachable range keeps this status and falls into the common failure branch below, which
    // logs it and clears the data.
    QuarnStatus s = STATUS_INVALID_ARGUMENT;
    if (reachable)
        s = t.link.readData(static_cast<uint8_t>(region.bufferId), data, at, region.descriptorFlag);
    else
        tcpLog(owner, fn, LOG_ERROR, "Offset 0x%08x and length %u reach past what buffer 0x%02x addresses **** FAILED ****",
               offset, length, region.bufferId);
    if (s != STATUS_SUCCESS) {
        // Part of a failed read is not shown as if it were the whole.
        std::fill(data.begin(), data.end(), uint8_t{0});
        tcpLog(owner, fn, LOG_ERROR, "Reading %d Bytes at 0x%08x offset using 0x%02x BufferId **** FAILED ****",
               static_cast<int>(length), shown, region.bufferId);
        return s;
    }
    // For the bytes 0C 10 00 00 the first is skipped, the other three give 0x100000, and the
    // buffer then holds 00 00 10 00. The value is taken out before the same bytes are overwritten.
    // Other lengths are handed out as read.
    if (flash && region.descriptorFlag == 1 && length == 4) {
        // Descriptor form: offset boundary, then the capacity as 24 bits
        // big-endian; handed out as a little-endian 32-bit number.
        const uint32_t capacity = quarn_getBe24(&data[1]);
        quarn_putLe32(data.data(), capacity);
    }
    if (destination != nullptr) {
        // Flushing here brings out an error the stream would otherwise hold back until after
        // success was returned. The bytes go to the file's current position, with no seek first.
        if (std::fwrite(data.data(), 1, length, destination) != length || std::fflush(destination) != 0) {
            tcpLog(owner, fn, LOG_ERROR, "Writing %d Bytes to the file **** FAILED ****", static_cast<int>(length));
            return STATUS_FAILURE;
        }
    }
    tcpLog(owner, fn, LOG_INFO, "%d Bytes Written to the file", static_cast<int>(length));
    return STATUS_SUCCESS;
}

// An erase is a short download of 0xFF bytes at offset 0 through a special buffer ID, so it passes
// the same region checks and failure handling as any other download.
QuarnStatus tcpErase(TcpInstance& t, const Region& region) {
    const char* fn = "quarn_ial_eraseRegion";
    static constexpr uint8_t kErased[ial_shared::ERASE_PATTERN_BYTES] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    auto eraseOne = [&](const Region& r) {
        // The record the erase goes through; the caller's keeps its buffer ID.
        Region target = r;
        // Only the buffer ID is replaced; class, index, base address and descriptor flag still
        // come from the region, so tcpDownload picks its path as it would for that region.
        target.bufferId = ial_shared::eraseBufferId(r.bufferId);
        tcpLog(t.owner, fn, LOG_INFO, "Erasing region using 0x%02x Buffer ID", target.bufferId);
        const QuarnStatus s = tcpDownload(t, target, 0, sizeof kErased, nullptr, kErased);
        if (s != STATUS_SUCCESS)
            tcpLog(t.owner, fn, LOG_ERROR, "Erasing region using 0x%02x Buffer ID **** FAILED ****", target.bufferId);
        return s;
    };
    if (region.regionClass == REGION_FLASH) {
        tcpLog(t.owner, fn, LOG_INFO, "Erasing entire Flash");
        QuarnStatus s = STATUS_INVALID_HANDLE;  // no region of the flash region table
        // Only entries of class REGION_TABLE are erased. The first failure stops the walk, leaving
        // earlier regions erased and later ones untouched.
        for (const Region* r = t.owner->regionList; r != nullptr; r = r->next) {
            if (r->regionClass != REGION_TABLE) continue;
            s = eraseOne(*r);
            if (s != STATUS_SUCCESS) break;
        }
        return s;
    }
    // The whole-flash class was handled above and never gets here; this check is for requests that
    // name a single region.
    if (!ial_shared::regionErasable(region.regionClass)) {
        tcpLog(t.owner, fn, LOG_ERROR, "Region class %u cannot be erased **** FAILED ****", region.regionClass);
        return STATUS_INVALID_ARGUMENT;
    }
    return eraseOne(region);
}

}  // namespace ial_tcp
