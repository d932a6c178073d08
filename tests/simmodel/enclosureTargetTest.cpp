// The emulated expander's in-band personality, driven with command blocks
// built here byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "sim/model/imageBuilder.h"
#include "simTestSupport.h"

using simtest::Bytes;
using simtest::Device;
using simtest::expectSense;
using simtest::le32;
using simtest::memoryCdb;
using simtest::pageCdb;
using simtest::readBuffer;
using simtest::writeBuffer;
namespace img = sim::image;

namespace {

// Sense bytes 15 to 17 are the sense-key specific field: bit 7 of byte 15 says the pointer is
// valid, bit 6 that it points into the CDB rather than into the sent data, and bytes 16 and 17
// hold the byte index, high byte first. The masked value is therefore 0xC0 for a CDB error and
// 0x80 for a parameter data error. The length check ends this helper alone; the calling test goes
// on.
void expectFieldPointer(const sim::ScsiResult& r, bool inCdb, uint16_t byte) {
    ASSERT_GE(r.sense.size(), 18u);
    EXPECT_EQ(r.sense[15] & 0xC0, inCdb ? 0xC0 : 0x80);
    EXPECT_EQ((r.sense[16] << 8) | r.sense[17], byte);
}

std::string text(const Bytes& b, std::size_t at, std::size_t n) {
    return std::string(b.begin() + at, b.begin() + at + n);
}

// The SAS address of the target-port NAA designator, found as an initiator
// walks the page.
uint64_t targetPortAddress(const Bytes& page) {
    // The walk stops at the shorter of the bytes received and the page's own length, because a
    // small allocation length can cut the answer below what its header announces. The page must
    // hold at least its 4-byte header.
    const std::size_t end = std::min<std::size_t>(page.size(), 4 + ((page[2] << 8) | page[3]));
    // A designator is a 4-byte header followed by as many bytes as header byte 3 says. Asking for
    // 12 bytes before the end leaves room for the header and an 8-byte NAA value, so the reads
    // below stay inside the page.
    for (std::size_t at = 4; at + 12 <= end; at += 4 + page[at + 3]) {
        // 0x93 combines the protocol-valid bit 0x80, association 1 (target port) in bits 4 and 5,
        // and designator type 3 (NAA). The protocol identifier is in the high nibble of byte 0,
        // where SAS is 6 and gives 0x60.
        if (page[at + 1] == 0x93 && (page[at] & 0x60)) {
            uint64_t v = 0;
            for (int i = 0; i < 8; ++i) v = (v << 8) | page[at + 4 + i];
            return v;
        }
    }
    // 0 means that no matching designator was found, so comparing with a real address fails
    // without a separate check.
    return 0;
}

// Writes `data` into a region buffer in chunks of at most 64 KiB, as the
// in-band library does.
void download(Device& d, uint8_t id, const Bytes& data) {
    // The chunk offset doubles as the buffer offset. For an image of 200000 bytes this sends three
    // chunks of 65536 and a last one of 3392. An empty `data` sends nothing.
    for (std::size_t at = 0; at < data.size(); at += 0x10000) {
        const std::size_t n = std::min<std::size_t>(0x10000, data.size() - at);
        Bytes chunk(data.begin() + at, data.begin() + at + n);
        auto r = d.out(writeBuffer(id, static_cast<uint32_t>(at), static_cast<uint32_t>(n)), chunk);
        // A failed assertion returns from this helper and leaves the rest unsent, but the calling
        // test continues and reports its own mismatches too.
        ASSERT_EQ(r.status, 0) << Device::senseText(r);
    }
}

// The erase request as a payload: the length of twelve matters as much as the value. Eight or
// sixteen 0xFF bytes are handled as ordinary data, as OnlyTheExactEraseRequestErases shows.
const Bytes kErase(12, 0xFF);

}  // namespace

TEST(EnclosureTarget, StandardInquiryDescribesTheEnclosureDevice) {
    Device d("vantor");
    EXPECT_EQ(d.target->peripheralType(), 0x0D);
    const Bytes inq = d.read(simtest::inquiryCdb(false, 0, 96), 96);
    // The host offers 96 bytes, but standard INQUIRY data is 36 bytes long here, so the answer
    // ends by itself.
    ASSERT_EQ(inq.size(), 36u);
    EXPECT_EQ(inq[0], 0x0D);
    // The additional length counts the bytes after byte 4: 36 - 5 = 31.
    EXPECT_EQ(inq[4], 31);
    EXPECT_TRUE(inq[6] & 0x40) << "ENCSERV";
    EXPECT_EQ(text(inq, 8, 8), "TRIVSIM ");
    EXPECT_EQ(text(inq, 16, 16), "Sorvan1 SES     ");
    EXPECT_EQ(text(inq, 32, 4), "0102") << "firmware 1.2.0.5";

    // The allocation length cuts the answer; the residual tells the host.
    auto r = d.in(simtest::inquiryCdb(false, 0, 5), 64);
    EXPECT_EQ(r.dataIn.size(), 5u);
    // The residual is measured against the host's buffer, not the allocation length: 64 offered
    // minus 5 sent leaves 59. In the next case 8 offered and 8 sent leave 0, although the inquiry
    // data was cut.
    EXPECT_EQ(r.resid, 59);
    // The host's buffer cuts it as well.
    r = d.in(simtest::inquiryCdb(false, 0, 255), 8);
    EXPECT_EQ(r.dataIn.size(), 8u);
    EXPECT_EQ(r.resid, 0);
}

