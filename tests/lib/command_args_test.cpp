/*
 * Checks how command arguments are read from a page call. extract_args turns a host::Invoke
 * payload into one ArgValue per ArgDecl of a CommandDecl, and read_channel resolves a channel
 * reference through the call's lookup. session_metrics_from_json reads the metrics object or
 * array. Helpers wrap a payload into a call of command "cmd" with one argument keyed "k", and
 * bad() builds the full error text, so every table row compares a whole message. Reasons follow
 * one pattern, "invalid type" or "invalid value", then what was found and what was expected,
 * prefixed by element or field for nested values.
 */
#include "lib/command_args.h"

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_app_handle.h"

namespace tq {
namespace {

using nlohmann::json;

// Wraps a payload into a call; the channel lookup stays unset, which read_channel treats as
// knowing no channel.
host::Invoke call_with(host::Payload payload, std::string command = "cmd") {
    host::Invoke call;
    call.command = std::move(command);
    call.payload = std::move(payload);
    return call;
}

// Extracts one argument of the given kind under key "k".
std::expected<std::vector<ArgValue>, std::string> read_one(ArgKind kind, host::Payload payload) {
    const ArgDecl arg[] = {{kind, "k"}};
    return extract_args(call_with(std::move(payload)), CommandDecl{"cmd", arg});
}

// The exact failure text for argument "k" of command "cmd"; for key second of command c it reads
// "invalid args `second` for command `c`: missing required key second".
std::string bad(std::string_view reason) { return invalid_args_text("cmd", "k", reason); }

// One row: the argument kind, its payload as JSON text, and either the single value read or the
// exact error text.
struct ReadCase {
    ArgKind kind;
    std::string payload;  // JSON text of the whole argument object
    std::expected<ArgValue, std::string> expected;
};

TEST(CommandArgs, ReadsEachArgumentKindOrRejectsWithTheReason) {
    using Texts = std::optional<std::vector<std::string>>;
    using Bytes = std::vector<std::uint8_t>;
    // Required kinds fail on a missing key and on null; optional kinds read a missing key or null
    // as empty. No kind converts types: "true" is not a boolean, 0 is not false, and 1.0 is not a
    // byte. Bytes must be integers from 0 to 255, and array reasons name the failing element
    // index. A null payload counts as an object without keys, so only required kinds fail; any
    // other non-object payload is refused whole.
    const std::vector<ReadCase> cases = {
        {ArgKind::Text, R"({"k":"hi"})", std::string("hi")},
        {ArgKind::Text, R"({"k":""})", std::string("")},
        {ArgKind::Text, R"({})", std::unexpected(bad("missing required key k"))},
        {ArgKind::Text, R"({"k":null})", std::unexpected(bad("invalid type: null, expected a string"))},
        {ArgKind::Text, R"({"k":true})",
         std::unexpected(bad("invalid type: boolean `true`, expected a string"))},
        {ArgKind::Text, R"({"k":5})", std::unexpected(bad("invalid type: integer `5`, expected a string"))},
        {ArgKind::Text, R"({"k":{}})", std::unexpected(bad("invalid type: object, expected a string"))},
        {ArgKind::OptionalText, R"({})", std::optional<std::string>()},
        {ArgKind::OptionalText, R"({"k":null})", std::optional<std::string>()},
        {ArgKind::OptionalText, R"({"k":" a "})", std::optional<std::string>(" a ")},
        {ArgKind::OptionalText, R"({"k":[]})",
         std::unexpected(bad("invalid type: array, expected a string"))},
        {ArgKind::Bool, R"({"k":true})", true},
        {ArgKind::Bool, R"({"k":false})", false},
        {ArgKind::Bool, R"({})", std::unexpected(bad("missing required key k"))},
        {ArgKind::Bool, R"({"k":null})", std::unexpected(bad("invalid type: null, expected a boolean"))},
        {ArgKind::Bool, R"({"k":"true"})",
         std::unexpected(bad("invalid type: string \"true\", expected a boolean"))},
        {ArgKind::OptionalBool, R"({"k":null})", std::optional<bool>()},
        {ArgKind::OptionalBool, R"({"k":false})", std::optional<bool>(false)},
        {ArgKind::OptionalBool, R"({"k":0})",
         std::unexpected(bad("invalid type: integer `0`, expected a boolean"))},
        {ArgKind::OptionalTexts, R"({"k":null})", Texts()},
        {ArgKind::OptionalTexts, R"({"k":[]})", Texts(std::vector<std::string>{})},
        {ArgKind::OptionalTexts, R"({"k":["a","b"]})", Texts(std::vector<std::string>{"a", "b"})},
        {ArgKind::OptionalTexts, R"({"k":["a",1]})",
         std::unexpected(bad("element 1: invalid type: integer `1`, expected a string"))},
        {ArgKind::OptionalTexts, R"({"k":"a"})",
         std::unexpected(bad("invalid type: string \"a\", expected an array of strings"))},
        {ArgKind::Bytes, R"({"k":[0,1,255]})", Bytes{0, 1, 255}},
        {ArgKind::Bytes, R"({"k":[]})", Bytes{}},
        {ArgKind::Bytes, R"({"k":[0,256]})",
         std::unexpected(bad("element 1: invalid value: integer `256`, expected a byte from 0 to 255"))},
        {ArgKind::Bytes, R"({"k":[-1]})",
         std::unexpected(bad("element 0: invalid value: integer `-1`, expected a byte from 0 to 255"))},
        {ArgKind::Bytes, R"({"k":[1.5]})",
         std::unexpected(
             bad("element 0: invalid type: floating point `1.5`, expected a byte from 0 to 255"))},
        {ArgKind::Bytes, R"({"k":[1.0]})",
         std::unexpected(
             bad("element 0: invalid type: floating point `1.0`, expected a byte from 0 to 255"))},
        {ArgKind::Bytes, R"({})", std::unexpected(bad("missing required key k"))},
        {ArgKind::Bytes, R"({"k":"AAEC"})",
         std::unexpected(bad("invalid type: string \"AAEC\", expected an array of bytes"))},
        {ArgKind::Metrics, R"({})", std::unexpected(bad("missing required key k"))},
        {ArgKind::Metrics, R"({"k":null})",
         std::unexpected(
             bad("invalid type: null, expected a SessionMetrics object or an array of 6 elements"))},
        // A payload that is not an object is refused as a whole; null stands for no arguments.
        {ArgKind::Text, R"(["k"])", std::unexpected(bad("expected a JSON object of arguments, got array"))},
        {ArgKind::OptionalText, R"("k")",
         std::unexpected(bad("expected a JSON object of arguments, got string \"k\""))},
        {ArgKind::OptionalText, R"(null)", std::optional<std::string>()},
        {ArgKind::Text, R"(null)", std::unexpected(bad("missing required key k"))},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.payload);
        auto got = read_one(c.kind, json::parse(c.payload));
        // A success must yield exactly one value equal to the expected one; a failure must match
        // the whole message.
        if (c.expected) {
            ASSERT_TRUE(got.has_value()) << got.error();
            ASSERT_EQ(got->size(), 1u);
            EXPECT_TRUE(got->front() == *c.expected);
        } else {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error(), c.expected.error());
        }
    }
}

