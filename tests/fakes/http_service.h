#pragma once
// Pieces the loopback HTTPS services share: CORS answers for one allowed origin, a request log of
// one line per request, and the keep-alive loop that reads requests off a connection.

#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include <boost/beast/http.hpp>

#include "fakes/tls_listener.h"

namespace tq::fakes {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// For a request from `allowed_origin`: Access-Control-Allow-Origin for exactly that origin and
// "Vary: Origin"; any other origin (or none) gets no CORS header, so a browser keeps the answer from it.
void allow_origin(const HttpRequest& request, HttpResponse& response, std::string_view allowed_origin);

// The preflight answer (204) for an allowed origin: the methods and request headers given, ten minutes.
void answer_preflight(const HttpRequest& request, HttpResponse& response, std::string_view allowed_origin,
                      std::string_view methods, std::string_view headers);

class RequestLog {
public:
    explicit RequestLog(const std::string& path) : m_file(path, std::ios::app) {}
    [[nodiscard]] bool ok() const { return m_file.good(); }
    void write(const std::string& line) {
        std::lock_guard lock(m_mutex);
        m_file << line << '\n';
        m_file.flush();
    }

private:
    std::mutex m_mutex;
    std::ofstream m_file;
};

// Reads requests off the connection and writes the handler's answers until the client or the
// handler ends the connection. `upgrade` takes a request that asks for a WebSocket and the stream,
// and owns the connection from there.
void serve_http_connection(TlsListener::Stream& stream,
                           const std::function<HttpResponse(const HttpRequest&)>& handle,
                           const std::function<void(TlsListener::Stream&, const HttpRequest&)>& upgrade = {});

}  // namespace tq::fakes
