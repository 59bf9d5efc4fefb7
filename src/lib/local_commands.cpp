/*
 * Wraps the local whisper engine for the command layer: each function takes AppState's
 * local_context slot, either looked up through the handle or as given, and passes it with the
 * handle to local_whisper. The warm-up runs detached and reports only to standard error, while the
 * two transcription paths return the engine's text or error to their caller.
 */
#include "lib/local_commands.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <thread>

#include "lib/json_forms.h"
#include "local_whisper/local_engine.h"
#include "local_whisper/model_file.h"

namespace tq {
namespace {

constexpr const char* kNoState = "the application state is not available";

void report_warm_up_failure(const std::string& error) {
    const std::string line = "[TQ] Local model warm-up failed: " + error + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

std::expected<std::string, std::string> warm_local_model_command(host::AppHandle& app) {
    try {
        // std::thread throws std::system_error when the system cannot start a thread; the command
        // still answers null.
        std::thread([&app] { run_warm_up_thread(app); }).detach();
    } catch (const std::exception& e) {
        report_warm_up_failure(e.what());
    }
    return "null";
}

void run_warm_up_thread(host::AppHandle& app) {
    // Holding the shared_ptr keeps AppState alive for the whole model load.
    const std::shared_ptr<AppState> state = app.state<AppState>();
    if (state == nullptr) {
        report_warm_up_failure(kNoState);
        return;
    }
    if (auto warmed = local_whisper::warm_local_context(state->local_context, app); !warmed) {
        report_warm_up_failure(warmed.error());
    }
}

std::expected<std::string, std::string> transcribe_local_command(host::AppHandle& app, AppState& state,
                                                                 std::vector<std::uint8_t> audio_bytes,
                                                                 std::optional<std::string> language) {
    // The readiness check comes first, so no audio is handed to the engine when the model file is
    // absent.
    if (!local_whisper::is_local_model_ready(app)) return std::unexpected("Local model is not downloaded");
    auto text = local_whisper::transcribe_with_cached_model(app, state.local_context, audio_bytes, language);
    if (!text) return std::unexpected(std::move(text.error()));
    // The text is wrapped as a JSON string, so the page receives it quoted and escaped through
    // dump_json.
    return dump_json(nlohmann::ordered_json(*text));
}

std::expected<std::string, std::string> run_local_transcription_thread(host::AppHandle& app,
                                                                       std::vector<std::uint8_t> pcm,
                                                                       std::optional<std::string> language) {
    const std::shared_ptr<AppState> state = app.state<AppState>();
    // Unlike transcribe_local_command, this body is not given AppState, so it looks it up and
    // fails with kNoState when none is registered.
    if (state == nullptr) return std::unexpected(kNoState);
    return local_whisper::transcribe_with_cached_model(app, state->local_context, pcm, language);
}

}  // namespace tq
