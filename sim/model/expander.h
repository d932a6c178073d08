// The running firmware of an emulated expander, independent of the transport
// that carries its commands: the in-band enclosure device, the Ethernet
// management door and the consoles all hand it the same 10-byte buffer
// command blocks (READ BUFFER 0x3C, WRITE BUFFER 0x3B) and get the same
// answers.
//
// Buffers, by mode (CDB byte 1) and buffer ID (byte 2):
//   mode 1, 0xC0-0xC2  memory and registers: bytes 3-6 chip address, 7-8
//                      length. 0xC0 moves the data in naturally aligned
//                      accesses of up to 4 bytes, 0xC1 in 2-byte and 0xC2 in
//                      4-byte accesses (address and length must be aligned).
//   mode 1, 0xE6       manufacturing pages: bytes 3-4 page ID, 5-6 length. A
//                      page reads as its length, ID and data (the 8-byte page
//                      header without marker, checksum and fill); a write of
//                      the same form replaces or adds the page.
//   mode 1, 0xE9       reset requests (write, offset 0, 3 bytes): 00 00 00
//                      chip reset, 01 00 01 watchdog reset.
//   The management port sends 0xE6 and 0xE9 in mode 2 with a 24-bit offset
//   (the page ID) and length; the firmware takes that form as well.
//   mode 2 (data) / 3 (descriptor: 4 bytes, offset boundary and 24-bit
//   big-endian capacity), bytes 3-5 offset, 6-8 length:
//     0x00, 0xE0  the whole flash (read only)
//     0x80 + i    flash region i of the flash region table
//     0xE1        active firmware: the region the firmware booted from
//     0xE2        backup firmware: the region that receives firmware updates
//     0xE3, 0xE4  active manufacturing and configuration regions
//     0xE5        log entries (64 bytes each); a write at offset 0 clears the log
//     0xE7        trace buffer (read only)
//     0xEA        the log as text (read only)
//     0xEB        erases the backup firmware region (the erase request
//                 below, nothing else)
// Flash regions are written the way NOR flash takes data: a write programs
// exactly the bytes it carries (a cell keeps the bits it has cleared; one
// that needed a bit set answers MEDIUM ERROR), and nothing is erased on the
// firmware's own initiative. Only the erase request erases: a WRITE BUFFER
// in data mode of exactly 12 bytes of 0xFF at offset 0 to a region buffer
// (0x80 + i, 0xE3, 0xE4), or to 0xEB for the backup firmware region (0xE2
// itself takes those bytes as data; so does 0xE1, the running firmware).
// 0xEB refuses anything but that request.
//
// Update number: when the header of a firmware image is programmed at
// offset 0 of a firmware region and the image leaves header word 28 at 0,
// the firmware programs its update number there (one above the highest in
// flash) instead; an image that uses the word keeps it as sent. The host
// leaves bytes 28 to 31 out of its read-back comparison for this reason.
//
// Booting: the flash header at offset 0 gives the flash region table. Of the
// firmware regions (type codes 0 to 2) that hold a bootable image (see
// bootableUpdateNumber), the one with the highest update number starts (the
// lowest entry on a tie); the first other firmware region (type 1 or 2
// before type 0) becomes the backup region. So a firmware downloaded into
// the backup region runs after the next reset, and the image it replaced
// becomes the backup; a broken newest image (a write cut off, for one) falls
// back to the older one. Without a valid header nothing boots.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/model/chip.h"
#include "sim/model/commandOutcome.h"
#include "sim/model/flashLayout.h"
#include "sim/model/norFlash.h"

namespace sim {

struct ExpanderConfig {
    ChipIdentity identity;
    // True: a firmware loaded into RAM runs at power-on whatever the flash
    // holds; it is lost at the next reset, after which only a bootable image
    // in flash brings the firmware up.
    bool firmwareInRam = false;
    std::array<uint8_t, 4> dhcpAddress{0, 0, 0, 0};  // address a DHCP server hands out
    std::string vendor = "TRIVSIM";
    std::string serial;
    std::string traceKind = "standard";  // what the trace buffer holds (sim/model/firmwareTrace.h)
};

// The Ethernet settings the firmware works with, from its manufacturing pages.
struct EthernetSettings {
    std::array<uint8_t, 4> ip{};
    std::array<uint8_t, 4> mask{};
    std::array<uint8_t, 4> gateway{};
    bool dhcp = false;
    std::optional<std::array<uint8_t, 6>> mac;
    // The address in use: the DHCP one when DHCP is on.
    std::array<uint8_t, 4> current{};
};

class Expander {
public:
    Expander(const ExpanderConfig& config, std::unique_ptr<NorFlash> flash);
    ~Expander();
    Expander(const Expander&) = delete;
    Expander& operator=(const Expander&) = delete;

