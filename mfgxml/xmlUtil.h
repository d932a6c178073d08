// Small pieces the XML engine's files share: libxml2 set-up and safe parsing,
// RAII owners for libxml2 objects, tree helpers, the engine's log and console
// output, the engine flags and the value checks the stamp, format and query
// steps use.
#pragma once

#include <libxml/tree.h>
#include <libxml/xmlschemas.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quarn/quarnStatus.h"

struct QuarnInstance;

// Engine flags (switched on through quarn_setUnitFlag, quarn_setGeneralFlag
// and quarn_setVerboseFlag; the up-mfg flag is set from the start).
extern bool gFlagUnit;
extern bool gFlagGeneral;
extern bool gFlagVerbose;
extern bool gXmlUpMfgFlag;

namespace mfgxml {

// ---- libxml2 set-up and ownership -------------------------------------

// Initialises libxml2 once per process: version check, an external entity
// loader that loads nothing (no network, no local file, no entity), and the
// global cleanup at exit. Returns false when the library is too old.
bool initXmlLibrary();

struct DocDeleter {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDoc = std::unique_ptr<xmlDoc, DocDeleter>;

struct SchemaDeleter {
    void operator()(xmlSchema* schema) const { xmlSchemaFree(schema); }
};
using XmlSchema = std::unique_ptr<xmlSchema, SchemaDeleter>;

// Parses a file or a buffer without network access, entity expansion, DTD
// loading or XInclude; ignorable blanks are dropped so saved documents indent
// cleanly. Nothing on failure (libxml2 has reported why on stderr).
XmlDoc parseFile(const std::string& path);
XmlDoc parseMemory(std::string_view text, const char* url = "memory.xml");

// Parses `xsdPath` as a document and builds a schema from it.
XmlSchema loadSchema(const std::string& xsdPath);
// True when `doc` is valid against `schema`.
bool validateDocument(xmlSchema* schema, xmlDoc* doc);

// Saves with indentation; false when the file cannot be written.
bool saveDocument(xmlDoc* doc, const std::string& path);

// ---- tree helpers -------------------------------------------------------

inline bool isElement(const xmlNode* node) { return node != nullptr && node->type == XML_ELEMENT_NODE; }
xmlNode* firstElement(xmlNode* parent);
xmlNode* nextElement(xmlNode* node);
bool hasElementChildren(const xmlNode* node);
inline std::string_view nameOf(const xmlNode* node) {
    return node && node->name ? std::string_view(reinterpret_cast<const char*>(node->name)) : std::string_view();
}
bool nameIs(const xmlNode* node, std::string_view name);
bool nameStartsWith(const xmlNode* node, std::string_view prefix);

std::optional<std::string> attr(const xmlNode* node, const char* name);
// The attribute's value, or "" when absent.
std::string attrOr(const xmlNode* node, const char* name);
bool hasAttr(const xmlNode* node, const char* name);
void setAttr(xmlNode* node, const char* name, std::string_view value);
void removeAttr(xmlNode* node, const char* name);
// The root's xsi:noNamespaceSchemaLocation (namespaced or literal).
std::optional<std::string> schemaLocation(const xmlNode* root);

// The element's text content.
std::string content(const xmlNode* node);
// Replaces the element's children with one text node holding `text` as it
// is (escaped on output, never parsed for markup or entities).
void setText(xmlNode* node, std::string_view text);

// "TRUE", "true" or "True".
bool isTrueWord(std::string_view text);
// "DEC", "dec" or "Dec".
bool isDecWord(std::string_view text);

// ---- log and console -----------------------------------------------------

struct LogTag {
    const char* module;
    const char* function;
    uint32_t category;
};
inline constexpr LogTag kTagXml2bin{"quarn_hal_GEN3", "quarn_hal_xml2bin", 0x200};
inline constexpr LogTag kTagBin2xml{"quarn_hal_GEN3", "quarn_hal_bin2xml", 0x200};

// The instance whose log the engine writes to: `owner`, else the one the
// library recorded for XML conversions, else none.
QuarnInstance* logOwner(QuarnInstance* owner);
void logMessage(QuarnInstance* owner, const LogTag& tag, uint32_t level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Operator text on standard output.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- values ----------------------------------------------------------------

// The program's hexadecimal reader (quarn/quarnHex.h): an optional "0x"/"0X"
// prefix then at most 8 hexadecimal digits; an empty digit string reads as 0.
// 0 on success, 1 when the text is no such number.
int convertToHex(std::string_view text, uint32_t& out);
// Decimal digits only, value at most 4294967295.
std::optional<uint32_t> parseDecimal(std::string_view text);
bool isHexText(std::string_view text);
bool isDecText(std::string_view text);
std::string toHexLower(uint32_t value);

// Type codes of the stamp and query checks.
inline constexpr int kTypeBit = 0;
inline constexpr int kTypeByte = 1;
inline constexpr int kTypeWord = 2;
inline constexpr int kTypeDword = 4;
inline constexpr int kTypeChar = 5;
inline constexpr int kTypeCharNullPad = 6;
inline constexpr int kTypeUnicharv = 7;
inline constexpr int kTypeIpAddress = 15;
inline constexpr int kTypeUnknown = -1;
// The type code of a peppered element name ("BYTE" …), or kTypeUnknown.
int typeCodeOfName(std::string_view typeName);

bool validateUserInput(std::string_view text, int typeCode, bool decimal);
bool validateInputLength(std::string_view text, int typeCode, uint32_t length, bool decimal);

// ---- support files ----------------------------------------------------------

// Opens for reading, or tells whether a path opens.
bool fileOpens(const std::string& path);
// Looks `name` up in the directory named by QUARN_SUPPORT_FILES (the
// library's quarn_retrieveFileFromEnv): 0 and the joined path; 53 for a name
// with a path in it or a file that does not open there, 52 when the variable
// is unset, 58 when the path is too long.
QuarnStatus fetchFileFromEnvironmentVariable(const std::string& name, std::string& path);

}  // namespace mfgxml