// A raw byte payload carries no JSON, so every kind that reads a key, Channel included, fails with
// the same reason.
TEST(CommandArgs, RawBytePayloadRejectsEveryJsonArgument) {
    for (ArgKind kind : {ArgKind::Text, ArgKind::OptionalText, ArgKind::Bool, ArgKind::OptionalBool,
                         ArgKind::OptionalTexts, ArgKind::Bytes, ArgKind::Metrics, ArgKind::Channel}) {
        auto got = read_one(kind, host::RawPayload{{1, 2, 3}});
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), bad("expected a JSON object of arguments, got a raw byte payload"));
    }
    // Injected arguments take no key, so a command without JSON arguments does not look at it.
    const ArgDecl injected[] = {{ArgKind::App, ""}, {ArgKind::State, ""}};
    // App and State arguments are injected rather than read, so a raw payload passes when only
    // they are declared.
    EXPECT_TRUE(extract_args(call_with(host::RawPayload{}), CommandDecl{"cmd", injected}).has_value());
}

// String values in reasons are quoted up to 40 bytes, cut back to a whole UTF-8 character, then
// followed by "..." and the full byte length.
TEST(CommandArgs, LongTextsAreCutInTheReason) {
    std::string long_text(39, 'a');
    long_text += "\xC3\xA9";  // a two-byte character straddling the 40-byte cut
    long_text += std::string(100, 'b');
    auto got = read_one(ArgKind::Bool, json{{"k", long_text}});
    ASSERT_FALSE(got.has_value());
    // 39 'a' plus the 2-byte character plus 100 'b' is 141 bytes; the 40-byte cut falls inside the
    // character, so only the 39 'a' are shown.
    EXPECT_EQ(got.error(), bad("invalid type: string \"" + std::string(39, 'a') +
                               "\"... (141 bytes), expected a boolean"));
}

