/*
 * Checks the messages of the streaming speech-to-text relay. build_config_message must give exact
 * compact JSON for a StreamingConfig, and parse_server_message must accept the object form and the
 * three-element array form, naming what is wrong with anything else. handle_server_message keeps
 * interim text and accumulated final text in slots, emits an event for each transcript through a
 * fake app handle and posts interim text to a callback. An error frame ends handling with its
 * message, and the slots keep their texts.
 */
#include "streaming_stt/relay_messages.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../lib/fake_app_handle.h"

namespace tq::streaming_stt {
namespace {

using Events = std::vector<std::pair<std::string, std::string>>;

// Keys come in alphabetical order with no spaces, quotes inside keywords are escaped, and the
// token that was set never appears in the message.
TEST(ConfigMessage, HasEveryKeyInOrderWithoutSpaces) {
    StreamingConfig config;
    config.keywords = {"Tallowquill", "say \"hi\""};
    config.language = "en";
    config.token = "secret-token";
    EXPECT_EQ(build_config_message(config),
              R"({"channels":1,"encoding":"linear16","endpointing":300,"interim_results":true,)"
              R"("keywords":["Tallowquill","say \"hi\""],"language":"en","model":"nova-3",)"
              R"("provider":"deepgram","sample_rate":16000,"smart_format":true,"type":"config"})");
}

