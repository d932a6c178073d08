#include "supportFiles.h"

#include <cstdint>
#include <span>
#include <string_view>

#include "sim/serial/bootstrapImage.h"

namespace sim {
namespace {

struct SupportDocument {
    const char* name;  // file name, as the program looks it up
    const char* text;
};

// The schema and the example document of support/, as the build reads them:
// {"name", R"(...)"} entries.
constexpr SupportDocument kDocuments[] = {
#include "supportDocuments.inc"
};

}  // namespace

bool writeSupportFiles(const std::filesystem::path& dir, std::string& error) {
    if (!serial::writeSupportFiles(dir, error)) return false;
    for (const SupportDocument& d : kDocuments) {
        const std::string_view text = d.text;
        const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        if (!serial::replaceSupportFile(dir / d.name, bytes, error)) return false;
    }
    return true;
}

}  // namespace sim
