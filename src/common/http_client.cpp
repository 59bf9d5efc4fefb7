/*
 * Wraps one libcurl easy handle per client, reset before each request, so a client runs one
 * request at a time. post_multipart sends a form and collects the whole body. get_streamed hands
 * the final response's status and body to the caller's handlers through a StreamState that its
 * header, body and progress callbacks share, then turns how the transfer ended into a StreamError.
 * The free helpers give a status's reason phrase, decode a body as UTF-8 with replacement
 * characters, and parse it as JSON.
 */
#include "common/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <mutex>
#include <new>
#include <utility>

namespace tq::http {
namespace {

// One deleter for the three libcurl resources; overload resolution picks the matching free call
// for each pointer alias.
struct CurlDeleter {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
    void operator()(curl_mime* mime) const noexcept { curl_mime_free(mime); }
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using MimePtr = std::unique_ptr<curl_mime, CurlDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, CurlDeleter>;

// RFC 9110 field-value: visible characters, obs-text, space and tab; no CR, LF or other controls.
bool is_header_value(std::string_view value) noexcept {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        // Tab is the only control byte let through, so a value containing "\r\n" fails here.
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f) return false;
    }
    return true;
}

std::string transfer_error(CURLcode code, const char* detail) {
    std::string text = "HTTP request failed: ";
    // libcurl's error-buffer detail is preferred; an empty buffer falls back to the generic text
    // for the code.
    text += (detail != nullptr && detail[0] != '\0') ? detail : curl_easy_strerror(code);
    return text;
}

// libcurl is C: no exception may leave one of its callbacks. A body that cannot be kept (out of
// memory) ends the transfer as a write error.
size_t append_body(char* data, size_t size, size_t count, void* user) noexcept {
    try {
        static_cast<std::string*>(user)->append(data, size * count);
    } catch (...) {
        // Returning a count other than size * count makes libcurl end the transfer with a write
        // error.
        return 0;
    }
    return size * count;
}

// The state of one streamed GET, reached from libcurl's header, write and progress callbacks.
struct StreamState {
    using Clock = std::chrono::steady_clock;
    // Set when get_streamed builds the state; the state lives on its stack for the whole transfer.
    CURL* curl = nullptr;
    const StreamHandlers* handlers = nullptr;
    bool answered = false;                     // on_response has run
    bool stopped = false;                      // a handler ended the transfer
    bool has_location = false;                 // the current response names a redirect target
    std::chrono::milliseconds stall_limit{0};  // zero: none
    bool stalled = false;                      // nothing arrived within the stall limit
    std::uint64_t low_speed_bytes = 0;         // the least that must arrive in each window...
    std::chrono::milliseconds low_speed_window{0};  // ...of this length; zero: none
    bool too_slow = false;                     // a window ended with less than that
    std::uint64_t window_bytes = 0;            // arrived in the current window
    // Both clocks are reset just before the transfer starts, so the time spent setting options
    // does not count.
    Clock::time_point window_start = Clock::now();
    bool thrown = false;                       // a handler threw; the transfer ended there
    std::string thrown_text{};                 // what it threw, when it said
    Clock::time_point last_arrival = Clock::now();
};

// Called in a catch block: keeps what a handler threw, so that it becomes the transfer's failure
// instead of unwinding through libcurl, which is C.
void keep_thrown(StreamState& state) noexcept {
    state.thrown = true;
    try {
        // Rethrows the active exception to sort it by type; outside a catch handler this would
        // call std::terminate.
        throw;
    } catch (const std::bad_alloc&) {
        state.thrown_text = "out of memory";  // fits without an allocation
    } catch (const std::exception& e) {
        // Copying what() may itself throw; the text then stays empty and get_streamed reports "an
        // unexpected error".
        try {
            state.thrown_text = e.what();
        } catch (...) {
        }
    } catch (...) {
    }
}

// Runs on_response once with the final response's status and declared length.
bool announce_response(StreamState& state) noexcept {
    // Set first, so no later header block or body write announces again, even when the handler
    // refuses or throws.
    state.answered = true;
    long status = 0;
    curl_easy_getinfo(state.curl, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    std::optional<std::uint64_t> declared;
    if (curl_easy_getinfo(state.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0) {
        // libcurl gives -1 when no length was declared; that becomes nullopt.
        declared = static_cast<std::uint64_t>(length);
    }
    try {
        // A missing on_response counts as accepting; a false answer marks the stop as the caller's
        // own, which get_streamed reports as success.
        if (state.handlers->on_response && !state.handlers->on_response(status, declared)) {
            state.stopped = true;
            return false;
        }
    } catch (...) {
        keep_thrown(state);
        return false;
    }
    return true;
}

// Announces the response once its headers are complete, so that a body cut before its first byte
// counts as a body failure. Interim (1xx) answers and redirects that will be followed are skipped.
size_t stream_header(char* data, size_t size, size_t count, void* user) noexcept {
    auto& state = *static_cast<StreamState*>(user);
    state.last_arrival = StreamState::Clock::now();
    const size_t bytes = size * count;
    // Header bytes count as arrivals too, for both the stall clock and the low-speed window.
    state.window_bytes += bytes;
    const std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
        // Each status line starts a new response, after a redirect or an interim answer, so the
        // Location flag is cleared.
        state.has_location = false;
    } else if (line.size() > 9 && (line[0] == 'L' || line[0] == 'l') &&
               std::equal(line.begin(), line.begin() + 9, "location:", [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == b;
               })) {
        state.has_location = true;
    } else if ((line == "\r\n" || line == "\n") && !state.answered) {
        long status = 0;
        curl_easy_getinfo(state.curl, CURLINFO_RESPONSE_CODE, &status);
        // No code yet: a proxy's reply to the tunnel request, should it ever get here.
        const bool proxy_reply = status == 0;
        const bool interim = status >= 100 && status < 200;
        // A 3xx without Location is not followed, so it is announced as the final answer; with
        // one, the block after the redirect is announced instead.
        const bool redirect = status >= 300 && status < 400 && state.has_location;
        // A refusal or a throw ends the transfer here, before any body byte.
        if (!proxy_reply && !interim && !redirect && !announce_response(state)) return CURL_WRITEFUNC_ERROR;
    }
    return bytes;
}

size_t stream_body(char* data, size_t size, size_t count, void* user) noexcept {
    auto& state = *static_cast<StreamState*>(user);
    state.last_arrival = StreamState::Clock::now();
    const size_t bytes = size * count;
    state.window_bytes += bytes;
    // Announces only when the header callback has not, so on_response always comes before the
    // first on_data.
    if (!state.answered && !announce_response(state)) return CURL_WRITEFUNC_ERROR;
    try {
        // A missing on_data discards the body; false stops the transfer, which is reported as
        // success.
        if (state.handlers->on_data && !state.handlers->on_data(std::string_view(data, bytes))) {
            state.stopped = true;
            return CURL_WRITEFUNC_ERROR;
        }
    } catch (...) {
        keep_thrown(state);
        return CURL_WRITEFUNC_ERROR;
    }
    return bytes;
}

// libcurl calls this about once a second while nothing moves; the stall limit and the low-speed
// window are checked here.
int stream_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
    auto& state = *static_cast<StreamState*>(user);
    const auto now = StreamState::Clock::now();
    // With a 30,000 ms limit, the first progress call at least 30 s after the last header or body
    // byte ends the transfer; the stall check comes first.
    if (state.stall_limit > std::chrono::milliseconds::zero() && now - state.last_arrival >= state.stall_limit) {
        state.stalled = true;
        return 1;  // ends the transfer
    }
    if (state.low_speed_window > std::chrono::milliseconds::zero() &&
        now - state.window_start >= state.low_speed_window) {
        // For 1024 bytes per 10,000 ms: 800 bytes when the window has run out ends the transfer,
        // while 2000 starts a fresh window from now with the count back at 0.
        if (state.window_bytes < state.low_speed_bytes) {
            state.too_slow = true;
            return 1;
        }
        state.window_start = now;
        state.window_bytes = 0;
    }
    return 0;
}

// "60 s" for a limit of 60,000 ms; a part of a second counts as a whole one.
std::string seconds_text(std::chrono::milliseconds limit) {
    // (60,500 + 999) / 1000 = 61, so 60.5 s shows as "61 s"; 999 ms shows as "1 s".
    return std::to_string((limit.count() + 999) / 1000) + " s";
}

// The "Authorization: Bearer" header list; none without a token. The token is checked first, so
// that it can never inject a header; the failure texts leave it out.
std::expected<SlistPtr, std::string> bearer_header(std::optional<std::string_view> bearer_token) {
    // No token gives an empty list and success, not an error.
    if (!bearer_token) return SlistPtr{};
    if (!is_header_value(*bearer_token)) {
        return std::unexpected(std::string("invalid bearer token: not a valid HTTP header value"));
    }
    // curl_slist_append copies the string, so the temporary may end with the statement; a null
    // return means it could not allocate.
    SlistPtr headers(
        curl_slist_append(nullptr, ("Authorization: Bearer " + std::string(*bearer_token)).c_str()));
    if (!headers) return std::unexpected(std::string("HTTP request failed: out of memory"));
    return headers;
}

}  // namespace

