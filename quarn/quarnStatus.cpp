/*
 * Turns a status code into its fixed operator text with a single switch. It keeps no state, and a
 * code without a text yields nullptr, which the caller has to handle. Most texts bring their own
 * line end, but not all, so printing code cannot assume that one is there.
 */
#include "quarnStatus.h"

// The result points to a string literal: it stays valid for the whole run and must not be freed or
// changed. QuarnStatus is a plain integer, not an enum, so the compiler does not warn when a new
// code has no case here.
const char* quarn_statusMessage(QuarnStatus code) {
    switch (code) {
    // Cases start at 2. STATUS_SUCCESS (0) and STATUS_FAILURE (1) have no text and take the
    // default.
    case STATUS_NOT_APPLICABLE: return "Function is not applicable.\n";
    case STATUS_NOT_SUPPORTED_ON_INTERFACE: return "Function is not supported via present interface.\n";
    case STATUS_INVALID_HANDLE: return "Invalid handle.\n";
    case STATUS_INVALID_ARGUMENT: return "Invalid argument.\n";
    case STATUS_NO_MEMORY: return "Failed allocating memory.\n";
    case STATUS_NOT_INITIALIZED: return "Library is not initialized properly.\n";
    case STATUS_IAL_LOAD_FAILED: return "Failed loading IAL library.\n";
    case STATUS_HAL_LOAD_FAILED: return "Failed loading HAL library.\n";
    case STATUS_IAL_MAP_FAILED: return "Failed mapping IAL vectors.\n";
    case STATUS_HAL_MAP_FAILED: return "Failed mapping HAL vectors.\n";
    case STATUS_IAL_OPEN_FAILED: return "Failed instantiating IAL.\n";
    case STATUS_HAL_OPEN_FAILED: return "Failed instantiating HAL.\n";
    case STATUS_IAL_VERSION_FAILED: return "Failed retrieving IAL version.\n";
    case STATUS_HAL_VERSION_FAILED: return "Failed retrieving HAL version.\n";
    case STATUS_IAL_INCOMPATIBLE: return "Incompatible IAL library.\n";
    case STATUS_HAL_INCOMPATIBLE: return "Incompatible HAL library.\n";
    case STATUS_API_FAILED: return "IAL or HAL API failed.\n";
    case STATUS_INVALID_EXPANDER_TYPE: return "Invalid expander type.\n";
    case STATUS_OPEN_UNKNOWN_ERROR: return "Unknown error while opening the interface.\n";
    case STATUS_NO_SUCH_INTERFACE: return "Interface does not exists.\n";
    case STATUS_PERMISSION_DENIED: return "Interface permission denied.\n";
    // This text tells the operator that the open itself worked, which sets it apart from codes 20
    // to 22, where the interface could not be opened.
    case STATUS_CONNECTION_PARAMS_FAILED:
        return "Interface was opened, but failed while setting the connection parameters.\n";
    case STATUS_WRITE_FAILED: return "Failed writing to interface.\n";
    case STATUS_READ_FAILED: return "Failed reading from interface.\n";
    case STATUS_DYNAMIC_REGIONS_FAILED: return "Failed loading dynamic regions.\n";
    // Codes 27 and 28 are left out between this case and the one before, so they give nullptr.
    case STATUS_UNSUPPORTED_ON_EXPANDER: return "Command unsupported on attached expander.\n";
    case STATUS_NO_ATTACHED_DEVICE: return "No attached device found.\n";
    case STATUS_ROUTING_NOT_CONFIGURED: return "Routing not configured .\n";
    case STATUS_NO_VALID_FIRMWARE: return "Region does not contain a valid firmware image.\n";
    case STATUS_SCHEMA_VALIDATION_FAILED: return "The XML file failed Schema validation.\n";
    case STATUS_INVALID_PAGE_ID: return "Invalid Page Id in XML File.\n";
    case STATUS_DUPLICATE_PAGE_ID: return "Duplicate Page Id in XML File.\n";
    case STATUS_OFFSET_VALIDATION_FAILED: return "Offset validation failed for the XML document.\n";
    case STATUS_INVALID_XML: return "Invalid XML file.\n";
    case STATUS_XML_PARSE_FAILED: return "LIBXML2 failed to parse the XML file.\n";
    case STATUS_REGION_BLANK: return "Flash region is blank.\n";
    // Two separate limits: data can fit the flash as a whole and still be too large for its
    // region.
    case STATUS_DATA_EXCEEDS_REGION: return "Data Size larger than Region Size.\n";
    case STATUS_DATA_EXCEEDS_FLASH: return "Data Size larger than Flash Size.\n";
    case STATUS_INVALID_PHY_ID: return "Invalid Phy ID.\n";
    case STATUS_ZONING_NOT_ENABLED: return "Zoning Not Enabled on Expander.\n";
    case STATUS_ROUTE_TABLE_NOT_ENABLED: return "Route Table Not Enabled on Expander.\n";
    case STATUS_PHY_NOT_TABLE_ROUTED: return "Routing Attribute of the Phy is Not Table.\n";
    case STATUS_SUPPORT_PATH_UNDEFINED: return "Environmental variable QUARN_SUPPORT_FILES is not defined";
    case STATUS_SUPPORT_FILES_NOT_FOUND:
        // The compiler joins the two literals into one string. The space after "env" at the end of
        // the first keeps the words apart; without it the text would read "envvariable".
        return "Not able to find the support files (*.fw, *.xsd, *.xml) under QUARN_SUPPORT_FILES env "
               "variable and current directory.\n";
    case STATUS_SUPPORT_PATH_TOO_LONG: return "Env path + support file name lenght is greather than 512 Bytes";
    // Reached by 0, 1, 33, the front-end codes and any unknown number. The caller must test for
    // nullptr before printing, since passing it to %s is undefined.
    default: return nullptr;
    }
}
