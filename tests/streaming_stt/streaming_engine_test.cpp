/*
 * Tests the streaming speech-to-text engine against a scripted fake relay server. Each test builds
 * a RelayScript of replies, starts a RelayServer from it, and calls the fixture's run(). run()
 * spawns run_streaming_engine on a two-thread io_context while a Drive callback, on the test
 * thread, feeds audio chunks and the stop signal. Once the engine's future resolves, the test
 * checks several things against expectations: the outcome, the interim and final text slots, the
 * app's emitted events, and what the relay recorded (handshake, messages, frames, connections).
 * Timing checks use seconds_after_drive, which is measured from the end of the drive to the
 * engine's end.
 */
#include "streaming_stt/streaming_engine.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../lib/fake_app_handle.h"
#include "common/build_settings.h"
#include "fakes/relay_server.h"

namespace tq::streaming_stt {
namespace {

namespace asio = boost::asio;
using fakes::RelayAction;
using fakes::RelayFrame;
using fakes::RelayScript;
using fakes::RelayServer;
using Clock = std::chrono::steady_clock;

// Elapsed time as a double, so sub-second timings such as 2.7 s keep their fraction.
double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// What one run() observed. outcome starts as a timeout error and is replaced only when the
// engine's future is ready within 20 s.
struct EngineRun {
    std::expected<void, std::string> outcome;
    std::string interim;
    std::optional<std::string> final_text;
    double seconds_after_drive = 0;  // from the end of drive() to the engine's end
};

using Drive = std::function<void(audio::AudioSender&, StopSender&)>;

// Default drive: it queues no audio and sends the stop at once, discarding send's result.
void stop_at_once(audio::AudioSender&, StopSender& stop) { (void)stop.send(); }

class StreamingEngine : public ::testing::Test {
protected:
    // Runs one engine on a two-thread runtime, as the session does, with `drive` sending audio and
    // the stop signal from this thread meanwhile.
    EngineRun run(const RelayEndpoint& endpoint, const Drive& drive = stop_at_once,
                  StreamingConfig config = {}) {
        // An empty token is replaced so that every run sends some credential. Tests that check
        // token validation set their own non-empty token.
        if (config.token.empty()) config.token = "user-token";
        // The engine gets the receiving halves of the audio channel and the stop signal. The
        // sending halves stay here for drive.
        auto channel = audio::make_audio_channel();
        auto stop = make_stop_signal();
        // The text slots are shared with the engine, so they can still be read here after the
        // runtime has stopped.
        auto interim = std::make_shared<Slot<std::string>>();
        auto final_text = std::make_shared<Slot<std::optional<std::string>>>();

        // The concurrency hint of 2 matches the two threads that call io.run().
        asio::io_context io(2);
        // The work guard keeps both io.run() calls from returning when the coroutine finishes
        // early. It is released only after the wait below.
        auto keep_running = asio::make_work_guard(io);
        // The strand keeps the engine's handlers from running at once on the two threads.
        // use_future turns the coroutine's result into a std::future that the test thread can wait
        // on.
        auto done = asio::co_spawn(asio::make_strand(io),
                                   run_streaming_engine(app, config, channel.second, std::move(stop.second),
                                                        interim, final_text, {}, endpoint),
                                   asio::use_future);
        std::thread first([&] { io.run(); });
        std::thread second([&] { io.run(); });
        // An ASSERT that fails inside a drive lambda returns only from the lambda. The wait below
        // still runs.
        drive(channel.first, *stop.first);
        const auto driven = Clock::now();
        // If the future is not ready within 20 s, this error stays in place and
        // seconds_after_drive stays 0.
        EngineRun result{std::unexpected(std::string("the engine did not end within 20 s")), {}, {}, 0};
        if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
            result.seconds_after_drive = seconds_between(driven, Clock::now());
            result.outcome = done.get();
        }
        // Releasing the guard and stopping the context lets both threads return. They must be
        // joined before io, a local, is destroyed.
        keep_running.reset();
        io.stop();
        first.join();
        second.join();
        // The slots are read under their lock, after every thread that could write them has been
        // joined.
        result.interim = *interim->lock();
        result.final_text = *final_text->lock();
        return result;
    }

