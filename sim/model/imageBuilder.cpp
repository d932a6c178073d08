#include "sim/model/imageBuilder.h"

#include <algorithm>

#include "sim/model/byteOrder.h"
#include "sim/model/mfgPages.h"

namespace sim::image {

std::vector<TableEntry> standardLayout() {
    return {
        {kTypeBootFirmware, 0x100000, 0x000000},
        {kTypeBackupFirmware, 0x100000, 0x100000},
        {kTypeConfiguration, 0x10000, 0x200000},
        {kTypeManufacturing, 0x10000, 0x210000},
        {kTypeLog, 0x20000, 0x220000},
    };
}

// The buffer is sized by the entries alone; `count` changes just the head byte. Five entries give
// 4 + 12 * 5 = 64 bytes, even when the head claims 35.
std::vector<uint8_t> regionTable(std::span<const TableEntry> entries, std::optional<uint8_t> count) {
    std::vector<uint8_t> out(4 + 12 * entries.size(), 0);
    setLe16(out, 0, 1);  // table version
    out[2] = count ? *count : static_cast<uint8_t>(entries.size());
    out[3] = 12;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t at = 4 + 12 * i;
        out[at] = entries[i].typeCode;
        setLe32(out, at + 4, entries[i].size);
        setLe32(out, at + 8, entries[i].offset);
    }
    return out;
}

// The sum wraps modulo 2^32, which is what lets a single adjust word bring any image to 0.
uint32_t wordSum(std::span<const uint8_t> bytes) {
    uint32_t sum = 0;
    for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) sum += getLe32(bytes, at);
    return sum;
}

// The size test comes first so that no signature is read beyond a short span. Callers rely on it
// too: after a true result, every header field up to offset 83 can be read.
bool hasSignatures(std::span<const uint8_t> image) {
    return image.size() >= kHeaderSize && getLe32(image, kOffSignature1) == kSignature1 &&
           getLe32(image, kOffSignature2) == kSignature2 && getLe32(image, kOffSignature3) == kSignature3;
}

bool fixChecksum(std::vector<uint8_t>& image) {
    if (image.size() < kHeaderSize) return false;
    uint32_t length = getLe32(image, kOffLength);
    if (length == kLengthNotGiven || length > image.size()) length = static_cast<uint32_t>(image.size());
    std::span<const uint8_t> covered(image.data(), length);
    setLe32(image, kOffChecksumAdjust, 0);
    setLe32(image, kOffChecksumAdjust, 0u - wordSum(covered));
    return true;
}

std::vector<uint8_t> buildFirmware(const FirmwareRecipe& recipe) {
    const uint32_t size = std::max<uint32_t>(recipe.size & ~3u, 0x300);
    std::vector<uint8_t> image(size, 0);
    // Body: a fixed pseudo-random sequence, different per seed and version,
    // so two images never compare equal by accident.
    uint32_t x = 0x9E3779B9u ^ recipe.seed ^ (static_cast<uint32_t>(recipe.version[0]) << 24) ^
                 (static_cast<uint32_t>(recipe.version[1]) << 16) ^ (static_cast<uint32_t>(recipe.version[2]) << 8) ^
                 recipe.version[3];
    for (uint32_t at = kHeaderSize; at + 4 <= size; at += 4) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        setLe32(image, at, x);
    }
    std::fill(image.begin(), image.begin() + 0x100, 0);
    setLe32(image, kOffEntry, 0xEA000000u | ((0x100 - 8) / 4));  // branch past the header
    setLe32(image, kOffSignature1, recipe.signatures[0]);
    setLe32(image, kOffSignature2, recipe.signatures[1]);
    setLe32(image, kOffSignature3, recipe.signatures[2]);
    setLe32(image, kOffFamily, recipe.family);
    setLe32(image, kOffLoadAddress, 0x00000000);
    setLe32(image, kOffUpdateStamp, recipe.word28);
    image[kOffVersion + 3] = recipe.version[0];
    image[kOffVersion + 2] = recipe.version[1];
    image[kOffVersion + 1] = recipe.version[2];
    image[kOffVersion + 0] = recipe.version[3];
    setLe32(image, kOffIdentity1, recipe.identity1);
    setLe32(image, kOffIdentity2, recipe.identity2);
    setLe32(image, kOffBuildTime, 0x65000000u + recipe.seed);
    setLe32(image, kOffLength, recipe.lengthGiven ? size : kLengthNotGiven);
    const bool withTable = !recipe.table.empty() || recipe.tableCount.has_value();
    if (withTable) {
        std::vector<uint8_t> table = regionTable(recipe.table, recipe.tableCount);
        // The library reads 424 bytes there; keep the whole read inside the image.
        if (recipe.tableOffset >= kHeaderSize && recipe.tableOffset + std::max<std::size_t>(table.size(), kTableReadSize) <= size) {
            std::fill(image.begin() + recipe.tableOffset, image.begin() + recipe.tableOffset + kTableReadSize, 0);
            std::copy(table.begin(), table.end(), image.begin() + recipe.tableOffset);
            setLe32(image, kOffTableOffset, recipe.tableOffset);
        }
    }
    fixChecksum(image);
    if (!recipe.validChecksum) setLe32(image, kOffChecksumAdjust, getLe32(image, kOffChecksumAdjust) + 1);
    return image;
}

