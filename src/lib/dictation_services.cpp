/*
 * Builds the production DictationServices that the dictation commands fall back on when the host
 * manages no set of its own. Each member is a lambda that captures nothing and forwards its
 * arguments to the module-level function of that concern: desktop focus, the local model,
 * streaming tokens and sessions, batch and local transcription, tray and popup. The three
 * remaining members (report, sleep and now) wrap standard error, the thread sleep and the steady
 * clock directly. Because nothing is captured, the copies that the commands hand to their threads
 * stay valid for as long as those threads run.
 */
#include "lib/dictation.h"

#include <chrono>
#include <iostream>
#include <thread>
#include <utility>

#include "lib/batch_engine.h"
#include "lib/local_commands.h"
#include "lib/native_indicator.h"
#include "lib/shell.h"
#include "local_whisper/model_file.h"
#include "platform/desktop.h"
#include "streaming_stt/stream_token.h"
#include "streaming_stt/streaming_session.h"

namespace tq {

// The real operations behind the dictation commands.
DictationServices default_dictation_services() {
    // Starts with every std::function empty and assigns each member below. Any member left out
    // here would throw std::bad_function_call when a command first uses it.
    DictationServices services;
    services.foreground_window = [] { return platform::desktop().foreground_window(); };
    services.is_local_model_ready = [](const host::AppHandle& app) {
        return local_whisper::is_local_model_ready(app);
    };
    services.check_stream_token = [](const std::string& token) {
        return streaming_stt::check_stream_token(token);
    };
    services.start_streaming_session = [](host::AppHandle& app, streaming_stt::StreamingConfig config,
                                          streaming_stt::LiveTranscriptPost post) {
        return streaming_stt::start_streaming_session(app, std::move(config), std::move(post));
    };
    services.finish_streaming_session = [](streaming_stt::StreamingSession session) {
        return streaming_stt::finish_streaming_session(std::move(session));
    };
    services.stop_streaming_session = [](streaming_stt::StreamingSession session) {
        streaming_stt::stop_streaming_session(std::move(session));
    };
    services.transcribe_batch = [](std::vector<std::uint8_t> pcm, std::uint32_t sample_rate,
                                   std::uint16_t channels, const std::optional<std::string>& language,
                                   const std::string& token,
                                   const std::optional<std::vector<std::string>>& custom_vocabulary) {
        // Inside the lambda the unqualified name finds the namespace-level tq::transcribe_batch,
        // because a struct member is reachable only through an object. The lambda therefore
        // forwards instead of calling itself, and set_tray_icon and apply_indicator_status below
        // work the same way.
        return transcribe_batch(std::move(pcm), sample_rate, channels, language, token, custom_vocabulary);
    };
    services.run_local_transcription = [](host::AppHandle& app, std::vector<std::uint8_t> pcm,
                                          std::optional<std::string> language) {
        return run_local_transcription_thread(app, std::move(pcm), std::move(language));
    };
    services.set_tray_icon = [](AppState& state, bool recording) { return set_tray_icon(state, recording); };
    services.apply_indicator_status = [](host::AppHandle& app, const std::string& status) {
        return apply_indicator_status(app, status);
    };
    services.indicator_status_number = [] { return indicator_status_number(); };
    services.apply_indicator_status_if_latest = [](host::AppHandle& app, std::uint64_t number,
                                                   const std::string& status) {
        return apply_indicator_status_if_latest(app, number, status);
    };
    // The flush makes each line appear at once, even when standard error is redirected to a
    // buffered stream.
    services.report = [](const std::string& line) { std::cerr << line << '\n' << std::flush; };
    services.sleep = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
    // The steady clock never goes backwards, so durations measured with it are unaffected by
    // changes to the wall-clock time.
    services.now = [] { return std::chrono::steady_clock::now(); };
    return services;
}

}  // namespace tq
