/*
 * Turns manufacturing XML into a binary image of checksummed pages, and fills the values of such
 * an image back into an XML template. Towards binary, the parsed tree becomes typed template
 * pages, then a list of pages whose nested elements are packed into flat bytes, and that list is
 * written out. The passes for the USE, QUERY and FORMAT attributes rewrite the tree in place, so
 * they take effect only when they run before the page list is built from it. Towards XML, each
 * intact page is matched to a template page by its ID, its values are set in the template's own
 * nodes, and a copy of the page goes into a new document. The global unit and general flags select
 * pages both in the attribute passes and when the page list is built.
 */
#include "mfgxml/xmlParser.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "mfgxml/mfgImage.h"
#include "osal/osalTime.h"
#include "quarn/quarnBytes.h"
#include "quarn/quarnLog.h"

namespace mfgxml {

namespace {

// ---------------------------------------------------------------------------
// Element types of the peppered vocabulary.

struct TypeInfo {
    // Bytes per unit. It stays 0 for BIT, whose values are counted in bits, and for a name that is
    // not known.
    uint32_t width = 0;
    ValueKind kind = ValueKind::Numeric;
    // Tells a real width of 0 (BIT) from a name that typeInfo does not have.
    bool known = false;
};

// Shared by both directions, so a type added here needs its branch in setNodeData for packing and
// in readValue for reading back. The match is exact, case included, and any other name gives width
// 0 with `known` false.
TypeInfo typeInfo(std::string_view name) {
    if (name == "BIT") return {0, ValueKind::Numeric, true};
    if (name == "BYTE" || name == "ByteArray" || name == "ByteString" || name == "IPAddress")
        return {1, ValueKind::Numeric, true};
    if (name == "WORD") return {2, ValueKind::Numeric, true};
    if (name == "DWORD") return {4, ValueKind::Numeric, true};
    if (name == "CHAR") return {1, ValueKind::Char, true};
    if (name == "CHAR_NULL_PAD") return {1, ValueKind::CharNullPad, true};
    // The size of this type is not width times count: populate and readValue go by its kind
    // instead. The width must still not be 0, because 0 sends an element down the paths for bits.
    if (name == "UNICHARV") return {7, ValueKind::Unicharv, true};
    return {};
}

// The unit's name for error messages. Any width other than 2 or 4 is called BYTE.
const char* unitWord(uint32_t width) { return width == 2 ? "WORD" : width == 4 ? "DWORD" : "BYTE"; }

// The result of the conversion is not looked at, so callers pass two characters already known to
// be hex digits; setNumber checks the whole text first.
uint8_t hexByte(std::string_view two) {
    uint32_t v = 0;
    convertToHex(two, v);
    return static_cast<uint8_t>(v);
}

// `digits` is a minimum: shorter values get leading zeros and longer ones are not cut. With 2
// digits, 0xA gives "0A"; with 1 digit, 0x1F still gives "1F".
std::string hexUpper(uint64_t value, int digits) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%0*llX", digits, static_cast<unsigned long long>(value));
    return buffer;
}

// ---------------------------------------------------------------------------
// Peppered document to page list.

class PageBuilder {
public:
    PageBuilder(QuarnInstance* owner, std::string pageName) : owner_(owner), pageName_(std::move(pageName)) {}

    // Reads the children of `parent` into `out`; a CONFIGSET's children
    // count as members of the level it stands in.
    QuarnStatus readLevel(const std::vector<TemplateNode>& nodes, std::vector<MfgElement>& out, bool topLevel) {
        out.reserve(out.size() + nodes.size());
        for (const TemplateNode& x : nodes) {
            // No element is made for the CONFIGSET itself. Passing `topLevel` on unchanged keeps
            // the page length right when the set stands directly in the page.
            if (x.type == "CONFIGSET") {
                if (QuarnStatus s = readLevel(x.children, out, topLevel); s != STATUS_SUCCESS) return s;
                continue;
            }
            MfgElement e;
            if (QuarnStatus s = populate(x, e); s != STATUS_SUCCESS) {
                say("\nERROR : Invalid XML file.");
                return s;
            }
            if (e.container) {
                if (QuarnStatus s = readLevel(x.children, e.children, false); s != STATUS_SUCCESS) return s;
            }
            // Only top-level bytes count towards the page length, since a container's members end
            // up inside the container's own bytes. A container can be counted before it is packed
            // because populate has already given it its full size.
            if (topLevel) {
                length_ += e.bytes.size();
            }
            out.push_back(std::move(e));
        }
        return STATUS_SUCCESS;
    }

    // Four more than the bytes of the top-level elements read so far, without the padding that
    // buildPageList adds.
    uint64_t length() const { return length_; }

    // Packs every container's children into its bytes.
    QuarnStatus packAll(std::vector<MfgElement>& elements) {
        for (auto& e : elements) {
            if (e.container) {
                if (QuarnStatus s = pack(e); s != STATUS_SUCCESS) return s;
            }
        }
        return STATUS_SUCCESS;
    }

private:
    QuarnInstance* owner_;
    std::string pageName_;
    // Starts at 4 because a page's length covers four bytes besides its element data. A page with
    // 12 data bytes has length 16.
    uint64_t length_ = 4;

    QuarnStatus invalidContent(const MfgElement& e) {
        say("\nERROR : Invalid content for element \"%s\" in page \"%s\".\n\n", e.name.c_str(), pageName_.c_str());
        return STATUS_INVALID_XML;
    }

    // Reads type, count, offset and query mark, checks the size, and only then allocates. An
    // element with children becomes a zeroed container and its own text is not used; any other
    // element of a known type goes on to setNodeData.
    QuarnStatus populate(const TemplateNode& x, MfgElement& e) {
        const std::string& typeName = x.type;
        const TypeInfo info = typeInfo(typeName);
        e.width = info.width;
        e.kind = info.kind;
        e.name = x.name;
        const auto& lengthText = x.length;
        const auto& offsetText = x.offset;
        // A missing or empty length means 1 and a missing or empty offset means 0. Text that is
        // present but does not parse as a decimal number is an error, not a default.
        auto count = lengthText && !lengthText->empty() ? parseDecimal(*lengthText) : std::optional<uint32_t>(1);
        auto offset = offsetText && !offsetText->empty() ? parseDecimal(*offsetText) : std::optional<uint32_t>(0);
        if (!count || !offset) {
            return invalidContent(e);
        }
        e.count = *count == 0 ? 1 : *count;
        e.offset = *offset;
        const std::string* query = x.attribute("QUERY");
        e.query = query != nullptr && *query == "TRUE";
        // Nothing a page cannot hold is ever allocated.
        const uint64_t size = e.kind == ValueKind::Unicharv ? 2ull * e.count + 2 : uint64_t{e.width} * e.count;
        // The size is worked out in 64 bits, so a huge count cannot wrap round and slip under the
        // limit. Bits have size 0 and would pass that test, so their count is limited to 32, the
        // width of the field that holds them.
        if (size > mfg::kMaxPageData || (e.width == 0 && e.count > 32)) {
            say("\nERROR : Element \"%s\" in page \"%s\" does not fit in a page.\n", e.name.c_str(),
                pageName_.c_str());
            return STATUS_INVALID_XML;
        }
        if (!x.children.empty()) {
            e.container = true;
            // These zero bytes are what pack later writes the members into. Their number is the
            // declared size, however little of it the members fill.
            e.bytes.assign(static_cast<std::size_t>(size), 0);
            return STATUS_SUCCESS;
        }
        if (!info.known) {
            return STATUS_SUCCESS;  // width 0: refused when the page is summed
        }
        return setNodeData(e, typeName, x.content);
    }

