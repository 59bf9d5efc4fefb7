#pragma once
// The pure half of the relay protocol: the configuration message the session sends first, the
// parsing of the relay's text messages and how one of them updates the session's two texts.
// No network here. handle_server_message runs on the session thread; it holds one text's lock only
// while changing that text, never while emitting events.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/slot.h"
#include "host/app_handle.h"
#include "streaming_stt/streaming_config.h"

namespace tq::streaming_stt {

// One text message from the relay. Absent and null text/message are the same.
struct ServerMessage {
    std::string type;
    std::optional<std::string> text;
    std::optional<std::string> message;
};

// The close message, byte for byte.
inline constexpr std::string_view kCloseMessage = R"({"type":"close"})";

// Compact JSON with the keys in ascending byte order.
[[nodiscard]] std::string build_config_message(const StreamingConfig& config);

// Accepts the object form or the three-element array form; the error is the reader's description.
[[nodiscard]] std::expected<ServerMessage, std::string> parse_server_message(std::string_view text);

// Called with each applied interim text; the session posts it to the main thread. May be empty.
using LiveTranscriptPost = std::function<void(const std::string& text)>;

// Applies one relay text message; an error text ends the session.
[[nodiscard]] std::expected<void, std::string> handle_server_message(
    host::AppHandle& app, std::string_view frame_text, Slot<std::string>& interim_text,
    Slot<std::optional<std::string>>& final_text, const LiveTranscriptPost& post_live_transcript = {});

}  // namespace tq::streaming_stt
