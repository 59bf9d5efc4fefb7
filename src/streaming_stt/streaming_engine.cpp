#include "streaming_stt/streaming_engine.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "common/http_client.h"

namespace tq::streaming_stt {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using ErrorCode = boost::system::error_code;

constexpr auto kConnectLimit = std::chrono::seconds(5);  // lookup, TCP, TLS and handshake together
constexpr auto kRetryPause = std::chrono::milliseconds(250);
constexpr auto kDrainLimit = std::chrono::milliseconds(2500);
constexpr auto kDrainWait = std::chrono::milliseconds(200);
// A send of which the system has taken no byte for this long is given up: the relay has stopped
// reading, and its full buffers would otherwise hold the session until the relay drops it.
constexpr auto kSendStall = std::chrono::seconds(10);

// The TCP socket under TLS. Notes when the system last took bytes that were sent, so that a send to
// a relay that no longer reads can be told from a slow one. (Beast's own stream time limits end a
// read that is merely waiting for the relay to speak, which it may not do while the user is silent.)
class RelaySocket {
public:
    using executor_type = tcp::socket::executor_type;
    using next_layer_type = tcp::socket;
    using lowest_layer_type = tcp::socket::lowest_layer_type;

    explicit RelaySocket(const executor_type& executor) : m_socket(executor) {}

    next_layer_type& next_layer() { return m_socket; }
    lowest_layer_type& lowest_layer() { return m_socket.lowest_layer(); }
    const lowest_layer_type& lowest_layer() const { return m_socket.lowest_layer(); }
    executor_type get_executor() noexcept { return m_socket.get_executor(); }

    // When the system last took sent bytes; the clock's epoch before the first send.
    [[nodiscard]] Clock::time_point last_write_progress() const {
        return Clock::time_point(Clock::duration(m_write_progress->load()));
    }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return m_socket.async_read_some(buffers, std::forward<Token>(token));
    }

    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return asio::async_initiate<Token, void(ErrorCode, std::size_t)>(
            [](auto handler, tcp::socket* socket, std::shared_ptr<std::atomic<Clock::rep>> progress,
               const Buffers& data) {
                auto executor = asio::get_associated_executor(handler, socket->get_executor());
                socket->async_write_some(
                    data, asio::bind_executor(
                              executor, [progress = std::move(progress), handler = std::move(handler)](
                                            ErrorCode ec, std::size_t written) mutable {
                                  if (written > 0) progress->store(Clock::now().time_since_epoch().count());
                                  std::move(handler)(ec, written);
                              }));
            },
            token, &m_socket, m_write_progress, buffers);
    }

private:
    tcp::socket m_socket;
    std::shared_ptr<std::atomic<Clock::rep>> m_write_progress = std::make_shared<std::atomic<Clock::rep>>(0);
};

// Beast's TLS teardown ends with the layer below TLS.
template <class Handler>
void async_teardown(beast::role_type role, RelaySocket& socket, Handler&& handler) {
    websocket::async_teardown(role, socket.next_layer(), std::forward<Handler>(handler));
}

using Socket = websocket::stream<ssl::stream<RelaySocket>>;

// --- the opening request -------------------------------------------------------------------------

struct RelayUrl {
    std::string host;         // without brackets, for the lookup, SNI and the certificate check
    std::string port;         // 443 unless the URL names one
    std::string host_header;  // the authority as written
    std::string target;       // path and query
};

std::expected<RelayUrl, std::string> parse_relay_url(std::string_view url) {
    constexpr std::string_view kScheme = "wss://";
    if (!url.starts_with(kScheme)) return std::unexpected(std::string("URL scheme not supported"));
    url.remove_prefix(kScheme.size());
    const std::size_t authority_end = url.find_first_of("/?#");
    const std::string_view authority = url.substr(0, authority_end);
    std::string_view rest = authority_end == std::string_view::npos ? "" : url.substr(authority_end);
    if (rest.find('#') != std::string_view::npos) return std::unexpected(std::string("URL has a fragment"));
    if (authority.find('@') != std::string_view::npos)
        return std::unexpected(std::string("URL carries user information"));

    RelayUrl result;
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::unexpected(std::string("invalid IPv6 address"));
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::unexpected(std::string("invalid authority"));
            port = after.substr(1);
        }
    } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return std::unexpected(std::string("empty host name"));
    if (!port.empty()) {
        unsigned number = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
        if (error != std::errc() || end != port.data() + port.size() || number == 0 || number > 65535)
            return std::unexpected(std::string("invalid port number"));
    }
    result.host = std::string(host);
    result.port = port.empty() ? "443" : std::string(port);
    result.host_header = std::string(authority);
    result.target = rest.empty() ? "/" : (rest.front() == '?' ? "/" + std::string(rest) : std::string(rest));
    return result;
}

