// The library's manufacturing XML operations: finding a document and its
// schema, validating it, resolving its queries, stamps and decimal values,
// and the engine's flags.
#include <cstring>
#include <string>

#include "mfgxml/xmlFiles.h"
#include "mfgxml/xmlParser.h"
#include "mfgxml/xmlUtil.h"
#include "mfgxml/xsdParser.h"
#include "quarn/quarn.h"
#include "quarn/quarnInternal.h"

namespace {

// The test against this limit is >=, so the longest path accepted has 4095 characters.
constexpr std::size_t kMaxCommandLinePath = 4096;

// The XML file found by the last lookup.
std::string gXmlName;

void opLog(const char* function, uint32_t level, const char* text) {
    quarn_messageLog("quarn", function, LOG_CAT_QUARN, level, 1, "%s", text);
}

using OpScope = QuarnOpScope;

bool containsXmlExtension(const std::string& path) {
    return quarn_strIgnoreCaseStr(path.c_str(), ".xml") != nullptr;
}

// Stores the schema path where the library keeps it.
QuarnStatus storeXsdPath(const std::string& path) {
    // An equal size is refused too, because the terminator needs a byte. A path that does not fit
    // is an error, since a shortened one would name another file.
    if (path.size() >= sizeof gSharedVars.xsdPath) {
        return STATUS_FAILURE;
    }
    quarn_copyText(gSharedVars.xsdPath, path.c_str());
    return STATUS_SUCCESS;
}

// Logs which of the two files is missing and hands the status back unchanged, so that the caller
// can return it in the same statement.
QuarnStatus lookupFailure(const char* function, QuarnStatus status) {
    if (status == STATUS_XML_FILE_NOT_FOUND) {
        opLog(function, LOG_ERROR, "Failed to retrieve XML file");
    } else if (status == STATUS_XSD_FILE_NOT_FOUND) {
        opLog(function, LOG_ERROR, "Failed to retrieve XSD file");
    } else {
        opLog(function, LOG_ERROR, "Failed to retrieve XML or XSD file");
    }
    return status;
}

}  // namespace

namespace mfgxml {

bool namesAPath(const std::string& name) { return name.find_first_of(":/\\") != std::string::npos; }

// Tries the schema beside the document first, then, for a bare name, through the environment
// variable. `xsdPath` is written only on success.
QuarnStatus resolveSchemaName(const std::string& xmlPath, const std::string& schemaName, bool quiet,
                              std::string& xsdPath) {
    std::string candidate = schemaName;
    // A name counts as relative to the document when it starts with a dot or has no separator. For
    // /plant/a/unit.xml, "mfg.xsd" becomes /plant/a/mfg.xsd, while "sub/mfg.xsd" is tried as
    // written. A colon, as in a drive letter, also keeps the name as written.
    const bool relative = (!schemaName.empty() && schemaName[0] == '.') ||
                          (schemaName.find('/') == std::string::npos && schemaName.find('\\') == std::string::npos);
    if (relative && schemaName.find(':') == std::string::npos) {
        std::size_t cut = xmlPath.rfind('/');
        if (cut == std::string::npos) cut = xmlPath.rfind('\\');
        // The cut keeps the separator. A document path without a directory leaves the schema name
        // as it is.
        if (cut != std::string::npos) candidate = xmlPath.substr(0, cut + 1) + schemaName;
    }
    if (fileOpens(candidate)) {
        if (!quiet) say("\nINFO: XSD is picked up from the specified location\n");
        xsdPath = candidate;
        return STATUS_SUCCESS;
    }
    std::string found;
    // A name with a path in it says where the file should be, so it is not looked for elsewhere.
    if (namesAPath(schemaName) || fetchFileFromEnvironmentVariable(schemaName, found) != STATUS_SUCCESS) {
        if (!quiet) say("ERROR: XSD file not found");
        return STATUS_XSD_FILE_NOT_FOUND;
    }
    if (!quiet) say("\nINFO: XSD is picked up from the Environment Variable path\n");
    xsdPath = found;
    return STATUS_SUCCESS;
}

}  // namespace mfgxml

using namespace mfgxml;

// This setter and the next two only raise their flags; none of them clears one again.
QuarnStatus quarn_setGeneralFlag() {
    gFlagGeneral = true;
    return STATUS_SUCCESS;
}

QuarnStatus quarn_setUnitFlag() {
    gFlagUnit = true;
    return STATUS_SUCCESS;
}

QuarnStatus quarn_setVerboseFlag() {
    gFlagVerbose = true;
    return STATUS_SUCCESS;
}

