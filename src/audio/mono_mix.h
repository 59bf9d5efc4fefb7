#pragma once
// Pure per-buffer arithmetic of the capture callbacks: the loudness (RMS) of an interleaved buffer
// and its conversion to mono signed 16-bit samples. No device, no locks; any thread.
//
// Frames are runs of `channels` values in order; a trailing run of fewer values is one more frame,
// whose sum is still divided by the full channel count. A channel count of 0 counts as 1.

#include <cstdint>
#include <span>
#include <vector>

namespace tq::audio {

// RMS in single precision with each sample scaled to about -1..1: floats as they are, signed 16-bit
// divided by 32768, unsigned 16-bit first moved to signed (minus 32768). Empty buffer: 0. More than
// one channel: the RMS of the frame means.
[[nodiscard]] float buffer_rms(std::span<const float> samples, std::uint16_t channels);
[[nodiscard]] float buffer_rms(std::span<const std::int16_t> samples, std::uint16_t channels);
[[nodiscard]] float buffer_rms(std::span<const std::uint16_t> samples, std::uint16_t channels);

// Mono samples, one per frame: float frame means through f32_to_i16_samples (pcm_conversion.h);
// signed frames as the integer sum divided by the channel count, truncated toward zero.
[[nodiscard]] std::vector<std::int16_t> mono_from_f32(std::span<const float> samples, std::uint16_t channels);
[[nodiscard]] std::vector<std::int16_t> mono_from_i16(std::span<const std::int16_t> samples,
                                                      std::uint16_t channels);
// Each sample minus 32768, wrapping in 16 bits (0 -> -32768, 32768 -> 0, 65535 -> 32767).
[[nodiscard]] std::vector<std::int16_t> u16_to_i16(std::span<const std::uint16_t> samples);

}  // namespace tq::audio
