#pragma once
// The relay protocol engine of a live session, on Boost.Asio + Beast + OpenSSL: a secure WebSocket to
// the relay, the configuration message, one binary message per audio chunk, the relay's interim and
// final transcripts applied to the session's texts, then the close message and a bounded drain.
//
// Runs as a coroutine on the session's io_context; every handler of one engine runs on one strand
// (co_spawn it on a strand). The audio receiver and the application handle must outlive the
// coroutine. Every failure is the text that the session writes to standard error.

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "audio/audio_channel.h"
#include "host/app_handle.h"
#include "streaming_stt/relay_endpoint.h"
#include "streaming_stt/relay_messages.h"
#include "streaming_stt/stop_signal.h"
#include "streaming_stt/streaming_config.h"
#include "streaming_stt/streaming_session.h"

namespace tq::streaming_stt {

// Connects (two attempts of 5 s, 250 ms apart), configures, streams until the stop signal or the end
// of the audio or of the relay, then drains the relay for up to 2.5 s. Completes with nothing after
// the drain, or with the error text of the step that failed. The texts keep what was applied before.
// A send of which the system takes no byte for 10 s (a relay that stopped reading) fails its step and
// closes the connection; a read waits for the relay as long as the recording goes on.
[[nodiscard]] boost::asio::awaitable<std::expected<void, std::string>> run_streaming_engine(
    host::AppHandle& app, StreamingConfig config, audio::AudioReceiver& audio, StopReceiver stop,
    SharedText interim_text, SharedFinalText final_text, LiveTranscriptPost post_live_transcript,
    RelayEndpoint endpoint);

}  // namespace tq::streaming_stt
