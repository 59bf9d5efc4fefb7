#pragma once
// A loopback HTTPS file host: a Boost.Beast server on 127.0.0.1 (certificate made when it starts)
// that answers every GET with one generated file body, and can misbehave the ways a real host or
// network does: no Content-Length, a declared length it does not deliver, a cut connection, a body
// (or the rest of one) held back until the test releases it. Serves one connection at a time on its own
// thread; the destructor stops it (and lets a held body go without sending it).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tq::fakes {

struct FileAnswer {
    unsigned status = 200;
    std::uint64_t body_bytes = 0;  // bytes sent after the head: file_byte(0), file_byte(1), ...
    std::optional<std::uint64_t>
        content_length;            // declared length; none: the body ends when the connection closes
    bool cut_after_body = false;   // drop the connection without a TLS close after the body
    bool hold_body = false;        // send the head, then wait for release() before the body...
    std::uint64_t hold_after = 0;  // ...or before the rest of it, after this many of its bytes

    // A well-behaved answer: exactly `bytes` bytes under a matching Content-Length.
    [[nodiscard]] static FileAnswer exact(std::uint64_t bytes, unsigned status = 200) {
        return FileAnswer{status, bytes, bytes, false, false, 0};
    }
};

// The byte at `offset` of every body the server sends.
[[nodiscard]] constexpr char file_byte(std::uint64_t offset) noexcept {
    return static_cast<char>(offset % 251);
}

class FileServer {
public:
    explicit FileServer(FileAnswer answer);
    ~FileServer();
    FileServer(const FileServer&) = delete;
    FileServer& operator=(const FileServer&) = delete;

    [[nodiscard]] std::string base_url() const;       // "https://127.0.0.1:<port>"
    [[nodiscard]] const std::string& ca_pem() const;  // the certificate to trust
    [[nodiscard]] std::vector<std::string> request_targets() const;

    // Waits up to the time limit until `count` requests have arrived; answers whether they did.
    [[nodiscard]] bool wait_for_requests(std::size_t count, unsigned timeout_ms = 5000) const;
    // Lets a held body go.
    void release();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace tq::fakes
