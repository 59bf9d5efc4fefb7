/*
 * Checks how interleaved capture buffers become mono 16-bit samples and how a buffer's RMS turns
 * into a meter level. Float, signed and unsigned 16-bit inputs are each averaged across the
 * channels of a frame; a short trailing frame is still divided by the full channel count. Unsigned
 * input is shifted to signed first. RMS is taken over those frame means.
 */
#include "audio/mono_mix.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/level_meter.h"

namespace tq::audio {
namespace {

using Samples = std::vector<std::int16_t>;
// NaN input must come out as 0 in both the sample conversion and the level.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(MonoMix, FloatBuffersBecomeMonoSamples) {
    struct Case {
        std::vector<float> in;
        std::uint16_t channels;
        Samples out;
    };
    // Traced cases: 0.99999 * 32767 = 32766.67 truncates to 32766, and -0.5 gives -16383.5,
    // truncated toward zero to -16383. The trailing {1.0} of the stereo case is halved to 0.5,
    // which gives 16383.
    const std::vector<Case> cases = {
        {{1.5F, -1.5F, 0.99999F, -0.5F, kNaN, 0.0F}, 1, {32767, -32768, 32766, -16383, 0, 0}},
        {{0.5F, -0.5F, 0.5F, -0.5F}, 2, {0, 0}},
        // The short trailing frame is still divided by the full channel count.
        {{0.5F, 0.25F, 1.0F}, 2, {12287, 16383}},
        {{0.3F, 0.3F, 0.3F, 0.9F}, 3, {9830, 9830}},
        {{}, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in) + " channels " + std::to_string(c.channels));
        EXPECT_EQ(mono_from_f32(c.in, c.channels), c.out);
    }
}

TEST(MonoMix, SignedBuffersAverageWithIntegerDivision) {
    struct Case {
        Samples in;
        std::uint16_t channels;
        Samples out;
    };
    // {32767, 32767} averaging to 32767 shows the sum is not kept in 16 bits. In {1, 1, 1, -5, 0},
    // the short frame -5 / 3 truncates to -1.
    const std::vector<Case> cases = {
        {{1, -1, 32767, -32768}, 1, {1, -1, 32767, -32768}},
        {{100, 300, 50}, 2, {200, 25}},
        {{-3, 0}, 2, {-1}},  // truncated toward zero
        {{32767, 32767, -32768, -32768}, 2, {32767, -32768}},
        {{1, 1, 1, -5, 0}, 3, {1, -1}},
        {{7, 9}, 0, {7, 9}},  // a channel count of 0 counts as mono instead of dividing by zero
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in) + " channels " + std::to_string(c.channels));
        EXPECT_EQ(mono_from_i16(c.in, c.channels), c.out);
    }
}

TEST(MonoMix, UnsignedBuffersAreMovedToSignedFirst) {
    // The shift is by 32768: 0 maps to -32768, 32768 to 0, and 65535 to 32767.
    EXPECT_EQ(u16_to_i16(std::vector<std::uint16_t>{0, 32768, 65535}), (Samples{-32768, 0, 32767}));
    struct Case {
        std::vector<std::uint16_t> in;
        std::uint16_t channels;
        Samples out;
    };
    // 32868, 33068 and 32818 shift to 100, 300 and 50, so they match the signed case {200, 25}; in
    // the last case 32767 / 3 truncates to 10922.
    const std::vector<Case> cases = {
        {{0, 65535}, 2, {0}},
        {{32868, 33068, 32818}, 2, {200, 25}},
        {{0, 0, 0, 65535}, 3, {-32768, 10922}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in) + " channels " + std::to_string(c.channels));
        EXPECT_EQ(mono_from_i16(u16_to_i16(c.in), c.channels), c.out);
    }
}

TEST(MonoMix, RmsOfFrameMeansAndTheLevelItGives) {
    struct Case {
        std::string name;
        float rms;
        float expected;
    };
    const std::vector<float> quiet(480, 0.05F);
    // For the i16 short frame, the means are 0.5 and -16384 / 2 / 32768 = -0.25, so RMS =
    // sqrt((0.25 + 0.0625) / 2) = sqrt(0.15625). Unsigned 0 shifts to -32768, which is full scale.
    const std::vector<Case> cases = {
        {"float mono 0.05", buffer_rms(std::span<const float>(quiet), 1), 0.05F},
        {"float stereo cancelling", buffer_rms(std::vector<float>{0.5F, -0.5F, 0.5F, -0.5F}, 2), 0.0F},
        {"float 3 channels with a short frame", buffer_rms(std::vector<float>{0.3F, 0.3F, 0.3F, 0.9F}, 3),
         0.3F},
        {"i16 mono", buffer_rms(Samples{16384, -16384}, 1), 0.5F},
        {"i16 stereo with a short frame", buffer_rms(Samples{16384, 16384, -16384}, 2), std::sqrt(0.15625F)},
        {"u16 mono", buffer_rms(std::vector<std::uint16_t>{49152}, 1), 0.5F},
        {"u16 zero is full scale", buffer_rms(std::vector<std::uint16_t>{0, 0}, 1), 1.0F},
        {"empty", buffer_rms(std::span<const float>(), 2), 0.0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.rms, c.expected, 1e-6);
    }

    // An RMS of 0.05 gives level 0.5, and anything large enough is capped at 1; NaN counts as
    // silence, while infinity counts as full.
    EXPECT_NEAR(level_from_rms(buffer_rms(std::span<const float>(quiet), 1)), 0.5F, 1e-5);
    EXPECT_EQ(level_from_rms(0.2F), 1.0F);  // capped
    EXPECT_EQ(level_from_rms(0.0F), 0.0F);
    EXPECT_EQ(level_from_rms(kNaN), 0.0F);
    EXPECT_EQ(level_from_rms(std::numeric_limits<float>::infinity()), 1.0F);
}

}  // namespace
}  // namespace tq::audio