TEST(EnclosureTarget, VitalProductDataPages) {
    Device d("vantor", {"sas=0x5000CCAB0000AB00"});
    const Bytes supported = d.read(simtest::inquiryCdb(true, 0x00, 255), 255);
    // The page list starts after the 4-byte page header.
    EXPECT_EQ(Bytes(supported.begin() + 4, supported.end()), (Bytes{0x00, 0x80, 0x83, 0x85}));

    const Bytes ids = d.read(simtest::inquiryCdb(true, 0x83, 255), 255);
    EXPECT_EQ(ids[1], 0x83);
    EXPECT_EQ(targetPortAddress(ids), 0x5000CCAB0000AB00ULL);
    // Code set and protocol are in byte 4, association and type in byte 5. 0x03 is association 0,
    // the logical unit, with type 3, an NAA name.
    EXPECT_EQ(ids[5], 0x03) << "the first designator names the logical unit";

    const Bytes net = d.read(simtest::inquiryCdb(true, 0x85, 255), 255);
    EXPECT_EQ(net[1], 0x85);
    // The address text follows the 4-byte page header and the 4-byte descriptor header. Building
    // the string this way relies on the NUL that ends the text in the page.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&net[8])), "192.168.10.20");

    const Bytes serial = d.read(simtest::inquiryCdb(true, 0x80, 255), 255);
    // The serial number is the SAS address as sixteen hex digits without the 0x prefix, so the
    // override above changes this page as well as page 0x83.
    EXPECT_EQ(text(serial, 4, serial.size() - 4), "5000CCAB0000AB00");
}

TEST(EnclosureTarget, NetworkAddressPageFollowsTheEthernetSettings) {
    struct Case {
        std::vector<std::string> overrides;
        const char* address;  // nullptr: no descriptor
    };
    // The second case sets a DHCP address beside the static default and expects the DHCP one. The
    // last two remove the descriptor in different ways, by the port and by the page setting, and
    // must look the same to the host.
    const Case cases[] = {
        {{}, "192.168.10.20"},
        {{"dhcp=on", "dhcpAddress=10.9.8.7"}, "10.9.8.7"},
        {{"ethPort=disabled"}, nullptr},
        {{"ethPage=no"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.overrides.empty() ? "defaults" : c.overrides[0]);
        Device d("vantor", c.overrides);
        const Bytes net = d.read(simtest::inquiryCdb(true, 0x85, 255), 255);
        if (!c.address) {
            // Without an address the page is still answered, with just its 4-byte header.
            EXPECT_EQ(net.size(), 4u);
            continue;
        }
        // This must come before the text at byte 8 is read, since a page without a descriptor ends
        // at byte 4.
        ASSERT_GT(net.size(), 8u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&net[8])), c.address);
        EXPECT_EQ(net.size() % 4, 0u);
    }
}

