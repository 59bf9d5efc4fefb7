/*
 * Computes per-buffer loudness and mono down-mixes for the capture callbacks. The three buffer_rms
 * overloads differ only in how one sample is scaled to float, and all of them share rms_of.
 * mono_from_f32 averages in float and leaves range and rounding to f32_to_i16_samples, while
 * mono_from_i16 averages in 64-bit integers. frame_width turns a channel count of 0 into 1, which
 * keeps every frame division away from zero.
 */
#include "audio/mono_mix.h"

#include <algorithm>
#include <cmath>

#include "audio/pcm_conversion.h"

namespace tq::audio {
namespace {

std::size_t frame_width(std::uint16_t channels) { return channels == 0 ? 1 : channels; }

std::int16_t signed_from_u16(std::uint16_t sample) {
    // Going through 32 bits keeps the subtraction from wrapping before the narrowing; for example,
    // 40000 becomes 7232.
    return static_cast<std::int16_t>(static_cast<std::int32_t>(sample) - 32768);
}

// The RMS of values given by `value(i)`, summed in single precision in order, as the meter has
// always done.
template <typename Value>
float rms_of(std::size_t count, std::uint16_t channels, Value value) {
    // Without this, an empty buffer would divide 0 by 0.
    if (count == 0) return 0.0F;
    const std::size_t width = frame_width(channels);
    if (width == 1) {
        float sum = 0.0F;
        for (std::size_t i = 0; i < count; ++i) sum += value(i) * value(i);
        return std::sqrt(sum / static_cast<float>(count));
    }
    // Rounds up: 5 stereo samples make 3 frames, and the last frame has one value.
    const std::size_t frames = (count + width - 1) / width;
    float sum = 0.0F;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        float frame_sum = 0.0F;
        for (std::size_t i = frame * width; i < std::min(count, (frame + 1) * width); ++i)
            frame_sum += value(i);
        // The full width is used even for a short trailing frame, so a stereo tail of [0.6] gives
        // a mean of 0.3.
        const float mean = frame_sum / static_cast<float>(width);
        sum += mean * mean;
    }
    return std::sqrt(sum / static_cast<float>(frames));
}

}  // namespace

float buffer_rms(std::span<const float> samples, std::uint16_t channels) {
    return rms_of(samples.size(), channels, [&](std::size_t i) { return samples[i]; });
}

float buffer_rms(std::span<const std::int16_t> samples, std::uint16_t channels) {
    return rms_of(samples.size(), channels,
                  [&](std::size_t i) { return static_cast<float>(samples[i]) / 32768.0F; });
}

float buffer_rms(std::span<const std::uint16_t> samples, std::uint16_t channels) {
    return rms_of(samples.size(), channels,
                  [&](std::size_t i) { return static_cast<float>(signed_from_u16(samples[i])) / 32768.0F; });
}

std::vector<std::int16_t> mono_from_f32(std::span<const float> samples, std::uint16_t channels) {
    const std::size_t width = frame_width(channels);
    // With one channel, the samples go straight to the conversion with no averaging.
    if (width == 1) return f32_to_i16_samples(samples);
    std::vector<float> means;
    means.reserve((samples.size() + width - 1) / width);
    for (std::size_t start = 0; start < samples.size(); start += width) {
        float sum = 0.0F;
        for (std::size_t i = start; i < std::min(samples.size(), start + width); ++i) sum += samples[i];
        means.push_back(sum / static_cast<float>(width));
    }
    return f32_to_i16_samples(means);
}

std::vector<std::int16_t> mono_from_i16(std::span<const std::int16_t> samples, std::uint16_t channels) {
    const std::size_t width = frame_width(channels);
    // With one channel, the samples are copied unchanged.
    if (width == 1) return {samples.begin(), samples.end()};
    std::vector<std::int16_t> out;
    out.reserve((samples.size() + width - 1) / width);
    for (std::size_t start = 0; start < samples.size(); start += width) {
        std::int64_t sum = 0;
        for (std::size_t i = start; i < std::min(samples.size(), start + width); ++i) sum += samples[i];
        // The mean of 16-bit values stays in range; the clamp only states the contract.
        const std::int64_t mean = sum / static_cast<std::int64_t>(width);
        out.push_back(static_cast<std::int16_t>(std::clamp<std::int64_t>(mean, -32768, 32767)));
    }
    return out;
}

std::vector<std::int16_t> u16_to_i16(std::span<const std::uint16_t> samples) {
    std::vector<std::int16_t> out;
    out.reserve(samples.size());
    // Gives exactly one output per input sample, with no frame grouping.
    for (std::uint16_t s : samples) out.push_back(signed_from_u16(s));
    return out;
}

}  // namespace tq::audio