// RFC 9110 field-value: no byte below 32 except the tab, and no DEL.
bool is_header_value(std::string_view value) {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 32 && byte != '\t') || byte == 127) return false;
    }
    return true;
}

std::expected<std::shared_ptr<ssl::context>, std::string> make_tls_context(const RelayEndpoint& endpoint) {
    auto tls = std::make_shared<ssl::context>(ssl::context::tls_client);
    ErrorCode ec;
    tls->set_default_verify_paths(ec);
    if (ec) return std::unexpected(ec.message());
    if (endpoint.extra_ca_pem) {
        tls->add_certificate_authority(asio::buffer(*endpoint.extra_ca_pem), ec);
        if (ec) return std::unexpected(ec.message());
    }
    return tls;
}

// --- the sources of the event loop -----------------------------------------------------------------

// What one read of the relay gave.
struct RelayEvent {
    enum class Kind { Text, Binary, Closed, Error };
    Kind kind = Kind::Closed;
    std::string data;  // the message, or the error's description
};

// The engine's wake-up and the relay's latest read. Touched on the engine's strand only; other
// threads reach it through a post to the strand.
struct EventState {
    explicit EventState(const asio::any_io_executor& executor) : timer(executor) {}

    asio::steady_timer timer;         // the one wait of the engine; notify() cuts it short
    bool pending = false;             // a notification came since the last wait
    std::optional<RelayEvent> relay;  // a finished read not yet taken
    bool relay_closed = false;        // the relay sent a Close frame
    beast::flat_buffer buffer;

    void notify() {
        pending = true;
        timer.cancel();
    }

    // Returns after a notification (also one that came before the call) or at `until`.
    asio::awaitable<void> wait(Clock::time_point until) {
        if (!pending) {
            timer.expires_at(until);
            ErrorCode ec;
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        pending = false;
    }
};

// Reads the relay's next message into the state. One read at a time: the next starts only once the
// engine has taken this one, so messages are handled in the order they came.
void start_read(const std::shared_ptr<Socket>& ws, const std::shared_ptr<EventState>& state) {
    state->buffer.clear();
    ws->async_read(state->buffer, [ws, state](ErrorCode ec, std::size_t) {
        if (ec == asio::error::operation_aborted) return;  // the engine let go of the connection
        if (!ec) {
            state->relay = RelayEvent{ws->got_text() ? RelayEvent::Kind::Text : RelayEvent::Kind::Binary,
                                      beast::buffers_to_string(state->buffer.data())};
        } else if (ec == websocket::error::closed) {
            state->relay = RelayEvent{RelayEvent::Kind::Closed, {}};
        } else {
            state->relay = RelayEvent{RelayEvent::Kind::Error, ec.message()};
        }
        state->notify();
    });
}

// The three sources of the event loop.
struct Sources {
    std::shared_ptr<Socket> ws;
    std::shared_ptr<EventState> state;
    audio::AudioReceiver& audio;
    StopReceiver& stop;
    bool relay_done = false;  // a Close frame, the end of the stream or an error was taken

