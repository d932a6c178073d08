// The XML engine end to end: the project's schema and documents converted to
// images, checked byte by byte with the tests' own decoder, converted back,
// validated with xmllint and converted again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <random>
#include <sstream>

#include "mfgTestSupport.h"
#include "mfgxml/gen3Xml.h"
#include "mfgxml/mfgImage.h"
#include "mfgxml/xmlParser.h"
#include "mfgxml/xsdParser.h"
#include "osal/osalTime.h"
#include "quarn/quarn.h"

using namespace mfgtest;

namespace {

// 3 March 2026, 14:05 UTC.
constexpr std::time_t kStampTime = 1772546700;

// Every test gets its own scratch directory holding the schema, so a document written there finds
// trivane_mfg.xsd beside it, and the clock starts at kStampTime, so the expected bytes of the
// version page can be written out as constants.
class XmlEngine : public ::testing::Test {
protected:
    void SetUp() override {
        // Fixes the time zone, so that any conversion of the clock to local time gives the same
        // result on every machine. tzset() is needed because the C library may otherwise go on
        // using the zone it has already read.
        setenv("TZ", "UTC", 1);
        tzset();
        // The variable names another place where a schema can be found. Clearing it stops the
        // developer's environment from influencing the results, and removes what
        // SchemaFoundAmongSupportFiles would leave behind if it stopped early.
        unsetenv("QUARN_SUPPORT_FILES");
        dir_.copyFixture("trivane_mfg.xsd");
    }

    // Must be declared before scoped_, which is built with a reference to it. Members are
    // constructed in declaration order and destroyed in reverse, so the clock outlives its user.
    OsalVirtualClock clock_{kStampTime};
    OsalScopedClock scoped_{clock_};
    ScratchDir dir_;
};

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Joins the parts in order with nothing between them, so an expected page can mix raw bytes and
// text. Neither this nor text() adds a terminator or padding: these must be written out by the
// caller.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_F(XmlEngine, FixtureDocumentBecomesTheExpectedPages) {
    const std::string xml = dir_.copyFixture("expander.xml");
    Bytes image;
    ASSERT_EQ(xmlToImage(xml, image), STATUS_SUCCESS);
    const DecodedImage decoded = decodeImage(image);
    ASSERT_EQ(decoded.error, "") << hex(image);
    // Pages appear in the image in this order, which is not ascending by ID. A map of pages alone
    // would not reveal a change of order, hence the separate check.
    EXPECT_EQ(decoded.order, (std::vector<uint16_t>{0xFF01, 0xFE01, 0xFF0F, 0x0101, 0x0102, 0x0103}));

    // Numbers are stored low byte first, so the signature's 31 47 46 4D is 0x4D464731. The first
    // eight bytes are the signature (4), board revision (2), flags (1) and a reserved byte (1).
    // The name is filled with spaces to 16 bytes, the serial number takes 12, and the address is
    // again low byte first: 4 + 2 + 1 + 1 + 16 + 12 + 8 = 44 bytes.
    const Bytes identity = cat({{0x31, 0x47, 0x46, 0x4D, 0x03, 0x00, 0xA5, 0x00},
                                text("TRIVANE-EXP48   "),
                                text("TV2026000042"),
                                {0xF0, 0xE0, 0xD0, 0xC0, 0xB0, 0xA0, 0x00, 0x50}});
    EXPECT_EQ(decoded.pages.at(0xFF01), identity);
    // Two four-byte numbers, each low byte first: 0xC0D0E0F0, then 0x5000A0B0. Together they are
    // the same eight bytes as the address at the end of the identity page.
    EXPECT_EQ(decoded.pages.at(0xFE01), (Bytes{0xF0, 0xE0, 0xD0, 0xC0, 0xB0, 0xA0, 0x00, 0x50}));
    // The timestamp comes from the clock: 14:05 on 3 March 2026.
    EXPECT_EQ(decoded.pages.at(0xFF0F),
              (Bytes{0x53, 0x52, 0x45, 0x56, 0x1A, 0x33, 0x5C, 0x01, 0x02, 0x07, 0xD2, 0x04}));
    // Bits 1 | 5<<1 | 3<<6, bytes at offsets 0 and 2 of a DWORD, four lanes,
    // the group's members, a decimal 36, padding to a multiple of four.
    EXPECT_EQ(decoded.pages.at(0x0101), (Bytes{0xCB, 0x2A, 0x00, 0x09, 0x00, 0x01, 0x01, 0x02, 0x02, 0x03, 0x03,
                                              0x04, 0x04, 0x08, 0xFF, 0x00, 0x24, 0x00, 0x00, 0x00}));
    // The description is stored with two bytes per character, low byte first, and ends in a
    // two-byte zero. For these ASCII characters the high byte is zero, so 16 characters take 32
    // bytes and the terminator brings the field to 34.
    Bytes description;
    for (char c : std::string("Rack expander 48")) {
        description.push_back(static_cast<uint8_t>(c));
        description.push_back(0);
    }
    description.push_back(0);
    description.push_back(0);
    // The two text fields before the description are filled differently: vendorName reaches its 8
    // bytes with a space, modelName its 10 with three zeros. The total is 8 + 10 + 34 + 3 + 1 = 56
    // bytes, already a multiple of four, so nothing follows the fan count.
    EXPECT_EQ(decoded.pages.at(0x0102), cat({text("TRIVANE "), text("EXP48-R"), Bytes(3, 0), description,
                                             {0x0A, 0x0B, 0x0C, 0x06}}));
    EXPECT_EQ(decoded.pages.at(0x0103), (Bytes{0x0A, 0x01, 0x02, 0x03, 0xFF, 0xFF, 0x00, 0x00, 0x0A, 0x01, 0x00,
                                              0x01, 0x00, 0x50, 0xC2, 0xA1, 0xB2, 0xC3, 0x00, 0x00}));

