// The cost of ending a live session: finish_streaming_session until its merged text, against the
// loopback TLS stand-in of the relay, which answers the close message at once with one final message
// and a Close frame. The anchor is the stand-in's own reply time (from reading the close message to
// having written its final message), measured in the same run. Each run is a new session: its thread,
// runtime, connection and a second of audio sent before the stop. The goal is 50 ms per finish.
// Prints one line: name, ours, anchor, ratio.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "fakes/relay_server.h"
#include "lib/fake_app_handle.h"
#include "streaming_stt/streaming_session.h"

namespace {

constexpr int kRuns = 30;
constexpr int kChunks = 5;  // one second of 16 kHz mono 16-bit audio in 200 ms chunks

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double milliseconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

}  // namespace

int main() {
    using tq::fakes::RelayAction;
    tq::fakes::RelayScript script;
    script.after_close_message = {RelayAction::text_message(R"({"type":"final","text":"Hello world."})"),
                                  RelayAction::close_frame()};
    tq::fakes::RelayServer relay(script);
    tq::testing::FakeAppHandle app;

    std::vector<double> ours;
    std::vector<double> anchor;
    for (int run = -1; run < kRuns; ++run) {  // run -1 warms up: OpenSSL's and the allocator's set-up
        const std::size_t before = relay.messages().size();
        tq::streaming_stt::StreamingConfig config;
        config.token = "bench-token";
        auto session =
            tq::streaming_stt::start_streaming_session_at(app, config, {}, {relay.url(), relay.ca_pem()});
        if (!session) {
            std::fprintf(stderr, "start failed: %s\n", session.error().c_str());
            return 1;
        }
        for (int i = 0; i < kChunks; ++i) session->audio_tx.send(tq::audio::AudioChunk(6400, 1));
        // Streaming: the configuration message and the audio have reached the relay.
        if (!relay.wait_for_messages(before + 1 + kChunks, std::chrono::seconds(10))) {
            std::fprintf(stderr, "the relay did not get the audio\n");
            return 1;
        }
        const auto start = std::chrono::steady_clock::now();
        auto text = tq::streaming_stt::finish_streaming_session(std::move(*session));
        const double finish_ms = milliseconds(std::chrono::steady_clock::now() - start);
        const auto reply = relay.close_reply_times();
        if (!text || *text != std::optional<std::string>("Hello world.") || !reply || reply->first < start) {
            std::fprintf(stderr, "finish did not return the relay's text\n");
            return 1;
        }
        if (run >= 0) {
            ours.push_back(finish_ms);
            anchor.push_back(milliseconds(reply->second - reply->first));
        }
    }
    const double ours_ms = median(ours);
    const double anchor_ms = median(anchor);
    std::printf(
        "# streaming finish: stop signal to merged text, against a loopback TLS relay that answers the close "
        "message at once;\n");
    std::printf(
        "# anchor: the relay's own reply time; median of %d sessions (goal: finish within 50 ms, worst %.2f "
        "ms)\n",
        kRuns, *std::max_element(ours.begin(), ours.end()));
    std::printf("%-34s %12.2f ms %12.2f ms %10.1f\n", "streaming finish", ours_ms, anchor_ms,
                ours_ms / anchor_ms);
    return 0;
}
