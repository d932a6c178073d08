// The readable settings file of an emulated device: one "key = value" per
// line, '#' starts a comment. Keys keep the order they were first set in.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {

class Settings {
public:
    std::optional<std::string> get(std::string_view key) const;
    std::string getOr(std::string_view key, std::string_view fallback) const;
    void set(std::string_view key, std::string_view value);
    bool has(std::string_view key) const { return get(key).has_value(); }
    const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

    // Applies one "key=value" override; false (with `error`) when malformed.
    bool applyOverride(std::string_view text, std::string& error);

    // Typed reads. False with `error` naming the key when the value is there
    // but malformed; a missing key leaves `value` alone and succeeds.
    bool number(std::string_view key, uint64_t& value, std::string& error) const;
    bool flag(std::string_view key, bool& value, std::string& error) const;
    bool ipv4(std::string_view key, std::array<uint8_t, 4>& value, std::string& error) const;
    bool mac(std::string_view key, std::array<uint8_t, 6>& value, std::string& error) const;

    std::string render() const;
    static bool parse(std::string_view text, Settings& out, std::string& error);
    bool save(const std::filesystem::path& file, std::string& error) const;
    static bool load(const std::filesystem::path& file, Settings& out, std::string& error);

private:
    std::vector<std::pair<std::string, std::string>> entries_;
};

// Number text: decimal or 0x-prefixed hexadecimal, fitting 64 bits.
bool parseNumber(std::string_view text, uint64_t& value);

}  // namespace sim
