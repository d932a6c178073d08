// Screen and log output of the front end.
#include "messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "clparser.h"
#include "quarn/quarnTypes.h"

namespace {

// Turns printf-style calls into finished text and routes it to the screen, the log or both. The
// variadic functions format their arguments through formatText and hand the result to deliver,
// which chooses the output from the destination, the quiet flag and forceScreen. Screen text
// passes through toScreen, which keeps the first write error for firstOutputError to report later.
std::string formatText(const char* format, va_list args) {
    std::string text;
    if (format == nullptr) return text;
    va_list copy;
    // The first pass consumes this copy, leaving args unread for a second pass; a va_list cannot
    // be walked twice.
    va_copy(copy, args);
    char small[256];
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return text;
    // vsnprintf returns the full length without the NUL: 255 characters fit in small, while 256
    // take the second pass into a 257-byte string that is then trimmed to 256.
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    text.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(n));
    return text;
}

bool quiet() { return (gClParser.flags & OPT_QUIET) != 0; }
bool forced() { return gSharedVars.forceScreen == 1; }

// The error of the first write to standard output that failed, 0 while
// every write succeeded.
int sOutputErrno = 0;

void toScreen(const std::string& text) {
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    // Flushing after each message brings a write error to light at once, so a loop that polls
    // firstOutputError can stop early. A later error never replaces the first, and EIO stands in
    // when errno was left at 0, because 0 means no failure.
    if ((!written || std::fflush(stdout) != 0) && sOutputErrno == 0) sOutputErrno = errno != 0 ? errno : EIO;
}

void deliver(const char* module, uint32_t level, uint32_t stamp, const char* function,
             uint32_t destination, const std::string& text) {
    switch (destination) {
    case DEST_SCREEN:
    case DEST_SCREEN_ALT:
        if (!quiet() || forced()) toScreen(text);
        break;
    case DEST_SCREEN_ALWAYS:
        toScreen(text);
        break;
    case DEST_LOG:
        // Quiet is not consulted here: with forceScreen set, log text reaches the screen even in
        // quiet mode.
        if (forced()) toScreen(text);
        // The logger cuts the text at its own limit; the text is data here.
        quarn_messageLog(module, function, LOG_CAT_FRONTEND, level, stamp, "%s", text.c_str());
        break;
    default:
        break;
    }
}

}  // namespace

void messageLog(const char* module, uint32_t level, uint32_t stamp, const char* function,
                uint32_t destination, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = formatText(format, args);
    va_end(args);
    deliver(module, level, stamp, function, destination, text);
}

// A macro because va_start must run inside the variadic function itself; it relies on that
// function's last named parameter being called format.
#define FORWARD(level, stamp, function, destination)                                       \
    do {                                                                                   \
        va_list args;                                                                      \
        va_start(args, format);                                                            \
        const std::string text = formatText(format, args);                                 \
        va_end(args);                                                                      \
        deliver(MORLET_MODULE, level, stamp, function, destination, text);                 \
    } while (0)

void showText(const char* format, ...) { FORWARD(LOG_INFO, 0, "main", DEST_SCREEN); }
void printText(const char* format, ...) { FORWARD(LOG_INFO, 0, "main", DEST_SCREEN_ALWAYS); }
void logInfo(const char* function, const char* format, ...) { FORWARD(LOG_INFO, 1, function, DEST_LOG); }
void logWarn(const char* function, const char* format, ...) { FORWARD(LOG_WARN, 1, function, DEST_LOG); }
void logError(const char* function, const char* format, ...) { FORWARD(LOG_ERROR, 1, function, DEST_LOG); }

void reportError(const char* function, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = formatText(format, args);
    va_end(args);
    deliver(MORLET_MODULE, LOG_ERROR, 1, function, DEST_LOG, text);
    deliver(MORLET_MODULE, LOG_ERROR, 0, "main", DEST_SCREEN_ALWAYS, text);
}

#undef FORWARD

int firstOutputError() { return sOutputErrno; }

bool isPrintableByte(unsigned char byte) { return byte >= 0x20 && byte <= 0x7E; }

std::string printableText(std::string_view text) {
    std::string shown(text);
    for (char& c : shown)
        if (!isPrintableByte(static_cast<unsigned char>(c))) c = '.';
    return shown;
}

// Keeps the pointer, not a copy: the name must outlive the object, as a string literal does,
// because the destructor logs it again.
FunctionLog::FunctionLog(const char* function) : function_(function) {
    messageLog(MORLET_MODULE, LOG_INFO, 1, function_, DEST_LOG, "Entry.\n");
}

FunctionLog::~FunctionLog() { messageLog(MORLET_MODULE, LOG_INFO, 1, function_, DEST_LOG, "Exit.\n"); }
