/*
 * Converts a manufacturing XML document into a binary image and a binary image back into XML. Both
 * directions start the same way: they find the document and its schema, parse the document, load
 * the schema as a model, and build typed template pages from the two. Towards binary, the
 * document's values are first resolved in memory, then the pages become a page list that is
 * written to the output stream. Towards XML, the whole image is read into memory and its values
 * are put into the parsed document, which supplies the structure. A failing step ends the
 * conversion with a status, so later steps can rely on the earlier ones.
 */
#include "mfgxml/gen3Xml.h"

#include <string>
#include <vector>

#include "mfgxml/xmlFiles.h"
#include "mfgxml/xmlParser.h"
#include "mfgxml/xmlUtil.h"
#include "mfgxml/xsdParser.h"
#include "quarn/quarnLog.h"

using namespace mfgxml;

namespace {

// Largest binary image read back (far above any manufacturing region).
constexpr long kMaxImageBytes = 16L * 1024 * 1024;

// Carries the result of locateFiles to loadUserDocument. After a failure it may be partly filled,
// for instance with a path in xml but no doc, so use it only after STATUS_SUCCESS.
struct Located {
    std::string xml;
    std::string xsd;
    XmlDoc doc;  // the XML file, parsed
};

// The XML file as named or among the support files; its schema as the
// document names it (next to it or among the support files), else the
// schema the library found last for the owner.
QuarnStatus locateFiles(QuarnInstance* owner, const LogTag& tag, const char* xmlFile, Located& out) {
    logMessage(owner, tag, LOG_INFO, "Initializing the XML Library");
    if (!initXmlLibrary()) return STATUS_FAILURE;
    if (xmlFile == nullptr || *xmlFile == '\0') return STATUS_INVALID_ARGUMENT;
    const std::string name(xmlFile);
    if (quarn_strIgnoreCaseStr(name.c_str(), ".xml") == nullptr) {
        say("ERROR : Invalid file name. xml file extension missing.");
        return STATUS_INVALID_XML;
    }
    // Keeps the caller's module and category but swaps the middle field, so failures of the file
    // lookup are logged under their own name.
    const LogTag envTag{tag.module, "retrieveXmlFromEnv", tag.category};
    // The name is tried as given first. Only a bare name goes on to the support files; one that
    // carries a path fails here, so a file of the same name elsewhere is not silently used
    // instead.
    if (fileOpens(name)) {
        out.xml = name;
    } else if (namesAPath(name)) {
        logMessage(owner, envTag, LOG_ERROR, "File not found at specified location");
        return STATUS_SUPPORT_FILES_NOT_FOUND;
    } else {
        const QuarnStatus s = fetchFileFromEnvironmentVariable(name, out.xml);
        if (s == STATUS_SUPPORT_PATH_UNDEFINED) {
            logMessage(owner, envTag, LOG_ERROR,
                       "QUARN_SUPPORT_FILES Environmental variable is not populated **** FAILED ****");
            return s;
        }
        if (s != STATUS_SUCCESS) {
            logMessage(owner, envTag, LOG_ERROR,
                       "File not found at QUARN_SUPPORT_FILES environmental variable location.");
            return s;
        }
    }
    out.doc = parseFile(out.xml);
    if (!out.doc) {
        logMessage(owner, tag, LOG_ERROR, "Parsing %s XML file **** FAILED ****", out.xml.c_str());
        return STATUS_XML_PARSE_FAILED;
    }
    // A missing or empty schema name falls through to the owner's schema below. Once the document
    // does name one, failing to resolve it is final: there is no fallback to a schema the document
    // did not ask for, and every failure is reported as STATUS_SUPPORT_FILES_NOT_FOUND.
    if (auto name = schemaLocation(xmlDocGetRootElement(out.doc.get())); name && !name->empty()) {
        return resolveSchemaName(out.xml, *name, true, out.xsd) == STATUS_SUCCESS ? STATUS_SUCCESS
                                                                                  : STATUS_SUPPORT_FILES_NOT_FOUND;
    }
    // The document names no schema: the one the library located for it.
    QuarnInstance* target = logOwner(owner);
    // The owner's path wins whenever it is not null, even if it is empty: "" is taken here and
    // then ends in STATUS_FAILURE, without trying the shared path.
    const char* known = target != nullptr && target->xsdPath != nullptr ? target->xsdPath : gSharedVars.xsdPath;
    if (known == nullptr || *known == '\0') {
        logMessage(owner, tag, LOG_ERROR, "XSD File name is not present in variable");
        return STATUS_FAILURE;
    }
    if (!fileOpens(known)) {
        logMessage(owner, tag, LOG_ERROR, "%s file not found", known);
        return STATUS_SUPPORT_FILES_NOT_FOUND;
    }
    out.xsd = known;
    return STATUS_SUCCESS;
}

// Takes the size from the end of the stream, so the stream must be seekable, and its position on
// entry does not matter. Every failure gives the same status.
QuarnStatus readWhole(FILE* input, std::vector<uint8_t>& bytes) {
    if (std::fseek(input, 0, SEEK_END) != 0) return STATUS_DATA_EXCEEDS_REGION;
    const long size = std::ftell(input);
    // Checked before the buffer is sized, so an oversized file costs no memory: 16777216 bytes
    // still pass, one more is refused. The seek back is needed because fread would otherwise start
    // at the end and get nothing.
    if (size < 0 || size > kMaxImageBytes || std::fseek(input, 0, SEEK_SET) != 0) return STATUS_DATA_EXCEEDS_REGION;
    bytes.resize(static_cast<std::size_t>(size));
    // An empty file skips the read and succeeds with an empty vector; a short read is a failure.
    if (size > 0 && std::fread(bytes.data(), 1, bytes.size(), input) != bytes.size()) {
        return STATUS_DATA_EXCEEDS_REGION;
    }
    return STATUS_SUCCESS;
}

// The user document and the schema's model. The document was checked
// against the schema by the validation the program runs before a conversion
// (quarn_upMfgXmlValidation); the conversion itself refuses what the schema
// does not declare and every value it cannot encode.
QuarnStatus loadUserDocument(QuarnInstance* owner, const LogTag& tag, Located& files, XmlDoc& doc,
                             std::unique_ptr<XsdModel>& model) {
    // The document changes hands here, even if loading the schema then fails; files.doc must not
    // be used afterwards.
    doc = std::move(files.doc);
    model = XsdModel::load(files.xsd);
    if (!model) {
        logMessage(owner, tag, LOG_ERROR, "Parsing %s XSD file **** FAILED ****", files.xsd.c_str());
        return STATUS_XML_PARSE_FAILED;
    }
    return STATUS_SUCCESS;
}

}  // namespace

