#include "audio/pcm_conversion.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

namespace tq::audio {
namespace {

std::vector<std::int16_t> tone_i16(double frequency, std::uint32_t rate, std::size_t count,
                                   double amplitude) {
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<std::int16_t>(std::lround(
            amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate)));
    }
    return samples;
}

// Least-squares fit of a sinusoid at `frequency` (a whole number of cycles over the span): its
// amplitude and the RMS of what the fit leaves over.
struct ToneFit {
    double amplitude;
    double residual_rms;
};

ToneFit fit_tone(const std::vector<std::int16_t>& samples, std::size_t from, std::size_t to, double frequency,
                 double rate) {
    const auto n = static_cast<double>(to - from);
    double c = 0.0;
    double s = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        const double w = 2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate;
        c += samples[i] * std::cos(w);
        s += samples[i] * std::sin(w);
    }
    c *= 2.0 / n;
    s *= 2.0 / n;
    double residual = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        const double w = 2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate;
        const double left = samples[i] - c * std::cos(w) - s * std::sin(w);
        residual += left * left;
    }
    return {std::hypot(c, s), std::sqrt(residual / n)};
}

TEST(PcmConversion, LeBytesPutTheLowByteFirst) {
    const std::vector<std::int16_t> samples = {0x1234, -2, std::numeric_limits<std::int16_t>::min(),
                                               std::numeric_limits<std::int16_t>::max(), 0};
    const std::vector<std::uint8_t> expected = {0x34, 0x12, 0xFE, 0xFF, 0x00, 0x80, 0xFF, 0x7F, 0x00, 0x00};
    EXPECT_EQ(pcm_to_le_bytes(samples), expected);
    EXPECT_TRUE(pcm_to_le_bytes({}).empty());
}

TEST(PcmConversion, FloatToI16ScalesBy32767ClampsAndTruncatesTowardZero) {
    const std::vector<std::pair<float, std::int16_t>> cases = {
        {0.0F, 0},
        {1.5F, 32767},
        {-1.5F, -32768},
        {1.0F, 32767},
        {-1.0F, -32767},
        {0.99999F, 32766},
        {-0.5F, -16383},
        {0.5F, 16383},
        {1e-5F, 0},
        {-1e-5F, 0},
        {std::numeric_limits<float>::infinity(), 32767},
        {-std::numeric_limits<float>::infinity(), -32768},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        const std::vector<float> in = {value};
        EXPECT_EQ(f32_to_i16_samples(in), std::vector<std::int16_t>{expected});
    }
}

TEST(PcmConversion, SixteenKilohertzPassesThroughUnchanged) {
    const std::vector<std::int16_t> samples = {0, 1, -1, 32767, -32768, 12345};
    auto converted = convert_to_16k(samples, 16000);
    ASSERT_TRUE(converted.has_value());
    EXPECT_EQ(*converted, samples);
}

TEST(PcmConversion, RateZeroIsRefused) {
    const std::vector<std::int16_t> samples = {1, 2, 3};
    auto converted = convert_to_16k(samples, 0);
    ASSERT_FALSE(converted.has_value());
    EXPECT_EQ(converted.error(), "Invalid input sample rate 0");
}

// The output is cut to round(16000 / rate * n) from the end, and never padded up to it.
TEST(PcmConversion, ConvertedLengths) {
    struct Case {
        std::uint32_t rate;
        std::size_t input;
        std::size_t output;
    };
    const std::vector<Case> cases = {
        {48000, 48000, 16000},  // one second
        {44100, 44100, 16000},  // one second
        {8000, 100, 200},       // one padded chunk, ratio 2
        {48000, 1, 0},          // round(1 / 3) = 0: empty, not an error
        {48000, 0, 0},
        // 47 whole chunks: the filter has not reached round(48128 / 3) = 16043 outputs yet.
        {48000, 48128, 16000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.input << " samples");
        const std::vector<std::int16_t> samples(c.input, 1000);
        auto converted = convert_to_16k(samples, c.rate);
        ASSERT_TRUE(converted.has_value());
        EXPECT_EQ(converted->size(), c.output);
    }
}

// A 1 kHz tone keeps its frequency and level: the fitted 1 kHz amplitude is within 0.1 dB of the input's
// (scaled by 32767 / 32768 on the way back to 16 bits), and what does not fit is 60 dB below it.
TEST(PcmConversion, OneKilohertzToneKeepsFrequencyAndLevel) {
    constexpr double amplitude = 16384.0;
    for (const std::uint32_t rate : {48000U, 44100U, 8000U}) {
        SCOPED_TRACE(rate);
        auto converted = convert_to_16k(tone_i16(1000.0, rate, rate, amplitude), rate);
        ASSERT_TRUE(converted.has_value());
        ASSERT_EQ(converted->size(), 16000U);
        // Past the start-up transient, before the padded end; 950 whole cycles.
        const ToneFit fit = fit_tone(*converted, 400, 15600, 1000.0, 16000.0);
        const double level_db = 20.0 * std::log10(fit.amplitude / (amplitude * 32767.0 / 32768.0));
        EXPECT_NEAR(level_db, 0.0, 0.1);
        EXPECT_LE(20.0 * std::log10(fit.residual_rms / fit.amplitude), -60.0);
    }
}

}  // namespace
}  // namespace tq::audio