    // The relay's next event, if one is ready; starts the read after a message.
    std::optional<RelayEvent> take_relay() {
        if (relay_done) return std::nullopt;
        if (state->relay) {
            RelayEvent event = std::move(*state->relay);
            state->relay.reset();
            if (event.kind == RelayEvent::Kind::Text || event.kind == RelayEvent::Kind::Binary) {
                start_read(ws, state);
            } else {
                relay_done = true;
            }
            return event;
        }
        // Seen as the frame arrives, before the reply and the TLS teardown finish.
        if (state->relay_closed) {
            relay_done = true;
            return RelayEvent{RelayEvent::Kind::Closed, {}};
        }
        return std::nullopt;
    }
};

struct StreamEvent {
    enum class Kind { Stop, Chunk, AudioClosed, Relay };
    Kind kind = Kind::Stop;
    audio::AudioChunk chunk;
    RelayEvent relay;
};

// One wait of the event loop. Of the sources that are ready it takes the relay first, then queued
// audio, then the stop signal, then the end of the audio: the chunks that the stop flushed into the
// channel still go out before the close message, and a session dropped without finish (stop sender
// and audio senders gone together) still sends its close message.
asio::awaitable<StreamEvent> next_stream_event(Sources& sources) {
    for (;;) {
        if (auto relay = sources.take_relay())
            co_return StreamEvent{StreamEvent::Kind::Relay, {}, std::move(*relay)};
        if (auto chunk = sources.audio.try_recv())
            co_return StreamEvent{StreamEvent::Kind::Chunk, std::move(*chunk), {}};
        if (sources.stop.fired()) co_return StreamEvent{StreamEvent::Kind::Stop, {}, {}};
        if (sources.audio.is_closed()) co_return StreamEvent{StreamEvent::Kind::AudioClosed, {}, {}};
        co_await sources.state->wait(Clock::time_point::max());
    }
}

// Installs the wake-ups of the audio channel and the stop signal, and removes them on every way out,
// before the runtime that they post to can go away.
class SourceHooks {
public:
    SourceHooks(audio::AudioReceiver& audio, StopReceiver& stop, const asio::any_io_executor& strand,
                const std::shared_ptr<EventState>& state)
        : m_audio(audio), m_stop(stop) {
        auto wake = [strand, weak = std::weak_ptr<EventState>(state)] {
            asio::post(strand, [weak] {
                if (auto alive = weak.lock()) alive->notify();
            });
        };
        m_audio.set_ready_hook(wake);
        m_stop.set_hook(wake);
    }
    SourceHooks(const SourceHooks&) = delete;
    SourceHooks& operator=(const SourceHooks&) = delete;
    ~SourceHooks() {
        m_audio.set_ready_hook(nullptr);
        m_stop.set_hook(nullptr);
    }

private:
    audio::AudioReceiver& m_audio;
    StopReceiver& m_stop;
};

// Closes the socket on every way out: no closing handshake, pending operations are aborted.
struct ConnectionRelease {
    std::shared_ptr<Socket> ws;
    ~ConnectionRelease() {
        if (!ws) return;
        ErrorCode ignored;
        beast::get_lowest_layer(*ws).close(ignored);
    }
};

// Sends one message and waits until it is written. When the system takes no byte of it for
// kSendStall, the socket is closed (which ends every other operation on it) and the send fails with
// beast::error::timeout. The message's bytes belong to the write until it completes, also when it
// is given up.
asio::awaitable<ErrorCode> send_message(const std::shared_ptr<Socket>& ws,
                                        const std::shared_ptr<EventState>& state, std::string bytes,
                                        bool text) {
    struct Send {
        std::string bytes;
        bool done = false;
        ErrorCode ec;
    };
    auto send = std::make_shared<Send>(std::move(bytes));
    const auto strand = co_await asio::this_coro::executor;
    ws->text(text);
    ws->async_write(asio::buffer(send->bytes),
                    asio::bind_executor(strand, [ws, send, weak = std::weak_ptr<EventState>(state)](
                                                    ErrorCode ec, std::size_t) {
                        send->done = true;
                        send->ec = ec;
                        if (auto alive = weak.lock()) alive->notify();
                    }));
    const auto started = Clock::now();
    for (;;) {
        if (send->done) co_return send->ec;
        const auto given_up_at =
            std::max(started, ws->next_layer().next_layer().last_write_progress()) + kSendStall;
        if (Clock::now() >= given_up_at) break;
        co_await state->wait(given_up_at);
    }
    ErrorCode ignored;
    beast::get_lowest_layer(*ws).close(ignored);
    co_return beast::error::timeout;
}

// --- connecting ----------------------------------------------------------------------------------

// One connection attempt; it lives on in the completion handler when the engine gives up on it.
struct Attempt {
    Attempt(const asio::any_io_executor& executor, std::shared_ptr<ssl::context> context)
        : tls(std::move(context)), resolver(executor), ws(std::make_shared<Socket>(executor, *tls)) {}
    std::shared_ptr<ssl::context> tls;
    tcp::resolver resolver;
    std::shared_ptr<Socket> ws;
    bool finished = false;
    std::expected<void, std::string> outcome;
};

// Lookup, TCP, TLS (with the host name checked against the certificate) and the WebSocket handshake.
asio::awaitable<std::expected<void, std::string>> connect_steps(std::shared_ptr<Attempt> attempt,
                                                                RelayUrl url, std::string authorization) {
    ErrorCode ec;
    auto use = asio::redirect_error(asio::use_awaitable, ec);
    const auto endpoints = co_await attempt->resolver.async_resolve(url.host, url.port, use);
    if (ec) co_return std::unexpected(ec.message());
    co_await asio::async_connect(beast::get_lowest_layer(*attempt->ws), endpoints, use);
    if (ec) co_return std::unexpected(ec.message());
    // Small messages (the close message after a chunk) go out at once rather than waiting for the
    // relay's delayed acknowledgement.
    beast::get_lowest_layer(*attempt->ws).set_option(tcp::no_delay(true), ec);
    ec = {};

    auto& tls_stream = attempt->ws->next_layer();
    ErrorCode not_an_address;
    (void)asio::ip::make_address(url.host, not_an_address);
    if (not_an_address && SSL_set_tlsext_host_name(tls_stream.native_handle(), url.host.c_str()) != 1)
        co_return std::unexpected(std::string("cannot set the TLS server name"));
    tls_stream.set_verify_mode(ssl::verify_peer);
    tls_stream.set_verify_callback(ssl::host_name_verification(url.host));
    co_await tls_stream.async_handshake(ssl::stream_base::client, use);
    if (ec) co_return std::unexpected(ec.message());

    // The standard RFC 6455 request; "Authorization" is the only header added, and Beast's own
    // User-Agent is taken out.
    attempt->ws->set_option(websocket::stream_base::decorator(
        [authorization = std::move(authorization)](websocket::request_type& request) {
            request.erase(beast::http::field::user_agent);
            request.set(beast::http::field::authorization, authorization);
        }));
    // Each message goes out as one frame: Beast would otherwise cut a 6,400-byte chunk into pieces
    // of its write buffer's size.
    attempt->ws->auto_fragment(false);
    websocket::response_type response;
    co_await attempt->ws->async_handshake(response, url.host_header, url.target, use);
    if (ec == websocket::error::upgrade_declined) {
        co_return std::unexpected("HTTP error: " + std::to_string(response.result_int()) + " " +
                                  std::string(http::reason_phrase(response.result_int())));
    }
    if (ec) co_return std::unexpected(ec.message());
    co_return std::expected<void, std::string>{};
}

struct ConnectFailure {
    bool timed_out = false;
    std::string description;
};

// One attempt within kConnectLimit. On time-out the attempt's socket is closed and its outcome is
// no longer waited for.
asio::awaitable<std::expected<std::shared_ptr<Socket>, ConnectFailure>> connect_once(
    const std::shared_ptr<EventState>& state, std::shared_ptr<ssl::context> tls, const RelayUrl& url,
    const std::string& authorization) {
    const auto strand = co_await asio::this_coro::executor;
    auto attempt = std::make_shared<Attempt>(strand, std::move(tls));
    asio::co_spawn(strand, connect_steps(attempt, url, authorization),
                   asio::bind_executor(
                       strand, [attempt, weak = std::weak_ptr<EventState>(state)](
                                   std::exception_ptr failure, std::expected<void, std::string> outcome) {
                           attempt->finished = true;
                           attempt->outcome = failure ? std::unexpected(std::string("connection failed"))
                                                      : std::move(outcome);
                           if (auto alive = weak.lock()) alive->notify();
                       }));
    const auto deadline = Clock::now() + kConnectLimit;
    while (!attempt->finished && Clock::now() < deadline) co_await state->wait(deadline);
    if (!attempt->finished) {
        attempt->resolver.cancel();
        ErrorCode ignored;
        beast::get_lowest_layer(*attempt->ws).close(ignored);
        co_return std::unexpected(ConnectFailure{true, {}});
    }
    if (!attempt->outcome) co_return std::unexpected(ConnectFailure{false, attempt->outcome.error()});
    co_return attempt->ws;
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> run_streaming_engine(
    host::AppHandle& app, StreamingConfig config, audio::AudioReceiver& audio, StopReceiver stop,
    SharedText interim_text, SharedFinalText final_text, LiveTranscriptPost post_live_transcript,
    RelayEndpoint endpoint) {
    const auto strand = co_await asio::this_coro::executor;

    auto url = parse_relay_url(endpoint.url);
    if (!url) co_return std::unexpected("Invalid WebSocket request: " + url.error());
    const std::string authorization = "Bearer " + config.token;
    if (!is_header_value(authorization))
        co_return std::unexpected(std::string("Auth header error: failed to parse header value"));
    auto tls = make_tls_context(endpoint);
    if (!tls) co_return std::unexpected("WebSocket connect failed: " + tls.error());

    auto state = std::make_shared<EventState>(strand);
    SourceHooks hooks(audio, stop, strand, state);

    auto connected = co_await connect_once(state, *tls, *url, authorization);
    if (!connected) {
        asio::steady_timer pause(strand, kRetryPause);
        ErrorCode ignored;
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        connected = co_await connect_once(state, *tls, *url, authorization);
        if (!connected && connected.error().timed_out)
            co_return std::unexpected(std::string("WebSocket connect timed out"));
        if (!connected)
            co_return std::unexpected("WebSocket connect failed: " + connected.error().description);
    }
    ConnectionRelease release{*connected};
    auto ws = *connected;

    if (const ErrorCode ec = co_await send_message(ws, state, build_config_message(config), true))
        co_return std::unexpected("Failed to send stream config: " + ec.message());

    ws->control_callback(
        [weak = std::weak_ptr<EventState>(state)](websocket::frame_type kind, beast::string_view) {
            if (kind != websocket::frame_type::close) return;
            if (auto alive = weak.lock()) {
                alive->relay_closed = true;
                alive->notify();
            }
        });
    Sources sources{ws, state, audio, stop};
    start_read(ws, state);

    auto apply = [&](const std::string& text) {
        return handle_server_message(app, text, *interim_text, *final_text, post_live_transcript);
    };

    // The event loop, until the stream ends one way or another.
    for (bool streaming = true; streaming;) {
        StreamEvent event = co_await next_stream_event(sources);
        switch (event.kind) {
            case StreamEvent::Kind::Stop: {
                // A failed close message is let go. One given up has closed the connection: there is
                // nothing left to drain.
                const ErrorCode ec = co_await send_message(ws, state, std::string(kCloseMessage), true);
                if (ec == beast::error::timeout) sources.relay_done = true;
                streaming = false;
                break;
            }
            case StreamEvent::Kind::Chunk:
                if (event.chunk.empty()) break;
                if (const ErrorCode ec = co_await send_message(
                        ws, state, std::string(event.chunk.begin(), event.chunk.end()), false))
                    co_return std::unexpected("Failed to send audio chunk: " + ec.message());
                break;
            case StreamEvent::Kind::AudioClosed:
                streaming = false;
                break;
            case StreamEvent::Kind::Relay:
                switch (event.relay.kind) {
                    case RelayEvent::Kind::Text:
                        if (auto applied = apply(event.relay.data); !applied)
                            co_return std::unexpected(std::move(applied.error()));
                        break;
                    case RelayEvent::Kind::Binary:
                        break;
                    case RelayEvent::Kind::Closed:
                        streaming = false;
                        break;
                    case RelayEvent::Kind::Error:
                        co_return std::unexpected("WebSocket read error: " + event.relay.data);
                }
                break;
        }
    }

    // The drain: what the relay still sends, for up to kDrainLimit, in waits of kDrainWait. The
    // deadline is tested before each wait, so the drain lasts at most kDrainLimit + kDrainWait.
    const auto deadline = Clock::now() + kDrainLimit;
    while (!sources.relay_done && Clock::now() < deadline) {
        const auto wait_end = Clock::now() + kDrainWait;
        std::optional<RelayEvent> relay;
        while (!(relay = sources.take_relay()) && Clock::now() < wait_end) co_await state->wait(wait_end);
        if (!relay) continue;
        switch (relay->kind) {
            case RelayEvent::Kind::Text:
                if (auto applied = apply(relay->data); !applied)
                    co_return std::unexpected(std::move(applied.error()));
                break;
            case RelayEvent::Kind::Binary:
            case RelayEvent::Kind::Closed:
                break;
            case RelayEvent::Kind::Error:
                co_return std::unexpected("WebSocket drain error: " + relay->data);
        }
    }
    co_return std::expected<void, std::string>{};
}

}  // namespace tq::streaming_stt
