#include "streaming_stt/stream_token.h"

#include <chrono>

#include "common/build_settings.h"

namespace tq::streaming_stt {

StreamTokenSettings default_stream_token_settings() {
    StreamTokenSettings settings{std::string(vendor_api_base()), {}};
    settings.client.total_timeout = std::chrono::seconds(30);
    return settings;
}

std::expected<void, std::string> check_stream_token(const std::string& token) {
    return check_stream_token_at(token, default_stream_token_settings());
}

std::expected<void, std::string> check_stream_token_at(const std::string& token,
                                                       const StreamTokenSettings& settings) {
    auto client = http::HttpClient::create(settings.client);
    if (!client) return std::unexpected(std::move(client.error()));
    auto response = client->get(settings.api_base + "/transcribe/stream-token", token);
    if (!response) return std::unexpected(std::move(response.error()));
    if (response->status < 200 || response->status > 299) {
        return std::unexpected("Stream token endpoint returned " + std::to_string(response->status) + " " +
                               std::string(http::reason_phrase(response->status)));
    }
    return {};
}

}  // namespace tq::streaming_stt
