#pragma once
// The blocking HTTP client on libcurl: HTTPS, a total time limit per request, multipart bodies.
// One HttpClient owns one curl handle; use it from one thread at a time. Every failure is a
// user-facing text; no text ever carries the bearer token.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tq::http {

// The canonical reason phrase of a status code, or "<unknown status code>" for a code without one.
[[nodiscard]] std::string_view reason_phrase(long status) noexcept;

// A part of a multipart/form-data body (RFC 7578). A text part has neither file name nor type.
struct FormPart {
    std::string name;
    std::string value;
    std::optional<std::string> file_name;
    std::optional<std::string> content_type;
};

// The parts in the order they are sent.
class MultipartForm {
public:
    void add_text(std::string name, std::string value);
    // Refuses a content type that is not a valid header value.
    [[nodiscard]] std::expected<void, std::string> add_bytes(std::string name,
                                                             std::vector<std::uint8_t> bytes,
                                                             std::string file_name, std::string content_type);
    [[nodiscard]] const std::vector<FormPart>& parts() const noexcept { return m_parts; }

private:
    std::vector<FormPart> m_parts;
};

struct ClientOptions {
    // Limit for a whole request; zero means no limit.
    std::chrono::milliseconds total_timeout{120'000};
    // Tests only: a PEM certificate trusted in place of the system's authorities.
    std::optional<std::string> extra_ca_pem;
    // Streamed GETs only: give up when no byte has arrived for this long, from the start of the
    // request or since the last byte (counted in whole seconds when reported); zero means no limit.
    // Checked about once a second.
    std::chrono::milliseconds stall_timeout{0};
    // Streamed GETs only: give up when fewer than low_speed_bytes arrive (head and body) within
    // low_speed_window, counted window after window from the start of the request, so that a host
    // that sends a byte now and then cannot hold a transfer for ever; a zero window means no limit.
    // Checked about once a second, so a window may run up to a second longer.
    std::uint64_t low_speed_bytes = 0;
    std::chrono::milliseconds low_speed_window{0};
};

struct Response {
    long status = 0;
    std::string body;
};

// What a streamed GET hands to its caller as the answer arrives. Either handler may answer false to
// end the transfer there; the call then returns without an error (the caller knows why it stopped).
// A handler that throws ends the transfer too, and the call fails with what it threw.
struct StreamHandlers {
    // Once, before the first body piece (or at the end when the body is empty), with the final
    // response's status and its declared Content-Length, if any.
    std::function<bool(long status, std::optional<std::uint64_t> content_length)> on_response;
    // Each piece of the body, in order.
    std::function<bool(std::string_view piece)> on_data;
};

// Where a streamed GET failed: before an answer arrived (name lookup, connection, TLS, redirects),
// while its body was being read, or anywhere because nothing arrived within the stall limit or too
// little within the low-speed window.
enum class StreamFailure { Request, Body, Stalled };
struct StreamError {
    StreamFailure where = StreamFailure::Request;
    std::string text;
};

// Reads a body as text: bytes that are not UTF-8 become U+FFFD, so the text can travel in JSON.
[[nodiscard]] std::string body_as_text(const Response& response);

// Reads a body as JSON; a body that is not JSON fails with a decoding text.
[[nodiscard]] std::expected<nlohmann::json, std::string> parse_json_body(const Response& response);

class HttpClient {
public:
    [[nodiscard]] static std::expected<HttpClient, std::string> create(ClientOptions options);
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    // POSTs the form with "Authorization: Bearer <token>" and waits for the whole answer. A token
    // that is not a valid header value is refused before anything is sent.
    [[nodiscard]] std::expected<Response, std::string> post_multipart(const std::string& url,
                                                                      std::string_view bearer_token,
                                                                      const MultipartForm& form);

    // GETs the URL, with "Authorization: Bearer <token>" when a token is given, and streams the answer
    // to the handlers; redirects to https are followed. Nothing of the body is kept here. A token that
    // is not a valid header value is refused first (a request failure). Behind an HTTPS proxy (the
    // environment's "https_proxy"), the handlers see the service's answer, never the proxy's reply to
    // the tunnel request.
    [[nodiscard]] std::expected<void, StreamError> get_streamed(
        const std::string& url, const StreamHandlers& handlers,
        std::optional<std::string_view> bearer_token = {});

private:
    struct Impl;
    explicit HttpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace tq::http
