/*
 * Runs the buffer commands of a modelled expander against its chip and NOR flash. bufferCommand
 * lets a due watchdog fire, dispatch picks a handler by mode and buffer ID, and applyChipEvents
 * acts on chip events once the handler has built its outcome. boot works out the region layout and
 * the active and backup firmware regions; handlers use that stored result until the next boot,
 * even after the flash header or table has been rewritten. Region contents are read from flash at
 * each use. Every erase goes through eraseBytes, which keeps neighbouring data in shared blocks.
 */
#include "sim/model/expander.h"

#include <algorithm>
#include <cstdio>

#include "sim/model/mfgPages.h"
#include "sim/model/byteOrder.h"
#include "sim/model/imageBuilder.h"
#include "sim/model/firmwareLog.h"
#include "sim/model/firmwareTrace.h"

namespace sim {

namespace {

constexpr uint8_t kOpWriteBuffer = 0x3B;
constexpr uint8_t kOpReadBuffer = 0x3C;
constexpr uint8_t kModeVendor = 0x01;
constexpr uint8_t kModeData = 0x02;
constexpr uint8_t kModeDescriptor = 0x03;

constexpr uint8_t kBufferWholeFlash = 0x00;
constexpr uint8_t kBufferRegionFirst = 0x80;
constexpr uint8_t kBufferMemory = 0xC0;
constexpr uint8_t kBufferMemory16 = 0xC1;
constexpr uint8_t kBufferMemory32 = 0xC2;
constexpr uint8_t kBufferFirmwareFlash = 0xE0;
constexpr uint8_t kBufferActiveFirmware = 0xE1;
constexpr uint8_t kBufferBackupFirmware = 0xE2;
constexpr uint8_t kBufferManufacturing = 0xE3;
constexpr uint8_t kBufferConfiguration = 0xE4;
constexpr uint8_t kBufferLog = 0xE5;
constexpr uint8_t kBufferPages = 0xE6;
constexpr uint8_t kBufferTrace = 0xE7;
constexpr uint8_t kBufferReset = 0xE9;
constexpr uint8_t kBufferLogText = 0xEA;
constexpr uint8_t kBufferEraseBackup = 0xEB;
constexpr uint32_t kP2hMailbox = 0x42400010;
constexpr uint32_t kConsoleReadyMark = '>';

// The argument is the CDB byte that the sense data points at. For a field of several bytes callers
// pass its first one, such as 3 for the offset or address.
CommandOutcome illegalCdb(uint16_t byte) {
    return CommandOutcome::check(SenseKey::IllegalRequest, kInvalidFieldInCdb, FieldPointer{true, byte, {}});
}
CommandOutcome illegalParameter(uint16_t byte) {
    return CommandOutcome::check(SenseKey::IllegalRequest, kInvalidFieldInParameterList,
                                 FieldPointer{false, byte, {}});
}
// Points into the CDB rather than the data, because its length field is what disagrees with the
// bytes sent: byte 7 for memory accesses, 5 for pages, 6 for the 24-bit layout.
CommandOutcome lengthMismatch(uint16_t lengthByte) {
    return CommandOutcome::check(SenseKey::IllegalRequest, kParameterListLengthError,
                                 FieldPointer{true, lengthByte, {}});
}
// Call this only with a failed result, since Ok would also come out as a hardware error.
CommandOutcome flashFailure(NorFlash::Result r) {
    if (r == NorFlash::Result::ProgramMismatch) return CommandOutcome::check(SenseKey::MediumError, kWriteError);
    return CommandOutcome::check(SenseKey::HardwareError, kInternalTargetFailure);
}

// The erase request: exactly 12 bytes of 0xFF at offset 0.
constexpr std::size_t kEraseRequestBytes = 12;
// Both conditions must hold exactly: 11 or 13 bytes of 0xFF, or 12 at another offset, are ordinary
// data to a region buffer.
bool isEraseRequest(uint32_t offset, std::span<const uint8_t> data) {
    return offset == 0 && data.size() == kEraseRequestBytes &&
           std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0xFF; });
}

