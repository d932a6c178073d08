#include "sim/serial/bootstrapImage.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <system_error>

namespace sim::serial {
namespace {

void putLe32(std::vector<uint8_t>& out, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t getLe32(std::span<const uint8_t> in, std::size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(in[at + i]) << (8 * i);
    return v;
}

std::vector<uint8_t> build() {
    std::vector<uint8_t> image(kBootstrapImageSize, 0);
    // Code area: words that look like 32-bit instructions (condition "always"
    // in the top nibble), from a fixed linear congruential sequence, with a
    // branch back to the entry every 64 words.
    uint32_t state = 0x3C6EF372;
    for (std::size_t at = kBootstrapHeaderSize; at < image.size(); at += 4) {
        state = state * 1664525u + 1013904223u;
        const std::size_t word = (at - kBootstrapHeaderSize) / 4;
        // An ARM branch counts words from two past itself, so 0xEAFFFFFE branches to itself and
        // subtracting the word number reaches word 0: word 63 holds 0xEAFFFFBF. Elsewhere the
        // shift frees the top nibble, so it is exactly 0xE.
        const uint32_t insn = (word % 64 == 63) ? 0xEAFFFFFEu - static_cast<uint32_t>(word)  // branch
                                                : 0xE0000000u | (state >> 4);
        putLe32(image, at, insn);
    }
    // Needs the finished code area, and leaves out the header that will hold it. The sum wraps
    // modulo 2^32.
    uint32_t sum = 0;
    for (std::size_t at = kBootstrapHeaderSize; at < image.size(); at += 4) sum += getLe32(image, at);
    putLe32(image, 0, kBootstrapMagic);
    putLe32(image, 4, kBootstrapFormat);
    putLe32(image, 8, static_cast<uint32_t>(image.size()));
    putLe32(image, 12, static_cast<uint32_t>(kBootstrapHeaderSize));  // entry
    putLe32(image, 16, sum);
    const char name[] = "G3BOOT01";
    // Copies the eight characters without their terminator, filling bytes 20-27; the zero word at
    // 28 completes the 32-byte header.
    std::memcpy(image.data() + 20, name, 8);
    putLe32(image, 28, 0);
    return image;
}

}  // namespace

const std::vector<uint8_t>& gen3BootstrapImage() {
    static const std::vector<uint8_t> image = build();
    return image;
}

// Bytes after the image are ignored, so a whole RAM area can be passed. The length test comes
// first because std::equal would otherwise read past a shorter input.
bool isGen3Bootstrap(std::span<const uint8_t> bytes) {
    const std::vector<uint8_t>& image = gen3BootstrapImage();
    return bytes.size() >= image.size() && std::equal(image.begin(), image.end(), bytes.begin());
}

bool replaceSupportFile(const std::filesystem::path& file, std::span<const uint8_t> bytes, std::string& error) {
    const std::filesystem::path temp = file.string() + ".tmp";
    std::error_code ec;
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            error = "cannot write " + temp.string();
            std::filesystem::remove(temp, ec);
            return false;
        }
    }
    // Replaced in one step, so a build running beside a test never reads half a file.
    std::filesystem::rename(temp, file, ec);
    if (ec) {
        error = "cannot write " + file.string() + ": " + ec.message();
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}

bool writeSupportFiles(const std::filesystem::path& dir, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        error = "cannot create " + dir.string() + ": " + ec.message();
        return false;
    }
    return replaceSupportFile(dir / kGen3BootstrapFileName, gen3BootstrapImage(), error);
}

}  // namespace sim::serial
