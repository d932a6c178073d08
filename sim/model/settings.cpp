/*
 * Keeps a device's settings as an ordered list of text pairs and converts them to typed values on
 * demand. Loading reads a file, splits it into lines and feeds each remaining line through the
 * same override path that a single key=value text takes; saving writes the list back in order. The
 * typed reads share one contract: a missing key succeeds and leaves the caller's value alone, so
 * callers preload their default. Parsing builds a separate object and replaces the output only on
 * success.
 */
#include "sim/model/settings.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace sim {

namespace {

// The result is a view into the caller's text and must not outlive it. Carriage returns count as
// blanks, so files with CRLF line ends parse the same way.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Blanks inside a key are refused, so "flash size = 1" fails although the blanks around the key
// were trimmed.
bool validKey(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.'))
            return false;
    }
    return true;
}

}  // namespace

bool parseNumber(std::string_view text, uint64_t& value) {
    text = trim(text);
    int base = 10;
    // The size test leaves a bare "0x" to the decimal branch, where parsing stops at the x and
    // fails.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The whole text must be consumed and fit 64 bits. After a failure value may have changed:
    // "12ab" returns false but leaves 12 behind. Signs are not accepted.
    return ec == std::errc() && end == text.data() + text.size();
}

// Returns a copy, so later changes to the settings do not affect it. The first match is the only
// one, because set never adds a key twice.
std::optional<std::string> Settings::get(std::string_view key) const {
    for (const auto& [k, v] : entries_) {
        if (k == key) return v;
    }
    return std::nullopt;
}

std::string Settings::getOr(std::string_view key, std::string_view fallback) const {
    auto v = get(key);
    return v ? *v : std::string(fallback);
}

void Settings::set(std::string_view key, std::string_view value) {
    for (auto& [k, v] : entries_) {
        if (k == key) {
            // Overwriting in place keeps the key's original position, so a changed setting does
            // not move when the file is written again.
            v = value;
            return;
        }
    }
    entries_.emplace_back(key, value);
}

bool Settings::applyOverride(std::string_view text, std::string& error) {
    // Splits at the first '=', so "a=b=c" gives key "a" and value "b=c". The value may be empty.
    // On failure no setting has been changed.
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) {
        error = "setting \"" + std::string(text) + "\" is not key=value";
        return false;
    }
    const std::string_view key = trim(text.substr(0, eq));
    if (!validKey(key)) {
        error = "setting \"" + std::string(text) + "\" has no valid key";
        return false;
    }
    set(key, trim(text.substr(eq + 1)));
    return true;
}

bool Settings::number(std::string_view key, uint64_t& value, std::string& error) const {
    auto text = get(key);
    if (!text) return true;
    if (!parseNumber(*text, value)) {
        error = "setting " + std::string(key) + " = " + *text + " is not a number";
        return false;
    }
    return true;
}

bool Settings::flag(std::string_view key, bool& value, std::string& error) const {
    auto text = get(key);
    if (!text) return true;
    const std::string& t = *text;
    // The words are matched exactly, in lower case: "Yes" is an error.
    if (t == "yes" || t == "on" || t == "1" || t == "true" || t == "enabled") {
        value = true;
    } else if (t == "no" || t == "off" || t == "0" || t == "false" || t == "disabled") {
        value = false;
    } else {
        error = "setting " + std::string(key) + " = " + t + " is not yes or no";
        return false;
    }
    return true;
}

bool Settings::ipv4(std::string_view key, std::array<uint8_t, 4>& value, std::string& error) const {
    auto text = get(key);
    if (!text) return true;
    std::array<uint8_t, 4> out{};
    std::string_view rest = *text;
    for (int i = 0; i < 4; ++i) {
        const auto dot = rest.find('.');
        // The last part takes all remaining text, so a fifth number in "1.2.3.4.5" leaves ".5"
        // unconsumed and is rejected.
        std::string_view part = i < 3 ? rest.substr(0, dot) : rest;
        unsigned n = 0;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
        // A missing dot has to be caught here, before remove_prefix uses its position. Numbers are
        // decimal even with leading zeros: "010" is 10.
        if (part.empty() || ec != std::errc() || end != part.data() + part.size() || n > 255 ||
            (i < 3 && dot == std::string_view::npos)) {
            error = "setting " + std::string(key) + " = " + *text + " is not an IPv4 address";
            return false;
        }
        out[i] = static_cast<uint8_t>(n);
        if (i < 3) rest.remove_prefix(dot + 1);
    }
    // Copied only once all four parts are valid, so a bad address leaves the caller's default
    // whole.
    value = out;
    return true;
}

bool Settings::mac(std::string_view key, std::array<uint8_t, 6>& value, std::string& error) const {
    auto text = get(key);
    if (!text) return true;
    std::array<uint8_t, 6> out{};
    const std::string& t = *text;
    // Six pairs of digits and five separators make 17 characters. Checking this first keeps the
    // fixed offsets below inside the string.
    bool ok = t.size() == 17;
    for (int i = 0; ok && i < 6; ++i) {
        unsigned n = 0;
        auto [end, ec] = std::from_chars(t.data() + 3 * i, t.data() + 3 * i + 2, n, 16);
        // Pair i starts at 3 * i, so pair 2 is characters 6 and 7 with its colon at 8. Requiring
        // the parse to end after two characters rejects "a:" as a pair; the last pair has no colon
        // to check.
        ok = ec == std::errc() && end == t.data() + 3 * i + 2 && (i == 5 || t[3 * i + 2] == ':');
        out[i] = static_cast<uint8_t>(n);
    }
    if (!ok) {
        error = "setting " + std::string(key) + " = " + t + " is not a MAC address (xx:xx:xx:xx:xx:xx)";
        return false;
    }
    value = out;
    return true;
}

std::string Settings::render() const {
    // The heading starts with '#', so parse skips it and a saved file reads back without an extra
    // entry.
    std::string out = "# Emulated device: edit while the emulator is not running.\n";
    for (const auto& [k, v] : entries_) out += k + " = " + v + "\n";
    return out;
}

bool Settings::parse(std::string_view text, Settings& out, std::string& error) {
    Settings s;
    int lineNo = 0;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        // Counted before blank and comment lines are skipped, so the number in an error matches
        // the line in an editor.
        ++lineNo;
        // A '#' anywhere ends the line, also within a value: "a = 1 # note" sets a to 1.
        if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        line = trim(line);
        if (line.empty()) continue;
        std::string why;
        // A key that appears twice keeps its first position and takes its last value.
        if (!s.applyOverride(line, why)) {
            error = "line " + std::to_string(lineNo) + ": " + why;
            return false;
        }
    }
    out = std::move(s);
    return true;
}

bool Settings::save(const std::filesystem::path& file, std::string& error) const {
    std::ofstream f(file, std::ios::trunc);
    f << render();
    // Written data may still sit in the stream's buffer, so it is flushed before the test. Stream
    // errors stick, so this one test covers open, write and flush.
    f.flush();
    if (!f) {
        error = "cannot write " + file.string();
        return false;
    }
    return true;
}

bool Settings::load(const std::filesystem::path& file, Settings& out, std::string& error) {
    std::ifstream f(file);
    if (!f) {
        error = "cannot read " + file.string();
        return false;
    }
    std::stringstream buffer;
    buffer << f.rdbuf();
    std::string why;
    if (!parse(buffer.str(), out, why)) {
        error = file.string() + ": " + why;
        return false;
    }
    return true;
}

}  // namespace sim
