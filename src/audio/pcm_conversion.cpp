/*
 * Converts mono 16-bit PCM to 16 kHz, turns float samples into 16-bit samples, and packs 16-bit
 * samples as little-endian bytes. convert_to_16k returns a copy when the rate is already 16000.
 * Otherwise it scales the samples to floats and feeds SincResampler one fixed-size chunk at a
 * time, zero-padding the last chunk. It then trims the collected output to the expected length and
 * converts it back with f32_to_i16_samples.
 */
#include "audio/pcm_conversion.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "audio/sinc_resampler.h"

namespace tq::audio {
namespace {

constexpr std::uint32_t kTargetRate = 16000;
// SincResampler::create only checks this bound (finite and at least 1); the instance keeps one
// fixed ratio.
constexpr double kMaxRelativeRatio = 2.0;

// round(value) half away from zero, saturating at the ends of size_t (NaN and negatives give 0).
std::size_t round_to_size(double value) {
    const double rounded = std::round(value);
    if (!(rounded > 0.0)) {
        return 0;
    }
    // 2^64 as a double; anything at or above it does not fit.
    constexpr double limit = 18446744073709551616.0;
    if (rounded >= limit) {
        return std::numeric_limits<std::size_t>::max();
    }
    return static_cast<std::size_t>(rounded);
}

}  // namespace

std::vector<std::uint8_t> pcm_to_le_bytes(std::span<const std::int16_t> samples) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(samples.size() * 2);
    for (const std::int16_t sample : samples) {
        // The unsigned cast keeps the two's-complement bits, so -2 becomes 0xFFFE and is written
        // as FE then FF.
        const auto bits = static_cast<std::uint16_t>(sample);
        bytes.push_back(static_cast<std::uint8_t>(bits & 0xFFU));
        bytes.push_back(static_cast<std::uint8_t>(bits >> 8U));
    }
    return bytes;
}

std::vector<std::int16_t> f32_to_i16_samples(std::span<const float> samples) {
    std::vector<std::int16_t> out;
    out.reserve(samples.size());
    for (const float v : samples) {
        // NaN has no sample value; it becomes silence rather than undefined behaviour in the cast.
        const float scaled = std::isnan(v) ? 0.0F : std::clamp(v * 32767.0F, -32768.0F, 32767.0F);
        // The cast truncates toward zero: 0.5 scales to 16383.5 and becomes 16383, and -1.0 gives
        // -32767, not -32768.
        out.push_back(static_cast<std::int16_t>(scaled));
    }
    return out;
}

std::expected<std::vector<std::int16_t>, std::string> convert_to_16k(std::span<const std::int16_t> samples,
                                                                     std::uint32_t rate) {
    // Any input at 16000 Hz is returned as a copy, even when it is empty, and skips the resampler
    // entirely.
    if (rate == kTargetRate) {
        return std::vector<std::int16_t>(samples.begin(), samples.end());
    }
    if (rate == 0) {
        return std::unexpected(std::string("Invalid input sample rate 0"));
    }
    // Output frames per input frame: 48000 Hz gives 1/3, and 8000 Hz gives 2.
    const double ratio = static_cast<double>(kTargetRate) / static_cast<double>(rate);
    auto resampler = SincResampler::create(ratio, kMaxRelativeRatio);
    if (!resampler) {
        return std::unexpected("Failed to initialize sinc resampler: " + resampler.error());
    }

    constexpr std::size_t chunk_frames = SincResampler::kChunkFrames;
    const std::size_t n = samples.size();
    // For example, 48000 samples at 48000 Hz give 16000 wanted outputs.
    const std::size_t wanted = round_to_size(ratio * static_cast<double>(n));
    std::vector<float> output;
    output.reserve(wanted);
    for (std::size_t offset = 0; offset < n; offset += chunk_frames) {
        // Only the last chunk can be short; its tail stays zero.
        std::array<float, chunk_frames> chunk{};
        const std::size_t count = std::min(chunk_frames, n - offset);
        for (std::size_t i = 0; i < count; ++i) {
            // Dividing by 32768 maps -32768 to exactly -1.0 and 32767 to just under 1.0.
            chunk[i] = static_cast<float>(samples[offset + i]) * (1.0F / 32768.0F);
        }
        // process accepts exactly kChunkFrames frames, which is why the chunk is a fixed array.
        auto converted = resampler->process(chunk);
        if (!converted) {
            return std::unexpected("Resample failed: " + converted.error());
        }
        output.insert(output.end(), converted->begin(), converted->end());
    }
    // Extra outputs come from the zero padding and are cut off here; an output shorter than wanted
    // is left as it is.
    if (output.size() > wanted) {
        output.resize(wanted);
    }
    return f32_to_i16_samples(output);
}

}  // namespace tq::audio
