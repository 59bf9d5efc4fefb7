#include "fakes/file_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "fakes/tls_listener.h"

namespace tq::fakes {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

struct FileServer::Impl {
    FileAnswer answer;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    bool released = false;
    std::vector<std::string> targets;
    std::unique_ptr<TlsListener> listener;  // made last: it serves at once

    [[nodiscard]] std::string head() const {
        std::string text = "HTTP/1.1 " + std::to_string(answer.status) + " " +
                           std::string(http::obsolete_reason(static_cast<http::status>(answer.status))) +
                           "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
        if (answer.content_length)
            text += "Content-Length: " + std::to_string(*answer.content_length) + "\r\n";
        return text + "\r\n";
    }

    void serve_one(TlsListener::Stream& stream) {
        beast::error_code ec;
        beast::flat_buffer buffer;
        http::request_parser<http::empty_body> parser;
        http::read(stream, buffer, parser, ec);
        if (ec) return;
        {
            std::lock_guard lock(mutex);
            targets.emplace_back(parser.get().target());
        }
        changed.notify_all();

        asio::write(stream, asio::buffer(head()), ec);
        if (ec) return;
        std::string block(64 * 1024, '\0');
        std::uint64_t sent = 0;
        const auto send_up_to = [&](std::uint64_t end) {
            while (sent < end && !ec) {
                const std::size_t size =
                    static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), end - sent));
                for (std::size_t i = 0; i < size; ++i) block[i] = file_byte(sent + i);
                asio::write(stream, asio::buffer(block.data(), size), ec);
                sent += size;
            }
        };
        if (answer.hold_body) {
            send_up_to(std::min(answer.hold_after, answer.body_bytes));
            std::unique_lock lock(mutex);
            changed.wait(lock, [this] { return released || stopping; });
            if (stopping || ec) return;
        }
        send_up_to(answer.body_bytes);
        if (answer.cut_after_body) {
            beast::get_lowest_layer(stream).close(ec);  // no close_notify: the client sees a broken stream
            return;
        }
        stream.shutdown(ec);
    }
};

FileServer::FileServer(FileAnswer answer) : m_impl(std::make_unique<Impl>()) {
    m_impl->answer = answer;
    m_impl->listener = std::make_unique<TlsListener>(
        [impl = m_impl.get()](TlsListener::Stream& stream) { impl->serve_one(stream); });
}

FileServer::~FileServer() {
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->stopping = true;
    }
    m_impl->changed.notify_all();  // ends a held body
    m_impl->listener->stop();
}

std::string FileServer::base_url() const { return m_impl->listener->base_url(); }

const std::string& FileServer::ca_pem() const { return m_impl->listener->ca_pem(); }

std::vector<std::string> FileServer::request_targets() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->targets;
}

bool FileServer::wait_for_requests(std::size_t count, unsigned timeout_ms) const {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                    [&] { return m_impl->targets.size() >= count; });
}

void FileServer::release() {
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->released = true;
    }
    m_impl->changed.notify_all();
}

}  // namespace tq::fakes
