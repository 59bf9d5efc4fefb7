/*
 * Checks the exact JSON text that dump_json produces from json_form of each result and status
 * type, and from plain doubles. Keys must come out in one fixed order, unsigned 64-bit counts must
 * print in full, strings must be escaped, and non-finite durations must become null. Doubles must
 * print in the shortest form that reads back to the same value, always with a fraction or an
 * exponent. Each test compares whole strings, so a change in key order, number format or escaping
 * fails the test.
 */
#include "lib/json_forms.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tq {
namespace {

// NaN and both infinities have no JSON spelling, so every one of the three non-finite rows below
// expects null in place of the number.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// 2^64 − 1 = 18446744073709551615 is above 2^53, so it would come out as 18446744073709551616 if
// it passed through a double; the expected text proves it does not.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

TEST(JsonForms, TranscriptionResultKeepsKeyOrderAndExactNumbers) {
    // Each row pairs a TranscriptionResult, built positionally as text, source, transcription_ms
    // and audio_duration_seconds, with its full expected text. The rows cover an empty text, the
    // 64-bit maximum, an embedded quote and newline, and all three non-finite durations.
    const std::vector<std::pair<TranscriptionResult, std::string>> cases = {
        {{"hello", "cloud", 840, 1.5},
         R"({"text":"hello","source":"cloud","transcription_ms":840,"audio_duration_seconds":1.5})"},
        {{"", "local", kU64Max, 2.0},
         R"({"text":"","source":"local","transcription_ms":18446744073709551615,"audio_duration_seconds":2.0})"},
        {{"a\"b\n", "stream", 0, 0.0},
         R"({"text":"a\"b\n","source":"stream","transcription_ms":0,"audio_duration_seconds":0.0})"},
        {{"x", "cloud", 1, kNaN},
         R"({"text":"x","source":"cloud","transcription_ms":1,"audio_duration_seconds":null})"},
        {{"x", "cloud", 1, kInf},
         R"({"text":"x","source":"cloud","transcription_ms":1,"audio_duration_seconds":null})"},
        {{"x", "cloud", 1, -kInf},
         R"({"text":"x","source":"cloud","transcription_ms":1,"audio_duration_seconds":null})"},
    };
    for (const auto& [result, expected] : cases) {
        // The expected string labels any failure, so the failing row shows in the output.
        SCOPED_TRACE(expected);
        EXPECT_EQ(dump_json(json_form(result)), expected);
    }
}

TEST(JsonForms, FloatsAreShortestRoundTripWithAFractionOrExponent) {
    // 0.1 + 0.2 needs 17 significant digits to read back exactly, while 1.0 / 3.0 needs 16. 100.0
    // and 123456789012.0 keep ".0" so they still read back as floating point. 5e-324 is the
    // smallest subnormal double.
    const std::vector<std::pair<double, std::string>> cases = {
        {0.1 + 0.2, "0.30000000000000004"},
        {100.0, "100.0"},
        {-0.0, "-0.0"},
        {1e300, "1e+300"},
        {5e-324, "5e-324"},
        {1.0 / 3.0, "0.3333333333333333"},
        {123456789012.0, "123456789012.0"},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(expected);
        // Wrapping the bare double in ordered_json tests the number format alone, apart from any
        // json_form.
        auto text = dump_json(nlohmann::ordered_json(value));
        EXPECT_EQ(text, expected);
        // This reads the text back. Because -0.0 == 0.0, this check cannot see the sign; only the
        // text comparison above catches a lost minus sign.
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value);
    }
}

TEST(JsonForms, SessionMetricsLeavesOutAnAbsentFormatMs) {
    // The fields are positional: source, transcription_ms, paste_ms, format_ms (left empty here),
    // total_to_paste_ms and recorded_at, as the expected key order shows.
    SessionMetrics metrics{"stream", 1200, 35, std::nullopt, kU64Max, "2025-01-02T03:04:05.678Z"};
    EXPECT_EQ(
        dump_json(json_form(metrics)),
        R"({"source":"stream","transcription_ms":1200,"paste_ms":35,"total_to_paste_ms":18446744073709551615,)"
        R"("recorded_at":"2025-01-02T03:04:05.678Z"})");
    // A zero that is present is still written. The key is left out only when the optional is
    // empty, and when present it sits between paste_ms and total_to_paste_ms.
    metrics.format_ms = 0;
    EXPECT_EQ(dump_json(json_form(metrics)),
              R"({"source":"stream","transcription_ms":1200,"paste_ms":35,"format_ms":0,)"
              R"("total_to_paste_ms":18446744073709551615,"recorded_at":"2025-01-02T03:04:05.678Z"})");
}

TEST(JsonForms, HealthSnapshotNestsTheAudioFormat) {
    audio::AudioFormatInfo format{48000, 2, "f32"};
    // The audio format alone serialises with its three keys in this order.
    EXPECT_EQ(dump_json(json_form(format)), R"({"sample_rate":48000,"channels":2,"sample_format":"f32"})");

    // An empty last_error is written as null, unlike an empty format_ms, which is left out of
    // SessionMetrics.
    HealthSnapshot snapshot{{"Mic A", "Mic \"B\""}, {16000, 1, "i16"}, std::nullopt};
    EXPECT_EQ(
        dump_json(json_form(snapshot)),
        R"({"audio_devices":["Mic A","Mic \"B\""],)"
        R"("audio_format":{"sample_rate":16000,"channels":1,"sample_format":"i16"},"last_error":null})");
    // These are the largest 32-bit and 16-bit unsigned values. An empty device list stays [], and
    // an empty string is still a string, not null.
    snapshot = {{}, {4294967295u, 65535, "u8"}, std::string("")};
    EXPECT_EQ(dump_json(json_form(snapshot)),
              R"({"audio_devices":[],"audio_format":{"sample_rate":4294967295,"channels":65535,)"
              R"("sample_format":"u8"},"last_error":""})");
}

TEST(JsonForms, FocusedAppNeverFailsOnTextThatIsNotUtf8) {
    // The key className is written in camel case, unlike the snake_case keys elsewhere. Valid
    // multi-byte UTF-8 passes through unescaped.
    EXPECT_EQ(dump_json(json_form(FocusedApp{"Notes — draft", "Notepad", "notepad.exe"})),
              R"({"name":"Notes — draft","className":"Notepad","exe":"notepad.exe"})");
    // A window title straight from the system may carry stray bytes; they become U+FFFD.
    EXPECT_EQ(dump_json(json_form(FocusedApp{"bad \xFF byte", "", ""})),
              "{\"name\":\"bad \xEF\xBF\xBD byte\",\"className\":\"\",\"exe\":\"\"}");
}

}  // namespace
}  // namespace tq