    // The product's own reader agrees: header, checksums, the identity name.
    EXPECT_TRUE(mfg::checkImage(image, mfg::EndMark::Fault).ok);
    auto page = mfg::findPage(image, 0xFF01, mfg::EndMark::ErasedFlashEnds);
    // The order inside the condition matters: the page is tested for presence before intact() is
    // called on it. It has to be an ASSERT, since the next check reads through the page.
    ASSERT_TRUE(page && page->intact());
    // The name begins after the eight bytes of signature, revision, flags and reserved byte, and
    // the range 8 to 24 covers its full 16 bytes, so the three filling spaces belong to the
    // expected value.
    EXPECT_EQ(std::string(page->data.begin() + 8, page->data.begin() + 24), "TRIVANE-EXP48   ");
}

TEST_F(XmlEngine, RoundTripIsStableAndOutputValidates) {
    const std::string xml = dir_.copyFixture("expander.xml");
    const std::string before = readText(xml);
    Bytes first;
    ASSERT_EQ(xmlToImage(xml, first), STATUS_SUCCESS);
    const std::string out = dir_.file("readback.xml");
    // The user's document serves as the template that gives the output its structure, while the
    // values come from the image.
    ASSERT_EQ(imageToXml(xml, out, first), STATUS_SUCCESS);
    EXPECT_TRUE(xmllintValidates(dir_.file("trivane_mfg.xsd"), out)) << readText(out);
    Bytes second;
    ASSERT_EQ(xmlToImage(out, second), STATUS_SUCCESS) << readText(out);
    // Compared as hex strings so that a failure prints readable bytes. The version page can match
    // as well because both conversions take their timestamp from the fixture's clock, not from the
    // document.
    EXPECT_EQ(hex(first), hex(second));
    // The user's document is left as it was; the output has no stamp use.
    EXPECT_EQ(readText(xml), before);
    EXPECT_EQ(readText(out).find("USE="), std::string::npos);
    // Decimal values come back in decimal.
    EXPECT_NE(readText(out).find("<buildNumber FORMAT=\"Dec\">1234</buildNumber>"), std::string::npos)
        << readText(out);
}

// Guards against state carried from one conversion to the next. Each run must give the same bytes
// as the first, whether the run before it succeeded or failed.
TEST_F(XmlEngine, SecondConversionInTheSameProcessStartsClean) {
    const std::string xml = dir_.copyFixture("expander.xml");
    Bytes first;
    Bytes second;
    ASSERT_EQ(xmlToImage(xml, first), STATUS_SUCCESS);
    ASSERT_EQ(xmlToImage(xml, second), STATUS_SUCCESS);
    EXPECT_EQ(first, second);
    // A failing conversion in between leaves nothing behind either.
    const std::string bad = dir_.write("bad.xml", "<MANUFACTURING");
    Bytes none;
    // The text ends inside the opening tag, so it is not well-formed XML and fails in the parser,
    // before any schema rule matters. The output buffer must stay empty on this path.
    EXPECT_EQ(xmlToImage(bad, none), STATUS_XML_PARSE_FAILED);
    EXPECT_TRUE(none.empty());
    Bytes third;
    ASSERT_EQ(xmlToImage(xml, third), STATUS_SUCCESS);
    EXPECT_EQ(first, third);
}

