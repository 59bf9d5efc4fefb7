/*
 * Implements the loopback file host. Each connection the TLS listener accepts goes to
 * Impl::serve_one, which reads one request, records its target, picks an answer and writes a
 * hand-built head followed by the body. One mutex and one condition variable serve three kinds of
 * waiters: tests counting requests, connections holding a body until release(), and the
 * destructor, which sets stopping so that held bodies end unsent.
 */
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
    std::optional<std::map<std::string, FileAnswer>> answers;  // by target, when given
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    bool released = false;
    std::vector<std::string> targets;
    std::unique_ptr<TlsListener> listener;  // made last: it serves at once

    // When a map was given, a target not in it answers exact(0, 404): status 404, Content-Length 0
    // and no body. Without a map, every target gets the same answer.
    [[nodiscard]] FileAnswer answer_for(const std::string& target) const {
        if (!answers) return answer;
        auto found = answers->find(target);
        return found == answers->end() ? FileAnswer::exact(0, 404) : found->second;
    }

    // The head is built by hand so it can declare a length the body then breaks, or declare none
    // at all. With no Content-Length and "Connection: close", the client finds the end of the body
    // only at close.
    [[nodiscard]] static std::string head(const FileAnswer& answer) {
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
        const std::string target(parser.get().target());
        {
            std::lock_guard lock(mutex);
            targets.push_back(target);
        }
        changed.notify_all();

        const FileAnswer chosen = answer_for(target);
        asio::write(stream, asio::buffer(head(chosen)), ec);
        if (ec) return;
        if (chosen.hold_body) {
            std::unique_lock lock(mutex);
            // released is never reset, so once release() has run, this held body and every later
            // one go at once. If stopping is set instead, the wait ends and the body is dropped
            // unsent.
            changed.wait(lock, [this] { return released || stopping; });
            if (stopping) return;
        }
        std::string block(64 * 1024, '\0');
        // The body goes in blocks of up to 64 KiB, so body_bytes 150000 is sent as 65536, 65536
        // and 18928 bytes. A write error ends the loop early, and body_bytes is never compared
        // with content_length.
        for (std::uint64_t sent = 0; sent < chosen.body_bytes && !ec;) {
            const std::size_t size =
                static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), chosen.body_bytes - sent));
            for (std::size_t i = 0; i < size; ++i) {
                block[i] = chosen.content ? (*chosen.content)[sent + i] : file_byte(sent + i);
            }
            asio::write(stream, asio::buffer(block.data(), size), ec);
            sent += size;
        }
        if (chosen.cut_after_body) {
            beast::get_lowest_layer(stream).close(ec);  // no close_notify: the client sees a broken stream
            return;
        }
        stream.shutdown(ec);
    }
};

FileServer::FileServer(FileAnswer answer) : m_impl(std::make_unique<Impl>()) {
    m_impl->answer = std::move(answer);
    // The raw Impl pointer stays valid for every connection because the destructor stops the
    // listener before m_impl is freed.
    m_impl->listener = std::make_unique<TlsListener>(
        [impl = m_impl.get()](TlsListener::Stream& stream) { impl->serve_one(stream); });
}

FileServer::FileServer(std::map<std::string, FileAnswer> answers) : m_impl(std::make_unique<Impl>()) {
    m_impl->answers = std::move(answers);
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
    // Answers the predicate's final value: true at once if count requests have already arrived,
    // and false if the time runs out first.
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
