/*
 * Turns fault text into rules and back, and decides for one device which commands and written
 * bytes the rules hit. Parsed rules are handed to a FaultInjector, whose next picks a fault per
 * command, while writeAllowance and flipBytes work on positions in the stream of written bytes and
 * deniesOpen concerns opening the node. The injector never looks at a rule's sg, so the caller
 * must add only the rules meant for its device. Its counters advance with next and writeAllowance,
 * so each should be called once per command or write.
 */
#include "faults.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>

namespace sim {
namespace {

// Base 0 means decimal unless 0x leads; an explicit base takes bare digits only, so "0x5" fails in
// base 16. The whole text must be consumed and the value must not exceed max. On failure out keeps
// its old value.
bool parseNumber(std::string_view text, uint64_t max, uint64_t& out, int base = 0) {
    if (base == 0) {
        base = 10;
        if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
            text.remove_prefix(2);
            base = 16;
        }
    }
    if (text.empty()) return false;
    uint64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
    if (ec != std::errc() || end != text.data() + text.size() || v > max) return false;
    out = v;
    return true;
}

bool parseSense(std::string_view text, FaultRule& out) {
    uint64_t parts[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        const size_t slash = text.find('/');
        const std::string_view field = i < 2 ? text.substr(0, slash) : text;
        // The first two fields must end at a slash and the last may not contain one, so both
        // "5/24" and "5/24/00/1" are refused. "5/24/00" gives key 5, ASC 0x24 and ASCQ 0.
        if ((i < 2 && slash == std::string_view::npos) || (i == 2 && text.find('/') != std::string_view::npos))
            return false;
        if (!parseNumber(field, i == 0 ? 0xF : 0xFF, parts[i], 16)) return false;
        if (i < 2) text.remove_prefix(slash + 1);
    }
    out.senseKey = static_cast<uint8_t>(parts[0]);
    out.asc = static_cast<uint8_t>(parts[1]);
    out.ascq = static_cast<uint8_t>(parts[2]);
    return true;
}

const char* kindName(FaultKind k) {
    switch (k) {
    case FaultKind::UnitAttention: return "ua";
    case FaultKind::Sense: return "sense";
    case FaultKind::NoSense: return "nosense";
    case FaultKind::Timeout: return "timeout";
    case FaultKind::Short: return "short";
    case FaultKind::Eio: return "eio";
    case FaultKind::Gone: return "gone";
    case FaultKind::Denied: return "denied";
    case FaultKind::PowerCut: return "powercut";
    case FaultKind::Flip: return "flip";
    }
    return "?";
}

}  // namespace

