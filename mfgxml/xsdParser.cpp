#include "mfgxml/xsdParser.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace mfgxml {

namespace {

constexpr const char* kStandardTypes[] = {"BIT",  "BYTE",      "ByteArray",  "CHAR",          "DWORD",   "Hex",
                                          "WORD", "IPAddress", "ByteString", "CHAR_NULL_PAD", "UNICHARV"};

std::string localName(std::string_view qname) {
    const auto colon = qname.find(':');
    return std::string(colon == std::string_view::npos ? qname : qname.substr(colon + 1));
}

// The declared length of a standard type given directly as "type".
uint32_t inherentLength(std::string_view type) {
    if (type == "BYTE" || type == "WORD" || type == "DWORD" || type == "CHAR" || type == "CHAR_NULL_PAD" ||
        type == "UNICHARV") {
        return 1;
    }
    return type == "IPAddress" ? 4 : 0;
}

uint32_t hexOr(const std::optional<std::string>& text, uint32_t fallback) {
    uint32_t value = fallback;
    if (!text || text->empty() || convertToHex(*text, value) != 0) {
        return fallback;
    }
    return value;
}

xmlNode* newChild(xmlNode* parent, std::string_view name) {
    const std::string n(name);
    return xmlNewChild(parent, nullptr, reinterpret_cast<const xmlChar*>(n.c_str()), nullptr);
}

xmlNode* copyInto(xmlNode* parent, xmlNode* source) {
    xmlNode* copy = xmlDocCopyNode(source, parent->doc, 1);
    return copy ? xmlAddChild(parent, copy) : nullptr;
}

// The elements of a level grouped by name, in document order.
std::unordered_map<std::string, std::vector<xmlNode*>> childrenByName(xmlNode* parent) {
    std::unordered_map<std::string, std::vector<xmlNode*>> map;
    for (xmlNode* c = firstElement(parent); c != nullptr; c = nextElement(c)) {
        map[std::string(nameOf(c))].push_back(c);
    }
    return map;
}

// "INDEX" of each match; a match without one counts with the index of the
// match before it (0 before the first).
std::vector<uint32_t> matchIndexes(const std::vector<xmlNode*>& matches) {
    std::vector<uint32_t> indexes;
    uint32_t last = 0;
    for (xmlNode* m : matches) {
        if (auto index = attr(m, "INDEX")) {
            last = parseDecimal(*index).value_or(last);
        }
        indexes.push_back(last);
    }
    return indexes;
}

// A copy of the user's leaf element whose empty content takes the default's.
xmlNode* mergedLeaf(xmlNode* parent, xmlNode* def, xmlNode* user) {
    xmlNode* copy = copyInto(parent, user);
    if (copy != nullptr && !hasElementChildren(copy) && content(copy).empty()) {
        setText(copy, content(def));
    }
    return copy;
}

QuarnStatus mergeElement(xmlNode* parent, xmlNode* def, xmlNode* user);

// Fills `parent` with the children of the default element `def`, each taken
// from the user's element `user` where the user gave it.
QuarnStatus mergeChildren(xmlNode* parent, xmlNode* def, xmlNode* user) {
    const auto userChildren = childrenByName(user);
    // A value the schema has no place for would be lost without a word.
    std::unordered_set<std::string_view> declared;
    for (xmlNode* c = firstElement(def); c != nullptr; c = nextElement(c)) declared.insert(nameOf(c));
    for (const auto& [name, nodes] : userChildren) {
        if (declared.count(name) == 0) {
            say("Invalid Xml File.\nElement %s of %s not found in XSD file.\n", name.c_str(),
                std::string(nameOf(user)).c_str());
            return STATUS_INVALID_XML;
        }
    }
    // The user's matches of each name grouped by their index, built once per
    // name, so repeated elements cost no more than single ones.
    std::unordered_map<std::string_view, std::unordered_map<uint32_t, std::vector<xmlNode*>>> byIndex;
    for (xmlNode* c = firstElement(def); c != nullptr; c = nextElement(c)) {
        const std::string_view name = nameOf(c);
        auto it = userChildren.find(std::string(name));
        if (it == userChildren.end()) {
            copyInto(parent, c);
            continue;
        }
        const auto& matches = it->second;
        const auto defIndex = attr(c, "INDEX");
        if (!defIndex && matches.size() >= 2) {
            for (xmlNode* m : matches) {
                if (QuarnStatus s = mergeElement(parent, c, m); s != STATUS_SUCCESS) return s;
            }
            continue;
        }
        auto grouped = byIndex.find(name);
        if (grouped == byIndex.end()) {
            grouped = byIndex.emplace(name, std::unordered_map<uint32_t, std::vector<xmlNode*>>{}).first;
            const auto indexes = matchIndexes(matches);
            for (std::size_t i = 0; i < matches.size(); ++i) grouped->second[indexes[i]].push_back(matches[i]);
        }
        const uint32_t wanted = defIndex ? parseDecimal(*defIndex).value_or(0) : 0;
        auto same = grouped->second.find(wanted);
        if (same == grouped->second.end()) {
            copyInto(parent, c);
            continue;
        }
        for (xmlNode* m : same->second) {
            if (QuarnStatus s = mergeElement(parent, c, m); s != STATUS_SUCCESS) return s;
        }
    }
    return STATUS_SUCCESS;
}

QuarnStatus mergeElement(xmlNode* parent, xmlNode* def, xmlNode* user) {
    if (!hasElementChildren(def) || !hasElementChildren(user)) {
        mergedLeaf(parent, def, user);
        return STATUS_SUCCESS;
    }
    xmlNode* result = newChild(parent, nameOf(def));
    for (xmlAttr* a = user->properties; a != nullptr; a = a->next) {
        xmlChar* v = xmlNodeListGetString(user->doc, a->children, 1);
        xmlSetProp(result, a->name, v);
        xmlFree(v);
    }
    return mergeChildren(result, def, user);
}

struct PepperContext {
    const XsdModel& schema;
    std::string pageName;
};

QuarnStatus setTypedContent(PepperContext& ctx, xmlNode* out, xmlNode* source) {
    const std::string text = content(source);
    if (text.empty()) {
        return STATUS_SUCCESS;
    }
    if (isDecWord(attrOr(source, "FORMAT"))) {
        auto value = parseDecimal(text);
        if (!value) {
            if (isDecText(text)) {
                say("\nINFO  : Maximum value supported for Decimal format is 4294967295(i.e. 0XFFFFFFFF).");
            }
            say("\nERROR : Invalid content for element \"%s\" in page \"%s\".\n\n", std::string(nameOf(source)).c_str(),
                ctx.pageName.c_str());
            say("ERROR : Invalid XML file.");
            return STATUS_INVALID_XML;
        }
        setText(out, toHexLower(*value));
        return STATUS_SUCCESS;
    }
    setText(out, text);
    return STATUS_SUCCESS;
}

// One element of the complete document in typed form, with its children.
// Returns the new element's LENGTH through `length` and its byte size
// through `bytes`.
QuarnStatus pepperElement(PepperContext& ctx, xmlNode* parent, xmlNode* source, const XsdElement& decl,
                          uint32_t& length, uint32_t& bytes) {
    const XsdDataInfo info = ctx.schema.dataInfo(decl);
    const bool container = hasElementChildren(source);
    std::string typeName = info.typeName;
    if (typeName.empty()) {
        typeName = container ? "CONFIGSET" : std::string(nameOf(source));
    }
    xmlNode* out = newChild(parent, typeName);
    setAttr(out, "NAME", nameOf(source));
    setAttr(out, "LENGTH", std::to_string(info.length));
    // Bits always carry their offset; a byte field only when the schema
    // places it (otherwise it follows the one before it).
    if (typeName == "BIT" || info.offset != 0) {
        setAttr(out, "OFFSET", std::to_string(info.offset));
    }
    for (xmlAttr* a = source->properties; a != nullptr; a = a->next) {
        xmlChar* v = xmlNodeListGetString(source->doc, a->children, 1);
        xmlSetProp(out, a->name, v);
        xmlFree(v);
    }
    length = info.length;
    const int code = typeCodeOfName(typeName);
    const uint32_t width = code == kTypeWord ? 2 : code == kTypeDword ? 4 : 1;
    if (!container) {
        bytes = typeName == "IPAddress" ? 4 : width * std::max<uint32_t>(length, 1);
        return setTypedContent(ctx, out, source);
    }
    const XsdType* type = ctx.schema.contentType(decl);
    bool bitsOnly = true;
    uint64_t childBytes = 0;
    uint64_t childLengths = 0;
    for (xmlNode* c = firstElement(source); c != nullptr; c = nextElement(c)) {
        const XsdElement* childDecl = type ? type->find(nameOf(c)) : nullptr;
        if (childDecl == nullptr) {
            continue;  // not declared: the schema check has refused it already
        }
        uint32_t childLength = 0;
        uint32_t size = 0;
        if (QuarnStatus s = pepperElement(ctx, out, c, *childDecl, childLength, size); s != STATUS_SUCCESS) {
            return s;
        }
        const XsdDataInfo childInfo = ctx.schema.dataInfo(*childDecl);
        if (childInfo.typeName != "BIT") {
            bitsOnly = false;
            childBytes += size;
            childLengths += childInfo.typeName == "IPAddress" ? 4 : childLength;
        }
    }
    if (!bitsOnly) {
        // A byte container spans its children's bytes; a group only counts.
        const uint64_t total =
            typeName == "CONFIGSET" ? childLengths : (childBytes + width - 1) / width;
        length = static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
        setAttr(out, "LENGTH", std::to_string(length));
    }
    bytes = static_cast<uint32_t>(std::min<uint64_t>(typeName == "CONFIGSET" ? childBytes : uint64_t{width} * length,
                                                     UINT32_MAX));
    return STATUS_SUCCESS;
}

void expandDefault(const XsdModel& schema, xmlNode* parent, const XsdType& type);

void applyRootAttributes(xmlNode* node, const XsdType& type) {
    for (const auto& a : type.attributes) {
        if ((a.name == "SchemaVersion" || a.name == "Product" || a.name == "UNIT") && a.value) {
            setAttr(node, a.name.c_str(), *a.value);
        }
    }
}

void expandDeclaration(const XsdModel& schema, xmlNode* parent, const XsdElement& decl) {
    for (int i = 0; i < decl.copies; ++i) {
        xmlNode* node = newChild(parent, decl.name);
        if (decl.copies > 1) {
            setAttr(node, "INDEX", std::to_string(i));
        }
        const XsdType* type = schema.contentType(decl);
        if (type != nullptr && !type->elements.empty()) {
            expandDefault(schema, node, *type);
        } else if (decl.value) {
            setText(node, *decl.value);
        }
        if (type != nullptr) {
            applyRootAttributes(node, *type);
        }
    }
}

void expandDefault(const XsdModel& schema, xmlNode* parent, const XsdType& type) {
    for (const auto& decl : type.elements) {
        expandDeclaration(schema, parent, decl);
    }
}

std::optional<std::string> rootAttribute(xmlDoc* doc, const char* name) {
    xmlNode* root = doc ? xmlDocGetRootElement(doc) : nullptr;
    auto value = attr(root, name);
    if (!value) {
        say("\n%d: element %s: Schemas validity error : element %s: '%s' is required but missing\n",
            root ? root->line : 0, root ? reinterpret_cast<const char*>(root->name) : "",
            root ? reinterpret_cast<const char*>(root->name) : "", name);
    }
    return value;
}

// The user page's unit marking, by its own "UNIT" or the schema's.
std::optional<bool> pageIsUnit(const XsdModel& schema, xmlNode* page) {
    const XsdElement* decl = schema.pageDeclaration(nameOf(page));
    const XsdType* type = decl ? schema.contentType(*decl) : nullptr;
    const auto declared = type ? type->attribute("UNIT") : std::nullopt;
    const bool schemaHasUnit = type != nullptr && std::any_of(type->attributes.begin(), type->attributes.end(),
                                                              [](const XsdAttribute& a) { return a.name == "UNIT"; });
    if (auto own = attr(page, "UNIT")) {
        if (!schemaHasUnit) return std::nullopt;
        return isTrueWord(*own);
    }
    return declared && isTrueWord(*declared);
}

}  // namespace

