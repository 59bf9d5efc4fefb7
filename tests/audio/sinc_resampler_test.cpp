/*
 * Checks the sinc resampler's argument checks, its whole-chunk input rule, where its output lands
 * in time, and its stop-band rejection. Test signals go through `resample`, which keeps one
 * resampler for the whole input. Each fixed-size chunk is passed to `process` in turn, so filter
 * history carries across chunk boundaries, and all returned frames are concatenated.
 */
#include "audio/sinc_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tq::audio {
namespace {

// The error text below shows this chunk size is 1024 frames.
constexpr std::size_t kChunk = SincResampler::kChunkFrames;

// Feeds `input` chunk by chunk (the last one zero-padded) and collects everything returned.
std::vector<float> resample(const std::vector<float>& input, double ratio) {
    // Each call builds a new resampler with a largest relative ratio change of 2.0, so separate
    // calls share no history.
    auto resampler = SincResampler::create(ratio, 2.0);
    EXPECT_TRUE(resampler.has_value());
    std::vector<float> output;
    for (std::size_t offset = 0; offset < input.size(); offset += kChunk) {
        // Zero-filled first, so a short last chunk is padded with silence; inputs that are whole
        // multiples of the chunk size get no padding.
        std::vector<float> chunk(kChunk, 0.0F);
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(offset),
                    std::min(kChunk, input.size() - offset), chunk.begin());
        auto converted = resampler->process(chunk);
        EXPECT_TRUE(converted.has_value());
        output.insert(output.end(), converted->begin(), converted->end());
    }
    return output;
}

std::vector<float> tone(double frequency, double rate, std::size_t count, double amplitude) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<float>(
            amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
    }
    return samples;
}

// RMS over [from, to); the range must not be empty.
double rms(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        sum += static_cast<double>(samples[i]) * samples[i];
    }
    return std::sqrt(sum / static_cast<double>(to - from));
}

TEST(SincResampler, RefusesUnusableRatiosAndBoundsSayingWhy) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    // 1e-300 passes the finite-and-positive check but fails the lower bound. The cases with ratio
    // 0.5 show that the second argument is checked on its own.
    const std::vector<std::pair<std::pair<double, double>, std::string>> cases = {
        {{0.0, 2.0}, "resample ratio must be finite and above 0, got 0"},
        {{-0.5, 2.0}, "resample ratio must be finite and above 0, got -0.5"},
        {{nan, 2.0}, "resample ratio must be finite and above 0, got nan"},
        {{inf, 2.0}, "resample ratio must be finite and above 0, got inf"},
        {{1e-300, 2.0}, "resample ratio must be at least 2^-52, got 1e-300"},
        {{0.5, 0.5}, "largest relative ratio change must be finite and at least 1, got 0.5"},
        {{0.5, nan}, "largest relative ratio change must be finite and at least 1, got nan"},
    };
    for (const auto& [args, text] : cases) {
        SCOPED_TRACE(text);
        auto resampler = SincResampler::create(args.first, args.second);
        ASSERT_FALSE(resampler.has_value());
        EXPECT_EQ(resampler.error(), text);
    }
    EXPECT_TRUE(SincResampler::create(1.0 / 3.0, 2.0).has_value());
}

TEST(SincResampler, TakesOnlyWholeChunks) {
    auto resampler = SincResampler::create(0.5, 2.0);
    ASSERT_TRUE(resampler.has_value());
    // An empty chunk, one frame short and one frame over are each refused, and the message reports
    // the size actually received.
    for (const std::size_t size : {std::size_t{0}, kChunk - 1, kChunk + 1}) {
        const std::vector<float> chunk(size, 0.25F);
        auto converted = resampler->process(chunk);
        ASSERT_FALSE(converted.has_value());
        EXPECT_EQ(converted.error(), "expected 1024 input frames, got " + std::to_string(size));
    }
}

// Output k is centred on input frame (k + 1) / ratio - 1: nothing shifts the stream to hide the
// filter's reach into the zero history, and no chunk boundary moves it.
TEST(SincResampler, ImpulseLandsWhereTheUncompensatedFilterPutsIt) {
    // Eight chunks at ratio 1/3 give about 2730 outputs, so output 999 lies well inside the
    // stream.
    std::vector<float> input(8 * kChunk, 0.0F);
    input[2999] = 1.0F;  // 48 kHz -> 16 kHz: output 999 is centred on frame 3 * (999 + 1) - 1
    const std::vector<float> output = resample(input, 1.0 / 3.0);
    const auto peak = std::max_element(output.begin(), output.end(),
                                       [](float a, float b) { return std::abs(a) < std::abs(b); });
    // The peak is found by magnitude, so a negative ringing lobe could not win over the main lobe
    // only because of its sign.
    EXPECT_EQ(peak - output.begin(), 999);
}

// 10 kHz is above the 8 kHz Nyquist frequency of the output: what comes through is aliasing.
TEST(SincResampler, StopBandIsAtLeast80DbDown) {
    for (const double rate : {48000.0, 44100.0}) {
        SCOPED_TRACE(rate);
        // One second of a 0.5-amplitude tone at the input rate.
        const std::vector<float> input = tone(10000.0, rate, static_cast<std::size_t>(rate), 0.5);
        const std::vector<float> output = resample(input, 16000.0 / rate);
        // The measured range 500 to 15000 must exist in the output.
        ASSERT_GE(output.size(), 15000U);
        // Past the start-up transient and before the zero padding at the end.
        const double attenuation_db =
            20.0 * std::log10(rms(output, 500, 15000) / rms(input, 0, input.size()));
        // -80 dB means the output RMS is at most 1e-4 of the input RMS.
        EXPECT_LE(attenuation_db, -80.0);
    }
}

}  // namespace
}  // namespace tq::audio
