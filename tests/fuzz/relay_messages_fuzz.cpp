// libFuzzer target: whatever the relay sends, the live session parses it into a message or an error
// text, and applying it keeps the two transcripts consistent; nothing crashes, throws or reads out of
// bounds.
//
// The input is a sequence of relay text frames separated by NUL bytes (a NUL never occurs in a JSON
// text), applied in order to one session's texts. Each frame that parses must parse the same again in
// the object and the array form. The same pieces also make a stream configuration (the first is the
// language, the others the keywords), whose message must be JSON with the keys in byte order.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "../lib/fake_app_handle.h"
#include "common/unicode_text.h"
#include "fuzz_input.h"
#include "streaming_stt/relay_messages.h"

namespace {

using nlohmann::json;
using tq::streaming_stt::ServerMessage;

json optional_json(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

bool same_message(const ServerMessage& a, const ServerMessage& b) {
    return a.type == b.type && a.text == b.text && a.message == b.message;
}

// A parsed message written back in both forms reads the same; strings from the parser are UTF-8.
void check_reparse(const ServerMessage& message) {
    const json as_array =
        json::array({message.type, optional_json(message.text), optional_json(message.message)});
    auto again = tq::streaming_stt::parse_server_message(as_array.dump());
    TQ_FUZZ_CHECK(again && same_message(*again, message));

    json as_object = json::object({{"type", message.type}});
    if (message.text) as_object["text"] = *message.text;
    if (message.message) as_object["message"] = *message.message;
    again = tq::streaming_stt::parse_server_message(as_object.dump());
    TQ_FUZZ_CHECK(again && same_message(*again, message));
}

// Whether the text is valid UTF-8 (what json refuses to write strictly).
bool is_utf8(const std::string& text) {
    try {
        (void)json(text).dump();
        return true;
    } catch (const json::exception&) {
        return false;
    }
}

void check_config_message(const std::vector<std::string_view>& pieces, bool assembly) {
    tq::streaming_stt::StreamingConfig config;
    config.language = std::string(pieces.front());
    for (std::size_t i = 1; i < pieces.size(); ++i) config.keywords.emplace_back(pieces[i]);
    config.sample_rate = static_cast<std::uint32_t>(pieces.size() * 8000);
    config.provider = assembly ? tq::streaming_stt::StreamingProvider::AssemblyAI
                               : tq::streaming_stt::StreamingProvider::Deepgram;
    const std::string text = tq::streaming_stt::build_config_message(config);
    json message = json::parse(text, nullptr, false);
    TQ_FUZZ_CHECK(message.is_object() && message.size() == 11);
    TQ_FUZZ_CHECK(message.dump() == text);  // compact, keys in ascending byte order
    TQ_FUZZ_CHECK(message["keywords"].size() == config.keywords.size());
    for (std::size_t i = 0; i < config.keywords.size(); ++i) {
        if (is_utf8(config.keywords[i])) TQ_FUZZ_CHECK(message["keywords"][i] == config.keywords[i]);
    }
    TQ_FUZZ_CHECK(text.find("token") == std::string::npos);
}

void apply_frames(const std::vector<std::string_view>& frames) {
    tq::testing::FakeAppHandle app;
    tq::Slot<std::string> interim_text;
    tq::Slot<std::optional<std::string>> final_text;
    std::size_t posted = 0;
    auto post = [&posted](const std::string&) { ++posted; };

    for (std::string_view frame : frames) {
        auto parsed = tq::streaming_stt::parse_server_message(frame);
        if (parsed) {
            check_reparse(*parsed);
        } else {
            TQ_FUZZ_CHECK(!parsed.error().empty());
        }
        const std::size_t events_before = app.emitted_events().size();
        const std::size_t posted_before = posted;
        auto applied = tq::streaming_stt::handle_server_message(app, frame, interim_text, final_text, post);

        // An error ends the session: exactly the frames that do not parse and the relay's errors.
        const bool is_error = !parsed || parsed->type == "error";
        TQ_FUZZ_CHECK(applied.has_value() != is_error);
        if (!applied) {
            TQ_FUZZ_CHECK(!applied.error().empty());
            return;
        }
        const auto events = app.emitted_events();
        const bool blank = !parsed->text || tq::is_blank(*parsed->text);
        const bool applies = !blank && (parsed->type == "final" || parsed->type == "interim");
        TQ_FUZZ_CHECK(events.size() == events_before + (applies ? 1 : 0));
        if (!applies) {
            TQ_FUZZ_CHECK(posted == posted_before);
            continue;
        }
        // The event carries the text as a JSON string.
        const json payload = json::parse(events.back().second, nullptr, false);
        TQ_FUZZ_CHECK(payload.is_string());
        if (is_utf8(*parsed->text)) TQ_FUZZ_CHECK(payload == *parsed->text);
        const std::string_view trimmed = tq::trim_unicode_whitespace(*parsed->text);
        if (parsed->type == "final") {
            TQ_FUZZ_CHECK(events.back().first == "transcript-final");
            auto guard = final_text.lock();
            TQ_FUZZ_CHECK(guard->has_value() && (*guard)->find(trimmed) != std::string::npos);
        } else {
            TQ_FUZZ_CHECK(events.back().first == "transcript-interim");
            TQ_FUZZ_CHECK(posted == posted_before + 1);
            auto guard = interim_text.lock();
            TQ_FUZZ_CHECK(*guard == *parsed->text);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto frames = tq::fuzz::split_input(tq::fuzz::as_text(data, size), '\0');
        apply_frames(frames);
        check_config_message(frames, size % 2 == 1);
    } catch (...) {
        TQ_FUZZ_CHECK(!"an exception escaped");
    }
    return 0;
}
