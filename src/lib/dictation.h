#pragma once
// The native half of one dictation: start, stop and cancel of a recording, the engine choice that
// start and stop each make from their own arguments, and the last transcription.
//
// The commands run on the command thread, one at a time. They keep no state of their own beyond the
// AppState slots they touch (target_window, recorder, streaming_session, last_transcription). Every
// failure is the user-facing text, passed on unchanged; tray and popup failures never fail a command
// and go to standard error instead. What the commands call outside this module comes in through
// DictationServices, so tests can stand in for the engines, the desktop, the tray and the popup.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/app_handle.h"
#include "lib/app_state.h"
#include "lib/transcription_result.h"
#include "streaming_stt/relay_messages.h"
#include "streaming_stt/streaming_config.h"
#include "streaming_stt/streaming_session.h"

namespace tq {

enum class EngineKind { Local, Streaming, Batch };

// The one label of each engine in messages.
inline constexpr const char* kLocalEngineLabel = "Local (Speed Mode)";
inline constexpr const char* kStreamingEngineLabel = "Streaming (Deepgram)";
inline constexpr const char* kBatchEngineLabel = "Batch (Groq cloud)";

// The shortest recording a stop accepts: 50 samples of 16-bit mono.
inline constexpr std::size_t kMinimumPcmBytes = 100;

// How long the popup shows "CANCELLED" before it hides.
inline constexpr std::chrono::milliseconds kCancelledIndicatorTime{800};

// The page's engine settings and token, as start_recording and stop_recording receive them.
// stop_recording has no streaming provider and ignores it.
struct DictationArgs {
    std::optional<std::string> language;
    std::optional<bool> speed_mode_enabled;  // absent counts as false
    std::optional<std::string> transcription_mode;
    std::optional<std::string> transcription_engine;
    std::optional<std::string> streaming_provider;
    std::optional<std::vector<std::string>> custom_vocabulary;
    std::optional<std::string> auth_token_param;
};

// The operations of other modules that a dictation calls. default_dictation_services() binds each
// one to the real operation; tests bind fakes. Every member must be set. The members are copied into
// the threads the commands start, so whatever they capture must stay valid there.
struct DictationServices {
    std::function<WindowId()> foreground_window;
    std::function<bool(const host::AppHandle&)> is_local_model_ready;
    std::function<std::expected<void, std::string>(const std::string& token)> check_stream_token;
    std::function<std::expected<streaming_stt::StreamingSession, std::string>(
        host::AppHandle&, streaming_stt::StreamingConfig, streaming_stt::LiveTranscriptPost)>
        start_streaming_session;
    std::function<std::expected<std::optional<std::string>, std::string>(streaming_stt::StreamingSession)>
        finish_streaming_session;
    std::function<void(streaming_stt::StreamingSession)> stop_streaming_session;
    std::function<std::expected<std::string, std::string>(
        std::vector<std::uint8_t> pcm, std::uint32_t sample_rate, std::uint16_t channels,
        const std::optional<std::string>& language, const std::string& token,
        const std::optional<std::vector<std::string>>& custom_vocabulary)>
        transcribe_batch;
    // The local engine's work, run on the worker thread that stop_recording starts and joins.
    std::function<std::expected<std::string, std::string>(host::AppHandle&, std::vector<std::uint8_t>,
                                                          std::optional<std::string>)>
        run_local_transcription;
    std::function<std::expected<void, std::string>(AppState&, bool recording)> set_tray_icon;
    std::function<std::expected<void, std::string>(host::AppHandle&, const std::string& status)>
        apply_indicator_status;
    // The number of the last status given to the popup (each apply counts one), and an apply that
    // happens only while the status of that number is still the last one.
    std::function<std::uint64_t()> indicator_status_number;
    std::function<bool(host::AppHandle&, std::uint64_t number, const std::string& status)>
        apply_indicator_status_if_latest;
    // Writes one line to standard error (the line break is added).
    std::function<void(const std::string& line)> report;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<std::chrono::steady_clock::time_point()> now;
};

// The real operations (dictation_services.cpp).
[[nodiscard]] DictationServices default_dictation_services();

// A trimmed transcriptionEngine of "local", "batch" or "streaming" decides; otherwise speed mode
// gives Local, a transcriptionMode of exactly "streaming" gives Streaming, and anything else Batch.
[[nodiscard]] EngineKind choose_engine(const std::optional<std::string>& transcription_engine,
                                       std::optional<bool> speed_mode_enabled,
                                       const std::optional<std::string>& transcription_mode);

// Bytes / (2 x channels x rate) in floating point; 0 when the rate or the channel count is 0.
[[nodiscard]] double audio_duration_seconds(std::size_t pcm_bytes, std::uint32_t sample_rate,
                                            std::uint16_t channels);

// Saves the foreground window as the paste target, checks the chosen engine's preconditions, starts
// the live session (streaming) and the capture, and shows the recording state in the tray and popup.
[[nodiscard]] std::expected<void, std::string> start_recording(host::AppHandle& app, AppState& state,
                                                               const DictationArgs& args,
                                                               const DictationServices& services);

// Stops the capture, takes the 16 kHz mono PCM, runs the engine chosen from these arguments and
// stores its text as the last transcription. Leaves the tray idle and the popup "PROCESSING".
// Blocks for the engine's whole run (the local engine without limit).
[[nodiscard]] std::expected<TranscriptionResult, std::string> stop_recording(
    host::AppHandle& app, AppState& state, const DictationArgs& args, const DictationServices& services);

// Ends any live session and the capture (its recording thrown away), shows "CANCELLED" and hides
// the popup kCancelledIndicatorTime later from a detached thread, unless the popup has been given
// another status meanwhile (the page's "ERROR" after a failed stop, a new recording).
[[nodiscard]] std::expected<void, std::string> cancel_recording(host::AppHandle& app, AppState& state,
                                                                const DictationServices& services);

// The detached thread's body: waits kCancelledIndicatorTime, then sets the popup to "idle" while
// the status numbered `cancelled` (the cancel's own) is still the last one. The handle must outlive
// the wait.
void reset_indicator_after_cancel(host::AppHandle& app, const DictationServices& services,
                                  std::uint64_t cancelled);

// Copies the text into last_transcription (skipped silently when that slot is poisoned) and hands
// it back.
std::string store_last_transcription(AppState& state, std::string text);

// The text of the last successful stop, or nullopt before one. Error: kPoisonedLock.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> get_last_transcription(AppState& state);

}  // namespace tq
