// Literal byte vectors and failing documents: the typed (peppered) page
// vocabulary straight into the page converter, user documents through the
// library operations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "mfgTestSupport.h"
#include "mfgxml/xmlParser.h"
#include "mfgxml/xmlUtil.h"
#include "osal/osalTime.h"
#include "quarn/quarn.h"

using namespace mfgtest;

namespace {

// Leaves the root element open; callers append their pages and the closing tag. The schema name
// matters, because without a schema argument the parser refuses a root that names none.
const char* const kRootOpen =
    "<MANUFACTURING xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xsi:noNamespaceSchemaLocation=\"trivane_mfg.xsd\" Product=\"Vantor\" SchemaVersion=\"03\">";

// Clears both page selection flags when the scope ends, even when an ASSERT leaves the test early.
// The flags are global, so a leftover one would filter the pages of later tests. The verbose flag
// is not covered here.
struct FlagReset {
    ~FlagReset() {
        gFlagUnit = false;
        gFlagGeneral = false;
    }
};

// Converts a typed document; the image bytes or a status.
QuarnStatus convertTyped(const ScratchDir& dir, const std::string& body, Bytes& image) {
    // Each call overwrites the same file, so one scratch directory serves a whole table of cases.
    const std::string path = dir.write("typed.xml", std::string(kRootOpen) + body + "</MANUFACTURING>");
    mfgxml::MfgPageList pages;
    const QuarnStatus s = mfgxml::quarn_ParseXmlFile(nullptr, path.c_str(), nullptr, pages);
    // The bytes must be taken before the cleanup below, which empties the page list. After a
    // failure the image is empty, not left over from an earlier call.
    image = s == STATUS_SUCCESS ? mfgxml::imageBytes(pages) : Bytes{};
    mfgxml::quarn_CleanXmlParser(pages);
    return s;
}

// Puts the image header in front of one page, so that the cases list only the page's own bytes.
Bytes page(std::initializer_list<uint8_t> bytes) {
    Bytes out = {0xF9, 0x04, 0x10, 0x08, 0xFF, 0xFF, 0x00, 0x01};
    for (uint8_t b : bytes) out.push_back(b);
    return out;
}

// Numbers in the documents are hexadecimal and stored low byte first: a DWORD of 102 becomes 02 01
// 00 00. LENGTH counts elements, so a WORD of LENGTH 2 takes one number of four bytes, 12345678,
// stored as 78 56 34 12. A ByteString keeps the order of its text instead. UNICHARV text uses only
// what it needs: two characters and a terminator take 6 bytes, padded to 8, although LENGTH is 10.
TEST(TypedPages, LiteralBytes) {
    ScratchDir dir;
    struct Case {
        const char* name;
        const char* body;
        Bytes image;
    };
    // In the bit case, field a puts 7 at bits 4 to 6, which gives 0x70. Field b has no OFFSET and
    // follows at bit 7, adding 0x80, so the byte is 0xF0. The byte after it in the group is 0xAA,
    // and two zeros complete the page.
    const Case cases[] = {
        {"one byte, padded", "<PAGE NAME=\"p\" ID=\"0x0001\"><BYTE NAME=\"a\">12</BYTE></PAGE>",
         page({0xF9, 0x1B, 0xFF, 0xFF, 0x08, 0x00, 0x01, 0x00, 0x12, 0x00, 0x00, 0x00})},
        {"two dwords, no padding", "<PAGE NAME=\"p\" ID=\"2\"><DWORD NAME=\"a\">102</DWORD><DWORD NAME=\"b\">1</DWORD></PAGE>",
         page({0xF9, 0x12, 0xFF, 0xFF, 0x0C, 0x00, 0x02, 0x00, 0x02, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00})},
        {"char is space padded", "<PAGE NAME=\"p\" ID=\"3\"><CHAR NAME=\"c\" LENGTH=\"8\">AB</CHAR></PAGE>",
         page({0xF9, 0x52, 0xFF, 0xFF, 0x0C, 0x00, 0x03, 0x00, 'A', 'B', ' ', ' ', ' ', ' ', ' ', ' '})},
        {"null padded char", "<PAGE NAME=\"p\" ID=\"3\"><CHAR_NULL_PAD NAME=\"c\" LENGTH=\"4\">AB</CHAR_NULL_PAD></PAGE>",
         page({0xF9, 0x8E, 0xFF, 0xFF, 0x08, 0x00, 0x03, 0x00, 'A', 'B', 0, 0})},
        {"unicode text and its terminator", "<PAGE NAME=\"p\" ID=\"4\"><UNICHARV NAME=\"u\" LENGTH=\"10\">AB</UNICHARV></PAGE>",
         page({0xF9, 0x93, 0xFF, 0xFF, 0x0C, 0x00, 0x04, 0x00, 'A', 0, 'B', 0, 0, 0, 0, 0})},
        {"word array is one number", "<PAGE NAME=\"p\" ID=\"5\"><WORD NAME=\"w\" LENGTH=\"2\">12345678</WORD></PAGE>",
         page({0xF9, 0x21, 0xFF, 0xFF, 0x08, 0x00, 0x05, 0x00, 0x78, 0x56, 0x34, 0x12})},
        {"byte string keeps text order", "<PAGE NAME=\"p\" ID=\"6\"><ByteString NAME=\"s\" LENGTH=\"2\">1234</ByteString></PAGE>",
         page({0xF9, 0x54, 0xFF, 0xFF, 0x08, 0x00, 0x06, 0x00, 0x12, 0x34, 0x00, 0x00})},
        {"leading zeros accepted", "<PAGE NAME=\"p\" ID=\"7\"><BYTE NAME=\"b\">0012</BYTE></PAGE>",
         page({0xF9, 0x21, 0xFF, 0xFF, 0x08, 0x00, 0x07, 0x00, 0x12, 0x00, 0x00, 0x00})},
        {"ip address", "<PAGE NAME=\"p\" ID=\"8\"><IPAddress NAME=\"ip\" LENGTH=\"4\">192.168.1.2</IPAddress></PAGE>",
         page({0xF9, 0x7B, 0xFF, 0xFF, 0x08, 0x00, 0x08, 0x00, 0xC0, 0xA8, 0x01, 0x02})},
        {"bits in a byte and a group", "<PAGE NAME=\"p\" ID=\"9\"><CONFIGSET NAME=\"g\"><BYTE NAME=\"f\" LENGTH=\"1\">"
         "<BIT NAME=\"a\" LENGTH=\"3\" OFFSET=\"4\">7</BIT><BIT NAME=\"b\" LENGTH=\"1\">1</BIT></BYTE>"
         "<BYTE NAME=\"x\">AA</BYTE></CONFIGSET></PAGE>",
         page({0xF9, 0xAB, 0xFF, 0xFF, 0x08, 0x00, 0x09, 0x00, 0xF0, 0xAA, 0x00, 0x00})},
        {"bytes inside a word at offsets", "<PAGE NAME=\"p\" ID=\"A\"><WORD NAME=\"w\"><BYTE NAME=\"lo\">11</BYTE>"
         "<BYTE NAME=\"hi\" OFFSET=\"1\">22</BYTE></WORD></PAGE>",
         page({0xF9, 0x45, 0xFF, 0xFF, 0x08, 0x00, 0x0A, 0x00, 0x11, 0x22, 0x00, 0x00})},
    };
    for (const auto& c : cases) {
        Bytes image;
        ASSERT_EQ(convertTyped(dir, c.body, image), STATUS_SUCCESS) << c.name;
        // Compared as hexadecimal text, so that a mismatch prints readable bytes.
        EXPECT_EQ(hex(image), hex(c.image)) << c.name;
        // The separate decoder also checks the checksum and length, which catches a wrong expected
        // vector that the converter happens to match.
        EXPECT_EQ(decodeImage(image).error, "") << c.name;
    }
}

// The status tells kinds of failure apart. A missing or empty ID gives STATUS_INVALID_PAGE_ID,
// while an ID that is present but unusable gives STATUS_INVALID_XML. Fields that do not fit their
// container give STATUS_OFFSET_VALIDATION_FAILED.
TEST(TypedPages, FailingDocuments) {
    ScratchDir dir;
    struct Case {
        const char* name;
        const char* body;
        QuarnStatus status;
    };
    // Each field fits a page by itself, but together they need 30000 + 30000 + 6000 = 66000 bytes.
    // The string must outlive the table below, which keeps only a pointer to its text.
    const std::string huge = "<PAGE NAME=\"p\" ID=\"1\"><CHAR NAME=\"a\" LENGTH=\"30000\">A</CHAR>"
                             "<CHAR NAME=\"b\" LENGTH=\"30000\">B</CHAR><CHAR NAME=\"c\" LENGTH=\"6000\">C</CHAR></PAGE>";
    // The limits, traced: the value 0112 needs two bytes, whereas 0012 is accepted in a BYTE
    // because leading zeros do not count. The ID 100000001 has nine digits, and cut to 32 bits it
    // would become the valid ID 1. A bit field of 4 at offset 6 ends at 10, past the 8 bits of a
    // BYTE. After an 8-bit field the running count is 8, so an offset of 4 would go back over used
    // bits. A DWORD of LENGTH 20000 needs 80000 bytes.
    const Case cases[] = {
        {"byte with two bytes of value", "<PAGE NAME=\"p\" ID=\"1\"><BYTE NAME=\"b\">0112</BYTE></PAGE>",
         STATUS_INVALID_XML},
        {"hex prefix in a number", "<PAGE NAME=\"p\" ID=\"1\"><BYTE NAME=\"b\">0x12</BYTE></PAGE>", STATUS_INVALID_XML},
        {"text longer than its field", "<PAGE NAME=\"p\" ID=\"1\"><CHAR NAME=\"c\" LENGTH=\"4\">ABCDE</CHAR></PAGE>",
         STATUS_INVALID_XML},
        {"unicode text longer than its field",
         "<PAGE NAME=\"p\" ID=\"1\"><UNICHARV NAME=\"u\" LENGTH=\"2\">ABC</UNICHARV></PAGE>", STATUS_INVALID_XML},
        {"bit value wider than its field", "<PAGE NAME=\"p\" ID=\"1\"><BYTE NAME=\"f\"><BIT NAME=\"a\" LENGTH=\"1\">3</BIT>"
         "</BYTE></PAGE>", STATUS_INVALID_XML},
        {"ip address part above 255",
         "<PAGE NAME=\"p\" ID=\"1\"><IPAddress NAME=\"ip\" LENGTH=\"4\">1.2.3.256</IPAddress></PAGE>",
         STATUS_INVALID_XML},
        {"same ID written two ways", "<PAGE NAME=\"a\" ID=\"1\"><BYTE>1</BYTE></PAGE><PAGE NAME=\"b\" ID=\"0x0001\">"
         "<BYTE>2</BYTE></PAGE>", STATUS_DUPLICATE_PAGE_ID},
        {"page without ID", "<PAGE NAME=\"p\"><BYTE>1</BYTE></PAGE>", STATUS_INVALID_PAGE_ID},
        {"page with empty ID", "<PAGE NAME=\"p\" ID=\"\"><BYTE>1</BYTE></PAGE>", STATUS_INVALID_PAGE_ID},
        {"ID not a number", "<PAGE NAME=\"p\" ID=\"XYZ\"><BYTE>1</BYTE></PAGE>", STATUS_INVALID_XML},
        {"ID zero", "<PAGE NAME=\"p\" ID=\"0\"><BYTE>1</BYTE></PAGE>", STATUS_INVALID_XML},
        {"ID of erased flash", "<PAGE NAME=\"p\" ID=\"FFFF\"><BYTE>1</BYTE></PAGE>", STATUS_INVALID_XML},
        {"ID of nine digits", "<PAGE NAME=\"p\" ID=\"100000001\"><BYTE>1</BYTE></PAGE>", STATUS_INVALID_XML},
        {"bit offset below the running count", "<PAGE NAME=\"p\" ID=\"1\"><WORD NAME=\"w\"><BIT NAME=\"a\" LENGTH=\"8\">1</BIT>"
         "<BIT NAME=\"b\" LENGTH=\"1\" OFFSET=\"4\">1</BIT></WORD></PAGE>", STATUS_OFFSET_VALIDATION_FAILED},
        {"bit field past the container", "<PAGE NAME=\"p\" ID=\"1\"><BYTE NAME=\"f\"><BIT NAME=\"a\" LENGTH=\"4\" OFFSET=\"6\">1"
         "</BIT></BYTE></PAGE>", STATUS_OFFSET_VALIDATION_FAILED},
        {"byte past the container", "<PAGE NAME=\"p\" ID=\"1\"><WORD NAME=\"w\"><BYTE NAME=\"x\" OFFSET=\"2\">1</BYTE></WORD>"
         "</PAGE>", STATUS_OFFSET_VALIDATION_FAILED},
        {"bit standing alone", "<PAGE NAME=\"p\" ID=\"1\"><BIT NAME=\"a\" LENGTH=\"1\">1</BIT></PAGE>", STATUS_INVALID_XML},
        {"unknown type", "<PAGE NAME=\"p\" ID=\"1\"><QWORD NAME=\"q\">1</QWORD></PAGE>", STATUS_INVALID_XML},
        {"no page at all", "<pageOther/>", STATUS_INVALID_XML},
        {"element larger than a page", "<PAGE NAME=\"p\" ID=\"1\"><DWORD NAME=\"a\" LENGTH=\"20000\">1</DWORD></PAGE>",
         STATUS_INVALID_XML},
        {"page longer than 65532 bytes", huge.c_str(), STATUS_INVALID_XML},
        {"length not a number", "<PAGE NAME=\"p\" ID=\"1\"><BYTE NAME=\"b\" LENGTH=\"two\">1</BYTE></PAGE>",
         STATUS_INVALID_XML},
    };
    for (const auto& c : cases) {
        Bytes image;
        EXPECT_EQ(convertTyped(dir, c.body, image), c.status) << c.name;
    }
}

// The calls share one page list, so the later checks also show what the failed ones left in it.
TEST(TypedPages, FileAndRootFailures) {
    ScratchDir dir;
    mfgxml::MfgPageList pages;
    EXPECT_EQ(mfgxml::quarn_ParseXmlFile(nullptr, nullptr, nullptr, pages), STATUS_INVALID_ARGUMENT);
    const std::string broken = dir.write("broken.xml", "<MANUFACTURING><PAGE");
    // Text that is not well-formed XML has its own status, separate from a well-formed document
    // with wrong content.
    EXPECT_EQ(mfgxml::quarn_ParseXmlFile(nullptr, broken.c_str(), nullptr, pages), STATUS_XML_PARSE_FAILED);
    // The same document is parsed twice, first without and then with a schema argument, so that
    // argument alone makes the difference.
    const std::string noSchema =
        dir.write("noschema.xml", "<MANUFACTURING><PAGE NAME=\"p\" ID=\"1\"><BYTE>1</BYTE></PAGE></MANUFACTURING>");
    EXPECT_EQ(mfgxml::quarn_ParseXmlFile(nullptr, noSchema.c_str(), nullptr, pages), STATUS_SCHEMA_VALIDATION_FAILED);
    // With a schema given the root need not name one.
    EXPECT_EQ(mfgxml::quarn_ParseXmlFile(nullptr, noSchema.c_str(), "given.xsd", pages), STATUS_SUCCESS);
    // One page only: the three failed calls before it added nothing to the list.
    EXPECT_EQ(pages.size(), 1u);
    mfgxml::quarn_CleanXmlParser(pages);
    EXPECT_TRUE(pages.empty());

    // Nothing to write is a failure, not an empty success.
    FILE* out = std::tmpfile();
    EXPECT_EQ(mfgxml::quarn_CreateBinaryFile(nullptr, pages, out), STATUS_FAILURE);
    // Not even the image header may reach the stream when there are no pages.
    EXPECT_EQ(std::ftell(out), 0);
    std::fclose(out);
    EXPECT_EQ(mfgxml::quarn_CreateBinaryFile(nullptr, pages, nullptr), STATUS_INVALID_ARGUMENT);
}

// Each flag keeps one kind of page and drops the other. From the mixed document the unit flag
// leaves page 1 and the general flag leaves page 2. When nothing of the wanted kind is present,
// the conversion fails with a status that names the missing kind.
TEST(TypedPages, UnitAndGeneralSelection) {
    ScratchDir dir;
    FlagReset reset;
    const char* mixed = "<PAGE NAME=\"u\" ID=\"1\" UNIT=\"TRUE\"><BYTE>1</BYTE></PAGE>"
                        "<PAGE NAME=\"g\" ID=\"2\"><BYTE>2</BYTE></PAGE>";
    Bytes image;
    gFlagUnit = true;
    ASSERT_EQ(convertTyped(dir, mixed, image), STATUS_SUCCESS);
    EXPECT_EQ(decodeImage(image).order, (std::vector<uint16_t>{1}));
    EXPECT_EQ(convertTyped(dir, "<PAGE NAME=\"g\" ID=\"2\"><BYTE>2</BYTE></PAGE>", image), STATUS_NO_UNIT_PAGE);
    // "true" is not a unit page for the converter: exactly "TRUE".
    EXPECT_EQ(convertTyped(dir, "<PAGE NAME=\"g\" ID=\"2\" UNIT=\"true\"><BYTE>2</BYTE></PAGE>", image),
              STATUS_NO_UNIT_PAGE);
    // The unit flag is cleared before the general one is set, so that a single selection is in
    // force at a time.
    gFlagUnit = false;
    gFlagGeneral = true;
    ASSERT_EQ(convertTyped(dir, mixed, image), STATUS_SUCCESS);
    EXPECT_EQ(decodeImage(image).order, (std::vector<uint16_t>{2}));
    EXPECT_EQ(convertTyped(dir, "<PAGE NAME=\"u\" ID=\"1\" UNIT=\"TRUE\"><BYTE>1</BYTE></PAGE>", image),
              STATUS_NO_NON_UNIT_PAGE);
    // The missing-kind check replaces a later content error.
    EXPECT_EQ(convertTyped(dir, "<PAGE NAME=\"u\" ID=\"1\" UNIT=\"TRUE\"><BYTE>1</BYTE></PAGE>"
                                "<PAGE NAME=\"x\" ID=\"XYZ\"><BYTE>1</BYTE></PAGE>",
                           image),
              STATUS_NO_NON_UNIT_PAGE);
}

// A timestamp of 0 on page FF0F is replaced from the clock, while the value 5 is kept as written.
// Page FF10 has the same element with 0 and stays 0, because the page ID decides as well as the
// element name.
TEST(TypedPages, VersionPageTimestampFromTheClock) {
    ScratchDir dir;
    // A fixed zone keeps the expected bytes the same on each machine, even if the time is
    // converted as local time. tzset makes the new TZ value take effect.
    setenv("TZ", "UTC", 1);
    tzset();
    // Declared before the scoped object, so that it is destroyed after it.
    OsalVirtualClock clock(1772546700);  // 3 March 2026 14:05 UTC
    OsalScopedClock scoped(clock);
    Bytes image;
    ASSERT_EQ(convertTyped(dir,
                           "<PAGE NAME=\"v\" ID=\"FF0F\"><DWORD NAME=\"timestamp\">0</DWORD>"
                           "<DWORD NAME=\"timestamp\">5</DWORD></PAGE>"
                           "<PAGE NAME=\"o\" ID=\"FF10\"><DWORD NAME=\"timestamp\">0</DWORD></PAGE>",
                           image),
              STATUS_SUCCESS);
    const DecodedImage d = decodeImage(image);
    // Checked first, because the lookups below throw if a page was not decoded.
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.pages.at(0xFF0F), (Bytes{0x1A, 0x33, 0x5C, 0x01, 0x05, 0x00, 0x00, 0x00}));
    EXPECT_EQ(d.pages.at(0xFF10), (Bytes{0, 0, 0, 0}));  // only the version page is stamped
}

