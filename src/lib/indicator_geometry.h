#pragma once
// The recording indicator's look as values: status words, placement on the screen, label position,
// bar heights and rectangles, colours. Pure; shared by every popup implementation.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/indicator_window.h"

namespace tq {

inline constexpr platform::Rgb kIndicatorBackground{15, 15, 20};
inline constexpr platform::Rgb kIndicatorGreen{0, 255, 136};
inline constexpr platform::Rgb kIndicatorViolet{167, 139, 250};
inline constexpr int kIndicatorLabelY = 24;
inline constexpr const char* kProcessingLabel = "PROCESSING";

// What a status word does: "idle" hides (the label is then unused), every other word shows a label.
// Words are compared exactly; an unknown word shows "RECORDING".
struct IndicatorStatusEffect {
    bool show = false;
    std::string label;
};
[[nodiscard]] IndicatorStatusEffect indicator_status_effect(std::string_view status);

struct IndicatorPosition {
    int x = 0;
    int y = 0;
};
// Where the popup goes on a screen, in the desktop's coordinates: centred horizontally, its top at
// 72 % of the height, measured from the screen's own top-left corner and never left or above it.
[[nodiscard]] IndicatorPosition indicator_position(const platform::ScreenArea& screen);

// Left edge of the label: 9 pixels per UTF-8 byte, centred, at least 10.
[[nodiscard]] int indicator_label_x(std::string_view label_utf8);

// The level as stored: clamped to 0..1; NaN counts as 0.
[[nodiscard]] float clamp_indicator_level(float level);
// An "audio-level" payload as a level; text that is not a 32-bit float gives 0.
[[nodiscard]] float parse_indicator_level(std::string_view payload);

// Heights of the twelve bars: 13 each while processing, otherwise a sine ripple scaled by the level
// (t = milliseconds since the epoch / 90), held between 5 and 30.
[[nodiscard]] std::array<int, platform::kIndicatorBars> indicator_bar_heights(bool processing, float level,
                                                                              double t);
// Bar i of height h: 4 pixels wide, 8 apart from x = 104, centred on y = 63.
[[nodiscard]] platform::PixelRect indicator_bar_rect(int index, int height);

// The whole frame for a label and level at `epoch_ms` milliseconds since the Unix epoch.
[[nodiscard]] platform::IndicatorFrame indicator_frame(const std::string& label, float level,
                                                       std::int64_t epoch_ms);

}  // namespace tq