bool isStandardDataType(std::string_view name) {
    return std::any_of(std::begin(kStandardTypes), std::end(kStandardTypes),
                       [&](const char* t) { return name == t; });
}

const XsdElement* XsdType::find(std::string_view element) const {
    auto it = byName.find(std::string(element));
    return it == byName.end() ? nullptr : &elements[it->second];
}

std::optional<std::string> XsdType::attribute(std::string_view name) const {
    for (const auto& a : attributes) {
        if (a.name == name) return a.value;
    }
    return std::nullopt;
}

std::unique_ptr<XsdModel> XsdModel::load(const std::string& path) {
    XmlDoc doc = parseFile(path);
    xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (root == nullptr || !nameIs(root, "schema")) {
        return nullptr;
    }
    auto model = std::make_unique<XsdModel>();
    model->path_ = path;
    // Named complex types first, so element declarations can refer to them
    // in any order.
    for (xmlNode* n = firstElement(root); n != nullptr; n = nextElement(n)) {
        if (nameIs(n, "complexType")) {
            if (const XsdType* t = model->readComplexType(n); t && !t->name.empty()) {
                model->namedTypes_.emplace(t->name, t);
            }
        }
    }
    for (xmlNode* n = firstElement(root); n != nullptr; n = nextElement(n)) {
        if (nameIs(n, "element")) {
            model->globals_.push_back(model->readElement(n));
        }
    }
    return model;
}

