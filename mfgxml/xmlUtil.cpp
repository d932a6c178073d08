/*
 * Wraps libxml2 for the rest of the engine: loading and saving documents, reading and editing
 * nodes, and checking user values before they are packed. Loading runs in one line, with
 * loadSchema calling parseFile and parseFile calling parseMemory, which sets up the library before
 * it parses. The node helpers copy libxml2's text into std::string and free the library's buffer,
 * so a caller has nothing to release. Value checks come in two independent halves,
 * validateUserInput for the characters and validateInputLength for the size, and a value has to
 * pass both to be usable. Shared state is limited to libxml2's own globals and the fallback log
 * instance.
 */
#include "mfgxml/xmlUtil.h"

#include <libxml/parser.h>
#include <libxml/xmlsave.h>
#include <libxml/xmlversion.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "quarn/quarn.h"
#include "quarn/quarnHex.h"

bool gFlagUnit = false;
bool gFlagGeneral = false;
bool gFlagVerbose = false;
bool gXmlUpMfgFlag = true;

namespace mfgxml {

namespace {

// Documents and schemas never pull in anything from outside: no DTD, no
// external entity, no schema import, local or remote.
xmlParserInputPtr refuseExternalEntity(const char* /*url*/, const char* /*id*/, xmlParserCtxtPtr /*ctxt*/) {
    return nullptr;
}

// NONET bars network access. NOBLANKS drops whitespace-only nodes, which lets saveDocument indent
// the tree afresh. Entity substitution is not requested, so a value may hold entity reference
// nodes beside its text; attr and content have a slower path for that.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOBLANKS;

// Formats in two passes, the first only measuring. A va_list is spent once used, hence the copy
// for the measuring pass. Empty output and a formatting error both give an empty string.
std::string vformat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) {
        return {};
    }
    // One extra char for the terminator vsnprintf writes, trimmed off afterwards: "abc" needs n =
    // 3, a buffer of 4, and ends at size 3.
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(n));
    return text;
}

// The cast matters because isxdigit is undefined for negative values, which a plain char above
// 0x7F can be.
bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool isDecDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// The static initializer runs once, even with several threads calling, and later calls return the
// stored result. That also keeps the exit handler from being registered twice.
bool initXmlLibrary() {
    static const bool ok = [] {
        xmlInitParser();
        // The loader is process-wide, so it governs every libxml2 parse in the program and not
        // just those started here.
        xmlSetExternalEntityLoader(refuseExternalEntity);
        std::atexit(xmlCleanupParser);
        // 2.7.2 or later.
        return LIBXML_VERSION >= 20702 && std::atoi(xmlParserVersion) >= 20702;
    }();
    return ok;
}

XmlDoc parseFile(const std::string& path) {
    // Read here, so that the entity loader, which refuses everything, is
    // never asked for the document itself.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return nullptr;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // Reaching the end of the file is normal; a stream that failed for another reason is a read
    // error, and a partly read document must not be parsed.
    if (!in && !in.eof()) {
        return nullptr;
    }
    return parseMemory(text.str(), path.c_str());
}

XmlDoc parseMemory(std::string_view text, const char* url) {
    initXmlLibrary();
    // xmlReadMemory takes its size as an int, so a larger text would be cut or turn negative in
    // the cast.
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
        return nullptr;
    }
    return XmlDoc(xmlReadMemory(text.data(), static_cast<int>(text.size()), url, nullptr, kParseOptions));
}

XmlSchema loadSchema(const std::string& xsdPath) {
    XmlDoc doc = parseFile(xsdPath);
    if (!doc) {
        return nullptr;
    }
    xmlSchemaParserCtxtPtr ctxt = xmlSchemaNewDocParserCtxt(doc.get());
    if (ctxt == nullptr) {
        return nullptr;
    }
    XmlSchema schema(xmlSchemaParse(ctxt));
    // The parser context is freed whether or not the schema parsed. A failed parse leaves the
    // handle null, which validateDocument then reports as not valid.
    xmlSchemaFreeParserCtxt(ctxt);
    return schema;
}

