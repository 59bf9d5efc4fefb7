#pragma once
// One live streaming session with the relay: the handle the dictation commands keep while the user
// speaks, and the three operations on it. The session runs on a thread of its own with a two-thread
// Asio runtime; its wire protocol is in streaming_engine.h.
//
// start returns as soon as that thread is running; finish and stop consume the handle and wait for
// the thread a bounded time (5 s and 3 s). A handle released without either ends the session by
// itself: the lost stop sender counts as the stop signal and the thread is left to run to its end.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "audio/audio_channel.h"
#include "common/slot.h"
#include "host/app_handle.h"
#include "streaming_stt/relay_endpoint.h"
#include "streaming_stt/relay_messages.h"
#include "streaming_stt/streaming_config.h"

namespace tq::streaming_stt {

class StopSender;     // the sending half of the one-shot stop signal
class SessionThread;  // the session thread; detaches itself when released unjoined

using SharedText = std::shared_ptr<Slot<std::string>>;
using SharedFinalText = std::shared_ptr<Slot<std::optional<std::string>>>;

struct StreamingSession {
    audio::AudioSender audio_tx;            // clones go to the recorder's stream tap
    std::shared_ptr<StopSender> stop_tx;    // null once the signal was sent
    std::shared_ptr<SessionThread> worker;  // null once handed to a watcher
    SharedText interim_text;                // latest interim transcript
    SharedFinalText final_text;             // accumulated final transcript
    std::uint32_t sample_rate = 16000;
};

// Refuses the AssemblyAI provider before anything is created. post_live_transcript receives each
// applied interim text on the session thread (the caller posts it to the main thread); may be empty.
// The application handle must outlive the session thread. Connects to the relay of the build.
[[nodiscard]] std::expected<StreamingSession, std::string> start_streaming_session(
    host::AppHandle& app, StreamingConfig config, LiveTranscriptPost post_live_transcript = {});
// The same against a given relay (tests and benchmarks). A name of its own keeps
// start_streaming_session unambiguous where it is taken as a function value.
[[nodiscard]] std::expected<StreamingSession, std::string> start_streaming_session_at(
    host::AppHandle& app, StreamingConfig config, LiveTranscriptPost post_live_transcript,
    RelayEndpoint endpoint);

// Sends the stop signal, waits at most 5 s for the session thread, and merges the final and interim
// texts. Fails only with the poisoned-lock text.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> finish_streaming_session(
    StreamingSession session);

// Sends the stop signal and waits at most 3 s; the texts are thrown away. Never fails.
void stop_streaming_session(StreamingSession session);

}  // namespace tq::streaming_stt