    // Pairs the relay's URL with its CA certificate so the engine can verify the relay. Tests that
    // pass std::nullopt instead see verification fail.
    static RelayEndpoint endpoint_of(const RelayServer& relay) { return {relay.url(), relay.ca_pem()}; }

    // Records the events the engine emits. The ordering test checks them.
    testing::FakeAppHandle app;
};

TEST_F(StreamingEngine, SendsTheRequestConfigurationChunksAndCloseInOrder) {
    RelayScript script;
    // The relay's Close frame after the close message ends the drain at once instead of at its
    // deadline.
    script.after_close_message = {RelayAction::close_frame()};
    RelayServer relay(script);
    StreamingConfig config;
    config.token = "tok\ten-\xc3\xa9";  // a tab and bytes above 127 are valid in a header value
    config.language = "en";
    config.keywords = {"Tallowquill"};

    // Everything is queued before the connection is made, the stop signal last: the chunks still go
    // out, in order, before the close message.
    std::vector<audio::AudioChunk> chunks;
    // Twenty chunks of 6,400 bytes, each filled with its own index, so any reordering shows in the
    // byte values.
    for (int i = 0; i < 20; ++i) chunks.emplace_back(6400, static_cast<std::uint8_t>(i));
    chunks.emplace_back();  // an empty chunk sends nothing
    // A 3-byte chunk checks that a short chunk still goes out as a message of its own.
    chunks.emplace_back(audio::AudioChunk{1, 2, 3});
    auto run_result = run(
        endpoint_of(relay),
        [&](audio::AudioSender& audio, StopSender& stop) {
            for (const auto& chunk : chunks) audio.send(chunk);
            (void)stop.send();
        },
        config);
    ASSERT_TRUE(run_result.outcome.has_value()) << run_result.outcome.error();

    EXPECT_EQ(relay.handshake_target(), "/transcribe/stream");
    std::vector<std::string> names;
    for (const auto& [name, value] : relay.handshake_headers()) names.push_back(name);
    // Compares the full list of header names the relay recorded, so any extra header fails the
    // test.
    EXPECT_EQ(names, (std::vector<std::string>{"authorization", "connection", "host", "sec-websocket-key",
                                               "sec-websocket-version", "upgrade"}));
    // The token follows "Bearer " verbatim, including its tab and its bytes above 127.
    EXPECT_EQ(relay.handshake_headers().find("authorization")->second, "Bearer " + config.token);

    const auto messages = relay.messages();
    // The count is 1 configuration message, plus 21 non-empty chunks (20 of 6,400 bytes and the
    // 3-byte one), plus 1 close message, which makes 23.
    ASSERT_EQ(messages.size(), 1 + 21 + 1u);
    EXPECT_TRUE(messages.front().text);
    // The first message is a text frame holding exactly what build_config_message makes of this
    // config.
    EXPECT_EQ(messages.front().bytes, build_config_message(config));
    std::size_t next = 1;
    for (const auto& chunk : chunks) {
        // Empty chunks are skipped here, matching the engine, which sends nothing for them.
        if (chunk.empty()) continue;
        SCOPED_TRACE(next);
        EXPECT_FALSE(messages[next].text);
        EXPECT_EQ(messages[next].bytes, std::string(chunk.begin(), chunk.end()));
        ++next;
    }
    EXPECT_TRUE(messages.back().text);
    EXPECT_EQ(messages.back().bytes, R"({"type":"close"})");

    // Each message is one frame of its own: a 6,400-byte chunk is not split into fragments.
    std::vector<RelayFrame> expected{{1, true, build_config_message(config).size()}};
    for (const auto& chunk : chunks)
        if (!chunk.empty()) expected.push_back({2, true, chunk.size()});
    expected.push_back({1, true, std::string_view(R"({"type":"close"})").size()});
    auto frames = relay.frames();
    if (frames.size() > expected.size()) frames.resize(expected.size());  // the closing handshake's frame
    EXPECT_EQ(frames, expected);
}

TEST_F(StreamingEngine, AChunkSentWhileStreamingGoesOutWithoutWaitingForTheStop) {
    RelayScript script;
    script.after_close_message = {RelayAction::close_frame()};
    RelayServer relay(script);
    auto run_result = run(endpoint_of(relay), [&](audio::AudioSender& audio, StopSender& stop) {
        // Waiting for the configuration message means the connection is up, so the chunk below is
        // sent while streaming rather than queued before connecting.
        ASSERT_TRUE(relay.wait_for_messages(1, std::chrono::seconds(10)));
        audio.send(audio::AudioChunk(6400, 9));
        // The stop is still unsent here, so if the engine held chunks until the stop, this wait
        // would fail after 5 s.
        EXPECT_TRUE(relay.wait_for_messages(2, std::chrono::seconds(5)));
        (void)stop.send();
    });
    ASSERT_TRUE(run_result.outcome.has_value()) << run_result.outcome.error();
    const auto messages = relay.messages();
    ASSERT_EQ(messages.size(), 3u);
    // The chunk arrives as 6,400 bytes, each of value 9.
    EXPECT_EQ(messages[1].bytes, std::string(6400, '\x09'));
}

TEST_F(StreamingEngine, AppliesTheRelaysMessagesInTheOrderTheyCame) {
    RelayScript script;
    // These replies go out after the relay has received its first message, the configuration.
    script.after_message[1] = {RelayAction::text_message(R"({"type":"interim","text":"Hel"})"),
                               RelayAction::text_message(R"({"type":"interim","text":"Hello wor"})"),
                               RelayAction::text_message(R"({"type":"metadata"})"),
                               RelayAction::text_message(R"({"type":"final","text":"Hello world."})")};
    // This final comes as a JSON array rather than an object, and is still taken as a final with
    // the text "How are you?".
    script.after_close_message = {RelayAction::text_message(R"(["final","How are you?",null])"),
                                  RelayAction::close_frame()};
    RelayServer relay(script);
    auto run_result = run(endpoint_of(relay), [&](audio::AudioSender&, StopSender& stop) {
        // The first three replies are taken while streaming, the last one in the drain.
        ASSERT_TRUE(relay.wait_for_messages(1, std::chrono::seconds(10)));
        // The pause lets the engine take the four streaming replies before the stop starts the
        // drain.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        (void)stop.send();
    });
    ASSERT_TRUE(run_result.outcome.has_value()) << run_result.outcome.error();
    // The interim slot keeps the last interim text. The finals that follow do not clear it.
    EXPECT_EQ(run_result.interim, "Hello wor");
    // Final texts are joined with one space: "Hello world." + " " + "How are you?".
    EXPECT_EQ(run_result.final_text, "Hello world. How are you?");
    // Only interim and final messages emit events, each carrying its text as a JSON string, in
    // arrival order.
    EXPECT_EQ(app.emitted_events(),
              (std::vector<std::pair<std::string, std::string>>{{"transcript-interim", "\"Hel\""},
                                                                {"transcript-interim", "\"Hello wor\""},
                                                                {"transcript-final", "\"Hello world.\""},
                                                                {"transcript-final", "\"How are you?\""}}));
}

TEST_F(StreamingEngine, ARelayErrorOrABadFrameEndsTheEngineAndKeepsTheTexts) {
    // Each case pairs a relay frame with the start of the error it must produce. An error message
    // that is absent or null falls back to a generic text.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"type":"error","message":"quota exceeded"})", "quota exceeded"},
        {R"({"type":"error"})", "Streaming STT error"},
        {R"({"type":"error","message":null})", "Streaming STT error"},
        {"not json", "[json.exception.parse_error.101] parse error at line 1, column 2"},
        {R"({"text":"hi"})", "missing field `type`"},
    };
    for (const auto& [frame, error] : cases) {
        SCOPED_TRACE(frame);
        // Each case gets a fresh script and relay, since every run ends its connection.
        RelayScript script;
        script.after_message[1] = {RelayAction::text_message(R"({"type":"final","text":"Kept."})"),
                                   RelayAction::text_message(frame)};
        RelayServer relay(script);
        // No stop: the relay's message alone ends the engine.
        auto run_result = run(endpoint_of(relay), [](audio::AudioSender&, StopSender&) {});
        ASSERT_FALSE(run_result.outcome.has_value());
        EXPECT_TRUE(run_result.outcome.error().starts_with(error)) << run_result.outcome.error();
        // The final text received before the failing frame stays in the slot.
        EXPECT_EQ(run_result.final_text, "Kept.");
    }
}

