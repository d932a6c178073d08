// The typed template of a user document: the schema's default document
// overlaid with the user's values (the complete document) and rewritten in
// typed form (the peppered document), built in one pass as a tree that keeps,
// for every value, the user element it came from.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "mfgxml/xsdParser.h"

namespace mfgxml {

namespace {

// Groups the child elements by name and keeps document order within each name, which the index
// rule in level() depends on. The keys are views of names in the tree, so the map must not outlive
// the document. A null parent has to give an empty map, since fromDefault descends with one.
std::unordered_map<std::string_view, std::vector<xmlNode*>> childrenByName(xmlNode* parent) {
    std::unordered_map<std::string_view, std::vector<xmlNode*>> map;
    for (xmlNode* c = firstElement(parent); c != nullptr; c = nextElement(c)) {
        map[nameOf(c)].push_back(c);
    }
    return map;
}

Attributes attributesOf(const xmlNode* node) {
    Attributes out;
    for (const xmlAttr* a = node ? node->properties : nullptr; a != nullptr; a = a->next) {
        // libxml2 allocates this string, so it is freed once copied. It is null for an attribute
        // without text, which is stored as an empty string.
        xmlChar* v = xmlNodeListGetString(node->doc, a->children, 1);
        out.emplace_back(reinterpret_cast<const char*>(a->name), v ? reinterpret_cast<const char*>(v) : "");
        xmlFree(v);
    }
    return out;
}

// The pointer leads into the list itself and is valid only until the list changes.
const std::string* findAttribute(const Attributes& attributes, std::string_view key) {
    for (const auto& [k, v] : attributes) {
        if (k == key) return &v;
    }
    return nullptr;
}

uint32_t widthOf(std::string_view type) {
    // A name that is neither the word nor the dword type counts as one byte wide.
    const int code = typeCodeOfName(type);
    return code == kTypeWord ? 2 : code == kTypeDword ? 4 : 1;
}

// The byte size of a typed node as it will be written.
uint64_t byteSize(const TemplateNode& n) {
    // A group has no bytes of its own, so it is the sum of its members, nested groups included.
    if (n.type == "CONFIGSET") {
        uint64_t sum = 0;
        for (const auto& c : n.children) sum += byteSize(c);
        return sum;
    }
    // Bits lie within the bytes of the field that contains them and add nothing.
    if (n.type == "BIT") return 0;
    // A length that is missing, unreadable or 0 counts as one item. A two-byte type with length 3
    // takes 6 bytes; the product is formed in 64 bits because a 32-bit length times 4 can exceed
    // 32.
    const uint32_t length = n.length ? parseDecimal(*n.length).value_or(1) : 1;
    return uint64_t{widthOf(n.type)} * std::max<uint32_t>(length, 1);
}

// Builds one page at a time from the schema and the user's elements. page() must run first,
// because it sets the page name that the messages of typed() use; level() then recurses through
// fromDefault and fromUser, and both finish each node in typed().
class Builder {
public:
    explicit Builder(const XsdModel& schema) : schema_(schema) {}

    QuarnStatus page(xmlNode* user, TemplatePage& out) {
        pageName_ = std::string(nameOf(user));
        const XsdElement* decl = schema_.pageDeclaration(pageName_);
        const XsdType* type = decl ? schema_.contentType(*decl) : nullptr;
        if (type == nullptr) {
            say("Invalid Xml File.\nPage %s not found in XSD file.\n", pageName_.c_str());
            return STATUS_INVALID_XML;
        }
        const auto declaredUnit = type->attribute("UNIT");
        const auto userUnit = attr(user, "UNIT");
        // The user may override UNIT only where the schema declares it.
        if (userUnit && !declaredUnit) {
            say("Invalid Xml File.\nUnit flag present in xml but not in xsd for page %s.\n", pageName_.c_str());
            return STATUS_INVALID_XML;
        }
        out.name = pageName_;
        out.source = user;
        out.attributes.emplace_back("NAME", pageName_);
        // The user's word decides when there is one, so a false value there switches off a true
        // one in the schema. The attribute is written only when it is true.
        if (userUnit ? isTrueWord(*userUnit) : (declaredUnit && isTrueWord(*declaredUnit))) {
            out.attributes.emplace_back("UNIT", "TRUE");
        }
        if (auto id = attr(user, "ID")) {
            out.attributes.emplace_back("ID", *id);
        }
        for (const auto& a : type->attributes) {
            // Schema attributes are copied only until the page has an ID. An ID from the user
            // therefore ends the loop at once; otherwise, with A, ID and B declared in that order,
            // A and ID are taken and B is not.
            if (findAttribute(out.attributes, "ID") != nullptr) break;
            if (!a.value || a.name == "type" || a.name == "TYPE" || a.name == "UNIT" ||
                findAttribute(out.attributes, a.name) != nullptr) {
                continue;
            }
            out.attributes.emplace_back(a.name, *a.value);
        }
        return level(*type, user, out.children);
    }

private:
    const XsdModel& schema_;
    std::string pageName_;

