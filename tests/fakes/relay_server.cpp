#include "fakes/relay_server.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "fakes/test_certificate.h"

namespace tq::fakes {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

// The layer between TLS and WebSocket: hands every byte the client sent to `record`, so the
// stand-in can take the client's frames apart (Beast hides frame boundaries from its reader).
template <class Next>
class RecordingStream {
public:
    using executor_type = typename Next::executor_type;

    // Builds the wrapped stream from `args`; for Socket these are the TCP socket and the TLS
    // context.
    template <class... Args>
    explicit RecordingStream(std::function<void(std::string_view)> record, Args&&... args)
        : m_next(std::forward<Args>(args)...), m_record(std::move(record)) {}

    Next& next_layer() { return m_next; }
    executor_type get_executor() noexcept { return m_next.get_executor(); }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        // After each read, copies out the bytes just read and hands them to `record` before the
        // caller's handler runs. Beast therefore never sees bytes that have not been recorded. The
        // completion runs on the handler's associated executor, falling back to this stream's.
        return asio::async_initiate<Token, void(ErrorCode, std::size_t)>(
            [this, buffers](auto handler) {
                auto executor = asio::get_associated_executor(handler, get_executor());
                m_next.async_read_some(
                    buffers, asio::bind_executor(executor, [this, buffers, handler = std::move(handler)](
                                                               ErrorCode ec, std::size_t n) mutable {
                        // buffer_copy stops at the smaller size, so only the n bytes just read are
                        // copied even when `buffers` is larger.
                        std::string bytes(n, '\0');
                        asio::buffer_copy(asio::buffer(bytes), buffers);
                        m_record(bytes);
                        std::move(handler)(ec, n);
                    }));
            },
            token);
    }

    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        // Writes pass straight through; only what the client sends is recorded.
        return m_next.async_write_some(buffers, std::forward<Token>(token));
    }

private:
    Next m_next;
    std::function<void(std::string_view)> m_record;
};

