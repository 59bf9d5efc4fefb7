#include "fakes/tls_listener.h"

#include <boost/asio/ssl.hpp>

#include <atomic>
#include <thread>

#include "fakes/test_certificate.h"

namespace tq::fakes {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct TlsListener::Impl {
    std::function<void(Stream&)> serve_one;
    std::string ca_pem;
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_server};
    tcp::acceptor acceptor{io};
    unsigned short port = 0;
    std::atomic<bool> stopping = false;
    std::thread thread;

    void serve() {
        for (;;) {
            tcp::socket socket(io);
            boost::system::error_code ec;
            acceptor.accept(socket, ec);
            if (stopping) return;
            if (ec) continue;
            Stream stream(std::move(socket), tls);
            stream.handshake(asio::ssl::stream_base::server, ec);
            if (!ec) serve_one(stream);
        }
    }
};

TlsListener::TlsListener(std::function<void(Stream&)> serve_one) : m_impl(std::make_unique<Impl>()) {
    m_impl->serve_one = std::move(serve_one);
    m_impl->ca_pem = install_test_certificate(m_impl->tls);
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    m_impl->acceptor.open(endpoint.protocol());
    m_impl->acceptor.bind(endpoint);
    m_impl->acceptor.listen();
    m_impl->port = m_impl->acceptor.local_endpoint().port();
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->serve(); });
}

TlsListener::~TlsListener() { stop(); }

void TlsListener::stop() {
    if (!m_impl->thread.joinable()) return;
    m_impl->stopping = true;
    // Wakes the blocking accept so the serving thread sees the stop.
    boost::system::error_code ec;
    tcp::socket wake(m_impl->io);
    wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), m_impl->port), ec);
    m_impl->thread.join();
}

std::string TlsListener::base_url() const { return "https://127.0.0.1:" + std::to_string(m_impl->port); }

const std::string& TlsListener::ca_pem() const { return m_impl->ca_pem; }

}  // namespace tq::fakes
