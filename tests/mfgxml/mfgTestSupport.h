// Helpers of the XML engine's tests: a scratch directory, whole-file reads
// and writes, conversions to and from byte vectors, and an image decoder of
// the tests' own (independent of the product's reader).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "quarn/quarnStatus.h"

namespace mfgtest {

using Bytes = std::vector<uint8_t>;

std::string fixture(const std::string& name);

// A fresh directory, removed with its files at the end of the scope.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Writes `text` to `name` in the directory and returns its path.
    std::string write(const std::string& name, const std::string& text) const;
    // Copies a fixture into the directory.
    std::string copyFixture(const std::string& name) const;

private:
    std::string path_;
};

std::string readText(const std::string& path);
Bytes readBytes(const std::string& path);
void writeBytes(const std::string& path, const Bytes& bytes);
bool exists(const std::string& path);

// gen3_xml2bin into memory.
QuarnStatus xmlToImage(const std::string& xmlPath, Bytes& image);
// gen3_bin2xml from memory.
QuarnStatus imageToXml(const std::string& templatePath, const std::string& outputPath, const Bytes& image);

// Runs xmllint --noout --schema; true when the document validates.
bool xmllintValidates(const std::string& xsd, const std::string& xml);

// The tests' own reading of an image: pages by ID with their data, or an
// error text.
struct DecodedImage {
    std::string error;
    std::vector<uint16_t> order;
    std::map<uint16_t, Bytes> pages;
};
DecodedImage decodeImage(const Bytes& image);

uint32_t le32(const Bytes& data, std::size_t at);
uint16_t le16(const Bytes& data, std::size_t at);
std::string hex(const Bytes& data);

}  // namespace mfgtest