// Builds the rule in a local and copies it to out only on success. For example,
// "sg3:short=16,op=0x3c" sets sg 3, kind Short, shortLength 16 and opcode 0x3c, leaving at and
// times at 1.
bool parseFault(std::string_view text, FaultRule& out, std::string& error) {
    FaultRule rule;
    const std::string whole(text);
    auto fail = [&](const std::string& why) {
        error = "bad fault \"" + whole + "\": " + why;
        return false;
    };
    if (text.size() > 2 && text.substr(0, 2) == "sg") {
        const size_t colon = text.find(':');
        if (colon != std::string_view::npos) {
            uint64_t n = 0;
            if (!parseNumber(text.substr(2, colon - 2), 4095, n, 10)) return fail("device must be sg0 to sg4095");
            rule.sg = static_cast<uint32_t>(n);
            text.remove_prefix(colon + 1);
        }
    }
    bool first = true;
    // The test of first sends an empty text through the loop once, so it fails as an unknown kind
    // instead of yielding a default rule.
    while (!text.empty() || first) {
        const size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        const size_t eq = item.find('=');
        const std::string_view key = item.substr(0, eq);
        const std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
        const bool hasValue = eq != std::string_view::npos;
        uint64_t n = 0;
        // The first item must be the kind; the later ones are conditions, and a repeated condition
        // overwrites the earlier value.
        if (first) {
            first = false;
            if (key == "ua" && !hasValue) {
                rule.kind = FaultKind::UnitAttention;
                rule.senseKey = 0x6;
                rule.asc = 0x29;
                rule.ascq = 0x00;
            } else if (key == "sense" && hasValue) {
                rule.kind = FaultKind::Sense;
                if (!parseSense(value, rule)) return fail("sense is KEY/ASC/ASCQ in hex, e.g. sense=5/24/00");
            } else if (key == "nosense" && !hasValue) {
                rule.kind = FaultKind::NoSense;
            } else if (key == "timeout" && !hasValue) {
                rule.kind = FaultKind::Timeout;
            } else if (key == "short" && hasValue) {
                rule.kind = FaultKind::Short;
                if (!parseNumber(value, UINT32_MAX, n)) return fail("short=N needs a byte count");
                rule.shortLength = static_cast<uint32_t>(n);
            } else if (key == "eio" && !hasValue) {
                rule.kind = FaultKind::Eio;
            } else if (key == "gone" && !hasValue) {
                rule.kind = FaultKind::Gone;
            } else if (key == "denied" && !hasValue) {
                rule.kind = FaultKind::Denied;
            } else if (key == "powercut" && hasValue) {
                rule.kind = FaultKind::PowerCut;
                if (!parseNumber(value, UINT64_MAX, n)) return fail("powercut=N needs a byte count");
                rule.powerCutBytes = n;
            } else if (key == "flip" && hasValue) {
                rule.kind = FaultKind::Flip;
                if (!parseNumber(value, UINT64_MAX, n)) return fail("flip=N needs a byte position");
                // Flip shares this field with PowerCut; the kind tells whether it is a position or
                // a byte count.
                rule.powerCutBytes = n;
            } else {
                return fail("unknown kind (ua, sense=K/ASC/ASCQ, nosense, timeout, short=N, eio, gone, denied, "
                            "powercut=N, flip=N)");
            }
            continue;
        }
        if (!hasValue) return fail("\"" + std::string(key) + "\" needs a value");
        if (key == "at") {
            if (!parseNumber(value, UINT64_MAX, n) || n == 0) return fail("at=N counts commands from 1");
            rule.at = n;
        } else if (key == "op") {
            if (!parseNumber(value, 0xFF, n)) return fail("op=X is an opcode 0..0xff");
            rule.opcode = static_cast<uint8_t>(n);
        } else if (key == "buf") {
            if (!parseNumber(value, 0xFF, n)) return fail("buf=X is a buffer ID 0..0xff");
            rule.bufferId = static_cast<uint8_t>(n);
        } else if (key == "skip") {
            if (!parseNumber(value, UINT64_MAX, n)) return fail("skip=N is a count of matching commands");
            rule.skip = n;
        } else if (key == "times") {
            if (!parseNumber(value, UINT32_MAX, n)) return fail("times=N is a count (0: always)");
            rule.times = static_cast<uint32_t>(n);
        } else {
            return fail("unknown condition \"" + std::string(key) + "\" (at, op, buf, skip, times)");
        }
    }
    out = rule;
    return true;
}

// Writes a form parseFault can read back, leaving out conditions that hold their defaults. The
// opcode and buffer ID need their 0x because bare digits are read as decimal there, whereas sense
// fields are always hex and must go without it.
std::string describeFault(const FaultRule& rule) {
    char buf[160];
    std::string s;
    if (rule.sg) s += "sg" + std::to_string(*rule.sg) + ":";
    s += kindName(rule.kind);
    if (rule.kind == FaultKind::Sense) {
        snprintf(buf, sizeof buf, "=%x/%02x/%02x", rule.senseKey, rule.asc, rule.ascq);
        s += buf;
    }
    if (rule.kind == FaultKind::Short) s += "=" + std::to_string(rule.shortLength);
    if (rule.kind == FaultKind::PowerCut || rule.kind == FaultKind::Flip) s += "=" + std::to_string(rule.powerCutBytes);
    if (rule.at != 1) s += ",at=" + std::to_string(rule.at);
    if (rule.opcode) {
        snprintf(buf, sizeof buf, ",op=0x%02x", *rule.opcode);
        s += buf;
    }
    if (rule.bufferId) {
        snprintf(buf, sizeof buf, ",buf=0x%02x", *rule.bufferId);
        s += buf;
    }
    if (rule.skip != 0) s += ",skip=" + std::to_string(rule.skip);
    if (rule.times != 1) s += ",times=" + std::to_string(rule.times);
    return s;
}

