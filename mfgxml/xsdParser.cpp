/*
 * Reads a schema document into an in-memory model and answers from it which type an element
 * resolves to and what data type, length and offset it declares. Loading collects the named types,
 * then the global elements, and resolves each declaration last, so content types and data info can
 * be relied on only once loading has finished. Types and elements point at each other with raw
 * pointers borrowed from the model, so none may outlive it. Default document building walks the
 * model down from MANUFACTURING, while the lookup of a user element climbs to its page first and
 * then descends the model along the same names.
 */
#include "mfgxml/xsdParser.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace mfgxml {

namespace {

// Matching is exact and case-sensitive. A name in this list is never looked up among the schema's
// own complex types.
constexpr const char* kStandardTypes[] = {"BIT",  "BYTE",      "ByteArray",  "CHAR",          "DWORD",   "Hex",
                                          "WORD", "IPAddress", "ByteString", "CHAR_NULL_PAD", "UNICHARV"};

// Drops everything up to the first colon, so "xs:BYTE" and "BYTE" compare equal; a name without a
// colon comes back whole.
std::string localName(std::string_view qname) {
    const auto colon = qname.find(':');
    return std::string(colon == std::string_view::npos ? qname : qname.substr(colon + 1));
}

// The declared length of a standard type given directly as "type".
uint32_t inherentLength(std::string_view type) {
    // One unit of the type, not one byte: a DWORD also counts 1. BIT, Hex, ByteArray and
    // ByteString fall through to 0, meaning the type itself gives no length.
    if (type == "BYTE" || type == "WORD" || type == "DWORD" || type == "CHAR" || type == "CHAR_NULL_PAD" ||
        type == "UNICHARV") {
        return 1;
    }
    return type == "IPAddress" ? 4 : 0;
}

// Schema numbers are read as hexadecimal with or without a prefix, so "10" gives 16. Absent, empty
// or unreadable text gives the fallback; the explicit return matters because the failed conversion
// was handed `value` to write to.
uint32_t hexOr(const std::optional<std::string>& text, uint32_t fallback) {
    uint32_t value = fallback;
    if (!text || text->empty() || convertToHex(*text, value) != 0) {
        return fallback;
    }
    return value;
}

// The node is created without content because xmlNewChild would interpret entity references in it;
// values go in through setText instead. With no namespace passed, the child takes its parent's.
xmlNode* newChild(xmlNode* parent, std::string_view name) {
    const std::string n(name);
    return xmlNewChild(parent, nullptr, reinterpret_cast<const xmlChar*>(n.c_str()), nullptr);
}

// Declared ahead because it and expandDeclaration call each other, one level of the tree per
// round.
void expandDefault(const XsdModel& schema, xmlNode* parent, const XsdType& type);

// Runs for each expanded element as well as the document root, which is how a page receives its
// "UNIT". Other declared attributes, such as TYPE or LENGTH, are not copied, and one declared
// without a value is skipped.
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
        // Only repeated elements are numbered, from 0: three copies carry INDEX 0, 1 and 2, while
        // a single one carries none. With `copies` at 0 the loop creates nothing.
        if (decl.copies > 1) {
            setAttr(node, "INDEX", std::to_string(i));
        }
        const XsdType* type = schema.contentType(decl);
        // Child elements take precedence over a value: a declaration whose type has members is
        // expanded and its own default text is ignored.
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
    // Presence is tested separately because attribute() returns nothing both for an undeclared
    // "UNIT" and for one declared without a value.
    const bool schemaHasUnit = type != nullptr && std::any_of(type->attributes.begin(), type->attributes.end(),
                                                              [](const XsdAttribute& a) { return a.name == "UNIT"; });
    // The page's own marking wins over the schema's, but only where the schema declares "UNIT" for
    // that page. Otherwise the result is empty, which is different from false: the caller then
    // refuses the page under either flag.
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

// The returned pointer aims into the `elements` vector, so it holds only while no further element
// is added to the type.
const XsdElement* XsdType::find(std::string_view element) const {
    auto it = byName.find(std::string(element));
    return it == byName.end() ? nullptr : &elements[it->second];
}

// An empty result does not prove the attribute is undeclared; it may be declared with neither a
// fixed nor a default value.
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
            // Types without a name cannot be referred to and are not indexed. If two share a name,
            // emplace keeps the first.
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
    // Every declaration's content type and data, worked out once.
    for (auto& type : model->types_) {
        // Resolution has to wait until `namedTypes_` is complete, since a type may refer to one
        // defined further down. `types_` holds inline types as well as named ones, so this loop
        // reaches nested declarations at any depth; the globals are stored apart and need their
        // own pass.
        for (auto& e : type->elements) model->resolve(e);
    }
    for (auto& g : model->globals_) model->resolve(g);
    return model;
}

// Builds a type from its particles and attributes, descending into simple or complex content for
// the base name and whatever is declared there. Types nested in its elements are read on the way
// and so enter `types_` before it does.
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
    // The model owns each type through a unique_ptr, so the raw pointer returned here stays valid
    // when the vector grows.
    types_.push_back(std::move(type));
    return types_.back().get();
}

