#pragma once
// Pure conversions between the recorder's samples and what the engines take. No device, no I/O.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tq::audio {

// Two bytes per sample, low byte first.
[[nodiscard]] std::vector<std::uint8_t> pcm_to_le_bytes(std::span<const std::int16_t> samples);

// v * 32767, clamped to the 16-bit range, truncated toward zero.
[[nodiscard]] std::vector<std::int16_t> f32_to_i16_samples(std::span<const float> samples);

// Mono 16-bit samples at `rate` Hz to mono 16-bit samples at 16000 Hz: unchanged at 16000, the
// windowed-sinc converter otherwise (1024-frame chunks, output cut to round(16000 / rate * n)).
// Errors: "Invalid input sample rate 0", "Failed to initialize sinc resampler: ...",
// "Resample failed: ...".
[[nodiscard]] std::expected<std::vector<std::int16_t>, std::string> convert_to_16k(
    std::span<const std::int16_t> samples, std::uint32_t rate);

}  // namespace tq::audio
