#include "fakes/vendor_server.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tq::fakes {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

template <typename T, void (*Free)(T*)>
struct OpenSslFree {
    void operator()(T* p) const noexcept { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, OpenSslFree<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSslFree<BIO, BIO_free_all>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, OpenSslFree<X509_EXTENSION, X509_EXTENSION_free>>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

void add_extension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    check(ext && X509_add_ext(cert, ext.get(), -1) == 1, "extension");
}

// A self-signed P-256 certificate for 127.0.0.1, valid for a day.
std::pair<KeyPtr, CertPtr> make_certificate() {
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key");
    CertPtr cert(X509_new());
    check(cert && X509_set_version(cert.get(), 2) == 1, "version");
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key.get());
    add_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1");
    check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signature");
    return {std::move(key), std::move(cert)};
}

std::string to_pem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "PEM");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The value of a parameter such as name="audio" in a part header line; empty when absent.
std::string header_parameter(const std::string& line, const std::string& parameter) {
    const std::string key = parameter + "=\"";
    std::size_t at = line.find("; " + key);
    if (at == std::string::npos) return {};
    at += key.size() + 2;
    return line.substr(at, line.find('"', at) - at);
}

}  // namespace

std::vector<MultipartPart> parse_multipart(const std::string& content_type, const std::string& body) {
    const std::size_t at = content_type.find("boundary=");
    if (at == std::string::npos) return {};
    const std::string delimiter = "--" + content_type.substr(at + 9);
    std::vector<MultipartPart> parts;
    std::size_t pos = body.find(delimiter);
    while (pos != std::string::npos) {
        pos += delimiter.size();
        if (body.compare(pos, 2, "--") == 0) break;  // the closing delimiter
        pos += 2;                                    // CRLF after the delimiter
        const std::size_t head_end = body.find("\r\n\r\n", pos);
        const std::size_t next = body.find("\r\n" + delimiter, head_end);
        if (head_end == std::string::npos || next == std::string::npos) return {};
        MultipartPart part;
        std::size_t line_start = pos;
        while (line_start < head_end) {
            std::size_t line_end = body.find("\r\n", line_start);
            const std::string line = body.substr(line_start, line_end - line_start);
            const std::string name = lower(line.substr(0, line.find(':')));
            if (name == "content-disposition") {
                part.name = header_parameter(line, "name");
                part.file_name = header_parameter(line, "filename");
            } else if (name == "content-type") {
                part.content_type = line.substr(line.find(':') + 2);
            }
            line_start = line_end + 2;
        }
        part.value = body.substr(head_end + 4, next - head_end - 4);
        parts.push_back(std::move(part));
        pos = next + 2;
    }
    return parts;
}

struct VendorServer::Impl {
    CannedAnswer answer;
    std::string ca_pem;
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_server};
    tcp::acceptor acceptor{io};
    unsigned short port = 0;
    mutable std::mutex mutex;
    std::condition_variable stopped_cv;
    bool stopping = false;
    std::vector<RecordedRequest> requests;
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

    void serve_one(tcp::socket socket) {
        beast::ssl_stream<tcp::socket> stream(std::move(socket), tls);
        beast::error_code ec;
        stream.handshake(asio::ssl::stream_base::server, ec);
        if (ec) return;
        beast::flat_buffer buffer;
        http::request_parser<http::string_body> parser;
        parser.body_limit(64u << 20);
        http::read(stream, buffer, parser, ec);
        if (ec) return;
        const auto& request = parser.get();
        RecordedRequest recorded{
            std::string(request.method_string()), std::string(request.target()), {}, request.body()};
        for (const auto& field : request)
            recorded.headers[lower(std::string(field.name_string()))] = std::string(field.value());
        {
            std::unique_lock lock(mutex);
            requests.push_back(std::move(recorded));
            if (answer.never_answer) {
                stopped_cv.wait(lock, [this] { return stopping; });
                return;
            }
        }
        http::response<http::string_body> response{static_cast<http::status>(answer.status), 11};
        response.set(http::field::content_type, "application/json");
        response.body() = answer.body;
        response.keep_alive(false);
        response.prepare_payload();
        http::write(stream, response, ec);
        stream.shutdown(ec);
    }
};

VendorServer::VendorServer(CannedAnswer answer) : m_impl(std::make_unique<Impl>()) {
    m_impl->answer = std::move(answer);
    auto [key, cert] = make_certificate();
    m_impl->ca_pem = to_pem(cert.get());
    check(SSL_CTX_use_certificate(m_impl->tls.native_handle(), cert.get()) == 1 &&
              SSL_CTX_use_PrivateKey(m_impl->tls.native_handle(), key.get()) == 1,
          "server context");
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    m_impl->acceptor.open(endpoint.protocol());
    m_impl->acceptor.bind(endpoint);
    m_impl->acceptor.listen();
    m_impl->port = m_impl->acceptor.local_endpoint().port();
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->serve(); });
}

VendorServer::~VendorServer() {
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->stopping = true;
    }
    m_impl->stopped_cv.notify_all();
    // Wakes the blocking accept so the serving thread sees the stop.
    beast::error_code ec;
    tcp::socket wake(m_impl->io);
    wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), m_impl->port), ec);
    m_impl->thread.join();
}

std::string VendorServer::base_url() const { return "https://127.0.0.1:" + std::to_string(m_impl->port); }

const std::string& VendorServer::ca_pem() const { return m_impl->ca_pem; }

std::vector<RecordedRequest> VendorServer::requests() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->requests;
}

}  // namespace tq::fakes
