#pragma once
// The listening half of the loopback HTTPS stand-ins: a socket on 127.0.0.1 at a port the system
// picks, the test certificate, and one thread that takes connections one after another, completes
// the TLS handshake and hands each stream to the stand-in.

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/ssl.hpp>

namespace tq::fakes {

class TlsListener {
public:
    using Stream = boost::beast::ssl_stream<boost::asio::ip::tcp::socket>;

    // Starts listening and serving at once; `serve_one` runs on the listener's thread.
    explicit TlsListener(std::function<void(Stream&)> serve_one);
    ~TlsListener();  // stops
    TlsListener(const TlsListener&) = delete;
    TlsListener& operator=(const TlsListener&) = delete;

    // Takes no further connection and waits for the thread; a connection being served must end
    // first. Calling it again does nothing.
    void stop();

    [[nodiscard]] std::string base_url() const;  // "https://127.0.0.1:<port>"
    [[nodiscard]] const std::string& ca_pem() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace tq::fakes