// Nested groups are flattened into one list in document order, so the model keeps no difference
// between a sequence, a choice and an "all".
void XsdModel::readParticles(xmlNode* node, XsdType& type) {
    for (xmlNode* n = firstElement(node); n != nullptr; n = nextElement(n)) {
        if (nameIs(n, "element")) {
            // The index must be taken before the push: with two elements already stored, the new
            // one is recorded as 2, the slot it is about to fill. A repeated name keeps its first
            // index, so find() returns the first declaration while `elements` holds both.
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
    // "3" gives 3 copies, "0" gives none, "70000" is cut to 65532, and text that is not a decimal
    // number counts as 1, as does a missing maxOccurs.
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

// An inline type wins over a type reference. A reference the schema does not define gives null,
// the same as a standard type, so callers cannot tell the two apart.
const XsdType* XsdModel::resolveContent(const XsdElement& element) const {
    if (element.inlineType != nullptr) {
        return element.inlineType;
    }
    if (element.type.empty() || isStandardDataType(element.type)) {
        return nullptr;
    }
    auto it = namedTypes_.find(element.type);
    return it == namedTypes_.end() ? nullptr : it->second;
}

void XsdModel::resolve(XsdElement& element) const {
    element.content = resolveContent(element);
    element.info = resolveInfo(element);
}

XsdDataInfo XsdModel::resolveInfo(const XsdElement& element) const {
    XsdDataInfo info;
    const XsdType* type = resolveContent(element);
    // Set before the early returns below, so it is filled in whichever way the data type is found.
    info.container = type != nullptr && !type->elements.empty();
    if (isStandardDataType(element.type)) {
        info.typeName = element.type;
        info.length = inherentLength(element.type);
        return info;
    }
    if (type == nullptr) {
        return info;
    }
    // A declared TYPE value comes before the base of the type's content. If neither names a type,
    // `typeName` stays empty, though length, offset and name are still filled in.
    if (auto t = type->attribute("TYPE"); t && !t->empty()) {
        info.typeName = *t;
    } else if (isStandardDataType(type->base)) {
        info.typeName = type->base;
    }
    // A LENGTH of "10" means 16 units, and a missing or unreadable one counts as 1. An IPAddress
    // is 4 whatever the schema says.
    info.length = hexOr(type->attribute("LENGTH"), 1);
    if (info.typeName == "IPAddress") {
        info.length = 4;
    }
    info.offset = hexOr(type->attribute("OFFSET"), 0);
    info.name = type->attribute("NAME").value_or(std::string());
    return info;
}

// Pages are found only as direct members of MANUFACTURING's content type; without that global
// element or its type, the answer is null for every page.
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

// The document owns the returned root. The xsi namespace is declared on the element but applied
// only to the location attribute, so the root and children created under it stay without a
// namespace.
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
    // Any document `out` held before is freed here. The failure return above leaves it untouched.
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

QuarnStatus fetchElementfromXsd(const XsdModel& schema, xmlNode* element, ElementLookup& out) {
    std::vector<std::string> path;
    xmlNode* page = element;
    // Climbs from the element to the nearest ancestor whose name starts with "page", noting names
    // on the way. The node type check ends the climb at the document node, the root's parent, and
    // the lookup then fails.
    while (page != nullptr && page->type == XML_ELEMENT_NODE && !nameStartsWith(page, "page")) {
        path.emplace_back(nameOf(page));
        page = page->parent;
    }
    if (page == nullptr || page->type != XML_ELEMENT_NODE) {
        return STATUS_FAILURE;
    }
    if (gFlagUnit || gFlagGeneral) {
        auto unit = pageIsUnit(schema, page);
        // An undecided page is refused under either flag. With both flags on, every page is
        // refused, since each one fails one of the two tests.
        if (!unit || (gFlagUnit && !*unit) || (gFlagGeneral && *unit)) {
            return STATUS_NO_UNIT_PAGE;
        }
    }
    const XsdElement* decl = schema.pageDeclaration(nameOf(page));
    // The names were gathered from the leaf upwards, so they are walked in reverse: for ITEM
    // inside GROUP the path holds ITEM, GROUP, and the descent looks up GROUP first, then ITEM
    // within its type. The first undeclared name sets `decl` to null and ends the loop.
    for (auto it = path.rbegin(); decl != nullptr && it != path.rend(); ++it) {
        const XsdType* type = schema.contentType(*decl);
        decl = type ? type->find(*it) : nullptr;
    }
    // An empty path means the caller passed the page element itself, which has no data type to
    // report.
    if (decl == nullptr || path.empty()) {
        return STATUS_FAILURE;
    }
    const XsdDataInfo info = schema.dataInfo(*decl);
    out.typeName = info.typeName;
    out.typeCode = typeCodeOfName(info.typeName);
    // Types without a length of their own, such as BIT, carry 0 in the model; callers of this
    // lookup get at least 1.
    out.length = std::max<uint32_t>(info.length, 1);
    out.offset = info.offset;
    out.name = info.name.empty() ? decl->name : info.name;
    return STATUS_SUCCESS;
}

}  // namespace mfgxml
