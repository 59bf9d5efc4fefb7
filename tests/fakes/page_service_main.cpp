// A loopback HTTPS service for the whole-program checks of the Control Center page: it answers the
// page's fetches and image loads the way the vendor's services do, and writes one line per request
// to a log so a check can see what really arrived.
//
//   tq_page_service --origin ORIGIN --cert FILE --log FILE
//
// Writes the certificate (made at start, see test_certificate.h) to FILE as PEM, prints the port it
// listens on (127.0.0.1) as one line and serves until killed, each connection on a thread of its
// own (a browser keeps several connections open at once).
//
// Paths under /cors/ answer as a service that allows ORIGIN: Access-Control-Allow-Origin for that
// origin and a preflight answer for POST with JSON and Authorization. Every other path answers
// without any CORS header, so a browser must keep the body from the page. A path ending in ".svg"
// answers a 1 x 1 image; others a JSON echo {"method", "path", "authorization", "body"}.

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "fakes/test_certificate.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr const char* kImage =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1"><rect width="1" height="1"/></svg>)";

struct Options {
    std::string origin;
    std::string cert_path;
    std::string log_path;
};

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

http::response<http::string_body> answer(const http::request<http::string_body>& request,
                                         const Options& options) {
    const std::string path(request.target());
    const std::string origin(request[http::field::origin]);
    const bool allows_cors = path.starts_with("/cors/");

    http::response<http::string_body> response;
    response.version(request.version());
    response.keep_alive(request.keep_alive());
    response.set(http::field::cache_control, "no-store");
    if (allows_cors && origin == options.origin) {
        response.set(http::field::access_control_allow_origin, origin);
        response.set(http::field::vary, "Origin");
    }
    if (request.method() == http::verb::options) {
        response.result(http::status::no_content);
        if (allows_cors) {
            response.set(http::field::access_control_allow_methods, "GET, POST, OPTIONS");
            response.set(http::field::access_control_allow_headers, "authorization, content-type");
            response.set(http::field::access_control_max_age, "600");
        }
        response.prepare_payload();
        return response;
    }
    response.result(http::status::ok);
    if (path.ends_with(".svg")) {
        response.set(http::field::content_type, "image/svg+xml");
        response.body() = kImage;
    } else {
        response.set(http::field::content_type, "application/json");
        response.body() = nlohmann::json{
            {"method", std::string(request.method_string())},
            {"path", path},
            {"authorization", std::string(request[http::field::authorization])},
            {"body",
             request.body()}}.dump();
    }
    response.prepare_payload();
    return response;
}

void serve_connection(tcp::socket socket, asio::ssl::context& tls, const Options& options, RequestLog& log) {
    beast::ssl_stream<tcp::socket> stream(std::move(socket), tls);
    beast::error_code ec;
    stream.handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;  // an untrusting client gives up here
    beast::flat_buffer buffer;
    for (;;) {
        http::request<http::string_body> request;
        http::read(stream, buffer, request, ec);
        if (ec) return;
        log.write(std::string(request.method_string()) + " " + std::string(request.target()) +
                  " origin=" + std::string(request[http::field::origin]));
        auto response = answer(request, options);
        http::write(stream, response, ec);
        if (ec || !response.keep_alive()) break;
    }
    stream.shutdown(ec);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--origin") options.origin = argv[i + 1];
        if (key == "--cert") options.cert_path = argv[i + 1];
        if (key == "--log") options.log_path = argv[i + 1];
    }
    if (options.origin.empty() || options.cert_path.empty() || options.log_path.empty()) {
        std::fprintf(stderr, "usage: %s --origin ORIGIN --cert FILE --log FILE\n", argv[0]);
        return 2;
    }
    try {
        asio::io_context io;
        asio::ssl::context tls{asio::ssl::context::tls_server};
        const std::string pem = tq::fakes::install_test_certificate(tls);
        std::ofstream(options.cert_path) << pem;
        RequestLog log(options.log_path);
        if (!log.ok()) throw std::runtime_error("cannot open the log " + options.log_path);

        tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        std::cout << acceptor.local_endpoint().port() << std::endl;
        for (;;) {
            tcp::socket socket(io);
            beast::error_code ec;
            acceptor.accept(socket, ec);
            if (ec) continue;
            std::thread(serve_connection, std::move(socket), std::ref(tls), std::cref(options), std::ref(log))
                .detach();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tq_page_service: %s\n", e.what());
        return 1;
    }
}
