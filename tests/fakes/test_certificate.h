#pragma once
// The certificate of the loopback HTTPS stand-ins: self-signed P-256 for 127.0.0.1, valid for a day,
// made when a server starts.

#include <string>

#include <boost/asio/ssl/context.hpp>

namespace tq::fakes {

// Makes a certificate and its key, installs both in the server context and answers the certificate
// as PEM, for the client to trust. Throws std::runtime_error when OpenSSL fails.
[[nodiscard]] std::string install_test_certificate(boost::asio::ssl::context& tls);

}  // namespace tq::fakes
