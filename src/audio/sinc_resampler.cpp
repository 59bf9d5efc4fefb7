#include "audio/sinc_resampler.h"

#include "audio/sinc_dot_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <sstream>

namespace tq::audio {
namespace {

static_assert(SincResampler::kSincLen == SincDotKernels::kTaps);

constexpr double kMinRatio = 0x1p-52;

// Periodic Blackman-Harris window over `size` points, squared. cos(2x) and cos(3x) come from cos(x).
double blackman_harris_squared(std::size_t index, std::size_t size) {
    constexpr double a0 = 0.35875;
    constexpr double a1 = 0.48829;
    constexpr double a2 = 0.14128;
    constexpr double a3 = 0.01168;
    const double c =
        std::cos(2.0 * std::numbers::pi * static_cast<double>(index) / static_cast<double>(size));
    const double cos2 = 2.0 * c * c - 1.0;
    const double cos3 = c * (4.0 * c * c - 3.0);
    const double w = a0 - a1 * c + a2 * cos2 - a3 * cos3;
    return w * w;
}

double sinc(double x) {
    if (x == 0.0) {
        return 1.0;
    }
    const double arg = std::numbers::pi * x;
    return std::sin(arg) / arg;
}

// The windowed sinc sampled kOversampling times per input frame and cut into phases, written at
// `table`. Phase s, tap p holds the point s steps of 1/kOversampling before tap p of phase 0, so higher
// phases sit further along the input. Every phase sums to about 1 (unit gain at DC).
void fill_phase_table(float* table, float cutoff) {
    constexpr std::size_t taps = SincResampler::kSincLen;
    constexpr std::size_t phases = SincResampler::kOversampling;
    constexpr std::size_t points = taps * phases;
    constexpr std::size_t middle = points / 2;
    // Window and sinc are both even about the middle point, so half the curve gives the rest.
    std::vector<double> curve(points);
    double sum = 0.0;
    for (std::size_t i = 0; i <= middle; ++i) {
        const double x = (static_cast<double>(i) - static_cast<double>(middle)) *
                         static_cast<double>(cutoff) / static_cast<double>(phases);
        const double value = blackman_harris_squared(i, points) * sinc(x);
        curve[i] = value;
        sum += value;
        if (i != 0 && i != middle) {
            curve[points - i] = value;
            sum += value;
        }
    }
    const double norm = sum / static_cast<double>(phases);
    for (std::size_t p = 0; p < taps; ++p) {
        for (std::size_t n = 0; n < phases; ++n) {
            table[(phases - 1 - n) * taps + p] = static_cast<float>(curve[p * phases + n] / norm);
        }
    }
}

// floor() for the converter's positions, which stay within a few chunks of 0: the conversion truncates
// toward zero, and one step down corrects negative values with a fraction.
std::ptrdiff_t floor_to_int(double value) {
    auto whole = static_cast<std::ptrdiff_t>(value);
    if (static_cast<double>(whole) > value) {
        --whole;
    }
    return whole;
}

// Offset in floats from `data` to the next 64-byte boundary: rows of taps then start on cache lines.
std::size_t cache_line_offset(const float* data) {
    const auto address = reinterpret_cast<std::uintptr_t>(data);
    return ((64 - address % 64) % 64) / sizeof(float);
}

std::string number_text(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

}  // namespace

std::expected<SincResampler, std::string> SincResampler::create(double ratio, double max_relative_ratio) {
    if (!std::isfinite(ratio) || ratio <= 0.0) {
        return std::unexpected("resample ratio must be finite and above 0, got " + number_text(ratio));
    }
    // Positions are doubles that must convert to whole frame numbers, so the step has a limit.
    if (ratio < kMinRatio) {
        return std::unexpected("resample ratio must be at least 2^-52, got " + number_text(ratio));
    }
    if (!std::isfinite(max_relative_ratio) || max_relative_ratio < 1.0) {
        return std::unexpected("largest relative ratio change must be finite and at least 1, got " +
                               number_text(max_relative_ratio));
    }
    return SincResampler(ratio);
}

SincResampler::SincResampler(double ratio)
    : m_step(1.0 / ratio),
      m_whole_step(m_step == std::floor(m_step)),
      m_position(-static_cast<double>(kSincLen / 2)),
      m_table(kOversampling * kSincLen + 64 / sizeof(float)),
      m_table_offset(cache_line_offset(m_table.data())),
      m_buffer(kHistory + kChunkFrames, 0.0F) {
    // Going down, the cutoff follows the output's Nyquist frequency (product in single precision).
    fill_phase_table(m_table.data() + m_table_offset,
                     ratio >= 1.0 ? kCutoff : kCutoff * static_cast<float>(ratio));
    m_output.reserve(static_cast<std::size_t>(std::ceil(static_cast<double>(kChunkFrames) * ratio)) + 2);
}

std::expected<std::span<const float>, std::string> SincResampler::process(std::span<const float> chunk) {
    if (chunk.size() != kChunkFrames) {
        return std::unexpected("expected " + std::to_string(kChunkFrames) + " input frames, got " +
                               std::to_string(chunk.size()));
    }
    std::copy(m_buffer.end() - kHistory, m_buffer.end(), m_buffer.begin());
    std::copy(chunk.begin(), chunk.end(), m_buffer.begin() + kHistory);
    m_output.clear();

    // Frame 0 of the chunk is at m_buffer[kHistory]; positions count from there.
    const float* frames = m_buffer.data() + kHistory;
    if (m_whole_step) {
        convert_whole_steps(frames);
    } else {
        convert_fractional_steps(frames);
    }
    return std::span<const float>(m_output);
}

// A whole number of input frames per output (48 kHz, 32 kHz, ... to 16 kHz): every position is a
// whole frame, so every output is phase 0 with nothing to interpolate, and four outputs at a time
// share one pass over the taps. Same outputs as the fractional path, up to summation order.
void SincResampler::convert_whole_steps(const float* frames) {
    const SincDotKernels& kernels = sinc_dot_kernels();
    const float* taps = m_table.data() + m_table_offset;
    const auto step = static_cast<std::ptrdiff_t>(m_step);
    constexpr auto last_start = static_cast<std::ptrdiff_t>(kChunkFrames - kSincLen);
    std::ptrdiff_t start = static_cast<std::ptrdiff_t>(m_position) + step;
    float four[4];
    while (start + 3 * step <= last_start) {
        kernels.dot_four(taps, frames + start, static_cast<std::size_t>(step), four);
        m_output.insert(m_output.end(), four, four + 4);
        start += 4 * step;
    }
    for (; start <= last_start; start += step) {
        m_output.push_back(kernels.dot(taps, frames + start));
    }
    m_position = static_cast<double>(start - step) - static_cast<double>(kChunkFrames);
}

void SincResampler::convert_fractional_steps(const float* frames) {
    const SincDotKernels& kernels = sinc_dot_kernels();
    const float* table = m_table.data() + m_table_offset;
    constexpr auto last_frame = static_cast<std::ptrdiff_t>(kChunkFrames) - 1;
    constexpr auto phases = static_cast<double>(kOversampling);
    double position = m_position;
    for (;;) {
        const double next = position + m_step;
        const std::ptrdiff_t start = floor_to_int(next);
        // Exact: the difference is below 1 and kOversampling is a power of two.
        const double scaled = (next - static_cast<double>(start)) * phases;
        const auto phase = static_cast<std::size_t>(scaled);  // scaled >= 0: truncation is floor
        // The upper neighbour of the last phase is phase 0 one frame further on.
        const bool wraps = phase + 1 == kOversampling;
        if (start + static_cast<std::ptrdiff_t>(kSincLen) - 1 + (wraps ? 1 : 0) > last_frame) {
            break;
        }
        position = next;
        const float* window = frames + start;
        const float* lower_taps = table + phase * kSincLen;
        const auto frac = static_cast<float>(scaled - static_cast<double>(phase));
        float value = 0.0F;
        if (frac == 0.0F) {
            // Exactly on a table point: the upper neighbour has weight 0.
            value = kernels.dot(lower_taps, window);
        } else if (wraps) {
            value = (1.0F - frac) * kernels.dot(lower_taps, window) + frac * kernels.dot(table, window + 1);
        } else {
            const SincDotPair both = kernels.dot_pair(lower_taps, lower_taps + kSincLen, window);
            value = (1.0F - frac) * both.first + frac * both.second;
        }
        m_output.push_back(value);
    }
    m_position = position - static_cast<double>(kChunkFrames);
}

}  // namespace tq::audio
