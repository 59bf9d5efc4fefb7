#pragma once
// The stream-token check made before a live session starts: a blocking GET of
// "<vendor API base>/transcribe/stream-token" with the bearer token, 30 s at most.

#include <expected>
#include <string>

namespace tq::streaming_stt {

// Nothing on a 2xx answer; otherwise the HTTP client's text, or "Stream token endpoint returned
// <code> <reason>". The body is never read. Command thread.
[[nodiscard]] std::expected<void, std::string> check_stream_token(const std::string& token);

}  // namespace tq::streaming_stt
