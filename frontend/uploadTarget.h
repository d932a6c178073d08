// Where an upload's file goes, and how it gets there without changing what
// the name stands for. The data is always complete in a temporary file
// before the target is touched, so a failed transfer from the expander
// leaves the target as it was; only a failure while the data is written
// into a file (below) can leave that file part new, and then says so. Then:
// - a name that does not exist yet: the temporary is renamed to it;
// - a regular file with one name: the temporary takes its mode and owner
//   and is renamed over it (atomic); when the owner cannot be given (the
//   file belongs to another user), the data is written into it instead;
// - a regular file with more names (hard links): the data is written into
//   it, so every name sees the new content;
// - a symbolic link: what it names is the target, by these rules (the link
//   stays); a link that names nothing is refused;
// - a FIFO or a character device (/dev/stdout, a pipe, a terminal): the data
//   is written through it;
// - a directory, a block device or a socket: refused.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "imageCheck.h"

class UploadTarget {
public:
    // Looks at `name`; nothing (and `why`, a sentence) when it is refused.
    static std::optional<UploadTarget> examine(const std::string& name, std::string& why);

    // An empty temporary file for the data: beside the file it will be
    // renamed over, or in the temporary directory when it is written
    // through.
    std::optional<TempFile> temporary(const char* suffix) const;

    // Puts the complete `data` in place (see above); false and `why` when
    // that failed.
    bool deliver(TempFile& data, std::string& why) const;

private:
    enum class Way { Rename, WriteInto };
    bool writeInto(TempFile& data, std::string& why) const;

    std::string path_;  // symbolic links followed
    Way way_ = Way::Rename;
    bool exists_ = false;
    struct stat info_ {};
};
