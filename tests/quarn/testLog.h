// Opens the operation log into a temporary file for the length of a test, so
// that a test can check the records an operation wrote.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "quarn/quarnLog.h"
#include "quarn/quarnTypes.h"

class ScopedTestLog {
public:
    ScopedTestLog() {
        path_ = std::filesystem::temp_directory_path() /
                ("quarn-test-" + std::to_string(getpid()) + "-" + std::to_string(sSerial++) + ".log");
        LogSettings s{};
        quarn_copyText(s.fileName, path_.c_str());
        s.truncate = 1;
        s.unitMask = 0xFFFFFFFF;
        s.levelMask = 0xFF;
        ok_ = quarn_initLogger(&s) == STATUS_SUCCESS;
    }
    ~ScopedTestLog() {
        quarn_closeLogger();
        std::filesystem::remove(path_);
    }
    ScopedTestLog(const ScopedTestLog&) = delete;
    ScopedTestLog& operator=(const ScopedTestLog&) = delete;

    bool ok() const { return ok_; }
    std::string text() const {
        std::ifstream in(path_);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool has(const std::string& fragment) const { return text().find(fragment) != std::string::npos; }

private:
    static inline int sSerial = 0;
    std::filesystem::path path_;
    bool ok_ = false;
};