// Arguments are read in declared order and the first failure wins: "second" is missing, so its
// error is returned although "third" holds a string where a boolean is wanted.
TEST(CommandArgs, StopsAtTheFirstFailingArgumentInDeclaredOrder) {
    const ArgDecl decl[] = {
        {ArgKind::OptionalText, "first"}, {ArgKind::Text, "second"}, {ArgKind::Bool, "third"}};
    auto got = extract_args(call_with(json{{"first", "ok"}, {"third", "no"}}, "c"), CommandDecl{"c", decl});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "invalid args `second` for command `c`: missing required key second");

    // With every required key right, the missing optional "first" reads as nullopt and the values
    // come back in declared order.
    got = extract_args(call_with(json{{"second", "x"}, {"third", true}}, "c"), CommandDecl{"c", decl});
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(std::get<std::optional<std::string>>((*got)[0]), std::nullopt);
    EXPECT_EQ(std::get<std::string>((*got)[1]), "x");
    EXPECT_EQ(std::get<bool>((*got)[2]), true);
}

// A channel reference is an object whose only key is "__tqChannel" with an unsigned 32-bit id. The
// id is resolved through the call's channel lookup, and a null result means the channel is not one
// of the calling page's.
TEST(CommandArgs, ChannelIsLookedUpAmongThePagesChannels) {
    auto channel = std::make_shared<testing::FakeChannel>(7);
    auto read = [&](json payload, bool with_lookup = true) {
        host::Invoke call = call_with(std::move(payload));
        if (with_lookup) {
            // This lookup knows only channel 7.
            call.channel = [&](std::uint32_t id) -> std::shared_ptr<host::Channel> {
                return id == 7 ? channel : nullptr;
            };
        }
        return read_channel(call, "k");
    };
    auto found = read(json{{"k", {{"__tqChannel", 7}}}});
    ASSERT_TRUE(found.has_value()) << found.error();
    // The reader returns the lookup's own object, checked by pointer identity.
    EXPECT_EQ(found->get(), channel.get());

    // An extra key, the string form or an object without the marker key is no reference at all; -7
    // and 4294967296 (2^32) fall outside the unsigned 32-bit range and fail on the id.
    const std::vector<std::pair<json, std::string>> refused = {
        {json::object(), bad("missing required key k")},
        {json{{"k", {{"__tqChannel", 8}}}},
         bad("invalid value: channel 8 is not a channel of the calling page")},
        {json{{"k", "__CHANNEL__:7"}},
         bad("invalid type: string \"__CHANNEL__:7\", expected a channel reference")},
        {json{{"k", {{"id", 7}}}}, bad("invalid type: object, expected a channel reference")},
        {json{{"k", {{"__tqChannel", 7}, {"id", 7}}}},
         bad("invalid type: object, expected a channel reference")},
        {json{{"k", {{"__tqChannel", -7}}}},
         bad("channel id: invalid type: integer `-7`, expected an unsigned 32-bit integer")},
        {json{{"k", {{"__tqChannel", 4294967296ull}}}},
         bad("channel id: invalid type: integer `4294967296`, expected an unsigned 32-bit integer")},
    };
    for (const auto& [payload, error] : refused) {
        SCOPED_TRACE(payload.dump());
        auto got = read(payload);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), error);
    }
    // A call without a channel lookup knows no channel at all.
    auto without = read(json{{"k", {{"__tqChannel", 7}}}}, false);
    ASSERT_FALSE(without.has_value());
    EXPECT_EQ(without.error(), bad("invalid value: channel 7 is not a channel of the calling page"));
}

