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

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/http_service.h"

namespace {

namespace http = boost::beast::http;
using tq::fakes::HttpRequest;
using tq::fakes::HttpResponse;

constexpr const char* kImage =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1"><rect width="1" height="1"/></svg>)";

struct Options {
    std::string origin;
    std::string cert_path;
    std::string log_path;
};

HttpResponse answer(const HttpRequest& request, const Options& options) {
    const std::string path(request.target());
    const bool allows_cors = path.starts_with("/cors/");

    HttpResponse response;
    response.set(http::field::cache_control, "no-store");
    if (request.method() == http::verb::options) {
        if (allows_cors) {
            tq::fakes::answer_preflight(request, response, options.origin, "GET, POST, OPTIONS",
                                        "authorization, content-type");
        } else {
            response.result(http::status::no_content);
            response.prepare_payload();
        }
        return response;
    }
    if (allows_cors) tq::fakes::allow_origin(request, response, options.origin);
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
        tq::fakes::RequestLog log(options.log_path);
        if (!log.ok()) throw std::runtime_error("cannot open the log " + options.log_path);
        tq::fakes::TlsListener listener(
            [&](tq::fakes::TlsListener::Stream& stream) {
                tq::fakes::serve_http_connection(stream, [&](const HttpRequest& request) {
                    log.write(std::string(request.method_string()) + " " + std::string(request.target()) +
                              " origin=" + std::string(request[http::field::origin]));
                    return answer(request, options);
                });
            },
            {.concurrent = true});
        std::ofstream(options.cert_path) << listener.ca_pem();
        std::cout << listener.port() << std::endl;
        for (;;) pause();  // until killed
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tq_page_service: %s\n", e.what());
        return 1;
    }
}