// Beast finds this overload by argument-dependent lookup when it closes a Socket. It shuts down
// the TLS layer beneath, because the recording layer holds nothing of its own.
template <class Next, class Handler>
void async_teardown(beast::role_type role, RecordingStream<Next>& stream, Handler&& handler) {
    beast::async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

using Socket = websocket::stream<RecordingStream<asio::ssl::stream<tcp::socket>>>;

// The whole client frames in `bytes` (what followed the opening request); a frame cut short ends it.
std::vector<RelayFrame> parse_client_frames(std::string_view bytes) {
    // Each frame starts with the opcode in the low four bits of byte 0 and FIN in its top bit.
    // Byte 1 holds a 7-bit length, where 126 or 127 means a 2- or 8-byte big-endian length
    // follows. Example: 0x81 0xFE 0x01 0x00 plus a 4-byte mask gives a final text frame of 256
    // bytes with an 8-byte header, so the next frame starts 264 bytes on.
    std::vector<RelayFrame> frames;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::size_t at = 0;
    while (at + 2 <= bytes.size()) {
        RelayFrame frame{byte(at) & 0x0Fu, (byte(at) & 0x80u) != 0, byte(at + 1) & 0x7Fu};
        std::size_t header = 2;
        const std::size_t extended = frame.payload_bytes == 126 ? 2 : frame.payload_bytes == 127 ? 8 : 0;
        // A header cut short ends the parse instead of reading past the end.
        if (at + header + extended > bytes.size()) break;
        if (extended != 0) {
            frame.payload_bytes = 0;
            for (std::size_t i = 0; i < extended; ++i)
                frame.payload_bytes = frame.payload_bytes << 8 | byte(at + 2 + i);
        }
        // Client frames carry a 4-byte masking key when the top bit of byte 1 is set, and the
        // payload follows it.
        header += extended + ((byte(at + 1) & 0x80u) != 0 ? 4 : 0);  // the client's mask
        if (at + header + frame.payload_bytes > bytes.size()) break;
        frames.push_back(frame);
        at += header + frame.payload_bytes;
    }
    return frames;
}

// serve compares received text messages with this byte for byte, so the same JSON with other
// spacing is not treated as a close.
constexpr std::string_view kCloseMessage = R"({"type":"close"})";

// Lower-casing the names lets handshake_headers be looked up by lower-case name whatever case the
// client sent. Converting through unsigned char keeps tolower away from negative values.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

struct RelayServer::Impl {
    RelayScript script;
    std::string ca_pem;
    // Members are destroyed in reverse order, so this context is destroyed after `io` and the TLS
    // streams its handlers still hold.
    asio::ssl::context tls{asio::ssl::context::tls_server};  // outlives the connections in `io`
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::vector<tcp::socket> held;  // never_answer: open and silent until the stand-in stops
    unsigned short port = 0;
    std::thread thread;

    // Guards the fields from here to close_reply that the test thread reads. `resumed` and
    // reading_resumed are touched only on the io thread.
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    int connections = 0;
    std::string target;
    std::multimap<std::string, std::string> headers;
    std::vector<RelayMessage> messages;
    std::string client_bytes;  // after TLS, on the last connection that got past the handshake
    int ended = 0;             // connections whose serving has ended
    // stop_reading_after: the held connections wait on this timer until resume_reading().
    asio::steady_timer reading_resumed{io, asio::steady_timer::time_point::max()};
    bool resumed = false;  // touched on the stand-in's thread only
    // Set when a close message has been answered; a later close message overwrites it.
    std::optional<std::pair<RelayClock::time_point, RelayClock::time_point>> close_reply;

    // Each accepted socket gets its own detached serve coroutine on the same io_context, so
    // connections interleave on the one thread. Any accept error ends the loop, and nothing more
    // is accepted.
    asio::awaitable<void> accept_loop() {
        for (;;) {
            ErrorCode ec;
            tcp::socket socket =
                co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            asio::co_spawn(io, serve(std::move(socket)), asio::detached);
        }
    }

    // Plays the actions; answers false once the connection is over (a Close frame or a failure).
    asio::awaitable<bool> perform(Socket& ws, std::vector<RelayAction> actions) {
        // A Close action sends the close frame, then ends the play whether or not that succeeded,
        // and any actions after it are never sent. A failed write also answers false.
        ErrorCode ec;
        for (const auto& action : actions) {
            if (action.kind == RelayAction::Kind::Close) {
                co_await ws.async_close(websocket::close_code::normal,
                                        asio::redirect_error(asio::use_awaitable, ec));
                co_return false;
            }
            // Each Text action goes out as one whole text message.
            ws.text(true);
            co_await ws.async_write(asio::buffer(action.text), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return false;
        }
        co_return true;
    }

    // Counts the connection as ended when its serving returns, whichever way.
    struct EndCount {
        Impl& impl;
        ~EndCount() {
            {
                std::lock_guard lock(impl.mutex);
                ++impl.ended;
            }
            impl.arrived.notify_all();
        }
    };

    asio::awaitable<void> serve(tcp::socket socket) {
        EndCount end_count{*this};
        // The number is taken before any early return, so the first connection is number 1. With
        // drop_first_connections = 2, connections 1 and 2 are closed and connection 3 is served.
        int number = 0;
        {
            std::lock_guard lock(mutex);
            number = ++connections;
        }
        if (number <= script.drop_first_connections) co_return;  // the socket closes here
        if (script.never_answer) {
            // The socket stays open, with TLS never started, until Impl is destroyed; the client's
            // handshake gets no reply.
            held.push_back(std::move(socket));
            co_return;
        }
        ErrorCode ec;
        auto use = asio::redirect_error(asio::use_awaitable, ec);
        // A failure here leaves `ec` set, but the handshake below overwrites it, so serving
        // carries on.
        socket.set_option(tcp::no_delay(true), ec);  // replies go out at once, as a relay's would
        {
            std::lock_guard lock(mutex);
            // Cleared at the start of each served connection, so frames() reflects only the latest
            // one.
            client_bytes.clear();
        }
        auto record = [this](std::string_view bytes) {
            std::lock_guard lock(mutex);
            client_bytes += bytes;
        };
        // The layers are WebSocket over RecordingStream over TLS over TCP; two next_layer calls
        // reach the TLS stream.
        Socket ws(record, std::move(socket), tls);
        // The TLS handshake runs below the recording layer, so the recording starts with the HTTP
        // upgrade request. This is why frames() skips to the blank line that ends it.
        co_await ws.next_layer().next_layer().async_handshake(asio::ssl::stream_base::server, use);
        if (ec) co_return;
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        // Reads the upgrade request as plain HTTP, so its target and headers can be recorded, and
        // the handshake refused, before any WebSocket accept.
        co_await http::async_read(ws.next_layer(), buffer, request, use);
        if (ec) co_return;
        {
            std::lock_guard lock(mutex);
            target = std::string(request.target());
            headers.clear();
            for (const auto& field : request)
                headers.emplace(lower(std::string(field.name_string())), std::string(field.value()));
        }
        if (script.refuse_status) {
            // Sent as HTTP/1.1 with Connection: close; the co_return that follows drops the
            // socket.
            http::response<http::string_body> refusal{static_cast<http::status>(*script.refuse_status), 11};
            refusal.body() = "refused";
            refusal.keep_alive(false);
            refusal.prepare_payload();
            co_await http::async_write(ws.next_layer(), refusal, use);
            co_return;
        }
        // Accepts with the request already read, so Beast does not try to read it a second time.
        co_await ws.async_accept(request, use);
        if (ec) co_return;
        if (!co_await perform(ws, script.on_connect)) co_return;

        // Counts messages on this connection from 1, matching the keys of after_message and
        // stop_reading_after.
        for (std::size_t received = 1;; ++received) {
            beast::flat_buffer message;
            co_await ws.async_read(message, use);
            if (ec) co_return;
            RelayMessage recorded{ws.got_text(), beast::buffers_to_string(message.data())};
            // The close check and the arrival time are taken before `recorded` is moved into
            // `messages`.
            const bool is_close = recorded.text && recorded.bytes == kCloseMessage;
            const auto close_at = RelayClock::now();
            {
                std::lock_guard lock(mutex);
                messages.push_back(std::move(recorded));
            }
            // Notified after the lock is released, so a woken waiter can take the mutex at once.
            arrived.notify_all();
            // Comparing the optional with `received` holds only when it is set and equal. The
            // timer never expires by itself. resume_reading cancels it, and clearing the
            // operation_aborted error lets the read loop go on.
            if (script.stop_reading_after == received && !resumed) {
                co_await reading_resumed.async_wait(use);
                ec = {};
            }
            // Replies to a stalled message go out only after reading resumes.
            if (auto found = script.after_message.find(received); found != script.after_message.end()) {
                if (!co_await perform(ws, found->second)) co_return;
            }
            if (is_close) {
                // The reply time is taken once the texts are written, before any Close frame.
                auto& actions = script.after_close_message;
                // Splits after_close_message at the first Close action. The texts before it are
                // written, then the reply time is stored, then the Close and the rest are played.
                const auto close_frame = std::find_if(actions.begin(), actions.end(), [](const auto& action) {
                    return action.kind == RelayAction::Kind::Close;
                });
                const bool open = co_await perform(ws, {actions.begin(), close_frame});
                {
                    std::lock_guard lock(mutex);
                    close_reply = std::pair(close_at, RelayClock::now());
                }
                // If a text write failed, the Close frame is not sent.
                if (!open || !co_await perform(ws, {close_frame, actions.end()})) co_return;
            }
        }
    }
};

// Port 0 lets the kernel choose a free port, which local_endpoint reads back after bind. The
// socket options are set between open and bind. The thread starts last, once accept_loop is
// queued, so run has work and does not return at once.
RelayServer::RelayServer(RelayScript script) : m_impl(std::make_unique<Impl>()) {
    m_impl->script = std::move(script);
    m_impl->ca_pem = install_test_certificate(m_impl->tls);
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    m_impl->acceptor.open(endpoint.protocol());
    m_impl->acceptor.set_option(tcp::acceptor::reuse_address(true));
    if (m_impl->script.stop_reading_after) {
        // Taken over by the accepted connections: a window of a few kilobytes, and segments of a
        // real network's size, after which the client's kernel sizes its send buffer (on loopback
        // it would take megabytes before a send has to wait).
        m_impl->acceptor.set_option(asio::socket_base::receive_buffer_size(4096));
        const int segment = 1400;
        if (::setsockopt(m_impl->acceptor.native_handle(), IPPROTO_TCP, TCP_MAXSEG, &segment,
                         sizeof segment) != 0)
            throw std::runtime_error("cannot set the segment size");
    }
    m_impl->acceptor.bind(endpoint);
    m_impl->acceptor.listen();
    m_impl->port = m_impl->acceptor.local_endpoint().port();
    asio::co_spawn(m_impl->io, m_impl->accept_loop(), asio::detached);
    // The thread gets the raw Impl pointer, which stays valid because the destructor joins the
    // thread before m_impl is released.
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->io.run(); });
}

