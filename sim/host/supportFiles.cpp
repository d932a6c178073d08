#include "supportFiles.h"

#include <cstring>
#include <fstream>
#include <system_error>

#include "sim/serial/bootstrapImage.h"

namespace sim {
namespace {

// Generated from support/ by the build: {"name", R"(...)"} entries.
constexpr SupportDocument kDocuments[] = {
#include "supportDocuments.inc"
};

bool replaceFile(const std::filesystem::path& file, const char* text, std::string& error) {
    const std::filesystem::path temp = file.string() + ".tmp";
    std::error_code ec;
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(text, static_cast<std::streamsize>(std::strlen(text)));
        out.close();
        if (!out) {
            error = "cannot write " + temp.string();
            std::filesystem::remove(temp, ec);
            return false;
        }
    }
    std::filesystem::rename(temp, file, ec);
    if (ec) {
        error = "cannot write " + file.string() + ": " + ec.message();
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}

}  // namespace

std::span<const SupportDocument> supportDocuments() { return kDocuments; }

bool writeSupportFiles(const std::filesystem::path& dir, std::string& error) {
    if (!serial::writeSupportFiles(dir, error)) return false;
    for (const SupportDocument& d : kDocuments)
        if (!replaceFile(dir / d.name, d.text, error)) return false;
    return true;
}

}  // namespace sim
