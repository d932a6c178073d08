/*
 * Checks what was typed for a region command against the limits of a region number and of the
 * attached expander. The helpers that test a word only answer yes or no and print nothing, so a
 * caller pairs a failed test with one of the functions that show a message and return a status.
 * The highest-index test and the boot-record test read shared run state, so they belong after the
 * open.
 */
#include "regionCommand.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "messages.h"
#include "run.h"

const char* commandArgument(const CmdEntry& row, uint32_t n) {
    return row.args != nullptr && n < row.argCount ? row.args[n] : nullptr;
}

bool containsNoCase(const char* text, const char* part) {
    const size_t n = std::strlen(part);
    for (const char* p = text; *p != '\0'; ++p)
        if (strncasecmp(p, part, n) == 0) return true;
    return false;
}

bool readRegionNumber(const char* text, uint32_t& value) {
    if (text == nullptr || *text == '\0') return false;
    // strtoul would accept leading blanks and a sign, so "+5" and "-1" are turned away here.
    for (const char* p = text; *p != '\0'; ++p)
        if (*p < '0' || *p > '9') return false;
    errno = 0;
    const unsigned long v = std::strtoul(text, nullptr, 10);
    // 65535 passes and 65536 does not; on false `value` is left as it was.
    if (errno == ERANGE || v > 0xFFFFu) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

QuarnStatus regionNotFound(const char* function) {
    reportError(function, "Region not found.\n");
    printText(" You must specify a region.\n");
    return STATUS_INVALID_COMMAND_LINE;
}

QuarnStatus invalidRegionIndex(const char* function) {
    reportError(function, "Invalid Region Index Provided.\n");
    return STATUS_INVALID_COMMAND_LINE;
}

bool regionIndexBeyondExpander(const char* number, uint32_t regionIndex) {
    return number != nullptr && static_cast<int64_t>(regionIndex) > gSharedVars.maxRegionIndex;
}

QuarnStatus refuseMissingBootRecord(const char* function) {
    if (gClParser.cmdIndex < 0 || gInstance.regionList == nullptr) return STATUS_SUCCESS;
    const CmdEntry& verb = cmdList[gClParser.cmdIndex];
    if (verb.subCmds == nullptr || verb.selected >= verb.subCount) return STATUS_SUCCESS;
    if (std::strcmp(verb.subCmds[verb.selected].name, "rmboot") != 0) return STATUS_SUCCESS;
    for (const Region* r = gInstance.regionList; r != nullptr; r = r->next)
        if (r->regionClass == REGION_BOOT_RECORD) return STATUS_SUCCESS;
    reportError(function, "This expander has no boot-record region.\n");
    return STATUS_INVALID_COMMAND_LINE;
}