const XsdType* XsdModel::readComplexType(xmlNode* node) {
    auto type = std::make_unique<XsdType>();
    type->name = attrOr(node, "name");
    for (xmlNode* n = firstElement(node); n != nullptr; n = nextElement(n)) {
        if (nameIs(n, "sequence") || nameIs(n, "choice") || nameIs(n, "all")) {
            readParticles(n, *type);
        } else if (nameIs(n, "attribute")) {
            type->attributes.push_back({attrOr(n, "name"), attr(n, "fixed") ? attr(n, "fixed") : attr(n, "default")});
        } else if (nameIs(n, "simpleContent") || nameIs(n, "complexContent")) {
            for (xmlNode* d = firstElement(n); d != nullptr; d = nextElement(d)) {
                if (!nameIs(d, "extension") && !nameIs(d, "restriction")) continue;
                type->base = localName(attrOr(d, "base"));
                for (xmlNode* a = firstElement(d); a != nullptr; a = nextElement(a)) {
                    if (nameIs(a, "attribute")) {
                        type->attributes.push_back(
                            {attrOr(a, "name"), attr(a, "fixed") ? attr(a, "fixed") : attr(a, "default")});
                    } else if (nameIs(a, "sequence") || nameIs(a, "choice") || nameIs(a, "all")) {
                        readParticles(a, *type);
                    }
                }
            }
        }
    }
    types_.push_back(std::move(type));
    return types_.back().get();
}

