// The schema side of the manufacturing XML engine: a model of the XSD that
// describes a manufacturing document, the three template documents built
// from it (default, complete, peppered) and the schema lookup of a user
// element's data type and length.
//
// The user writes pages and data elements in the schema's own vocabulary.
// The page converter needs every page as a "PAGE" and every data element
// named by its type. The way there:
//   default  = every element the schema declares, with its default value;
//   complete = the default overlaid with the user's values, page by page;
//   peppered = the complete document rewritten in typed form.
// All three are built in memory; nothing is written to disk unless a caller
// saves one.
#pragma once

#include <libxml/tree.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mfgxml/xmlUtil.h"

namespace mfgxml {

struct XsdType;

struct XsdAttribute {
    std::string name;
    std::optional<std::string> value;  // fixed, else default
};

struct XsdElement {
    std::string name;
    std::string type;                   // the "type" reference without prefix
    std::optional<std::string> value;   // fixed, else default
    int copies = 1;                     // maxOccurs: unbounded counts 1, below 1 none
    const XsdType* inlineType = nullptr;
};

struct XsdType {
    std::string name;
    std::vector<XsdElement> elements;  // sequence and choice members, in order
    std::unordered_map<std::string, std::size_t> byName;
    std::vector<XsdAttribute> attributes;
    std::string base;  // simple content's extension or restriction base

    const XsdElement* find(std::string_view element) const;
    std::optional<std::string> attribute(std::string_view name) const;
};

// What a data element declaration says about its data.
struct XsdDataInfo {
    std::string typeName;  // "BYTE" …, or "" for a group / untyped element
    uint32_t length = 0;   // in units of the type (0 when the type gives none)
    uint32_t offset = 0;   // bit offset for bits
    std::string name;      // the declared "NAME", when there is one
    bool container = false;
};

class XsdModel {
public:
    // Reads the schema document at `path`; nothing when it does not parse.
    static std::unique_ptr<XsdModel> load(const std::string& path);

    const std::string& path() const { return path_; }
    bool hasGlobalElements() const { return !globals_.empty(); }
    const XsdElement* global(std::string_view name) const;
    // The content type of a declaration: its inline type, else its named
    // complex type; nothing for a simple or standard type.
    const XsdType* contentType(const XsdElement& element) const;
    XsdDataInfo dataInfo(const XsdElement& element) const;
    // The declaration of page element `page` (a child of MANUFACTURING).
    const XsdElement* pageDeclaration(std::string_view page) const;

private:
    std::string path_;
    std::vector<std::unique_ptr<XsdType>> types_;
    std::unordered_map<std::string, const XsdType*> namedTypes_;
    std::vector<XsdElement> globals_;

    const XsdType* readComplexType(xmlNode* node);
    void readParticles(xmlNode* node, XsdType& type);
    XsdElement readElement(xmlNode* node);
};

bool isStandardDataType(std::string_view name);

// The names of the user's page elements met while a template was built for
// reading (binary to XML).
using StaticPageList = std::vector<std::string>;

enum class TemplateMode { Write = 0, Read = 1 };

// Default document: every declared element with its default value, maxOccurs
// copies carrying "INDEX". 36 when the schema declares no global element.
QuarnStatus xsdCreateDefaultXml(const XsdModel& schema, XmlDoc& out);
// Complete document: the default overlaid with the user's pages. 40 (after
// its message) for a page the schema does not declare or a "UNIT" the schema
// does not allow.
QuarnStatus comCreateCompleteXml(const XsdModel& schema, xmlDoc* defaultDoc, xmlDoc* userDoc, XmlDoc& out);
// Peppered document: typed "PAGE" elements. 40 for an invalid decimal value.
QuarnStatus defCreatePepperedXml(const XsdModel& schema, xmlDoc* completeDoc, TemplateMode mode,
                                 XmlDoc& out, StaticPageList* pages);

// The whole chain from a parsed user document.
QuarnStatus buildPepperedFromUser(const XsdModel& schema, xmlDoc* userDoc, TemplateMode mode, XmlDoc& out,
                                  StaticPageList* pages);

// Schema lookup for an element of a user document (stamps, formats, queries).
struct ElementLookup {
    int typeCode = kTypeUnknown;
    std::string typeName;
    uint32_t length = 1;
    uint32_t offset = 0;
    std::string name;
};
// 0 and the lookup; 1 when the element is not declared; 54 when its page is
// of a kind the unit or general flag leaves out.
QuarnStatus fetchElementfromXsd(const XsdModel& schema, xmlNode* element, ElementLookup& out);

// The root attributes a document carries.
std::optional<std::string> getProductNameFromXmlFile(xmlDoc* doc);
std::optional<std::string> getSchemaVersionFromXmlFile(xmlDoc* doc);
std::optional<std::string> getSchemaNameFromXmlFile(xmlDoc* doc);

// A root "MANUFACTURING" carrying the schema location in the instance
// namespace.
xmlNode* createManufacturingRoot(xmlDoc* doc, const std::string& schemaLocation);

}  // namespace mfgxml
