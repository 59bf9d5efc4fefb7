#include "audio/sinc_dot_kernels.h"

#include <cstring>

// The AVX2 kernels are built with a per-function target, so the rest of the program keeps the base
// instruction set and the choice happens at run time. Not on Windows: GCC there does not align the
// stack for 32-byte spills (GCC bug 54412), so the portable kernels are used.
#if defined(__x86_64__) && !defined(_WIN32)
#define TQ_SINC_AVX2_KERNELS 1
#include <immintrin.h>
#endif

namespace tq::audio {
namespace {

constexpr std::size_t kTaps = SincDotKernels::kTaps;

// GCC/Clang vector extension: several independent sums that stay in registers. A plain float loop
// would have to add in sequence, since floating-point addition may not be reordered at -O2.
typedef float Lanes __attribute__((vector_size(16)));

Lanes load_lanes(const float* at) {
    Lanes lanes;
    std::memcpy(&lanes, at, sizeof lanes);
    return lanes;
}

float lane_sum(Lanes lanes) { return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]); }

float dot_portable(const float* taps, const float* frames) {
    static_assert(kTaps % 16 == 0);
    Lanes s0 = {};
    Lanes s1 = {};
    Lanes s2 = {};
    Lanes s3 = {};
    for (std::size_t i = 0; i < kTaps; i += 16) {
        s0 += load_lanes(taps + i) * load_lanes(frames + i);
        s1 += load_lanes(taps + i + 4) * load_lanes(frames + i + 4);
        s2 += load_lanes(taps + i + 8) * load_lanes(frames + i + 8);
        s3 += load_lanes(taps + i + 12) * load_lanes(frames + i + 12);
    }
    return lane_sum((s0 + s1) + (s2 + s3));
}

SincDotPair dot_pair_portable(const float* first_taps, const float* second_taps, const float* frames) {
    Lanes a0 = {};
    Lanes a1 = {};
    Lanes b0 = {};
    Lanes b1 = {};
    for (std::size_t i = 0; i < kTaps; i += 8) {
        const Lanes f0 = load_lanes(frames + i);
        const Lanes f1 = load_lanes(frames + i + 4);
        a0 += load_lanes(first_taps + i) * f0;
        a1 += load_lanes(first_taps + i + 4) * f1;
        b0 += load_lanes(second_taps + i) * f0;
        b1 += load_lanes(second_taps + i + 4) * f1;
    }
    return {lane_sum(a0 + a1), lane_sum(b0 + b1)};
}

void dot_four_portable(const float* taps, const float* frames, std::size_t stride, float* out) {
    for (std::size_t j = 0; j < 4; ++j) {
        out[j] = dot_portable(taps, frames + j * stride);
    }
}

constexpr SincDotKernels kPortable = {dot_portable, dot_pair_portable, dot_four_portable};

#ifdef TQ_SINC_AVX2_KERNELS

__attribute__((target("avx2,fma"))) float lane_sum_avx2(__m256 lanes) {
    const __m128 half = _mm_add_ps(_mm256_castps256_ps128(lanes), _mm256_extractf128_ps(lanes, 1));
    const __m128 quarter = _mm_add_ps(half, _mm_movehl_ps(half, half));
    return _mm_cvtss_f32(_mm_add_ss(quarter, _mm_shuffle_ps(quarter, quarter, 1)));
}

__attribute__((target("avx2,fma"))) __m256 fma_at(const float* taps, const float* frames, __m256 sum) {
    return _mm256_fmadd_ps(_mm256_loadu_ps(taps), _mm256_loadu_ps(frames), sum);
}

// Eight sums, spelled out so that they stay in registers (an array of them is kept on the stack at
// -O2): enough independent chains to cover the latency of two FMA units.
__attribute__((target("avx2,fma"))) float dot_avx2(const float* taps, const float* frames) {
    static_assert(kTaps % 64 == 0);
    __m256 s0 = _mm256_setzero_ps();
    __m256 s1 = _mm256_setzero_ps();
    __m256 s2 = _mm256_setzero_ps();
    __m256 s3 = _mm256_setzero_ps();
    __m256 s4 = _mm256_setzero_ps();
    __m256 s5 = _mm256_setzero_ps();
    __m256 s6 = _mm256_setzero_ps();
    __m256 s7 = _mm256_setzero_ps();
    for (std::size_t i = 0; i < kTaps; i += 64) {
        s0 = fma_at(taps + i, frames + i, s0);
        s1 = fma_at(taps + i + 8, frames + i + 8, s1);
        s2 = fma_at(taps + i + 16, frames + i + 16, s2);
        s3 = fma_at(taps + i + 24, frames + i + 24, s3);
        s4 = fma_at(taps + i + 32, frames + i + 32, s4);
        s5 = fma_at(taps + i + 40, frames + i + 40, s5);
        s6 = fma_at(taps + i + 48, frames + i + 48, s6);
        s7 = fma_at(taps + i + 56, frames + i + 56, s7);
    }
    const __m256 low = _mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3));
    const __m256 high = _mm256_add_ps(_mm256_add_ps(s4, s5), _mm256_add_ps(s6, s7));
    return lane_sum_avx2(_mm256_add_ps(low, high));
}

