#pragma once
// The one shared state of the program, created at start-up and kept by the host for the whole run.
// Each slot has its own mutex and poisoned flag; see Slot<T>.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/audio_recorder.h"
#include "common/slot.h"
#include "host/app_handle.h"
#include "lib/session_metrics.h"
#include "local_whisper/local_context.h"
#include "streaming_stt/streaming_session.h"

namespace tq {

// A native window handle; 0 means none.
using WindowId = std::intptr_t;

struct AppState {
    explicit AppState(audio::AudioRecorder rec) : recorder(std::move(rec)) {}

    Slot<audio::AudioRecorder> recorder;
    Slot<std::shared_ptr<host::TrayIcon>> tray_icon;  // null until setup built the tray icon
    Slot<std::optional<std::string>> last_transcription;
    Slot<std::optional<std::string>> last_error;
    Slot<std::shared_ptr<local_whisper::LocalContext>> local_context;
    Slot<std::optional<streaming_stt::StreamingSession>> streaming_session;
    Slot<std::optional<SessionMetrics>> last_session_metrics;
    Slot<std::optional<std::string>> auth_token;
    Slot<WindowId> target_window;
};

}  // namespace tq
