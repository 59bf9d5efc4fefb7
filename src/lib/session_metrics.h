#pragma once
// Timing figures of one dictation, produced by the page and kept by the native side.

#include <cstdint>
#include <optional>
#include <string>

namespace tq {

struct SessionMetrics {
    std::string source;
    std::uint64_t transcription_ms = 0;
    std::uint64_t paste_ms = 0;
    std::optional<std::uint64_t> format_ms;
    std::uint64_t total_to_paste_ms = 0;
    std::string recorded_at;

    friend bool operator==(const SessionMetrics&, const SessionMetrics&) = default;
};

}  // namespace tq