bool validateDocument(xmlSchema* schema, xmlDoc* doc) {
    if (schema == nullptr || doc == nullptr) {
        return false;
    }
    xmlSchemaValidCtxtPtr ctxt = xmlSchemaNewValidCtxt(schema);
    if (ctxt == nullptr) {
        return false;
    }
    const int result = xmlSchemaValidateDoc(ctxt, doc);
    xmlSchemaFreeValidCtxt(ctxt);
    // libxml2 returns 0 for a valid document, a positive code for an invalid one and a negative
    // one for an internal error; the last two both count as failure.
    return result == 0;
}

bool saveDocument(xmlDoc* doc, const std::string& path) {
    if (doc == nullptr) {
        return false;
    }
    // The call returns the number of bytes written, or -1 on failure.
    return xmlSaveFormatFileEnc(path.c_str(), doc, "UTF-8", 1) >= 0;
}

xmlNode* firstElement(xmlNode* parent) {
    if (parent == nullptr) {
        return nullptr;
    }
    for (xmlNode* n = parent->children; n != nullptr; n = n->next) {
        if (n->type == XML_ELEMENT_NODE) {
            return n;
        }
    }
    return nullptr;
}

xmlNode* nextElement(xmlNode* node) {
    for (xmlNode* n = node ? node->next : nullptr; n != nullptr; n = n->next) {
        if (n->type == XML_ELEMENT_NODE) {
            return n;
        }
    }
    return nullptr;
}

bool hasElementChildren(const xmlNode* node) {
    if (node == nullptr) {
        return false;
    }
    for (const xmlNode* n = node->children; n != nullptr; n = n->next) {
        if (n->type == XML_ELEMENT_NODE) {
            return true;
        }
    }
    return false;
}

bool nameIs(const xmlNode* node, std::string_view name) { return nameOf(node) == name; }

bool nameStartsWith(const xmlNode* node, std::string_view prefix) {
    // substr stops at the end of a short name, so a name shorter than the prefix simply fails to
    // match; an empty prefix matches any name.
    return nameOf(node).substr(0, prefix.size()) == prefix;
}

// Keeps absent and empty apart: a missing attribute gives nullopt, one written as name="" gives an
// empty string. attrOr folds the two together, so use this or hasAttr where the difference counts.
std::optional<std::string> attr(const xmlNode* node, const char* name) {
    if (node == nullptr) {
        return std::nullopt;
    }
    // The common case without an allocation by libxml2: an attribute without
    // namespace whose value is one text node.
    for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
        if (a->ns != nullptr || std::strcmp(reinterpret_cast<const char*>(a->name), name) != 0) continue;
        const xmlNode* v = a->children;
        if (v == nullptr) return std::string();
        if (v->next == nullptr && v->type == XML_TEXT_NODE && v->content != nullptr) {
            return std::string(reinterpret_cast<const char*>(v->content));
        }
        // The attribute exists but its value is split over several nodes, for instance by an
        // entity reference, so libxml2 has to assemble it below.
        break;
    }
    xmlChar* value = xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(name));
    if (value == nullptr) {
        return std::nullopt;
    }
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

std::string attrOr(const xmlNode* node, const char* name) { return attr(node, name).value_or(std::string()); }

bool hasAttr(const xmlNode* node, const char* name) {
    return node != nullptr && xmlHasNsProp(node, reinterpret_cast<const xmlChar*>(name), nullptr) != nullptr;
}

void setAttr(xmlNode* node, const char* name, std::string_view value) {
    // The view need not end in a NUL, which xmlSetProp requires. An attribute that already exists
    // has its value replaced.
    const std::string text(value);
    xmlSetProp(node, reinterpret_cast<const xmlChar*>(name), reinterpret_cast<const xmlChar*>(text.c_str()));
}

void removeAttr(xmlNode* node, const char* name) {
    if (xmlAttr* a = xmlHasNsProp(node, reinterpret_cast<const xmlChar*>(name), nullptr)) {
        xmlRemoveProp(a);
    }
}

