// Status codes returned by every library operation, chip slot and interface
// slot, plus the front end's own codes above 4096.
#pragma once

#include <cstdint>

using QuarnStatus = uint32_t;

// The only value callSlot treats as success; anything else is logged as a failure. Slots in the
// chip and interface libraries return these same numbers, so existing values must not be
// renumbered on one side alone.
inline constexpr QuarnStatus STATUS_SUCCESS = 0;
// Failure without a stated cause. quarn_readManufacturingPage folds every slot error into it, and
// it has no message text.
inline constexpr QuarnStatus STATUS_FAILURE = 1;
// What most forwarding operations return when the loaded library does not fill the requested slot.
inline constexpr QuarnStatus STATUS_NOT_APPLICABLE = 2;
inline constexpr QuarnStatus STATUS_NOT_SUPPORTED_ON_INTERFACE = 3;
inline constexpr QuarnStatus STATUS_INVALID_HANDLE = 4;
// Some operations also use this for a null handle: quarn_downloadRamdebug returns 5 for null but 4
// for a handle it cannot find.
inline constexpr QuarnStatus STATUS_INVALID_ARGUMENT = 5;
inline constexpr QuarnStatus STATUS_NO_MEMORY = 6;
inline constexpr QuarnStatus STATUS_NOT_INITIALIZED = 7;
// From here to 17 the codes come in pairs, even for the interface library (IAL) and odd for the
// chip library (HAL): 8 and 9 for loading, 16 and 17 for incompatibility.
inline constexpr QuarnStatus STATUS_IAL_LOAD_FAILED = 8;
inline constexpr QuarnStatus STATUS_HAL_LOAD_FAILED = 9;
inline constexpr QuarnStatus STATUS_IAL_MAP_FAILED = 10;
inline constexpr QuarnStatus STATUS_HAL_MAP_FAILED = 11;
inline constexpr QuarnStatus STATUS_IAL_OPEN_FAILED = 12;
inline constexpr QuarnStatus STATUS_HAL_OPEN_FAILED = 13;
inline constexpr QuarnStatus STATUS_IAL_VERSION_FAILED = 14;
inline constexpr QuarnStatus STATUS_HAL_VERSION_FAILED = 15;
inline constexpr QuarnStatus STATUS_IAL_INCOMPATIBLE = 16;
inline constexpr QuarnStatus STATUS_HAL_INCOMPATIBLE = 17;
// Breaks the pairing: one code covers both libraries, so it does not tell which of them failed.
inline constexpr QuarnStatus STATUS_API_FAILED = 18;
inline constexpr QuarnStatus STATUS_INVALID_EXPANDER_TYPE = 19;
inline constexpr QuarnStatus STATUS_OPEN_UNKNOWN_ERROR = 20;
inline constexpr QuarnStatus STATUS_NO_SUCH_INTERFACE = 21;
inline constexpr QuarnStatus STATUS_PERMISSION_DENIED = 22;
inline constexpr QuarnStatus STATUS_CONNECTION_PARAMS_FAILED = 23;
inline constexpr QuarnStatus STATUS_WRITE_FAILED = 24;
inline constexpr QuarnStatus STATUS_READ_FAILED = 25;
inline constexpr QuarnStatus STATUS_DYNAMIC_REGIONS_FAILED = 26;
// This code and the next have no text, so quarn_statusMessage returns nullptr and the caller must
// handle them itself.
inline constexpr QuarnStatus STATUS_LOW_LEVEL_FLASH_REQUIRED = 27;
inline constexpr QuarnStatus STATUS_LOW_LEVEL_FLASH_ARM_STOP_REQUIRED = 28;
inline constexpr QuarnStatus STATUS_UNSUPPORTED_ON_EXPANDER = 29;
inline constexpr QuarnStatus STATUS_NO_ATTACHED_DEVICE = 30;
inline constexpr QuarnStatus STATUS_ROUTING_NOT_CONFIGURED = 31;
inline constexpr QuarnStatus STATUS_NO_VALID_FIRMWARE = 32;
// Codes 33 to 35 have no message text either.
inline constexpr QuarnStatus STATUS_REGION_NOT_FOUND = 33;
inline constexpr QuarnStatus STATUS_EXPANDER_LIST_UNAVAILABLE = 34;
inline constexpr QuarnStatus STATUS_SEEPROM_REGION = 35;
inline constexpr QuarnStatus STATUS_SCHEMA_VALIDATION_FAILED = 36;
inline constexpr QuarnStatus STATUS_INVALID_PAGE_ID = 37;
inline constexpr QuarnStatus STATUS_DUPLICATE_PAGE_ID = 38;
inline constexpr QuarnStatus STATUS_OFFSET_VALIDATION_FAILED = 39;
inline constexpr QuarnStatus STATUS_INVALID_XML = 40;
inline constexpr QuarnStatus STATUS_XML_PARSE_FAILED = 41;
inline constexpr QuarnStatus STATUS_REGION_BLANK = 42;
inline constexpr QuarnStatus STATUS_DATA_EXCEEDS_REGION = 43;
inline constexpr QuarnStatus STATUS_DATA_EXCEEDS_FLASH = 44;
inline constexpr QuarnStatus STATUS_INVALID_PHY_ID = 45;
inline constexpr QuarnStatus STATUS_ZONING_NOT_ENABLED = 46;
inline constexpr QuarnStatus STATUS_ROUTE_TABLE_NOT_ENABLED = 47;
inline constexpr QuarnStatus STATUS_PHY_NOT_TABLE_ROUTED = 48;
// 49 is followed by 51; no constant here has the value 50. Neither of these two neighbours has a
// text.
inline constexpr QuarnStatus STATUS_INVALID_QUERY_ATTRIBUTE = 49;
inline constexpr QuarnStatus STATUS_DEVICE_NOT_ATTACHED = 51;
inline constexpr QuarnStatus STATUS_SUPPORT_PATH_UNDEFINED = 52;
inline constexpr QuarnStatus STATUS_SUPPORT_FILES_NOT_FOUND = 53;
// Codes 54 to 57 have no message text, though 53 before them and 58 after them do.
inline constexpr QuarnStatus STATUS_NO_UNIT_PAGE = 54;
inline constexpr QuarnStatus STATUS_NO_NON_UNIT_PAGE = 55;
inline constexpr QuarnStatus STATUS_RESET_REQUIRED = 56;
inline constexpr QuarnStatus STATUS_BAUD_CHANGE_REQUIRED = 57;
inline constexpr QuarnStatus STATUS_SUPPORT_PATH_TOO_LONG = 58;
// From here to 62 there is again no message text.
inline constexpr QuarnStatus STATUS_LOG_CREATION_FAILED = 59;
inline constexpr QuarnStatus STATUS_XML_FILE_NOT_FOUND = 60;
inline constexpr QuarnStatus STATUS_XSD_FILE_NOT_FOUND = 61;
inline constexpr QuarnStatus STATUS_NO_RESPONSE = 62;

// Front-end codes.
inline constexpr QuarnStatus STATUS_HELP_TOPIC_SHOWN = 4132;
// The front-end codes run without gaps from 4132 to 4137, far above the library's highest, 62, so
// the two ranges can share one type without colliding.
inline constexpr QuarnStatus STATUS_COMMAND_MISSING = 4133;
inline constexpr QuarnStatus STATUS_INVALID_COMMAND_LINE = 4134;
inline constexpr QuarnStatus STATUS_USER_DECLINED = 4135;
inline constexpr QuarnStatus STATUS_FILE_OPEN_FAILED = 4136;
// Last front-end code. Like the others in this group it has no case in quarn_statusMessage, so
// whoever returns it must also explain it to the operator.
inline constexpr QuarnStatus STATUS_FIRMWARE_NOT_ACTIVE = 4137;

// The text displayQuarnStatus prints for a code, or nullptr for a code that
// has none. The texts are the operator-visible wording and are kept exactly.
const char* quarn_statusMessage(QuarnStatus code);
