#pragma once
// The stream-token check made before a live session starts: a blocking GET of
// "<vendor API base>/transcribe/stream-token" with the bearer token, 30 s at most.

#include <expected>
#include <string>

#include "common/http_client.h"

namespace tq::streaming_stt {

struct StreamTokenSettings {
    std::string api_base;        // scheme and host; "/transcribe/stream-token" is appended
    http::ClientOptions client;  // the time limit, and for tests a certificate to trust
};

// The vendor API base of the build, 30 s for the whole request, the system's authorities (and a test
// build's certificate).
[[nodiscard]] StreamTokenSettings default_stream_token_settings();

// Nothing on a 2xx answer; otherwise the HTTP client's text, or "Stream token endpoint returned
// <code> <reason>". The body is never read. Command thread.
[[nodiscard]] std::expected<void, std::string> check_stream_token(const std::string& token);
// The same against given settings (tests). A name of its own keeps check_stream_token unambiguous
// where it is taken as a function value.
[[nodiscard]] std::expected<void, std::string> check_stream_token_at(const std::string& token,
                                                                     const StreamTokenSettings& settings);

}  // namespace tq::streaming_stt
