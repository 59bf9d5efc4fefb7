#pragma once
// The local engine's commands and the worker bodies that reach it through AppState: the warm-up
// (a detached thread that loads the model before the first dictation), transcribe_local, and the
// body of the worker thread that the dictation's stop starts for the local engine.
//
// The engine itself lives in local_whisper; these wrappers take its slot out of AppState.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "host/app_handle.h"
#include "lib/app_state.h"

namespace tq {

// warm_local_model: starts one detached thread running run_warm_up_thread and answers JSON null at
// once. A thread the system refuses to start is reported like a failed warm-up.
[[nodiscard]] std::expected<std::string, std::string> warm_local_model_command(host::AppHandle& app);

// Loads the model into AppState's local_context slot when it is downloaded; a failure is written to
// standard error as "[TQ] Local model warm-up failed: <text>" and goes nowhere else. The handle
// must outlive the call.
void run_warm_up_thread(host::AppHandle& app);

// transcribe_local: "Local model is not downloaded" without looking at the bytes, otherwise the
// transcription's text as a JSON string or its error text. Blocks the calling (command) thread.
[[nodiscard]] std::expected<std::string, std::string> transcribe_local_command(
    host::AppHandle& app, AppState& state, std::vector<std::uint8_t> audio_bytes,
    std::optional<std::string> language);

// The stop worker's body: transcribe_with_cached_model on AppState's local_context slot.
[[nodiscard]] std::expected<std::string, std::string> run_local_transcription_thread(
    host::AppHandle& app, std::vector<std::uint8_t> pcm, std::optional<std::string> language);

}  // namespace tq