TEST_F(StreamingEngine, ASecondAttemptFollowsAFailedFirstOne) {
    RelayScript script;
    script.after_close_message = {RelayAction::close_frame()};
    // The relay drops the first connection, so a successful run requires the engine to connect a
    // second time.
    script.drop_first_connections = 1;
    RelayServer relay(script);
    auto run_result = run(endpoint_of(relay));
    ASSERT_TRUE(run_result.outcome.has_value()) << run_result.outcome.error();
    EXPECT_EQ(relay.connections(), 2);
    const auto messages = relay.messages();
    // Only two messages are recorded, the configuration and the close message.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages.back().bytes, R"({"type":"close"})");
}

TEST_F(StreamingEngine, TwoFailedAttemptsEndWithTheSecondOnesDescription) {
    RelayScript refusal;
    refusal.refuse_status = 403;
    RelayServer refusing(refusal);
    // Both attempts are answered with 403, and the error describes the second one.
    auto refused = run(endpoint_of(refusing));
    ASSERT_FALSE(refused.outcome.has_value());
    EXPECT_EQ(refused.outcome.error(), "WebSocket connect failed: HTTP error: 403 Forbidden");
    EXPECT_EQ(refusing.connections(), 2);

    // The relay is destroyed when its block ends, so its URL points at a port that refuses
    // connections.
    std::string closed_url;
    {
        RelayServer gone;
        closed_url = gone.url();
    }
    auto unreachable = run({closed_url, std::nullopt});
    ASSERT_FALSE(unreachable.outcome.has_value());
    EXPECT_EQ(unreachable.outcome.error(), "WebSocket connect failed: Connection refused");

    // A certificate that nobody vouches for is a failed connection too.
    RelayServer untrusted;
    // With no CA passed, the relay's certificate cannot be verified.
    auto unverified = run({untrusted.url(), std::nullopt});
    ASSERT_FALSE(unverified.outcome.has_value());
    EXPECT_TRUE(unverified.outcome.error().starts_with("WebSocket connect failed: certificate verify failed"))
        << unverified.outcome.error();
}