    // One READ BUFFER or WRITE BUFFER. `dataOut` is what the initiator sent;
    // a read answers at most the CDB's allocation length. When the firmware
    // is not running nothing answers (CommandOutcome::noResponse).
    CommandOutcome bufferCommand(std::span<const uint8_t> cdb, std::span<const uint8_t> dataOut);

    bool running() const { return running_; }
    // Counts boots (power-on is 1); a transport that reports resets to its
    // initiators compares it with the count it saw last.
    uint64_t bootCount() const { return bootCount_; }

    const ExpanderConfig& config() const { return config_; }
    Chip& chip() { return *chip_; }
    NorFlash& flash() { return *flash_; }
    const FlashLayout& layout() const { return layout_; }

    // Version of the running firmware image ("0102" style, 4 characters).
    std::string revisionText() const;
    // Data of an intact manufacturing page of the active manufacturing region.
    std::optional<std::vector<uint8_t>> manufacturingPage(uint16_t id) const;
    // Ethernet settings, or nothing when the Ethernet page is missing.
    std::optional<EthernetSettings> ethernet() const;

    // A reset as the chip's reset line does it: the firmware restarts.
    void reset();

    // Acts on what register writes did to the chip (reset, processor stop or
    // start). Buffer commands do this themselves; a peer that writes the bus
    // directly (a debug monitor) calls it after its accesses.
    void applyChipEvents();

    // The watchdog counts one count a microsecond on the flash part's clock
    // (the served program's clock) from the write that enabled it; the chip
    // resets once the count has run out. A count shorter than a millisecond
    // (the firmware's own reset request) resets as soon as the command that
    // set it has been answered. A peer checks the watchdog before each
    // access; buffer commands do it themselves.
    void runWatchdog();

    // Something other than the firmware that the processor may run when it
    // starts again (a program a debug monitor loaded into internal RAM): the
    // hook sees every restart and returns true when it took the processor,
    // so the firmware stays down until the next reset.
    void setProcessorStartHook(std::function<bool()> hook) { startHook_ = std::move(hook); }

    // SAS address of the SSP target port through which the firmware serves
    // commands next to the expander itself: the expander's address with the
    // low six bits 0x3E (0x3D when that is the expander's own).
    uint64_t sspTargetAddress() const;

private:
    struct Buffer;
    void boot();
    CommandOutcome dispatch(std::span<const uint8_t> cdb, std::span<const uint8_t> dataOut);
    CommandOutcome memoryAccess(bool write, std::span<const uint8_t> cdb, std::span<const uint8_t> dataOut);
    CommandOutcome pageAccess(bool write, std::span<const uint8_t> cdb, std::span<const uint8_t> dataOut);
    CommandOutcome resetRequest(bool write, std::span<const uint8_t> cdb, std::span<const uint8_t> dataOut);
    CommandOutcome dataBuffer(bool write, uint8_t mode, std::span<const uint8_t> cdb,
                              std::span<const uint8_t> dataOut);
    std::optional<Buffer> findBuffer(uint8_t id) const;
    CommandOutcome writeRegion(std::size_t index, uint32_t offset, std::span<const uint8_t> data);
    CommandOutcome eraseRegion(std::size_t index);
    CommandOutcome writeLog(uint32_t offset);
    std::span<const uint8_t> regionBytes(std::size_t index) const;
    std::span<const uint8_t> runningImageHeader() const;
    std::vector<uint8_t> logEntries() const;
    std::vector<uint8_t> logText() const;
    std::vector<uint8_t> traceBuffer() const;
    NorFlash::Result eraseBytes(uint32_t offset, uint32_t length);
    uint32_t nextUpdateStamp() const;

    ExpanderConfig config_;
    std::unique_ptr<NorFlash> flash_;
    std::unique_ptr<Chip> chip_;
    FlashLayout layout_;
    bool running_ = false;
    std::optional<std::size_t> activeFirmware_;  // the region the firmware booted from
    std::optional<std::size_t> backupFirmware_;  // the region that takes the next update
    bool ramFirmware_ = false;
    uint64_t bootCount_ = 0;
    std::optional<uint64_t> watchdogDueUs_;  // when an enabled watchdog resets the chip
    std::function<bool()> startHook_;
};

}  // namespace sim