void XsdModel::readParticles(xmlNode* node, XsdType& type) {
    for (xmlNode* n = firstElement(node); n != nullptr; n = nextElement(n)) {
        if (nameIs(n, "element")) {
            type.byName.emplace(attrOr(n, "name"), type.elements.size());
            type.elements.push_back(readElement(n));
        } else if (nameIs(n, "sequence") || nameIs(n, "choice") || nameIs(n, "all")) {
            readParticles(n, type);
        }
    }
}

XsdElement XsdModel::readElement(xmlNode* node) {
    XsdElement e;
    e.name = attrOr(node, "name");
    e.type = localName(attrOr(node, "type"));
    e.value = attr(node, "fixed") ? attr(node, "fixed") : attr(node, "default");
    if (auto max = attr(node, "maxOccurs")) {
        if (*max == "unbounded") {
            e.copies = 1;
        } else {
            // A schema asking for more copies than a page can hold is cut
            // to what fits; the page limit then refuses the document.
            auto n = parseDecimal(*max);
            e.copies = n ? static_cast<int>(std::min<uint32_t>(*n, 65532)) : 1;
        }
    }
    for (xmlNode* n = firstElement(node); n != nullptr; n = nextElement(n)) {
        if (nameIs(n, "complexType")) {
            e.inlineType = readComplexType(n);
        }
    }
    return e;
}