// The output stream is first handed on in quarn_CreateBinaryFile, so any earlier failure leaves it
// as the caller passed it.
QuarnStatus gen3_xml2bin(QuarnInstance* owner, const char* xmlFile, FILE* output) {
    const LogTag& tag = kTagXml2bin;
    if (output == nullptr) return STATUS_INVALID_ARGUMENT;
    logMessage(owner, tag, LOG_INFO, "Retrieving XML and XSD files");
    Located files;
    if (QuarnStatus s = locateFiles(owner, tag, xmlFile, files); s != STATUS_SUCCESS) {
        logMessage(owner, tag, LOG_ERROR, "Failed to retrieve XML and XSD files");
        return s;
    }
    logMessage(owner, tag, LOG_INFO, "Parsing %s XML file", files.xml.c_str());
    XmlDoc user;
    std::unique_ptr<XsdModel> model;
    if (QuarnStatus s = loadUserDocument(owner, tag, files, user, model); s != STATUS_SUCCESS) return s;

    logMessage(owner, tag, LOG_INFO, "Creating peppered xml file");
    if (!getProductNameFromXmlFile(user.get())) {
        logMessage(owner, tag, LOG_ERROR, "Failed to retrieve product name from Xml file.");
        return STATUS_SCHEMA_VALIDATION_FAILED;
    }
    // Stamps and decimal values are resolved in the document in memory; the
    // user's file is never written.
    xmlNode* root = xmlDocGetRootElement(user.get());
    // Both passes change the document in place and must come before buildTemplate, which would
    // otherwise pick up unresolved values.
    if (QuarnStatus s = processUseAttrib(root, user.get(), model.get()); s != STATUS_SUCCESS) return s;
    if (QuarnStatus s = processFormatDecAttrib(root, user.get(), model.get()); s != STATUS_SUCCESS) return s;
    TemplatePages typed;
    if (QuarnStatus s = buildTemplate(*model, user.get(), typed); s != STATUS_SUCCESS) {
        logMessage(owner, tag, LOG_ERROR, "Failed to create peppered xml file");
        return s;
    }
    logMessage(owner, tag, LOG_INFO, "Successfully created peppered xml file");
    logMessage(owner, tag, LOG_INFO, "Parsing peppered xml file");
    MfgPageList pages;
    // From here on the status is carried along instead of returned, so that quarn_CleanXmlParser
    // runs on the page list even when building or writing it failed.
    QuarnStatus status = buildPageList(owner, typed, pages);
    if (status != STATUS_SUCCESS) {
        logMessage(owner, tag, LOG_ERROR, "Failed to parse peppered xml file");
    } else {
        logMessage(owner, tag, LOG_INFO, "Successfully parsed peppered xml file");
        logMessage(owner, tag, LOG_INFO, "Creating Binary file using peppered xml file");
        status = quarn_CreateBinaryFile(owner, pages, output);
        if (status != STATUS_SUCCESS) {
            logMessage(owner, tag, LOG_ERROR, "Creating Binary file using peppered xml file **** FAILED ****");
        } else {
            logMessage(owner, tag, LOG_INFO, "Successfully created Binary file using peppered xml");
        }
    }
    logMessage(owner, tag, LOG_INFO, "Cleaning the parsed XML file");
    quarn_CleanXmlParser(pages);
    return status;
}