// The largest naturally aligned access that fits.
uint8_t naturalWidth(uint32_t address, uint32_t remaining) {
    // Seven bytes from 0x1001 are split into one byte at 0x1001, two at 0x1002 and four at 0x1004.
    if (address % 4 == 0 && remaining >= 4) return 4;
    if (address % 2 == 0 && remaining >= 2) return 2;
    return 1;
}

}  // namespace

// What findBuffer resolves a buffer ID to, made afresh for each command. The region index refers
// to layout_.regions and means nothing for the Flash and Trace kinds.
struct Expander::Buffer {
    enum class Kind { Flash, Region, LogEntries, LogText, Trace, EraseBackup } kind;
    std::size_t region = 0;
    // The erase request through this buffer erases its region (the backup
    // firmware region has an erase buffer of its own instead).
    bool erasable = false;
};

Expander::Expander(const ExpanderConfig& config, std::unique_ptr<NorFlash> flash)
    : config_(config), flash_(std::move(flash)) {
    // flash_ has to be set before this, as the chip is built on it. The members are declared in
    // that order too, so the chip is destroyed before the flash.
    chip_ = std::make_unique<Chip>(config_.identity, *flash_);
    // Must precede boot(), which reads the flag to decide whether firmware runs when no flash
    // image is bootable.
    ramFirmware_ = config_.firmwareInRam;
    boot();
}

Expander::~Expander() = default;

// Shared by power-on and reset. It leaves ramFirmware_ and the watchdog deadline alone, so reset()
// has to clear those first.
void Expander::boot() {
    chip_->reset();
    layout_ = readFlashLayout(*flash_);
    activeFirmware_.reset();
    backupFirmware_.reset();
    uint32_t newest = 0;
    for (std::size_t i = 0; layout_.headerValid && i < layout_.regions.size(); ++i) {
        // A region shorter than an image header can never become active, which lets
        // runningImageHeader take a full header from the active region without checking.
        if (!layout_.isFirmwareRegion(i) || layout_.regions[i].size < image::kHeaderSize) continue;
        const std::optional<uint32_t> stamp = bootableUpdateNumber(regionBytes(i));
        if (!stamp) continue;
        // The first bootable image is taken even if its number is 0. With numbers 0, 5 and 5 in
        // entries 0, 1 and 2, entry 1 replaces entry 0 and the strict comparison keeps entry 2
        // from replacing it.
        if (!activeFirmware_ || *stamp > newest) {
            activeFirmware_ = i;
            newest = *stamp;
        }
    }
    // Without a region table the firmware knows no place for an update.
    for (int pass = 0; layout_.tableRead && pass < 2 && !backupFirmware_; ++pass) {
        // Each pass walks the whole table, so a preferred type late in the table still wins over a
        // boot firmware region near its start.
        for (std::size_t i = 0; i < layout_.regions.size() && !backupFirmware_; ++i) {
            const FlashRegionInfo& r = layout_.regions[i];
            const bool wanted = pass == 0 ? (r.typeCode == image::kTypeBackupFirmware || r.typeCode == image::kTypeFirmware)
                                          : r.typeCode == image::kTypeBootFirmware;
            // The region need not hold a bootable image, so a blank one qualifies. An empty
            // activeFirmware_ differs from every index, so a backup region is found even when
            // nothing in flash boots.
            if (wanted && r.size > 0 && activeFirmware_ != i) backupFirmware_ = i;
        }
    }
    // Firmware in RAM can run while activeFirmware_ is empty, so code that uses the active region
    // must test it even when running_ is true.
    running_ = activeFirmware_.has_value() || ramFirmware_;
    // A running firmware marks its console as available in the P2H mailbox
    // (the chip's reset cleared it), as a debug monitor checks before it
    // hands the line over.
    if (running_) chip_->bus().write(kP2hMailbox, 4, kConsoleReadyMark);
    // Counted whether or not firmware came up, so a reset into a dead expander still shows.
    ++bootCount_;
}

void Expander::reset() {
    // A firmware loaded into RAM does not survive a reset.
    ramFirmware_ = false;
    // A deadline left standing would reset the chip a second time at the next runWatchdog.
    watchdogDueUs_.reset();
    boot();
}

// Nothing fires on its own: the reset, and the new boot count, appear at the first call at or
// after the deadline.
void Expander::runWatchdog() {
    if (watchdogDueUs_ && flash_->nowUs() >= *watchdogDueUs_) reset();
}

