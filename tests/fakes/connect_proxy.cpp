/*
 * Runs ConnectProxy on Boost.Asio. A Tunnel per accepted connection reads the request head,
 * resolves and dials the CONNECT target, replies 200, and then runs one pump loop per direction,
 * each with its own 16 KiB buffer. Impl owns the io_context, the acceptor and the list of opened
 * targets. The accept loop re-arms after each connection, and targets are appended under a mutex
 * because tunnels() reads them from the test thread. Everything runs on one thread started by the
 * constructor and joined by the destructor.
 */
#include "fakes/connect_proxy.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <functional>
#include <istream>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

namespace tq::fakes {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// One client connection: its request head, then, for a CONNECT that could be dialled, the tunnel.
// Every handler holds the connection alive; it goes when both directions have ended.
class Tunnel : public std::enable_shared_from_this<Tunnel> {
public:
    using Opened = std::function<void(const std::string& target)>;

    // The upstream socket and resolver share the client's executor, so every handler runs on the
    // one io thread.
    Tunnel(tcp::socket client, Opened opened)
        : m_client(std::move(client)),
          m_upstream(m_client.get_executor()),
          m_resolver(m_client.get_executor()),
          m_opened(std::move(opened)) {}

    void start() {
        // async_read_until may read past the blank line; those extra bytes stay in m_head.
        asio::async_read_until(m_client, m_head, "\r\n\r\n",
                               [self = shared_from_this()](error_code ec, std::size_t) {
                                   if (!ec) self->on_head();
                               });
    }

private:
    using Buffer = std::array<char, 16 * 1024>;

    void on_head() {
        std::istream in(&m_head);
        std::string line;
        std::getline(in, line);
        std::istringstream request_line(line);
        std::string method;
        std::string target;
        // >> splits on white space, so the "\r" left by getline ends up outside method and target.
        request_line >> method >> target;
        while (std::getline(in, line) && line != "\r" && !line.empty()) {
        }  // the rest of the head; what follows it stays in m_head for the tunnel
        if (method != "CONNECT") return refuse("405 Method Not Allowed");
        // rfind takes the last colon as the port separator; a colon at 0 means an empty host.
        const auto colon = target.rfind(':');
        if (colon == std::string::npos || colon == 0) return refuse("400 Bad Request");
        m_target = target;
        m_resolver.async_resolve(
            target.substr(0, colon), target.substr(colon + 1),
            [self = shared_from_this()](error_code ec, const tcp::resolver::results_type& found) {
                if (ec) return self->refuse("502 Bad Gateway");
                asio::async_connect(self->m_upstream, found,
                                    [self](error_code connected, const tcp::endpoint&) {
                                        // Any dial failure, like a failed resolve, answers 502.
                                        if (connected) return self->refuse("502 Bad Gateway");
                                        self->established();
                                    });
            });
    }

    void refuse(const std::string& status) {
        // Once this write completes and the socket is shut down, no handler holds self any longer,
        // so the Tunnel goes.
        m_reply = "HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        asio::async_write(m_client, asio::buffer(m_reply),
                          [self = shared_from_this()](error_code, std::size_t) {
                              error_code ignored;
                              self->m_client.shutdown(tcp::socket::shutdown_both, ignored);
                          });
    }

    void established() {
        // Records the target before the 200 is written, so a client that has read the 200 will
        // find it in tunnels().
        m_opened(m_target);
        m_reply = "HTTP/1.1 200 Connection established\r\n\r\n";
        asio::async_write(m_client, asio::buffer(m_reply),
                          [self = shared_from_this()](error_code ec, std::size_t) {
                              if (ec) return self->close();
                              self->pump(self->m_upstream, self->m_client, self->m_down);
                              // The upstream pump waits until leftover head bytes are forwarded,
                              // so the upstream server receives the bytes in the order sent.
                              if (self->m_head.size() == 0)
                                  return self->pump(self->m_client, self->m_upstream, self->m_up);
                              // What the client sent right behind its head goes first.
                              asio::async_write(self->m_upstream, self->m_head.data(),
                                                [self](error_code sent, std::size_t n) {
                                                    self->m_head.consume(n);
                                                    if (sent) return self->close();
                                                    self->pump(self->m_client, self->m_upstream, self->m_up);
                                                });
                          });
    }

    // Relays one direction until its reading side ends, then passes the end on.
    void pump(tcp::socket& from, tcp::socket& to, Buffer& buffer) {
        // Each direction has at most one read outstanding, and its buffer is reused only after the
        // write finishes. A read error or end half-closes the other side's sending. A write error
        // closes both sockets, which also ends the other direction.
        from.async_read_some(asio::buffer(buffer),
                             [self = shared_from_this(), &from, &to, &buffer](error_code ec, std::size_t n) {
                                 if (ec) {
                                     error_code ignored;
                                     to.shutdown(tcp::socket::shutdown_send, ignored);
                                     return;
                                 }
                                 asio::async_write(to, asio::buffer(buffer.data(), n),
                                                   [self, &from, &to, &buffer](error_code sent, std::size_t) {
                                                       if (sent) return self->close();
                                                       self->pump(from, to, buffer);
                                                   });
                             });
    }

    // Errors are ignored: either socket may already be closed by the other direction.
    void close() {
        error_code ignored;
        m_client.close(ignored);
        m_upstream.close(ignored);
    }

    tcp::socket m_client;
    tcp::socket m_upstream;
    tcp::resolver m_resolver;
    Opened m_opened;
    asio::streambuf m_head;
    std::string m_target;
    std::string m_reply;
    // Members, so the buffer references captured in pump stay valid while self keeps the Tunnel
    // alive.
    Buffer m_up{};    // client to upstream
    Buffer m_down{};  // upstream to client
};

}  // namespace

struct ConnectProxy::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    unsigned short port = 0;
    // Mutable so that the const tunnels() can lock it.
    mutable std::mutex mutex;
    std::vector<std::string> tunnels;
    std::thread thread;

    void accept() {
        // An error, such as the one after stop, ends the loop; otherwise it accepts again.
        acceptor.async_accept([this](error_code ec, tcp::socket socket) {
            if (ec) return;
            std::make_shared<Tunnel>(std::move(socket), [this](const std::string& target) {
                std::lock_guard lock(mutex);
                tunnels.push_back(target);
            })->start();
            accept();
        });
    }
};

ConnectProxy::ConnectProxy() : m_impl(std::make_unique<Impl>()) {
    // Port 0 lets the system choose one, which is read back after bind.
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    m_impl->acceptor.open(endpoint.protocol());
    m_impl->acceptor.bind(endpoint);
    m_impl->acceptor.listen();
    m_impl->port = m_impl->acceptor.local_endpoint().port();
    m_impl->accept();
    // The raw Impl pointer is valid because the destructor joins this thread before m_impl is
    // released.
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->io.run(); });
}

ConnectProxy::~ConnectProxy() {
    // Pending handlers, and with them the open tunnels, go with the io_context.
    m_impl->io.stop();
    m_impl->thread.join();
}

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(m_impl->port); }

// Returns a copy taken under the lock, since the io thread may append at any time.
std::vector<std::string> ConnectProxy::tunnels() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->tunnels;
}

}  // namespace tq::fakes
