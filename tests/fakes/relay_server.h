#pragma once
// A loopback stand-in for the vendor's streaming relay: a Beast WebSocket server over TLS on
// 127.0.0.1 with a certificate made when it starts. It records the opening request's headers and
// every message it receives, and plays a script of replies. Runs on its own thread; the destructor
// stops it and drops every connection.

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tq::fakes {

// One reply of the stand-in relay: a text message, or a Close frame (after which it reads no more).
struct RelayAction {
    enum class Kind { Text, Close };
    Kind kind = Kind::Text;
    std::string text;

    static RelayAction text_message(std::string text) { return {Kind::Text, std::move(text)}; }
    static RelayAction close_frame() { return {Kind::Close, {}}; }
};

struct RelayScript {
    std::vector<RelayAction> on_connect;  // right after the handshake
    // After the N-th message received on a connection, counting from 1 (the configuration message).
    std::map<std::size_t, std::vector<RelayAction>> after_message;
    std::vector<RelayAction> after_close_message;  // after the text message {"type":"close"}
    std::optional<unsigned> refuse_status;         // answer every handshake with this HTTP status
    bool never_answer = false;                     // accept TCP, then say nothing at all (not even TLS)
    int drop_first_connections = 0;                // close the first N connections right after accept
    // After the N-th message received on a connection (counting as above), stop reading until
    // resume_reading(), as a relay whose reader hangs. The stand-in's receive buffer and segment size
    // are then small, as over a real network, so that a client's sends soon find no room.
    std::optional<std::size_t> stop_reading_after;
};

struct RelayMessage {
    bool text = false;
    std::string bytes;
};

// One WebSocket frame as the client put it on the wire.
struct RelayFrame {
    unsigned opcode = 0;  // 0 continuation, 1 text, 2 binary, 8 close, 9 ping, 10 pong
    bool fin = false;
    std::size_t payload_bytes = 0;

    bool operator==(const RelayFrame&) const = default;
};

using RelayClock = std::chrono::steady_clock;

class RelayServer {
public:
    explicit RelayServer(RelayScript script = {});
    ~RelayServer();
    RelayServer(const RelayServer&) = delete;
    RelayServer& operator=(const RelayServer&) = delete;

    [[nodiscard]] std::string url() const;            // "wss://127.0.0.1:<port>/transcribe/stream"
    [[nodiscard]] const std::string& ca_pem() const;  // the certificate to trust
    [[nodiscard]] int connections() const;            // TCP connections accepted so far
    // The last opening request that reached the stand-in: its target and headers (names in lower case).
    [[nodiscard]] std::string handshake_target() const;
    [[nodiscard]] std::multimap<std::string, std::string> handshake_headers() const;
    [[nodiscard]] std::vector<RelayMessage> messages() const;
    // The frames the client sent on the last connection, in order (whole frames only).
    [[nodiscard]] std::vector<RelayFrame> frames() const;
    // Waits until `count` messages have arrived, at most `limit`; answers whether they did.
    [[nodiscard]] bool wait_for_messages(std::size_t count, std::chrono::milliseconds limit) const;
    // Lets the connections that stopped reading (stop_reading_after) read on; those that stop later
    // no longer do.
    void resume_reading();
    // Waits until `count` connections have ended (the client's, or the stand-in's, side closed), at
    // most `limit`; answers whether they did.
    [[nodiscard]] bool wait_for_ended_connections(int count, std::chrono::milliseconds limit) const;
    // When the close message arrived and when the last text reply to it had been written.
    [[nodiscard]] std::optional<std::pair<RelayClock::time_point, RelayClock::time_point>> close_reply_times()
        const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace tq::fakes
