/*
 * Splits multipart/form-data bodies for tests, and runs a one-at-a-time TlsListener that reads a
 * single HTTP request per connection, records it, answers the canned answer and closes. The
 * recorded requests are shared between the serving thread and the test's thread under one mutex.
 * With never_answer, the serving thread waits on a condition variable until the destructor sets
 * stopping; the destructor therefore raises the flag and notifies before it stops the listener.
 */
#include "fakes/vendor_server.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>

#include "fakes/tls_listener.h"

namespace tq::fakes {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// Each char goes through unsigned char so std::tolower never gets a negative value.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The value of a parameter such as name="audio" in a part header line; empty when absent.
std::string header_parameter(const std::string& line, const std::string& parameter) {
    const std::string key = parameter + "=\"";
    // Requiring "; " before the key keeps "name" from matching inside "filename": for `form-data;
    // name="audio"; filename="a.wav"` the search for `; name="` succeeds, at moves 6 + 2
    // characters on, and the value runs to the next quote, "audio".
    std::size_t at = line.find("; " + key);
    if (at == std::string::npos) return {};
    at += key.size() + 2;
    return line.substr(at, line.find('"', at) - at);
}

}  // namespace

std::vector<MultipartPart> parse_multipart(const std::string& content_type, const std::string& body) {
    const std::size_t at = content_type.find("boundary=");
    if (at == std::string::npos) return {};
    // Everything after "boundary=" (9 characters) is the boundary: "multipart/form-data;
    // boundary=xyz" gives the delimiter "--xyz".
    const std::string delimiter = "--" + content_type.substr(at + 9);
    std::vector<MultipartPart> parts;
    std::size_t pos = body.find(delimiter);
    while (pos != std::string::npos) {
        pos += delimiter.size();
        // A delimiter followed directly by "--" closes the body.
        if (body.compare(pos, 2, "--") == 0) break;  // the closing delimiter
        pos += 2;                                    // CRLF after the delimiter
        const std::size_t head_end = body.find("\r\n\r\n", pos);
        // The next part starts at CRLF plus delimiter; that CRLF belongs to the delimiter, not to
        // this part's value.
        const std::size_t next = body.find("\r\n" + delimiter, head_end);
        // A part without a header end or a following delimiter makes the whole result empty rather
        // than partial.
        if (head_end == std::string::npos || next == std::string::npos) return {};
        MultipartPart part;
        std::size_t line_start = pos;
        while (line_start < head_end) {
            std::size_t line_end = body.find("\r\n", line_start);
            const std::string line = body.substr(line_start, line_end - line_start);
            // Header names compare in lower case, as they are case-insensitive.
            const std::string name = lower(line.substr(0, line.find(':')));
            if (name == "content-disposition") {
                part.name = header_parameter(line, "name");
                part.file_name = header_parameter(line, "filename");
            } else if (name == "content-type") {
                part.content_type = line.substr(line.find(':') + 2);
            }
            line_start = line_end + 2;
        }
        // The value lies between the blank line and the CRLF before the next delimiter: with
        // head_end 100 and next 110 it is the 6 bytes from 104.
        part.value = body.substr(head_end + 4, next - head_end - 4);
        parts.push_back(std::move(part));
        // pos lands on the next delimiter itself, which the loop then steps over.
        pos = next + 2;
    }
    return parts;
}

struct VendorServer::Impl {
    CannedAnswer answer;
    mutable std::mutex mutex;
    std::condition_variable stopped_cv;
    bool stopping = false;
    std::vector<RecordedRequest> requests;
    std::unique_ptr<TlsListener> listener;  // made last: it serves at once

    void serve_one(TlsListener::Stream& stream) {
        beast::error_code ec;
        beast::flat_buffer buffer;
        http::request_parser<http::string_body> parser;
        // 64 << 20 bytes, 64 MiB, lets large audio uploads through the body limit.
        parser.body_limit(64u << 20);
        http::read(stream, buffer, parser, ec);
        // A request that cannot be read is neither recorded nor answered.
        if (ec) return;
        const auto& request = parser.get();
        RecordedRequest recorded{
            std::string(request.method_string()), std::string(request.target()), {}, request.body()};
        // A header name that appears twice keeps its last value.
        for (const auto& field : request)
            recorded.headers[lower(std::string(field.name_string()))] = std::string(field.value());
        {
            std::unique_lock lock(mutex);
            requests.push_back(std::move(recorded));
            if (answer.never_answer) {
                // The wait releases the mutex, so requests() still works while a request is held.
                stopped_cv.wait(lock, [this] { return stopping; });
                return;
            }
        }
        http::response<http::string_body> response{static_cast<http::status>(answer.status), 11};
        response.set(http::field::content_type, "application/json");
        response.body() = answer.body;
        // One request per connection: with connections served one at a time, closing lets the next
        // be accepted.
        response.keep_alive(false);
        response.prepare_payload();
        http::write(stream, response, ec);
        stream.shutdown(ec);
    }
};

// The answer is in place before the listener exists, since the listener serves as soon as it is
// made.
VendorServer::VendorServer(CannedAnswer answer) : m_impl(std::make_unique<Impl>()) {
    m_impl->answer = std::move(answer);
    m_impl->listener = std::make_unique<TlsListener>(
        [impl = m_impl.get()](TlsListener::Stream& stream) { impl->serve_one(stream); });
}

VendorServer::~VendorServer() {
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->stopping = true;
    }
    m_impl->stopped_cv.notify_all();  // ends a request that is never answered
    // The flag and notify come first: stop joins the serving thread, which may be waiting on the
    // condition variable and would otherwise never return.
    m_impl->listener->stop();
}

std::string VendorServer::base_url() const { return m_impl->listener->base_url(); }

const std::string& VendorServer::ca_pem() const { return m_impl->listener->ca_pem(); }

std::vector<RecordedRequest> VendorServer::requests() const {
    std::lock_guard lock(m_impl->mutex);
    // A copy is returned under the lock, so the caller reads it while serving goes on.
    return m_impl->requests;
}

}  // namespace tq::fakes
