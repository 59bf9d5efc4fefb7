#pragma once
// The answer of a successful stop_recording: the engine's text and how long it took.

#include <cstdint>
#include <string>

namespace tq {

struct TranscriptionResult {
    std::string text;    // exactly as the engine returned it
    std::string source;  // "local", "stream" or "cloud"
    std::uint64_t transcription_ms = 0;
    double audio_duration_seconds = 0.0;  // may be non-finite; answered as null then

    friend bool operator==(const TranscriptionResult&, const TranscriptionResult&) = default;
};

}  // namespace tq
