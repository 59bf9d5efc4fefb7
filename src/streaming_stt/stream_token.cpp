/*
 * Checks a bearer token before a live session by sending a GET to the stream-token endpoint. The
 * verdict comes only from the response status; the body is never read.
 */
#include "streaming_stt/stream_token.h"

#include <chrono>
#include <cstdint>
#include <optional>

#include "common/build_settings.h"

namespace tq::streaming_stt {

StreamTokenSettings default_stream_token_settings() {
    StreamTokenSettings settings{std::string(vendor_api_base()), {}};
    settings.client.total_timeout = std::chrono::seconds(30);
    settings.client.extra_ca_pem = test_ca_pem();
    return settings;
}

std::expected<void, std::string> check_stream_token(const std::string& token) {
    return check_stream_token_at(token, default_stream_token_settings());
}

std::expected<void, std::string> check_stream_token_at(const std::string& token,
                                                       const StreamTokenSettings& settings) {
    // A client that cannot be created, for instance because of a bad extra certificate, fails with
    // the client's own text.
    auto client = http::HttpClient::create(settings.client);
    if (!client) return std::unexpected(std::move(client.error()));
    // Only the status counts: the transfer ends when the head has arrived, before any of the body.
    long status = 0;
    http::StreamHandlers handlers;
    handlers.on_response = [&status](long answered, std::optional<std::uint64_t>) {
        status = answered;
        return false;
    };
    auto streamed = client->get_streamed(settings.api_base + "/transcribe/stream-token", handlers, token);
    if (!streamed) return std::unexpected(std::move(streamed.error().text));
    // A status from 200 to 299 passes. Anything else, such as 401, fails with the code and its
    // reason phrase. The status stays 0 if no response head was seen.
    if (status < 200 || status > 299) {
        return std::unexpected("Stream token endpoint returned " + std::to_string(status) + " " +
                               std::string(http::reason_phrase(status)));
    }
    return {};
}

}  // namespace tq::streaming_stt
