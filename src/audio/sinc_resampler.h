#pragma once
// Windowed-sinc sample-rate converter for one channel of 32-bit floats, fed a fixed chunk per call.
// Pure computation: no device, no I/O. An instance is not shared between threads.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tq::audio {

// Converts a mono float stream by `ratio` (output rate / input rate), exactly kChunkFrames input frames
// per call. The filter is a sinc of kSincLen taps, windowed by the square of the Blackman-Harris window
// and cut off at kCutoff of the Nyquist frequency of the lower rate; it is tabulated at kOversampling
// phases per input sample, and an output between two phases is the linear interpolation of both.
//
// The stream starts on a history of zeros and nothing compensates for the filter: output k (from 0)
// is centred about input frame (k + 1) / ratio - 1, so the windows of the first outputs reach back into
// that zero history. Each call returns every output whose taps lie in the input received so far.
class SincResampler {
public:
    static constexpr std::size_t kChunkFrames = 1024;
    static constexpr std::size_t kSincLen = 256;
    static constexpr std::size_t kOversampling = 256;
    static constexpr float kCutoff = 0.9470547F;

    // `max_relative_ratio` is the usual bound on how far the ratio may move; an instance keeps its
    // ratio, so the bound is only checked. Fails when the ratio is not finite and above 0 (or below
    // 2^-52), or the bound is not finite and at least 1; the text says which.
    [[nodiscard]] static std::expected<SincResampler, std::string> create(double ratio,
                                                                          double max_relative_ratio);

    // Feeds the next kChunkFrames input frames. The returned frames stay valid until the next call.
    // Fails (and consumes nothing) when the chunk has another length.
    [[nodiscard]] std::expected<std::span<const float>, std::string> process(std::span<const float> chunk);

    // Move-only: the tap table starts at an offset into its own allocation.
    SincResampler(SincResampler&&) noexcept = default;
    SincResampler& operator=(SincResampler&&) noexcept = default;
    SincResampler(const SincResampler&) = delete;
    SincResampler& operator=(const SincResampler&) = delete;
    ~SincResampler() = default;

private:
    explicit SincResampler(double ratio);
    // Append this chunk's outputs to m_output; `frames` points at the chunk's first frame.
    void convert_whole_steps(const float* frames);
    void convert_fractional_steps(const float* frames);

    // Room before the chunk for the taps that reach back into earlier chunks.
    static constexpr std::size_t kHistory = 2 * kSincLen;

    double m_step;                // input frames per output frame
    bool m_whole_step;            // m_step is a whole number
    double m_position;            // last output's window start, relative to the current chunk
    std::vector<float> m_table;   // kOversampling phases of kSincLen taps each, phase-major
    std::size_t m_table_offset;   // where the table starts in m_table: the first 64-byte boundary
    std::vector<float> m_buffer;  // kHistory frames of history, then the current chunk
    std::vector<float> m_output;
};

}  // namespace tq::audio