// ---- user documents through the library operations -------------------------

class UserDocuments : public ::testing::Test {
protected:
    // A support directory set in the caller's environment could supply other files, so the
    // variable is removed. The schema is copied next to the documents because their root refers to
    // it by its bare name.
    void SetUp() override {
        unsetenv("QUARN_SUPPORT_FILES");
        xsd_ = dir_.copyFixture("trivane_mfg.xsd");
    }
    std::string doc(const std::string& name, const std::string& pages) {
        return dir_.write(name, std::string(kRootOpen) + pages + "</MANUFACTURING>");
    }
    // The test framework creates a new fixture object for each test, so each one starts with a new
    // directory.
    ScratchDir dir_;
    std::string xsd_;
};

// DEFINE gives a value a name and USE copies it to another element. The stamp must be defined
// exactly once, must fit its target and may go only to an empty element that holds a value itself.
// An 8-byte sasAddress therefore cannot stamp the single byte of majorVersion. FORMAT switches a
// number to decimal in any of the three spellings used here, and 4294967296 is the first value
// that needs more than 32 bits.
TEST_F(UserDocuments, ConversionFailures) {
    struct Case {
        const char* name;
        std::string pages;
        QuarnStatus status;
    };
    const Case cases[] = {
        {"decimal byte above 255", "<pageVersion><majorVersion FORMAT=\"Dec\">256</majorVersion></pageVersion>",
         STATUS_INVALID_XML},
        {"decimal with letters", "<pageVersion><majorVersion FORMAT=\"dec\">1A</majorVersion></pageVersion>",
         STATUS_INVALID_XML},
        {"decimal above 32 bits", "<pageVersion><signature FORMAT=\"DEC\">4294967296</signature></pageVersion>",
         STATUS_INVALID_XML},
        {"stamp not defined", "<pageEnclosure><enclosureIdHigh USE=\"nowhere\"/></pageEnclosure>", STATUS_INVALID_XML},
        {"stamp defined twice",
         "<pageEnclosure><enclosureIdLow DEFINE=\"s\">1</enclosureIdLow><enclosureIdHigh DEFINE=\"s\">2"
         "</enclosureIdHigh></pageEnclosure><pageVersion><signature USE=\"s\"/></pageVersion>",
         STATUS_INVALID_XML},
        {"stamp too wide for its user",
         "<pageIdentity><sasAddress DEFINE=\"wide\">5000A0B0C0D0E0F0</sasAddress></pageIdentity>"
         "<pageVersion><majorVersion USE=\"wide\"/></pageVersion>",
         STATUS_INVALID_XML},
        {"stamp on an element that has a value",
         "<pageEnclosure><enclosureIdLow DEFINE=\"s\">1</enclosureIdLow><enclosureIdHigh USE=\"s\">2</enclosureIdHigh>"
         "</pageEnclosure>",
         STATUS_INVALID_XML},
        {"stamp on a container", "<pageEnclosure><enclosureIdLow DEFINE=\"s\">1</enclosureIdLow></pageEnclosure>"
         "<pagePhyConfig><phyControl USE=\"s\"><enable>1</enable></phyControl></pagePhyConfig>",
         STATUS_INVALID_XML},
        {"not a hexadecimal number", "<pageIdentity><boardFlags>ZZ</boardFlags></pageIdentity>", STATUS_INVALID_XML},
        {"page the schema does not know", "<pageSecret><x>1</x></pageSecret>", STATUS_INVALID_XML},
        {"element the schema does not know", "<pageEnclosure><enclosureIdMiddle>1</enclosureIdMiddle></pageEnclosure>",
         STATUS_INVALID_XML},
        {"element in a container the schema does not know",
         "<pagePhyConfig><phyControl><enable>1</enable><turbo>1</turbo></phyControl></pagePhyConfig>",
         STATUS_INVALID_XML},
        {"char longer than the schema allows",
         "<pageIdentity><productName>THIS-NAME-IS-TOO-LONG</productName></pageIdentity>", STATUS_INVALID_XML},
    };
    for (const auto& c : cases) {
        Bytes image;
        EXPECT_EQ(xmlToImage(doc("case.xml", c.pages), image), c.status) << c.name;
        // A failed conversion must write nothing to the stream, not even the image header.
        EXPECT_TRUE(image.empty()) << c.name;
    }
}