TEST_F(StreamingEngine, RefusesABadRequestBeforeConnecting) {
    RelayServer relay;
    // A line break, a carriage return, DEL and NUL are each refused in a header value, unlike the
    // tab and the high bytes accepted earlier.
    const std::vector<std::pair<std::string, std::string>> tokens = {
        {"line\nbreak", "Auth header error: failed to parse header value"},
        {"carriage\rreturn", "Auth header error: failed to parse header value"},
        {"del\x7f", "Auth header error: failed to parse header value"},
        {std::string("nul\0x", 5), "Auth header error: failed to parse header value"},
    };
    for (const auto& [token, error] : tokens) {
        SCOPED_TRACE(error);
        StreamingConfig config;
        config.token = token;
        auto run_result = run(endpoint_of(relay), stop_at_once, config);
        ASSERT_FALSE(run_result.outcome.has_value());
        EXPECT_EQ(run_result.outcome.error(), error);
    }
    // A non-wss scheme, a missing host and a port above 65535 are each rejected as an invalid
    // request.
    for (const std::string url : {"https://127.0.0.1/transcribe/stream", "wss:///transcribe/stream",
                                  "wss://127.0.0.1:99999/transcribe/stream"}) {
        SCOPED_TRACE(url);
        auto run_result = run({url, relay.ca_pem()});
        ASSERT_FALSE(run_result.outcome.has_value());
        EXPECT_TRUE(run_result.outcome.error().starts_with("Invalid WebSocket request: "))
            << run_result.outcome.error();
    }
    // None of the seven bad runs reached the relay, so every one of these checks happens before
    // connecting.
    EXPECT_EQ(relay.connections(), 0);
}

