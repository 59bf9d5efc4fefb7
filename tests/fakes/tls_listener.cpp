#include "fakes/tls_listener.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/ssl.hpp>

#include <atomic>
#include <cerrno>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

#include "fakes/test_certificate.h"

namespace tq::fakes {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

TlsIdentity make_tls_identity() {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    std::string pem = install_test_certificate(*context);
    return {std::move(context), std::move(pem)};
}

struct TlsListener::Impl {
    // fd lets stop shut a socket down under a reader blocked in it; done marks a thread that has
    // finished and can be joined.
    struct Connection {
        std::thread thread;
        int fd = -1;
        std::atomic<bool> done = false;
    };

    std::function<void(Stream&)> serve_one;
    TlsIdentity identity;
    bool concurrent = false;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    unsigned short port = 0;
    std::atomic<bool> stopping = false;
    std::thread thread;
    std::mutex mutex;
    // A list keeps each element's address fixed while others are added or removed, which the
    // connection thread's captured reference needs.
    std::list<Connection> connections;  // concurrent only

    // A failed handshake skips serve_one; the stream's destruction closes the socket.
    void handle(tcp::socket socket) {
        Stream stream(std::move(socket), *identity.context);
        boost::system::error_code ec;
        stream.handshake(asio::ssl::stream_base::server, ec);
        if (!ec) serve_one(stream);
    }

    void start_connection(tcp::socket socket) {
        std::lock_guard lock(mutex);
        // Finished threads are joined and removed on each new connection so the list does not
        // grow; a thread sets done under this mutex, so one seen as done has already let go of it.
        connections.remove_if([](Connection& c) {
            if (!c.done) return false;
            c.thread.join();
            return true;
        });
        auto& connection = connections.emplace_back();
        connection.fd = socket.native_handle();
        // The fd was read before the socket is moved into the thread, since the moved-from socket
        // no longer holds it.
        connection.thread = std::thread([this, &connection, socket = std::move(socket)]() mutable {
            handle(std::move(socket));
            std::lock_guard lock(mutex);
            connection.fd = -1;  // the socket is closed now: its number may belong to another
            connection.done = true;
        });
    }

    void serve() {
        for (;;) {
            tcp::socket socket(io);
            boost::system::error_code ec;
            acceptor.accept(socket, ec);
            // The flag is checked before the error, so the wake-up connection from stop ends the
            // loop; any other accept error is retried.
            if (stopping) return;
            if (ec) continue;
            if (concurrent) {
                start_connection(std::move(socket));
            } else {
                handle(std::move(socket));
            }
        }
    }
};

TlsListener::TlsListener(std::function<void(Stream&)> serve_one, TlsListenerOptions options)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->serve_one = std::move(serve_one);
    m_impl->concurrent = options.concurrent;
    // A given identity shares its context with other listeners; an empty one gets a certificate of
    // its own.
    m_impl->identity = options.identity.context ? std::move(options.identity) : make_tls_identity();
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), options.port);
    m_impl->acceptor.open(endpoint.protocol());
    // Address reuse is only asked for with a fixed port, so that port can be bound again while
    // earlier connections on it linger.
    if (options.port != 0) m_impl->acceptor.set_option(tcp::acceptor::reuse_address(true));
    m_impl->acceptor.bind(endpoint);
    m_impl->acceptor.listen();
    // With port 0 the real port is known only after bind.
    m_impl->port = m_impl->acceptor.local_endpoint().port();
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->serve(); });
}

TlsListener::~TlsListener() { stop(); }

void TlsListener::stop() {
    // After the first stop the thread is no longer joinable, so a second call returns here.
    if (!m_impl->thread.joinable()) return;
    m_impl->stopping = true;
    // Wakes the blocking accept so the serving thread sees the stop.
    boost::system::error_code ec;
    tcp::socket wake(m_impl->io);
    // The connect's error is ignored: its only job is to wake accept.
    wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), m_impl->port), ec);
    m_impl->thread.join();
    {
        std::lock_guard lock(m_impl->mutex);
        for (auto& connection : m_impl->connections) {
            if (connection.fd >= 0) ::shutdown(connection.fd, SHUT_RDWR);  // ends a blocking read
        }
    }
    // Joined outside the lock, since each connection thread takes the mutex as it finishes and
    // would wait forever on it.
    for (auto& connection : m_impl->connections) connection.thread.join();
    m_impl->connections.clear();
}

void TlsListener::set_max_segment(int bytes) {
    // Set on the listening socket, so only sockets accepted afterwards inherit it.
    if (::setsockopt(m_impl->acceptor.native_handle(), IPPROTO_TCP, TCP_MAXSEG, &bytes, sizeof bytes) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot set the segment size");
}

unsigned short TlsListener::port() const { return m_impl->port; }

std::string TlsListener::base_url() const { return "https://127.0.0.1:" + std::to_string(m_impl->port); }

const std::string& TlsListener::ca_pem() const { return m_impl->identity.ca_pem; }

}  // namespace tq::fakes
