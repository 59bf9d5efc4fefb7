/*
 * Checks the indicator's geometry and styling functions against fixed tables: how a status word
 * maps to visibility and a label, where the popup sits on the primary screen, where the label
 * starts, how levels are clamped and parsed, how tall each of the 12 bars is, and which rectangles
 * and colours a frame gets. Each row is wrapped in SCOPED_TRACE so a failure names its input.
 */
#include "lib/indicator_geometry.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tq {
namespace {

// Only the four exact words are special: idle hides, the others show their upper-case label, and
// any other string, even a differently cased or padded one, shows RECORDING.
TEST(IndicatorGeometry, StatusWordsAreComparedExactly) {
    struct Case {
        std::string status;
        bool show;
        std::string label;
    };
    const std::vector<Case> cases = {
        {"idle", false, ""},
        {"error", true, "ERROR"},
        {"cancelled", true, "CANCELLED"},
        {"processing", true, "PROCESSING"},
        {"recording", true, "RECORDING"},
        {"Processing", true, "RECORDING"},
        {"processing ", true, "RECORDING"},
        {"Idle", true, "RECORDING"},
        {"", true, "RECORDING"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("status \"" + c.status + "\"");
        const auto effect = indicator_status_effect(c.status);
        EXPECT_EQ(effect.show, c.show);
        if (c.show) {
            EXPECT_EQ(effect.label, c.label);
        }
    }
}

TEST(IndicatorGeometry, PositionIsCentredNearTheBottomOfThePrimaryScreenWhereverItStands) {
    struct Case {
        platform::ScreenArea screen;
        int x, y;
    };
    // Expected x is half the width left after 300, plus screen.x: (1920-300)/2 = 810, (303-300)/2
    // = 1 rounded down, and widths of 300 or less keep the left edge. Expected y follows the
    // height (1080 gives 778, 720 gives 518, zero or negative gives 0) plus screen.y, e.g. 1080 +
    // 518 = 1598.
    const std::vector<Case> cases = {
        {{0, 0, 1920, 1080}, 810, 778},
        {{0, 0, 250, 1080}, 0, 778},
        {{0, 0, 300, 0}, 0, 0},
        {{0, 0, 301, 1}, 0, 1},
        {{0, 0, 1280, 720}, 490, 518},
        {{0, 0, 1366, 768}, 533, 553},
        {{0, 0, -500, -10}, 0, 0},
        {{0, 0, 303, 25}, 1, 18},
        // The primary monitor right of or below another one, or left of and above the origin.
        {{1920, 0, 1920, 1080}, 2730, 778},
        {{0, 1080, 1280, 720}, 490, 1598},
        {{-1920, 0, 1920, 1080}, -1110, 778},
        {{-1280, -720, 1280, 720}, -790, -202},
        {{2560, 360, 1920, 1080}, 3370, 1138},
        // A screen narrower than the popup keeps its left edge, also away from the origin.
        {{1920, 200, 250, 400}, 1920, 488},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.screen.width) + " x " + std::to_string(c.screen.height) + " at " +
                     std::to_string(c.screen.x) + "," + std::to_string(c.screen.y));
        const auto at = indicator_position(c.screen);
        EXPECT_EQ(at.x, c.x);
        EXPECT_EQ(at.y, c.y);
    }
}

