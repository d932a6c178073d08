// Support files (bootstrap images, schemas) found through the directory that
// QUARN_SUPPORT_FILES names.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quarn.h"
#include "quarnInternal.h"

namespace {

constexpr const char* kFn = "quarn_retrieveFileFromEnv";

// A regular file that this process may read.
bool readableFile(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return false;
    struct stat st{};
    const bool regular = fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode);
    std::fclose(file);
    return regular;
}

}  // namespace

QuarnStatus quarn_retrieveFileFromEnv(const char* fileName, char* path, size_t pathSize) {
    QuarnOpScope scope(kFn);
    if (path == nullptr || pathSize == 0) {
        QUARN_LOG_ERROR(kFn, "Invalid Arguments **** FAILED ****");
        return STATUS_INVALID_ARGUMENT;
    }
    // Only a bare file name is looked up: anything naming a directory or a
    // drive would let the name leave the support directory.
    if (fileName == nullptr || fileName[0] == '\0' || std::strpbrk(fileName, ":\\/") != nullptr) {
        QUARN_LOG_ERROR(kFn, "File not found at specified location");
        return STATUS_SUPPORT_FILES_NOT_FOUND;
    }
    const char* dir = std::getenv("QUARN_SUPPORT_FILES");
    if (dir == nullptr || dir[0] == '\0') {
        QUARN_LOG_ERROR(kFn, "QUARN_SUPPORT_FILES Environmental variable is not populated **** FAILED ****");
        return STATUS_SUPPORT_PATH_UNDEFINED;
    }
    std::string full(dir);
    if (full.back() != '/' && full.back() != '\\') full += '/';
    full += fileName;

    if (!readableFile(full)) {
        QUARN_LOG_ERROR(kFn, "File not found at QUARN_SUPPORT_FILES environmental variable location.");
        return STATUS_SUPPORT_FILES_NOT_FOUND;
    }
    if (full.size() >= pathSize) {
        QUARN_LOG_ERROR(kFn, "Support file path of %zu bytes does not fit %zu bytes **** FAILED ****",
                        full.size() + 1, pathSize);
        return STATUS_SUPPORT_PATH_TOO_LONG;
    }
    std::memcpy(path, full.c_str(), full.size() + 1);
    return STATUS_SUCCESS;
}
