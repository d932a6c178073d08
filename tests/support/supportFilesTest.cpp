// The shipped manufacturing schema and example document (support/) against
// the emulated expander they are written for: trivane-sim writes them beside
// the bootstrap, the example converts into exactly the pages the emulator's
// factory image holds (but for the stamped timestamp), and an edited value
// goes down and comes back up on every interface. The manufacturing region
// in flash.bin is judged by this test's own page walk.
#include <cstdlib>
#include <map>

#include "../write/writeSim.h"

namespace {

using namespace writesim;

const char* const kSchema = "mfgVantor.xsd";
const char* const kExample = "mfgVantor.xml";
constexpr uint16_t kVersionPage = 0xFF0F;
constexpr uint16_t kEthernetPage = 0xFF27;

std::string hex(uint16_t id) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", id);
    return text;
}

// One page of a manufacturing image, as this test reads it: an 8-byte image
// header, then pages of marker, checksum, FF FF, 16-bit length L (counting
// itself, the ID and the data), 16-bit ID and L - 4 data bytes; the byte sum
// of the L bytes from the length on is the checksum. Erased flash (a length
// of 0xFFFF) ends the image.
struct Page {
    uint16_t id = 0;
    bool checksumRight = false;
    Bytes data;
};

struct Image {
    std::vector<Page> pages;
    size_t end = 0;  // offset after the last page
    bool sound = false;
};

Image walk(const Bytes& flash, size_t at, size_t size) {
    Image image;
    const uint8_t* r = flash.data() + at;
    if (flash.size() < at + size || size < 8 || r[0] != 0xF9 || r[2] != 0x10 || r[6] != 0x00 || r[7] != 0x01)
        return image;
    size_t p = r[3];
    while (p + 8 <= size) {
        const uint16_t length = static_cast<uint16_t>(r[p + 4] | r[p + 5] << 8);
        if (length == 0xFFFF || length == 0) break;
        if (length % 4 != 0 || p + 4 + length > size || r[p] != 0xF9) return image;
        Page page;
        page.id = static_cast<uint16_t>(r[p + 6] | r[p + 7] << 8);
        uint8_t sum = 0;
        for (size_t k = 4; k < 4u + length; ++k) sum = static_cast<uint8_t>(sum + r[p + k]);
        page.checksumRight = sum == r[p + 1];
        page.data.assign(r + p + 8, r + p + 4 + length);
        image.pages.push_back(std::move(page));
        p += 4 + length;
    }
    image.end = p;
    image.sound = true;
    return image;
}

Image manufacturingOf(const Bytes& flash) { return walk(flash, kRegion3, kMfgSize); }

// The pages of `got` are those of `want`, checksums right, with the version
// page's timestamp (its first data word, stamped with the local time by each
// conversion) left out and `changed` (page ID -> data) in place of those
// pages' data.
testing::AssertionResult samePages(const Image& got, const Image& want, const std::map<uint16_t, Bytes>& changed = {}) {
    if (!got.sound || !want.sound) return testing::AssertionFailure() << "no manufacturing image";
    if (got.pages.size() != want.pages.size())
        return testing::AssertionFailure() << got.pages.size() << " pages, not " << want.pages.size();
    for (size_t i = 0; i < got.pages.size(); ++i) {
        const Page& g = got.pages[i];
        const Page& w = want.pages[i];
        if (g.id != w.id) return testing::AssertionFailure() << "page " << i << " has ID " << hex(g.id);
        if (!g.checksumRight) return testing::AssertionFailure() << "page " << hex(g.id) << ": checksum";
        Bytes expected = changed.count(w.id) ? changed.at(w.id) : w.data;
        Bytes actual = g.data;
        if (w.id == kVersionPage && expected.size() >= 4 && actual.size() >= 4)
            std::copy_n(expected.begin(), 4, actual.begin());
        if (actual != expected) return testing::AssertionFailure() << "page " << hex(w.id) << ": data";
    }
    return testing::AssertionSuccess();
}

class ShippedDocument : public WriteSim {
protected:
    void SetUp() override {
        WriteSim::SetUp();
        // Only bare names are given, and the program runs in an empty
        // directory of its own: the schema and the example are found here.
        setenv("QUARN_SUPPORT_FILES", TRIVANE_SUPPORT_DIR, 1);
    }
};

TEST(ShippedSupportFiles, SupportFilesWritesTheSchemaAndTheExample) {
    char tmpl[] = "/tmp/trivanesupportXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = std::string(tmpl) + "/support";
    ASSERT_EQ(std::system((std::string(TRIVANE_SIM) + " support-files " + dir).c_str()), 0);
    for (const char* name : {kSchema, kExample}) {
        const std::string shipped = readFile(std::string(SUPPORT_SOURCE_DIR) + "/" + name);
        ASSERT_FALSE(shipped.empty()) << name;
        EXPECT_EQ(readFile(dir + "/" + name), shipped) << name;
        EXPECT_EQ(readFile(std::string(TRIVANE_SUPPORT_DIR) + "/" + name), shipped) << "the build's copy of " << name;
    }
    EXPECT_TRUE(fs::exists(dir + "/bstrapVantorSkiv.bin"));
    fs::remove_all(tmpl);
}

