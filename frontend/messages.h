// The front end's message function: every line the program prints or logs
// goes through messageLog, which decides between screen and log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quarn/quarnLog.h"

// Module tag of the front end's log records.
inline constexpr const char* MORLET_MODULE = "morlet";

// Destinations.
inline constexpr uint32_t DEST_SCREEN = 0;        // screen unless quiet
inline constexpr uint32_t DEST_SCREEN_ALT = 1;    // the same as 0
inline constexpr uint32_t DEST_SCREEN_ALWAYS = 2; // screen, even in quiet mode
inline constexpr uint32_t DEST_LOG = 3;           // log only (screen too while forceScreen)

// Formats one message and sends it to `destination`. Quiet mode is the
// OPT_QUIET bit of gClParser; the shared block's forceScreen overrides it.
// Data (a file name, a peer's text) is passed as an argument to "%s", never
// as the format.
void messageLog(const char* module, uint32_t level, uint32_t stamp, const char* function,
                uint32_t destination, const char* format, ...)
    __attribute__((format(printf, 6, 7)));

// Shorthands for the conventions every front-end function follows.

// Text on the screen unless quiet.
void showText(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text on the screen always.
void printText(const char* format, ...) __attribute__((format(printf, 1, 2)));
// An INFO / WARN / ERROR record of `function` in the log only, time-stamped.
void logInfo(const char* function, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logWarn(const char* function, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logError(const char* function, const char* format, ...) __attribute__((format(printf, 2, 3)));
// An error reported twice: an ERROR record of `function` in the log and the
// same text on the screen under "main".
void reportError(const char* function, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The error number of the first write to standard output that failed, or 0.
int firstOutputError();

// Text that came from the device (names, VPD text, page text, versions)
// made fit for a terminal: every byte outside printable ASCII (0x20 to 0x7E)
// shows as '.', escape and other control characters and bytes above 0x7E
// alike. A device cannot send the terminal a control sequence this way, and
// the text keeps its width in the tables.
std::string printableText(std::string_view text);
// True for a byte printableText keeps as it is.
bool isPrintableByte(unsigned char byte);

// Writes "Entry.\n" for a function when made and "Exit.\n" when it goes out
// of scope, so every return path leaves its exit record.
class FunctionLog {
public:
    explicit FunctionLog(const char* function);
    ~FunctionLog();
    FunctionLog(const FunctionLog&) = delete;
    FunctionLog& operator=(const FunctionLog&) = delete;

private:
    const char* function_;
};