// The array form lists fields positionally as source, transcription_ms, paste_ms, format_ms,
// total_to_paste_ms, recorded_at, the same order the aggregate initializer of full uses.
TEST(SessionMetricsFromJson, AcceptsBothFormsWithFormatMsOptional) {
    SessionMetrics full{"cloud", 1200, 35, 80, 1400, "2025-01-02T03:04:05Z"};
    SessionMetrics without_format = full;
    without_format.format_ms.reset();

    // Only format_ms may be missing or null; the largest 64-bit value 18446744073709551615 and
    // empty strings are accepted.
    const std::vector<std::pair<std::string, SessionMetrics>> cases = {
        {R"({"source":"cloud","transcription_ms":1200,"paste_ms":35,"format_ms":80,"total_to_paste_ms":1400,)"
         R"("recorded_at":"2025-01-02T03:04:05Z"})",
         full},
        // Any key order; unknown keys ignored; format_ms missing or null is absent.
        {R"({"recorded_at":"2025-01-02T03:04:05Z","extra":[1],"total_to_paste_ms":1400,"paste_ms":35,)"
         R"("transcription_ms":1200,"source":"cloud"})",
         without_format},
        {R"({"source":"cloud","transcription_ms":1200,"paste_ms":35,"format_ms":null,"total_to_paste_ms":1400,)"
         R"("recorded_at":"2025-01-02T03:04:05Z"})",
         without_format},
        {R"(["cloud",1200,35,80,1400,"2025-01-02T03:04:05Z"])", full},
        {R"(["cloud",1200,35,null,1400,"2025-01-02T03:04:05Z"])", without_format},
        {R"(["",18446744073709551615,0,0,0,""])",
         SessionMetrics{"", std::numeric_limits<std::uint64_t>::max(), 0, 0, 0, ""}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        auto got = session_metrics_from_json(json::parse(text));
        ASSERT_TRUE(got.has_value()) << got.error();
        EXPECT_EQ(*got, expected);
    }
}

// Errors name the field, and in the array form also the element index. Fields are checked in
// declared order, so {} reports source and the first row reports paste_ms before recorded_at. A
// 2^64 literal does not fit an integer and is parsed as floating point, hence
// 1.8446744073709552e+19 in the reason. The array needs exactly 6 elements, and other JSON types
// get one combined expectation.
TEST(SessionMetricsFromJson, RejectsWithTheReadersReason) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"source":"local","transcription_ms":1,"total_to_paste_ms":3})", "missing field `paste_ms`"},
        {R"({})", "missing field `source`"},
        {R"({"source":"local","transcription_ms":1,"paste_ms":2,"total_to_paste_ms":3,"recorded_at":null})",
         "field `recorded_at`: invalid type: null, expected a string"},
        // A wrong value is reported before a missing key.
        {R"({"transcription_ms":12.5})",
         "field `transcription_ms`: invalid type: floating point `12.5`, expected an unsigned 64-bit "
         "integer"},
        {R"({"source":"local","transcription_ms":5.0,"paste_ms":2,"total_to_paste_ms":3,"recorded_at":""})",
         "field `transcription_ms`: invalid type: floating point `5.0`, expected an unsigned 64-bit integer"},
        {R"({"source":"local","transcription_ms":1,"paste_ms":-2,"total_to_paste_ms":3,"recorded_at":""})",
         "field `paste_ms`: invalid value: integer `-2`, expected an unsigned 64-bit integer"},
        {R"({"source":"local","transcription_ms":1,"paste_ms":2,"format_ms":"7","total_to_paste_ms":3,)"
         R"("recorded_at":""})",
         "field `format_ms`: invalid type: string \"7\", expected an unsigned 64-bit integer"},
        {R"({"source":7,"transcription_ms":1,"paste_ms":2,"total_to_paste_ms":3,"recorded_at":""})",
         "field `source`: invalid type: integer `7`, expected a string"},
        {R"(["local",18446744073709551616,0,0,0,""])",
         "element 1: field `transcription_ms`: invalid type: floating point `1.8446744073709552e+19`, "
         "expected an unsigned 64-bit integer"},
        {R"(["local",1,2,null,3])",
         "invalid length 5: too short for SessionMetrics, expected an array of 6 elements"},
        {R"(["local",1,2,null,3,"",""])",
         "invalid length 7: too long for SessionMetrics, expected an array of 6 elements"},
        {R"(["local",1,2,null,null,""])",
         "element 4: field `total_to_paste_ms`: invalid type: null, expected an unsigned 64-bit integer"},
        {R"("local")",
         "invalid type: string \"local\", expected a SessionMetrics object or an array of 6 elements"},
        {R"(12)", "invalid type: integer `12`, expected a SessionMetrics object or an array of 6 elements"},
    };
    for (const auto& [text, reason] : cases) {
        SCOPED_TRACE(text);
        auto got = session_metrics_from_json(json::parse(text));
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), reason);
    }
}

// Every declared name must be unique and found again by find_command_decl as the same table entry;
// a key is empty exactly for the injected App and State kinds.
TEST(CommandDecls, NamesAreUniqueAndInjectedArgumentsTakeNoKey) {
    std::set<std::string_view> names;
    for (const CommandDecl& decl : kCommandDecls) {
        SCOPED_TRACE(decl.name);
        // insert reports false for a name already seen, which fails the check.
        EXPECT_TRUE(names.insert(decl.name).second);
        EXPECT_EQ(find_command_decl(decl.name), &decl);
        for (const ArgDecl& arg : decl.args) {
            bool injected = arg.kind == ArgKind::App || arg.kind == ArgKind::State;
            EXPECT_EQ(arg.key.empty(), injected);
        }
    }
    // Lookup matches the whole name exactly: a different case, a trailing space or a prefix all
    // miss.
    EXPECT_EQ(find_command_decl("Paste_text"), nullptr);
    EXPECT_EQ(find_command_decl("paste_text "), nullptr);
    EXPECT_EQ(find_command_decl("paste"), nullptr);
}

}  // namespace
}  // namespace tq