    // Turns the element's text into bytes, or into `bits` for BIT. Text kinds are finished inside
    // the switch; numeric ones leave it and are told apart by type name, because several of them
    // share the same width and kind.
    QuarnStatus setNodeData(MfgElement& e, const std::string& typeName, std::string text) {
        switch (e.kind) {
        case ValueKind::Char:
        case ValueKind::CharNullPad:
            if (text.size() > e.count) return invalidContent(e);
            // Short text is padded on the right up to the full count: with blanks for Char, with
            // zero bytes for CharNullPad. "AB" with count 4 becomes 41 42 20 20 or 41 42 00 00.
            e.bytes.assign(e.count, e.kind == ValueKind::Char ? ' ' : '\0');
            std::copy(text.begin(), text.end(), e.bytes.begin());
            return STATUS_SUCCESS;
        case ValueKind::Unicharv:
            if (text.size() > e.count) return invalidContent(e);
            // The given count is only an upper limit. The element shrinks to its text plus a
            // terminator, so "AB" is stored as 41 00 42 00 00 00 with count 3, whatever larger
            // count was declared.
            e.count = static_cast<uint32_t>(text.size() + 1);
            e.bytes.clear();
            for (char c : text) {
                e.bytes.push_back(static_cast<uint8_t>(c));
                e.bytes.push_back(0);
            }
            e.bytes.push_back(0);
            e.bytes.push_back(0);
            return STATUS_SUCCESS;
        case ValueKind::Numeric:
            break;
        }
        if (typeName == "BIT") return setBits(e, text);
        if (typeName == "IPAddress") return setIpAddress(e, text);
        return setNumber(e, typeName == "ByteString", text);
    }

    // The text is hexadecimal and `count` is a number of bits. Surplus leading zeros are dropped
    // and the value must then fit the bits: with 5 bits, "01F" is cut to "1F" and accepted as 31,
    // while "3F" is refused because 63 is above 31.
    QuarnStatus setBits(MfgElement& e, std::string text) {
        const uint32_t n = e.count;
        // Digits needed for n bits, rounded up: 4 bits take one digit and 5 bits take two.
        const std::size_t allowed = (n + 3) / 4;
        if (text.size() > allowed) {
            const std::string_view excess(text.data(), text.size() - allowed);
            if (!std::all_of(excess.begin(), excess.end(), [](char c) { return c == '0'; })) {
                say("ERROR : Invalid content for element \"%s\" in page \"%s\".\n", e.name.c_str(),
                    pageName_.c_str());
                if (n == 1) {
                    say("Expected maximum 1 BIT, %zu BITS found.", 4 * text.size());
                } else {
                    say("Expected maximum %d BITS, %zu BITS found.", static_cast<int>(n), 4 * text.size());
                }
                return STATUS_INVALID_XML;
            }
            text.erase(0, text.size() - allowed);
        }
        uint32_t value = 0;
        // The order of these tests matters: shifting a 32-bit value by 32 is undefined, so the
        // range test is made only for n below 32. With exactly 32 bits every converted value fits.
        if (n > 32 || convertToHex(text, value) != 0 || (n < 32 && value > (1u << n) - 1)) {
            return invalidContent(e);
        }
        e.bits = value;
        return STATUS_SUCCESS;
    }

    QuarnStatus setIpAddress(MfgElement& e, const std::string& text) {
        // Four decimal numbers 0-255; the last ends at a blank or the end.
        const std::string address = text.substr(0, text.find_first_of(" \t\r\n"));
        // With exactly three dots, each of the first three parts of the loop ends at a dot and the
        // fourth at the end of the text. Fewer than four bytes could not take the address.
        if (e.count < 4 || std::count(address.begin(), address.end(), '.') != 3) return invalidContent(e);
        e.bytes.assign(e.count, 0);
        std::size_t start = 0;
        for (int i = 0; i < 4; ++i) {
            const std::size_t dot = address.find('.', start);
            const std::string part = address.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
            auto v = parseDecimal(part);
            // The limit of three characters also refuses numbers with extra leading zeros, such as
            // "0010".
            if (!v || part.size() > 3 || *v > 255) return invalidContent(e);
            e.bytes[static_cast<std::size_t>(i)] = static_cast<uint8_t>(*v);
            start = dot + 1;
        }
        return STATUS_SUCCESS;
    }

    // Brings the hexadecimal text to exactly `need` digits, then reads it two digits at a time.
    // Short text gets zeros on the left and long text may lose only zeros there. "12345678" as two
    // WORDs gives the bytes 78 56 34 12.
    QuarnStatus setNumber(MfgElement& e, bool byteString, std::string text) {
        const std::size_t need = 2u * e.width * e.count;
        // The padding goes on the left for byte strings too, so "A1B2" as a ByteString of length 3
        // becomes 00 A1 B2.
        if (text.size() < need) {
            text.insert(0, need - text.size(), '0');
        }
        if (!isHexText(text)) {
            say("\nERROR : Invalid content \"%s\" in page \"%s\".", text.c_str(), pageName_.c_str());
            return STATUS_INVALID_XML;
        }
        // Text that was too short already has an even number of digits, so this concerns only text
        // longer than needed. The digits must pair up before they are cut and read as bytes.
        if (text.size() % 2 != 0) {
            text.insert(0, 1, '0');
        }
        if (text.size() > need) {
            const std::string_view excess(text.data(), text.size() - need);
            if (!std::all_of(excess.begin(), excess.end(), [](char c) { return c == '0'; })) {
                // Units in the text, rounded up, for the message. "12345" for one WORD has become
                // "012345" by now, which is reported as 2 WORDS.
                const std::size_t found = (text.size() + 2u * e.width - 1) / (2u * e.width);
                const char* word = unitWord(e.width);
                say("ERROR : Invalid content for element \"%s\" in page \"%s\".\n", e.name.c_str(),
                    pageName_.c_str());
                if (e.count == 1) {
                    say("Expected maximum 1 %s, %zu %sS found.", word, found, word);
                } else {
                    say("Expected maximum %d %sS, %zu %sS found.", static_cast<int>(e.count), word, found, word);
                }
                return STATUS_INVALID_XML;
            }
            text.erase(0, text.size() - need);
        }
        const std::size_t n = need / 2;
        e.bytes.resize(n);
        for (std::size_t j = 0; j < n; ++j) {
            // A byte string keeps the text's order; every other type is one
            // number stored least significant byte first.
            const std::size_t at = byteString ? 2 * j : text.size() - 2 - 2 * j;
            e.bytes[j] = hexByte(std::string_view(text).substr(at, 2));
        }
        return STATUS_SUCCESS;
    }

    // Used by pack both for a member that starts before the end of the one placed before it and
    // for a member that reaches past its container.
    QuarnStatus offsetFailure(const MfgElement& child, const MfgElement& parent) {
        say("\nERROR : Offset validation failed for element \"%s\" in parent element \"%s\".\n\n", child.name.c_str(),
            parent.name.c_str());
        say("The XML file failed Schema validation.");
        return STATUS_OFFSET_VALIDATION_FAILED;
    }

