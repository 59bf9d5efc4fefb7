#pragma once
// The cloud batch engine: one multipart upload of a finished recording to the vendor's "/transcribe".
// Runs on the caller's thread (the command thread during stop_recording) and blocks until the answer,
// the time limit or a failure; the failure is the user-facing text, never containing the token.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tq {

struct BatchUploadSettings {
    std::string api_base;  // scheme and host; "/transcribe" is appended
    std::chrono::milliseconds total_timeout{120'000};
    std::optional<std::string> extra_ca_pem;  // tests only: trust a loopback certificate
};

// The vendor API base of the build, 120 s, the system's authorities (and a test build's certificate
// and time limit).
[[nodiscard]] BatchUploadSettings default_batch_upload_settings();

[[nodiscard]] std::expected<std::string, std::string> transcribe_batch(
    std::vector<std::uint8_t> pcm, std::uint32_t sample_rate, std::uint16_t channels,
    const std::optional<std::string>& language, const std::string& token,
    const std::optional<std::vector<std::string>>& custom_vocabulary,
    const BatchUploadSettings& settings = default_batch_upload_settings());

}  // namespace tq
