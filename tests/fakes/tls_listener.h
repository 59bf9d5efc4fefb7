#pragma once
// The listening half of the loopback HTTPS stand-ins: a socket on 127.0.0.1, the test certificate,
// and one thread that takes connections, completes the TLS handshake and hands each stream to the
// stand-in: one after another, or each on a thread of its own (a browser keeps connections open
// while other clients connect).

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/ssl.hpp>

namespace tq::fakes {

// A server context with a certificate made for it, shared by listeners that show the same one.
struct TlsIdentity {
    std::shared_ptr<boost::asio::ssl::context> context;
    std::string ca_pem;  // the certificate, for the client to trust
};
[[nodiscard]] TlsIdentity make_tls_identity();

struct TlsListenerOptions {
    unsigned short port = 0;  // 0: the system picks one
    bool concurrent = false;  // a thread per connection
    TlsIdentity identity;     // empty: a certificate of the listener's own
};

class TlsListener {
public:
    using Stream = boost::beast::ssl_stream<boost::asio::ip::tcp::socket>;

    // Starts listening and serving at once; `serve_one` runs on the listener's thread (or, when
    // concurrent, on the connection's). Throws when the port cannot be bound.
    explicit TlsListener(std::function<void(Stream&)> serve_one, TlsListenerOptions options = {});
    ~TlsListener();  // stops
    TlsListener(const TlsListener&) = delete;
    TlsListener& operator=(const TlsListener&) = delete;

    // Takes no further connection and waits for the threads. One-at-a-time: a connection being served
    // must end first. Concurrent: the open connections are shut down under their readers. Calling it
    // again does nothing.
    void stop();

    // The largest TCP segment that connections accepted from now on announce to their clients; 0
    // gives the system's choice back. Throws when the system refuses it.
    void set_max_segment(int bytes);

    [[nodiscard]] unsigned short port() const;
    [[nodiscard]] std::string base_url() const;  // "https://127.0.0.1:<port>"
    [[nodiscard]] const std::string& ca_pem() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace tq::fakes