// A document of the fixture schema with every value drawn from `rng`.
std::string randomDocument(std::mt19937& rng) {
    // Two digits make one byte, so callers pass twice the field's size: 8 for a four-byte number,
    // 4 for two bytes, 16 for the eight-byte address.
    auto hexDigits = [&](int n) {
        static const char* d = "0123456789ABCDEF";
        std::string s;
        for (int i = 0; i < n; ++i) s.push_back(d[rng() % 16]);
        return s;
    };
    // The modulus 38 must equal the length of the alphabet: 26 letters, 10 digits and 2 signs. The
    // alphabet has no spaces, which could be confused with filling, and no characters that XML
    // would need escaped. A length of 0 gives an empty string.
    auto word = [&](int n) {
        static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
        std::string s;
        for (int i = 0; i < n; ++i) s.push_back(a[rng() % 38]);
        return s;
    };
    // The first number runs from 1 to 255 and the others from 0 to 255, so the address never
    // begins with zero.
    auto ip = [&] {
        return std::to_string(1 + rng() % 255) + "." + std::to_string(rng() % 256) + "." +
               std::to_string(rng() % 256) + "." + std::to_string(rng() % 256);
    };
    std::ostringstream x;
    x << "<?xml version=\"1.0\"?>\n<MANUFACTURING xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xsi:noNamespaceSchemaLocation=\"trivane_mfg.xsd\" Product=\"Vantor\" SchemaVersion=\"03\">\n";
    // The text lengths run from one character to the full width of the field, 16 for the name and
    // 12 for the serial number, so both filled and exactly full fields occur.
    x << "<pageIdentity><signature>" << hexDigits(8) << "</signature><boardRevision>" << hexDigits(4)
      << "</boardRevision><boardFlags>" << hexDigits(2) << "</boardFlags><productName>" << word(1 + rng() % 16)
      << "</productName><serialNumber>" << word(1 + rng() % 12) << "</serialNumber><sasAddress>" << hexDigits(16)
      << "</sasAddress></pageIdentity>\n";
    x << "<pageEnclosure><enclosureIdLow>" << hexDigits(8) << "</enclosureIdLow><enclosureIdHigh>" << hexDigits(8)
      << "</enclosureIdHigh></pageEnclosure>\n";
    // The timestamp is a placeholder that the clock's value replaces. The two decimal fields stay
    // within their sizes: below 256 for one byte and below 65536 for two.
    x << "<pageVersion><timestamp>0</timestamp><majorVersion FORMAT=\"Dec\">" << rng() % 256
      << "</majorVersion><minorVersion>" << hexDigits(2) << "</minorVersion><buildNumber FORMAT=\"Dec\">"
      << rng() % 65536 << "</buildNumber></pageVersion>\n";
    // Each modulus matches the width of its bit field: one bit for enable, three for linkRate and
    // two for mode. A larger value would not fit its place in the shared byte.
    x << "<pagePhyConfig><phyControl><enable>" << rng() % 2 << "</enable><linkRate>" << rng() % 8
      << "</linkRate><mode>" << rng() % 4 << "</mode></phyControl><txSettings><amplitude>" << hexDigits(2)
      << "</amplitude><emphasis>" << hexDigits(2) << "</emphasis></txSettings>";
    // All four lanes are written with an explicit index, so none falls back to its default here.
    // DefaultsFillWhatTheUserLeavesOut covers the other case.
    for (int i = 0; i < 4; ++i) x << "<laneGain INDEX=\"" << i << "\">" << hexDigits(4) << "</laneGain>";
    x << "<portGroup><portWidth>" << hexDigits(2) << "</portWidth><portMask>" << hexDigits(4)
      << "</portMask></portGroup><phyCount>" << hexDigits(2) << "</phyCount></pagePhyConfig>\n";
    // The description may have from 0 to 32 characters, so the empty string is among the cases.
    // The other two texts have at least one character and at most the width of their fields, 8 and
    // 10.
    x << "<pageStrings><vendorName>" << word(1 + rng() % 8) << "</vendorName><modelName>" << word(1 + rng() % 10)
      << "</modelName><description>" << word(rng() % 33) << "</description><assetTag>" << hexDigits(6)
      << "</assetTag><fanCount>" << hexDigits(2) << "</fanCount></pageStrings>\n";
    x << "<pageNetwork><ipAddress>" << ip() << "</ipAddress><subnetMask>" << ip() << "</subnetMask><gateway>"
      << ip() << "</gateway><macAddress>" << hexDigits(12) << "</macAddress><dhcpEnable>" << hexDigits(2)
      << "</dhcpEnable></pageNetwork>\n</MANUFACTURING>\n";
    return x.str();
}

