// UTF-8 <-> UTF-16: what cannot be converted becomes U+FFFD and nothing else is lost.

#include "common/utf16.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tq {
namespace {

TEST(Utf16, FromUtf8ReplacesEachBadByte) {
    const std::vector<std::pair<std::string, std::u16string>> cases = {
        {"", u""},
        {"Grüße — 東京 ✓", u"Grüße — 東京 ✓"},
        {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"\x80", u"\xFFFD"},                                // stray continuation byte
        {"\xE6\x9D", u"\xFFFD\xFFFD"},                      // cut sequence
        {"\xC0\xAF", u"\xFFFD\xFFFD"},                      // overlong '/'
        {"\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD"},            // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"},  // past U+10FFFF
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(utf8_to_utf16(in), out) << in;
    }
}

TEST(Utf16, ToUtf8ReplacesUnpairedSurrogates) {
    const std::vector<std::pair<std::u16string, std::string>> cases = {
        {u"Grüße — 東京 ✓", "Grüße — 東京 ✓"},
        {u"\xD83D\xDE00", "\U0001F600"},
        {u"a\xD83D", "a\uFFFD"},
        {u"\xDE00\xD83D", "\uFFFD\uFFFD"},
        {u"\xD83D\xD83D\xDE00", "\uFFFD\U0001F600"},
        {u"\xFFFF", "\uFFFF"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(utf16_to_utf8(in), out) << out;
    }
}

}  // namespace
}  // namespace tq