const XsdElement* XsdModel::global(std::string_view name) const {
    for (const auto& g : globals_) {
        if (g.name == name) return &g;
    }
    return nullptr;
}

const XsdType* XsdModel::contentType(const XsdElement& element) const {
    if (element.inlineType != nullptr) {
        return element.inlineType;
    }
    if (element.type.empty() || isStandardDataType(element.type)) {
        return nullptr;
    }
    auto it = namedTypes_.find(element.type);
    return it == namedTypes_.end() ? nullptr : it->second;
}

XsdDataInfo XsdModel::dataInfo(const XsdElement& element) const {
    XsdDataInfo info;
    const XsdType* type = contentType(element);
    info.container = type != nullptr && !type->elements.empty();
    if (isStandardDataType(element.type)) {
        info.typeName = element.type;
        info.length = inherentLength(element.type);
        return info;
    }
    if (type == nullptr) {
        return info;
    }
    if (auto t = type->attribute("TYPE"); t && !t->empty()) {
        info.typeName = *t;
    } else if (isStandardDataType(type->base)) {
        info.typeName = type->base;
    }
    info.length = hexOr(type->attribute("LENGTH"), 1);
    if (info.typeName == "IPAddress") {
        info.length = 4;
    }
    info.offset = hexOr(type->attribute("OFFSET"), 0);
    info.name = type->attribute("NAME").value_or(std::string());
    return info;
}

const XsdElement* XsdModel::pageDeclaration(std::string_view page) const {
    const XsdElement* root = global("MANUFACTURING");
    const XsdType* type = root ? contentType(*root) : nullptr;
    return type ? type->find(page) : nullptr;
}

std::optional<std::string> getProductNameFromXmlFile(xmlDoc* doc) { return rootAttribute(doc, "Product"); }
std::optional<std::string> getSchemaVersionFromXmlFile(xmlDoc* doc) { return rootAttribute(doc, "SchemaVersion"); }
std::optional<std::string> getSchemaNameFromXmlFile(xmlDoc* doc) {
    xmlNode* root = doc ? xmlDocGetRootElement(doc) : nullptr;
    auto value = schemaLocation(root);
    if (!value) {
        say("\n%d: element %s: Schemas validity error : element %s: '%s' is required but missing\n",
            root ? root->line : 0, root ? reinterpret_cast<const char*>(root->name) : "",
            root ? reinterpret_cast<const char*>(root->name) : "", "xsi:noNamespaceSchemaLocation");
    }
    return value;
}

xmlNode* createManufacturingRoot(xmlDoc* doc, const std::string& schemaLocation) {
    xmlNode* root = xmlNewDocNode(doc, nullptr, reinterpret_cast<const xmlChar*>("MANUFACTURING"), nullptr);
    xmlDocSetRootElement(doc, root);
    xmlNs* xsi = xmlNewNs(root, reinterpret_cast<const xmlChar*>("http://www.w3.org/2001/XMLSchema-instance"),
                          reinterpret_cast<const xmlChar*>("xsi"));
    xmlNewNsProp(root, xsi, reinterpret_cast<const xmlChar*>("noNamespaceSchemaLocation"),
                 reinterpret_cast<const xmlChar*>(schemaLocation.c_str()));
    return root;
}