// Leaves its results in two globals: the document's path in gXmlName and the schema's in
// gSharedVars.xsdPath. A later call overwrites them, so a caller has to use them before it starts
// another lookup. `quiet` silences the notes on where a file was found, but not the messages for a
// missing document.
QuarnStatus quarn_retrieveXsdFromXml(const char* xmlPath, const char* xsdPath, uint8_t quiet) {
    static const char* const kFn = "quarn_retrieveXsdFromXml";
    OpScope scope(kFn);
    opLog(kFn, LOG_INFO, "Initializing the XML Library");
    if (!initXmlLibrary()) {
        opLog(kFn, LOG_ERROR, "The XML library is older than 2.7.2 **** FAILED ****");
        return STATUS_FAILURE;
    }
    if (xmlPath == nullptr) {
        return STATUS_INVALID_ARGUMENT;
    }
    const std::string path(xmlPath);
    if (path.size() >= kMaxCommandLinePath) {
        say("ERROR: CommandLine length should be less than %d characters \n", static_cast<int>(kMaxCommandLinePath));
        quarn_messageLog("quarn", kFn, LOG_CAT_QUARN, LOG_ERROR, 1,
                         "CommandLine length should be less than %d characters ",
                         static_cast<int>(kMaxCommandLinePath));
        return STATUS_FAILURE;
    }
    if (!containsXmlExtension(path)) {
        say("ERROR : Invalid file name. xml file extension missing.");
        opLog(kFn, LOG_ERROR, "Invalid file name. xml file extension missing");
        return STATUS_INVALID_XML;
    }
    std::string xml;
    // The path as given goes first; the environment variable is asked only when that file does not
    // open.
    if (fileOpens(path)) {
        xml = path;
        if (!quiet) say("\nINFO: XML is picked up from the specified location\n");
    } else {
        std::string found;
        if (fetchFileFromEnvironmentVariable(path, found) != STATUS_SUCCESS) {
            say("ERROR: XML file not found");
            opLog(kFn, LOG_ERROR, "XML file not found");
            return STATUS_XML_FILE_NOT_FOUND;
        }
        xml = found;
        if (!quiet) say("\nINFO: XML is picked up from the Environment Variable path\n");
    }
    // Stored before the schema is looked for, so it already names this document even if the schema
    // lookup then fails. Later parsing must use this path and not the argument, which may have
    // been found elsewhere.
    gXmlName = xml;

    std::string xsd;
    // A schema given by the caller wins over the one the document names, and the document is then
    // not parsed here at all. Unlike a name taken from the document, it is tried exactly as given
    // and not beside the document.
    if (xsdPath != nullptr && *xsdPath != '\0') {
        const std::string given(xsdPath);
        if (fileOpens(given)) {
            if (!quiet) say("\nINFO: XSD is picked up from the specified location\n");
            return storeXsdPath(given);
        }
        std::string found;
        if (namesAPath(given) || fetchFileFromEnvironmentVariable(given, found) != STATUS_SUCCESS) {
            say("ERROR: XSD file not found");
            opLog(kFn, LOG_ERROR, "XSD file not found");
            return STATUS_XSD_FILE_NOT_FOUND;
        }
        if (!quiet) say("\nINFO: XSD is picked up from the Environment Variable path\n");
        return storeXsdPath(found);
    }
    // Parsed only to read the schema's name; the tree is released on return, and loadValidDocument
    // parses the file again for its own use.
    XmlDoc doc = parseFile(xml);
    if (!doc) {
        quarn_messageLog("quarn", kFn, LOG_CAT_QUARN, LOG_ERROR, 1, "Failed to parse %s", xml.c_str());
        return STATUS_XML_PARSE_FAILED;
    }
    auto name = getSchemaNameFromXmlFile(doc.get());
    if (!name || name->empty()) {
        opLog(kFn, LOG_ERROR, "Failed to obtain Xsd filename from XML filename");
        return STATUS_SCHEMA_VALIDATION_FAILED;
    }
    const QuarnStatus s = resolveSchemaName(xml, *name, quiet != 0, xsd);
    if (s != STATUS_SUCCESS) {
        opLog(kFn, LOG_ERROR, "XSD file not found");
        return s;
    }
    return storeXsdPath(xsd);
}

