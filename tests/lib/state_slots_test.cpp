/*
 * Exercises the mutex-guarded slots inside AppState: the auth token, the last error and the last
 * session metrics. It reaches them through the dispatcher commands set_auth_token, set_last_error,
 * set_last_session_metrics and get_last_session_metrics, and also calls resolve_auth_token
 * directly. The fixture registers one fresh AppState with a fake app handle, so every dispatched
 * command writes the same slots that the lock helpers read back. The table-driven tests reset a
 * slot to a known value before each case, so a case that clears the slot can be told apart from
 * one that leaves it untouched. The poisoned-lock tests use poison_slot to check which commands
 * reject with the poisoned text and which ones quietly drop the write.
 */
#include "lib/state_slots.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_app_handle.h"
#include "lib/app_state.h"
#include "lib/dispatcher.h"
#include "../support/poison_slot.h"
#include "dispatch_once.h"

namespace tq {
namespace {

using nlohmann::json;
using testing::FakeAppHandle;
using testing::FakeResolver;

// Written out rather than taken from the constant, so a change to the constant shows up here.
const std::string kNotAuthenticatedText = "Not authenticated \xE2\x80\x94 sign in to use cloud transcription";
// The exact text that a rejected answer carries when a slot's lock was poisoned by an earlier
// failure.
const std::string kPoisonedText = "poisoned lock: another task failed inside";

using testing::poison_slot;

class StateSlotsTest : public ::testing::Test {
protected:
    // Registering the state before any dispatch is what lets the commands find this AppState. Each
    // test gets its own fixture, so no state leaks between tests.
    StateSlotsTest() { app.manage(state); }

    // Runs one page call through the dispatcher and answers the single answer it got.
    FakeResolver::Answer dispatch(const std::string& command, json args) {
        return testing::dispatch_once(app, command, std::move(args));
    }

    // The guard is a temporary, so the lock is released at the end of the return statement and the
    // caller compares a copy of the contents.
    std::optional<std::string> cached_token() { return *state->auth_token.lock(); }
    std::optional<std::string> last_error() { return *state->last_error.lock(); }

