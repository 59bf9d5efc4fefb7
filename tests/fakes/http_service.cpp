/*
 * Holds the plumbing the loopback HTTPS services share. allow_origin and answer_preflight add CORS
 * headers only when a request's Origin equals the single allowed origin. serve_http_connection
 * reads requests off one TLS stream, passes each to the service's handler and writes its answer,
 * or hands the stream to an upgrade callback.
 */
#include "fakes/http_service.h"

#include <boost/beast/core.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

namespace tq::fakes {

namespace beast = boost::beast;
namespace http = beast::http;

void allow_origin(const HttpRequest& request, HttpResponse& response, std::string_view allowed_origin) {
    const auto origin = request[http::field::origin];
    if (origin.empty() || origin != allowed_origin) return;
    response.set(http::field::access_control_allow_origin, origin);
    response.set(http::field::vary, "Origin");
}

void answer_preflight(const HttpRequest& request, HttpResponse& response, std::string_view allowed_origin,
                      std::string_view methods, std::string_view headers) {
    response.result(http::status::no_content);
    allow_origin(request, response, allowed_origin);
    if (request[http::field::origin] == allowed_origin) {
        response.set(http::field::access_control_allow_methods, methods);
        response.set(http::field::access_control_allow_headers, headers);
        // A browser may reuse this preflight answer for 600 seconds.
        response.set(http::field::access_control_max_age, "600");
    }
    response.prepare_payload();
}

void serve_http_connection(TlsListener::Stream& stream,
                           const std::function<HttpResponse(const HttpRequest&)>& handle,
                           const std::function<void(TlsListener::Stream&, const HttpRequest&)>& upgrade) {
    beast::error_code ec;
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        // Request bodies are capped at 64 MiB (64 << 20 bytes); a larger body fails the read and
        // drops the connection.
        parser.body_limit(64u << 20);
        http::read(stream, buffer, parser, ec);
        if (ec) return;
        const HttpRequest& request = parser.get();
        if (upgrade && beast::websocket::is_upgrade(request)) {
            upgrade(stream, request);
            return;
        }
        HttpResponse response = handle(request);
        response.version(request.version());
        // The connection stays open only if both the client and the handler keep it alive. The
        // buffer outlives each request, so bytes already read of the next request are kept.
        response.keep_alive(request.keep_alive() && response.keep_alive());
        http::write(stream, response, ec);
        if (ec || !response.keep_alive()) break;
    }
    stream.shutdown(ec);
}

}  // namespace tq::fakes