TEST(ConfigMessage, LanguageAndKeywordsAndProvider) {
    struct Case {
        std::optional<std::string> language;
        std::string expected;
    };
    // An absent language, "" and exactly "auto" become null; the match is exact, so "Auto" and "
    // auto" are sent as given.
    const std::vector<Case> cases = {
        {std::nullopt, "null"}, {"", "null"},     {"auto", "null"},
        {"Auto", "\"Auto\""},   {"en", "\"en\""}, {" auto", "\" auto\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language.value_or("<absent>"));
        StreamingConfig config;
        config.language = c.language;
        std::string message = build_config_message(config);
        // Searching for language between keywords and model checks both its value and its place in
        // the key order.
        EXPECT_NE(message.find("\"keywords\":[],\"language\":" + c.expected + ",\"model\""),
                  std::string::npos)
            << message;
    }
    StreamingConfig assembly;
    assembly.provider = StreamingProvider::AssemblyAI;
    EXPECT_NE(build_config_message(assembly).find("\"provider\":\"assemblyai\""), std::string::npos);
    // No "token" key appears in the message for either provider.
    EXPECT_EQ(build_config_message(assembly).find("token"), std::string::npos);
}

TEST(ParseServerMessage, AcceptsObjectAndArrayForms) {
    struct Case {
        std::string frame;
        std::string type;
        std::optional<std::string> text;
        std::optional<std::string> message;
    };
    // The array form is type, text and message in that order; null stands for absent, unknown
    // fields are ignored and whitespace around the frame is allowed.
    const std::vector<Case> cases = {
        {R"({"type":"interim","text":"Hel"})", "interim", "Hel", std::nullopt},
        {R"({"type":"final","text":null,"message":null,"extra":[1,{"a":2}]})", "final", std::nullopt,
         std::nullopt},
        {R"( {"message":"quota exceeded","type":"error"} )", "error", std::nullopt, "quota exceeded"},
        {R"(["final","Hi",null])", "final", "Hi", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        auto parsed = parse_server_message(c.frame);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(parsed->type, c.type);
        EXPECT_EQ(parsed->text, c.text);
        EXPECT_EQ(parsed->message, c.message);
    }
}

TEST(ParseServerMessage, RefusesWhatIsNotAServerMessage) {
    // Each error must contain its fragment: duplicate keys are refused, the array form needs
    // exactly 3 elements and a bare string is the wrong type.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not json", "parse error"},
        {R"({"text":"hi"})", "missing field `type`"},
        {R"({"type":5})", "invalid type for field `type`"},
        {R"({"type":"final","text":3})", "invalid type for field `text`"},
        {R"({"type":"error","message":{}})", "invalid type for field `message`"},
        {R"({"type":"final","type":"interim"})", "duplicate field `type`"},
        {R"({"type":"final"} x)", "parse error"},
        {R"(["final","Hi"])", "expected an array of 3 elements"},
        {R"("final")", "invalid type"},
        {"", "parse error"},
    };
    for (const auto& [frame, fragment] : cases) {
        SCOPED_TRACE(frame);
        auto parsed = parse_server_message(frame);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_NE(parsed.error().find(fragment), std::string::npos) << parsed.error();
    }
}

// Gives handle_server_message a fake app, the two slots and a post callback that records each
// posted text in order.
class HandleServerMessage : public ::testing::Test {
protected:
    std::expected<void, std::string> handle(const std::string& frame) {
        return handle_server_message(app, frame, interim, final_text,
                                     [this](const std::string& text) { posted.push_back(text); });
    }
    // lock() gives a guard, and dereferencing it copies the value out.
    std::string interim_value() { return *interim.lock(); }
    std::optional<std::string> final_value() { return *final_text.lock(); }

    testing::FakeAppHandle app;
    Slot<std::string> interim;
    Slot<std::optional<std::string>> final_text;
    std::vector<std::string> posted;
};

// Each interim text replaces the last, emits "transcript-interim" with the text as a JSON string
// and is posted.
TEST_F(HandleServerMessage, InterimReplacesTextEmitsAndPosts) {
    ASSERT_TRUE(handle(R"({"type":"interim","text":"Hel"})"));
    ASSERT_TRUE(handle(R"({"type":"interim","text":"Hello wor"})"));
    EXPECT_EQ(interim_value(), "Hello wor");
    EXPECT_EQ(app.emitted_events(),
              (Events{{"transcript-interim", "\"Hel\""}, {"transcript-interim", "\"Hello wor\""}}));
    EXPECT_EQ(posted, (std::vector<std::string>{"Hel", "Hello wor"}));
    EXPECT_FALSE(final_value().has_value());
}

TEST_F(HandleServerMessage, UnusableTextOrOtherTypeChangesNothing) {
    ASSERT_TRUE(handle(R"({"type":"interim","text":"kept"})"));
    ASSERT_TRUE(handle(R"({"type":"final","text":"Done."})"));
    const std::vector<std::string> frames = {
        R"({"type":"interim","text":"  \u00a0 "})",
        R"({"type":"interim","text":null})",
        R"({"type":"interim"})",
        R"({"type":"final","text":"\n"})",
        R"({"type":"metadata","text":"x"})",
        R"({"type":"Final","text":"x"})",
    };
    for (const auto& frame : frames) {
        SCOPED_TRACE(frame);
        EXPECT_TRUE(handle(frame));
    }
    EXPECT_EQ(interim_value(), "kept");
    EXPECT_EQ(final_value(), "Done.");
    // The counts are still the 2 events and 1 post left by the first two frames.
    EXPECT_EQ(app.emitted_events().size(), 2u);
    EXPECT_EQ(posted.size(), 1u);
}

// The first final is kept verbatim, and later ones are trimmed and joined on. " Hello world. "
// already ends in a space, so "How are you?" goes straight on. " world." is already contained and
// adds nothing, and "Fine." needs a joining space.
TEST_F(HandleServerMessage, FinalTextsAccumulate) {
    ASSERT_TRUE(handle(R"({"type":"final","text":" Hello world. "})"));
    EXPECT_EQ(final_value(), " Hello world. ");  // the first one is kept exactly
    ASSERT_TRUE(handle(R"({"type":"final","text":"  How are you?\n"})"));
    EXPECT_EQ(final_value(), " Hello world. How are you?");       // no second space after the trailing one
    ASSERT_TRUE(handle(R"({"type":"final","text":" world."})"));  // already contained
    EXPECT_EQ(final_value(), " Hello world. How are you?");
    ASSERT_TRUE(handle(R"({"type":"final","text":"Fine."})"));
    EXPECT_EQ(final_value(), " Hello world. How are you? Fine.");
    // Events carry each final text raw, untrimmed, even when it added nothing.
    EXPECT_EQ(app.emitted_events(), (Events{{"transcript-final", "\" Hello world. \""},
                                            {"transcript-final", "\"  How are you?\\n\""},
                                            {"transcript-final", "\" world.\""},
                                            {"transcript-final", "\"Fine.\""}}));
    // Finals are never posted and leave the interim slot as it was.
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(interim_value(), "");
}

TEST_F(HandleServerMessage, ErrorsEndTheSessionAndKeepTheTexts) {
    ASSERT_TRUE(handle(R"({"type":"interim","text":"so far"})"));
    // The frame's message becomes the error; a missing or null message gives "Streaming STT
    // error", but an empty one stays empty.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"type":"error","message":"quota exceeded"})", "quota exceeded"},
        {R"({"type":"error"})", "Streaming STT error"},
        {R"({"type":"error","message":null})", "Streaming STT error"},
        {R"({"type":"error","message":""})", ""},
    };
    for (const auto& [frame, expected] : cases) {
        SCOPED_TRACE(frame);
        auto result = handle(frame);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), expected);
    }
    auto bad = handle("{not json");
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().find("parse error"), std::string::npos) << bad.error();
    EXPECT_FALSE(handle(R"({"text":"x"})").has_value());
    // Neither errors nor parse failures touch the interim slot or emit anything, so only the first
    // interim's event remains.
    EXPECT_EQ(interim_value(), "so far");
    EXPECT_EQ(app.emitted_events().size(), 1u);
}

TEST_F(HandleServerMessage, PoisonedTextIsLeftAloneButStillAnnounced) {
    // Throwing while a guard is held poisons the slot, as far as the test's name and assertions
    // show.
    auto poison = [](auto& slot) {
        try {
            auto guard = slot.lock();
            throw 1;
        } catch (int) {
        }
    };
    poison(interim);
    poison(final_text);
    ASSERT_TRUE(handle(R"({"type":"interim","text":"Hi"})"));
    ASSERT_TRUE(handle(R"({"type":"final","text":"Hi."})"));
    // handle still succeeds, leaves both poisoned values alone, and still emits and posts.
    EXPECT_EQ(interim_value(), "");
    EXPECT_FALSE(final_value().has_value());
    EXPECT_EQ(app.emitted_events(),
              (Events{{"transcript-interim", "\"Hi\""}, {"transcript-final", "\"Hi.\""}}));
    EXPECT_EQ(posted, std::vector<std::string>{"Hi"});
}

}  // namespace
}  // namespace tq::streaming_stt
