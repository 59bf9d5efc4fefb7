/*
 * Makes a self-signed certificate and its key in memory with OpenSSL, installs both in a server
 * TLS context and hands the certificate back as PEM for a client to trust. make_certificate builds
 * the pair, install_test_certificate loads it into the context, and to_pem serialises the
 * certificate. Every OpenSSL failure becomes a std::runtime_error through check, and the
 * unique_ptr aliases free each OpenSSL object on every path, thrown ones included.
 */
#include "fakes/test_certificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <utility>

namespace tq::fakes {
namespace {

// The free function is a template argument, so each alias below frees with its matching OpenSSL
// call and stores no function pointer.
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
    // Issuer and subject are both the certificate itself, as it signs itself; the context lets
    // extension values refer to either.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    check(ext && X509_add_ext(cert, ext.get(), -1) == 1, "extension");
}

std::pair<KeyPtr, CertPtr> make_certificate() {
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key");
    CertPtr cert(X509_new());
    // The version field counts from zero, so 2 makes an X.509 v3 certificate, which the extensions
    // below need.
    check(cert && X509_set_version(cert.get(), 2) == 1, "version");
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Valid from an hour before now until 86400 seconds, one day, after now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    // Issuer name equal to subject name is what makes the certificate self-signed.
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
    // The data points into the BIO's own buffer and has no terminator, so it is copied with its
    // length before the BIO is freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

std::string install_test_certificate(boost::asio::ssl::context& tls) {
    auto [key, cert] = make_certificate();
    check(SSL_CTX_use_certificate(tls.native_handle(), cert.get()) == 1 &&
              SSL_CTX_use_PrivateKey(tls.native_handle(), key.get()) == 1,
          "server context");
    return to_pem(cert.get());
}

}  // namespace tq::fakes