TEST_F(XmlEngine, RandomValuesSurviveBinaryToXmlToBinary) {
    // The seed is fixed and the standard defines the sequence std::mt19937 produces, so a run does
    // not depend on chance. One generator serves all the rounds, which gives each round different
    // values.
    std::mt19937 rng(20260303);
    for (int round = 0; round < 25; ++round) {
        const std::string xml = dir_.write("random.xml", randomDocument(rng));
        // The generated input is validated first, so a mistake in randomDocument shows up here and
        // is not taken for a fault of the conversion.
        ASSERT_TRUE(xmllintValidates(dir_.file("trivane_mfg.xsd"), xml)) << readText(xml);
        Bytes image;
        ASSERT_EQ(xmlToImage(xml, image), STATUS_SUCCESS) << readText(xml);
        ASSERT_EQ(decodeImage(image).error, "");
        const std::string out = dir_.file("random-out.xml");
        ASSERT_EQ(imageToXml(xml, out, image), STATUS_SUCCESS);
        ASSERT_TRUE(xmllintValidates(dir_.file("trivane_mfg.xsd"), out)) << readText(out);
        Bytes again;
        ASSERT_EQ(xmlToImage(out, again), STATUS_SUCCESS);
        // The images are compared, not the documents, since the output may spell a value
        // differently from the input. The round number and the input text are printed because the
        // next round overwrites random.xml.
        ASSERT_EQ(hex(image), hex(again)) << "round " << round << "\n" << readText(xml);
    }
}

TEST_F(XmlEngine, DefaultsFillWhatTheUserLeavesOut) {
    // Only two values given: everything else comes from the schema.
    const std::string xml = dir_.write("sparse.xml",
                                       "<MANUFACTURING xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                       "xsi:noNamespaceSchemaLocation=\"trivane_mfg.xsd\" Product=\"Skiv\" "
                                       "SchemaVersion=\"03\">"
                                       "<pageIdentity><boardFlags/><productName>EDGE-12</productName></pageIdentity>"
                                       "<pagePhyConfig><laneGain>0A0A</laneGain></pagePhyConfig>"
                                       "</MANUFACTURING>");
    Bytes image;
    ASSERT_EQ(xmlToImage(xml, image), STATUS_SUCCESS);
    const DecodedImage decoded = decodeImage(image);
    ASSERT_EQ(decoded.error, "");
    // Defaults fill fields only within pages the user has written. The other four pages of the
    // schema do not appear in the image.
    ASSERT_EQ(decoded.order, (std::vector<uint16_t>{0xFF01, 0x0101}));
    // The name's 7 characters are filled with 9 spaces to 16 bytes. The empty boardFlags element
    // gives 00, while revision, serial number and address are absent from the document and come
    // from the schema.
    EXPECT_EQ(decoded.pages.at(0xFF01),
              cat({{0x31, 0x47, 0x46, 0x4D, 0x01, 0x00, 0x00, 0x00}, text("EDGE-12         "),
                   text("TV0000000001"), {0x00, 0xE0, 0xD0, 0xC0, 0xB0, 0xA0, 0x00, 0x50}}));
    // The one lane given without an index is lane 0; lanes 1 to 3 keep their
    // defaults, so every later field stays where the firmware expects it.
    EXPECT_EQ(decoded.pages.at(0x0101), (Bytes{0x89, 0x1F, 0x00, 0x07, 0x00, 0x0A, 0x0A, 0x00, 0x01, 0x00, 0x01,
                                              0x00, 0x01, 0x04, 0x0F, 0x00, 0x24, 0x00, 0x00, 0x00}));
}

