// The operation log: one file per process, one line per record, flushed at
// once so that the records before a crash survive it.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "osal/osalTime.h"
#include "quarnInternal.h"

// Records pass through a filter, are assembled in a string and go to the single stream held in
// gLogVars. quarn_initLogger opens that stream and stores the masks the filter reads;
// quarn_closeLogger takes it away again. Before the first and after the second, the file pointer
// is null and records are silently dropped, so callers may log at any time.
LogVars gLogVars{};

namespace {

// Expects exactly one level bit. A combination or an unknown value gives nullptr, and the record
// is then written without a level word.
const char* levelWord(uint32_t level) {
    switch (level) {
    case LOG_ERROR: return "ERROR";
    case LOG_WARN: return "WARN";
    case LOG_INFO: return "INFO";
    default: return nullptr;
    }
}

// Each bit set in category and level must also be set in its mask. An entry record of the core has
// category 0x4 | 0x1 = 0x5, so a unitMask of 0x4 drops it yet keeps the core's ordinary messages.
// The null test also guards writeRecord, which uses the file unchecked.
bool recordWanted(uint32_t category, uint32_t level) {
    if (gLogVars.file == nullptr) return false;
    if ((category & ~gLogVars.settings.unitMask) != 0) return false;
    return (level & ~static_cast<uint32_t>(gLogVars.settings.levelMask)) == 0;
}

void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* format, ...) {
    char buf[64];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had, which can exceed the buffer. The
    // clamp to 63 keeps append within what was really written.
    if (n > 0) out.append(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
}

// Builds and writes one record; `text` is the formatted message or nullptr.
void writeRecord(const char* module, const char* function, uint32_t category, uint32_t level,
                 uint32_t stamp, const char* text) {
    std::string record;
    // Without a function name the line carries the bare text: no time, level or module.
    if (function != nullptr) {
        if (stamp == 1) {
            const std::tm t = osal_localTime();
            // tm_mon counts from 0 and tm_year from 1900, so 7 March 2025 (2, 7, 125) prints as
            // "3/7/25".
            appendf(record, "%d/%d/%02d ", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900 - 2000);
            appendf(record, "%02d:%02d:%02d : ", t.tm_hour, t.tm_min, t.tm_sec);
        }
        if (const char* word = levelWord(level)) {
            record += word;
            record += " : ";
        }
        if (module != nullptr && module[0] != '\0') {
            record += module;
            record += "::";
        }
        record += function;
        record += " : ";
    }
    if (text != nullptr) {
        record += text;
    } else if (category & LOG_ENTRY) {
        record += "Entry";
    } else if (category & LOG_EXIT) {
        record += "Exit";
    }
    // The line end is added here, so a message that brings its own leaves a blank line after it.
    record += '\n';
    // Write errors on the log are ignored: the operation goes on without it.
    std::fwrite(record.data(), 1, record.size(), gLogVars.file);
    std::fflush(gLogVars.file);
}

}  // namespace

QuarnStatus quarn_initLogger(const LogSettings* settings) {
    if (settings == nullptr) return STATUS_FAILURE;
    // The length is bounded because the array may be filled to its last byte with no terminating
    // null.
    const std::string name(settings->fileName, strnlen(settings->fileName, sizeof settings->fileName));
    FILE* file = name.empty() ? nullptr : std::fopen(name.c_str(), settings->truncate ? "wb" : "a");
    if (file == nullptr) {
        std::fputs("ERROR: Log file creation failed.\n", stdout);
        std::fflush(stdout);
        return STATUS_LOG_CREATION_FAILED;
    }
    // A second log replaces the first; the first is closed rather than leaked.
    if (gLogVars.file != nullptr) std::fclose(gLogVars.file);
    // Settings are replaced only once the new file is open, so a failed call leaves the previous
    // log running with its own masks.
    gLogVars.settings = *settings;
    quarn_copyText(gLogVars.settings.fileName, name.c_str());
    gLogVars.file = file;
    return STATUS_SUCCESS;
}

void quarn_messageLog(const char* module, const char* function, uint32_t category, uint32_t level,
                      uint32_t stamp, const char* format, ...) {
    if (!recordWanted(category, level)) return;
    if (format == nullptr) {
        writeRecord(module, function, category, level, stamp, nullptr);
        return;
    }
    char text[LOG_MESSAGE_MAX + 1];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // After a formatting error the buffer's content cannot be relied on, so the record goes out
    // with its prefix and no text.
    if (n < 0) text[0] = '\0';
    writeRecord(module, function, category, level, stamp, text);
}

// Entry records count as LOG_INFO, so they need that level in the mask as well as both category
// bits.
void quarn_logEntry(const char* function) {
    if (recordWanted(LOG_CAT_QUARN | LOG_ENTRY, LOG_INFO))
        writeRecord(QUARN_MODULE, function, LOG_CAT_QUARN | LOG_ENTRY, LOG_INFO, 1, nullptr);
}

void quarn_logExit(const char* function) {
    if (recordWanted(LOG_CAT_QUARN | LOG_EXIT, LOG_INFO))
        writeRecord(QUARN_MODULE, function, LOG_CAT_QUARN | LOG_EXIT, LOG_INFO, 1, nullptr);
}

QuarnStatus quarn_closeLogger() {
    if (gLogVars.file == nullptr) return STATUS_FAILURE;
    // Report a failure while the stream can still take the record; a stream
    // is never touched after fclose, whatever fclose returned.
    const bool flushed = std::fflush(gLogVars.file) == 0;
    if (!flushed) {
        quarn_messageLog(QUARN_MODULE, "quarn_closeLogger", LOG_CAT_QUARN, LOG_ERROR, 1,
                         "Unable to close Log file [%s]\n", gLogVars.settings.fileName);
    }
    FILE* file = gLogVars.file;
    // Cleared before fclose so that a record arriving from here on is dropped by the filter. A
    // second close finds null and returns STATUS_FAILURE.
    gLogVars.file = nullptr;
    const bool closed = std::fclose(file) == 0;
    return flushed && closed ? STATUS_SUCCESS : STATUS_FAILURE;
}