std::vector<uint8_t> buildManufacturing(const ManufacturingRecipe& recipe) {
    pages::PageWriter builder;
    std::vector<uint8_t> identity(24, 0);
    setLe32(identity, 0, 0x00000001);  // page layout version
    // The product name: 16 bytes, blank-padded, no terminator.
    std::fill(identity.begin() + 8, identity.end(), ' ');
    // Names over 16 bytes are cut. The default name has 11 characters, so five of the blanks
    // written above remain.
    std::copy_n(recipe.productName.begin(), std::min<std::size_t>(recipe.productName.size(), 16), identity.begin() + 8);
    builder.add(kPageIdentity, identity);

    std::vector<uint8_t> enclosure(8, 0);
    // The high half goes first although each half is little-endian: 0x500C0FFEE0000000 is stored
    // as FE 0F 0C 50 00 00 00 E0.
    setLe32(enclosure, 0, static_cast<uint32_t>(recipe.enclosureId >> 32));
    setLe32(enclosure, 4, static_cast<uint32_t>(recipe.enclosureId));
    builder.add(kPageEnclosure, enclosure);

    std::vector<uint8_t> version(12, 0);
    setLe32(version, 0, recipe.timestamp);
    version[8] = recipe.versionMajor;
    version[9] = recipe.versionMinor;
    builder.add(kPageVersion, version);

    if (recipe.ethernetPage) {
        std::vector<uint8_t> eth(kEthDataSize, 0);
        std::copy(recipe.ip.begin(), recipe.ip.end(), eth.begin() + kEthIp);
        std::copy(recipe.mask.begin(), recipe.mask.end(), eth.begin() + kEthMask);
        std::copy(recipe.gateway.begin(), recipe.gateway.end(), eth.begin() + kEthGateway);
        // Two 16-bit halves form one big-endian 32-bit flag, so DHCP on reads 00 00 00 01.
        setBe16(eth, kEthDhcp, 0);
        setBe16(eth, kEthDhcp + 2, recipe.dhcp ? 1 : 0);
        builder.add(kPageEthernet, eth);
    }
    if (recipe.macPage) {
        // The page writer pads these 6 bytes to 8, so the page's length field is 12.
        std::vector<uint8_t> mac(recipe.mac.begin(), recipe.mac.end());
        builder.add(kPageMac, mac);
    }
    return builder.take();
}

std::vector<uint8_t> buildConfiguration() {
    // Bytes 2 and 7 differ from the manufacturing header, so startsWithImageHeader rejects this
    // image and readPages finds no pages in it.
    std::vector<uint8_t> out = {0xF9, 0x04, 0x20, 0x08, 0xFF, 0xFF, 0x00, 0x02};
    // One settings page: phy link-rate limits and the SSP inactivity timer.
    const std::vector<uint8_t> data = {0x0B, 0x09, 0x00, 0x00, 0xE8, 0x03, 0x00, 0x00};
    const uint16_t length = static_cast<uint16_t>(4 + data.size());
    const auto header = pages::pageHeaderBytes(length, 0x0001, data);
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<uint8_t> buildLog(unsigned entries) {
    std::vector<uint8_t> out(kLogEntrySize * (1 + entries), 0);
    setLe32(out, 0, kLogMagic);
    setLe32(out, 4, kLogEntrySize);
    setLe32(out, 8, entries);
    static const char* const kTexts[] = {"BOOT", "LINK", "PHYR", "TEMP", "ZONE", "DISC"};
    for (unsigned i = 0; i < entries; ++i) {
        // Slot 0 is the head, so entry i starts at 64 * (1 + i). Entry 7 lies at offset 512 with
        // sequence 8, class 3, text LINK and a stamp whose low word is 7000 and high word 1.
        std::span<uint8_t> e(out.data() + kLogEntrySize * (1 + i), kLogEntrySize);
        const uint64_t stamp = 0x0000000100000000ULL + 1000ULL * i;
        setLe32(e, 0, static_cast<uint32_t>(stamp));
        setLe32(e, 4, static_cast<uint32_t>(stamp >> 32));
        setLe16(e, 12, static_cast<uint16_t>(i + 1));        // sequence
        setLe16(e, 14, 0x0001);                              // qualifier
        setLe32(e, 16, 0x00010000u + i);                     // log code
        setLe16(e, 20, 0x0002);                              // locale
        e[22] = 0x01;                                        // argument type
        e[23] = static_cast<uint8_t>(i % 4);                 // class
        const char* text = kTexts[i % 6];
        for (int k = 0; k < 4; ++k) e[24 + k] = static_cast<uint8_t>(text[k]);
        setLe32(e, 28, i);
    }
    return out;
}

}  // namespace sim::image
