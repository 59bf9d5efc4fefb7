/*
 * Runs the engine coroutine on a strand served by one extra thread, feeds the recording through
 * the audio channel and sends the stop signal. It then waits a bounded time for the engine's
 * future before tearing the context down. Interim text goes to a slot that nothing here reads.
 */
#pragma once
// One dictation through the program's streaming engine against a relay (a stand-in's), for tests:
// the recording in chunks of 100 ms, then the stop signal; the engine's outcome and its final text.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdint>
#include <expected>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/fake_app_handle.h"
#include "streaming_stt/streaming_engine.h"

namespace tq::testing {

inline std::pair<std::expected<void, std::string>, std::optional<std::string>> stream_through_relay(
    FakeAppHandle& app, const streaming_stt::RelayEndpoint& endpoint, const std::vector<std::uint8_t>& pcm,
    const std::string& token) {
    namespace asio = boost::asio;
    streaming_stt::StreamingConfig config;
    config.token = token;
    auto channel = audio::make_audio_channel();
    auto stop = streaming_stt::make_stop_signal();
    auto interim = std::make_shared<Slot<std::string>>();
    auto final_text = std::make_shared<Slot<std::optional<std::string>>>();
    asio::io_context io(2);
    // Keeps io.run() on the runner thread from returning whenever the engine has no pending work.
    auto keep_running = asio::make_work_guard(io);
    auto done = asio::co_spawn(
        asio::make_strand(io),
        streaming_stt::run_streaming_engine(app, config, channel.second, std::move(stop.second), interim,
                                            final_text, {}, endpoint),
        asio::use_future);
    std::thread runner([&] { io.run(); });
    // 3200 bytes is 100 ms: 16000 samples/s × 2 bytes × 0.1 s; 33000 bytes would give ten full
    // chunks and a last one of 200.
    for (std::size_t at = 0; at < pcm.size(); at += 3200) {
        channel.first.send(
            audio::AudioChunk(pcm.begin() + at, pcm.begin() + std::min(at + 3200, pcm.size())));
    }
    (void)stop.first->send();
    std::expected<void, std::string> outcome = std::unexpected(std::string("the engine did not end in 20 s"));
    // get() returns the engine's result, or rethrows what the coroutine threw.
    if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) outcome = done.get();
    keep_running.reset();
    // Stopping, not just releasing the guard, lets run() return even when the engine has not
    // finished after a timeout, so the join cannot hang.
    io.stop();
    runner.join();
    return {outcome, *final_text->lock()};
}

}  // namespace tq::testing
