#pragma once
// The microphone level meter: "audio-level" events with min(RMS * 10, 1), at most one per 50 ms.
//
// report_audio_level runs on the audio layer's thread; the throttle is the instant of the last
// event, behind its own lock (taken alone). Buffers inside the 50 ms are neither reported nor
// accumulated. A failed emit is ignored.

#include <chrono>
#include <functional>
#include <string>

#include "common/slot.h"
#include "host/app_handle.h"

namespace tq::audio {

using Clock = std::chrono::steady_clock;
using LevelThrottle = Slot<Clock::time_point>;

inline constexpr std::chrono::milliseconds kLevelInterval{50};

// min(rms * 10, 1) as a single-precision value; a NaN RMS is 0.
[[nodiscard]] float level_from_rms(float rms);

// The event's payload: the level as a JSON number in the shortest form that reads back to the
// same single-precision value.
[[nodiscard]] std::string level_payload(float level);

// Emits "audio-level" when at least 50 ms have passed since the throttle's instant (`now` is the
// clock), and then moves the instant to now. A poisoned throttle reports nothing.
void report_audio_level(host::AppHandle& app, LevelThrottle& throttle, float rms,
                        const std::function<Clock::time_point()>& now);

}  // namespace tq::audio