RelayServer::~RelayServer() {
    // stop makes run return without finishing pending coroutines. After the join, destroying Impl
    // closes the listening socket, the held sockets and any open connections.
    m_impl->io.stop();
    m_impl->thread.join();
}

std::string RelayServer::url() const {
    return "wss://127.0.0.1:" + std::to_string(m_impl->port) + "/transcribe/stream";
}

const std::string& RelayServer::ca_pem() const { return m_impl->ca_pem; }

int RelayServer::connections() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->connections;
}

std::string RelayServer::handshake_target() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->target;
}

std::multimap<std::string, std::string> RelayServer::handshake_headers() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->headers;
}

// Everything after the blank line that ends the upgrade request is frames. If no complete request
// has been recorded yet, the result is empty.
std::vector<RelayFrame> RelayServer::frames() const {
    std::lock_guard lock(m_impl->mutex);
    const std::string_view bytes = m_impl->client_bytes;
    const std::size_t end_of_request = bytes.find("\r\n\r\n");
    if (end_of_request == std::string_view::npos) return {};
    return parse_client_frames(bytes.substr(end_of_request + 4));
}

std::vector<RelayMessage> RelayServer::messages() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->messages;
}

// The predicate is checked under the lock after each notify; false means `limit` passed first.
// `messages` accumulates across connections, so `count` covers all of them.
bool RelayServer::wait_for_messages(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->arrived.wait_for(lock, limit, [&] { return m_impl->messages.size() >= count; });
}

// Posted to the io thread, which alone touches `resumed` and the timer. Cancelling wakes every
// connection waiting on it, and once `resumed` is set no connection stops again.
void RelayServer::resume_reading() {
    asio::post(m_impl->io, [impl = m_impl.get()] {
        impl->resumed = true;
        impl->reading_resumed.cancel();
    });
}

bool RelayServer::wait_for_ended_connections(int count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->arrived.wait_for(lock, limit, [&] { return m_impl->ended >= count; });
}

std::optional<std::pair<RelayClock::time_point, RelayClock::time_point>> RelayServer::close_reply_times()
    const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->close_reply;
}

}  // namespace tq::fakes
