/*
 * Turns the indicator's state into plain values: a status word into show-or-hide and a label, a
 * screen area into the popup's top-left corner, and a label, a level and a time into a complete
 * IndicatorFrame. indicator_frame ties the others together: it picks the processing look by
 * comparing the label with kProcessingLabel, derives t from the clock, gets the bar heights and
 * turns each height into a rectangle. No function keeps state.
 */
#include "lib/indicator_geometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tq {

IndicatorStatusEffect indicator_status_effect(std::string_view status) {
    if (status == "idle") return {false, ""};
    if (status == "error") return {true, "ERROR"};
    if (status == "cancelled") return {true, "CANCELLED"};
    if (status == "processing") return {true, kProcessingLabel};
    return {true, "RECORDING"};
}

IndicatorPosition indicator_position(const platform::ScreenArea& screen) {
    // On a screen narrower than the popup the difference is negative, and the next line pins the
    // popup to the screen's left edge.
    const int x = (screen.width - platform::kIndicatorWidth) / 2;  // truncates toward zero
    // Rounded to the nearest pixel: a height of 1080 gives 777.6, so y is 778.
    const auto y = static_cast<long long>(std::llround(static_cast<double>(screen.height) * 0.72));
    return {screen.x + (x > 0 ? x : 0), screen.y + (y > 0 ? static_cast<int>(y) : 0)};
}

int indicator_label_x(std::string_view label_utf8) {
    // Width counts bytes, so a multi-byte character widens the estimate. "RECORDING" is 9 bytes,
    // so 81 pixels.
    const auto text_width = std::min<std::size_t>(9 * label_utf8.size(), 280);
    return std::max(10, (platform::kIndicatorWidth - static_cast<int>(text_width)) / 2);
}

float clamp_indicator_level(float level) {
    if (std::isnan(level) || level < 0.0F) return 0.0F;
    return level > 1.0F ? 1.0F : level;
}

float parse_indicator_level(std::string_view payload) {
    // A leading '+' is a valid sign for a float's text; from_chars refuses it.
    if (payload.size() > 1 && payload.front() == '+' && payload[1] != '-' && payload[1] != '+') {
        payload.remove_prefix(1);
    }
    float value = 0.0F;
    const auto* end = payload.data() + payload.size();
    auto [ptr, ec] = std::from_chars(payload.data(), end, value);
    // Trailing text such as JSON quotes or spaces gives 0, and so does an out-of-range value; the
    // result is not clamped here.
    if (ec != std::errc() || ptr != end) return 0.0F;
    return value;
}

std::array<int, platform::kIndicatorBars> indicator_bar_heights(bool processing, float level, double t) {
    std::array<int, platform::kIndicatorBars> heights{};
    for (int i = 0; i < platform::kIndicatorBars; ++i) {
        if (processing) {
            heights[i] = 13;
            continue;
        }
        // variation runs from 0.75 to 1.3, and adding i shifts each bar's phase by one radian so
        // the bars ripple.
        const double variation = (std::sin(t + i) + 1.0) * 0.5 * 0.55 + 0.75;
        // Example: level 0.5 at variation 1.0 gives round(12 + 5) = 17; level 0 gives 5 for every
        // bar.
        const double raw = std::round(variation * static_cast<double>(level) * 24.0 + 5.0);
        // A NaN level makes raw NaN, which std::clamp would pass through, so it is mapped to the
        // floor of 5 first.
        heights[i] = std::isnan(raw) ? 5 : static_cast<int>(std::clamp(raw, 5.0, 30.0));
    }
    return heights;
}

platform::PixelRect indicator_bar_rect(int index, int height) {
    // Integer halving: height 13 gives top 57 and bottom 70.
    const int top = 63 - height / 2;
    return {104 + 8 * index, top, 108 + 8 * index, top + height};
}

platform::IndicatorFrame indicator_frame(const std::string& label, float level, std::int64_t epoch_ms) {
    const bool processing = label == kProcessingLabel;
    // A negative time counts as 0.
    const double t = static_cast<double>(std::max<std::int64_t>(epoch_ms, 0)) / 90.0;
    const auto heights = indicator_bar_heights(processing, level, t);
    platform::IndicatorFrame frame;
    frame.background = kIndicatorBackground;
    frame.text = kIndicatorGreen;
    frame.label = label;
    frame.label_x = indicator_label_x(label);
    frame.label_y = kIndicatorLabelY;
    frame.bar = processing ? kIndicatorViolet : kIndicatorGreen;
    for (int i = 0; i < platform::kIndicatorBars; ++i) frame.bars[i] = indicator_bar_rect(i, heights[i]);
    return frame;
}

}  // namespace tq
