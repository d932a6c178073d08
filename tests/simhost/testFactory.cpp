// The device factory of the transport tests' runner: profiles "test" (an
// enclosure with buffers) and "disk", kept in a state directory as one
// settings line with the SAS address.
#include <fstream>
#include <memory>

#include "sim/deviceFactory.h"
#include "testDevices.h"

namespace sim {

std::vector<std::string> profileNames() { return {"test", "disk"}; }

bool createDeviceState(const std::filesystem::path& dir, const std::string& profile,
                       const std::vector<std::string>& overrides, std::string& error) {
    if (profile != "test" && profile != "disk") {
        error = "unknown profile \"" + profile + "\"";
        return false;
    }
    std::string sas = "0x5000000000000100";
    for (const std::string& o : overrides) {
        if (o.rfind("sas=", 0) == 0) {
            sas = o.substr(4);
        } else {
            error = "unknown setting \"" + o + "\"";
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::ofstream out(dir / "settings");
    out << profile << " " << sas << "\n";
    if (!out) {
        error = "cannot write " + (dir / "settings").string();
        return false;
    }
    return true;
}

std::unique_ptr<ScsiTarget> loadDevice(const std::filesystem::path& dir, std::string& error) {
    std::ifstream in(dir / "settings");
    std::string profile;
    std::string sas;
    if (!(in >> profile >> sas)) {
        error = "no device in " + dir.string();
        return nullptr;
    }
    if (profile == "disk") return std::make_unique<simtest::TestDisk>();
    return std::make_unique<simtest::TestEnclosure>(std::stoull(sas, nullptr, 0));
}

}  // namespace sim
