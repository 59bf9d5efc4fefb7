/*
 * Turns a session's settings into the relay's configuration JSON. It also reads the relay's text
 * messages strictly and applies transcripts to the session's two shared texts.
 * handle_server_message parses a frame through parse_server_message, which checks the JSON and
 * hands it to from_object or from_array. It then updates the interim or final slot under its lock
 * and emits the matching event after the lock is released.
 */
#include "streaming_stt/relay_messages.h"

#include <nlohmann/json.hpp>

#include <set>
#include <stdexcept>
#include <vector>

#include "common/unicode_text.h"

namespace tq::streaming_stt {

namespace {

using nlohmann::json;

std::string provider_name(StreamingProvider provider) {
    // Any provider other than AssemblyAI maps to "deepgram".
    return provider == StreamingProvider::AssemblyAI ? "assemblyai" : "deepgram";
}

// text and message: a string, or null / absent.
std::expected<std::optional<std::string>, std::string> optional_string(const json& value,
                                                                       std::string_view field) {
    if (value.is_null()) return std::nullopt;
    if (value.is_string()) return value.get<std::string>();
    // For example, a number or an object given as text is refused.
    return std::unexpected("invalid type for field `" + std::string(field) + "`: expected a string or null");
}

std::expected<ServerMessage, std::string> from_object(const json& object) {
    ServerMessage result;
    auto type = object.find("type");
    // Fields other than type, text and message are ignored.
    if (type == object.end()) return std::unexpected(std::string("missing field `type`"));
    if (!type->is_string())
        return std::unexpected(std::string("invalid type for field `type`: expected a string"));
    result.type = type->get<std::string>();
    for (const char* field : {"text", "message"}) {
        auto found = object.find(field);
        if (found == object.end()) continue;
        auto value = optional_string(*found, field);
        if (!value) return std::unexpected(value.error());
        (std::string_view(field) == "text" ? result.text : result.message) = std::move(*value);
    }
    return result;
}

std::expected<ServerMessage, std::string> from_array(const json& array) {
    // The positions are fixed: type, text, message.
    if (array.size() != 3) {
        return std::unexpected("invalid length " + std::to_string(array.size()) +
                               ", expected an array of 3 elements");
    }
    if (!array[0].is_string())
        return std::unexpected(std::string("invalid type for field `type`: expected a string"));
    auto text = optional_string(array[1], "text");
    if (!text) return std::unexpected(text.error());
    auto message = optional_string(array[2], "message");
    if (!message) return std::unexpected(message.error());
    return ServerMessage{array[0].get<std::string>(), std::move(*text), std::move(*message)};
}

}  // namespace

std::string build_config_message(const StreamingConfig& config) {
    const auto& language = config.language;
    json message = json::object();  // std::map keeps the keys in ascending byte order
    message["channels"] = 1;
    message["encoding"] = "linear16";
    message["endpointing"] = 300;
    message["interim_results"] = true;
    message["keywords"] = config.keywords;
    // Null here leaves the language to the provider.
    message["language"] =
        (!language || language->empty() || *language == "auto") ? json(nullptr) : json(*language);
    message["model"] = "nova-3";
    message["provider"] = provider_name(config.provider);
    message["sample_rate"] = config.sample_rate;
    message["smart_format"] = true;
    message["type"] = "config";
    // Bytes that are not UTF-8 become U+FFFD instead of throwing.
    return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::expected<ServerMessage, std::string> parse_server_message(std::string_view text) {
    json parsed;
    try {
        // One key set per open object, so a key given twice is refused.
        std::vector<std::set<std::string>> keys;
        // Parser callback that returns true, so every value is kept. Each object start pushes a
        // fresh key set, so the same key in two sibling or nested objects is allowed.
        // {"a":1,"a":2} throws at the second "a".
        auto refuse_duplicates = [&keys](int, json::parse_event_t event, json& value) {
            if (event == json::parse_event_t::object_start) keys.emplace_back();
            if (event == json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
            if (event == json::parse_event_t::key && !keys.empty() &&
                !keys.back().insert(value.get<std::string>()).second) {
                // Caught below like the library's own parse errors; the exception text becomes the
                // returned error.
                throw std::runtime_error("duplicate field `" + value.get<std::string>() + "`");
            }
            return true;
        };
        parsed = json::parse(text.begin(), text.end(), refuse_duplicates);
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
    if (parsed.is_object()) return from_object(parsed);
    if (parsed.is_array()) return from_array(parsed);
    // For example, a top-level string or number.
    return std::unexpected(std::string("invalid type: expected a ServerMessage object or array"));
}

std::expected<void, std::string> handle_server_message(host::AppHandle& app, std::string_view frame_text,
                                                       Slot<std::string>& interim_text,
                                                       Slot<std::optional<std::string>>& final_text,
                                                       const LiveTranscriptPost& post_live_transcript) {
    auto parsed = parse_server_message(frame_text);
    if (!parsed) return std::unexpected(parsed.error());
    const ServerMessage& message = *parsed;

    // An error message ends the session, with a default text when the relay gives none.
    if (message.type == "error") return std::unexpected(message.message.value_or("Streaming STT error"));
    // Other message types are skipped without error.
    if (message.type != "final" && message.type != "interim") return {};
    if (!message.text) return {};
    const std::string& text = *message.text;
    std::string_view trimmed = trim_unicode_whitespace(text);
    // Whitespace-only text changes no slot and emits nothing.
    if (trimmed.empty()) return {};

    if (message.type == "final") {
        {
            auto guard = final_text.lock();
            // A poisoned slot is left as it is, but the event is still emitted.
            if (!guard.poisoned()) {
                // The first final is stored untrimmed. Later finals are appended trimmed after one
                // space, unless the text already contains them. For example, "Hello" then " world
                // " gives "Hello world", and a repeated "world" changes nothing.
                if (!guard->has_value()) {
                    *guard = text;
                } else if ((*guard)->find(trimmed) == std::string::npos) {
                    std::string& accumulated = **guard;
                    if (accumulated.empty() || accumulated.back() != ' ') accumulated += ' ';
                    accumulated += trimmed;
                }
            }
        }
        // The payload is the text as a JSON string, e.g. hi becomes "hi" with quotes. The lock's
        // scope has already closed here.
        app.emit("transcript-final", json(text).dump(-1, ' ', false, json::error_handler_t::replace));
        return {};
    }

    {
        auto guard = interim_text.lock();
        // Each interim replaces the previous one whole.
        if (!guard.poisoned()) *guard = text;
    }
    app.emit("transcript-interim", json(text).dump(-1, ' ', false, json::error_handler_t::replace));
    // Only interim texts are posted, and only when a poster was given.
    if (post_live_transcript) post_live_transcript(text);
    return {};
}

}  // namespace tq::streaming_stt