TEST(IndicatorGeometry, LabelXCountsUtf8Bytes) {
    struct Case {
        std::string label;
        int x;
    };
    // The rows fit 150 minus 4.5 per byte, rounded down and never below 10: nine bytes give 109.5,
    // so 109; two bytes give 141; 31 bytes give 10.5, so 10; 40 bytes would give -30 and are held
    // at 10.
    const std::vector<Case> cases = {
        {"RECORDING", 109},
        {"CANCELLED", 109},
        {"ERROR", 127},
        {"PROCESSING", 105},
        {"", 150},
        {"\xC3\xA9", 141},  // one character, two bytes
        {std::string(31, 'x'), 10},
        {std::string(40, 'x'), 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(indicator_label_x(c.label), c.x);
    }
}

TEST(IndicatorGeometry, LevelsAreClampedAndPayloadsParsedStrictly) {
    // NaN clamps to 0 instead of passing through.
    EXPECT_EQ(clamp_indicator_level(2.5F), 1.0F);
    EXPECT_EQ(clamp_indicator_level(-1.0F), 0.0F);
    EXPECT_EQ(clamp_indicator_level(0.25F), 0.25F);
    EXPECT_EQ(clamp_indicator_level(std::nanf("")), 0.0F);

    struct Case {
        std::string payload;
        float level;
    };
    // Parsing is strict: the whole text must be a number, with at most one leading sign, or the
    // result is 0; it is not clamped, so "-1" and "2.5e0" come back as written.
    const std::vector<Case> cases = {
        {"0.625", 0.625F}, {"1.0", 1.0F}, {"1", 1.0F},    {"+0.5", 0.5F}, {"-1", -1.0F},     {"2.5e0", 2.5F},
        {"loud", 0.0F},    {"", 0.0F},    {" 0.5", 0.0F}, {"0.5 ", 0.0F}, {"\"0.5\"", 0.0F}, {"+-1", 0.0F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("payload \"" + c.payload + "\"");
        EXPECT_EQ(parse_indicator_level(c.payload), c.level);
    }
}

TEST(IndicatorGeometry, BarHeightsFollowTheLevelWithinTheirLimits) {
    // Checked at three times, one of them very large, so the bounds must hold whatever phase the
    // bars are in.
    for (double t : {0.0, 1.234, 1.9e10 / 90.0}) {
        SCOPED_TRACE(t);
        // With the first argument true, every bar is 13 whatever the level, matching the
        // PROCESSING frame below.
        for (int h : indicator_bar_heights(true, 1.0F, t)) EXPECT_EQ(h, 13);
        for (int h : indicator_bar_heights(false, 0.0F, t)) EXPECT_EQ(h, 5);
        for (int h : indicator_bar_heights(false, 1.0F, t)) {
            // The upper bound of 30 is below the formula's peak at level 1, (0.55 + 0.75) * 24 + 5
            // = 36.2, so this check relies on heights being capped at 30.
            EXPECT_GE(h, 23);
            EXPECT_LE(h, 30);
        }
    }
    // At t = 0 bar i has sin(i): the exact formula, rounded half away from zero.
    const auto heights = indicator_bar_heights(false, 0.5F, 0.0);
    for (int i = 0; i < 12; ++i) {
        const double expected = std::round(((std::sin(i) + 1) * 0.5 * 0.55 + 0.75) * 0.5 * 24 + 5);
        EXPECT_EQ(heights[i], static_cast<int>(expected)) << "bar " << i;
    }
    EXPECT_EQ(heights[0], 17);  // (0.275 + 0.75) * 12 + 5 = 17.3
}

TEST(IndicatorGeometry, BarsSpanTheirColumnsCentredOnY63) {
    // Bars are 4 pixels wide, in columns 8 apart starting at 104, and centred on 63 with half the
    // height rounded: height 13 spans 57 to 70 and height 30 spans 48 to 78.
    EXPECT_EQ(indicator_bar_rect(0, 13), (platform::PixelRect{104, 57, 108, 70}));
    EXPECT_EQ(indicator_bar_rect(11, 5), (platform::PixelRect{192, 61, 196, 66}));
    EXPECT_EQ(indicator_bar_rect(3, 30), (platform::PixelRect{128, 48, 132, 78}));

    // Every bar is 13 tall here despite level 1.0 and the large time, and label_x 105 agrees with
    // indicator_label_x("PROCESSING").
    const auto processing = indicator_frame("PROCESSING", 1.0F, 123456789);
    EXPECT_EQ(processing.bar, kIndicatorViolet);
    EXPECT_EQ(processing.background, (platform::Rgb{15, 15, 20}));
    EXPECT_EQ(processing.text, (platform::Rgb{0, 255, 136}));
    EXPECT_EQ(processing.label_x, 105);
    EXPECT_EQ(processing.label_y, 24);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(processing.bars[i], indicator_bar_rect(i, 13));

    const auto recording = indicator_frame("RECORDING", 0.0F, -5);  // before the epoch counts as 0
    EXPECT_EQ(recording.bar, kIndicatorGreen);
    // Level 0 gives every bar the minimum height of 5.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(recording.bars[i], indicator_bar_rect(i, 5));
}

}  // namespace
}  // namespace tq