void Expander::applyChipEvents() {
    constexpr uint32_t kImmediateCounts = 1000;
    for (ChipEvent e : chip_->takeEvents()) {
        switch (e) {
            case ChipEvent::WatchdogReset:
                // A count of 5000 set at clock 100000 is due at 105000, and the remaining events
                // are still handled. A count of 999 falls through to an immediate reset.
                if (chip_->watchdogCount() >= kImmediateCounts) {
                    watchdogDueUs_ = flash_->nowUs() + chip_->watchdogCount();
                    break;
                }
                [[fallthrough]];
            case ChipEvent::ChipReset:
                reset();
                return;  // the reset discards whatever else was pending
            case ChipEvent::ProcessorStopped:
                // Only the running flag drops. The layout and the active region stay, so a later
                // start can resume the firmware without a boot, and bootCount_ does not change.
                running_ = false;
                break;
            case ChipEvent::ProcessorStarted: {
                // The hook is asked first, even if no firmware could run. When it takes the
                // processor, running_ stays false and buffer commands go unanswered.
                const bool ramProgram = startHook_ && startHook_();
                running_ = !ramProgram && (activeFirmware_.has_value() || ramFirmware_);
                break;
            }
        }
    }
}

uint64_t Expander::sspTargetAddress() const {
    const uint64_t sas = config_.identity.sasAddress;
    // An address ending in 0x7F gives 0x7E, since the bits above the low six are kept. One that
    // already ends in 0x7E gives 0x7D, so the two never coincide.
    const uint64_t sspt = (sas & ~uint64_t{0x3F}) | 0x3E;
    return sspt == sas ? sspt - 1 : sspt;
}

// Returns a view into the flash, not a copy: anything needed after an erase must be copied out
// beforehand. An index outside the table throws.
std::span<const uint8_t> Expander::regionBytes(std::size_t index) const {
    const FlashRegionInfo& r = layout_.regions.at(index);
    return flash_->contents().subspan(r.offset, r.size);
}

CommandOutcome Expander::bufferCommand(std::span<const uint8_t> cdb, std::span<const uint8_t> dataOut) {
    // This comes before the running_ test because a due reset can bring firmware up or take it
    // down, and this command must meet the state after it.
    runWatchdog();
    if (!running_) return CommandOutcome::silent();
    CommandOutcome outcome;
    // The handlers index the CDB up to byte 9 without checks of their own, so shorter blocks must
    // stop here.
    if (cdb.size() < 10) {
        outcome = illegalCdb(0);
    } else if (cdb[0] != kOpReadBuffer && cdb[0] != kOpWriteBuffer) {
        outcome = CommandOutcome::check(SenseKey::IllegalRequest, kInvalidOpcode, FieldPointer{true, 0, {}});
    } else {
        outcome = dispatch(cdb, dataOut);
    }
    // The answer goes out before a reset or stop the command caused takes effect.
    applyChipEvents();
    return outcome;
}

CommandOutcome Expander::dispatch(std::span<const uint8_t> cdb, std::span<const uint8_t> dataOut) {
    const bool write = cdb[0] == kOpWriteBuffer;
    // The mode is the low five bits; the upper three are ignored.
    const uint8_t mode = cdb[1] & 0x1F;
    const uint8_t id = cdb[2];
    switch (mode) {
        case kModeVendor:
            if (id == kBufferMemory || id == kBufferMemory16 || id == kBufferMemory32)
                return memoryAccess(write, cdb, dataOut);
            if (id == kBufferPages) return pageAccess(write, cdb, dataOut);
            if (id == kBufferReset) return resetRequest(write, cdb, dataOut);
            return illegalCdb(2);
        case kModeData:
            // The management port's request blocks carry the reset and page
            // buffers in the data-mode layout: 24-bit offset and length.
            if (id == kBufferReset) return resetRequest(write, cdb, dataOut);
            if (id == kBufferPages) {
                const uint32_t page = getBe24(cdb, 3);
                const uint32_t length = getBe24(cdb, 6);
                // The rewritten block has only 16 bits for the page ID and for the length. Without
                // these two checks page 0x010002 would be cut down to page 0x0002.
                if (page > 0xFFFF) return illegalCdb(3);
                if (length > 0xFFFF) return illegalCdb(6);
                // Page 0x0104 with length 0x40 becomes 01 04 in bytes 3 and 4 and 00 40 in bytes 5
                // and 6, the layout pageAccess reads.
                const uint8_t vendor[10] = {cdb[0], kModeVendor, kBufferPages, static_cast<uint8_t>(page >> 8),
                                            static_cast<uint8_t>(page), static_cast<uint8_t>(length >> 8),
                                            static_cast<uint8_t>(length), 0, 0, cdb[9]};
                return pageAccess(write, vendor, dataOut);
            }
            return dataBuffer(write, mode, cdb, dataOut);
        case kModeDescriptor:
            return dataBuffer(write, mode, cdb, dataOut);
        default:
            return illegalCdb(1);
    }
}