// The example holds the vantor profile's factory data: written as it is, it
// gives the factory pages back, stamped with the time of the conversion.
TEST_F(ShippedDocument, ExampleConvertsIntoTheFactoryPages) {
    initState("vantor");
    const Bytes factory = flash();
    const Image before = manufacturingOf(factory);
    ASSERT_TRUE(before.sound);
    ASSERT_EQ(before.pages.size(), 5u) << "identity, enclosure, version, Ethernet and MAC address pages";

    const BinaryRun down = trivane({"-x", kExample, "-i", kSas, "down", "mfg", kExample, "3", "-y"});
    ASSERT_EQ(down.exitStatus, 0) << down;
    EXPECT_TRUE(contains(down.out, "Download Successful.")) << down;
    const Bytes written = flash();
    const Image after = manufacturingOf(written);
    EXPECT_TRUE(samePages(after, before));
    EXPECT_EQ(after.end, before.end);
    EXPECT_TRUE(allErased(written, kRegion3 + after.end, kMfgSize - after.end));
    ASSERT_GE(after.pages.size(), 3u);
    EXPECT_NE(after.pages[2].data, before.pages[2].data) << "the conversion stamps the timestamp";
    EXPECT_TRUE(std::equal(written.begin(), written.begin() + kRegion3, factory.begin())) << "nothing else is written";
}

// Read the region into a document, change the IP address, write it back:
// the Ethernet page holds the new address, get exp shows it, and reading the
// region again gives it back. On every interface that writes the region.
TEST_F(ShippedDocument, AnEditedValueGoesDownAndComesBackUp) {
    struct Via {
        const char* name;
        std::vector<std::string> option;
        std::vector<std::string> sim;
    };
    const std::string port = path("ttySupport0");
    const Via vias[] = {
        {"in-band", {"-i", kSas}, {}},
        {"Ethernet", {"-e", loopback::SUPPORT_MFG_ETH}, {"--eth", loopback::SUPPORT_MFG_ETH}},
        {"debug serial", {"-s", port}, {"--serial", port}},
    };
    for (const Via& via : vias) {
        SCOPED_TRACE(via.name);
        initState("vantor");
        const Image factory = manufacturingOf(flash());
        auto over = [&](std::vector<std::string> command) {
            command.insert(command.begin(), via.option.begin(), via.option.end());
            return trivane(command, nullptr, via.sim);
        };

        const BinaryRun up = over({"-x", kExample, "up", "mfg", path("current.xml"), "3", "-y"});
        ASSERT_EQ(up.exitStatus, 0) << up;
        std::string document = readFile(path("current.xml"));
        const std::string oldIp = "<ipAddress>192.168.10.20</ipAddress>";
        const size_t at = document.find(oldIp);
        ASSERT_NE(at, std::string::npos) << document;
        document.replace(at, oldIp.size(), "<ipAddress>10.33.44.55</ipAddress>");
        writeBytes(path("current.xml"), Bytes(document.begin(), document.end()));

        const BinaryRun down = over({"-x", path("current.xml"), "down", "mfg", path("current.xml"), "3", "-y"});
        ASSERT_EQ(down.exitStatus, 0) << down;
        EXPECT_TRUE(contains(down.out, "Download Successful.")) << down;
        const Image edited = manufacturingOf(flash());
        ASSERT_TRUE(factory.sound);
        Bytes ethernet;
        for (const Page& p : factory.pages)
            if (p.id == kEthernetPage) ethernet = p.data;
        ASSERT_GE(ethernet.size(), 4u);
        ethernet[0] = 10, ethernet[1] = 33, ethernet[2] = 44, ethernet[3] = 55;
        EXPECT_TRUE(samePages(edited, factory, {{kEthernetPage, ethernet}}));

        const BinaryRun exp = trivane({"-i", kSas, "get", "exp"});
        EXPECT_EQ(exp.exitStatus, 0) << exp;
        EXPECT_TRUE(contains(exp.out, "          IP Address: 10.33.44.55\n")) << exp;

        const BinaryRun again = over({"-x", kExample, "up", "mfg", path("again.xml"), "3", "-y"});
        ASSERT_EQ(again.exitStatus, 0) << again;
        EXPECT_TRUE(contains(readFile(path("again.xml")), "<ipAddress>10.33.44.55</ipAddress>"));
        for (const char* name : {"current.xml", "again.xml"}) fs::remove(path(name));
    }
}

}  // namespace
