/*
 * Uploads one finished PCM recording to the vendor's transcription endpoint as a multipart form
 * and returns the "text" string of the JSON answer. The form carries the audio bytes with their
 * format, sample rate and channel count. Depending on the language, it may also carry the language
 * and the custom vocabulary, encoded as a JSON array of keyterms. Each call builds a fresh HTTP
 * client from the settings. A status outside 2xx, an unparsable body or an answer without a string
 * "text" each becomes an error text.
 */
#include "lib/batch_engine.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "common/build_settings.h"
#include "common/http_client.h"

namespace tq {
namespace {

// The vocabulary as a compact JSON array; a text that is not UTF-8 cannot be encoded.
std::expected<std::string, std::string> encode_keyterms(const std::vector<std::string>& vocabulary) {
    try {
        // With the default strict error handler, dump throws a json exception on invalid UTF-8;
        // that exception is turned into an error text here.
        return nlohmann::json(vocabulary).dump();
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string("Failed to encode keyterms: ") + e.what());
    }
}

}  // namespace

BatchUploadSettings default_batch_upload_settings() {
    // A test build's timeout, when set, replaces the 120000 ms default.
    return BatchUploadSettings{std::string(vendor_api_base()),
                               test_batch_timeout().value_or(std::chrono::milliseconds{120'000}),
                               test_ca_pem()};
}

std::expected<std::string, std::string> transcribe_batch(
    std::vector<std::uint8_t> pcm, std::uint32_t sample_rate, std::uint16_t channels,
    const std::optional<std::string>& language, const std::string& token,
    const std::optional<std::vector<std::string>>& custom_vocabulary, const BatchUploadSettings& settings) {
    http::MultipartForm form;
    // The PCM buffer is moved into the form, so the caller's vector is not copied; a failure to
    // add it ends the call before any request is made.
    if (auto added = form.add_bytes("audio", std::move(pcm), "audio.pcm", "application/octet-stream");
        !added) {
        return std::unexpected(std::move(added.error()));
    }
    form.add_text("audio_format", "pcm_s16le");
    form.add_text("sample_rate", std::to_string(sample_rate));
    form.add_text("channels", std::to_string(channels));
    // Compared as received: " my", "MY" and "Auto" are languages of their own.
    if (language && !language->empty() && *language != "auto") form.add_text("language", *language);
    // Keyterms are sent only when the language is exactly "my" and the list has at least one
    // entry; an empty list sends no keyterms field at all.
    if (language && *language == "my" && custom_vocabulary && !custom_vocabulary->empty()) {
        auto keyterms = encode_keyterms(*custom_vocabulary);
        if (!keyterms) return std::unexpected(std::move(keyterms.error()));
        form.add_text("keyterms", std::move(*keyterms));
    }

    // A client is created for every upload, so the timeout and the extra certificate always come
    // from the settings of this call.
    auto client = http::HttpClient::create({settings.total_timeout, settings.extra_ca_pem});
    if (!client) return std::unexpected(std::move(client.error()));
    auto response = client->post_multipart(settings.api_base + "/transcribe", token, form);
    if (!response) return std::unexpected(std::move(response.error()));

    // For example, status 401 yields "Transcription API error 401 <reason phrase>: <body text>".
    if (response->status < 200 || response->status > 299) {
        return std::unexpected("Transcription API error " + std::to_string(response->status) + " " +
                               std::string(http::reason_phrase(response->status)) + ": " +
                               http::body_as_text(*response));
    }
    auto answer = http::parse_json_body(*response);
    if (!answer) return std::unexpected(std::move(answer.error()));
    // {"text": 5} or a top-level array falls through to the error below, because only an object
    // with a string "text" is accepted.
    if (answer->is_object()) {
        if (const auto text = answer->find("text"); text != answer->end() && text->is_string()) {
            return text->get<std::string>();
        }
    }
    // The replace handler keeps invalid UTF-8 in the answer from throwing while the error message
    // is built.
    return std::unexpected("Transcription API returned no text: " +
                           answer->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace tq