TEST_F(XmlEngine, StampsAreResolvedFromTheirDefinition) {
    const std::string xml =
        dir_.write("stamps.xml",
                   "<MANUFACTURING xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                   "xsi:noNamespaceSchemaLocation=\"trivane_mfg.xsd\" Product=\"Vantor\" SchemaVersion=\"03\">"
                   "<pageEnclosure><enclosureIdLow DEFINE=\"low\">0x12345678</enclosureIdLow>"
                   "<enclosureIdHigh USE=\"low\"/></pageEnclosure>"
                   "</MANUFACTURING>");
    Bytes image;
    // The stamp's user takes the value without its "0x"; the defining
    // element itself holds a "0x" value, which a number does not accept.
    EXPECT_EQ(xmlToImage(xml, image), STATUS_INVALID_XML);
    const std::string good =
        dir_.write("stamps2.xml",
                   "<MANUFACTURING xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                   "xsi:noNamespaceSchemaLocation=\"trivane_mfg.xsd\" Product=\"Vantor\" SchemaVersion=\"03\">"
                   "<pageEnclosure><enclosureIdLow DEFINE=\"low\">12345678</enclosureIdLow>"
                   "<enclosureIdHigh USE=\"low\"/></pageEnclosure>"
                   "</MANUFACTURING>");
    ASSERT_EQ(xmlToImage(good, image), STATUS_SUCCESS);
    const DecodedImage decoded = decodeImage(image);
    ASSERT_EQ(decoded.error, "");
    // The definition and its use give the same number, 0x12345678, and both are stored low byte
    // first.
    EXPECT_EQ(decoded.pages.at(0xFE01), (Bytes{0x78, 0x56, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12}));
}

TEST_F(XmlEngine, DamagedImageGivesThePagesBeforeTheDamage) {
    const std::string xml = dir_.copyFixture("expander.xml");
    Bytes image;
    ASSERT_EQ(xmlToImage(xml, image), STATUS_SUCCESS);
    // Corrupt the second page's checksum.
    const std::size_t second = 8 + 4 + le16(image, 8 + 4);
    // The length field at offset 4 of a page counts everything after the page's first four bytes.
    // For the first page that is 4 remaining header bytes plus 44 of data, 48, so the second page
    // starts at 8 + 4 + 48 = 60 and its checksum is the byte at 61. Flipping one bit is enough to
    // make it disagree with the data.
    image[second + 1] ^= 0x01;
    const std::string out = dir_.file("partial.xml");
    // The failure status does not mean that there is no output: the pages read before the damage
    // are still written, and the caller has to look at both.
    EXPECT_EQ(imageToXml(xml, out, image), STATUS_FAILURE);
    const std::string written = readText(out);
    EXPECT_NE(written.find("<pageIdentity"), std::string::npos);
    // Pages at or after the damage are left out altogether, although the template has them.
    // Keeping them would present the user's old values as if they had been read from the image.
    EXPECT_EQ(written.find("<pageEnclosure"), std::string::npos);
    EXPECT_EQ(written.find("<pageVersion"), std::string::npos);

    // An image in flash that ends in erased bytes is read to its last page.
    Bytes flash;
    ASSERT_EQ(xmlToImage(xml, flash), STATUS_SUCCESS);
    flash.resize(flash.size() + 64, 0xFF);
    const std::string out2 = dir_.file("erased.xml");
    EXPECT_EQ(imageToXml(xml, out2, flash), STATUS_SUCCESS);
    EXPECT_NE(readText(out2).find("<pageNetwork"), std::string::npos);

    // A page the template does not know is skipped; an image with only such
    // pages produces nothing and says so.
    mfg::ImageBuilder foreign;
    // The page itself is well formed, so the failure below comes from its unknown ID and not from
    // damage.
    ASSERT_TRUE(foreign.addPage(0x4242, Bytes{1, 2, 3, 4}));
    const std::string out3 = dir_.file("none.xml");
    EXPECT_EQ(imageToXml(xml, out3, foreign.bytes()), STATUS_FAILURE);
    EXPECT_FALSE(exists(out3));
}

