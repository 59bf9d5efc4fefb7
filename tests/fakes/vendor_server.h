#pragma once
// A loopback HTTPS stand-in for the vendor's "/transcribe": a Boost.Beast server on 127.0.0.1 with a
// self-signed certificate made when it starts. It records every request and answers each with the
// canned answer. Serves one connection at a time on its own thread; the destructor stops it.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tq::fakes {

struct RecordedRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

struct CannedAnswer {
    unsigned status = 200;
    std::string body = R"({"text":"hello"})";
    bool never_answer = false;  // hold the request until the server stops (time-limit tests)
};

struct MultipartPart {
    std::string name;
    std::string file_name;     // empty when the part has none
    std::string content_type;  // empty when the part has none
    std::string value;
};

// Splits a multipart/form-data body by the boundary of its Content-Type header.
[[nodiscard]] std::vector<MultipartPart> parse_multipart(const std::string& content_type,
                                                         const std::string& body);

class VendorServer {
public:
    explicit VendorServer(CannedAnswer answer = {});
    ~VendorServer();
    VendorServer(const VendorServer&) = delete;
    VendorServer& operator=(const VendorServer&) = delete;

    [[nodiscard]] std::string base_url() const;       // "https://127.0.0.1:<port>"
    [[nodiscard]] const std::string& ca_pem() const;  // the certificate to trust
    [[nodiscard]] std::vector<RecordedRequest> requests() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace tq::fakes