// Maps a status to its standard phrase, e.g. 404 to "Not Found"; any code not listed, such as 306
// or 599, gets the placeholder text.
std::string_view reason_phrase(long status) noexcept {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 103:
            return "Early Hints";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 425:
            return "Too Early";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return "<unknown status code>";
    }
}

void MultipartForm::add_text(std::string name, std::string value) {
    // A text part has no file name and no content type, so neither is set on its libcurl part.
    m_parts.push_back({std::move(name), std::move(value), std::nullopt, std::nullopt});
}

std::expected<void, std::string> MultipartForm::add_bytes(std::string name, std::vector<std::uint8_t> bytes,
                                                          std::string file_name, std::string content_type) {
    // The type ends up in the part's Content-Type header, so it is checked like any header value;
    // an empty type is refused too.
    if (content_type.empty() || !is_header_value(content_type)) {
        return std::unexpected("invalid content type for form part \"" + name + "\"");
    }
    // The bytes are copied into a string, so text and binary parts share one value type.
    m_parts.push_back({std::move(name), std::string(bytes.begin(), bytes.end()), std::move(file_name),
                       std::move(content_type)});
    return {};
}

// Keeps each valid UTF-8 sequence and replaces each invalid stretch; e.g. a lone 0x80 gives one
// replacement, and "E0 80" gives two, since 0x80 is below that lead's lowest second byte.
std::string body_as_text(const Response& response) {
    const std::string& body = response.body;
    std::string text;
    text.reserve(body.size());
    std::size_t i = 0;
    while (i < body.size()) {
        const auto lead = static_cast<unsigned char>(body[i]);
        // Length of the sequence and the range of its second byte (no overlongs, surrogates or > U+10FFFF).
        std::size_t length = 0;
        unsigned char low = 0x80;
        // Any continuation byte is allowed by default; only the leads E0, ED, F0 and F4 narrow the
        // second byte.
        unsigned char high = 0xbf;
        if (lead < 0x80)
            length = 1;
        else if (lead >= 0xc2 && lead <= 0xdf)
            length = 2;
        else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            if (lead == 0xe0) low = 0xa0;
            if (lead == 0xed) high = 0x9f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            if (lead == 0xf0) low = 0x90;
            if (lead == 0xf4) high = 0x8f;
        }
        // An invalid lead has 0 valid bytes, so it is replaced on its own.
        std::size_t valid = length == 0 ? 0 : 1;
        // Stops at the end of the body too, so a sequence cut off there is replaced, not read
        // past.
        while (valid > 0 && valid < length && i + valid < body.size()) {
            const auto next = static_cast<unsigned char>(body[i + valid]);
            if (valid == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xbf)) break;
            ++valid;
        }
        if (length != 0 && valid == length) {
            text.append(body, i, length);
            i += length;
        } else {
            text += "\xEF\xBF\xBD";  // one U+FFFD for the longest invalid prefix
            // Skips the valid prefix, at least one byte, so the loop always moves on; e.g. F0 90
            // 80 followed by 'A' skips three bytes, then keeps 'A'.
            i += std::max<std::size_t>(valid, 1);
        }
    }
    return text;
}

