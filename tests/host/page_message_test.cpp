// Reading what a page posts (everything in it is the page's to choose), and the small pure rules of
// the host: channel references, the web engine's flags and the tray's click mapping.

#include <gtest/gtest.h>

#include <string>

#include "host/qt/page_message.h"
#include "host/qt/process_env.h"
#include "host/qt/tray_icon.h"

namespace tq::host {
namespace {

using nlohmann::json;

TEST(PageMessageTest, ReadsCallsAndNamesWhatIsWrong) {
    struct Case {
        std::string message;
        std::string reason_or_error;  // empty: the payload is read
    };
    // Every message can be answered (doc "d", id 1), so parsing succeeds. Only the payload inside
    // is valid or carries the error whose prefix is shown.
    const Case cases[] = {
        {R"({"doc":"d","id":1,"cmd":"echo","args":"{\"a\":[1,2]}"})", ""},
        {R"({"doc":"d","id":1,"cmd":"raw","raw":"AAH/"})", ""},
        {R"({"doc":"d","id":1,"cmd":"echo","args":"{\"a\":"})",
         "invalid arguments for command echo: [json.exception.parse_error.101]"},
        {R"({"doc":"d","id":1,"cmd":"echo","args":{"a":1}})",
         "invalid arguments for command echo: they are not JSON text"},
        {R"({"doc":"d","id":1,"cmd":"echo"})", "invalid arguments for command echo: they are not JSON text"},
        {R"({"doc":"d","id":1,"cmd":"raw","raw":"**not base64**"})",
         "invalid raw payload for command raw: not base64"},
        {R"({"doc":"d","id":1,"cmd":"raw","raw":7})", "invalid raw payload for command raw: not text"},
        {R"({"doc":"d","id":1,"cmd":7,"args":"{}"})", "invalid call: the command name must be text"},
        {R"({"doc":"d","id":1,"cmd":"deep","args":")" + std::string(200, '[') + std::string(200, ']') +
             R"("})",
         "invalid arguments for command deep: nested deeper than 128 levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.substr(0, 80));
        // The outer result fails only when there is no call to answer. A bad payload is reported
        // in the inner payload result instead.
        auto message = parse_page_message(c.message);
        ASSERT_TRUE(message.has_value()) << message.error();
        EXPECT_EQ(message->doc, "d");
        EXPECT_EQ(message->id, 1u);
        if (c.reason_or_error.empty()) {
            EXPECT_TRUE(message->payload.has_value()) << message->payload.error();
        } else {
            ASSERT_FALSE(message->payload.has_value());
            // Checked by prefix, because texts such as the parser's exception message continue
            // after it.
            EXPECT_TRUE(message->payload.error().starts_with(c.reason_or_error)) << message->payload.error();
        }
    }
    // A raw call's base64 text becomes RawPayload bytes instead of JSON.
    EXPECT_EQ(
        std::get<RawPayload>(*parse_page_message(R"({"doc":"d","id":1,"cmd":"r","raw":"AAH/"})")->payload)
            .bytes,
        (std::vector<std::uint8_t>{0x00, 0x01, 0xff}));

    // The document key is read when it is text, and is empty otherwise.
    EXPECT_EQ(parse_page_message(R"({"doc":"d","id":1,"cmd":"x","args":"{}","key":"k1"})")->key, "k1");
    // A key that is a number is not text, so it reads as empty, the same as no key at all.
    EXPECT_EQ(parse_page_message(R"({"doc":"d","id":1,"cmd":"x","args":"{}","key":7})")->key, "");
    EXPECT_EQ(parse_page_message(R"({"doc":"d","id":1,"cmd":"x","args":"{}"})")->key, "");

    // Without a document and call id there is nothing to answer.
    for (const char* unanswerable :
         {"", "not json", "[1]", R"({"id":1,"cmd":"x","args":"{}"})",
          R"({"doc":"d","id":-1,"cmd":"x","args":"{}"})", R"({"doc":"d","id":1.5})"}) {
        // Each of these lacks a doc, lacks an object shape, or has an id that is not a
        // non-negative whole number.
        EXPECT_FALSE(parse_page_message(unanswerable).has_value()) << unanswerable;
    }
    // 100000 unclosed brackets are refused as unanswerable instead of being read.
    EXPECT_FALSE(parse_page_message(std::string(100000, '[')).has_value());
}

TEST(PageMessageTest, NestingDepthIgnoresBracketsInStrings) {
    EXPECT_EQ(json_nesting_depth("1"), 0u);
    // Two objects and two arrays nested inside one another give 4.
    EXPECT_EQ(json_nesting_depth(R"({"a":[{"b":[]}]})"), 4u);
    // Brackets inside the string are skipped, including those after its escaped quote, so only the
    // outer object counts: 1.
    EXPECT_EQ(json_nesting_depth(R"({"a":"[[[[\"[[["})"), 1u);
}

TEST(PageMessageTest, FindsTheChannelsInTheArguments) {
    // A value counts only if it is an object whose single key is __tqChannel and whose value fits
    // an unsigned 32-bit id. -1 is negative, "extra" adds a second key, and 4294967296 is 2^32.
    json args = json::parse(R"({"onProgress":{"__tqChannel":3},"list":[{"__tqChannel":7}],
        "notOne":{"__tqChannel":-1},"alsoNot":{"__tqChannel":2,"extra":true},"big":{"__tqChannel":4294967296}})");
    auto ids = channel_ids_in(args);
    // Sorted so the test does not depend on the order in which the search returns the ids.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{3, 7}));
}

TEST(ProcessEnvTest, TheWebViewArgumentsJoinTheEngineFlagsOnce) {
    EXPECT_EQ(merged_chromium_flags("", "--disable-gpu"), "--disable-gpu");
    EXPECT_EQ(merged_chromium_flags("--no-sandbox", "--disable-gpu"), "--no-sandbox --disable-gpu");
    // A flag already present in the existing flags is not added a second time.
    EXPECT_EQ(merged_chromium_flags("--disable-gpu --no-sandbox", "--disable-gpu"),
              "--disable-gpu --no-sandbox");
    // Surrounding whitespace is trimmed, and arguments that are only blanks add nothing.
    EXPECT_EQ(merged_chromium_flags(" --no-sandbox ", "  "), "--no-sandbox");
}

TEST(TrayMappingTest, ClicksBecomeTrayEvents) {
    struct Case {
        QSystemTrayIcon::ActivationReason reason;
        TrayEventKind kind;
        MouseButton button;
    };
    const Case cases[] = {
        {QSystemTrayIcon::Trigger, TrayEventKind::Click, MouseButton::Left},
        {QSystemTrayIcon::Context, TrayEventKind::Click, MouseButton::Right},
        {QSystemTrayIcon::MiddleClick, TrayEventKind::Click, MouseButton::Middle},
        {QSystemTrayIcon::DoubleClick, TrayEventKind::DoubleClick, MouseButton::Left},
    };
    for (const Case& c : cases) {
        auto event = tray_event_for(c.reason);
        ASSERT_TRUE(event.has_value());
        EXPECT_EQ(event->kind, c.kind);
        EXPECT_EQ(event->button, c.button);
        // Every mapped click reports the button as released.
        EXPECT_EQ(event->state, ButtonState::Up);
    }
    // Unknown has no click to map, so it yields no event.
    EXPECT_FALSE(tray_event_for(QSystemTrayIcon::Unknown).has_value());
}

}  // namespace
}  // namespace tq::host
