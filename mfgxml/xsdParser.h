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
#include <utility>
#include <vector>

#include "mfgxml/xmlUtil.h"

namespace mfgxml {

struct XsdType;

struct XsdAttribute {
    std::string name;
    std::optional<std::string> value;  // fixed, else default
};

// What a data element declaration says about its data.
struct XsdDataInfo {
    std::string typeName;  // "BYTE" …, or "" for a group / untyped element
    uint32_t length = 0;   // in units of the type (0 when the type gives none)
    uint32_t offset = 0;   // bit offset for bits
    std::string name;      // the declared "NAME", when there is one
    bool container = false;
};

struct XsdElement {
    std::string name;
    std::string type;                   // the "type" reference without prefix
    std::optional<std::string> value;   // fixed, else default
    int copies = 1;                     // maxOccurs: unbounded counts 1, below 1 none
    const XsdType* inlineType = nullptr;
    // Resolved once the whole schema is read.
    const XsdType* content = nullptr;
    XsdDataInfo info;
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

class XsdModel {
public:
    // Reads the schema document at `path`; nothing when it does not parse.
    static std::unique_ptr<XsdModel> load(const std::string& path);

    const std::string& path() const { return path_; }
    bool hasGlobalElements() const { return !globals_.empty(); }
    const XsdElement* global(std::string_view name) const;
    // The content type of a declaration: its inline type, else its named
    // complex type; nothing for a simple or standard type.
    const XsdType* contentType(const XsdElement& element) const { return element.content; }
    const XsdDataInfo& dataInfo(const XsdElement& element) const { return element.info; }
    // The declaration of page element `page` (a child of MANUFACTURING).
    const XsdElement* pageDeclaration(std::string_view page) const;

private:
    std::string path_;
    std::vector<std::unique_ptr<XsdType>> types_;
    std::unordered_map<std::string, const XsdType*> namedTypes_;
    std::vector<XsdElement> globals_;

    const XsdType* resolveContent(const XsdElement& element) const;
    XsdDataInfo resolveInfo(const XsdElement& element) const;
    void resolve(XsdElement& element) const;
    const XsdType* readComplexType(xmlNode* node);
    void readParticles(xmlNode* node, XsdType& type);
    XsdElement readElement(xmlNode* node);
};

bool isStandardDataType(std::string_view name);

// The typed template of a document: every page with all the elements the
// schema declares for it, each with its data type, NAME, LENGTH and OFFSET,
// its value (the user's, else the schema's default) and the user element it
// came from. It is the complete and the peppered document in one tree; the
// page converter writes it, the binary reader fills the user elements it
// points to.
using Attributes = std::vector<std::pair<std::string, std::string>>;

struct TemplateNode {
    std::string type;     // "BYTE" …, "CONFIGSET" for a group
    std::string element;  // the element's name in the user's vocabulary
    std::string name;     // NAME
    std::optional<std::string> length;  // LENGTH, decimal
    std::optional<std::string> offset;  // OFFSET, decimal
    std::string content;
    Attributes attributes;  // every other attribute (FORMAT, INDEX, QUERY …)
    std::vector<TemplateNode> children;
    xmlNode* source = nullptr;  // the user element holding this value, if any

    const std::string* attribute(std::string_view key) const;
};

struct TemplatePage {
    std::string name;       // NAME
    Attributes attributes;  // ID, UNIT and the schema's page attributes
    std::vector<TemplateNode> children;
    xmlNode* source = nullptr;  // the user's page element
    bool typed = false;         // written by the user as a "PAGE"

    const std::string* attribute(std::string_view key) const;
};

using TemplatePages = std::vector<TemplatePage>;

// Builds the typed template of a parsed user document. Pages the schema does
// not declare, elements it does not declare, a "UNIT" it does not allow and an
// invalid decimal value end the build with 40 after their message.
QuarnStatus buildTemplate(const XsdModel& schema, xmlDoc* userDoc, TemplatePages& out);
// The typed pages of a document written in the typed vocabulary ("PAGE").
void readTypedPages(xmlNode* firstPage, TemplatePages& out);

// Writes the peppered document of a user document to `outputPath` (the
// direct route the Ostrel chip library takes). The schema is opened by its
// name, else looked up among the support files. 0; 1 (a typed page holding a
// group, or the output cannot be written); 5; 36 (no global element); 40; 41
// (the schema does not parse); 52, 53, 58.
QuarnStatus createPepperedXml(const std::string& schemaName, xmlDoc* userDoc, const std::string& outputPath);

// Default document: every declared element with its default value, maxOccurs
// copies carrying "INDEX". 36 when the schema declares no global element.
QuarnStatus xsdCreateDefaultXml(const XsdModel& schema, XmlDoc& out);
// The complete and the peppered document of a template, for inspection.
XmlDoc completeDocument(const XsdModel& schema, const TemplatePages& pages);
XmlDoc pepperedDocument(const XsdModel& schema, const TemplatePages& pages);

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