    FakeAppHandle app;
    // Each test builds a new AppState around a recorder from audio::create_recorder, so slots
    // start empty in every test.
    std::shared_ptr<AppState> state = std::make_shared<AppState>(audio::create_recorder());
};

TEST(StateSlots, NotAuthenticatedTextIsExactWithAnEmDash) {
    EXPECT_EQ(std::string(kNotAuthenticated), kNotAuthenticatedText);
    // Worked count: "Not authenticated " is 18 bytes, the em dash is 3 bytes in UTF-8, and " sign
    // in to use cloud transcription" is 35 bytes, giving 56 in total.
    EXPECT_EQ(std::string(kNotAuthenticated).size(), 56u);
}

struct TokenCase {
    json args;
    std::optional<std::string> cached;  // what the cache holds afterwards
};

TEST_F(StateSlotsTest, SetAuthTokenCachesTheTokenAsGivenOrClearsItWhenBlank) {
    // Blank means Unicode white space: ASCII spaces, tabs and newlines, plus U+00A0, U+2003,
    // U+3000, U+0085 and U+2028. A blank token clears the cache, while any other token is cached
    // untrimmed, so " tok-1 " keeps its spaces. A JSON null or a missing key clears the cache as
    // well.
    const std::vector<TokenCase> cases = {
        {{{"token", "tok-1"}}, "tok-1"},
        {{{"token", " tok-1 "}}, " tok-1 "},
        {{{"token", "\u3000tok\t"}}, "\u3000tok\t"},
        // U+200B is not white space, so the text is not blank.
        {{{"token", "\u200B"}}, "\u200B"},
        {{{"token", ""}}, std::nullopt},
        {{{"token", "   "}}, std::nullopt},
        {{{"token", "\u00A0\u2003"}}, std::nullopt},
        {{{"token", "\n\t"}}, std::nullopt},
        {{{"token", "\u3000\u0085\u2028"}}, std::nullopt},
        {{{"token", nullptr}}, std::nullopt},
        {json::object(), std::nullopt},
    };
    for (const TokenCase& c : cases) {
        // Tracing the dumped arguments makes a failing case name its input.
        SCOPED_TRACE(c.args.dump());
        *state->auth_token.lock() = "earlier";

        auto got = dispatch("set_auth_token", c.args);
        // Clearing and storing both resolve with a JSON null, so the answer alone cannot tell them
        // apart; only the cache shows which happened.
        EXPECT_TRUE(got.resolved);
        EXPECT_EQ(got.text, "null");
        EXPECT_EQ(cached_token(), c.cached);

        // A later recording without a token of its own uses the cached one, or none is there.
        auto resolved = resolve_auth_token(*state, std::nullopt);
        if (c.cached) {
            EXPECT_EQ(resolved, *c.cached);
        } else {
            EXPECT_EQ(resolved, std::unexpected(kNotAuthenticatedText));
        }
    }
}

struct ResolveCase {
    std::optional<std::string> cached_before;
    std::optional<std::string> param;
    std::optional<std::string> token;  // nullopt: the not-authenticated error
    std::optional<std::string> cached_after;
};

TEST_F(StateSlotsTest, ResolveAuthTokenPrefersTheCallsTokenAndCachesIt) {
    // Each row reads as cache before, token with the call, result (nullopt means the error), cache
    // after. A non-blank token with the call wins and overwrites the cache. A blank one falls back
    // to the cache. A blank cached token yields the error but is left stored as it was, so " "
    // stays " ".
    const std::vector<ResolveCase> cases = {
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, "new", "new", "new"},
        {"old", std::nullopt, "old", "old"},
        {"old", "new", "new", "new"},
        {"old", " new ", " new ", " new "},
        // A blank token with the call does not count and does not touch the cache.
        {"old", "", "old", "old"},
        {"old", "   ", "old", "old"},
        {"old", "\u00A0\u2003", "old", "old"},
        {"old", "\n\t", "old", "old"},
        {std::nullopt, "\n\t", std::nullopt, std::nullopt},
        // A blank cached token is no token either.
        {" ", std::nullopt, std::nullopt, " "},
        {"", "\u2003", std::nullopt, ""},
    };
    for (const ResolveCase& c : cases) {
        SCOPED_TRACE(c.cached_before.value_or("<none>") + " | " + c.param.value_or("<none>"));
        *state->auth_token.lock() = c.cached_before;

        auto got = resolve_auth_token(*state, c.param);
        if (c.token) {
            EXPECT_EQ(got, *c.token);
        } else {
            EXPECT_EQ(got, std::unexpected(kNotAuthenticatedText));
        }
        EXPECT_EQ(cached_token(), c.cached_after);
    }
}

// With the token slot poisoned, set_auth_token rejects and leaves "old" in place.
// resolve_auth_token still returns a non-blank token given with the call, but it neither caches
// that token nor falls back to the poisoned cache.
TEST_F(StateSlotsTest, PoisonedTokenCacheIsNeitherChangedNorTrusted) {
    *state->auth_token.lock() = "old";
    poison_slot(state->auth_token);

    auto set = dispatch("set_auth_token", {{"token", "new"}});
    EXPECT_FALSE(set.resolved);
    EXPECT_EQ(set.text, kPoisonedText);
    // Even the empty-object form, which would only clear the cache, is rejected.
    EXPECT_EQ(dispatch("set_auth_token", json::object()).text, kPoisonedText);
    EXPECT_EQ(cached_token(), "old");

    // The call's own token still works but is not cached; the cached one is not used.
    EXPECT_EQ(resolve_auth_token(*state, "new"), "new");
    EXPECT_EQ(cached_token(), "old");
    EXPECT_EQ(resolve_auth_token(*state, std::nullopt), std::unexpected(kNotAuthenticatedText));
    // A blank token with the call gets no fallback here, because the poisoned cache counts as no
    // token.
    EXPECT_EQ(resolve_auth_token(*state, " "), std::unexpected(kNotAuthenticatedText));
}

struct ErrorCase {
    json args;
    std::optional<std::string> stored;
};

TEST_F(StateSlotsTest, SetLastErrorStoresTheMessageExactlyAsGiven) {
    // Unlike tokens, messages are never trimmed or checked for blanks: "" and pure white space are
    // stored as given. Only a JSON null or a missing key clears the slot to nullopt.
    const std::vector<ErrorCase> cases = {
        {{{"message", "Error: Recording too short"}}, "Error: Recording too short"},
        {{{"message", "  padded\n"}}, "  padded\n"},
        {{{"message", ""}}, ""},
        {{{"message", " "}}, " "},
        {{{"message", "\u00A0\u2003"}}, "\u00A0\u2003"},
        {{{"message", "\n\t"}}, "\n\t"},
        {{{"message", nullptr}}, std::nullopt},
        {json::object(), std::nullopt},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.args.dump());
        *state->last_error.lock() = "earlier";

        auto got = dispatch("set_last_error", c.args);
        EXPECT_TRUE(got.resolved);
        EXPECT_EQ(got.text, "null");
        EXPECT_EQ(last_error(), c.stored);
    }
}