TEST_F(StreamingEngine, DrainEndsAtItsDeadlineOrAtTheRelaysCloseFrame) {
    // A relay with no script never answers the close message, so the drain runs to its deadline.
    RelayServer silent;
    auto waited = run(endpoint_of(silent), [&](audio::AudioSender&, StopSender& stop) {
        ASSERT_TRUE(silent.wait_for_messages(1, std::chrono::seconds(10)));
        (void)stop.send();
    });
    ASSERT_TRUE(waited.outcome.has_value()) << waited.outcome.error();
    EXPECT_GE(waited.seconds_after_drive, 2.5);
    EXPECT_LT(waited.seconds_after_drive, 3.5);  // 2.7 s at most, with room for a slow machine
    EXPECT_EQ(silent.messages().back().bytes, R"({"type":"close"})");

    RelayScript answer;
    answer.after_close_message = {RelayAction::text_message(R"({"type":"final","text":"Done."})"),
                                  RelayAction::close_frame()};
    RelayServer closing(answer);
    auto closed = run(endpoint_of(closing), [&](audio::AudioSender&, StopSender& stop) {
        ASSERT_TRUE(closing.wait_for_messages(1, std::chrono::seconds(10)));
        (void)stop.send();
    });
    ASSERT_TRUE(closed.outcome.has_value()) << closed.outcome.error();
    // The relay's Close frame ends the drain well before the deadline.
    EXPECT_LT(closed.seconds_after_drive, 1.0);
    EXPECT_EQ(closed.final_text, "Done.");
}

TEST_F(StreamingEngine, ACloseFrameWhileStreamingEndsTheEngineWithoutAStop) {
    RelayScript script;
    script.after_message[1] = {RelayAction::text_message(R"({"type":"final","text":"Bye."})"),
                               RelayAction::close_frame()};
    RelayServer relay(script);
    // No stop is sent here: the relay's Close frame alone ends the engine.
    auto run_result = run(endpoint_of(relay), [](audio::AudioSender&, StopSender&) {});
    ASSERT_TRUE(run_result.outcome.has_value()) << run_result.outcome.error();
    EXPECT_LT(run_result.seconds_after_drive, 2.0);
    EXPECT_EQ(run_result.final_text, "Bye.");
    EXPECT_EQ(relay.messages().size(), 1u);  // no close message after the relay's Close frame
}

// A relay that keeps the connection open but stops reading: once the socket buffers are full, the
// send that finds no room is given up after 10 s without progress, the session ends with the send's
// failure and the connection is closed (the relay, reading again, finds it ended without the close
// message).
TEST_F(StreamingEngine, ASendTheRelayDoesNotTakeIsGivenUpAndTheConnectionClosed) {
    RelayScript script;
    script.stop_reading_after = 1;  // the configuration message
    RelayServer relay(script);
    auto run_result = run(endpoint_of(relay), [&](audio::AudioSender& audio, StopSender& stop) {
        ASSERT_TRUE(relay.wait_for_messages(1, std::chrono::seconds(10)));
        // Some 20 s of audio: far more than the buffers between the two hold.
        for (int i = 0; i < 100; ++i) audio.send(audio::AudioChunk(6400, 1));
        (void)stop.send();
    });
    // The stalled send ends the run with an error rather than a normal end.
    ASSERT_FALSE(run_result.outcome.has_value());
    EXPECT_EQ(run_result.outcome.error(),
              "Failed to send audio chunk: The socket was closed due to a timeout");
    EXPECT_GE(run_result.seconds_after_drive, 9.5);  // the last bytes were taken just before the stall

    // Once the relay reads again, it takes in the buffered bytes and then finds the connection
    // ended.
    relay.resume_reading();
    EXPECT_TRUE(relay.wait_for_ended_connections(1, std::chrono::seconds(10)));
    const auto messages = relay.messages();
    // Fewer than the configuration plus all 100 chunks arrived, and the last message is not the
    // close message.
    EXPECT_LT(messages.size(), 1 + 100u);
    EXPECT_NE(messages.back().bytes, R"({"type":"close"})");
}

TEST(RelayEndpoint, TheBuildsRelayIsTheStreamPathOnTheVendorHost) {
    const std::string base(vendor_api_base());  // "https://host[:port]"
    const RelayEndpoint endpoint = default_relay_endpoint();
    EXPECT_EQ(endpoint.url, "wss://" + base.substr(8) + "/transcribe/stream");
    EXPECT_EQ(endpoint.extra_ca_pem, test_ca_pem());  // nothing in a shipped build
}

}  // namespace
}  // namespace tq::streaming_stt
