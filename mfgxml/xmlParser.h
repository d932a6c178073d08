// The page side of the manufacturing XML engine: a peppered document turned
// into the page list and written as a binary image; a binary image read back
// into the user's own vocabulary; the stamp ("DEFINE"/"USE"), decimal
// ("FORMAT") and query ("QUERY") steps over a user document.
//
// Each conversion owns its page list; nothing is carried from one conversion
// to the next.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "mfgxml/xmlUtil.h"
#include "mfgxml/xsdParser.h"
#include "quarn/quarn.h"

namespace mfgxml {

enum class ValueKind { Numeric = 0, Char = 1, CharNullPad = 2, Unicharv = 3 };

// One data element of a page: its bytes as they are written (for a
// container, its children packed in), or, for a bit field, its value.
struct MfgElement {
    uint32_t width = 0;  // 0 BIT, 1 BYTE family and text, 2 WORD, 4 DWORD, 7 UNICHARV
    std::string name;
    ValueKind kind = ValueKind::Numeric;
    uint32_t count = 1;
    uint32_t offset = 0;
    uint32_t bits = 0;           // a bit field's value
    std::vector<uint8_t> bytes;  // what is written
    bool container = false;
    bool query = false;
    std::vector<MfgElement> children;
};

struct MfgPage {
    std::string name;
    uint32_t length = 4;  // L: length field, ID and data
    uint16_t id = 0;
    uint8_t checksum = 0;
    std::vector<MfgElement> elements;  // top-level elements and the padding
};

using MfgPageList = std::vector<MfgPage>;

// Peppered document (file) to page list. `xsdPath` may be null: the root must
// then name its schema. Statuses: 0, 5, 36, 37, 38, 39, 40, 41, 54, 55.
QuarnStatus quarn_ParseXmlFile(QuarnInstance* owner, const char* pepperedXml, const char* xsdPath,
                               MfgPageList& pages);
// The same from a document already in memory.
QuarnStatus parsePepperedDocument(QuarnInstance* owner, xmlDoc* doc, bool schemaGiven, MfgPageList& pages);
// The page list of a typed template.
QuarnStatus buildPageList(QuarnInstance* owner, const TemplatePages& typed, MfgPageList& pages);

// Writes the page list as an image: 0; 5 without a file; 1 for an empty list
// or a failed write.
QuarnStatus quarn_CreateBinaryFile(QuarnInstance* owner, const MfgPageList& pages, FILE* file);
// The image bytes of a page list (no file).
std::vector<uint8_t> imageBytes(const MfgPageList& pages);

// Empties the page list. libxml2's global state stays until the process
// ends, so a later conversion starts from a clean page list and a working
// library.
QuarnStatus quarn_CleanXmlParser(MfgPageList& pages);

// Binary image to the user's vocabulary. `userDoc` is the user's template
// document and `typed` its typed template (buildTemplate): each value read
// from the image goes to the user element the template took it from.
// Writes `outputPath`. Statuses: 0; 1 (a bad page ended the image, or nothing
// could be written); 5; 6; 37; 38; 40.
QuarnStatus quarn_CreateOutputXMLFile(QuarnInstance* owner, xmlDoc* userDoc, const std::string& outputPath,
                                      std::span<const uint8_t> image, const TemplatePages& typed);

// Preprocessing of a user (or peppered) document, each from the root down.
// `schema` may be null when every element is named by its type.
QuarnStatus processUseAttrib(xmlNode* start, xmlDoc* doc, const XsdModel* schema);
QuarnStatus processFormatDecAttrib(xmlNode* start, xmlDoc* doc, const XsdModel* schema);
QuarnStatus searchQueryAttrib(xmlNode* start, xmlDoc* doc, const XsdModel* schema, QuarnQueryFn query);
// Removes every "USE" attribute below `start`.
void removeUseAttrib(xmlNode* start);

// The 32-bit time stamp of the version page for a local time.
uint32_t manufacturingTimestamp(const std::tm& local);

}  // namespace mfgxml