__attribute__((target("avx2,fma"))) SincDotPair dot_pair_avx2(const float* first_taps,
                                                              const float* second_taps, const float* frames) {
    static_assert(kTaps % 32 == 0);
    __m256 a0 = _mm256_setzero_ps();
    __m256 a1 = _mm256_setzero_ps();
    __m256 a2 = _mm256_setzero_ps();
    __m256 a3 = _mm256_setzero_ps();
    __m256 b0 = _mm256_setzero_ps();
    __m256 b1 = _mm256_setzero_ps();
    __m256 b2 = _mm256_setzero_ps();
    __m256 b3 = _mm256_setzero_ps();
    for (std::size_t i = 0; i < kTaps; i += 32) {
        const __m256 f0 = _mm256_loadu_ps(frames + i);
        const __m256 f1 = _mm256_loadu_ps(frames + i + 8);
        const __m256 f2 = _mm256_loadu_ps(frames + i + 16);
        const __m256 f3 = _mm256_loadu_ps(frames + i + 24);
        a0 = _mm256_fmadd_ps(_mm256_loadu_ps(first_taps + i), f0, a0);
        a1 = _mm256_fmadd_ps(_mm256_loadu_ps(first_taps + i + 8), f1, a1);
        a2 = _mm256_fmadd_ps(_mm256_loadu_ps(first_taps + i + 16), f2, a2);
        a3 = _mm256_fmadd_ps(_mm256_loadu_ps(first_taps + i + 24), f3, a3);
        b0 = _mm256_fmadd_ps(_mm256_loadu_ps(second_taps + i), f0, b0);
        b1 = _mm256_fmadd_ps(_mm256_loadu_ps(second_taps + i + 8), f1, b1);
        b2 = _mm256_fmadd_ps(_mm256_loadu_ps(second_taps + i + 16), f2, b2);
        b3 = _mm256_fmadd_ps(_mm256_loadu_ps(second_taps + i + 24), f3, b3);
    }
    const __m256 first = _mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3));
    const __m256 second = _mm256_add_ps(_mm256_add_ps(b0, b1), _mm256_add_ps(b2, b3));
    return {lane_sum_avx2(first), lane_sum_avx2(second)};
}

// Two sums per window; the taps are loaded once for all four, which is what makes it faster than four
// single products (loads, not multiplications, bound them).
__attribute__((target("avx2,fma"))) void dot_four_avx2(const float* taps, const float* frames,
                                                       std::size_t stride, float* out) {
    static_assert(kTaps % 16 == 0);
    const float* f0 = frames;
    const float* f1 = frames + stride;
    const float* f2 = frames + 2 * stride;
    const float* f3 = frames + 3 * stride;
    __m256 a0 = _mm256_setzero_ps();
    __m256 b0 = _mm256_setzero_ps();
    __m256 a1 = _mm256_setzero_ps();
    __m256 b1 = _mm256_setzero_ps();
    __m256 a2 = _mm256_setzero_ps();
    __m256 b2 = _mm256_setzero_ps();
    __m256 a3 = _mm256_setzero_ps();
    __m256 b3 = _mm256_setzero_ps();
    for (std::size_t i = 0; i < kTaps; i += 16) {
        const __m256 t0 = _mm256_loadu_ps(taps + i);
        const __m256 t1 = _mm256_loadu_ps(taps + i + 8);
        a0 = _mm256_fmadd_ps(t0, _mm256_loadu_ps(f0 + i), a0);
        b0 = _mm256_fmadd_ps(t1, _mm256_loadu_ps(f0 + i + 8), b0);
        a1 = _mm256_fmadd_ps(t0, _mm256_loadu_ps(f1 + i), a1);
        b1 = _mm256_fmadd_ps(t1, _mm256_loadu_ps(f1 + i + 8), b1);
        a2 = _mm256_fmadd_ps(t0, _mm256_loadu_ps(f2 + i), a2);
        b2 = _mm256_fmadd_ps(t1, _mm256_loadu_ps(f2 + i + 8), b2);
        a3 = _mm256_fmadd_ps(t0, _mm256_loadu_ps(f3 + i), a3);
        b3 = _mm256_fmadd_ps(t1, _mm256_loadu_ps(f3 + i + 8), b3);
    }
    // Pairwise horizontal adds leave window j's sum split over lane j of both halves.
    const __m256 pairs01 = _mm256_hadd_ps(_mm256_add_ps(a0, b0), _mm256_add_ps(a1, b1));
    const __m256 pairs23 = _mm256_hadd_ps(_mm256_add_ps(a2, b2), _mm256_add_ps(a3, b3));
    const __m256 quads = _mm256_hadd_ps(pairs01, pairs23);
    _mm_storeu_ps(out, _mm_add_ps(_mm256_castps256_ps128(quads), _mm256_extractf128_ps(quads, 1)));
}

constexpr SincDotKernels kAvx2 = {dot_avx2, dot_pair_avx2, dot_four_avx2};

const SincDotKernels& choose_kernels() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
        return kAvx2;
    }
    return kPortable;
}

#else

const SincDotKernels& choose_kernels() { return kPortable; }

#endif

}  // namespace

const SincDotKernels& sinc_dot_kernels() {
    static const SincDotKernels& chosen = choose_kernels();
    return chosen;
}

const SincDotKernels& portable_sinc_dot_kernels() { return kPortable; }

}  // namespace tq::audio