// A successful lookup stores the schema's path in the global gSharedVars, which the test reads
// back. Each way to fail has its own status: a missing document, a wrong file extension, a root
// that names no schema, a schema file that does not exist, and broken XML.
TEST_F(UserDocuments, FileLookup) {
    // Emptied first, so that the path compared below must come from this call and not from an
    // earlier test.
    gSharedVars.xsdPath[0] = '\0';
    const std::string good = doc("good.xml", "<pageEnclosure/>");
    EXPECT_EQ(quarn_retrieveXsdFromXml(good.c_str(), nullptr, 1), STATUS_SUCCESS);
    EXPECT_EQ(std::string(gSharedVars.xsdPath), xsd_);
    EXPECT_EQ(quarn_retrieveXsdFromXml(dir_.file("missing.xml").c_str(), nullptr, 1), STATUS_XML_FILE_NOT_FOUND);
    EXPECT_EQ(quarn_retrieveXsdFromXml(dir_.write("notes.txt", "x").c_str(), nullptr, 1), STATUS_INVALID_XML);
    // A path of 5004 characters is refused with a general failure, not reported as a missing file.
    EXPECT_EQ(quarn_retrieveXsdFromXml(std::string(5000, 'a').append(".xml").c_str(), nullptr, 1), STATUS_FAILURE);
    const std::string noSchema = dir_.write("noschema.xml", "<MANUFACTURING Product=\"Vantor\"/>");
    EXPECT_EQ(quarn_retrieveXsdFromXml(noSchema.c_str(), nullptr, 1), STATUS_SCHEMA_VALIDATION_FAILED);
    const std::string otherSchema = dir_.write(
        "other.xml", "<MANUFACTURING xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                     "xsi:noNamespaceSchemaLocation=\"absent.xsd\"/>");
    EXPECT_EQ(quarn_retrieveXsdFromXml(otherSchema.c_str(), nullptr, 1), STATUS_XSD_FILE_NOT_FOUND);
    // The document still names absent.xsd, but a schema passed as an argument takes its place.
    EXPECT_EQ(quarn_retrieveXsdFromXml(otherSchema.c_str(), xsd_.c_str(), 1), STATUS_SUCCESS);
    const std::string broken = dir_.write("broken.xml", "<MANUFACTURING");
    EXPECT_EQ(quarn_retrieveXsdFromXml(broken.c_str(), nullptr, 1), STATUS_XML_PARSE_FAILED);

    // Found among the support files by its bare name.
    ScratchDir support;
    support.write("support.xml", std::string(kRootOpen) + "</MANUFACTURING>");
    support.copyFixture("trivane_mfg.xsd");
    setenv("QUARN_SUPPORT_FILES", support.path().c_str(), 1);
    EXPECT_EQ(quarn_retrieveXsdFromXml("support.xml", nullptr, 1), STATUS_SUCCESS);
    // The schema comes from the support directory, although a copy of the same name exists in the
    // fixture's own directory.
    EXPECT_EQ(std::string(gSharedVars.xsdPath), support.file("trivane_mfg.xsd"));
    // The environment belongs to the whole process, and the support directory is deleted at the
    // end of this test.
    unsetenv("QUARN_SUPPORT_FILES");
}

