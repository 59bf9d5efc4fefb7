#include "common/unicode_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

struct TextCase {
    std::string_view input;
    std::string_view expected;
};

TEST(TrimUnicodeWhitespace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    const TextCase cases[] = {
        {"", ""},
        {"  \t\r\n ", ""},
        {" Mic ", "Mic"},
        {"\u00A0\u3000Mic\u2028\u0085", "Mic"},        // no-break, ideographic, line separator, NEL
        {"\u2000\u200A\u202F\u205FMic\u1680", "Mic"},  // the U+2000 spaces, narrow no-break, ogham
        {"Mic  (USB)", "Mic  (USB)"},                  // inner white space stays
        {"\u200BMic\u200B", "\u200BMic\u200B"},        // zero width space is not white space
        {"\u180EMic", "\u180EMic"},                    // Mongolian vowel separator: no longer white space
        {"\x1F"
         "Mic",
         "\x1F"
         "Mic"},                            // unit separator: not White_Space
        {" \xA0Mic\xC2", "\xA0Mic\xC2"},    // stray bytes are kept
        {" Mic \xE3\x80", "Mic \xE3\x80"},  // a cut-off sequence ends the trim
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(std::string(input));
        EXPECT_EQ(tq::trim_unicode_whitespace(input), expected);
    }
}

TEST(IsBlank, IsTrueForEmptyOrWhiteSpaceOnly) {
    EXPECT_TRUE(tq::is_blank(""));
    EXPECT_TRUE(tq::is_blank(" \t\u00A0\u3000\n"));
    EXPECT_FALSE(tq::is_blank(" x "));
    EXPECT_FALSE(tq::is_blank("\u200B"));
}

TEST(ToLowerFull, MapsEveryScriptWithTheFullMapping) {
    const TextCase cases[] = {
        {"USB Microphone", "usb microphone"},
        {"ÀÉÎÕÜ ÆØÞ ẞ", "àéîõü æøþ ß"},
        {"ĀĂĄ ŸŹ", "āăą ÿź"},  // alternating pairs and the odd ones between
        {"МИКРОФОН Ёж", "микрофон ёж"},
        {"ԱՐԵՎ ႠႡ", "արեվ ⴀⴁ"},                            // Armenian, Georgian Asomtavruli
        {"\u212A\u2126\u212B", "kωå"},                     // Kelvin, Ohm and Ångström signs
        {"ǅ Ǆ", "ǆ ǆ"},                                    // title case and upper case digraphs
        {"ⅫⒶ", "ⅻⓐ"},                                      // Roman numeral and circled letter
        {"\U00010400\U0001E900", "\U00010428\U0001E922"},  // Deseret, Adlam: four-byte forms
        {"İstanbul", "i\u0307stanbul"},                    // one code point becomes two
        {"ß ǰ ŉ", "ß ǰ ŉ"},                                // lower-case letters stay as they are
        {"MIC\xFF\xC0\xAF", "mic\xFF\xC0\xAF"},            // invalid and overlong bytes pass through
        {"\xED\xA0\x80", "\xED\xA0\x80"},                  // an encoded surrogate is not a character
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(std::string(input));
        EXPECT_EQ(tq::to_lower_full(input), expected);
    }
}

TEST(ToLowerFull, CapitalSigmaEndingAWordBecomesTheFinalSigma) {
    const TextCase cases[] = {
        {"ΟΔΥΣΣΕΥΣ", "οδυσσευς"},
        {"ΣΑΣ ΣΑΣ", "σας σας"},
        {"Σ", "σ"},  // nothing cased before it
        {" Σ ", " σ "},
        {"ΑΣ.", "ας."},            // punctuation after it is no letter
        {"ΑΣ'Α", "ασ'α"},          // the apostrophe is case-ignorable: a letter follows
        {"Α'Σ", "α'ς"},            // ... and also skipped before it
        {"Α\u0301Σ", "α\u0301ς"},  // a combining accent is skipped
        {"ΑΣ\u0301", "ας\u0301"},
        {"ΑΣ1", "ας1"},        // a digit is not cased
        {"1Σ", "1σ"},          // ... so nothing cased comes before
        {"ªΣ", "ªς"},          // a cased letter that has no case pair
        {"Α\xFFΣ", "α\xFFσ"},  // a stray byte breaks the word
        {"ΑΣΑ", "ασα"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(std::string(input));
        EXPECT_EQ(tq::to_lower_full(input), expected);
    }
}

}  // namespace
