/*
 * Runs the start, stop and cancel dictation commands over the shared AppState, whose locked slots
 * (target window, recorder, streaming session, last transcription) are each opened only for a
 * short block, with DictationServices supplying every outside effect. Both start and stop pick one
 * of three engines from the same arguments: local, cloud batch or streaming. A streaming start
 * opens a live session, stores it in the slot and attaches the recorder's stream tap before
 * capture begins. Stop then flushes the tap, takes the session out, detaches the tap and takes the
 * PCM, in that order, before transcribing with the engine chosen again from the stop's own
 * arguments. Cancel stops any session and the capture, then a detached thread resets the indicator
 * after a delay.
 */
#include "lib/dictation.h"

#include <charconv>
#include <cstdio>
#include <exception>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "audio/audio_recorder.h"
#include "common/unicode_text.h"
#include "lib/native_indicator.h"
#include "lib/state_slots.h"

namespace tq {
namespace {

using streaming_stt::StreamingSession;

// Used for both the session config and the tap attach, so the relay and the tap agree on the rate.
constexpr std::uint32_t kStreamingSampleRate = 16000;

// Start messages point to other engines to continue; the stop variants below differ only in
// wording.
std::string local_model_missing_at_start() {
    return "Local model is not downloaded. Download Speed Mode in Transcription settings, or switch to a "
           "cloud engine.";
}

std::string batch_unavailable_at_start(const std::string& why) {
    return "Cloud batch is unavailable (" + why + "). You are offline \u2014 switch to " + kLocalEngineLabel +
           " in Transcription settings to continue.";
}

std::string batch_unavailable_at_stop(const std::string& why) {
    return "Cloud batch is unavailable (" + why + "). You are offline \u2014 switch to " + kLocalEngineLabel +
           " in Transcription settings.";
}

std::string streaming_language_refused() {
    return std::string("Streaming is not supported for this language. Switch to ") + kBatchEngineLabel +
           " or download the local model.";
}

std::string streaming_unavailable(const std::string& why) {
    return "Streaming is unavailable (" + why + "). You are offline or not signed in \u2014 switch to " +
           kLocalEngineLabel + " in Transcription settings to continue.";
}

std::string streaming_did_not_start(const std::string& why) {
    return std::string("Could not start ") + kStreamingEngineLabel + " (" + why +
           "). Switch engines in Transcription settings instead of relying on automatic fallback.";
}

// Returned when start_capture succeeded but removed the tap, leaving no 16 kHz feed for the
// session.
constexpr const char* kNo16kCapture =
    "This microphone does not support 16 kHz capture required for streaming. Switch to Batch or Local in "
    "Transcription settings.";

std::string no_streaming_session() {
    return std::string(kStreamingEngineLabel) +
           " did not start. Switch engines in Transcription settings \u2014 automatic fallback is disabled.";
}

std::string streaming_returned_no_text() {
    return std::string(kStreamingEngineLabel) + " returned no text. Switch to " + kBatchEngineLabel + " or " +
           kLocalEngineLabel + " in Transcription settings.";
}

constexpr const char* kLocalModelMissingAtStop =
    "Local model is not downloaded. Switch to a cloud engine in Transcription settings.";
// Also returned when the work threw, because the worker then leaves no outcome.
constexpr const char* kLocalThreadPanicked = "Local transcription thread panicked";

// Independent of the C locale, which Qt sets from the environment ("1,5" under a German one).
std::string one_decimal(double value) {
    // A fixed value too long for 64 characters (for example 1e100) makes to_chars fail, and the
    // answer is "?"; 3.14159 gives "3.1".
    char text[64];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
    return ec == std::errc() ? std::string(text, end) : std::string("?");
}

// Case-sensitive after trimming: " af " is refused, "AF" is not, and no language is never refused.
bool streaming_refuses_language(const std::optional<std::string>& language) {
    if (!language) return false;
    const std::string_view trimmed = trim_unicode_whitespace(*language);
    return trimmed == "af" || trimmed == "my";
}

// Takes the session out of the slot; nothing when there is none. The caller decides what a poisoned
// slot means, so this expects a guard that is not poisoned.
template <typename Guard>
std::optional<StreamingSession> take_session(Guard& slot) {
    // Moving out of the optional leaves it engaged with a moved-from session; the reset makes the
    // slot truly empty.
    std::optional<StreamingSession> session = std::move(*slot);
    slot->reset();
    return session;
}

// Ends a session still held in the slot, waiting for it with the slot locked. A poisoned slot is
// left alone.
void stop_session_in_slot(AppState& state, const DictationServices& services) {
    // The guard stays in scope while stop_streaming_session runs, so other users of the slot wait
    // for the session to end.
    auto slot = state.streaming_session.lock();
    if (slot.poisoned()) return;
    if (auto session = take_session(slot)) services.stop_streaming_session(std::move(*session));
}

// The local worker: one thread per recording, joined here. An exception escaping the work counts as
// the thread ending abnormally.
std::expected<std::string, std::string> run_local_worker(host::AppHandle& app,
                                                         const std::vector<std::uint8_t>& pcm,
                                                         const std::optional<std::string>& language,
                                                         const DictationServices& services) {
    // Stays empty unless the work returns; a throw inside the thread resets it, which the caller
    // reads as abnormal ending.
    std::optional<std::expected<std::string, std::string>> outcome;
    // A copy of the function, moved into the thread so the lambda owns it.
    auto work = services.run_local_transcription;
    try {
        // The PCM is copied because the work takes it by value; capturing app and outcome by
        // reference holds because the thread is joined before return.
        std::thread worker([&app, &outcome, work = std::move(work), bytes = pcm, language]() mutable {
            try {
                outcome = work(app, std::move(bytes), std::move(language));
            } catch (...) {
                outcome.reset();
            }
        });
        worker.join();
    } catch (const std::system_error& e) {
        // Thrown by the std::thread constructor when no thread can be started; the work then never
        // ran.
        return std::unexpected(std::string("Could not start the local transcription thread: ") + e.what());
    }
    if (!outcome) return std::unexpected(kLocalThreadPanicked);
    return std::move(*outcome);
}

// Negative spans clamp to 0; duration_cast truncates, so 1.9 ms becomes 1.
std::uint64_t whole_milliseconds(std::chrono::steady_clock::duration elapsed) {
    if (elapsed.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

// An explicit engine wins, but only the exact trimmed words "local", "batch" or "streaming";
// anything else ("Local", "cloud") falls through to the older flags. Speed mode then means local,
// and a mode of exactly "streaming" (untrimmed) means streaming; all else is batch.
EngineKind choose_engine(const std::optional<std::string>& transcription_engine,
                         std::optional<bool> speed_mode_enabled,
                         const std::optional<std::string>& transcription_mode) {
    if (transcription_engine) {
        const std::string_view engine = trim_unicode_whitespace(*transcription_engine);
        if (engine == "local") return EngineKind::Local;
        if (engine == "batch") return EngineKind::Batch;
        if (engine == "streaming") return EngineKind::Streaming;
    }
    if (speed_mode_enabled.value_or(false)) return EngineKind::Local;
    if (transcription_mode && *transcription_mode == "streaming") return EngineKind::Streaming;
    return EngineKind::Batch;
}

// Assumes 16-bit samples: 64000 bytes, mono, 16000 Hz gives 64000 / (2 × 1 × 16000) = 2.0 s. A
// zero rate or channel count answers 0 instead of dividing by zero.
double audio_duration_seconds(std::size_t pcm_bytes, std::uint32_t sample_rate, std::uint16_t channels) {
    if (sample_rate == 0 || channels == 0) return 0.0;
    return static_cast<double>(pcm_bytes) /
           (2.0 * static_cast<double>(channels) * static_cast<double>(sample_rate));
}

std::expected<void, std::string> start_recording(host::AppHandle& app, AppState& state,
                                                 const DictationArgs& args,
                                                 const DictationServices& services) {
    // The target is saved before any check, so even a refused start moves it.
    const WindowId foreground = services.foreground_window();
    {
        // A poisoned slot keeps its old target without failing the start.
        auto target = state.target_window.lock();
        if (!target.poisoned()) *target = foreground;
    }

    const EngineKind engine =
        choose_engine(args.transcription_engine, args.speed_mode_enabled, args.transcription_mode);

    // Checks run in order: local model, then batch token, then the streaming checks; the first
    // failure refuses the start.
    if (engine == EngineKind::Local && !services.is_local_model_ready(app)) {
        return std::unexpected(local_model_missing_at_start());
    }
    if (engine == EngineKind::Batch) {
        // Only checked here; the stop resolves the token again.
        if (auto token = resolve_auth_token(state, args.auth_token_param); !token) {
            return std::unexpected(batch_unavailable_at_start(token.error()));
        }
    }
    if (engine == EngineKind::Streaming) {
        if (streaming_refuses_language(args.language)) return std::unexpected(streaming_language_refused());
        // The token's own error is passed on unchanged here, unlike the batch check, which wraps
        // it.
        auto token = resolve_auth_token(state, args.auth_token_param);
        if (!token) return std::unexpected(std::move(token.error()));
        // Any value other than exactly "assemblyai", including none, selects Deepgram.
        const auto provider = args.streaming_provider && *args.streaming_provider == "assemblyai"
                                  ? streaming_stt::StreamingProvider::AssemblyAI
                                  : streaming_stt::StreamingProvider::Deepgram;
        // The token is checked before any session is opened, so a refused token opens nothing.
        if (auto checked = services.check_stream_token(*token); !checked) {
            return std::unexpected(streaming_unavailable(checked.error()));
        }

        streaming_stt::StreamingConfig config;
        config.language = args.language;
        // No vocabulary gives an empty keyword list.
        config.keywords = args.custom_vocabulary.value_or(std::vector<std::string>{});
        config.token = std::move(*token);
        config.sample_rate = kStreamingSampleRate;
        config.provider = provider;
        // Interim texts arrive on the session thread; the popup's page lives on the main thread.
        host::AppHandle* handle = &app;
        streaming_stt::LiveTranscriptPost post = [handle](const std::string& text) {
            handle->run_on_main_thread([handle, text] { push_live_transcript(*handle, text); });
        };
        auto session = services.start_streaming_session(app, std::move(config), std::move(post));
        if (!session) return std::unexpected(streaming_did_not_start(session.error()));

        {
            // The tap goes on before capture starts; its result is ignored and a poisoned recorder
            // is skipped here, though the capture block below then rejects it.
            auto recorder = state.recorder.lock();
            if (!recorder.poisoned()) {
                (void)audio::attach_stream_tap(*recorder, session->audio_tx, kStreamingSampleRate);
            }
        }
        std::optional<StreamingSession> replaced;
        {
            auto slot = state.streaming_session.lock();
            if (slot.poisoned()) {
                replaced = std::move(*session);  // released below; the start goes on without it
            } else {
                // The previous session is taken out before the new one is stored, so only one
                // lives in the slot.
                replaced = take_session(slot);
                *slot = std::move(*session);
            }
        }
        // A session left over from an earlier start is released without waiting for it.
        replaced.reset();
    }

    // Failures found under the recorder lock are only noted; the session is stopped after that
    // guard closes, so waiting for it never holds the recorder.
    bool no_16k_capture = false;
    std::optional<std::string> capture_failed;
    {
        auto recorder = state.recorder.lock();
        // For streaming this return leaves the just-stored session in its slot.
        if (recorder.poisoned()) return std::unexpected(kPoisonedLock);
        if (auto started = audio::start_capture(*recorder, app); !started) {
            // The live session and its tap must not outlive this start: left attached, the next
            // recording, with whatever engine, would stream its audio to the relay.
            if (engine != EngineKind::Streaming) return std::unexpected(std::move(started.error()));
            (void)audio::detach_stream_tap(*recorder);
            capture_failed = std::move(started.error());
        } else if (engine == EngineKind::Streaming) {
            // start_capture removes the tap when the microphone has no 16 kHz mono format.
            {
                // A null tap pointer here means start_capture removed it for lack of a 16 kHz mono
                // format.
                auto tap = recorder->stream_tap->lock();
                no_16k_capture = !tap.poisoned() && *tap == nullptr;
            }
            // The capture is cancelled so the microphone does not keep recording for a start that
            // will be refused.
            if (no_16k_capture) (void)audio::cancel_capture(*recorder);
        }
    }
    if (capture_failed) {
        stop_session_in_slot(state, services);
        return std::unexpected(std::move(*capture_failed));
    }
    if (no_16k_capture) {
        stop_session_in_slot(state, services);
        return std::unexpected(kNo16kCapture);
    }

    // Tray and indicator failures are only reported; the start still succeeds.
    if (auto shown = services.set_tray_icon(state, true); !shown) {
        services.report("Failed to set recording tray icon: " + shown.error());
    }
    if (auto shown = services.apply_indicator_status(app, "recording"); !shown) {
        services.report("Failed to set indicator status: " + shown.error());
    }
    return {};
}

std::expected<TranscriptionResult, std::string> stop_recording(host::AppHandle& app, AppState& state,
                                                               const DictationArgs& args,
                                                               const DictationServices& services) {
    // The tray and indicator change before any check, so they leave the recording state even when
    // the stop later fails.
    if (auto shown = services.set_tray_icon(state, false); !shown) {
        services.report("Failed to reset tray icon: " + shown.error());
    }
    if (auto shown = services.apply_indicator_status(app, "processing"); !shown) {
        services.report("Failed to set indicator status: " + shown.error());
    }

    // Chosen from the stop's arguments, which may name a different engine than the start's.
    const EngineKind engine =
        choose_engine(args.transcription_engine, args.speed_mode_enabled, args.transcription_mode);

    {
        auto recorder = state.recorder.lock();
        if (recorder.poisoned()) return std::unexpected(kPoisonedLock);
        // The tap is flushed while the session is still in the slot, before it is taken and the
        // tap detached.
        audio::flush_stream_tap(*recorder);
    }

    // Taken out of the slot, the session is finished or stopped without holding the lock; returning
    // early simply releases it, and it then ends by itself.
    std::optional<StreamingSession> session;
    {
        auto slot = state.streaming_session.lock();
        if (slot.poisoned()) return std::unexpected(kPoisonedLock);
        session = take_session(slot);
    }

    audio::RecordedPcm pcm;
    {
        auto recorder = state.recorder.lock();
        if (recorder.poisoned()) return std::unexpected(kPoisonedLock);
        // A detach failure returns before the recorder is stopped, leaving its PCM untaken.
        if (auto detached = audio::detach_stream_tap(*recorder); !detached) {
            return std::unexpected(std::move(detached.error()));
        }
        auto taken = audio::stop_and_take_pcm(*recorder);
        if (!taken) return std::unexpected(std::move(taken.error()));
        pcm = std::move(*taken);
    }

    // Short audio stops a live session explicitly instead of only releasing it.
    if (pcm.bytes.size() < kMinimumPcmBytes) {
        if (session) services.stop_streaming_session(std::move(*session));
        return std::unexpected("Audio too short or empty (" + std::to_string(pcm.bytes.size()) + " bytes)");
    }
    const double duration = audio_duration_seconds(pcm.bytes.size(), pcm.sample_rate, pcm.channels);

    // Timing covers only the transcription below, not capture or the checks above.
    const auto started = services.now();
    TranscriptionResult result;
    switch (engine) {
        case EngineKind::Local: {
            // Checked again at stop; a failure here returns and releases any taken session.
            if (!services.is_local_model_ready(app)) return std::unexpected(kLocalModelMissingAtStop);
            services.report("[TQ] Local engine stop: " + std::to_string(pcm.bytes.size()) + " bytes (" +
                            one_decimal(duration) + "s PCM)");
            auto text = run_local_worker(app, pcm.bytes, args.language, services);
            if (!text) return std::unexpected(std::move(text.error()));
            result.text = std::move(*text);
            result.source = "local";
            break;
        }
        case EngineKind::Streaming: {
            // Resolved again at stop; a failure releases the session without finishing it.
            if (auto token = resolve_auth_token(state, args.auth_token_param); !token) {
                return std::unexpected(std::move(token.error()));
            }
            if (!session) return std::unexpected(no_streaming_session());
            auto text = services.finish_streaming_session(std::move(*session));
            session.reset();
            if (!text) return std::unexpected(std::move(text.error()));
            // An absent text and a blank one are both refused.
            if (!*text || is_blank(**text)) return std::unexpected(streaming_returned_no_text());
            result.text = std::move(**text);
            result.source = "stream";
            break;
        }
        case EngineKind::Batch: {
            // A session left from a streaming start is stopped, since batch sends the whole PCM
            // itself.
            if (session) {
                services.stop_streaming_session(std::move(*session));
                session.reset();
            }
            auto token = resolve_auth_token(state, args.auth_token_param);
            if (!token) return std::unexpected(batch_unavailable_at_stop(token.error()));
            // The PCM bytes are moved out; duration was computed from their size beforehand.
            auto text = services.transcribe_batch(std::move(pcm.bytes), pcm.sample_rate, pcm.channels,
                                                  args.language, *token, args.custom_vocabulary);
            if (!text) return std::unexpected(std::move(text.error()));
            result.text = std::move(*text);
            result.source = "cloud";
            break;
        }
    }
    result.transcription_ms = whole_milliseconds(services.now() - started);
    result.audio_duration_seconds = duration;
    // The text is stored and handed back; a poisoned slot skips storing but the result keeps its
    // text.
    result.text = store_last_transcription(state, std::move(result.text));
    return result;
}

std::expected<void, std::string> cancel_recording(host::AppHandle& app, AppState& state,
                                                  const DictationServices& services) {
    // The session is stopped first, before the recorder lock is taken.
    stop_session_in_slot(state, services);

    auto recorder = state.recorder.lock();
    if (recorder.poisoned()) return std::unexpected(kPoisonedLock);
    // A failed cancel returns before the tray and indicator change.
    if (auto cancelled = audio::cancel_capture(*recorder); !cancelled) {
        return std::unexpected(std::move(cancelled.error()));
    }
    if (auto shown = services.set_tray_icon(state, false); !shown) {
        services.report("Failed to reset tray icon after cancel: " + shown.error());
    }
    if (auto shown = services.apply_indicator_status(app, "cancelled"); !shown) {
        services.report("Failed to show cancelled indicator: " + shown.error());
    }
    // Commands run one at a time, so the last status is still the cancel's here.
    const std::uint64_t cancelled = services.indicator_status_number();
    try {
        // services is copied into the thread because nothing joins it; app is reached through a
        // pointer.
        std::thread([handle = &app, services, cancelled] {
            try {
                reset_indicator_after_cancel(*handle, services, cancelled);
            } catch (...) {
                // Nothing waits for this thread; the popup keeps its label until the next status.
            }
        }).detach();
    } catch (const std::system_error& e) {
        // Without the thread the popup would keep showing "CANCELLED": hide it now instead.
        services.report(std::string("Failed to start the indicator reset thread: ") + e.what());
        (void)services.apply_indicator_status(app, "idle");
    }
    return {};
}

void reset_indicator_after_cancel(host::AppHandle& app, const DictationServices& services,
                                  std::uint64_t cancelled) {
    // After the delay the popup goes idle only if the cancel's status number is still the latest,
    // so a status set meanwhile, such as a new recording, is kept.
    services.sleep(kCancelledIndicatorTime);
    (void)services.apply_indicator_status_if_latest(app, cancelled, "idle");
}

// The slot gets a copy and the caller gets the original back.
std::string store_last_transcription(AppState& state, std::string text) {
    auto slot = state.last_transcription.lock();
    if (!slot.poisoned()) *slot = text;
    return text;
}

// A poisoned slot fails; nullopt means nothing has been stored yet.
std::expected<std::optional<std::string>, std::string> get_last_transcription(AppState& state) {
    auto slot = state.last_transcription.lock();
    if (slot.poisoned()) return std::unexpected(kPoisonedLock);
    return *slot;
}

}  // namespace tq