CommandOutcome Expander::memoryAccess(bool write, std::span<const uint8_t> cdb, std::span<const uint8_t> dataOut) {
    const uint8_t id = cdb[2];
    const uint32_t address = getBe32(cdb, 3);
    const uint32_t length = getBe16(cdb, 7);
    // Zero means no fixed width: each step then takes the widest aligned access that fits.
    const uint8_t unit = id == kBufferMemory32 ? 4 : id == kBufferMemory16 ? 2 : 0;
    if (write && dataOut.size() != length) return lengthMismatch(7);
    // An empty access succeeds before the address is looked at, so it is good even for an unmapped
    // or unaligned address.
    if (length == 0) return CommandOutcome::good();
    // Added in 64 bits so the sum cannot wrap: four bytes at 0xFFFFFFFC end exactly at the limit
    // and pass, five are refused.
    if (static_cast<uint64_t>(address) + length > 0x100000000ULL) return illegalCdb(7);
    if (unit && address % unit != 0) return illegalCdb(3);
    if (unit && length % unit != 0) return illegalCdb(7);
    if (!chip_->bus().mapped(address, length)) return illegalCdb(3);

    MemoryBus& bus = chip_->bus();
    std::vector<uint8_t> data;
    if (!write) data.reserve(length);
    for (uint32_t done = 0; done < length;) {
        const uint32_t at = address + done;
        const uint8_t width = unit ? unit : naturalWidth(at, length - done);
        if (write) {
            uint32_t value = 0;
            // The first byte goes to the lowest bits: 78 56 34 12 is written as 0x12345678. Reads
            // take values apart in the same order.
            for (uint8_t i = 0; i < width; ++i) value |= static_cast<uint32_t>(dataOut[done + i]) << (8 * i);
            // Accesses before a refused one have happened, as on a real bus.
            if (!bus.write(at, width, value)) return illegalCdb(3);
        } else {
            uint32_t value = 0;
            // A refusal part way drops the bytes collected so far, although those bus reads have
            // already taken place.
            if (!bus.read(at, width, value)) return illegalCdb(3);
            for (uint8_t i = 0; i < width; ++i) data.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
        done += width;
    }
    return CommandOutcome::good(std::move(data));
}

// A read returns one page; a write rebuilds the whole page image in memory, then erases the
// manufacturing region and programs it. Each check on the request and the old pages comes before
// the erase, so a refused write leaves the flash as it was.
CommandOutcome Expander::pageAccess(bool write, std::span<const uint8_t> cdb, std::span<const uint8_t> dataOut) {
    const uint16_t pageId = getBe16(cdb, 3);
    const uint16_t length = getBe16(cdb, 5);
    if (!pages::usableId(pageId)) return illegalCdb(3);
    if (!layout_.manufacturing) return illegalCdb(2);
    const std::size_t region = *layout_.manufacturing;
    std::span<const uint8_t> image = regionBytes(region);

    if (!write) {
        auto page = pages::pageById(image, pageId);
        if (!page || !page->sound()) return illegalCdb(3);
        std::vector<uint8_t> out(4 + page->data.size());
        setLe16(out, 0, page->length);
        setLe16(out, 2, page->id);
        std::copy(page->data.begin(), page->data.end(), out.begin() + 4);
        // Cutting to the allocation length is not an error: a length of 4 fetches just the length
        // and ID words.
        if (out.size() > length) out.resize(length);
        return CommandOutcome::good(std::move(out));
    }

    if (dataOut.size() != length) return lengthMismatch(5);
    // The length word counts its own four bytes of length and ID. Twelve data bytes are sent as 16
    // bytes starting 10 00, with 16 in the CDB too. Testing for less than 4 first keeps the word
    // read inside the data.
    if (length < 4 || getLe16(dataOut, 0) != length || length % 4 != 0) return illegalParameter(0);
    if (getLe16(dataOut, 2) != pageId) return illegalParameter(2);
    if (!pages::startsWithImageHeader(image)) return illegalCdb(2);

    // Rebuild the image with the page replaced (or added at the end).
    pages::PageWriter writer;
    const pages::PageList present = pages::readPages(image);
    bool replaced = false;
    std::span<const uint8_t> newData = dataOut.subspan(4);
    for (const pages::Page& page : present.pages) {
        if (!page.sound()) return CommandOutcome::check(SenseKey::MediumError, kUnrecoveredReadError);
        // Only the first page with this ID takes the new data; a later page with the same ID is
        // copied unchanged.
        const bool target = page.id == pageId && !replaced;
        if (!writer.add(page.id, target ? newData : page.data)) return illegalParameter(0);
        replaced = replaced || target;
    }
    if (!present.clean) return CommandOutcome::check(SenseKey::MediumError, kUnrecoveredReadError);
    if (!replaced && !writer.add(pageId, newData)) return illegalParameter(0);
    std::vector<uint8_t> rebuilt = writer.take();
    // Has to be tested before the erase, while the old pages are still in flash.
    if (rebuilt.size() > image.size()) return illegalParameter(0);

    const FlashRegionInfo r = layout_.regions[region];
    // The whole region is erased, not just the length of the new image, so nothing of a longer old
    // image remains behind a shorter one.
    if (auto e = eraseBytes(r.offset, r.size); e != NorFlash::Result::Ok) return flashFailure(e);
    if (auto p = flash_->programBytes(r.offset, rebuilt); p != NorFlash::Result::Ok) return flashFailure(p);
    return CommandOutcome::good();
}

// Offset and length sit in the same CDB bytes in both modes, so dispatch passes the block on as it
// is, unlike page requests.
CommandOutcome Expander::resetRequest(bool write, std::span<const uint8_t> cdb, std::span<const uint8_t> dataOut) {
    if (!write) return illegalCdb(2);
    const uint32_t offset = getBe24(cdb, 3);
    const uint32_t length = getBe24(cdb, 6);
    if (offset != 0) return illegalCdb(3);
    if (dataOut.size() != length) return lengthMismatch(6);
    // Together with the size check above, this guarantees the three bytes indexed below.
    if (length != 3) return illegalCdb(6);
    // The request goes to the chip's own reset and watchdog registers, so the
    // reset follows once this command has been answered.
    MemoryBus& bus = chip_->bus();
    if (dataOut[0] == 0x00 && dataOut[1] == 0x00 && dataOut[2] == 0x00) {
        bus.write(0xC3800200, 4, chip_->description().chipResetKey);
    } else if (dataOut[0] == 0x01 && dataOut[1] == 0x00 && dataOut[2] == 0x01) {
        bus.write(0x42000000, 4, 0x80000001);
    } else {
        return illegalParameter(0);
    }
    return CommandOutcome::good();
}

std::optional<Expander::Buffer> Expander::findBuffer(uint8_t id) const {
    using Kind = Buffer::Kind;
    auto region = [&](std::optional<std::size_t> index, bool erasable) -> std::optional<Buffer> {
        // An entry of size zero counts as absent, like an index beyond the table, so callers get a
        // region with at least one byte.
        if (!index || *index >= layout_.regions.size() || layout_.regions[*index].size == 0) return std::nullopt;
        return Buffer{Kind::Region, *index, erasable};
    };
    if (id == kBufferWholeFlash || id == kBufferFirmwareFlash) return Buffer{Kind::Flash, 0};
    // 0x82 is table entry 2. This path gives the raw region whatever its type: the log region read
    // this way shows its flash bytes, while 0xE5 and 0xEA serve processed forms.
    if (id >= kBufferRegionFirst && id < kBufferRegionFirst + image::kMaxTableEntries)
        return region(static_cast<std::size_t>(id - kBufferRegionFirst), true);
    switch (id) {
        case kBufferActiveFirmware:
            return region(activeFirmware_, false);
        case kBufferBackupFirmware:
            return region(backupFirmware_, false);
        case kBufferManufacturing:
            return region(layout_.manufacturing, true);
        case kBufferConfiguration:
            return region(layout_.configuration, true);
        case kBufferLog:
            // region() only answers whether the log exists here; its result is replaced by a
            // buffer of another kind. The dereferences of layout_.log in writeLog, logEntries and
            // logText rely on this test.
            return region(layout_.log, false) ? std::optional<Buffer>(Buffer{Kind::LogEntries, *layout_.log})
                                              : std::nullopt;
        case kBufferLogText:
            return region(layout_.log, false) ? std::optional<Buffer>(Buffer{Kind::LogText, *layout_.log})
                                              : std::nullopt;
        case kBufferTrace:
            return Buffer{Kind::Trace, 0};
        case kBufferEraseBackup:
            return region(backupFirmware_, false)
                       ? std::optional<Buffer>(Buffer{Kind::EraseBackup, *backupFirmware_, true})
                       : std::nullopt;
        default:
            return std::nullopt;
    }
}

CommandOutcome Expander::dataBuffer(bool write, uint8_t mode, std::span<const uint8_t> cdb,
                                    std::span<const uint8_t> dataOut) {
    using Kind = Buffer::Kind;
    const uint32_t offset = getBe24(cdb, 3);
    const uint32_t length = getBe24(cdb, 6);
    auto buffer = findBuffer(cdb[2]);
    if (!buffer) return illegalCdb(2);

    if (write) {
        if (mode != kModeData) return illegalCdb(1);
        if (dataOut.size() != length) return lengthMismatch(6);
        switch (buffer->kind) {
            case Kind::Region:
                if (buffer->erasable && isEraseRequest(offset, dataOut)) return eraseRegion(buffer->region);
                return writeRegion(buffer->region, offset, dataOut);
            case Kind::LogEntries:
                // An empty write leaves the log alone and succeeds at any offset; one or more
                // bytes at offset 0 clear it, whatever they hold.
                if (length == 0) return CommandOutcome::good();
                return writeLog(offset);
            case Kind::EraseBackup:
                // This buffer takes the erase request and nothing else.
                if (offset != 0) return illegalCdb(3);
                // The parts of the erase request are tested one by one so that the sense data
                // names the field at fault. Once offset and length fit, only a byte other than
                // 0xFF can fail the last test.
                if (length != kEraseRequestBytes) return illegalCdb(6);
                if (!isEraseRequest(offset, dataOut)) return illegalParameter(0);
                return eraseRegion(buffer->region);
            default:
                return illegalCdb(2);  // read-only buffer
        }
    }

    if (buffer->kind == Kind::EraseBackup) return illegalCdb(2);
    // Owns the bytes that content views for the generated kinds, so it must live until the answer
    // has been copied out.
    std::vector<uint8_t> generated;
    std::span<const uint8_t> content;
    switch (buffer->kind) {
        case Kind::Flash:
            content = flash_->contents();
            break;
        case Kind::Region:
            content = regionBytes(buffer->region);
            break;
        case Kind::LogEntries:
            generated = logEntries();
            content = generated;
            break;
        case Kind::LogText:
            generated = logText();
            content = generated;
            break;
        case Kind::Trace:
            generated = traceBuffer();
            content = generated;
            break;
        case Kind::EraseBackup:
            break;
    }
    if (mode == kModeDescriptor) {
        // Offset boundary 0 (any byte offset), then the capacity.
        std::vector<uint8_t> d(4, 0);
        // The field has 24 bits, so a flash of 0x1000000 bytes is reported as 0xFFFFFF, while
        // 0x800000 gives 00 80 00 00. The CDB offset plays no part in this mode.
        setBe24(d, 1, static_cast<uint32_t>(std::min<std::size_t>(content.size(), 0xFFFFFF)));
        d.resize(std::min<uint32_t>(length, 4));
        return CommandOutcome::good(std::move(d));
    }
    // An offset equal to the size is accepted and returns no data. Refusing larger ones keeps the
    // subtraction below from wrapping.
    if (offset > content.size()) return illegalCdb(3);
    // With 256 bytes of content, 64 bytes asked for at offset 240 return the last 16.
    const std::size_t n = std::min<std::size_t>(length, content.size() - offset);
    return CommandOutcome::good(std::vector<uint8_t>(content.begin() + offset, content.begin() + offset + n));
}

NorFlash::Result Expander::eraseBytes(uint32_t offset, uint32_t length) {
    // The flash erases whole blocks: keep what lies outside the range in the
    // first and last block and put it back afterwards.
    if (length == 0) return NorFlash::Result::Ok;
    const uint32_t bs = flash_->blockSize();
    // With blocks of 0x1000, erasing 0x1000 bytes at 0x1800 covers blocks 0x1000 to 0x3000, and
    // the 0x800 bytes at each end are saved and programmed back.
    const uint32_t first = offset / bs * bs;
    const uint64_t end = static_cast<uint64_t>(offset) + length;
    // Rounding up is done in 64 bits so it cannot wrap, then held to the flash size.
    const uint32_t last = static_cast<uint32_t>(std::min<uint64_t>((end + bs - 1) / bs * bs, flash_->size()));
    std::span<const uint8_t> cells = flash_->contents();
    // Copied into vectors because cells is a view of the flash that is about to be erased.
    std::vector<uint8_t> head(cells.begin() + first, cells.begin() + offset);
    std::vector<uint8_t> tail(cells.begin() + static_cast<std::ptrdiff_t>(end), cells.begin() + last);
    if (auto r = flash_->eraseRange(first, last - first); r != NorFlash::Result::Ok) return r;
    if (!head.empty()) {
        if (auto r = flash_->programBytes(first, head); r != NorFlash::Result::Ok) return r;
    }
    if (!tail.empty()) {
        if (auto r = flash_->programBytes(static_cast<uint32_t>(end), tail); r != NorFlash::Result::Ok) return r;
    }
    return NorFlash::Result::Ok;
}

// Reads the images as they are in flash now, not as they were at boot. Images numbered 3 and 7
// give 8; with no bootable image the result is 1. Images that cannot boot do not count.
uint32_t Expander::nextUpdateStamp() const {
    uint32_t highest = 0;
    for (std::size_t i = 0; i < layout_.regions.size(); ++i) {
        if (!layout_.isFirmwareRegion(i) || layout_.regions[i].size < image::kHeaderSize) continue;
        if (const auto stamp = bootableUpdateNumber(regionBytes(i))) highest = std::max(highest, *stamp);
    }
    return highest + 1;
}

CommandOutcome Expander::writeRegion(std::size_t index, uint32_t offset, std::span<const uint8_t> data) {
    const FlashRegionInfo r = layout_.regions[index];
    if (offset > r.size) return illegalCdb(3);
    // The offset check above must come first, or this subtraction could wrap and let an oversized
    // write through.
    if (data.size() > r.size - offset) return illegalCdb(6);
    if (data.empty()) return CommandOutcome::good();
    std::vector<uint8_t> bytes(data.begin(), data.end());
    // The header of a firmware image that leaves its update word 0 gets the
    // firmware's update number there; the number continues the sequence of
    // every image in flash, the one being replaced included.
    const bool header = offset == 0 && layout_.isFirmwareRegion(index) && image::hasSignatures(bytes);
    // Only the piece that starts at offset 0 can be changed, and the change is made in the local
    // copy. An image sent in several writes gets its number with the first; later pieces go in as
    // sent.
    if (header && getLe32(bytes, image::kOffUpdateStamp) == 0)
        setLe32(bytes, image::kOffUpdateStamp, nextUpdateStamp());
    if (auto p = flash_->programBytes(r.offset + offset, bytes); p != NorFlash::Result::Ok) return flashFailure(p);
    return CommandOutcome::good();
}

CommandOutcome Expander::eraseRegion(std::size_t index) {
    const FlashRegionInfo r = layout_.regions[index];
    if (auto e = eraseBytes(r.offset, r.size); e != NorFlash::Result::Ok) return flashFailure(e);
    return CommandOutcome::good();
}

CommandOutcome Expander::writeLog(uint32_t offset) {
    // The firmware clears its log and starts a new one.
    if (offset != 0) return illegalCdb(3);
    const FlashRegionInfo r = layout_.regions[*layout_.log];
    if (auto e = eraseBytes(r.offset, r.size); e != NorFlash::Result::Ok) return flashFailure(e);
    std::vector<uint8_t> head = image::buildLog(0);
    // A region too small for the opening of a log is simply left erased, and the clear still
    // succeeds.
    if (head.size() > r.size) return CommandOutcome::good();
    if (auto p = flash_->programBytes(r.offset, head); p != NorFlash::Result::Ok) return flashFailure(p);
    return CommandOutcome::good();
}

std::vector<uint8_t> Expander::logEntries() const { return fwlog::servedEntries(regionBytes(*layout_.log)); }

std::vector<uint8_t> Expander::logText() const { return fwlog::servedText(regionBytes(*layout_.log)); }

std::vector<uint8_t> Expander::traceBuffer() const {
    fwtrace::TraceFacts facts;
    std::span<const uint8_t> header = runningImageHeader();
    // The four version bytes are stored lowest first in the header, so they are handed over in
    // reverse.
    if (!header.empty()) facts.version = {header[39], header[38], header[37], header[36]};
    // Firmware running from RAM with no active region reports region 0.
    facts.bootRegion = static_cast<uint32_t>(activeFirmware_.value_or(0));
    return fwtrace::buildTrace(config_.traceKind, facts);
}

std::span<const uint8_t> Expander::runningImageHeader() const {
    // A firmware loaded into RAM is taken to be the image at flash offset 0.
    if (activeFirmware_) return regionBytes(*activeFirmware_).first(image::kHeaderSize);
    if (layout_.headerValid) return flash_->contents().first(image::kHeaderSize);
    return {};
}

std::string Expander::revisionText() const {
    std::span<const uint8_t> h = runningImageHeader();
    if (h.empty()) return "0000";
    char text[16];
    // Header bytes 39 and 38 holding 1 and 2 give "0102". The remainder keeps each part to two
    // digits, so the text stays at four characters: 112 shows as 12.
    std::snprintf(text, sizeof text, "%02u%02u", static_cast<unsigned>(h[39] % 100), static_cast<unsigned>(h[38] % 100));
    return text;
}

// Returns a copy, so the data stays valid when a later page write erases the region. A missing
// page and a damaged one look the same to the caller.
std::optional<std::vector<uint8_t>> Expander::manufacturingPage(uint16_t id) const {
    if (!layout_.manufacturing) return std::nullopt;
    auto page = pages::pageById(regionBytes(*layout_.manufacturing), id);
    if (!page || !page->sound()) return std::nullopt;
    return std::vector<uint8_t>(page->data.begin(), page->data.end());
}

std::optional<EthernetSettings> Expander::ethernet() const {
    // The size limit adds 4 for the length and ID words that manufacturingPage leaves out, so 250
    // data bytes is the longest page accepted.
    auto page = manufacturingPage(image::kPageEthernet);
    // A page longer than 254 bytes is not one the firmware takes.
    if (!page || page->size() < image::kEthDataSize || page->size() + 4 > 254) return std::nullopt;
    EthernetSettings s;
    std::copy_n(page->begin() + image::kEthIp, 4, s.ip.begin());
    std::copy_n(page->begin() + image::kEthMask, 4, s.mask.begin());
    std::copy_n(page->begin() + image::kEthGateway, 4, s.gateway.begin());
    // Any nonzero word turns DHCP on. The stored address stays in ip either way; only current
    // switches.
    s.dhcp = getBe32(*page, image::kEthDhcp) != 0;
    s.current = s.dhcp ? config_.dhcpAddress : s.ip;
    // A missing or short MAC page leaves mac empty without losing the other settings.
    if (auto mac = manufacturingPage(image::kPageMac); mac && mac->size() >= 6) {
        std::array<uint8_t, 6> m{};
        std::copy_n(mac->begin(), 6, m.begin());
        s.mac = m;
    }
    return s;
}

}  // namespace sim
