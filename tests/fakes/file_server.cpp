#include "fakes/file_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "fakes/test_certificate.h"

namespace tq::fakes {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct FileServer::Impl {
    FileAnswer answer;
    std::string ca_pem;
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_server};
    tcp::acceptor acceptor{io};
    unsigned short port = 0;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    bool released = false;
    std::vector<std::string> targets;
    std::thread thread;

    void serve() {
        for (;;) {
            tcp::socket socket(io);
            beast::error_code ec;
            acceptor.accept(socket, ec);
            {
                std::lock_guard lock(mutex);
                if (stopping) return;
            }
            if (!ec) serve_one(std::move(socket));
        }
    }

    [[nodiscard]] std::string head() const {
        std::string text = "HTTP/1.1 " + std::to_string(answer.status) + " " +
                           std::string(http::obsolete_reason(static_cast<http::status>(answer.status))) +
                           "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
        if (answer.content_length)
            text += "Content-Length: " + std::to_string(*answer.content_length) + "\r\n";
        return text + "\r\n";
    }

    void serve_one(tcp::socket socket) {
        beast::ssl_stream<tcp::socket> stream(std::move(socket), tls);
        beast::error_code ec;
        stream.handshake(asio::ssl::stream_base::server, ec);
        if (ec) return;
        beast::flat_buffer buffer;
        http::request_parser<http::empty_body> parser;
        http::read(stream, buffer, parser, ec);
        if (ec) return;
        {
            std::lock_guard lock(mutex);
            targets.emplace_back(parser.get().target());
        }
        changed.notify_all();

        asio::write(stream, asio::buffer(head()), ec);
        if (ec) return;
        if (answer.hold_body) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [this] { return released || stopping; });
            if (stopping) return;
        }
        std::string block(64 * 1024, '\0');
        for (std::uint64_t sent = 0; sent < answer.body_bytes && !ec;) {
            const std::size_t size =
                static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), answer.body_bytes - sent));
            for (std::size_t i = 0; i < size; ++i) block[i] = file_byte(sent + i);
            asio::write(stream, asio::buffer(block.data(), size), ec);
            sent += size;
        }
        if (answer.cut_after_body) {
            beast::get_lowest_layer(stream).close(ec);  // no close_notify: the client sees a broken stream
            return;
        }
        stream.shutdown(ec);
    }
};

FileServer::FileServer(FileAnswer answer) : m_impl(std::make_unique<Impl>()) {
    m_impl->answer = answer;
    m_impl->ca_pem = install_test_certificate(m_impl->tls);
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    m_impl->acceptor.open(endpoint.protocol());
    m_impl->acceptor.bind(endpoint);
    m_impl->acceptor.listen();
    m_impl->port = m_impl->acceptor.local_endpoint().port();
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->serve(); });
}

FileServer::~FileServer() {
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->stopping = true;
    }
    m_impl->changed.notify_all();
    // Wakes the blocking accept so the serving thread sees the stop.
    beast::error_code ec;
    tcp::socket wake(m_impl->io);
    wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), m_impl->port), ec);
    m_impl->thread.join();
}

std::string FileServer::base_url() const { return "https://127.0.0.1:" + std::to_string(m_impl->port); }

const std::string& FileServer::ca_pem() const { return m_impl->ca_pem; }

std::vector<std::string> FileServer::request_targets() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->targets;
}

bool FileServer::wait_for_requests(std::size_t count, unsigned timeout_ms) const {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                    [&] { return m_impl->targets.size() >= count; });
}

void FileServer::release() {
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->released = true;
    }
    m_impl->changed.notify_all();
}

}  // namespace tq::fakes
