// tq_file_host: a loopback HTTPS file host for the whole-program checks (the model host and the update
// host of a test build). Each --serve TARGET=PATH answers GET TARGET with the file at PATH as it is when
// the request comes (so a check may write it after the host starts); other targets get 404. With
// --rate the bodies are sent at about that many bytes a second, so a download lasts long enough to be
// watched. The host's certificate is appended to the file given with --append-cert (the test build's
// extra certificate authority, written by the vendor service stand-ins). With --cut-after-file, while
// that file exists and holds a number N, each body stops after N bytes and the connection is dropped
// without a TLS close, as a network that fails mid-transfer does. Prints "listening <port>" once it
// serves, and one line per request to --log ("GET /path 200 SIZE", then " cut N" for a cut body).
//
//   tq_file_host --port N --append-cert FILE [--rate BYTES_PER_SECOND] [--log FILE]
//                [--cut-after-file FILE] --serve /path=FILE [--serve ...]

#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "fakes/stop_signals.h"
#include "fakes/tls_listener.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

struct Options {
    unsigned short port = 0;
    std::string append_cert;
    std::uint64_t rate = 0;  // bytes a second; 0: as fast as the connection goes
    std::string log;
    std::string cut_after_file;
    std::map<std::string, std::string> files;  // request target -> file
};

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        try {
            if (key == "--port") {
                options.port = static_cast<unsigned short>(std::stoul(value));
            } else if (key == "--append-cert") {
                options.append_cert = value;
            } else if (key == "--rate") {
                options.rate = std::stoull(value);
            } else if (key == "--log") {
                options.log = value;
            } else if (key == "--cut-after-file") {
                options.cut_after_file = value;
            } else if (key == "--serve") {
                const auto equals = value.find('=');
                if (equals == std::string::npos || !value.starts_with('/')) return std::nullopt;
                options.files[value.substr(0, equals)] = value.substr(equals + 1);
            } else {
                return std::nullopt;
            }
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (argc % 2 != 1 || options.append_cert.empty() || options.files.empty()) return std::nullopt;
    return options;
}

class FileHost {
public:
    explicit FileHost(Options options) : m_options(std::move(options)) {}

    void serve_one(tq::fakes::TlsListener::Stream& stream) {
        beast::error_code ec;
        beast::flat_buffer buffer;
        http::request_parser<http::empty_body> parser;
        http::read(stream, buffer, parser, ec);
        if (ec) return;
        const std::string target(parser.get().target());
        const auto found = m_options.files.find(target);
        std::ifstream file;
        if (found != m_options.files.end()) file.open(found->second, std::ios::binary | std::ios::ate);
        const bool present = file.is_open();
        const std::uint64_t size = present ? static_cast<std::uint64_t>(file.tellg()) : 0;
        file.seekg(0);
        const std::optional<std::uint64_t> cut = present ? cut_after() : std::nullopt;
        log(parser.get().method_string(), target, present ? 200 : 404, size, cut);

        const std::string head = std::string(present ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
                                 "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n"
                                 "Content-Length: " +
                                 std::to_string(size) + "\r\n\r\n";
        asio::write(stream, asio::buffer(head), ec);
        if (ec) return;

        // Paced in blocks of a twentieth of a second's worth, each sent no earlier than its time.
        const std::size_t block_size =
            m_options.rate == 0 ? 256 * 1024 : std::max<std::size_t>(4096, m_options.rate / 20);
        std::string block(block_size, '\0');
        const auto start = std::chrono::steady_clock::now();
        std::uint64_t sent = 0;
        const std::uint64_t end = std::min(size, cut.value_or(size));
        while (sent < end && !ec) {
            file.read(block.data(),
                      static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), end - sent)));
            const auto got = static_cast<std::size_t>(file.gcount());
            if (got == 0) break;  // the file shrank under us: the client sees a short body
            if (m_options.rate != 0)
                std::this_thread::sleep_until(start +
                                              std::chrono::microseconds(sent * 1'000'000 / m_options.rate));
            asio::write(stream, asio::buffer(block.data(), got), ec);
            sent += got;
        }
        if (cut && *cut < size) {
            beast::get_lowest_layer(stream).close(ec);  // no close_notify: the client sees a broken stream
            return;
        }
        stream.shutdown(ec);
    }

private:
    // The number the cut file holds now; nothing without the option, the file or a number in it.
    std::optional<std::uint64_t> cut_after() const {
        if (m_options.cut_after_file.empty()) return std::nullopt;
        std::ifstream in(m_options.cut_after_file);
        std::uint64_t bytes = 0;
        if (!(in >> bytes)) return std::nullopt;
        return bytes;
    }

    void log(std::string_view method, const std::string& target, unsigned status, std::uint64_t size,
             std::optional<std::uint64_t> cut) {
        if (m_options.log.empty()) return;
        std::lock_guard lock(m_log_mutex);
        std::ofstream out(m_options.log, std::ios::app);
        out << method << ' ' << target << ' ' << status << ' ' << size;
        if (cut) out << " cut " << *cut;
        out << '\n';
    }

    Options m_options;
    std::mutex m_log_mutex;
};

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse_options(argc, argv);
    if (!options) {
        std::fprintf(stderr,
                     "usage: %s --port N --append-cert FILE [--rate BYTES_PER_SECOND] [--log FILE] "
                     "[--cut-after-file FILE] --serve /path=FILE [--serve ...]\n",
                     argv[0]);
        return 2;
    }
    sigset_t stop_signals = tq::fakes::block_stop_signals();

    try {
        FileHost host(*options);
        tq::fakes::TlsListenerOptions listen;
        listen.port = options->port;
        listen.concurrent = true;
        tq::fakes::TlsListener listener(
            [&host](tq::fakes::TlsListener::Stream& stream) { host.serve_one(stream); }, listen);
        {
            std::ofstream cert(options->append_cert, std::ios::app);
            cert << listener.ca_pem();
            if (!cert.flush()) {
                std::fprintf(stderr, "cannot append the certificate to %s\n", options->append_cert.c_str());
                return 1;
            }
        }
        std::cout << "listening " << listener.port() << std::endl;
        int signal = 0;
        sigwait(&stop_signals, &signal);
        listener.stop();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tq_file_host: %s\n", error.what());
        return 1;
    }
    return 0;
}
