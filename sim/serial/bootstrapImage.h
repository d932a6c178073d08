// The Gen3 bootstrap program the host loads into the chip's internal RAM
// through the debug monitor. The project makes its own image: a header the
// emulated chip recognises, then code-like words, the same bytes on every
// build. The emulator runs the bootstrap console only when exactly these
// bytes were loaded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace sim::serial {

// The name under which the program looks the image up (current directory or
// the support-file directory).
inline constexpr const char* kGen3BootstrapFileName = "bstrapVantorSkiv.bin";

// Header words (little-endian, at the start of the image).
inline constexpr uint32_t kBootstrapMagic = 0x53425654;  // "TVBS"
inline constexpr uint32_t kBootstrapFormat = 1;
inline constexpr std::size_t kBootstrapHeaderSize = 32;
// A size that is a multiple of 4 but not of the 4 KiB load block, so a load
// takes one full block and a partial one.
inline constexpr std::size_t kBootstrapImageSize = 6144;

// The image: magic, format, size, entry offset, checksum of the code area
// (sum of its little-endian words), a name, then the code area.
const std::vector<uint8_t>& gen3BootstrapImage();

// True when `bytes` start with the whole image.
bool isGen3Bootstrap(std::span<const uint8_t> bytes);

// Writes the bootstrap image into `dir` (created when missing). False with
// `error` set when it cannot be written.
bool writeSupportFiles(const std::filesystem::path& dir, std::string& error);

// Writes `bytes` as `file` through a temporary beside it, renamed over the
// file in one step. False with `error` set (and no temporary left) on failure.
bool replaceSupportFile(const std::filesystem::path& file, std::span<const uint8_t> bytes, std::string& error);

}  // namespace sim::serial
