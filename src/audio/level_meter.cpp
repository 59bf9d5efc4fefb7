#include "audio/level_meter.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace tq::audio {

float level_from_rms(float rms) {
    const float level = rms * 10.0F;
    if (std::isnan(level)) return 0.0F;
    return level < 1.0F ? level : 1.0F;
}

std::string level_payload(float level) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, level);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    if (text.empty() || !std::isfinite(level)) return "0.0";
    // A whole number still reads as a float on the page's side.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

void report_audio_level(host::AppHandle& app, LevelThrottle& throttle, float rms,
                        const std::function<Clock::time_point()>& now) {
    auto last = throttle.lock();
    if (last.poisoned()) return;
    const Clock::time_point current = now();
    if (current - *last < kLevelInterval) return;
    *last = current;
    try {
        app.emit("audio-level", level_payload(level_from_rms(rms)));
    } catch (...) {
        // Nobody hears this level; the next one may be heard.
    }
}

}  // namespace tq::audio