QuarnStatus gen3_bin2xml(QuarnInstance* owner, const char* templateXml, const char* outputXml, FILE* input) {
    const LogTag& tag = kTagBin2xml;
    if (input == nullptr || outputXml == nullptr || *outputXml == '\0') {
        logMessage(owner, tag, LOG_ERROR, "File Name missing.\n");
        return STATUS_INVALID_ARGUMENT;
    }
    Located files;
    if (QuarnStatus s = locateFiles(owner, tag, templateXml, files); s != STATUS_SUCCESS) {
        logMessage(owner, tag, LOG_ERROR, "Failed to retrieve XML and XSD files");
        // Only two statuses pass through unchanged. A null templateXml, for example, leaves
        // locateFiles as STATUS_INVALID_ARGUMENT and reaches the caller as
        // STATUS_SUPPORT_FILES_NOT_FOUND.
        return s == STATUS_INVALID_XML || s == STATUS_XML_PARSE_FAILED ? s : STATUS_SUPPORT_FILES_NOT_FOUND;
    }
    logMessage(owner, tag, LOG_INFO, "Parsing Xml file");
    XmlDoc user;
    std::unique_ptr<XsdModel> model;
    if (QuarnStatus s = loadUserDocument(owner, tag, files, user, model); s != STATUS_SUCCESS) return s;
    if (!getProductNameFromXmlFile(user.get())) {
        logMessage(owner, tag, LOG_ERROR, "Failed to retrieve product name from Xml file.");
        return STATUS_SCHEMA_VALIDATION_FAILED;
    }
    // This direction also insists on a schema version, which gen3_xml2bin does not check.
    if (!getSchemaVersionFromXmlFile(user.get())) {
        logMessage(owner, tag, LOG_ERROR, "Failed to retrieve schema version from Xml file.");
        return STATUS_SCHEMA_VALIDATION_FAILED;
    }
    // Building the template only reads the user's document; the document
    // itself then receives the values read from the image.
    TemplatePages typed;
    if (QuarnStatus s = buildTemplate(*model, user.get(), typed); s != STATUS_SUCCESS) {
        logMessage(owner, tag, LOG_ERROR, "Failed to create peppered xml");
        return s;
    }
    logMessage(owner, tag, LOG_INFO, "Successfully created peppered xml file");
    std::vector<uint8_t> image;
    // The image is read only once the document, schema and template have proved usable, so earlier
    // failures leave the input stream unread.
    if (QuarnStatus s = readWhole(input, image); s != STATUS_SUCCESS) {
        logMessage(owner, tag, LOG_ERROR, "Reading the binary file **** FAILED ****");
        return s;
    }
    const QuarnStatus status = quarn_CreateOutputXMLFile(owner, user.get(), outputXml, image, typed);
    if (status == STATUS_SUCCESS) {
        logMessage(owner, tag, LOG_INFO, "Successfully created XML file from binary");
    } else {
        logMessage(owner, tag, LOG_ERROR, "Failed to create XML file from binary");
    }
    logMessage(owner, tag, LOG_INFO, "Cleaning the parsed XML file");
    return status;
}
