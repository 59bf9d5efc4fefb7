/*
 * Checks the sinc dot-product kernels against a double-precision sum. Two kernel sets are tried:
 * the one this machine selects and the portable one. Single dot products, pairs sharing one
 * window, and four windows at a stride are each compared at several unaligned offsets.
 */
#include "audio/sinc_dot_kernels.h"

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace tq::audio {
namespace {

constexpr std::size_t kTaps = SincDotKernels::kTaps;

// Accumulates in double, so it serves as the reference the float kernels are measured against.
double reference_dot(const float* taps, const float* frames) {
    double sum = 0.0;
    for (std::size_t i = 0; i < kTaps; ++i) {
        sum += static_cast<double>(taps[i]) * frames[i];
    }
    return sum;
}

// Both the kernels this machine runs and the portable ones (which it may never run otherwise) against
// a plain double-precision sum, at offsets that leave the vectors unaligned.
TEST(SincDotKernels, MatchAPlainSumAtAnyAlignment) {
    // A fixed seed keeps the random inputs, and so any failure, reproducible.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-1.0F, 1.0F);
    std::vector<float> taps(3 * kTaps);
    std::vector<float> frames(6 * kTaps);
    for (float& v : taps) {
        v = value(random);
    }
    for (float& v : frames) {
        v = value(random);
    }
    // Leaves room for single-precision rounding in the kernels' sums.
    constexpr double tolerance = 1e-4;
    const SincDotKernels* sets[] = {&sinc_dot_kernels(), &portable_sinc_dot_kernels()};
    for (const SincDotKernels* kernels : sets) {
        SCOPED_TRACE(kernels == &portable_sinc_dot_kernels() ? "portable" : "chosen");
        for (const std::size_t offset : {0U, 1U, 3U, 5U, 8U}) {
            SCOPED_TRACE(offset);
            const float* first = taps.data() + offset;
            // The second tap vector moves by twice the offset, so the two tap vectors of a pair
            // are misaligned differently from each other.
            const float* second = taps.data() + kTaps + 2 * offset;
            const float* window = frames.data() + offset;
            EXPECT_NEAR(kernels->dot(first, window), reference_dot(first, window), tolerance);

            const SincDotPair pair = kernels->dot_pair(first, second, window);
            EXPECT_NEAR(pair.first, reference_dot(first, window), tolerance);
            EXPECT_NEAR(pair.second, reference_dot(second, window), tolerance);

            // The four windows start at window + j * stride; for example, offset 5 gives stride 8
            // and starts 0, 8, 16 and 24 frames in.
            const std::size_t stride = 3 + offset;
            float four[4] = {};
            kernels->dot_four(first, window, stride, four);
            for (std::size_t j = 0; j < 4; ++j) {
                EXPECT_NEAR(four[j], reference_dot(first, window + j * stride), tolerance) << "window " << j;
            }
        }
    }
}

}  // namespace
}  // namespace tq::audio
