/*
 * Parses version text into a SemanticVersion by splitting off build metadata after the first '+',
 * then pre-release identifiers after the first '-', and reading what remains as three
 * dot-separated numbers. compare_precedence then orders two parsed versions field by field. The
 * unnamed-namespace helpers do the character checks, dot splitting, overflow-checked number
 * reading and identifier comparison that both public functions rely on.
 */
#include "host/updater/semantic_version.h"

#include <algorithm>
#include <limits>

namespace tq::updater {
namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

bool is_numeric(std::string_view text) noexcept {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

bool is_identifier(std::string_view text) noexcept {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// A number without leading zeros that fits 64 bits.
bool parse_number(std::string_view text, std::uint64_t& value) noexcept {
    // Rejects empty text, non-digit text and leading zeros before converting: "0" alone passes and
    // "01" fails.
    if (!is_numeric(text) || (text.size() > 1 && text[0] == '0')) return false;
    value = 0;
    for (char c : text) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Checks before multiplying so the value never wraps. With 1844674407370955161 read so
        // far, a final 5 passes and gives the 64-bit maximum. A final 6 fails, because (max - 6) /
        // 10 is 1844674407370955160.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

// Always answers at least one part. "" gives one empty part, and "1..2" or "1.2." give an empty
// part where the dots meet or end, which is_identifier and parse_number then reject.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        text.remove_prefix(dot + 1);
    }
}

// Numeric identifiers compare by value; with no leading zeros, a shorter one is the smaller.
std::weak_ordering compare_identifier(const std::string& a, const std::string& b) {
    const bool a_numeric = is_numeric(a);
    const bool b_numeric = is_numeric(b);
    if (a_numeric && b_numeric) {
        // Valid only because the parser refuses leading zeros: "9" ranks below "10" by length
        // alone, and equal lengths compare digit by digit.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    // A numeric identifier ranks below an alphanumeric one, so "1" is less than "alpha".
    if (a_numeric != b_numeric) return a_numeric ? std::weak_ordering::less : std::weak_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
    auto invalid = [&](const char* why) {
        return std::unexpected("\"" + std::string(text) + "\" is not a semantic version: " + why);
    };
    std::string_view rest = text;
    // Only a lowercase 'v' is stripped, and only one.
    if (rest.starts_with('v')) rest.remove_prefix(1);

    SemanticVersion version;
    // The '+' is split off first, so a '-' inside build metadata, as in "1.0.0+build-5", is never
    // taken for a pre-release.
    if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
        const std::string_view build = rest.substr(plus + 1);
        for (std::string_view part : split_dots(build)) {
            if (!is_identifier(part)) return invalid("bad build metadata");
        }
        version.build = std::string(build);
        rest = rest.substr(0, plus);
    }
    // The first '-' starts the pre-release, and later dashes stay inside identifiers, so
    // "1.0.0-x-y" has the single identifier "x-y".
    if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
        for (std::string_view part : split_dots(rest.substr(dash + 1))) {
            if (!is_identifier(part)) return invalid("bad pre-release identifier");
            if (is_numeric(part) && part.size() > 1 && part[0] == '0') {
                return invalid("numeric pre-release identifier with a leading zero");
            }
            version.pre_release.emplace_back(part);
        }
        rest = rest.substr(0, dash);
    }
    const std::vector<std::string_view> core = split_dots(rest);
    if (core.size() != 3) return invalid("expected MAJOR.MINOR.PATCH");
    if (!parse_number(core[0], version.major) || !parse_number(core[1], version.minor) ||
        !parse_number(core[2], version.patch)) {
        return invalid("bad version number");
    }
    return version;
}

std::weak_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
    if (auto order = a.major <=> b.major; order != 0) return order;
    if (auto order = a.minor <=> b.minor; order != 0) return order;
    if (auto order = a.patch <=> b.patch; order != 0) return order;
    // A release ranks above any of its pre-releases.
    if (a.pre_release.empty() != b.pre_release.empty()) {
        return a.pre_release.empty() ? std::weak_ordering::greater : std::weak_ordering::less;
    }
    // When the shared identifiers are equal, the longer list wins, so 1.0.0-alpha ranks below
    // 1.0.0-alpha.1.
    const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (auto order = compare_identifier(a.pre_release[i], b.pre_release[i]); order != 0) return order;
    }
    return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace tq::updater
