/*
 * Gives the XML engine's tests their files, conversions and checks. A ScratchDir owns the
 * directory where documents are written, and the two conversion helpers pass images through
 * temporary streams, because the engine's operations work on FILE handles. decodeImage then walks
 * the resulting bytes by its own rules, so an error in the engine's reader cannot hide one in its
 * writer. xmllintValidates hands a document to an external program in a child process and reduces
 * the outcome to true or false.
 */
#include "mfgTestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mfgxml/gen3Xml.h"

namespace mfgtest {

std::string fixture(const std::string& name) { return std::string(MFGXML_FIXTURES) + "/" + name; }

ScratchDir::ScratchDir() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/mfgxml-test-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs the writable buffer of the
    // string. A constructor has no status to return, and without a directory each later path would
    // be wrong, so the test program stops.
    if (mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // The error_code overload reports a failed removal without throwing; an exception leaving the
    // destructor would end the program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string ScratchDir::write(const std::string& name, const std::string& text) const {
    const std::string p = file(name);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned.
    std::ofstream(p, std::ios::binary) << text;
    return p;
}

std::string ScratchDir::copyFixture(const std::string& name) const { return write(name, readText(fixture(name))); }

// A file that cannot be opened reads as empty text, just like an empty file.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Bytes readBytes(const std::string& path) {
    const std::string t = readText(path);
    return Bytes(t.begin(), t.end());
}

void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

QuarnStatus xmlToImage(const std::string& xmlPath, Bytes& image) {
    FILE* out = std::tmpfile();
    if (out == nullptr) return STATUS_FAILURE;
    const QuarnStatus s = gen3_xml2bin(nullptr, xmlPath.c_str(), out);
    // The image is filled whatever the status is, so a test can check that a failed conversion
    // wrote nothing.
    image.clear();
    // A stream open for both writing and reading must be repositioned between the two.
    std::rewind(out);
    // An int, because a data byte of 0xFF must stay distinct from EOF.
    int c;
    while ((c = std::fgetc(out)) != EOF) image.push_back(static_cast<uint8_t>(c));
    std::fclose(out);
    return s;
}

QuarnStatus imageToXml(const std::string& templatePath, const std::string& outputPath, const Bytes& image) {
    FILE* in = std::tmpfile();
    if (in == nullptr) return STATUS_FAILURE;
    std::fwrite(image.data(), 1, image.size(), in);
    std::rewind(in);
    const QuarnStatus s = gen3_bin2xml(nullptr, templatePath.c_str(), outputPath.c_str(), in);
    std::fclose(in);
    return s;
}

bool xmllintValidates(const std::string& xsd, const std::string& xml) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        execl(XMLLINT_PROGRAM, "xmllint", "--noout", "--nonet", "--schema", xsd.c_str(), xml.c_str(),
              static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and buffered output copied
        // from the test process, and the non-zero code makes the parent return false.
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

uint32_t le32(const Bytes& d, std::size_t at) {
    // Each byte is widened first, since a byte of 0x80 or more shifted by 24 would not fit a
    // signed int. Reading past the end throws from at().
    return uint32_t{d.at(at)} | uint32_t{d.at(at + 1)} << 8 | uint32_t{d.at(at + 2)} << 16 |
           uint32_t{d.at(at + 3)} << 24;
}

uint16_t le16(const Bytes& d, std::size_t at) { return static_cast<uint16_t>(d.at(at) | d.at(at + 1) << 8); }

std::string hex(const Bytes& data) {
    std::string out;
    char b[4];
    for (uint8_t v : data) {
        std::snprintf(b, sizeof b, "%02X ", v);
        out += b;
    }
    return out;
}

// Stops at the first broken rule and names its offset; pages decoded earlier stay in the result,
// so check the error first. It is strict: an erased tail and a repeated ID are both errors.
DecodedImage decodeImage(const Bytes& image) {
    DecodedImage out;
    const Bytes header = {0xF9, 0x04, 0x10, 0x08, 0xFF, 0xFF, 0x00, 0x01};
    if (image.size() < 8 || !std::equal(header.begin(), header.end(), image.begin())) {
        out.error = "bad image header";
        return out;
    }
    std::size_t at = 8;
    while (at < image.size()) {
        if (image.size() - at < 8) {
            out.error = "partial page header at " + std::to_string(at);
            return out;
        }
        const unsigned length = le16(image, at + 4);
        const unsigned id = le16(image, at + 6);
        if (image[at] != 0xF9 || image[at + 2] != 0xFF || image[at + 3] != 0xFF) {
            out.error = "bad page header at " + std::to_string(at);
            return out;
        }
        // The length leaves out the first 4 bytes of the page, so a page at 8 with length 8 ends
        // at 20. A length of 4 means no data.
        if (length < 4 || length % 4 != 0 || at + 4 + length > image.size()) {
            out.error = "bad page length at " + std::to_string(at);
            return out;
        }
        if (id == 0 || id == 0xFFFF) {
            out.error = "bad page ID at " + std::to_string(at);
            return out;
        }
        unsigned sum = 0;
        for (std::size_t i = at + 4; i < at + 4 + length; ++i) sum += image[i];
        if ((sum & 0xFF) != image[at + 1]) {
            out.error = "bad checksum at " + std::to_string(at);
            return out;
        }
        if (out.pages.count(static_cast<uint16_t>(id))) {
            out.error = "duplicate page ID at " + std::to_string(at);
            return out;
        }
        out.order.push_back(static_cast<uint16_t>(id));
        // The data starts after the 8 bytes of page header and keeps its padding: a page built
        // from one byte decodes to four.
        out.pages[static_cast<uint16_t>(id)] = Bytes(image.begin() + static_cast<long>(at + 8),
                                                     image.begin() + static_cast<long>(at + 4 + length));
        at += 4 + length;
    }
    return out;
}

}  // namespace mfgtest