// 65535 is the largest value of a two-byte field and 65536 is one too many. That range error gives
// STATUS_INVALID_XML, while an element the schema does not know gives
// STATUS_SCHEMA_VALIDATION_FAILED. The conversion test expects STATUS_INVALID_XML for unknown
// elements, so the two operations differ here.
TEST_F(UserDocuments, Validation) {
    EXPECT_EQ(quarn_upMfgXmlValidation(doc("ok.xml", "<pageVersion><buildNumber FORMAT=\"Dec\">65535</buildNumber>"
                                                     "</pageVersion>")
                                           .c_str(),
                                       nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(quarn_upMfgXmlValidation(doc("dec.xml", "<pageVersion><buildNumber FORMAT=\"Dec\">65536</buildNumber>"
                                                      "</pageVersion>")
                                           .c_str(),
                                       nullptr),
              STATUS_INVALID_XML);
    EXPECT_EQ(quarn_upMfgXmlValidation(doc("bad.xml", "<pageIdentity><unknown/></pageIdentity>").c_str(), nullptr),
              STATUS_SCHEMA_VALIDATION_FAILED);
    EXPECT_EQ(quarn_upMfgXmlValidation(dir_.file("none.xml").c_str(), nullptr), STATUS_XML_FILE_NOT_FOUND);
}

// Answers each query from a fixed table.
QuarnStatus answerQuery(const char* name, char** value, const char* typeName, uint32_t length) {
    std::string answer;
    if (std::strcmp(name, "serialNumber") == 0) {
        // The engine must pass on the type and length of the queried field, so that a callback can
        // shape its answer.
        EXPECT_STREQ(typeName, "CHAR_NULL_PAD");
        EXPECT_EQ(length, 12u);
        answer = "TV9999";
    } else if (std::strcmp(name, "enclosureIdLow") == 0) {
        answer = "0xCAFEF00D";
    } else if (std::strcmp(name, "majorVersion") == 0) {
        answer = "1FF";  // too wide for a byte
    } else {
        // A value that stands out, so the caller can recognise that this very status was handed
        // through.
        return 77;
    }
    // The old text is released and replaced by a heap copy, so the pointer passed in must be null
    // or come from malloc. The caller then owns the new text.
    std::free(*value);
    *value = strdup(answer.c_str());
    return STATUS_SUCCESS;
}

// Queries are answered before stamps are copied: enclosureIdLow gets its value from the callback,
// and enclosureIdHigh then takes the same value through the stamp. The spellings TRUE, true and
// True all count as a query.
TEST_F(UserDocuments, QueriesAndStampsInXmlToXml) {
    const std::string out = dir_.file("resolved.xml");
    uint32_t type = 0;
    const std::string input = doc("query.xml",
                                  "<pageIdentity><serialNumber QUERY=\"TRUE\"/></pageIdentity>"
                                  "<pageEnclosure><enclosureIdLow QUERY=\"true\" DEFINE=\"enc\"/>"
                                  "<enclosureIdHigh USE=\"enc\"/></pageEnclosure>");
    ASSERT_EQ(quarn_xml2xml(input.c_str(), nullptr, out.c_str(), answerQuery, &type), STATUS_SUCCESS);
    // The type is taken from the Product attribute of the root, which is Vantor in these
    // documents.
    EXPECT_EQ(type, FAMILY_VANTOR);
    const std::string text = readText(out);
    // An answered query is marked FALSE, so the written document holds a plain value.
    EXPECT_NE(text.find("<serialNumber QUERY=\"FALSE\">TV9999</serialNumber>"), std::string::npos) << text;
    // The answer was 0xCAFEF00D, and the prefix must be gone: the typed number fields refuse one.
    // Only the end of the element is matched, so its attributes do not matter here.
    EXPECT_NE(text.find(">CAFEF00D</enclosureIdLow>"), std::string::npos) << text;
    // The USE attribute is dropped once the value is in place; an element with both would be
    // refused by a conversion.
    EXPECT_NE(text.find("<enclosureIdHigh>CAFEF00D</enclosureIdHigh>"), std::string::npos) << text;
    EXPECT_TRUE(xmllintValidates(xsd_, out));

    // A refused answer writes nothing.
    const std::string out2 = dir_.file("refused.xml");
    const std::string wide = doc("wide.xml", "<pageVersion><majorVersion QUERY=\"TRUE\"/></pageVersion>");
    // The answer 1FF is larger than 0xFF, the most that one byte can hold.
    EXPECT_EQ(quarn_xml2xml(wide.c_str(), nullptr, out2.c_str(), answerQuery, &type), STATUS_INVALID_QUERY_ATTRIBUTE);
    EXPECT_FALSE(exists(out2));
    // The function's own failure is the result.
    const std::string other = doc("other.xml", "<pageVersion><buildNumber QUERY=\"True\"/></pageVersion>");
    EXPECT_EQ(quarn_xml2xml(other.c_str(), nullptr, out2.c_str(), answerQuery, &type), 77u);
    // A query on a container is refused.
    const std::string container = doc("container.xml", "<pagePhyConfig><phyControl QUERY=\"TRUE\"><enable>1</enable>"
                                                       "</phyControl></pagePhyConfig>");
    EXPECT_EQ(quarn_xml2xml(container.c_str(), nullptr, out2.c_str(), answerQuery, &type),
              STATUS_INVALID_QUERY_ATTRIBUTE);
    // None of the three failing runs, which share this output path, may have created the file.
    EXPECT_FALSE(exists(out2));
}

// The first part covers convertToHex, which returns 0 on success and 1 on failure; the rest covers
// the checks on user input.
TEST(EngineValues, ConvertToHexAndInputChecks) {
    struct Hex {
        const char* text;
        int result;
        uint32_t value;
    };
    // At most eight digits are accepted, and the prefix does not count as digits. Empty text and a
    // bare prefix succeed with 0. Signs, spaces and other letters fail.
    const Hex hexes[] = {{"1A", 0, 0x1A},         {"0x1a", 0, 0x1A},      {"0XFFFFFFFF", 0, 0xFFFFFFFF},
                         {"FFFFFFFF", 0, 0xFFFFFFFF}, {"123456789", 1, 7},  {"12x4", 1, 7},
                         {"", 0, 0},              {"0x", 0, 0},          {"G", 1, 7},
                         {"0x123456789", 1, 7},   {"-1", 1, 7},          {"0x 1", 1, 7}};
    for (const auto& h : hexes) {
        // Starts at 7, a value that no successful case produces, to show that a failed call leaves
        // the output unchanged.
        uint32_t v = 7;
        EXPECT_EQ(mfgxml::convertToHex(h.text, v), h.result) << h.text;
        EXPECT_EQ(v, h.value) << h.text;
    }
    using mfgxml::validateInputLength;
    using mfgxml::validateUserInput;
    // An address needs four parts of at most 255, and a first part of 0 is refused.
    EXPECT_TRUE(validateUserInput("10.0.0.1", mfgxml::kTypeIpAddress, false));
    EXPECT_FALSE(validateUserInput("0.1.2.3", mfgxml::kTypeIpAddress, false));
    EXPECT_FALSE(validateUserInput("1.2.3", mfgxml::kTypeIpAddress, false));
    EXPECT_FALSE(validateUserInput("1.2.3.300", mfgxml::kTypeIpAddress, false));
    EXPECT_FALSE(validateUserInput("12", 3, false));
    // The length is counted in units of the type: bytes for BYTE, bits for BIT, characters for
    // CHAR. The last argument selects decimal, so 255 fits one byte and 256 does not. In three
    // bits 7 is the largest value, since 8 needs a fourth.
    EXPECT_TRUE(validateInputLength("FF", mfgxml::kTypeByte, 1, false));
    EXPECT_FALSE(validateInputLength("1FF", mfgxml::kTypeByte, 1, false));
    EXPECT_TRUE(validateInputLength("255", mfgxml::kTypeByte, 1, true));
    EXPECT_FALSE(validateInputLength("256", mfgxml::kTypeByte, 1, true));
    EXPECT_TRUE(validateInputLength("7", mfgxml::kTypeBit, 3, false));
    EXPECT_FALSE(validateInputLength("8", mfgxml::kTypeBit, 3, false));
    EXPECT_FALSE(validateInputLength("ABCDE", mfgxml::kTypeChar, 4, false));
}

}  // namespace

namespace {

TEST(EngineFlags, SwitchesAndVerbosePageListing) {
    FlagReset reset;
    ScratchDir dir;
    EXPECT_EQ(quarn_setUnitFlag(), STATUS_SUCCESS);
    EXPECT_TRUE(gFlagUnit);
    EXPECT_EQ(quarn_setGeneralFlag(), STATUS_SUCCESS);
    EXPECT_TRUE(gFlagGeneral);
    // Cleared before the parse: neither page below is a unit page, so a unit flag left on would
    // make the conversion fail.
    gFlagUnit = false;
    gFlagGeneral = false;
    EXPECT_EQ(quarn_setVerboseFlag(), STATUS_SUCCESS);
    ASSERT_TRUE(gFlagVerbose);

    const std::string path = dir.write("typed.xml", std::string(kRootOpen) +
                                                        "<PAGE NAME=\"first\" ID=\"1A\"><BYTE>1</BYTE></PAGE>"
                                                        "<PAGE NAME=\"second\" ID=\"2B\"><DWORD>2</DWORD><DWORD>3</DWORD>"
                                                        "</PAGE></MANUFACTURING>");
    mfgxml::MfgPageList pages;
    ASSERT_EQ(mfgxml::quarn_ParseXmlFile(nullptr, path.c_str(), nullptr, pages), STATUS_SUCCESS);
    FILE* out = std::tmpfile();
    // Capture covers only the write call, so that output from elsewhere cannot enter the
    // comparison.
    testing::internal::CaptureStdout();
    const QuarnStatus s = mfgxml::quarn_CreateBinaryFile(nullptr, pages, out);
    const std::string listing = testing::internal::GetCapturedStdout();
    // Reset by hand because FlagReset leaves this flag alone, and before the checks that could end
    // the test.
    gFlagVerbose = false;
    std::fclose(out);
    ASSERT_EQ(s, STATUS_SUCCESS);
    // IDs are printed in lowercase hexadecimal, lengths and offsets in decimal. One byte padded to
    // 4, plus 4 for length and ID, gives 8; two DWORDs give 12. The first page starts at 8 and its
    // ID field lies 6 bytes in, which matches the offset 14. That page takes 12 bytes, so the
    // second starts at 20 and shows 26.
    EXPECT_EQ(listing,
              "Writing new Page.......... \nPageName      first \nPageId        1a \nPageLength    8 \n"
              "PageOffset    14 \n\n"
              "Writing new Page.......... \nPageName      second \nPageId        2b \nPageLength    12 \n"
              "PageOffset    26 \n\n");
}

}  // namespace
