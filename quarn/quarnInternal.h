// State and helpers shared by the library core's own files; not part of the
// interface the front end or the chip and interface libraries use.
#pragma once

#include <cstdint>
#include <cstdio>

#include "linklist.h"
#include "quarnLog.h"
#include "quarnTypes.h"

// Logger state: a copy of the caller's settings and the open file.
struct LogVars {
    LogSettings settings;
    FILE* file;
};
extern LogVars gLogVars;

// The registry of libraries (LinkedList of LibEntry*, tag 0 static, 1 dynamic).
extern LinkedList* gLibs;

// The library's instances (LinkedList of QuarnInstance*).
extern LinkedList* gQuarnInstanceList;

inline constexpr uint32_t QUARN_FLAG_SETUP_DONE = 0x1;
inline constexpr uint32_t QUARN_FLAG_LIBS_REGISTERED = 0x2;
inline constexpr uint32_t QUARN_FLAG_LIST_CREATED = 0x4;
extern uint32_t gFlags;
extern const uint32_t gFlagsRef;

// Returns the library to its state before the first quarn_open: every
// registration released (loaded libraries unloaded), the instance list
// released and the set-up flags cleared, so that the next quarn_open sets the
// library up again. A run never needs it; it lets tests of the one-time set-up
// and of the registry each start from nothing in one process. Refuses (false)
// while an instance is open, because that instance would point into the
// released registry.
bool quarn_resetLibrary();

// Finds `handle` in the instance list and leaves the list's cursor on it;
// logs the failure and returns nullptr when it is not there.
QuarnInstance* getQuarnInstance(QuarnInstance* handle);

// Releases an instance and everything it holds (region list, chip and
// interface handles, library opens). Returns what the interface close
// returned.
QuarnStatus freeResources(QuarnInstance* instance);

// The library core's own records: module "quarn", stamped.
inline constexpr const char* QUARN_MODULE = "quarn";
void quarn_logEntry(const char* function);
void quarn_logExit(const char* function);

// Logs "Entry" on construction and "Exit" on every way out of an operation.
// This is the core's own scope, not a copy of QuarnOwnerScope: a library
// operation may run before any instance exists (quarn_open) or with a handle
// that is not one (every lookup failure), so it writes straight to the
// core's logger under module "quarn". Chip and interface libraries always
// have an owner and log through its log function with QuarnOwnerScope.
class QuarnOpScope {
public:
    explicit QuarnOpScope(const char* function) : function_(function) { quarn_logEntry(function_); }
    ~QuarnOpScope() { quarn_logExit(function_); }
    QuarnOpScope(const QuarnOpScope&) = delete;
    QuarnOpScope& operator=(const QuarnOpScope&) = delete;

private:
    const char* function_;
};

#define QUARN_LOG_ERROR(function, ...) \
    quarn_messageLog(QUARN_MODULE, function, LOG_CAT_QUARN, LOG_ERROR, 1, __VA_ARGS__)
#define QUARN_LOG_INFO(function, ...) \
    quarn_messageLog(QUARN_MODULE, function, LOG_CAT_QUARN, LOG_INFO, 1, __VA_ARGS__)