    // The children of a level: each declaration in schema order, each of its
    // copies taken from the user where the user gave it, else the default.
    QuarnStatus level(const XsdType& type, xmlNode* user, std::vector<TemplateNode>& out) {
        // With a null `user` the map is empty and each declaration below falls to its default.
        const auto userChildren = childrenByName(user);
        // Done before any node is added at this level, so an unknown element stops the build
        // instead of leaving a level half filled.
        for (const auto& [name, nodes] : userChildren) {
            if (type.find(name) == nullptr) {
                // A value the schema has no place for would be lost silently.
                say("Invalid Xml File.\nElement %s of %s not found in XSD file.\n", std::string(name).c_str(),
                    std::string(nameOf(user)).c_str());
                return STATUS_INVALID_XML;
            }
        }
        out.reserve(type.elements.size());
        for (const auto& decl : type.elements) {
            auto it = userChildren.find(decl.name);
            // Only an element declared with several copies gets an INDEX when it is filled from
            // the default.
            const bool indexed = decl.copies > 1;
            if (it == userChildren.end()) {
                for (int copy = 0; copy < decl.copies; ++copy) {
                    if (QuarnStatus s = fromDefault(decl, indexed, copy, out); s != STATUS_SUCCESS) return s;
                }
                continue;
            }
            if (!indexed) {
                // Declared once: every element the user gave is taken.
                for (xmlNode* m : it->second) {
                    if (QuarnStatus s = fromUser(decl, m, out); s != STATUS_SUCCESS) return s;
                }
                continue;
            }
            // The user's elements of this name by their index; one without
            // "INDEX" counts with the index of the one before it.
            std::unordered_map<uint32_t, std::vector<xmlNode*>> byIndex;
            // Elements before the first INDEX count as index 0, and an unreadable INDEX also keeps
            // the previous one. For INDEX 2, none, 3, the first two elements belong to copy 2 and
            // the third to copy 3.
            uint32_t last = 0;
            for (xmlNode* m : it->second) {
                if (auto index = attr(m, "INDEX")) last = parseDecimal(*index).value_or(last);
                byIndex[last].push_back(m);
            }
            // Goes through the copies in ascending order, so the output is sorted by index even if
            // the user's elements are not, and the gaps between them are filled with defaults.
            for (int copy = 0; copy < decl.copies; ++copy) {
                auto same = byIndex.find(static_cast<uint32_t>(copy));
                if (same == byIndex.end()) {
                    if (QuarnStatus s = fromDefault(decl, indexed, copy, out); s != STATUS_SUCCESS) return s;
                    continue;
                }
                // Several elements with one index are all taken, in document order.
                for (xmlNode* m : same->second) {
                    if (QuarnStatus s = fromUser(decl, m, out); s != STATUS_SUCCESS) return s;
                }
            }
        }
        return STATUS_SUCCESS;
    }

    // Builds a node from the schema alone. It sets no source, since no user element stands behind
    // the value.
    QuarnStatus fromDefault(const XsdElement& decl, bool indexed, int copy, std::vector<TemplateNode>& out) {
        TemplateNode node;
        if (indexed) node.attributes.emplace_back("INDEX", std::to_string(copy));
        const XsdType* type = schema_.contentType(decl);
        if (type != nullptr && !type->elements.empty()) {
            // The null user carries down, so the whole subtree is made of defaults.
            if (QuarnStatus s = level(*type, nullptr, node.children); s != STATUS_SUCCESS) return s;
        } else if (decl.value) {
            node.content = *decl.value;
        }
        return typed(decl, std::move(node), out);
    }

