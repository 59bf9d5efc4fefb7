#pragma once
// Semantic versions (semver.org 2.0.0): parsing and precedence. Pure logic, no I/O.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tq::updater {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers after '-'; empty for a release
    std::string build;                     // after '+'; plays no part in precedence
};

// Parses "1.2.3", "1.2.3-rc.1", "1.2.3+build.5" and so on; one leading 'v' is allowed ("v1.2.3"), as
// release manifests often write it. Numbers have no leading zeros and fit 64 bits; identifiers are
// non-empty [0-9A-Za-z-]. Fails with a text naming the version.
[[nodiscard]] std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

// Precedence: major, minor, patch numerically; a pre-release ranks below its release; pre-release
// identifiers compare left to right, numeric ones numerically and below alphanumeric ones, which
// compare in ASCII order; a longer list ranks higher when all before are equal. Build metadata is
// ignored, so 1.0.0+a and 1.0.0+b are equivalent.
[[nodiscard]] std::weak_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace tq::updater