std::expected<nlohmann::json, std::string> parse_json_body(const Response& response) {
    try {
        // A parse error becomes the error text; an empty body fails here as well.
        return nlohmann::json::parse(response.body);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string("error decoding response body: ") + e.what());
    }
}

// The one handle each request reuses after curl_easy_reset, and the limits and extra authority
// every request applies.
struct HttpClient::Impl {
    CurlPtr handle;
    ClientOptions options;
};

// Defined here, where Impl is complete, so that unique_ptr<Impl> can delete it; the declared moves
// leave the client move-only.
HttpClient::HttpClient(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::expected<HttpClient, std::string> HttpClient::create(ClientOptions options) {
    static std::once_flag global_init;
    static CURLcode global_result = CURLE_OK;
    // libcurl's global setup runs once per process, however many clients there are; its result is
    // kept, so a failed setup makes every later create fail with the same text.
    std::call_once(global_init, [] { global_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (global_result != CURLE_OK) return std::unexpected(transfer_error(global_result, nullptr));
    CurlPtr handle(curl_easy_init());
    if (!handle) return std::unexpected(std::string("HTTP client could not be built"));
    return HttpClient(std::unique_ptr<Impl>(new Impl{std::move(handle), std::move(options)}));
}

std::expected<Response, std::string> HttpClient::post_multipart(const std::string& url,
                                                                std::string_view bearer_token,
                                                                const MultipartForm& form) {
    // A bad token fails before the shared handle is touched.
    auto header = bearer_header(bearer_token);  // before anything else
    if (!header) return std::unexpected(std::move(header.error()));
    SlistPtr headers = std::move(*header);
    CURL* curl = m_impl->handle.get();
    // Clears every option of the previous request, including the pointers it set into its own
    // stack.
    curl_easy_reset(curl);

    // The form is tied to this handle and freed when the function returns, after the transfer.
    MimePtr mime(curl_mime_init(curl));
    for (const FormPart& part : form.parts()) {
        curl_mimepart* field = curl_mime_addpart(mime.get());
        // A part that libcurl cannot take ends the request before anything is sent; curl_mime_data
        // copies the value.
        if (field == nullptr || curl_mime_name(field, part.name.c_str()) != CURLE_OK ||
            curl_mime_data(field, part.value.data(), part.value.size()) != CURLE_OK ||
            (part.file_name && curl_mime_filename(field, part.file_name->c_str()) != CURLE_OK) ||
            (part.content_type && curl_mime_type(field, part.content_type->c_str()) != CURLE_OK)) {
            return std::unexpected(std::string("HTTP request failed: the form could not be built"));
        }
    }
    // No "Expect: 100-continue" round trip: the whole body goes at once.
    curl_slist* more = curl_slist_append(headers.get(), "Expect:");
    // The entry is added to the bearer list, which headers still owns and frees.
    if (more == nullptr) return std::unexpected(std::string("HTTP request failed: out of memory"));

    Response response;
    // libcurl writes its failure detail here; the option is cleared after the transfer, so the
    // handle keeps no pointer into this stack frame.
    char detail[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime.get());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    // Bounds the whole transfer; libcurl treats 0 as no limit.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(m_impl->options.total_timeout.count()));
    // Keeps libcurl from using signals for its timeouts, as a program with more than one thread
    // needs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Only https URLs are accepted; this request sets no redirect following.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    curl_blob ca{};
    if (m_impl->options.extra_ca_pem) {
        ca.data = m_impl->options.extra_ca_pem->data();
        ca.len = m_impl->options.extra_ca_pem->size();
        // NOCOPY makes libcurl read the PEM text where it is, in the options that the client keeps
        // alive through the transfer.
        ca.flags = CURL_BLOB_NOCOPY;
        curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &ca);
    }
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    // Only a transport failure is an error; any HTTP status, 4xx and 5xx included, comes back as a
    // Response.
    if (result != CURLE_OK) return std::unexpected(transfer_error(result, detail));
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

namespace {

// The settings every request shares: limit, https only (redirects too), the test's authority.
void apply_common(CURL* curl, const ClientOptions& options, char* detail, curl_blob& ca) {
    // detail and ca belong to the caller, so they outlive this call and last through the transfer.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    // Redirects are followed, at most 10 of them, and only to https targets.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    if (options.extra_ca_pem) {
        ca.data = const_cast<char*>(options.extra_ca_pem->data());
        ca.len = options.extra_ca_pem->size();
        ca.flags = CURL_BLOB_NOCOPY;
        curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &ca);
    }
}

}  // namespace

std::expected<void, StreamError> HttpClient::get_streamed(const std::string& url,
                                                          const StreamHandlers& handlers,
                                                          std::optional<std::string_view> bearer_token) {
    auto header = bearer_header(bearer_token);
    // A bad token is a Request failure, raised before anything is sent.
    if (!header) return std::unexpected(StreamError{StreamFailure::Request, std::move(header.error())});
    SlistPtr headers = std::move(*header);
    CURL* curl = m_impl->handle.get();
    curl_easy_reset(curl);
    // Every callback below points at this stack object; the reset at the next request clears those
    // pointers.
    StreamState state{curl, &handlers};
    char detail[CURL_ERROR_SIZE] = {};
    curl_blob ca{};
    apply_common(curl, m_impl->options, detail, ca);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    // A proxy's reply to the tunnel request (its own "200 Connection established") is not the answer.
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, stream_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, stream_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    state.stall_limit = m_impl->options.stall_timeout;
    state.low_speed_bytes = m_impl->options.low_speed_bytes;
    state.low_speed_window = m_impl->options.low_speed_window;
    // The progress callback is installed only when a limit is set; NOPROGRESS 0 is what makes
    // libcurl call it.
    if (state.stall_limit > std::chrono::milliseconds::zero() ||
        state.low_speed_window > std::chrono::milliseconds::zero()) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, stream_progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    state.last_arrival = StreamState::Clock::now();
    state.window_start = state.last_arrival;
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    // Checked in this order because a throw, a handler's stop and both limits all end the transfer
    // through libcurl, whose own error would otherwise be reported; the failure counts as Body
    // once the response was announced.
    if (state.thrown) {
        return std::unexpected(
            StreamError{state.answered ? StreamFailure::Body : StreamFailure::Request,
                        "HTTP request failed: " +
                            (state.thrown_text.empty() ? std::string("an unexpected error") : state.thrown_text)});
    }
    // A handler's refusal is the caller's choice, so it is success even though the transfer ended
    // early.
    if (state.stopped) return {};
    if (state.stalled) {
        return std::unexpected(
            StreamError{StreamFailure::Stalled, "no data arrived for " + seconds_text(state.stall_limit)});
    }
    if (state.too_slow) {
        return std::unexpected(StreamError{StreamFailure::Stalled,
                                           "fewer than " + std::to_string(state.low_speed_bytes) +
                                               " bytes arrived in " + seconds_text(state.low_speed_window)});
    }
    if (result != CURLE_OK) {
        return std::unexpected(StreamError{state.answered ? StreamFailure::Body : StreamFailure::Request,
                                           transfer_error(result, detail)});
    }
    // The handler's answer is ignored, since no body is left to stop.
    if (!state.answered) announce_response(state);  // an empty body: nothing was written
    return {};
}

}  // namespace tq::http
