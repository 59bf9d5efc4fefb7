/*
 * Tests the updater's manifest handling as pure functions, with no network involved. fill_endpoint
 * puts the target, arch and current version into an endpoint template. parse_update_manifest turns
 * a JSON body into the entry for one platform key, or into an error text. Every error text is
 * compared whole, so rewording any message in the parser makes these tests fail.
 */
#include "host/updater/update_manifest.h"

#include <gtest/gtest.h>

#include <string>

namespace tq::updater {
namespace {

// Each placeholder is replaced at every place it occurs, so {{arch}} written twice yields aarch64
// twice. In the last case the target text is itself "{{target}}", and it comes out exactly as
// given; the call still returns normally.
TEST(UpdateManifest, TheEndpointIsFilledEverywhereItsPlaceholdersStand) {
    EXPECT_EQ(fill_endpoint("https://dl.example/tallowquill/update/{{target}}/{{arch}}/{{current_version}}",
                            "linux", "x86_64", "0.1.92"),
              "https://dl.example/tallowquill/update/linux/x86_64/0.1.92");
    EXPECT_EQ(fill_endpoint("https://h/{{arch}}-{{arch}}?v={{current_version}}&t={{target}}", "windows",
                            "aarch64", "1.0.0-rc.1"),
              "https://h/aarch64-aarch64?v=1.0.0-rc.1&t=windows");
    EXPECT_EQ(fill_endpoint("https://h/{{target}}", "{{target}}", "", ""), "https://h/{{target}}");
}

// The platform key picks one entry out of "platforms". The other entry is skipped, but it is still
// kept in raw, where platforms counts two. The https check accepts the scheme in capitals and
// returns the URL unchanged.
TEST(UpdateManifest, ReadsTheEntryOfThisPlatform) {
    const std::string body =
        R"({"version":"0.2.0","notes":"Faster local engine","pub_date":"2025-03-01T10:00:00Z",
        "platforms":{"windows-x86_64":{"url":"https://dl.example/setup.exe","signature":"sig-w"},
                     "linux-x86_64":{"url":"HTTPS://dl.example/tallowquill","signature":"sig-l"}}})";
    auto manifest = parse_update_manifest(body, "linux-x86_64");
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version, "0.2.0");
    EXPECT_EQ(manifest->notes, "Faster local engine");
    EXPECT_EQ(manifest->pub_date, "2025-03-01T10:00:00Z");
    EXPECT_EQ(manifest->url, "HTTPS://dl.example/tallowquill");
    EXPECT_EQ(manifest->signature, "sig-l");
    EXPECT_EQ(manifest->raw["platforms"].size(), 2u);

    // Notes and date are optional.
    auto bare = parse_update_manifest(
        R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://h/p","signature":"s"}}})",
        "linux-x86_64");
    // Absent optional fields come back as empty optionals, not as empty strings.
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_FALSE(bare->notes);
    EXPECT_FALSE(bare->pub_date);
}

// Some bodies break two rules, and they show the order of the checks. The version's presence, its
// type and its form are checked before the empty platforms object is found to lack this platform's
// entry, and so is the type of notes. An empty body counts as not JSON. http and file schemes are
// both refused, with the address quoted in the error.
TEST(UpdateManifest, RefusesEachBadManifestWithItsText) {
    struct Case {
        const char* body;
        const char* error;
    };
    const Case cases[] = {
        {"<html>not found</html>", "the update manifest is not JSON"},
        {"", "the update manifest is not JSON"},
        {R"(["0.2.0"])", "the update manifest is not a JSON object"},
        {R"({"platforms":{}})", "the update manifest has no \"version\""},
        {R"({"version":2,"platforms":{}})", "the update manifest's \"version\" is not text"},
        {R"({"version":"two","platforms":{}})",
         "the update manifest's version \"two\" is not a semantic version: expected MAJOR.MINOR.PATCH"},
        {R"({"version":"0.2.0","notes":["x"],"platforms":{}})",
         "the update manifest's \"notes\" is not text"},
        {R"({"version":"0.2.0","url":"https://h/p","signature":"s"})",
         "the update manifest has no \"platforms\" object"},
        {R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://h/p","signature":"s"}}})",
         "the update manifest has no entry for linux-x86_64"},
        {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://h/p"}}})",
         "the update manifest's linux-x86_64 entry needs both \"url\" and \"signature\""},
        {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://h/p","signature":7}}})",
         "the update manifest's linux-x86_64 \"signature\" is not text"},
        {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"http://h/p","signature":"s"}}})",
         "the update package address is not https: http://h/p"},
        {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"file:///tmp/p","signature":"s"}}})",
         "the update package address is not https: file:///tmp/p"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        auto manifest = parse_update_manifest(c.body, "linux-x86_64");
        ASSERT_FALSE(manifest);
        EXPECT_EQ(manifest.error(), c.error);
    }
}

// Copying and writing the manifest for the page recurse once per level: a manifest nested some
// hundred thousand levels deep would exhaust the stack, so it is refused before it is parsed.
TEST(UpdateManifest, RefusesAManifestNestedTooDeep) {
    // Builds a valid manifest with an extra key "x" that holds the given number of nested empty
    // arrays; the enclosing object adds one level of its own.
    const std::string entry = R"("platforms":{"linux-x86_64":{"url":"https://h/p","signature":"s"}})";
    auto nested = [&](std::size_t levels) {
        return R"({"version":"0.2.0",)" + entry + R"(,"x":)" + std::string(levels, '[') +
               std::string(levels, ']') + "}";
    };
    EXPECT_TRUE(parse_update_manifest(nested(kMaxManifestDepth - 1), "linux-x86_64"));
    // The error text names 128 as the limit, so changing kMaxManifestDepth also means changing
    // this expected text.
    auto deep = parse_update_manifest(nested(300'000), "linux-x86_64");
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "the update manifest is nested deeper than 128 levels");
}

}  // namespace
}  // namespace tq::updater