    // Writes the members into the container's bytes, in document order. A WORD holding two 4-bit
    // members, 5 and then A, gives 5 | A << 4 = 0xA5, stored as A5 00.
    QuarnStatus pack(MfgElement& c) {
        // Bit members are combined with OR below, so the bytes have to start at zero.
        std::fill(c.bytes.begin(), c.bytes.end(), 0);
        // Bits and values of varying length have no fixed byte layout that members could be placed
        // in. An element of unknown type is also stopped here, as its width is 0.
        if (c.width == 0 || c.kind == ValueKind::Unicharv) {
            say("\nERROR : Invalid element \"%s\" in page \"%s\".\n", c.name.c_str(), pageName_.c_str());
            return STATUS_INVALID_XML;
        }
        const uint64_t containerBytes = c.bytes.size();
        // Bit members live in the container's first unit only, even when its count is above 1. A
        // container of two WORDs therefore offers 16 bits.
        const uint64_t containerBits = 8u * c.width;
        uint64_t running = 0;
        for (auto& child : c.children) {
            // A nested container is packed first, because its finished bytes are copied into this
            // one a few steps further down.
            if (child.container) {
                if (QuarnStatus s = pack(child); s != STATUS_SUCCESS) return s;
            }
            if (child.kind == ValueKind::Unicharv) {
                say("\nERROR : Invalid element \"%s\" in page \"%s\".\n", child.name.c_str(), pageName_.c_str());
                return STATUS_INVALID_XML;
            }
            // Members must come in rising order without overlap. A gap is allowed and stays zero.
            if (child.offset != 0 && child.offset < running) return offsetFailure(child, c);
            // An offset of 0 cannot be told from one that was not given, so both mean directly
            // after the previous member. The position is a bit number for a BIT member and a byte
            // number for the others.
            const uint64_t at = child.offset != 0 ? child.offset : running;
            if (child.width == 0) {
                // Besides keeping the member inside its container, this holds the shift below to
                // less than 32, well within its 64-bit operand.
                if (at + child.count > containerBits) return offsetFailure(child, c);
                const uint64_t shifted = uint64_t{child.bits} << at;
                // Spreads the shifted bits over the unit, lowest byte first, the same byte order
                // setNumber uses.
                for (uint32_t i = 0; i < c.width; ++i) {
                    c.bytes[i] |= static_cast<uint8_t>(shifted >> (8 * i));
                }
                running = at + child.count;
            } else {
                if (at + child.bytes.size() > containerBytes) return offsetFailure(child, c);
                std::copy(child.bytes.begin(), child.bytes.end(), c.bytes.begin() + static_cast<std::ptrdiff_t>(at));
                running = at + child.bytes.size();
            }
        }
        return STATUS_SUCCESS;
    }
};

// Searches depth first, an element before its own children, and returns the first match or null.
// The pointer leads into the given vectors, so it is no longer valid once the vector holding the
// element grows.
MfgElement* findNamed(std::vector<MfgElement>& elements, std::string_view name) {
    for (auto& e : elements) {
        if (e.name == name) return &e;
        if (MfgElement* inner = findNamed(e.children, name)) return inner;
    }
    return nullptr;
}

// Depth first in document order, so pages may lie below other elements. It returns the first PAGE
// element, from which the caller then reads the typed pages.
xmlNode* firstPageElement(xmlNode* node) {
    for (xmlNode* n = node; n != nullptr; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (nameIs(n, "PAGE")) return n;
        if (xmlNode* inner = firstPageElement(n->children)) return inner;
    }
    return nullptr;
}

// The text is passed as an argument to "%s" rather than as the format, so a percent sign in it is
// printed as it stands.
void logXml2bin(QuarnInstance* owner, const char* text) { logMessage(owner, kTagXml2bin, LOG_ERROR, "%s", text); }

// ---------------------------------------------------------------------------
// Stamps, decimal formats and queries.

struct PageOfElement {
    // Null when no enclosing page was found.
    xmlNode* page = nullptr;
    bool typed = false;  // a "PAGE" element
    std::string elementName;
    std::string pageName;
};

// Looks upwards for the nearest page, starting at the parent, so a page element is not its own
// page. In the form where the tag begins with "page", names are taken from the tags; in the typed
// form they come from the NAME attributes.
PageOfElement pageOf(xmlNode* element) {
    PageOfElement p;
    for (xmlNode* a = element->parent; a != nullptr && a->type == XML_ELEMENT_NODE; a = a->parent) {
        if (nameStartsWith(a, "page")) {
            p.page = a;
            p.elementName = std::string(nameOf(element));
            p.pageName = std::string(nameOf(a));
            return p;
        }
        if (nameIs(a, "PAGE")) {
            p.page = a;
            p.typed = true;
            p.elementName = attrOr(element, "NAME");
            p.pageName = attrOr(a, "NAME");
            return p;
        }
    }
    // No page encloses the element, so the tag is the only name there is and `pageName` stays
    // empty.
    p.elementName = std::string(nameOf(element));
    return p;
}

// Leaves out of the message whichever name is empty, so that no empty pair of quotes is printed.
void invalidUse(const char* attribute, const PageOfElement& p) {
    if (!p.elementName.empty() && !p.pageName.empty()) {
        say("\nERROR: Invalid utilization of \"%s\" attribute for element \"%s\" in page \"%s\".\n", attribute,
            p.elementName.c_str(), p.pageName.c_str());
    } else if (!p.elementName.empty()) {
        say("\nERROR: Invalid utilization of \"%s\" attribute for element \"%s\".\n", attribute, p.elementName.c_str());
    } else if (!p.pageName.empty()) {
        say("\nERROR: Invalid utilization of \"%s\" attribute in page \"%s\".\n", attribute, p.pageName.c_str());
    } else {
        say("\nERROR: Invalid utilization of \"%s\" attribute.", attribute);
    }
}

// True when the unit or general flag leaves this element's page out.
bool pageUnwanted(const PageOfElement& p) {
    // The unit flag decides when both flags are set. An element outside a page counts as not
    // belonging to a unit page, so it is left out under the unit flag and kept under the general
    // one.
    if (!gFlagUnit && !gFlagGeneral) return false;
    const bool unit = p.page != nullptr && isTrueWord(attrOr(p.page, "UNIT"));
    return gFlagUnit ? !unit : unit;
}

struct ValueType {
    int code = kTypeUnknown;
    std::string name;
    uint32_t length = 1;
    // Set when the schema lookup reports that the element's page is not wanted. Callers then skip
    // the element without an error, and the other fields are not filled in.
    bool unwanted = false;
};

// The element's type and length, from its own name and "LENGTH" or from the
// schema.
ValueType valueType(xmlNode* element, const PageOfElement& p, const XsdModel* schema) {
    ValueType t;
    const std::string tag(nameOf(element));
    t.code = typeCodeOfName(tag);
    t.name = tag;
    bool schemaLength = false;
    // The schema is asked only when the tag itself is not a type name. If the lookup fails for
    // another reason, the type stays unknown, the tag serves as type name, and the length starts
    // from 1.
    if (t.code == kTypeUnknown && schema != nullptr) {
        ElementLookup lookup;
        const QuarnStatus s = fetchElementfromXsd(*schema, element, lookup);
        if (s == STATUS_NO_UNIT_PAGE) {
            t.unwanted = true;
            return t;
        }
        if (s == STATUS_SUCCESS) {
            t.code = lookup.typeCode;
            t.name = lookup.typeName;
            t.length = lookup.length;
            schemaLength = true;
        }
    }
    // A LENGTH on the element takes precedence over the schema's length. It is decimal in typed
    // pages and hexadecimal elsewhere: "10" means 10 elements in the first case and 16 in the
    // second. Zero counts as 1.
    if (auto length = attr(element, "LENGTH"); length && !length->empty()) {
        uint32_t v = 0;
        if (p.typed) {
            v = parseDecimal(*length).value_or(0);
        } else {
            convertToHex(*length, v);
        }
        t.length = v == 0 ? 1 : v;
    } else if (!schemaLength) {
        t.length = 1;
    }
    return t;
}

// Values of these types are taken literally: callers neither strip a "0x" from them nor check them
// as numbers, only their length.
bool isTextType(int code) { return code == kTypeChar || code == kTypeCharNullPad || code == kTypeUnicharv; }

// "0x1F" becomes "1F". A bare "0x" becomes an empty string, which is left to the checks that
// follow.
std::string stripHexPrefix(std::string value) {
    if (value.size() >= 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) value.erase(0, 2);
    return value;
}

// Keeps every element for a DEFINE name instead of just one, so that processUseAttrib can tell a
// stamp defined twice from one defined once.
void collectDefines(xmlNode* node, std::unordered_map<std::string, std::vector<xmlNode*>>& defines) {
    for (xmlNode* n = node; n != nullptr; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (auto d = attr(n, "DEFINE")) defines[*d].push_back(n);
        collectDefines(n->children, defines);
    }
}

// Calls `visit` on each element before its children, and stops at the first status that is not
// success. The visitor may change the element's text and attributes, but must not unlink it,
// because the next sibling is read from it afterwards. Setting `descend` to false skips its
// children.
template <typename Visit>
QuarnStatus walkElements(xmlNode* node, Visit& visit) {
    for (xmlNode* n = node; n != nullptr; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        bool descend = true;
        if (QuarnStatus s = visit(n, descend); s != STATUS_SUCCESS) return s;
        if (descend) {
            if (QuarnStatus s = walkElements(n->children, visit); s != STATUS_SUCCESS) return s;
        }
    }
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------
// Binary image back to XML.

struct ByteContainer {
    // Position in the page data, to which the byte offsets of the members are added.
    std::size_t start;
    uint32_t width;  // bytes of the container's own value (1, 2 or 4)
    // Bit members are cut out of this value. The other members are read from the page data
    // directly.
    uint64_t value;  // that value, little-endian
};

// Reads page data along the template and writes the values into the XML nodes the template points
// to, the reverse of PageBuilder. It keeps only a view of the data, so the caller's bytes must
// outlive it.
class PageFiller {
public:
    // `userPage`: the values go to user elements, the ones named "Reserved"
    // excepted; otherwise (a page the user wrote in typed form) to every
    // element.
    PageFiller(std::span<const uint8_t> data, std::string pageName, bool userPage)
        : data_(data), pageName_(std::move(pageName)), userPage_(userPage) {}

    // Walks the template elements of a level and gives each its value from
    // the page data: top-level elements one after the other from `pos`,
    // members of a container at their offsets in it.
    QuarnStatus level(const std::vector<TemplateNode>& nodes, const std::string& parentName, std::size_t& pos,
                      const ByteContainer* container) {
        // End of the previous member, measured from the start of the container. At the top level
        // `pos` does this work instead, and offsets are not applied.
        uint64_t running = 0;
        for (const TemplateNode& t : nodes) {
            xmlNode* target = t.source;
            if (userPage_ && (t.name.find("Reserved") != std::string::npos ||
                              t.name.find("reserved") != std::string::npos)) {
                // Only writing is suppressed. The element's bytes are still checked and stepped
                // over, or every value after it would be read from the wrong place.
                target = nullptr;  // the user's own text stays
            }
            if (t.type == "CONFIGSET") {
                // `pos` goes in by reference, so at the top level the elements after the set
                // continue where its last element ended.
                if (QuarnStatus s = level(t.children, t.name, pos, container); s != STATUS_SUCCESS) return s;
                continue;
            }
            const TypeInfo info = typeInfo(t.type);
            // A length that is missing, unreadable or 0 is read as 1, because the template element
            // takes at least one unit.
            const uint32_t count = std::max<uint32_t>(t.length ? parseDecimal(*t.length).value_or(1) : 1, 1);
            const uint32_t offset = t.offset ? parseDecimal(*t.offset).value_or(0) : 0;
            // Without a width the reader cannot know how far to move on, so an unknown type ends
            // the page rather than being skipped.
            if (!info.known) {
                say("\nERROR : Invalid element \"%s\" in page \"%s\".\n", t.name.c_str(), pageName_.c_str());
                return STATUS_INVALID_XML;
            }
            if (container != nullptr && offset != 0 && offset < running) {
                say("\nERROR : Offset validation failed for element \"%s\" in parent element \"%s\".\n\n",
                    t.name.c_str(), parentName.c_str());
                return STATUS_OFFSET_VALIDATION_FAILED;
            }
            const uint64_t at = offset != 0 ? offset : running;
            if (container != nullptr && info.width == 0) {
                if (at + count > 8u * container->width) return shortPage();
                // Shifts the member down to bit 0 and masks off its neighbours. With container
                // value 0xA5, a 4-bit member at bit 4 gives (0xA5 >> 4) & 0xF = 0xA, written as
                // "A".
                const uint64_t mask = count >= 64 ? ~0ull : (1ull << count) - 1;
                setValue(t, target, hexUpper((container->value >> at) & mask, 1));
                running = at + count;
                continue;
            }
            // A BIT element is meaningful only inside a container, so one at the top level is
            // refused, as it is when a page list is built.
            if (info.width == 0) {
                say("\nERROR : Invalid element \"%s\" in page \"%s\".\n", t.name.c_str(), pageName_.c_str());
                return STATUS_INVALID_XML;
            }
            const std::size_t here = container != nullptr ? container->start + static_cast<std::size_t>(at) : pos;
            std::size_t used = 0;
            if (!t.children.empty()) {
                const std::size_t size = std::size_t{info.width} * count;
                // Must come before littleEndian, which reads without a check of its own.
                if (!fits(here, size)) return shortPage();
                const uint32_t width = std::min<uint32_t>(info.width, 4);
                ByteContainer inner{here, width, littleEndian(here, width)};
                // Inside a container, positions come from `inner`, so this value only fills the
                // parameter and the outer `pos` stays as it is.
                std::size_t dummy = here;
                if (QuarnStatus s = level(t.children, t.name, dummy, &inner); s != STATUS_SUCCESS) return s;
                // The next element follows the container's declared size, even when its members
                // cover less of it.
                used = size;
            } else {
                std::string text;
                if (QuarnStatus s = readValue(t.type, info, count, here, text, used); s != STATUS_SUCCESS) return s;
                setValue(t, target, std::move(text));
            }
            if (container != nullptr) {
                running = at + used;
            } else {
                pos = here + used;
            }
        }
        return STATUS_SUCCESS;
    }

private:
    std::span<const uint8_t> data_;
    std::string pageName_;
    bool userPage_;

    // The second test subtracts instead of adding `at` and `size`, whose sum could overflow. The
    // first test keeps that subtraction from going below zero.
    bool fits(std::size_t at, std::size_t size) const { return at <= data_.size() && size <= data_.size() - at; }

    QuarnStatus shortPage() const {
        say("\nERROR : Page \"%s\" in the binary file is shorter than its template.\n", pageName_.c_str());
        return STATUS_INVALID_XML;
    }

    // Requires that the caller has already tested the range with fits.
    uint64_t littleEndian(std::size_t at, std::size_t width) const {
        uint64_t v = 0;
        for (std::size_t i = 0; i < width; ++i) v |= uint64_t{data_[at + i]} << (8 * i);
        return v;
    }

    // `text` arrives in hexadecimal for numeric types. It is rewritten in decimal when either the
    // template or the target element has a decimal FORMAT: "00FF" becomes "255".
    static void setValue(const TemplateNode& t, xmlNode* target, std::string text) {
        if (target == nullptr) return;
        const std::string* format = t.attribute("FORMAT");
        if ((format != nullptr && isDecWord(*format)) || isDecWord(attrOr(target, "FORMAT"))) {
            std::string_view digits = text;
            while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
            // Sixteen hex digits are the most a 64-bit number holds. A longer value stays
            // hexadecimal rather than being clipped.
            if (digits.size() <= 16) {
                text = std::to_string(std::strtoull(std::string(digits).c_str(), nullptr, 16));
            }
        }
        setText(target, text);
    }

    // Anything outside 0x20 to 0x7E becomes '?', which also keeps out control characters that XML
    // 1.0 does not allow in text.
    static char printable(uint8_t c) { return c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?'; }

    // Produces the XML text for one element without children, and in `used` the number of bytes it
    // takes in the page, which is what the caller moves on by.
    QuarnStatus readValue(const std::string& typeName, const TypeInfo& info, uint32_t count, std::size_t at,
                          std::string& text, std::size_t& used) const {
        if (info.kind == ValueKind::Unicharv) {
            std::size_t i = at;
            // Reads up to the zero unit, whatever the template's count, matching the way
            // setNodeData shortens this type to its text. The bytes 41 00 42 00 00 00 give "AB".
            for (;; i += 2) {
                if (!fits(i, 2)) return shortPage();
                const uint16_t ch = quarn_getLe16(data_.data() + i);
                if (ch == 0) break;
                text.push_back(ch < 0x80 ? printable(static_cast<uint8_t>(ch)) : '?');
            }
            // Includes the two bytes of the terminator: 6 for "AB".
            used = i + 2 - at;
            return STATUS_SUCCESS;
        }
        const std::size_t size = std::size_t{info.width} * count;
        if (!fits(at, size)) return shortPage();
        used = size;
        const auto bytes = data_.subspan(at, size);
        if (info.kind == ValueKind::Char || info.kind == ValueKind::CharNullPad) {
            for (uint8_t b : bytes) {
                // The text ends at the first zero byte, but `used` already covers the whole field.
                // Blanks that pad a Char value are kept in the text.
                if (b == 0) break;
                text.push_back(printable(b));
            }
            return STATUS_SUCCESS;
        }
        if (typeName == "IPAddress") {
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                if (i) text.push_back('.');
                text += std::to_string(bytes[i]);
            }
            return STATUS_SUCCESS;
        }
        if (typeName == "ByteString") {
            // Bytes are written in stored order, each with two digits, matching how setNumber
            // stores a byte string.
            for (uint8_t b : bytes) text += hexUpper(b, 2);
            return STATUS_SUCCESS;
        }
        // One number, most significant element first.
        for (std::size_t i = count; i-- > 0;) {
            uint64_t v = 0;
            for (uint32_t k = 0; k < info.width; ++k) v |= uint64_t{bytes[i * info.width + k]} << (8 * k);
            text += hexUpper(v, static_cast<int>(2 * info.width));
        }
        return STATUS_SUCCESS;
    }
};

}  // namespace

// Packs local time into 28 bits: year in bits 0-7, month in 8-11, day in 12-16, hour in 17-21 and
// minute in 22-27. Seconds are dropped. The time 10:30 contributes 10 << 17 | 30 << 22 =
// 0x07940000.
uint32_t manufacturingTimestamp(const std::tm& local) {
    // `tm_year` counts from 1900 and the stored year from 2000, modulo 256. `tm_mon` starts at 0,
    // hence the 1 added to the month below.
    const uint32_t year = static_cast<uint32_t>(local.tm_year + 1900 - 2000) & 0xFF;
    const uint32_t month = static_cast<uint32_t>(local.tm_mon + 1) & 0x0F;
    const uint32_t day = static_cast<uint32_t>(local.tm_mday) & 0x1F;
    const uint32_t hour = static_cast<uint32_t>(local.tm_hour) & 0x1F;
    const uint32_t minute = static_cast<uint32_t>(local.tm_min) & 0x3F;
    return year | (month << 8) | (day << 12) | (hour << 17) | (minute << 22);
}

// Checks that the root names a schema and that there is at least one PAGE, then converts the typed
// pages. `schemaGiven` only waives the need for a schema name in the root; no validation takes
// place here.
QuarnStatus parsePepperedDocument(QuarnInstance* owner, xmlDoc* doc, bool schemaGiven, MfgPageList& pages) {
    xmlNode* root = xmlDocGetRootElement(doc);
    if (root == nullptr) {
        logMessage(owner, kTagXml2bin, LOG_ERROR, "Invalid XML file.\n");
        say("\nERROR : XML does not contain any page.\n");
        say("Invalid XML file.");
        return STATUS_INVALID_XML;
    }
    if (!schemaGiven) {
        auto location = schemaLocation(root);
        if (!location || location->empty()) {
            say("\n%d: element %s: Schemas validity error : element %s: 'xsi:noNamespaceSchemaLocation' is required "
                "but missing\n",
                root->line, reinterpret_cast<const char*>(root->name), reinterpret_cast<const char*>(root->name));
            return STATUS_SCHEMA_VALIDATION_FAILED;
        }
    }
    xmlNode* first = firstPageElement(root);
    if (first == nullptr) {
        logXml2bin(owner, "Invalid XML file.\n");
        say("\nERROR : XML does not contain any page.\n");
        say("Invalid XML file.");
        return STATUS_INVALID_XML;
    }
    TemplatePages typed;
    readTypedPages(first, typed);
    return buildPageList(owner, typed, pages);
}

// For each page: check the ID, apply the flags, build the elements, set the time stamp, pack, pad,
// then sum. Each of these steps works on the bytes the earlier ones left. Pages are appended to
// `pages`, so after an error it may still hold those finished before it.
QuarnStatus buildPageList(QuarnInstance* owner, const TemplatePages& typed, MfgPageList& pages) {
    std::unordered_set<uint16_t> ids;
    std::size_t unitPages = 0;
    std::size_t otherPages = 0;
    QuarnStatus status = STATUS_SUCCESS;
    pages.reserve(typed.size());
    for (const TemplatePage& x : typed) {
        MfgPage page;
        page.name = x.name;
        const std::string* idText = x.attribute("ID");
        if (idText == nullptr || idText->empty()) {
            logXml2bin(owner, "Invalid Page Id in XML File.\n");
            say("\nERROR : Page ID is missing for page \"%s\".\n\n", page.name.c_str());
            say("The XML file failed Schema validation.");
            return STATUS_INVALID_PAGE_ID;
        }
        uint32_t id = 0;
        // Only the low 16 bits of the ID are checked and kept, so two IDs that differ only above
        // them count as the same page.
        if (convertToHex(*idText, id) != 0 || !mfg::isValidPageId(id & 0xFFFF)) {
            say("\nERROR : Invalid Page ID for page \"%s\".\n\n", page.name.c_str());
            say("The XML file failed Schema validation.");
            status = STATUS_INVALID_XML;
            break;
        }
        page.id = static_cast<uint16_t>(id & 0xFFFF);
        const std::string* unitText = x.attribute("UNIT");
        const bool unit = unitText != nullptr && *unitText == "TRUE";
        // With both flags set, only the unit flag is applied. Pages left out here never reach the
        // duplicate test, so a unit page and another page may share an ID when a flag drops one of
        // them.
        if (gFlagUnit) {
            if (!unit) continue;
            ++unitPages;
        } else if (gFlagGeneral) {
            if (unit) continue;
            ++otherPages;
        }
        if (!ids.insert(page.id).second) {
            logXml2bin(owner, "Duplicate Page Id in XML File.\n");
            say("\nERROR : Page ID \"%s\" is used for multiple pages.\n\n", idText->c_str());
            say("The XML file failed Schema validation.");
            return STATUS_DUPLICATE_PAGE_ID;
        }
        // A page without elements adds nothing to the list, but its ID stays taken and it counts
        // as found for the flag checks after the loop.
        if (x.children.empty()) {
            continue;
        }
        PageBuilder builder(owner, page.name);
        if ((status = builder.readLevel(x.children, page.elements, true)) != STATUS_SUCCESS) break;
        if (page.id == 0xFF0F) {
            // The stamp must be an element with bytes of its own: a BIT has none, and packing
            // would clear a container's.
            if (MfgElement* stamp = findNamed(page.elements, "timestamp"); stamp && stamp->width > 0 && !stamp->container) {
                // Replaces whatever the document gave, and must happen before packAll, which
                // copies a nested stamp into its container.
                const uint32_t value = manufacturingTimestamp(osal_localTime());
                for (std::size_t i = 0; i < stamp->bytes.size(); ++i) {
                    // Lowest byte first. Bytes beyond the fourth are cleared, and a field shorter
                    // than four bytes keeps only the low part.
                    stamp->bytes[i] = i < 4 ? static_cast<uint8_t>(value >> (8 * i)) : 0;
                }
            }
        }
        if ((status = builder.packAll(page.elements)) != STATUS_SUCCESS) break;
        uint64_t length = builder.length();
        // Pads the page to a multiple of four with an unnamed element of zero bytes. Nine data
        // bytes give length 13, so three are added and the length becomes 16. The padding is part
        // of the length and is written like other data.
        if (const uint64_t r = length % 4; r != 0) {
            MfgElement pad;
            pad.width = 1;
            pad.count = static_cast<uint32_t>(4 - r);
            pad.bytes.assign(pad.count, 0);
            page.elements.push_back(std::move(pad));
            length += 4 - r;
        }
        // Tested on the 64-bit value, before it is narrowed for the page.
        if (length > mfg::kMaxPageLength) {
            say("\nERROR : Page \"%s\" is longer than %u bytes.\n", page.name.c_str(), mfg::kMaxPageLength);
            status = STATUS_INVALID_XML;
            break;
        }
        page.length = static_cast<uint32_t>(length);
        // The checksum is the sum of the bytes of length, ID and data, modulo 256. It is taken
        // last, so that it covers the stamp, the packed members and the padding exactly as they
        // are written.
        unsigned sum = (page.length & 0xFF) + ((page.length >> 8) & 0xFF) + (page.id & 0xFF) + (page.id >> 8);
        for (const auto& e : page.elements) {
            // Catches top-level elements that have no byte width: bare BIT elements and unknown
            // types.
            if (e.width == 0) {
                say("\nERROR : Invalid element \"%s\" in page \"%s\".\n", e.name.c_str(), page.name.c_str());
                say("ERROR : Invalid XML file.");
                status = STATUS_INVALID_XML;
                break;
            }
            for (uint8_t b : e.bytes) sum += b;
        }
        if (status != STATUS_SUCCESS) break;
        page.checksum = static_cast<uint8_t>(sum);
        pages.push_back(std::move(page));
    }
    // Under a flag, a document without a page of the wanted sort is an error with its own status,
    // not an empty success.
    if (gFlagUnit && unitPages == 0) {
        logXml2bin(owner, "Unit page is not available in XML File.\n");
        say("Xml does not contain any unit page...");
        return STATUS_NO_UNIT_PAGE;
    }
    if (gFlagGeneral && otherPages == 0) {
        logXml2bin(owner, "Only Unit pages are available in XML File.\n");
        say("Xml does not contain any Non-unit page...");
        return STATUS_NO_NON_UNIT_PAGE;
    }
    return status;
}

// `xsdPath` is only tested for being given and is not opened. The caller sees a parse failure and
// a content error as different statuses.
QuarnStatus quarn_ParseXmlFile(QuarnInstance* owner, const char* pepperedXml, const char* xsdPath,
                               MfgPageList& pages) {
    if (pepperedXml == nullptr || *pepperedXml == '\0') {
        logXml2bin(owner, "File Name missing.\n");
        return STATUS_INVALID_ARGUMENT;
    }
    XmlDoc doc = parseFile(pepperedXml);
    if (!doc) {
        logMessage(owner, kTagXml2bin, LOG_ERROR, "LIBXML2 failed to parse the XML file %s.\n", pepperedXml);
        return STATUS_XML_PARSE_FAILED;
    }
    return parsePepperedDocument(owner, doc.get(), xsdPath != nullptr && *xsdPath != '\0', pages);
}

// The same layout quarn_CreateBinaryFile writes, so a change to one has to be made in the other.
// An empty list gives just the image header here, while that function refuses it.
std::vector<uint8_t> imageBytes(const MfgPageList& pages) {
    const auto header = mfg::imageHeader();
    std::vector<uint8_t> out(header.begin(), header.end());
    for (const auto& page : pages) {
        const auto ph = mfg::pageHeader(mfg::kPageMarker, page.checksum, static_cast<uint16_t>(page.length), page.id);
        out.insert(out.end(), ph.begin(), ph.end());
        for (const auto& e : page.elements) {
            out.insert(out.end(), e.bytes.begin(), e.bytes.end());
        }
    }
    return out;
}

// Writes the pages in list order. The file stays open for the caller, and after a failure it may
// hold part of an image.
QuarnStatus quarn_CreateBinaryFile(QuarnInstance* owner, const MfgPageList& pages, FILE* file) {
    if (file == nullptr) {
        return STATUS_INVALID_ARGUMENT;
    }
    if (pages.empty()) {
        logXml2bin(owner, "Cannot create binary File.NULL Data List.\n");
        return STATUS_FAILURE;
    }
    const auto header = mfg::imageHeader();
    if (std::fwrite(header.data(), 1, header.size(), file) != header.size()) return STATUS_FAILURE;
    // Used for the printed offsets only, and it moves on only in verbose mode.
    uint32_t verboseOffset = 14;
    for (const auto& page : pages) {
        const auto ph = mfg::pageHeader(mfg::kPageMarker, page.checksum, static_cast<uint16_t>(page.length), page.id);
        if (std::fwrite(ph.data(), 1, ph.size(), file) != ph.size()) return STATUS_FAILURE;
        if (gFlagVerbose) {
            say("Writing new Page.......... \n");
            say("PageName      %s \n", page.name.c_str());
            say("PageId        %x \n", page.id);
            say("PageLength    %d \n", static_cast<int>(page.length));
            say("PageOffset    %u \n\n", verboseOffset);
            // The length already counts four bytes besides the data, and four more precede them.
            // After a page of length 16 the next offset is 20 higher.
            verboseOffset += page.length + 4;
        }
        for (const auto& e : page.elements) {
            if (!e.bytes.empty() && std::fwrite(e.bytes.data(), 1, e.bytes.size(), file) != e.bytes.size()) {
                return STATUS_FAILURE;
            }
        }
    }
    // Output may still sit in the stream's buffer, so a write error such as a full disk can show
    // up only at this flush.
    return std::fflush(file) == 0 ? STATUS_SUCCESS : STATUS_FAILURE;
}

QuarnStatus quarn_CleanXmlParser(MfgPageList& pages) {
    pages.clear();
    // `clear` alone keeps the vector's memory. This asks for it to be released.
    pages.shrink_to_fit();
    return STATUS_SUCCESS;
}

// Gives each element with USE the content of the one element whose DEFINE has the same name. The
// value is checked against the receiving element's type and length, not the defining one's.
QuarnStatus processUseAttrib(xmlNode* start, xmlDoc* doc, const XsdModel* schema) {
    std::unordered_map<std::string, std::vector<xmlNode*>> defines;
    // Collected from the whole document, while the walk begins at `start`, so a stamp may be
    // defined outside the part being processed.
    collectDefines(xmlDocGetRootElement(doc), defines);
    auto visit = [&](xmlNode* e, bool& descend) -> QuarnStatus {
        auto use = attr(e, "USE");
        if (!use) return STATUS_SUCCESS;
        const PageOfElement p = pageOf(e);
        if (hasElementChildren(e)) {
            invalidUse("USE", p);
            return STATUS_INVALID_XML;
        }
        descend = false;
        // A pending query takes precedence: its answer becomes the content, and searchQueryAttrib
        // then removes the USE as well.
        if (isTrueWord(attrOr(e, "QUERY")) || pageUnwanted(p)) return STATUS_SUCCESS;
        const ValueType type = valueType(e, p, schema);
        if (type.unwanted) return STATUS_SUCCESS;
        const auto fail = [&] {
            say("\nERROR: Invalid utilization of \"USE\" attribute for element \"%s\" in page \"%s\".\n",
                p.elementName.c_str(), p.pageName.c_str());
            return STATUS_INVALID_XML;
        };
        // The receiving element must be empty, so that a value the user typed is not silently
        // replaced.
        if (use->empty() || use->front() == ' ' || !content(e).empty()) return fail();
        auto found = defines.find(*use);
        if (found == defines.end() || found->second.empty()) {
            say("\nERROR: Stamp \"%s\" is not defined in XML.\n", use->c_str());
            return fail();
        }
        if (found->second.size() > 1) {
            say("\nERROR: Stamp \"%s\" is defined more than once in XML.\n", use->c_str());
            return fail();
        }
        // Read as it stands at this moment of the walk, including changes already made to that
        // element.
        std::string value = content(found->second.front());
        const bool decimal = isDecWord(attrOr(e, "FORMAT"));
        if (!isTextType(type.code)) {
            value = stripHexPrefix(value);
            if (!validateUserInput(value, type.code, decimal)) return fail();
        }
        if (!validateInputLength(value, type.code, type.length, decimal)) return fail();
        setText(e, value);
        removeAttr(e, "USE");
        return STATUS_SUCCESS;
    };
    return walkElements(start, visit);
}

// Checks decimal content and, in typed pages, turns it into hexadecimal. Only the number types
// listed below are handled; a decimal FORMAT on another type is passed over.
QuarnStatus processFormatDecAttrib(xmlNode* start, xmlDoc* /*doc*/, const XsdModel* schema) {
    std::string currentPage;
    auto visit = [&](xmlNode* e, bool& /*descend*/) -> QuarnStatus {
        // Remembered for the messages, for elements where pageOf finds no page name.
        if (nameIs(e, "PAGE")) currentPage = attrOr(e, "NAME");
        if (!isDecWord(attrOr(e, "FORMAT"))) return STATUS_SUCCESS;
        const PageOfElement p = pageOf(e);
        if (!p.pageName.empty()) currentPage = p.pageName;
        if (hasElementChildren(e)) {
            invalidUse("FORMAT", p);
            return STATUS_INVALID_XML;
        }
        ValueType type = valueType(e, p, schema);
        static const char* const kHandled[] = {"DWORD", "WORD", "BYTE", "ByteArray", "BIT"};
        if (type.unwanted || std::none_of(std::begin(kHandled), std::end(kHandled),
                                          [&](const char* n) { return type.name == n; })) {
            return STATUS_SUCCESS;
        }
        const std::string text = content(e);
        if (text.empty()) return STATUS_SUCCESS;  // takes the schema's default
        const auto invalid = [&] {
            if (currentPage.empty()) {
                say("\nERROR : Invalid content for element \"%s\".\n\n", p.elementName.c_str());
            } else {
                say("\nERROR : Invalid content for element \"%s\" in page \"%s\".\n\n", p.elementName.c_str(),
                    currentPage.c_str());
            }
            return STATUS_INVALID_XML;
        };
        if (!isDecText(text)) return invalid();
        if (!validateInputLength(text, type.code, type.length, true)) return invalid();
        // In pages whose tag begins with "page", the decimal text and its FORMAT stay. Elsewhere
        // the text has to change because setNumber reads hexadecimal: a decimal 16 left alone
        // would be packed as 0x16.
        if (!nameStartsWith(p.page, "page")) {
            // The content is now hexadecimal: the marking goes with it.
            setText(e, toHexLower(*parseDecimal(text)));
            removeAttr(e, "FORMAT");
        }
        return STATUS_SUCCESS;
    };
    return walkElements(start, visit);
}

// Asks `query` for the value of each element marked QUERY and stores the checked answer as its
// content. A status from the function other than success ends the walk and is handed back
// unchanged.
QuarnStatus searchQueryAttrib(xmlNode* start, xmlDoc* /*doc*/, const XsdModel* schema, QuarnQueryFn query) {
    auto visit = [&](xmlNode* e, bool& descend) -> QuarnStatus {
        if (!isTrueWord(attrOr(e, "QUERY"))) return STATUS_SUCCESS;
        const PageOfElement p = pageOf(e);
        if (hasElementChildren(e)) {
            invalidUse("QUERY", p);
            return STATUS_INVALID_QUERY_ATTRIBUTE;
        }
        descend = false;
        if (pageUnwanted(p)) return STATUS_SUCCESS;
        const ValueType type = valueType(e, p, schema);
        if (type.unwanted) return STATUS_SUCCESS;
        // Tested only once a wanted query turns up, so a document without one can be processed
        // with no function at all.
        if (query == nullptr) return STATUS_INVALID_ARGUMENT;
        const bool decimal = isDecWord(attrOr(e, "FORMAT"));
        // The function receives a buffer it may fill in place or replace
        // with a malloc'd text of its own; the engine frees what it holds.
        const std::string current = content(e);
        // Room for the present text or 8 characters per unit plus 16, whichever is more, and a
        // terminator. A length of 1 with short text gives 25 bytes.
        const std::size_t room = std::max<std::size_t>(current.size(), 8u * type.length + 16) + 1;
        // Zero-filled, so the text copied in below is already terminated.
        char* value = static_cast<char*>(std::calloc(room, 1));
        if (value == nullptr) return STATUS_NO_MEMORY;
        std::memcpy(value, current.data(), current.size());
        std::string name = attrOr(e, "NAME");
        if (name.empty()) name = std::string(nameOf(e));
        const QuarnStatus s = query(name.c_str(), &value, type.name.c_str(), type.length);
        // Copied before the buffer is freed. A function that replaces the pointer has to release
        // the first buffer itself, since no other pointer to it is kept here. A null pointer
        // counts as an empty answer.
        std::string answer = value != nullptr ? std::string(value) : std::string();
        std::free(value);
        if (s != STATUS_SUCCESS) return s;
        if (!isTextType(type.code)) {
            answer = stripHexPrefix(answer);
            if (!validateUserInput(answer, type.code, decimal)) return STATUS_INVALID_QUERY_ATTRIBUTE;
        }
        if (!validateInputLength(answer, type.code, type.length, decimal)) return STATUS_INVALID_QUERY_ATTRIBUTE;
        setText(e, answer);
        // Marks the query as answered, so a second pass leaves it alone. USE goes too, because
        // processUseAttrib refuses an element that already has content. FORMAT stays, so a decimal
        // answer can still be converted by processFormatDecAttrib.
        setAttr(e, "QUERY", "FALSE");
        removeAttr(e, "USE");
        return STATUS_SUCCESS;
    };
    return walkElements(start, visit);
}

void removeUseAttrib(xmlNode* start) {
    auto visit = [](xmlNode* e, bool&) -> QuarnStatus {
        removeAttr(e, "USE");
        return STATUS_SUCCESS;
    };
    // The visitor reports nothing but success, so the walk covers the whole tree and its result
    // can be dropped.
    walkElements(start, visit);
}

// Checks the user document, the template's IDs and the image header before it creates any output.
// Pages appear in the order of the image, not of the template. The values are written into the
// template's own nodes, so those are changed after the call, even when it fails part way.
QuarnStatus quarn_CreateOutputXMLFile(QuarnInstance* owner, xmlDoc* userDoc, const std::string& outputPath,
                                      std::span<const uint8_t> image, const TemplatePages& typed) {
    xmlNode* userRoot = userDoc ? xmlDocGetRootElement(userDoc) : nullptr;
    if (userRoot == nullptr || outputPath.empty()) {
        logMessage(owner, kTagBin2xml, LOG_ERROR, "File Name missing.\n");
        return STATUS_INVALID_ARGUMENT;
    }
    auto location = schemaLocation(userRoot);
    if (!location || location->empty()) {
        say("\n%d: element %s: Schemas validity error : element %s: 'xsi:noNamespaceSchemaLocation' is required but "
            "missing\n",
            userRoot->line, reinterpret_cast<const char*>(userRoot->name),
            reinterpret_cast<const char*>(userRoot->name));
        return STATUS_SCHEMA_VALIDATION_FAILED;
    }
    if (typed.empty()) {
        say("\nERROR : XML does not contain any page.\n");
        say("Invalid XML file.");
        return STATUS_INVALID_XML;
    }
    // The template's pages by ID, checked once.
    std::unordered_map<uint16_t, const TemplatePage*> templateById;
    for (const TemplatePage& t : typed) {
        const std::string* idText = t.attribute("ID");
        if (idText == nullptr || idText->empty()) {
            say("\nERROR : Page ID is missing for page \"%s\".\n\n", t.name.c_str());
            say("The XML file failed Schema validation.");
            return STATUS_INVALID_PAGE_ID;
        }
        uint32_t id = 0;
        if (convertToHex(*idText, id) != 0) {
            say("\nERROR : Invalid Page ID for page \"%s\".\n\n", t.name.c_str());
            say("The XML file failed Schema validation.");
            return STATUS_INVALID_XML;
        }
        auto [it, inserted] = templateById.emplace(static_cast<uint16_t>(id & 0xFFFF), &t);
        // The same ID may occur again under the same page name; `emplace` keeps the first of them.
        // A different name under that ID is an error.
        if (!inserted && it->second->name != t.name) {
            say("\nERROR : Page ID \"%s\" is used for multiple pages.\n\n", idText->c_str());
            say("The XML file failed Schema validation.");
            return STATUS_DUPLICATE_PAGE_ID;
        }
    }
    if (!mfg::isImageHeader(image)) {
        say("\nERROR : The binary file does not hold a manufacturing image.\n");
        return STATUS_FAILURE;
    }

    XmlDoc output(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    if (!output) return STATUS_NO_MEMORY;
    xmlNode* outRoot = nullptr;
    // IDs already written, so that a page stored twice in the image is noticed before it fills the
    // same template nodes again.
    std::unordered_set<uint16_t> taken;
    // A damaged page ends the reading but not the output: pages before it are still saved, and the
    // call then returns STATUS_FAILURE.
    bool badPage = false;
    mfg::PageWalker walker(image, mfg::EndMark::ErasedFlashEnds);
    while (auto page = walker.next()) {
        if (!page->intact()) {
            badPage = true;
            break;
        }
        auto found = templateById.find(page->id);
        if (found == templateById.end()) {
            continue;  // a page the template does not know is left out
        }
        const TemplatePage& templatePage = *found->second;
        if (!taken.insert(page->id).second) {
            say("\nERROR : Page ID \"%s\" is used for multiple pages.\n\n", templatePage.attribute("ID")->c_str());
            say("The XML file failed Schema validation.");
            return STATUS_DUPLICATE_PAGE_ID;
        }
        // The root is made only when the first page matches, so a null root after the loop means
        // that nothing matched and no file is written.
        if (outRoot == nullptr) {
            outRoot = createManufacturingRoot(output.get(), *location);
            for (const char* a : {"SchemaVersion", "Product"}) {
                if (auto v = attr(userRoot, a)) setAttr(outRoot, a, *v);
            }
        }
        PageFiller filler(page->data, templatePage.name, !templatePage.typed);
        // Counts from the start of the page's data. Bytes left over after the last template
        // element, such as padding, are not looked at.
        std::size_t pos = 0;
        if (QuarnStatus s = filler.level(templatePage.children, templatePage.name, pos, nullptr);
            s != STATUS_SUCCESS) {
            return s;
        }
        // The copy must come after the filling, since it takes the values along with the nodes. It
        // is recursive, and once added to the root it belongs to the output tree.
        xmlNode* copy = xmlDocCopyNode(templatePage.source, output.get(), 1);
        if (copy == nullptr) return STATUS_NO_MEMORY;
        xmlAddChild(outRoot, copy);
    }
    if (!walker.endedCleanly()) {
        badPage = true;
    }
    if (outRoot == nullptr) {
        say("\nERROR : No page of the binary file matches a page of the XML template.\n");
        return STATUS_FAILURE;
    }
    // Works on the output tree only, so the USE attributes in the user's document are kept.
    removeUseAttrib(outRoot);
    if (!saveDocument(output.get(), outputPath)) {
        logMessage(owner, kTagBin2xml, LOG_ERROR, "Unable to save %s.\n", outputPath.c_str());
        return STATUS_FAILURE;
    }
    return badPage ? STATUS_FAILURE : STATUS_SUCCESS;
}

}  // namespace mfgxml