// A poisoned last_error slot makes set_last_error reject with the poisoned text and keep
// "earlier".
TEST_F(StateSlotsTest, PoisonedLastErrorIsReportedAndLeftAlone) {
    *state->last_error.lock() = "earlier";
    poison_slot(state->last_error);

    auto got = dispatch("set_last_error", {{"message", "later"}});
    EXPECT_FALSE(got.resolved);
    EXPECT_EQ(got.text, kPoisonedText);
    EXPECT_EQ(last_error(), "earlier");
}

struct MetricsCase {
    std::string sent;      // the metrics argument as the page sends it
    std::string answered;  // what get_last_session_metrics answers afterwards
};

TEST_F(StateSlotsTest, SessionMetricsRoundTripInBothForms) {
    // Before any metrics are set, the getter answers a JSON null.
    auto before = dispatch("get_last_session_metrics", json::object());
    EXPECT_TRUE(before.resolved);
    EXPECT_EQ(before.text, "null");

    // The answer always lists source, transcription_ms, paste_ms, format_ms, total_to_paste_ms and
    // recorded_at in that order. format_ms is left out when it is null or absent, and unknown keys
    // such as "extra" are dropped. The array form takes the same six fields by position.
    // 18446744073709551615 is the largest uint64, and 9007199254740993 is 2^53+1, which a double
    // cannot hold exactly.
    const std::vector<MetricsCase> cases = {
        // Object form, keys in another order, format_ms missing: the answer has no format_ms key.
        {R"({"recorded_at":"2026-03-01T10:00:00.000Z","paste_ms":40,"source":"stream",)"
         R"("total_to_paste_ms":1250,"transcription_ms":900})",
         R"({"source":"stream","transcription_ms":900,"paste_ms":40,"total_to_paste_ms":1250,)"
         R"("recorded_at":"2026-03-01T10:00:00.000Z"})"},
        {R"({"source":"cloud","transcription_ms":1,"paste_ms":2,"format_ms":null,"total_to_paste_ms":3,)"
         R"("recorded_at":"t","extra":true})",
         R"({"source":"cloud","transcription_ms":1,"paste_ms":2,"total_to_paste_ms":3,"recorded_at":"t"})"},
        {R"({"source":"local","transcription_ms":0,"paste_ms":0,"format_ms":0,"total_to_paste_ms":0,)"
         R"("recorded_at":""})",
         R"({"source":"local","transcription_ms":0,"paste_ms":0,"format_ms":0,"total_to_paste_ms":0,)"
         R"("recorded_at":""})"},
        // Array form; unsigned 64-bit values survive exactly.
        {R"(["cloud",18446744073709551615,5,350,9007199254740993,"2026-03-01T10:00:01Z"])",
         R"({"source":"cloud","transcription_ms":18446744073709551615,"paste_ms":5,"format_ms":350,)"
         R"("total_to_paste_ms":9007199254740993,"recorded_at":"2026-03-01T10:00:01Z"})"},
        {R"(["stream",10,20,null,30," "])",
         R"({"source":"stream","transcription_ms":10,"paste_ms":20,"total_to_paste_ms":30,"recorded_at":" "})"},
    };
    for (const MetricsCase& c : cases) {
        SCOPED_TRACE(c.sent);
        // The parsed value goes under the "metrics" key, so the object and array forms reach the
        // same argument.
        auto set = dispatch("set_last_session_metrics", {{"metrics", json::parse(c.sent)}});
        EXPECT_TRUE(set.resolved);
        EXPECT_EQ(set.text, "null");

        auto got = dispatch("get_last_session_metrics", json::object());
        EXPECT_TRUE(got.resolved);
        EXPECT_EQ(got.text, c.answered);
    }
}

// Here the poisoned setter still resolves with null but discards the new value, while the getter
// rejects. This differs from set_auth_token and set_last_error, which reject.
TEST_F(StateSlotsTest, PoisonedMetricsDropTheNewValueButOnlyTheReadFails) {
    // The fields are given by position, in the same order as the array form.
    const SessionMetrics earlier{"local", 1, 2, std::nullopt, 3, "earlier"};
    *state->last_session_metrics.lock() = earlier;
    poison_slot(state->last_session_metrics);

    auto set =
        dispatch("set_last_session_metrics", {{"metrics", json::parse(R"(["cloud",4,5,6,7,"later"])")}});
    EXPECT_TRUE(set.resolved);
    EXPECT_EQ(set.text, "null");
    EXPECT_EQ(*state->last_session_metrics.lock(), earlier);

    auto got = dispatch("get_last_session_metrics", json::object());
    EXPECT_FALSE(got.resolved);
    EXPECT_EQ(got.text, kPoisonedText);
}

}  // namespace
}  // namespace tq