// Finds the document and its schema, parses the document and validates it:
// the common start of the operations that work on a user's document.
static QuarnStatus loadValidDocument(const char* fn, const char* xmlPath, const char* xsdPath, bool logParsing,
                              const char* validationFailure, XmlDoc& doc, std::string& xsd) {
    // Cleared first so that a path left by an earlier operation cannot be taken for this one's.
    gSharedVars.xsdPath[0] = '\0';
    if (QuarnStatus s = quarn_retrieveXsdFromXml(xmlPath, xsdPath, 1); s != STATUS_SUCCESS) {
        return lookupFailure(fn, s);
    }
    if (logParsing) opLog(fn, LOG_INFO, "Parsing Xml file");
    doc = parseFile(gXmlName);
    if (!doc) {
        quarn_messageLog("quarn", fn, LOG_CAT_QUARN, LOG_ERROR, 1, "Failed to Parse %s ", gXmlName.c_str());
        return STATUS_XML_PARSE_FAILED;
    }
    // Copied out of the shared buffer, which the next lookup overwrites; the callers load their
    // schema model from this copy.
    xsd = gSharedVars.xsdPath;
    if (xsd.empty()) {
        opLog(fn, LOG_ERROR, "XSD File name is not present in variable");
        return STATUS_FAILURE;
    }
    XmlSchema schema = loadSchema(xsd);
    // A schema that fails to load and a document that fails against it give the same message and
    // status.
    if (!schema || !validateDocument(schema.get(), doc.get())) {
        opLog(fn, LOG_ERROR, validationFailure);
        return STATUS_SCHEMA_VALIDATION_FAILED;
    }
    return STATUS_SUCCESS;
}

QuarnStatus quarn_upMfgXmlValidation(const char* xmlPath, const char* xsdPath) {
    static const char* const kFn = "quarn_upMfgXmlValidation";
    OpScope scope(kFn);
    opLog(kFn, LOG_INFO, "Retrieving XML and XSD files");
    XmlDoc doc;
    std::string xsd;
    if (QuarnStatus s = loadValidDocument(kFn, xmlPath, xsdPath, true,
                                          "Validating XML document as per schema **** FAILED ****", doc, xsd);
        s != STATUS_SUCCESS) {
        return s;
    }
    QuarnStatus status = STATUS_SUCCESS;
    // Without this flag, passing the schema is all that is asked of the document.
    if (gXmlUpMfgFlag) {
        // The decimal check works on a copy: the user's file is never touched.
        XmlDoc copy(xmlCopyDoc(doc.get(), 1));
        auto model = XsdModel::load(xsd);
        if (!copy) {
            status = STATUS_NO_MEMORY;
        } else {
            status = processFormatDecAttrib(xmlDocGetRootElement(copy.get()), copy.get(), model.get());
        }
    }
    opLog(kFn, LOG_INFO, "Cleaning the parsed XML file");
    return status;
}

QuarnStatus quarn_xml2xml(const char* xmlPath, const char* xsdPath, const char* outputPath, QuarnQueryFn query,
                          uint32_t* expanderType) {
    static const char* const kFn = "quarn_xml2xml";
    OpScope scope(kFn);
    // Tested before the lookup, so a call with bad arguments leaves the stored document and schema
    // paths as they were.
    if (outputPath == nullptr || *outputPath == '\0' || expanderType == nullptr) {
        return STATUS_INVALID_ARGUMENT;
    }
    XmlDoc doc;
    std::string xsd;
    if (QuarnStatus s = loadValidDocument(kFn, xmlPath, xsdPath, false,
                                          "Validating XML file as per schema **** FAILED ****", doc, xsd);
        s != STATUS_SUCCESS) {
        return s;
    }
    auto model = XsdModel::load(xsd);
    xmlNode* root = xmlDocGetRootElement(doc.get());
    // The three passes work on the same tree in this order, and each runs only if the one before
    // it succeeded. The file is saved after the last one, so a failure in between leaves no partly
    // resolved output.
    QuarnStatus status = searchQueryAttrib(root, doc.get(), model.get(), query);
    if (status == STATUS_SUCCESS) status = processUseAttrib(root, doc.get(), model.get());
    if (status == STATUS_SUCCESS) status = processFormatDecAttrib(root, doc.get(), model.get());
    if (status != STATUS_SUCCESS) {
        return status;  // nothing was written
    }
    if (!saveDocument(doc.get(), outputPath)) {
        say("Unable to open file :%s\n", outputPath);
        quarn_messageLog("quarn", kFn, LOG_CAT_QUARN, LOG_ERROR, 1, "Unable to open file : %s", outputPath);
        return STATUS_FAILURE;
    }
    // The output file exists by now, so a failure status from here on does not mean that nothing
    // was written.
    const std::string product = attrOr(root, "Product");
    // Finding the name in the text and requiring the same length amounts to a comparison that
    // ignores case: "OSTREL" matches, "Ostrel2" does not because it has 7 characters.
    if (quarn_strIgnoreCaseStr(product.c_str(), "Ostrel") && product.size() == 6) {
        *expanderType = FAMILY_OSTREL;
    } else if (quarn_strIgnoreCaseStr(product.c_str(), "Vantor") && product.size() == 6) {
        *expanderType = FAMILY_VANTOR;
    } else if (quarn_strIgnoreCaseStr(product.c_str(), "Skiv") && product.size() == 4) {
        *expanderType = FAMILY_SKIV;
    } else {
        // `expanderType` keeps the caller's value when the product is not one of the three.
        return STATUS_SCHEMA_VALIDATION_FAILED;
    }
    return STATUS_SUCCESS;
}