TEST(EnclosureTarget, IllegalRequestsGetFixedFormatSense) {
    Device d("vantor");
    struct Case {
        const char* name;
        Bytes cdb;
        bool toDevice;
        Bytes data;
        // Key 5 is ILLEGAL REQUEST. The additional codes used are 0x20 for an unknown opcode, 0x24
        // for a bad CDB field, 0x1A for a wrong parameter list length and 0x26 for a bad field in
        // the parameter list.
        uint8_t key, asc;
        bool inCdb;
        // Index of the first byte of the field at fault, in the CDB or in the sent data as `inCdb`
        // says. For the buffer commands 1 is the mode, 2 the buffer ID, 3 the offset, 6 the length
        // and 9 the control byte.
        uint16_t field;
    };
    // Several rows sit just past a limit. Region 0x83 holds 0x10000 bytes, so offset 0x10001 is
    // refused at field 3, while a write of 8 bytes at 0xFFFC starts inside, would end at 0x10004
    // and is refused at the length, field 6. Likewise 4 bytes from 0xFFFFFFFE run past the 32-bit
    // address space and blame the length.
    const Case cases[] = {
        {"page code without EVPD", simtest::inquiryCdb(false, 0x83, 255), false, {}, 5, 0x24, true, 2},
        {"unknown VPD page", simtest::inquiryCdb(true, 0xB0, 255), false, {}, 5, 0x24, true, 2},
        {"unknown opcode", Bytes{0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, false, {}, 5, 0x20, true, 0},
        {"unknown mode", simtest::bufferCdb(0x3C, 0x05, 0x80, 0, 4), false, {}, 5, 0x24, true, 1},
        {"unknown memory buffer", memoryCdb(0x3C, 0xD5, 0xC380002C, 4), false, {}, 5, 0x24, true, 2},
        {"no such region", readBuffer(0x80 + 20, 0, 4), false, {}, 5, 0x24, true, 2},
        {"offset beyond the buffer", readBuffer(0x83, 0x10001, 4), false, {}, 5, 0x24, true, 3},
        {"misaligned register access", memoryCdb(0x3C, 0xC2, 0xC380002E, 4), false, {}, 5, 0x24, true, 3},
        {"register length not whole words", memoryCdb(0x3C, 0xC2, 0xC380002C, 6), false, {}, 5, 0x24, true, 7},
        {"unmapped address", memoryCdb(0x3C, 0xC0, 0x08000100, 4), false, {}, 5, 0x24, true, 3},
        {"address range wraps", memoryCdb(0x3C, 0xC0, 0xFFFFFFFE, 4), false, {}, 5, 0x24, true, 7},
        {"write past the region", writeBuffer(0x83, 0xFFFC, 8), true, Bytes(8, 0), 5, 0x24, true, 6},
        {"data shorter than the length", writeBuffer(0x83, 0, 16), true, Bytes(8, 0), 5, 0x1A, true, 6},
        {"descriptor mode write", simtest::bufferCdb(0x3B, 0x03, 0xE2, 0, 4), true, Bytes(4, 0), 5, 0x24, true, 1},
        {"write to the whole flash", writeBuffer(0xE0, 0, 4), true, Bytes(4, 0), 5, 0x24, true, 2},
        {"read of the reset buffer", simtest::bufferCdb(0x3C, 0x01, 0xE9, 0, 3), false, {}, 5, 0x24, true, 2},
        {"unknown reset request", simtest::bufferCdb(0x3B, 0x01, 0xE9, 0, 3), true, Bytes{2, 0, 0}, 5, 0x26, false, 0},
        {"missing page", pageCdb(0x3C, 0x1234, 4), false, {}, 5, 0x24, true, 3},
        {"page ID 0xFFFF", pageCdb(0x3C, 0xFFFF, 4), false, {}, 5, 0x24, true, 3},
        {"NACA in an INQUIRY", Bytes{0x12, 0, 0, 0, 36, 0x04}, false, {}, 5, 0x24, true, 5},
        {"NACA in a READ BUFFER", Bytes{0x3C, 2, 0xE0, 0, 0, 4, 0, 0, 4, 0x04}, false, {}, 5, 0x24, true, 9},
        {"page ID beyond 16 bits in data mode", simtest::bufferCdb(0x3C, 0x02, 0xE6, 0x10000, 4), false, {}, 5, 0x24,
         true, 3},
        {"page write with a wrong ID", pageCdb(0x3B, 0xFF01, 8), true, Bytes{8, 0, 0x02, 0xFF, 1, 2, 3, 4}, 5, 0x26,
         false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One device serves the whole table, so the access list is emptied per case; otherwise a
        // write made earlier would be counted against this command.
        d.expander().chip().bus().clearAccesses();
        // Reads offer 64 bytes whatever length the CDB names, and writes send exactly `c.data`,
        // which lets a row give a CDB length that disagrees with the data.
        const sim::ScsiResult r = c.toDevice ? d.out(c.cdb, c.data) : d.in(c.cdb, 64);
        expectSense(r, c.key, c.asc, 0);
        expectFieldPointer(r, c.inCdb, c.field);
        // 0x08 is the Linux driver status that tells the caller sense data is present.
        EXPECT_EQ(r.driverStatus, 0x08);
        EXPECT_EQ(d.expander().chip().bus().count(sim::AccessKind::Write), 0u) << "a refused command writes nothing";
    }
}

TEST(EnclosureTarget, FlashHeaderAndRegionTableAreWhatTheImageBuilderWrote) {
    Device d("vantor");
    // Firmware signature as the library reads it.
    EXPECT_EQ(d.read(readBuffer(0xE0, 4, 4), 4), (Bytes{0xA0, 0xBA, 0xEA, 0xC0}));

    // The recipe repeats the version the device is created with and leaves the other fields at
    // their defaults, so the first 84 bytes of a freshly built image must equal those in flash.
    img::FirmwareRecipe recipe;
    recipe.version = {1, 2, 0, 5};
    const Bytes expected = img::buildFirmware(recipe);
    const Bytes header = d.read(readBuffer(0x80, 0, 84), 84);
    EXPECT_EQ(header, Bytes(expected.begin(), expected.begin() + 84));

    // The last word of the 84-byte header gives the place of the region table, relative to the
    // start of the region.
    const uint32_t tableAt = le32(header, 80);
    const Bytes table = d.read(readBuffer(0x80, tableAt, 424), 424);
    ASSERT_EQ(table.size(), 424u);
    const auto layout = img::standardLayout();
    // Byte 2 of the table is the entry count. Entries of 12 bytes start at byte 4, so 424 bytes
    // have room for (424 - 4) / 12 = 35 of them; the assertion keeps the loop within what was
    // really written.
    ASSERT_EQ(table[2], layout.size());
    for (std::size_t i = 0; i < layout.size(); ++i) {
        SCOPED_TRACE(i);
        // An entry has its type code in the first byte, its size 4 bytes in and its flash offset 8
        // bytes in. For entry 1 these are table bytes 16, 20 and 24.
        EXPECT_EQ(table[4 + 12 * i], layout[i].typeCode);
        EXPECT_EQ(le32(table, 8 + 12 * i), layout[i].size);
        EXPECT_EQ(le32(table, 12 + 12 * i), layout[i].offset);
        // Buffer 0x80 + i reaches the entry's bytes.
        const Bytes viaRegion = d.read(readBuffer(static_cast<uint8_t>(0x80 + i), 0, 16), 16);
        const Bytes viaFlash = d.read(readBuffer(0xE0, layout[i].offset, 16), 16);
        EXPECT_EQ(viaRegion, viaFlash);
    }
    // The manufacturing region starts with its image header.
    const Bytes mfgHead = d.read(readBuffer(0x83, 0, 8), 8);
    EXPECT_EQ(mfgHead, (Bytes{0xF9, 0x04, 0x10, 0x08, 0xFF, 0xFF, 0x00, 0x01}));
}

TEST(EnclosureTarget, DescriptorModeAnswersCapacities) {
    Device d("vantor");
    struct Case {
        uint8_t id;
        uint32_t capacity;
    };
    const Case cases[] = {
        {0x80, 0x100000}, {0x83, 0x10000},  {0xE0, 0x400000}, {0xE1, 0x100000},
        {0xE2, 0x100000}, {0xE3, 0x10000},  {0xE4, 0x10000},  {0xE5, 12 * 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Mode 0x03 asks for the 4-byte descriptor instead of data: byte 0 is the offset boundary,
        // then the capacity in 24 bits, high byte first. 12 * 64 = 768 for the log buffer arrives
        // as 00 03 00.
        const Bytes desc = d.read(readBuffer(c.id, 0, 4, 0x03), 4);
        ASSERT_EQ(desc.size(), 4u);
        EXPECT_EQ(desc[0], 0x00);
        EXPECT_EQ(static_cast<uint32_t>((desc[1] << 16) | (desc[2] << 8) | desc[3]), c.capacity);
    }
}

TEST(EnclosureTarget, ReadsPastTheEndAreShortWithResidual) {
    Device d("vantor");
    // Region 0x84 is 0x20000 bytes long, so from 0x1FFF0 there are 0x10 bytes left and 0x100 -
    // 0x10 = 0xF0 remain as residual. A read is shortened where a write past the end is refused.
    auto r = d.in(readBuffer(0x84, 0x1FFF0, 0x100), 0x100);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.dataIn.size(), 0x10u);
    EXPECT_EQ(r.resid, 0xF0);
    r = d.in(readBuffer(0x84, 0x20000, 0x10), 0x10);
    ASSERT_EQ(r.status, 0) << "an offset at the very end is not beyond the buffer";
    EXPECT_TRUE(r.dataIn.empty());
    EXPECT_EQ(r.resid, 0x10);
}

TEST(EnclosureTarget, MemoryAndRegisterAccessesAreCounted) {
    Device d("vantor", {"deviceId=0x231", "revision=2"});
    sim::MemoryBus& bus = d.expander().chip().bus();
    bus.clearAccesses();

    // The device ID 0x231 sits in bytes 1 and 2, high byte first, and the revision in byte 3.
    EXPECT_EQ(d.read(memoryCdb(0x3C, 0xC0, 0xC380002C, 4), 4), (Bytes{0x00, 0x02, 0x31, 0x02}));
    EXPECT_EQ(bus.count(sim::AccessKind::Read, 0xC380002C, 4), 1u);
    EXPECT_EQ(bus.count(sim::AccessKind::Write), 0u);

    // SAS address halves, as the Gen3 identification reads them.
    EXPECT_EQ(le32(d.read(memoryCdb(0x3C, 0xC2, 0xC0000048, 4), 4), 0), 0x5000CCABu);
    // The two words join to the default SAS address 0x5000CCAB00001000, the high half at the lower
    // register address.
    EXPECT_EQ(le32(d.read(memoryCdb(0x3C, 0xC2, 0xC000004C, 4), 4), 0), 0x00001000u);

    // Buffer 0xC0 splits an unaligned transfer into natural accesses.
    bus.clearAccesses();
    // Seven bytes from 0xC0000046 become 2 bytes at ...46 to reach a word boundary, 4 at ...48 and
    // the last one at ...4C. The order of the widths is part of what is checked.
    d.read(memoryCdb(0x3C, 0xC0, 0xC0000046, 7), 7);
    ASSERT_EQ(bus.accesses().size(), 3u);
    EXPECT_EQ(bus.accesses()[0].width, 2);
    EXPECT_EQ(bus.accesses()[1].width, 4);
    EXPECT_EQ(bus.accesses()[2].width, 1);

    // One 4-byte write, read back; and through 0xC1 two 2-byte writes.
    bus.clearAccesses();
    auto w = d.out(memoryCdb(0x3B, 0xC0, 0x43C00004, 4), Bytes{0x00, 0x00, 0x00, 0x12});
    ASSERT_EQ(w.status, 0);
    // The total is checked beside the exact address and width below, so an additional write
    // elsewhere or a split into smaller ones would show.
    EXPECT_EQ(bus.count(sim::AccessKind::Write), 1u);
    EXPECT_EQ(bus.count(sim::AccessKind::Write, 0x43C00004, 4), 1u);
    EXPECT_EQ(d.read(memoryCdb(0x3C, 0xC2, 0x43C00004, 4), 4), (Bytes{0x00, 0x00, 0x00, 0x12}));
    bus.clearAccesses();
    ASSERT_EQ(d.out(memoryCdb(0x3B, 0xC1, 0x42400018, 4), Bytes{1, 2, 3, 4}).status, 0);
    EXPECT_EQ(bus.count(sim::AccessKind::Write, 0x42400018, 2), 1u);
    EXPECT_EQ(bus.count(sim::AccessKind::Write, 0x4240001A, 2), 1u);

    // The flash window reads the flash; a write into it is a command cycle to
    // the flash part, never a change of the array by itself.
    EXPECT_EQ(d.read(memoryCdb(0x3C, 0xC0, 0x10000004, 4), 4), (Bytes{0xA0, 0xBA, 0xEA, 0xC0}));
    EXPECT_EQ(d.out(memoryCdb(0x3B, 0xC0, 0x10000000, 2), Bytes{0xFF, 0x00}).status, 0);
    EXPECT_EQ(d.read(memoryCdb(0x3C, 0xC0, 0x10000004, 4), 4), (Bytes{0xA0, 0xBA, 0xEA, 0xC0}));
}

TEST(EnclosureTarget, StoppingTheProcessorTakesTheDeviceAway) {
    Device d("vantor");
    auto r = d.out(memoryCdb(0x3B, 0xC0, 0x43C00000, 4), Bytes{0, 0, 0, 0});
    EXPECT_EQ(r.status, 0) << "the write is answered before the processor stops";
    r = d.in(simtest::inquiryCdb(false, 0, 36), 36);
    // A stopped processor shows as a failed ioctl rather than as a SCSI status, as for a device
    // that has gone from the host.
    EXPECT_EQ(r.ioctlErrno, ENODEV);
    // A debug monitor starts it again through the bus; the firmware goes on
    // where it was (no reboot).
    sim::Expander& e = d.expander();
    const uint64_t boots = e.bootCount();
    ASSERT_TRUE(e.chip().bus().write(0x43C00000, 4, 1));
    // A write made straight on the bus only changes the chip; applyChipEvents makes the expander
    // act on it. The boot count is therefore taken before the write and compared after this call.
    e.applyChipEvents();
    EXPECT_TRUE(e.running());
    EXPECT_EQ(e.bootCount(), boots);
    EXPECT_EQ(d.read(simtest::inquiryCdb(false, 0, 36), 36).size(), 36u);
    // The reset key written straight to the chip reboots it.
    ASSERT_TRUE(e.chip().bus().write(0xC3800200, 4, e.chip().description().chipResetKey));
    e.applyChipEvents();
    EXPECT_EQ(e.bootCount(), boots + 1);

    d.powerCycle();
    EXPECT_EQ(d.read(simtest::inquiryCdb(false, 0, 36), 36).size(), 36u);
}

TEST(EnclosureTarget, RegionWritesProgramExactlyTheBytesSentAndNothingErasesButTheRequest) {
    Device d("vantor");
    img::FirmwareRecipe recipe;
    recipe.version = {2, 0, 1, 0};
    recipe.size = 200000;
    const Bytes image = img::buildFirmware(recipe);
    // A copy from before the failed write, to compare with afterwards. It covers 0x30000 bytes, of
    // which the first 0x10000 are the target of the write.
    const Bytes oldBackup = d.read(readBuffer(0x81, 0, 0x30000), 0x30000);

    // Over the old backup image the write cannot set the bits it needs: the
    // firmware says so, and it erased nothing on its own.
    auto over = d.out(writeBuffer(0xE2, 0, 0x10000), Bytes(image.begin(), image.begin() + 0x10000));
    // Programming flash can turn 1 bits into 0 but not back, so new data over old data fails with
    // key 3, MEDIUM ERROR, and code 0x0C, a write error.
    expectSense(over, 3, 0x0C, 0);
    // The first 64 KiB are left out because the failed write may have cleared bits there.
    const Bytes after = d.read(readBuffer(0x81, 0x10000, 0x20000), 0x20000);
    EXPECT_TRUE(std::equal(after.begin(), after.end(), oldBackup.begin() + 0x10000)) << "nothing past the write erased";

    ASSERT_EQ(d.out(writeBuffer(0xEB, 0, 12), kErase).status, 0);
    // The erase comes before this, so the count below belongs to the download.
    d.expander().chip().bus().clearAccesses();
    download(d, 0xE2, image);
    EXPECT_EQ(d.expander().chip().bus().accesses().size(), 0u) << "region buffers do not go through the memory bus";

    // The data went in through 0xE2 and is read through 0x81: while region 0 is running, both
    // reach the same flash region.
    Bytes back = d.read(readBuffer(0x81, 0, static_cast<uint32_t>(image.size())), static_cast<uint32_t>(image.size()));
    ASSERT_EQ(back.size(), image.size());
    // The firmware puts its update number into the word the image left 0,
    // and nothing else differs.
    EXPECT_EQ(le32(back, 28), 1u);
    // The image's own word goes back over the update number, so that one comparison can cover the
    // remaining bytes.
    std::copy(image.begin() + 28, image.begin() + 32, back.begin() + 28);
    EXPECT_EQ(back, image);
    // The rest of the region is as the erase request left it.
    EXPECT_EQ(d.read(readBuffer(0x81, 0xFFFF0, 16), 16), Bytes(16, 0xFF));

    // Writing over programmed bytes cannot set bits.
    expectSense(d.out(writeBuffer(0x81, 0x100, 4), Bytes{0xFF, 0xFF, 0xFF, 0xFF}), 3, 0x0C, 0);

    // An image in another region continues the numbers of those in flash.
    ASSERT_EQ(d.out(writeBuffer(0x80, 0, 12), kErase).status, 0);
    download(d, 0x80, image);
    EXPECT_EQ(le32(d.read(readBuffer(0x80, 28, 4), 4), 0), 2u);

    // An image that uses word 28 itself is programmed as sent.
    img::FirmwareRecipe own = recipe;
    // A word that is not 0 stops the firmware from putting its update number there, so the
    // comparison below needs no correction.
    own.word28 = 0x5A5A0001;
    const Bytes ownImage = img::buildFirmware(own);
    ASSERT_EQ(d.out(writeBuffer(0x81, 0, 12), kErase).status, 0);
    download(d, 0x81, ownImage);
    EXPECT_EQ(d.read(readBuffer(0x81, 0, static_cast<uint32_t>(ownImage.size())), static_cast<uint32_t>(ownImage.size())),
              ownImage);

    // Neighbouring regions are untouched.
    EXPECT_EQ(d.read(readBuffer(0x80, 4, 4), 4), (Bytes{0xA0, 0xBA, 0xEA, 0xC0}));
    EXPECT_EQ(d.read(readBuffer(0x82, 0, 3), 3), (Bytes{0xF9, 0x04, 0x20}));
}

TEST(EnclosureTarget, OnlyTheExactEraseRequestErases) {
    struct Case {
        const char* name;
        uint8_t writeId;
        uint32_t offset;
        Bytes data;
        // The region to look at, which differs from `writeId` where the write goes through another
        // name for it: 0xE4 reaches 0x82, 0xE3 reaches 0x83, and 0xE2 and 0xEB reach 0x81.
        uint8_t checkId;
        bool erases;
        // Key 3 shows that the bytes took the ordinary programming path: 0xFF over existing data
        // needs bits set, which fails, and it clears none, so the contents stay equal. Key 5 comes
        // from 0xEB, which takes nothing but the erase request.
        int senseKey;  // when it does not: 3 (the bytes were programmed) or 5 (refused)
    };
    const Case cases[] = {
        {"twelve 0xFF bytes to a region", 0x84, 0, kErase, 0x84, true, 0},
        {"twelve 0xFF bytes to the configuration buffer", 0xE4, 0, kErase, 0x82, true, 0},
        {"twelve 0xFF bytes to the manufacturing buffer", 0xE3, 0, kErase, 0x83, true, 0},
        {"the backup erase buffer", 0xEB, 0, kErase, 0x81, true, 0},
        {"eight 0xFF bytes to a region", 0x84, 0, Bytes(8, 0xFF), 0x84, false, 3},
        {"sixteen 0xFF bytes to a region", 0x84, 0, Bytes(16, 0xFF), 0x84, false, 3},
        {"twelve 0xFF bytes at offset 4", 0x84, 4, kErase, 0x84, false, 3},
        {"twelve 0xFF bytes to the backup buffer itself", 0xE2, 0, kErase, 0x81, false, 3},
        {"eight 0xFF bytes to the backup erase buffer", 0xEB, 0, Bytes(8, 0xFF), 0x81, false, 5},
        {"another payload to the backup erase buffer", 0xEB, 0, Bytes(129, 0x5A), 0x81, false, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new device per case, since an erase would leave the next case without contents to
        // lose.
        Device d("vantor");
        const Bytes desc = d.read(readBuffer(c.checkId, 0, 4, 0x03), 4);
        const uint32_t size = (desc[1] << 16) | (desc[2] << 8) | desc[3];
        const Bytes before = d.read(readBuffer(c.checkId, 0, size), size);
        // A region that was blank already would pass both branches below without proving anything.
        ASSERT_NE(Bytes(before.begin(), before.begin() + 16), Bytes(16, 0xFF));
        auto r = d.out(writeBuffer(c.writeId, c.offset, static_cast<uint32_t>(c.data.size())), c.data);
        const Bytes all = d.read(readBuffer(c.checkId, 0, size), size);
        if (c.erases) {
            ASSERT_EQ(r.status, 0) << Device::senseText(r);
            // The whole region is scanned, because an erase that stopped after the twelve bytes
            // sent would otherwise pass.
            EXPECT_TRUE(std::all_of(all.begin(), all.end(), [](uint8_t b) { return b == 0xFF; }));
        } else {
            ASSERT_GE(r.sense.size(), 3u);
            EXPECT_EQ(r.sense[2] & 0x0F, c.senseKey) << Device::senseText(r);
            EXPECT_EQ(all, before) << "nothing erased";
        }
        EXPECT_EQ(d.read(readBuffer(0x80, 4, 4), 4), (Bytes{0xA0, 0xBA, 0xEA, 0xC0}));
    }
}

TEST(EnclosureTarget, ResetRequestsRestartTheFirmwareWithOneUnitAttention) {
    // The two payloads ask for a reset by different means, but the host must see the same result
    // from both.
    const Bytes chipReset{0x00, 0x00, 0x00}, watchdog{0x01, 0x00, 0x01};
    for (const Bytes& payload : {chipReset, watchdog}) {
        SCOPED_TRACE(payload[0]);
        Device d("vantor");
        const uint64_t boots = d.expander().bootCount();
        // The register write makes the chip lose state it had.
        ASSERT_EQ(d.out(memoryCdb(0x3B, 0xC2, 0x42400018, 4), Bytes{1, 0, 0, 0}).status, 0);
        auto r = d.out(simtest::bufferCdb(0x3B, 0x01, 0xE9, 0, 3), payload);
        ASSERT_EQ(r.status, 0) << "the request is answered before the reset";
        EXPECT_EQ(d.expander().bootCount(), boots + 1);

        // INQUIRY is answered and leaves the attention pending.
        EXPECT_EQ(d.in(simtest::inquiryCdb(false, 0, 36), 36).status, 0);
        // Key 6 with code 0x29 is the unit attention for a reset. It takes the place of the
        // command's answer, so the same read has to be sent again to get data.
        expectSense(d.in(readBuffer(0xE0, 4, 4), 4), 6, 0x29, 0);
        EXPECT_EQ(d.read(readBuffer(0xE0, 4, 4), 4), (Bytes{0xA0, 0xBA, 0xEA, 0xC0})) << "reported once";
        EXPECT_EQ(d.read(memoryCdb(0x3C, 0xC2, 0x42400018, 4), 4), Bytes(4, 0)) << "registers are back to reset values";
    }
}

// A watchdog enabled with a count through the bus (the debug port's watchdog
// reset) lets the chip run until the count has passed on the part's clock:
// the host reads and writes the console control register after enabling it.
TEST(EnclosureTarget, WatchdogResetsOnceItsCountHasRunOut) {
    Device d("vantor");
    sim::Expander& e = d.expander();
    // The clock is a variable the test moves by hand, captured by reference, so the deadline can
    // be hit to the microsecond without waiting.
    uint64_t us = 1'000'000;
    e.flash().setClock([&us] { return us; });
    const uint64_t boots = e.bootCount();
    // The top bit enables the watchdog and the rest is the count in microseconds: 0x2DC6C0 is
    // 3000000. Started at 1000000, it must still be waiting at 3999999 and reset at 4000000.
    ASSERT_TRUE(e.chip().bus().write(0x42000004, 4, 0x802DC6C0));
    e.applyChipEvents();
    us += 0x2DC6C0 - 1;
    e.runWatchdog();
    EXPECT_EQ(e.bootCount(), boots) << "one microsecond before the count runs out";
    uint32_t console = 0;
    EXPECT_TRUE(e.chip().bus().read(0x42400018, 4, console));
    us += 1;
    e.runWatchdog();
    EXPECT_EQ(e.bootCount(), boots + 1);
    // The clock has not moved since the reset, so a watchdog left armed would fire again here.
    e.runWatchdog();
    EXPECT_EQ(e.bootCount(), boots + 1) << "the reset disarms it";
    // A buffer command after the count has run out meets the rebooted chip.
    expectSense(d.in(readBuffer(0xE0, 4, 4), 4), 6, 0x29, 0);
    ASSERT_TRUE(e.chip().bus().write(0x42000000, 4, 0x80100000));
    e.applyChipEvents();
    // This time runWatchdog is not called: the command itself must notice that the count of
    // 0x100000 has passed.
    us += 0x100000;
    EXPECT_EQ(d.in(readBuffer(0xE0, 4, 4), 4).status, 0) << "the count runs out as it arrives; the attention comes next";
    EXPECT_EQ(e.bootCount(), boots + 2);
    expectSense(d.in(readBuffer(0xE0, 4, 4), 4), 6, 0x29, 0);
    // The clock refers to `us`, which is declared after the device and so is destroyed before it.
    // Removing the clock here keeps the device from holding a reference to a variable that is
    // gone.
    e.flash().setClock({});
}

TEST(EnclosureTarget, ChipResetThroughTheResetRegisterNeedsTheKey) {
    Device d("vantor");
    sim::MemoryBus& bus = d.expander().chip().bus();
    const uint64_t boots = d.expander().bootCount();
    // The write as such succeeds; a value other than the key just has no effect on the boot count.
    ASSERT_EQ(d.out(memoryCdb(0x3B, 0xC0, 0xC3800200, 4), Bytes{1, 2, 3, 4}).status, 0);
    EXPECT_EQ(d.expander().bootCount(), boots);
    bus.clearAccesses();
    ASSERT_EQ(d.out(simtest::bufferCdb(0x3B, 0x01, 0xE9, 0, 3), Bytes{0, 0, 0}).status, 0);
    EXPECT_EQ(d.expander().bootCount(), boots + 1);
    // The access list outlives the reset, which is what makes the write that caused it visible
    // here.
    EXPECT_EQ(bus.count(sim::AccessKind::Write, 0xC3800200, 4), 1u) << "the request goes to the chip's reset register";
}

TEST(EnclosureTarget, UpdatesGoToTheBackupRegionAndRunAfterReset) {
    Device d("vantor");
    // Resets and takes up the pending unit attention, so the next command gets its real answer.
    // When no image can boot, the read fails with an errno and there is no sense data to check.
    auto resetAndSettle = [&] {
        ASSERT_EQ(d.out(simtest::bufferCdb(0x3B, 0x01, 0xE9, 0, 3), Bytes{0, 0, 0}).status, 0);
        const sim::ScsiResult r = d.in(readBuffer(0xE0, 4, 4), 4);
        if (r.ioctlErrno == 0) expectSense(r, 6, 0x29, 0);
    };
    auto revision = [&] { return text(d.read(simtest::inquiryCdb(false, 0, 36), 36), 32, 4); };
    EXPECT_EQ(revision(), "0102");

    // Region 1 takes the update; after the reset it runs and region 0, the
    // image it replaced, is the backup.
    img::FirmwareRecipe update;
    update.version = {3, 4, 0, 0};
    ASSERT_EQ(d.out(writeBuffer(0xEB, 0, 12), kErase).status, 0);
    download(d, 0xE2, img::buildFirmware(update));
    resetAndSettle();
    EXPECT_EQ(revision(), "0304");
    EXPECT_EQ(d.read(readBuffer(0xE1, 36, 4), 4), (Bytes{0, 0, 4, 3})) << "active firmware is region 1";
    EXPECT_EQ(d.read(readBuffer(0xE2, 36, 4), 4), (Bytes{5, 0, 2, 1})) << "backup is region 0";

    // A broken newest image falls back to the older one.
    img::FirmwareRecipe broken = update;
    broken.version = {4, 0, 0, 0};
    broken.validChecksum = false;
    ASSERT_EQ(d.out(writeBuffer(0xEB, 0, 12), kErase).status, 0);
    download(d, 0xE2, img::buildFirmware(broken));
    resetAndSettle();
    EXPECT_EQ(revision(), "0304");

    // With no bootable image left nothing answers, also after a power cycle.
    ASSERT_EQ(d.out(writeBuffer(0x81, 0, 12), kErase).status, 0);
    // Region 0 holds the image with the bad checksum and region 1 has just been erased, so this
    // reset finds nothing to start.
    resetAndSettle();
    EXPECT_EQ(d.in(simtest::inquiryCdb(false, 0, 36), 36).ioctlErrno, ENODEV);
    d.powerCycle();
    EXPECT_EQ(d.in(simtest::inquiryCdb(false, 0, 36), 36).ioctlErrno, ENODEV);
}

TEST(EnclosureTarget, ManufacturingPagesReadAndWrite) {
    Device d("vantor");
    // The first read fetches the 4-byte page header to learn the length, the second the whole
    // page. Length and page ID are both low byte first, so 0xFF01 shows as 01 FF.
    const Bytes head = d.read(pageCdb(0x3C, 0xFF01, 4), 4);
    ASSERT_EQ(head.size(), 4u);
    EXPECT_EQ(head[2], 0x01);
    EXPECT_EQ(head[3], 0xFF);
    const uint16_t length = static_cast<uint16_t>(head[0] | (head[1] << 8));
    const Bytes page = d.read(pageCdb(0x3C, 0xFF01, length), length);
    // The length in the header includes the header itself.
    ASSERT_EQ(page.size(), length);
    EXPECT_EQ(text(page, 12, 16), "TRIVANE-EXP48   ");

    const Bytes version = d.read(pageCdb(0x3C, 0xFF0F, 255), 255);
    EXPECT_EQ(version[12], 2);
    EXPECT_EQ(version[13], 7);
    const Bytes enclosure = d.read(pageCdb(0x3C, 0xFE01, 255), 255);
    EXPECT_EQ(le32(enclosure, 4), 0x500C0FFEu);
    EXPECT_EQ(le32(enclosure, 8), 0xE0001000u);

    // The library's set path: patch the cached Ethernet page and write it whole.
    Bytes eth = d.read(pageCdb(0x3C, 0xFF27, 255), 255);
    ASSERT_EQ(eth.size(), 32u);
    eth[4] = 172;
    eth[5] = 16;
    eth[6] = 0;
    eth[7] = 9;
    // The length in the CDB is that of the whole page, header included. Bytes 0 to 3 were kept
    // from the read, so the ID inside the page still matches the one in the CDB.
    auto w = d.out(pageCdb(0x3B, 0xFF27, static_cast<uint16_t>(eth.size())), eth);
    ASSERT_EQ(w.status, 0) << Device::senseText(w);
    EXPECT_EQ(d.read(pageCdb(0x3C, 0xFF27, 255), 255), eth);
    const Bytes net = d.read(simtest::inquiryCdb(true, 0x85, 255), 255);
    // The new address shows at once, with no reset in between.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&net[8])), "172.16.0.9");
    // The other pages are still intact, and the region is a valid image.
    EXPECT_EQ(text(d.read(pageCdb(0x3C, 0xFF01, 255), 255), 12, 16), "TRIVANE-EXP48   ");

    // A page that was not there is added.
    Bytes fresh = {12, 0, 0x34, 0x12, 1, 2, 3, 4, 5, 6, 7, 8};
    // The header of `fresh` reads as length 12 and page ID 0x1234, the ID that the table of
    // illegal requests expects to be missing on a new device.
    ASSERT_EQ(d.out(pageCdb(0x3B, 0x1234, 12), fresh).status, 0);
    EXPECT_EQ(d.read(pageCdb(0x3C, 0x1234, 255), 255), fresh);

    d.powerCycle();
    EXPECT_EQ(d.read(pageCdb(0x3C, 0xFF27, 255), 255), eth) << "written through to the flash";
}

TEST(EnclosureTarget, LogAndTraceBuffers) {
    Device d("vantor");
    const Bytes log = d.read(readBuffer(0xE5, 0, 6 * 64), 6 * 64);
    ASSERT_EQ(log.size(), 6u * 64u);
    EXPECT_EQ(log[12], 1) << "entries start at the first log entry, not at the region head";
    EXPECT_EQ(text(log, 24, 4), "BOOT");

    const Bytes desc = d.read(readBuffer(0xEA, 0, 4, 0x03), 4);
    // The text has no fixed size, so it is taken from the descriptor, as is that of the trace
    // below.
    const uint32_t textSize = (desc[1] << 16) | (desc[2] << 8) | desc[3];
    const Bytes logText = d.read(readBuffer(0xEA, 0, textSize), textSize);
    ASSERT_EQ(logText.size(), textSize);
    EXPECT_EQ(logText.back(), 0);
    // One line per log entry, in agreement with the capacity of 12 * 64 bytes that the descriptor
    // of 0xE5 reports.
    EXPECT_EQ(std::count(logText.begin(), logText.end(), '\n'), 12);

    const Bytes traceDesc = d.read(readBuffer(0xE7, 0, 4, 0x03), 4);
    const uint32_t traceSize = (traceDesc[1] << 16) | (traceDesc[2] << 8) | traceDesc[3];
    const Bytes trace = d.read(readBuffer(0xE7, 0, traceSize), traceSize);
    EXPECT_EQ(le32(trace, 4), traceSize) << "the trace length covers the whole buffer";
    // The first section's first string, then the first record after all the
    // strings: it names that string and carries the firmware version 1.2.0.5.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&trace[32])), "firmware %d.%d.%d.%d started");
    // The word at 12 is the length of the strings part counted from byte 16, so the records begin
    // right behind it, on a word boundary.
    const uint32_t records = 16 + le32(trace, 12);
    // A record with four arguments takes 4 bytes of header and 4 * 4 of arguments, 20 in total.
    ASSERT_LE(records + 20, traceSize);
    EXPECT_EQ(records % 4, 0u);
    EXPECT_EQ(trace[records] | (trace[records + 1] << 8), 0);
    EXPECT_EQ(trace[records + 2], 0) << "subsystem";
    EXPECT_EQ(trace[records + 3], 4) << "argument count";
    // The arguments start 4 bytes into the record, one word each. The 1, 2 and 5 of the version
    // are checked at 4, 8 and 16; the third number, 0, would be at 12.
    EXPECT_EQ(le32(trace, records + 4), 1u);
    EXPECT_EQ(le32(trace, records + 8), 2u);
    EXPECT_EQ(le32(trace, records + 16), 5u);

    // Clearing the log.
    ASSERT_EQ(d.out(writeBuffer(0xE5, 0, 12), kErase).status, 0);
    const Bytes empty = d.read(readBuffer(0xE5, 0, 4, 0x03), 4);
    // With the log cleared the capacity falls to 0, yet the region behind it is not blank: the
    // firmware has written a new head there, which shows through 0x84 and not through 0xE5.
    EXPECT_EQ(empty, (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(le32(d.read(readBuffer(0x84, 0, 4), 4), 0), 0xBBC0FFEEu) << "a new log starts";
}

TEST(EnclosureTarget, StateSurvivesAPowerCut) {
    Device d("vantor");
    const Bytes data = {0xF9, 0x04, 0x20, 0x08, 0xFF, 0xFF, 0x00, 0x02, 0xAB, 0xCD};
    ASSERT_EQ(d.out(writeBuffer(0x82, 0, 12), kErase).status, 0);
    ASSERT_EQ(d.out(writeBuffer(0x82, 0, static_cast<uint32_t>(data.size())), data).status, 0);
    d.powerCycle();
    // Two bytes more than were written are read back, so the 0xFF of the erase must have survived
    // the power cycle as well.
    EXPECT_EQ(d.read(readBuffer(0x82, 0, 12), 12),
              (Bytes{0xF9, 0x04, 0x20, 0x08, 0xFF, 0xFF, 0x00, 0x02, 0xAB, 0xCD, 0xFF, 0xFF}));
    // A power cycle is not a reset an initiator must be told about.
    EXPECT_EQ(d.in(readBuffer(0xE0, 4, 4), 4).status, 0);
}

TEST(FirmwareTarget, TheManagementPortFormOfTheBuffersAndNoUnitAttention) {
    Device d("vantor");
    // Both targets work on the same expander, so a reset sent through one can be observed through
    // the other.
    std::shared_ptr<sim::Expander> expander = sim::expanderOf(*d.target);
    ASSERT_TRUE(expander);
    sim::FirmwareTarget port(expander);
    // The port is called directly, without the Device helper, so nothing takes up a unit attention
    // on its behalf.
    auto in = [&](const Bytes& cdb, uint32_t n) { return port.execute(cdb, sim::DataDirection::FromDevice, {}, n); };

    // Page 0xFF01 addressed with the page ID in the 24-bit offset field.
    const sim::ScsiResult page = in(simtest::bufferCdb(0x3C, 0x02, 0xE6, 0xFF01, 4), 4);
    ASSERT_EQ(page.status, 0);
    EXPECT_EQ(page.dataIn[2], 0x01);
    EXPECT_EQ(page.dataIn[3], 0xFF);

    // A reset in the data-mode layout; the firmware path reports no attention,
    // the enclosure device does, once.
    const uint64_t boots = expander->bootCount();
    // Mode 0x02 carries the same three bytes that the enclosure device accepts with mode 0x01.
    auto r = port.execute(simtest::bufferCdb(0x3B, 0x02, 0xE9, 0, 3), sim::DataDirection::ToDevice, Bytes{1, 0, 1}, 0);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(expander->bootCount(), boots + 1);
    // The order matters: the port is read first and must neither see the attention nor use up the
    // one waiting for the enclosure device.
    EXPECT_EQ(in(readBuffer(0xE0, 4, 4), 4).status, 0);
    expectSense(d.in(readBuffer(0xE0, 4, 4), 4), 6, 0x29, 0);
    expectSense(in(simtest::inquiryCdb(false, 0, 36), 36), 5, 0x20, 0);

    // The logical unit is named after the firmware's SSP target.
    const Bytes ids = d.read(simtest::inquiryCdb(true, 0x83, 255), 255);
    uint64_t lu = 0;
    // The first designator's value starts at byte 8, after the page header and the designator
    // header of 4 bytes each, high byte first.
    for (int i = 0; i < 8; ++i) lu = (lu << 8) | ids[8 + i];
    EXPECT_EQ(lu, 0x5000CCAB0000103EULL);
    EXPECT_EQ(expander->sspTargetAddress(), lu);

    Device disk("disk");
    // A target without an expander behind it gives an empty pointer, so callers can test the
    // result.
    EXPECT_FALSE(sim::expanderOf(*disk.target));
}