TEST_F(XmlEngine, SchemaFoundAmongSupportFiles) {
    ScratchDir support;
    support.copyFixture("trivane_mfg.xsd");
    ScratchDir work;
    const std::string xml = work.copyFixture("expander.xml");  // no schema next to it
    Bytes image;
    // Only the document's own directory and the variable matter here: the fixture's dir_ also
    // holds the schema, but the document is not in it.
    EXPECT_EQ(xmlToImage(xml, image), STATUS_SUPPORT_FILES_NOT_FOUND);
    setenv("QUARN_SUPPORT_FILES", support.path().c_str(), 1);
    // These checks are EXPECTs, so a failure does not return from the test before the variable is
    // cleared again.
    EXPECT_EQ(xmlToImage(xml, image), STATUS_SUCCESS);
    EXPECT_EQ(decodeImage(image).error, "");
    unsetenv("QUARN_SUPPORT_FILES");
}

TEST_F(XmlEngine, ExternalEntitiesAreNeverLoaded) {
    const std::string secret = dir_.write("secret.txt", "TOPSECRET");
    const std::string xml = dir_.write(
        "entity.xml", "<?xml version=\"1.0\"?>\n<!DOCTYPE MANUFACTURING [<!ENTITY leak SYSTEM \"file://" + secret +
                          "\">]>\n<MANUFACTURING xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                          "xsi:noNamespaceSchemaLocation=\"trivane_mfg.xsd\" Product=\"Vantor\" "
                          "SchemaVersion=\"03\"><pageStrings><vendorName>&leak;</vendorName></pageStrings>"
                          "</MANUFACTURING>");
    Bytes image;
    xmlToImage(xml, image);
    EXPECT_EQ(std::string(image.begin(), image.end()).find("TOPSECRET"), std::string::npos);
}

}  // namespace