    QuarnStatus fromUser(const XsdElement& decl, xmlNode* user, std::vector<TemplateNode>& out) {
        TemplateNode node;
        node.source = user;
        // Taken over unsorted; typed() later moves NAME, LENGTH and OFFSET out of this list into
        // their own fields.
        node.attributes = attributesOf(user);
        const XsdType* type = schema_.contentType(decl);
        if (type != nullptr && !type->elements.empty()) {
            // A container: its members come from the user's children (an
            // empty container element leaves them all at their defaults).
            if (QuarnStatus s = level(*type, user, node.children); s != STATUS_SUCCESS) return s;
        } else {
            // A plain value has no members, so a child element here is refused for the same reason
            // as an unknown one in level(): its content would be dropped.
            if (xmlNode* child = firstElement(user)) {
                say("Invalid Xml File.\nElement %s of %s not found in XSD file.\n", std::string(nameOf(child)).c_str(),
                    std::string(nameOf(user)).c_str());
                return STATUS_INVALID_XML;
            }
            node.content = content(user);
            // An element the user left empty gets the schema's default, just as if it were absent,
            // but keeps its source and attributes.
            if (node.content.empty() && decl.value) node.content = *decl.value;
        }
        return typed(decl, std::move(node), out);
    }

    // Names the node by its data type and gives it NAME, LENGTH and OFFSET;
    // the user's own attributes win over the schema's.
    QuarnStatus typed(const XsdElement& decl, TemplateNode node, std::vector<TemplateNode>& out) {
        const XsdDataInfo info = schema_.dataInfo(decl);
        // Decided by the children actually built, so the node's children must be complete before
        // this call.
        const bool container = !node.children.empty();
        // The data type's name comes first; without one, a node with members is a CONFIGSET and a
        // plain value keeps its element name.
        node.type = !info.typeName.empty() ? info.typeName : container ? "CONFIGSET" : decl.name;
        node.element = decl.name;
        node.name = decl.name;
        uint32_t length = info.length;
        if (container && node.type != "BIT") {
            bool bitsOnly = true;
            uint64_t bytes = 0;
            uint64_t lengths = 0;
            for (const auto& c : node.children) {
                // Bits do not count towards the size. A container with nothing but bits therefore
                // keeps the length from the schema.
                if (c.type == "BIT") continue;
                bitsOnly = false;
                bytes += byteSize(c);
                lengths += c.type == "IPAddress" ? 4 : (c.length ? parseDecimal(*c.length).value_or(0) : 0);
            }
            if (!bitsOnly) {
                // A byte container spans its members' bytes; a group only
                // counts them.
                const uint32_t width = widthOf(node.type);
                // Take a two-byte member of length 3 and a one-byte member of length 2: they span
                // 8 bytes and their lengths add up to 5. A container of a two-byte type gets
                // length 4, rounded up where the bytes do not divide evenly, while a CONFIGSET
                // gets 5.
                const uint64_t total = node.type == "CONFIGSET" ? lengths : (bytes + width - 1) / width;
                // Capped before the cast, which would otherwise wrap a very large total to a small
                // length.
                length = static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
            }
        }
        node.length = std::to_string(length);
        // Bits always carry their offset; a byte field only when the schema
        // places it (otherwise it follows the one before it).
        if (node.type == "BIT" || info.offset != 0) node.offset = std::to_string(info.offset);
        Attributes rest;
        // The strings are moved out of the old list, which is then replaced by `rest`; the
        // remaining attributes keep their order.
        for (auto& [k, v] : node.attributes) {
            if (k == "NAME") {
                node.name = v;
            } else if (k == "LENGTH") {
                node.length = v;
            } else if (k == "OFFSET") {
                node.offset = v;
            } else {
                rest.emplace_back(std::move(k), std::move(v));
            }
        }
        node.attributes = std::move(rest);
        // Decimal content is turned into hexadecimal here, so users of the tree see one number
        // form. Empty content is left alone and is not an error.
        if (!container && !node.content.empty()) {
            const std::string* format = findAttribute(node.attributes, "FORMAT");
            if (format != nullptr && isDecWord(*format)) {
                auto value = parseDecimal(node.content);
                if (!value) {
                    // Text that looks decimal and still does not parse is too large for 32 bits,
                    // 4294967296 being the first such value, so the limit is named before the
                    // general error.
                    if (isDecText(node.content)) {
                        say("\nINFO  : Maximum value supported for Decimal format is 4294967295(i.e. 0XFFFFFFFF).");
                    }
                    say("\nERROR : Invalid content for element \"%s\" in page \"%s\".\n\n", node.name.c_str(),
                        pageName_.c_str());
                    say("ERROR : Invalid XML file.");
                    return STATUS_INVALID_XML;
                }
                node.content = toHexLower(*value);
            }
        }
        // Added only after the checks have passed, so a rejected value never enters the list.
        out.push_back(std::move(node));
        return STATUS_SUCCESS;
    }
};

// Reads the typed form back into nodes, the reverse of what writeNode does when `peppered` is set:
// the element's name is the data type, and the three attributes return to their own fields.
void readTypedNode(xmlNode* x, std::vector<TemplateNode>& out) {
    TemplateNode node;
    node.type = std::string(nameOf(x));
    node.source = x;
    for (auto& [k, v] : attributesOf(x)) {
        if (k == "NAME") {
            node.name = v;
        } else if (k == "LENGTH") {
            node.length = v;
        } else if (k == "OFFSET") {
            node.offset = v;
        } else {
            node.attributes.emplace_back(std::move(k), std::move(v));
        }
    }
    // The typed form does not carry the schema's element name, so NAME stands in for it.
    node.element = node.name;
    // A node has either members or content; text between the members of a container is not kept.
    if (hasElementChildren(x)) {
        for (xmlNode* c = firstElement(x); c != nullptr; c = nextElement(c)) readTypedNode(c, node.children);
    } else {
        node.content = content(x);
    }
    out.push_back(std::move(node));
}

xmlNode* addElement(xmlNode* parent, const std::string& name) {
    // Created without text because xmlNewChild would interpret an ampersand in it as an entity
    // reference; writeNode sets the content in a separate step. The new element belongs to the
    // tree.
    return xmlNewChild(parent, nullptr, reinterpret_cast<const xmlChar*>(name.c_str()), nullptr);
}

// Writes one node and its members in either form. The typed form names the element by data type
// and adds NAME, LENGTH and OFFSET; the other uses the schema's element name and leaves those
// three out.
void writeNode(xmlNode* parent, const TemplateNode& n, bool peppered) {
    xmlNode* e = addElement(parent, peppered ? n.type : n.element);
    if (peppered) {
        setAttr(e, "NAME", n.name);
        if (n.length) setAttr(e, "LENGTH", *n.length);
        if (n.offset) setAttr(e, "OFFSET", *n.offset);
    }
    for (const auto& [k, v] : n.attributes) setAttr(e, k.c_str(), v);
    if (n.children.empty()) {
        setText(e, n.content);
    }
    for (const auto& c : n.children) writeNode(e, c, peppered);
}

XmlDoc writeDocument(const XsdModel& schema, const TemplatePages& pages, bool peppered) {
    XmlDoc doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    xmlNode* root = createManufacturingRoot(doc.get(), schema.path());
    setAttr(root, "Product", "Vantor");
    setAttr(root, "SchemaVersion", "03");
    for (const auto& p : pages) {
        // A page the user typed stays a PAGE in both forms.
        xmlNode* page = addElement(root, peppered || p.typed ? std::string("PAGE") : p.name);
        for (const auto& [k, v] : p.attributes) {
            // In the complete form the element's own name already says this.
            if (!peppered && !p.typed && k == "NAME") continue;
            setAttr(page, k.c_str(), v);
        }
        for (const auto& c : p.children) writeNode(page, c, peppered || p.typed);
    }
    return doc;
}

}  // namespace

const std::string* TemplateNode::attribute(std::string_view key) const { return findAttribute(attributes, key); }
const std::string* TemplatePage::attribute(std::string_view key) const { return findAttribute(attributes, key); }

// Appends to `out`, pages in schema form first and typed ones after them, whatever their order in
// the document: PAGE a, B, PAGE c gives B, a, c. After a failure `out` keeps the pages finished
// before it. The nodes point into `userDoc`, which must outlive them.
QuarnStatus buildTemplate(const XsdModel& schema, xmlDoc* userDoc, TemplatePages& out) {
    xmlNode* root = userDoc ? xmlDocGetRootElement(userDoc) : nullptr;
    if (root == nullptr) {
        return STATUS_INVALID_ARGUMENT;
    }
    Builder builder(schema);
    xmlNode* firstTyped = nullptr;
    for (xmlNode* p = firstElement(root); p != nullptr; p = nextElement(p)) {
        if (nameIs(p, "PAGE")) {
            // Remembered so that the second loop can skip everything before the first typed page.
            if (firstTyped == nullptr) firstTyped = p;
            continue;
        }
        TemplatePage page;
        if (QuarnStatus s = builder.page(p, page); s != STATUS_SUCCESS) return s;
        out.push_back(std::move(page));
    }
    // Pages the user wrote in typed form follow, as they are.
    for (xmlNode* p = firstTyped; p != nullptr; p = nextElement(p)) {
        // Pages in schema form that lie between typed ones were taken by the first loop.
        if (!nameIs(p, "PAGE")) continue;
        TemplatePage page;
        page.typed = true;
        page.source = p;
        // Typed pages are read without asking the schema, so this loop cannot fail.
        page.name = attrOr(p, "NAME");
        page.attributes = attributesOf(p);
        for (xmlNode* c = firstElement(p); c != nullptr; c = nextElement(c)) readTypedNode(c, page.children);
        out.push_back(std::move(page));
    }
    return STATUS_SUCCESS;
}

// Takes `firstPage` and each element after it without looking at their names, so the caller must
// start at a typed page that only typed pages follow. A null start adds nothing.
void readTypedPages(xmlNode* firstPage, TemplatePages& out) {
    for (xmlNode* p = firstPage; p != nullptr; p = nextElement(p)) {
        TemplatePage page;
        page.typed = true;
        page.source = p;
        page.name = attrOr(p, "NAME");
        page.attributes = attributesOf(p);
        for (xmlNode* c = firstElement(p); c != nullptr; c = nextElement(c)) readTypedNode(c, page.children);
        out.push_back(std::move(page));
    }
}

// Turns the user's document into its typed form and saves it. Each check and the whole build come
// before the save, so an error up to that point leaves the output path untouched.
QuarnStatus createPepperedXml(const std::string& schemaName, xmlDoc* userDoc, const std::string& outputPath) {
    xmlNode* root = userDoc ? xmlDocGetRootElement(userDoc) : nullptr;
    if (root == nullptr || outputPath.empty()) {
        return STATUS_INVALID_ARGUMENT;
    }
    std::string schemaPath = schemaName;
    // A name that does not open as given is looked up through the environment variable, which
    // replaces the path.
    if (!fileOpens(schemaPath)) {
        if (QuarnStatus s = fetchFileFromEnvironmentVariable(schemaName, schemaPath); s != STATUS_SUCCESS) return s;
    }
    auto schema = XsdModel::load(schemaPath);
    if (!schema) {
        return STATUS_XML_PARSE_FAILED;
    }
    if (!schema->hasGlobalElements()) {
        return STATUS_SCHEMA_VALIDATION_FAILED;
    }
    // Groups have no typed form of their own in a page the user types.
    for (xmlNode* p = firstElement(root); p != nullptr; p = nextElement(p)) {
        if (!nameIs(p, "PAGE")) continue;
        for (xmlNode* e = firstElement(p); e != nullptr; e = nextElement(e)) {
            // Only the direct children of a PAGE are examined, under each of the three spellings a
            // group can have.
            if (nameIs(e, "CONFIGSET") || nameIs(e, "configGroup") || nameStartsWith(e, "cg_")) {
                say("\nCONFIGSET type (Or cg_ element and configGroup) is not supported with dynamic pages");
                return STATUS_FAILURE;
            }
        }
    }
    TemplatePages pages;
    if (QuarnStatus s = buildTemplate(*schema, userDoc, pages); s != STATUS_SUCCESS) {
        return s;
    }
    // Built from the nodes alone, so writing it does not change the user's document.
    XmlDoc peppered = pepperedDocument(*schema, pages);
    if (!peppered || !saveDocument(peppered.get(), outputPath)) {
        say("Unable to open file :%s\n", outputPath.c_str());
        return STATUS_FAILURE;
    }
    return STATUS_SUCCESS;
}

// Both functions write the same template and differ only in the form, so the two documents hold
// the same pages and values in the same order.
XmlDoc completeDocument(const XsdModel& schema, const TemplatePages& pages) {
    return writeDocument(schema, pages, false);
}

XmlDoc pepperedDocument(const XsdModel& schema, const TemplatePages& pages) {
    return writeDocument(schema, pages, true);
}

}  // namespace mfgxml
