#pragma once
// The inner loop of the sinc converter: filter taps times input frames, summed over one filter length,
// in the widest vector instructions the processor offers. Pure computation, any thread.

#include <cstddef>

namespace tq::audio {

struct SincDotPair {
    float first;
    float second;
};

// Every function sums kTaps products; the pointers need no particular alignment.
struct SincDotKernels {
    static constexpr std::size_t kTaps = 256;

    float (*dot)(const float* taps, const float* frames);
    // Two phases against the same frames, reading the frames once.
    SincDotPair (*dot_pair)(const float* first_taps, const float* second_taps, const float* frames);
    // One phase against four windows `stride` frames apart, reading the taps once: out[j] is
    // dot(taps, frames + j * stride).
    void (*dot_four)(const float* taps, const float* frames, std::size_t stride, float* out);
};

// Chosen once per process from what the processor supports (AVX2 with FMA on x86-64, else the
// portable kernels). Summation order, and with FMA the rounding, differ between the two, so results
// can differ in the last bits from one machine to another.
[[nodiscard]] const SincDotKernels& sinc_dot_kernels();

// Plain 128-bit vector code that every target compiles.
[[nodiscard]] const SincDotKernels& portable_sinc_dot_kernels();

}  // namespace tq::audio