namespace {

// Holds the opening tag only. Each user appends the content and the closing tag, and must save the
// document in dir_ if the relative schema name is to be found.
const char* const kRoot =
    "<MANUFACTURING xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xsi:noNamespaceSchemaLocation=\"trivane_mfg.xsd\" Product=\"Vantor\" SchemaVersion=\"03\">";

TEST_F(XmlEngine, BinaryValuesAreFormattedByType) {
    // A page the user writes in typed form is filled element by element.
    const std::string xml = dir_.write(
        "typed.xml", std::string(kRoot) +
                         "<PAGE NAME=\"t\" ID=\"0200\"><BYTE NAME=\"f\"><BIT NAME=\"a\" LENGTH=\"3\" OFFSET=\"4\">0</BIT>"
                         "</BYTE><BYTE NAME=\"b\" LENGTH=\"2\">0</BYTE><ByteString NAME=\"s\" LENGTH=\"2\">0</ByteString>"
                         "<DWORD NAME=\"d\">0</DWORD><DWORD NAME=\"e\" FORMAT=\"Dec\">0</DWORD>"
                         "<IPAddress NAME=\"ip\" LENGTH=\"4\">1.1.1.1</IPAddress><CHAR NAME=\"c\" LENGTH=\"4\">x</CHAR>"
                         "<UNICHARV NAME=\"u\" LENGTH=\"8\">x</UNICHARV></PAGE></MANUFACTURING>");
    // In order: 0x70 holds the value 7 in three bits from bit 4; the two-byte BYTE is stored low
    // byte first as 34 12, but the ByteString keeps its order as 12 34; then come two DWORDs, the
    // IP address, four characters, and "Hi" with its two-byte terminator. The last field uses 6
    // bytes though its LENGTH is 8, so the data ends after 27 bytes.
    const Bytes data = {0x70, 0x34, 0x12, 0x12, 0x34, 0x78, 0x56, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12,
                        0xC0, 0xA8, 0x01, 0x02, 'A',  'B',  ' ',  ' ',  'H',  0x00, 'i',  0x00, 0x00, 0x00};
    mfg::ImageBuilder builder;
    ASSERT_TRUE(builder.addPage(0x0200, data));
    const std::string out = dir_.file("typed-out.xml");
    ASSERT_EQ(imageToXml(xml, out, builder.bytes()), STATUS_SUCCESS);
    const std::string text = readText(out);
    for (const char* expected :
         {"<BIT NAME=\"a\" LENGTH=\"3\" OFFSET=\"4\">7</BIT>", "<BYTE NAME=\"b\" LENGTH=\"2\">1234</BYTE>",
          "<ByteString NAME=\"s\" LENGTH=\"2\">1234</ByteString>", "<DWORD NAME=\"d\">12345678</DWORD>",
          "<DWORD NAME=\"e\" FORMAT=\"Dec\">305419896</DWORD>",
          "<IPAddress NAME=\"ip\" LENGTH=\"4\">192.168.1.2</IPAddress>", "<CHAR NAME=\"c\" LENGTH=\"4\">AB  </CHAR>",
          "<UNICHARV NAME=\"u\" LENGTH=\"8\">Hi</UNICHARV>"}) {
        // Both DWORDs hold 0x12345678, so only FORMAT explains why one reads 12345678 and the
        // other 305419896. The spaces after AB are kept, while the terminator after Hi is dropped.
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
    // And back to the same page.
    Bytes again;
    ASSERT_EQ(xmlToImage(out, again), STATUS_SUCCESS);
    EXPECT_EQ(hex(again), hex(builder.bytes()));
}

TEST_F(XmlEngine, ReservedFieldsKeepTheUsersText) {
    const std::string xml = dir_.write(
        "reserved.xml", std::string(kRoot) + "<pageIdentity><boardFlags>01</boardFlags><reserved0>5A</reserved0>"
                                             "</pageIdentity></MANUFACTURING>");
    Bytes image;
    ASSERT_EQ(xmlToImage(xml, image), STATUS_SUCCESS);
    // Change both bytes in the image: the reserved one is not read back.
    const std::size_t data = 8 + 8;
    // An eight-byte image header and an eight-byte page header come before the data. Within the
    // page, the signature and revision take six bytes, so the flags are at 6 and the reserved byte
    // at 7.
    image[data + 6] = 0x02;
    image[data + 7] = 0x77;
    // The page checksum follows the sum of the data bytes, so it must grow by what the two edits
    // add: 1 for the flags and 0x77 - 0x5A = 0x1D for the reserved byte, 0x1E in all. The cast
    // keeps the result to one byte. Without this step the page would count as damaged and its
    // values would not be read.
    image[9] = static_cast<uint8_t>(image[9] + 0x01 + (0x77 - 0x5A));
    const std::string out = dir_.file("reserved-out.xml");
    ASSERT_EQ(imageToXml(xml, out, image), STATUS_SUCCESS);
    const std::string text = readText(out);
    EXPECT_NE(text.find("<boardFlags>02</boardFlags>"), std::string::npos) << text;
    EXPECT_NE(text.find("<reserved0>5A</reserved0>"), std::string::npos) << text;
}

TEST_F(XmlEngine, PageShorterThanItsTemplateIsRefused) {
    const std::string xml = dir_.copyFixture("expander.xml");
    mfg::ImageBuilder builder;
    ASSERT_TRUE(builder.addPage(0xFE01, Bytes{1, 2, 3, 4}));  // the template wants eight bytes
    const std::string out = dir_.file("short.xml");
    // A page that is intact but too short is treated differently from a damaged one: the status
    // blames the document's form, and no partial output is written.
    EXPECT_EQ(imageToXml(xml, out, builder.bytes()), STATUS_INVALID_XML);
    EXPECT_FALSE(exists(out));
    // Not an image at all.
    EXPECT_EQ(imageToXml(xml, out, Bytes{0x00, 0x01, 0x02}), STATUS_FAILURE);
    EXPECT_FALSE(exists(out));
}

TEST_F(XmlEngine, TemplateDocumentsFollowTheSchema) {
    auto schema = mfgxml::XsdModel::load(dir_.file("trivane_mfg.xsd"));
    ASSERT_TRUE(schema);
    mfgxml::XmlDoc defaults;
    // No user document is involved here, so all the pages of the schema appear and each value is
    // its default.
    ASSERT_EQ(mfgxml::xsdCreateDefaultXml(*schema, defaults), STATUS_SUCCESS);
    const std::string defaultPath = dir_.file("default.xml");
    ASSERT_TRUE(mfgxml::saveDocument(defaults.get(), defaultPath));
    const std::string defaultText = readText(defaultPath);
    // Every page with its defaults; four indexed lane copies.
    for (const char* expected : {"<productName>TRIVANE-EXP48</productName>", "<laneGain INDEX=\"0\">0100</laneGain>",
                                 "<laneGain INDEX=\"3\">0100</laneGain>", "<pageNetwork UNIT=\"TRUE\">"}) {
        EXPECT_NE(defaultText.find(expected), std::string::npos) << expected << "\n" << defaultText;
    }
    // Indexes start at 0, so four lanes end at index 3 and an index of 4 would mean one copy too
    // many.
    EXPECT_EQ(defaultText.find("INDEX=\"4\""), std::string::npos);
    EXPECT_TRUE(xmllintValidates(dir_.file("trivane_mfg.xsd"), defaultPath)) << defaultText;

    // The peppered form: LENGTH "10" (hexadecimal) becomes 16, bits carry
    // their offsets, the group is a CONFIGSET, decimal values are hexadecimal.
    const std::string user = dir_.copyFixture("expander.xml");
    // The three steps of the conversion are taken one by one from here: parse the user's document,
    // merge it with the schema into template pages, then write those pages in typed form.
    mfgxml::XmlDoc doc = mfgxml::parseFile(user);
    mfgxml::TemplatePages pages;
    ASSERT_EQ(mfgxml::buildTemplate(*schema, doc.get(), pages), STATUS_SUCCESS);
    mfgxml::XmlDoc peppered = mfgxml::pepperedDocument(*schema, pages);
    const std::string pepperedPath = dir_.file("peppered.xml");
    ASSERT_TRUE(mfgxml::saveDocument(peppered.get(), pepperedPath));
    const std::string text = readText(pepperedPath);
    for (const char* expected :
         {"<PAGE NAME=\"pageIdentity\" ID=\"FF01\">", "<CHAR NAME=\"productName\" LENGTH=\"16\">TRIVANE-EXP48</CHAR>",
          "<BIT NAME=\"mode\" LENGTH=\"2\" OFFSET=\"6\">3</BIT>", "<BYTE NAME=\"emphasis\" LENGTH=\"1\" OFFSET=\"2\">09</BYTE>",
          "<CONFIGSET NAME=\"portGroup\" LENGTH=\"2\">", "<WORD NAME=\"buildNumber\" LENGTH=\"1\" FORMAT=\"Dec\">4d2</WORD>",
          "<PAGE NAME=\"pageNetwork\" UNIT=\"TRUE\" ID=\"0103\">"}) {
        // Among the expected lines, mode's OFFSET 6 is the shift by 6 seen in the phy page, and
        // 4d2 is 1234 in hexadecimal although FORMAT still says Dec. The group's LENGTH of 2
        // matches its two members, portWidth and portMask, which take three bytes together.
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
    // The peppered document is itself a valid input of the page converter,
    // and gives the image the whole conversion gives.
    mfgxml::MfgPageList list;
    // This converter must read 4d2 as hexadecimal despite its FORMAT attribute. If the two sides
    // disagreed on that, the build number would differ in the comparison of images below.
    ASSERT_EQ(mfgxml::quarn_ParseXmlFile(nullptr, pepperedPath.c_str(), nullptr, list), STATUS_SUCCESS);
    EXPECT_EQ(list.size(), 6u);
    Bytes whole;
    ASSERT_EQ(xmlToImage(user, whole), STATUS_SUCCESS);
    EXPECT_EQ(hex(mfgxml::imageBytes(list)), hex(whole));

    // The direct route writes the same document.
    const std::string direct = dir_.file("direct.xml");
    // Takes the schema by path and does the loading, merging and writing in one call, so its
    // result must match the text built step by step above.
    ASSERT_EQ(mfgxml::createPepperedXml(dir_.file("trivane_mfg.xsd"), doc.get(), direct), STATUS_SUCCESS);
    EXPECT_EQ(readText(direct), text);
    mfgxml::XmlDoc grouped = mfgxml::parseMemory(std::string(kRoot) +
                                                 "<PAGE NAME=\"g\" ID=\"1\"><CONFIGSET NAME=\"c\"><BYTE>1</BYTE>"
                                                 "</CONFIGSET></PAGE></MANUFACTURING>");
    // A group that the user writes directly inside a typed page is refused, although the peppered
    // output contains groups of its own.
    EXPECT_EQ(mfgxml::createPepperedXml(dir_.file("trivane_mfg.xsd"), grouped.get(), direct), STATUS_FAILURE);
    // The status for a schema that cannot be found differs by entry point: here it is
    // STATUS_SUPPORT_PATH_UNDEFINED, whereas xmlToImage reports STATUS_SUPPORT_FILES_NOT_FOUND.
    EXPECT_EQ(mfgxml::createPepperedXml("absent.xsd", doc.get(), direct), STATUS_SUPPORT_PATH_UNDEFINED);
}

}  // namespace