bool loadFaultFile(const std::string& path, std::vector<FaultRule>& out, std::string& error) {
    std::ifstream in(path);
    // A file that cannot be opened counts as one without faults.
    if (!in) return true;
    std::string line;
    unsigned lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (const size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        const size_t b = line.find_first_not_of(" \t\r");
        if (b == std::string::npos) continue;
        const size_t e = line.find_last_not_of(" \t\r");
        FaultRule rule;
        // Rules from the lines before a bad one have already been appended to out when this fails.
        if (!parseFault(std::string_view(line).substr(b, e - b + 1), rule, error)) {
            error = path + ":" + std::to_string(lineNo) + ": " + error;
            return false;
        }
        out.push_back(rule);
    }
    return true;
}

std::vector<uint8_t> fixedSense(uint8_t key, uint8_t asc, uint8_t ascq) {
    std::vector<uint8_t> s(18, 0);
    s[0] = 0x70;
    // The sense key fills only the low four bits of this byte; the upper bits carry flags in fixed
    // format.
    s[2] = key & 0x0F;
    // Counts the bytes after this one: 18 - 8 = 10.
    s[7] = 10;  // additional sense length
    s[12] = asc;
    s[13] = ascq;
    return s;
}

// Rules are tried in the order they were added and the first that hits wins, so later rules do not
// count that command as a match. The returned pointer refers into faults_, and a later add may
// invalidate it.
const FaultRule* FaultInjector::next(std::span<const uint8_t> cdb) {
    // Counted before the rules are tested, so at=1 covers the very first command, and commands
    // that hit no fault count too.
    ++commands_;
    const uint8_t opcode = cdb.empty() ? 0 : cdb[0];
    // WRITE BUFFER and READ BUFFER carry the buffer ID in byte 2; a buf condition never matches
    // other opcodes or a shorter block.
    const bool isBuffer = opcode == 0x3B || opcode == 0x3C;
    for (Armed& a : faults_) {
        const FaultRule& s = a.rule;
        // A property of the node, and a cut counted in bytes, not commands.
        if (s.kind == FaultKind::Denied || s.kind == FaultKind::PowerCut || s.kind == FaultKind::Flip) continue;
        if (s.times != 0 && a.fired >= s.times) continue;
        if (commands_ < s.at) continue;
        if (s.opcode && *s.opcode != opcode) continue;
        if (s.bufferId && (!isBuffer || cdb.size() < 3 || cdb[2] != *s.bufferId)) continue;
        // Must come after the other conditions, so that only matching commands use up the skip
        // count. With skip=2, the first two matches see 0 and 1 and pass; the third sees 2 and
        // fires.
        if (a.matched++ < s.skip) continue;
        ++a.fired;
        return &a.rule;
    }
    return nullptr;
}

// Advances the stream by the allowed bytes only, so the total stops at the cut. With powercut=1000
// and 900 bytes written, a 256-byte write gets 100 and every later one gets 0. Of several cuts the
// nearest decides.
uint64_t FaultInjector::writeAllowance(uint64_t length) {
    uint64_t allowed = length;
    for (const Armed& a : faults_) {
        if (a.rule.kind != FaultKind::PowerCut) continue;
        const uint64_t left = a.rule.powerCutBytes > writtenBytes_ ? a.rule.powerCutBytes - writtenBytes_ : 0;
        allowed = std::min(allowed, left);
    }
    writtenBytes_ += allowed;
    return allowed;
}

// Takes the start of the write, which writtenBytes gives only before writeAllowance has counted
// that write. With flip=300 and a write starting at 256, data[44] is inverted.
void FaultInjector::flipBytes(std::span<uint8_t> data, uint64_t streamStart) const {
    for (const Armed& a : faults_) {
        if (a.rule.kind != FaultKind::Flip) continue;
        const uint64_t at = a.rule.powerCutBytes;
        // Comparing with streamStart first keeps the unsigned subtraction from wrapping for
        // positions in earlier writes.
        if (at >= streamStart && at - streamStart < data.size()) data[at - streamStart] ^= 0xFF;
    }
}

bool FaultInjector::deniesOpen() const {
    for (const Armed& a : faults_)
        if (a.rule.kind == FaultKind::Denied) return true;
    return false;
}

}  // namespace sim