std::optional<std::string> schemaLocation(const xmlNode* root) {
    if (root == nullptr) {
        return std::nullopt;
    }
    static const xmlChar kXsiNs[] = "http://www.w3.org/2001/XMLSchema-instance";
    static const xmlChar kName[] = "noNamespaceSchemaLocation";
    xmlChar* value = xmlGetNsProp(root, kName, kXsiNs);
    if (value == nullptr) {
        // When the xsi prefix is not declared in the document, libxml2 keeps the attribute under
        // its full written name with no namespace, so the lookup by namespace misses it.
        value = xmlGetNoNsProp(root, reinterpret_cast<const xmlChar*>("xsi:noNamespaceSchemaLocation"));
    }
    if (value == nullptr) {
        return std::nullopt;
    }
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

std::string content(const xmlNode* node) {
    if (node == nullptr) {
        return {};
    }
    if (node->type == XML_ELEMENT_NODE) {
        const xmlNode* c = node->children;
        if (c == nullptr) return {};
        if (c->next == nullptr && c->type == XML_TEXT_NODE && c->content != nullptr) {
            return std::string(reinterpret_cast<const char*>(c->content));
        }
    }
    // Reached for nested or mixed content: libxml2 joins the text of all descendants and resolves
    // entity references.
    xmlChar* value = xmlNodeGetContent(node);
    if (value == nullptr) {
        return {};
    }
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

// Replaces everything below the node, child elements included, so pointers to former children are
// invalid afterwards. Empty text leaves the node with no children at all.
void setText(xmlNode* node, std::string_view text) {
    if (node == nullptr) {
        return;
    }
    while (node->children != nullptr) {
        xmlNode* child = node->children;
        // Unlinking moves node->children on to the next sibling; without it the loop would read
        // the freed node again.
        xmlUnlinkNode(child);
        xmlFreeNode(child);
    }
    if (!text.empty()) {
        // The text goes in raw and is escaped on saving, so "a<b" is passed as it is; escaping it
        // beforehand would escape it twice.
        xmlNode* t = xmlNewDocTextLen(node->doc, reinterpret_cast<const xmlChar*>(text.data()),
                                      static_cast<int>(std::min<std::size_t>(text.size(), INT32_MAX)));
        xmlAddChild(node, t);
    }
}

bool isTrueWord(std::string_view text) { return text == "TRUE" || text == "true" || text == "True"; }
bool isDecWord(std::string_view text) { return text == "DEC" || text == "dec" || text == "Dec"; }

// The result can still be null when there is neither an owner nor a global instance, which
// logMessage checks for.
QuarnInstance* logOwner(QuarnInstance* owner) { return owner != nullptr ? owner : gPtrQuarnHandleXml; }

void logMessage(QuarnInstance* owner, const LogTag& tag, uint32_t level, const char* format, ...) {
    QuarnInstance* target = logOwner(owner);
    if (target == nullptr || target->messageLog == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    const std::string text = vformat(format, args);
    va_end(args);
    // The finished text is passed through "%s" so that a percent sign inside it is not taken as a
    // format directive again.
    target->messageLog(tag.module, tag.function, tag.category, level, 1, "%s", text.c_str());
}

void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

// Returns 0 for success and 1 for failure, so the result must not be tested as a bool meaning
// success.
int convertToHex(std::string_view text, uint32_t& out) {
    return quarn_hexToU32(text, out) == QuarnHexResult::Ok ? 0 : 1;
}

// Accepts 0 to 4294967295, leading zeros included; an empty text, a sign or a space gives nullopt.
std::optional<uint32_t> parseDecimal(std::string_view text) {
    if (text.empty() || !isDecText(text)) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (char c : text) {
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Testing after each digit keeps the 64-bit sum far from overflow however long the text
        // is: 4294967295 passes, 4294967296 stops here.
        if (value > 0xFFFFFFFFull) {
            return std::nullopt;
        }
    }
    return static_cast<uint32_t>(value);
}

// An empty text passes here and in isDecText, since no character fails the test; callers that need
// a digit must check for that themselves.
bool isHexText(std::string_view text) { return std::all_of(text.begin(), text.end(), isHexDigit); }
bool isDecText(std::string_view text) { return std::all_of(text.begin(), text.end(), isDecDigit); }

std::string toHexLower(uint32_t value) {
    // Eight digits for 32 bits plus the terminator. No leading zeros are written, so 255 gives
    // "ff" and 0 gives "0".
    char buffer[9];
    std::snprintf(buffer, sizeof buffer, "%x", value);
    return buffer;
}

// Names match exactly and with case. Three names share the byte code, so the original name cannot
// be recovered from the result.
int typeCodeOfName(std::string_view n) {
    if (n == "BIT") return kTypeBit;
    if (n == "BYTE" || n == "ByteArray" || n == "ByteString") return kTypeByte;
    if (n == "WORD") return kTypeWord;
    if (n == "DWORD") return kTypeDword;
    if (n == "CHAR") return kTypeChar;
    if (n == "CHAR_NULL_PAD") return kTypeCharNullPad;
    if (n == "UNICHARV") return kTypeUnicharv;
    if (n == "IPAddress") return kTypeIpAddress;
    return kTypeUnknown;
}

bool validateUserInput(std::string_view text, int typeCode, bool decimal) {
    switch (typeCode) {
    case kTypeBit:
    case kTypeByte:
    case kTypeWord:
    case kTypeDword:
        return decimal ? isDecText(text) : isHexText(text);
    case kTypeChar:
    case kTypeCharNullPad:
    case kTypeUnicharv:
    case 10:
        return true;
    case kTypeIpAddress: {
        // Exactly three dots guarantee that the loop below finds four parts, the last one running
        // to the end of the text.
        if (std::count(text.begin(), text.end(), '.') != 3) return false;
        std::size_t start = 0;
        for (int part = 0; part < 4; ++part) {
            const std::size_t dot = text.find('.', start);
            const std::string_view number = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
            auto value = parseDecimal(number);
            if (!value || number.size() > 3 || *value > 255 || (part == 0 && *value == 0)) return false;
            start = dot + 1;
        }
        return true;
    }
    default:
        return false;
    }
}

bool validateInputLength(std::string_view text, int typeCode, uint32_t length, bool decimal) {
    switch (typeCode) {
    case kTypeBit: {
        uint32_t value = 0;
        if (decimal) {
            auto v = parseDecimal(text);
            if (!v) return false;
            value = *v;
        } else {
            // Eight hex digits fill 32 bits, so leading zeros beyond that are dropped before
            // converting: "0000000001" becomes "00000001".
            std::string_view digits = text;
            while (digits.size() > 8 && digits.front() == '0') digits.remove_prefix(1);
            if (convertToHex(digits, value) != 0) return false;
        }
        // For a bit field, length is a number of bits: 3 allows 0 to 7. Shifting a 32-bit value by
        // 32 or more is undefined, so such lengths are accepted before the shift.
        return length >= 32 || value < (1u << length);
    }
    case kTypeByte:
    case kTypeWord:
    case kTypeDword: {
        // The type code doubles as the element's width in bytes, at two hex digits a byte: code 2
        // with length 3 allows 12 digits. The product is 64-bit so that a large length cannot
        // wrap.
        const uint64_t maxDigits = static_cast<uint64_t>(typeCode) * 2u * length;
        if (!decimal) {
            return text.size() <= maxDigits;
        }
        auto v = parseDecimal(text);
        if (!v) {
            if (isDecText(text) && !text.empty()) {
                say("\nINFO  : Maximum value supported for Decimal format is 4294967295(i.e. 0XFFFFFFFF).\n");
            }
            return false;
        }
        // A decimal value is measured by the hex digits it needs, not by those typed. With a limit
        // of 2 digits, 255 ("ff") fits and 256 ("100") does not.
        return toHexLower(*v).size() <= maxDigits;
    }
    case kTypeChar:
    case kTypeCharNullPad:
    case kTypeUnicharv:
        // Size is counted in bytes, so a character that UTF-8 encodes in two bytes uses up two of
        // the length.
        return text.size() <= length;
    default:
        return true;
    }
}

bool fileOpens(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) {
        return false;
    }
    std::fclose(f);
    return true;
}

QuarnStatus fetchFileFromEnvironmentVariable(const std::string& name, std::string& path) {
    std::string found(XSD_PATH_LEN, '\0');
    const QuarnStatus s = quarn_retrieveFileFromEnv(name.c_str(), found.data(), found.size());
    if (s == STATUS_SUCCESS) {
        // Going through c_str cuts the text at its first NUL and drops the unused rest of the
        // buffer. On failure path keeps its earlier value.
        path = found.c_str();
    }
    return s;
}

}  // namespace mfgxml