QuarnStatus xsdCreateDefaultXml(const XsdModel& schema, XmlDoc& out) {
    if (!schema.hasGlobalElements()) {
        return STATUS_SCHEMA_VALIDATION_FAILED;
    }
    out.reset(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    const XsdElement* manufacturing = schema.global("MANUFACTURING");
    if (manufacturing == nullptr) {
        return STATUS_SUCCESS;  // an empty document
    }
    xmlNode* root = createManufacturingRoot(out.get(), schema.path());
    if (const XsdType* type = schema.contentType(*manufacturing)) {
        applyRootAttributes(root, *type);
        expandDefault(schema, root, *type);
    }
    return STATUS_SUCCESS;
}

QuarnStatus comCreateCompleteXml(const XsdModel& schema, xmlDoc* defaultDoc, xmlDoc* userDoc, XmlDoc& out) {
    xmlNode* defaultRoot = defaultDoc ? xmlDocGetRootElement(defaultDoc) : nullptr;
    xmlNode* userRoot = userDoc ? xmlDocGetRootElement(userDoc) : nullptr;
    if (defaultRoot == nullptr || userRoot == nullptr) {
        return STATUS_INVALID_ARGUMENT;
    }
    out.reset(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    xmlNode* root = createManufacturingRoot(out.get(), schema.path());
    setAttr(root, "Product", attr(userRoot, "Product").value_or("Vantor"));
    setAttr(root, "SchemaVersion", attr(userRoot, "SchemaVersion").value_or("03"));

    std::unordered_map<std::string, xmlNode*> defaultPages;
    for (xmlNode* p = firstElement(defaultRoot); p != nullptr; p = nextElement(p)) {
        defaultPages.emplace(std::string(nameOf(p)), p);
    }
    std::vector<xmlNode*> typedPages;
    for (xmlNode* user = firstElement(userRoot); user != nullptr; user = nextElement(user)) {
        if (nameIs(user, "PAGE")) {
            typedPages.push_back(user);
            continue;
        }
        const std::string pageName(nameOf(user));
        auto found = defaultPages.find(pageName);
        if (found == defaultPages.end()) {
            say("Invalid Xml File.\nPage %s not found in XSD file.\n", pageName.c_str());
            return STATUS_INVALID_XML;
        }
        xmlNode* def = found->second;
        const auto userUnit = attr(user, "UNIT");
        if (userUnit && !hasAttr(def, "UNIT")) {
            say("Invalid Xml File.\nUnit flag present in xml but not in xsd for page %s.\n", pageName.c_str());
            return STATUS_INVALID_XML;
        }
        xmlNode* page = newChild(root, pageName);
        if (userUnit ? isTrueWord(*userUnit) : isTrueWord(attrOr(def, "UNIT"))) {
            setAttr(page, "UNIT", "TRUE");
        }
        if (auto id = attr(user, "ID")) {
            setAttr(page, "ID", *id);
        }
        if (QuarnStatus s = mergeChildren(page, def, user); s != STATUS_SUCCESS) return s;
    }
    for (xmlNode* p : typedPages) {
        copyInto(root, p);
    }
    return STATUS_SUCCESS;
}

QuarnStatus defCreatePepperedXml(const XsdModel& schema, xmlDoc* completeDoc, TemplateMode mode, XmlDoc& out,
                                 StaticPageList* pages) {
    xmlNode* completeRoot = completeDoc ? xmlDocGetRootElement(completeDoc) : nullptr;
    if (completeRoot == nullptr) {
        return STATUS_INVALID_ARGUMENT;
    }
    out.reset(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    xmlNode* root = createManufacturingRoot(out.get(), schema.path());
    setAttr(root, "Product", attr(completeRoot, "Product").value_or("Vantor"));
    setAttr(root, "SchemaVersion", attr(completeRoot, "SchemaVersion").value_or("03"));
    PepperContext ctx{schema, {}};
    for (xmlNode* p = firstElement(completeRoot); p != nullptr; p = nextElement(p)) {
        if (nameIs(p, "PAGE")) {
            copyInto(root, p);
            continue;
        }
        const XsdElement* decl = schema.pageDeclaration(nameOf(p));
        const XsdType* type = decl ? schema.contentType(*decl) : nullptr;
        if (type == nullptr) {
            continue;  // a page whose type the schema does not give is left out
        }
        ctx.pageName = std::string(nameOf(p));
        xmlNode* page = newChild(root, "PAGE");
        setAttr(page, "NAME", ctx.pageName);
        for (xmlAttr* a = p->properties; a != nullptr; a = a->next) {
            xmlChar* v = xmlNodeListGetString(p->doc, a->children, 1);
            xmlSetProp(page, a->name, v);
            xmlFree(v);
        }
        for (const auto& a : type->attributes) {
            if (hasAttr(page, "ID")) break;
            if (!a.value || a.name == "type" || a.name == "TYPE" || a.name == "UNIT" || hasAttr(page, a.name.c_str())) {
                continue;
            }
            setAttr(page, a.name.c_str(), *a.value);
        }
        for (xmlNode* e = firstElement(p); e != nullptr; e = nextElement(e)) {
            const XsdElement* elementDecl = type->find(nameOf(e));
            if (elementDecl == nullptr) continue;
            uint32_t length = 0;
            uint32_t bytes = 0;
            if (QuarnStatus s = pepperElement(ctx, page, e, *elementDecl, length, bytes); s != STATUS_SUCCESS) {
                return s;
            }
        }
        if (mode == TemplateMode::Read && pages != nullptr) {
            pages->push_back(ctx.pageName);
        }
    }
    return STATUS_SUCCESS;
}

QuarnStatus buildPepperedFromUser(const XsdModel& schema, xmlDoc* userDoc, TemplateMode mode, XmlDoc& out,
                                  StaticPageList* pages) {
    XmlDoc defaultDoc;
    if (QuarnStatus s = xsdCreateDefaultXml(schema, defaultDoc); s != STATUS_SUCCESS) {
        return s;
    }
    XmlDoc completeDoc;
    if (QuarnStatus s = comCreateCompleteXml(schema, defaultDoc.get(), userDoc, completeDoc); s != STATUS_SUCCESS) {
        return s;
    }
    return defCreatePepperedXml(schema, completeDoc.get(), mode, out, pages);
}

QuarnStatus fetchElementfromXsd(const XsdModel& schema, xmlNode* element, ElementLookup& out) {
    std::vector<std::string> path;
    xmlNode* page = element;
    while (page != nullptr && page->type == XML_ELEMENT_NODE && !nameStartsWith(page, "page")) {
        path.emplace_back(nameOf(page));
        page = page->parent;
    }
    if (page == nullptr || page->type != XML_ELEMENT_NODE) {
        return STATUS_FAILURE;
    }
    if (gFlagUnit || gFlagGeneral) {
        auto unit = pageIsUnit(schema, page);
        if (!unit || (gFlagUnit && !*unit) || (gFlagGeneral && *unit)) {
            return STATUS_NO_UNIT_PAGE;
        }
    }
    const XsdElement* decl = schema.pageDeclaration(nameOf(page));
    for (auto it = path.rbegin(); decl != nullptr && it != path.rend(); ++it) {
        const XsdType* type = schema.contentType(*decl);
        decl = type ? type->find(*it) : nullptr;
    }
    if (decl == nullptr || path.empty()) {
        return STATUS_FAILURE;
    }
    const XsdDataInfo info = schema.dataInfo(*decl);
    out.typeName = info.typeName;
    out.typeCode = typeCodeOfName(info.typeName);
    out.length = std::max<uint32_t>(info.length, 1);
    out.offset = info.offset;
    out.name = info.name.empty() ? decl->name : info.name;
    return STATUS_SUCCESS;
}

}  // namespace mfgxml
