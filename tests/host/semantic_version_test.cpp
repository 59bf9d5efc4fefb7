/*
 * Checks the updater's semantic-version parser and its precedence comparison.
 * parse_semantic_version returns an expected-like result: on success it holds the numeric core,
 * the pre-release split into identifiers and the build text, and on failure error() holds a
 * message that begins with the quoted input. compare_precedence returns a negative, zero or
 * positive number, and the tests read only its sign.
 */
#include "host/updater/semantic_version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tq::updater {
namespace {

TEST(SemanticVersion, ParsesTheCoreAPreReleaseAndBuildMetadata) {
    // The leading v is dropped, the pre-release is split at each dot, and the build text after +
    // is kept whole as one string.
    auto version = parse_semantic_version("v1.20.3-rc.1+build.7");
    ASSERT_TRUE(version) << version.error();
    EXPECT_EQ(version->major, 1u);
    EXPECT_EQ(version->minor, 20u);
    EXPECT_EQ(version->patch, 3u);
    EXPECT_EQ(version->pre_release, (std::vector<std::string>{"rc", "1"}));
    EXPECT_EQ(version->build, "build.7");
}

TEST(SemanticVersion, RefusesWhatIsNoSemanticVersion) {
    // Each text breaks one rule: too few or too many core parts, a leading zero in a numeric part,
    // a non-digit core part, an empty or non-alphanumeric identifier, a doubled v, a leading
    // space, or a major part one past the largest 64-bit unsigned value.
    for (const char* text :
         {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.x", "1.2.3-", "1.2.3-rc..1", "1.2.3-01",
          "1.2.3-r_c", "1.2.3+", "vv1.2.3", " 1.2.3", "18446744073709551616.0.0"}) {
        SCOPED_TRACE(text);
        auto version = parse_semantic_version(text);
        ASSERT_FALSE(version);
        EXPECT_TRUE(version.error().starts_with("\"" + std::string(text) + "\" is not a semantic version: "))
            << version.error();
    }
}

// The list covers numbers compared by value (2 below 11), numeric identifiers below text ones,
// text compared byte by byte (A below a), a shorter pre-release below a longer one with the same
// start, and any pre-release below its release.
TEST(SemanticVersion, PrecedenceFollowsTheReleaseAndPreReleaseRules) {
    // Each ranks strictly above the one before it.
    const char* ascending[] = {"0.1.91",
                               "0.1.92-alpha",
                               "0.1.92-alpha.1",
                               "0.1.92-alpha.beta",
                               "0.1.92-beta",
                               "0.1.92-beta.2",
                               "0.1.92-beta.11",
                               "0.1.92-rc.1",
                               "0.1.92",
                               "0.1.93",
                               "0.2.0",
                               "0.10.0",
                               "1.0.0-0",
                               "1.0.0-0.0",
                               "1.0.0-1",
                               "1.0.0-A",
                               "1.0.0-a",
                               "1.0.0",
                               "18446744073709551615.0.0"};
    // Each neighbouring pair is checked both ways, so a comparison that ignores the order of its
    // arguments fails.
    for (std::size_t i = 1; i < std::size(ascending); ++i) {
        SCOPED_TRACE(std::string(ascending[i - 1]) + " < " + ascending[i]);
        auto lower = parse_semantic_version(ascending[i - 1]);
        auto higher = parse_semantic_version(ascending[i]);
        ASSERT_TRUE(lower && higher);
        EXPECT_TRUE(compare_precedence(*lower, *higher) < 0);
        EXPECT_TRUE(compare_precedence(*higher, *lower) > 0);
    }
    // Build metadata and the leading 'v' change nothing.
    auto plain = parse_semantic_version("0.1.92");
    auto built = parse_semantic_version("v0.1.92+linux.5");
    ASSERT_TRUE(plain && built);
    // Equal precedence gives zero even though only one side has build text.
    EXPECT_TRUE(compare_precedence(*plain, *built) == 0);
}

}  // namespace
}  // namespace tq::updater
