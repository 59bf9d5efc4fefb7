// Our windowed-sinc converter against libsoxr at its very-high-quality setting, on the same input:
// 60 s of 48 kHz speech to 16 kHz (time per run, median), and a 10 kHz tone (stop-band attenuation).
// Usage: resample_bench [speech.raw] — mono signed 16-bit little-endian PCM at 48 kHz; without it, or
// when it cannot be read, a synthetic speech-like mix is used. Prints one line per figure:
// name, ours, anchor, ratio.

#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "audio/sinc_resampler.h"

namespace {

constexpr double kInputRate = 48000.0;
constexpr double kOutputRate = 16000.0;
constexpr std::size_t kSeconds = 60;
constexpr int kRuns = 21;

std::vector<float> read_speech(const char* path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<float> samples;
    std::int16_t value = 0;
    while (file.read(reinterpret_cast<char*>(&value), sizeof value)) {
        samples.push_back(static_cast<float>(value) / 32768.0F);
    }
    return samples;
}

// Voiced stretches (a gliding pitch with falling harmonics) and unvoiced noise, cut into syllables.
std::vector<float> synthetic_speech(std::size_t count) {
    std::vector<float> samples(count);
    std::uint32_t noise = 12345;
    double phase = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / kInputRate;
        const double pitch = 120.0 + 40.0 * std::sin(2.0 * std::numbers::pi * 0.7 * t);
        phase += 2.0 * std::numbers::pi * pitch / kInputRate;
        double voiced = 0.0;
        for (int h = 1; h <= 30; ++h) {
            voiced += std::sin(h * phase) / h;
        }
        noise = noise * 1664525U + 1013904223U;
        const double hiss = (static_cast<double>(noise >> 8) / 8388608.0 - 1.0);
        const double syllable = std::max(0.0, std::sin(2.0 * std::numbers::pi * 4.0 * t));
        const bool unvoiced = std::fmod(t, 1.3) > 1.0;
        samples[i] = static_cast<float>(0.25 * syllable * (unvoiced ? 0.5 * hiss : voiced));
    }
    return samples;
}

// Stretches or loops the input to exactly `count` samples.
std::vector<float> to_length(std::vector<float> samples, std::size_t count) {
    if (samples.empty()) {
        return samples;
    }
    std::vector<float> out;
    out.reserve(count);
    while (out.size() < count) {
        out.insert(
            out.end(), samples.begin(),
            samples.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), count - out.size())));
    }
    return out;
}

// The recorder's use: whole chunks, the last one zero-padded, everything the converter returns.
std::vector<float> run_ours(const std::vector<float>& input) {
    constexpr std::size_t chunk_frames = tq::audio::SincResampler::kChunkFrames;
    auto resampler = tq::audio::SincResampler::create(kOutputRate / kInputRate, 2.0);
    if (!resampler) {
        std::fprintf(stderr, "resample_bench: %s\n", resampler.error().c_str());
        std::exit(1);
    }
    std::vector<float> output;
    output.reserve(static_cast<std::size_t>(static_cast<double>(input.size()) * kOutputRate / kInputRate) +
                   1024);
    std::vector<float> chunk(chunk_frames);
    for (std::size_t offset = 0; offset < input.size(); offset += chunk_frames) {
        const std::size_t count = std::min(chunk_frames, input.size() - offset);
        std::fill(std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(offset), count, chunk.begin()),
                  chunk.end(), 0.0F);
        auto converted = resampler->process(chunk);
        if (!converted) {
            std::fprintf(stderr, "resample_bench: %s\n", converted.error().c_str());
            std::exit(1);
        }
        output.insert(output.end(), converted->begin(), converted->end());
    }
    return output;
}

std::vector<float> run_soxr(const std::vector<float>& input) {
    std::vector<float> output(
        static_cast<std::size_t>(static_cast<double>(input.size()) * kOutputRate / kInputRate) + 1);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    std::size_t done = 0;
    const soxr_error_t error = soxr_oneshot(kInputRate, kOutputRate, 1, input.data(), input.size(), nullptr,
                                            output.data(), output.size(), &done, nullptr, &quality, &runtime);
    if (error != nullptr) {
        std::fprintf(stderr, "resample_bench: libsoxr: %s\n", error);
        std::exit(1);
    }
    output.resize(done);
    return output;
}

template <typename Convert>
double milliseconds(Convert convert, const std::vector<float>& input, double& checksum) {
    const auto start = std::chrono::steady_clock::now();
    const std::vector<float> output = convert(input);
    const auto stop = std::chrono::steady_clock::now();
    checksum += output.empty() ? 0.0 : output[output.size() / 2];
    return std::chrono::duration<double, std::milli>(stop - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double rms(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        sum += static_cast<double>(samples[i]) * samples[i];
    }
    return std::sqrt(sum / static_cast<double>(to - from));
}

// Attenuation of a 10 kHz tone (above the output's 8 kHz Nyquist frequency), away from both ends.
template <typename Convert>
double stop_band_db(Convert convert) {
    std::vector<float> tone(static_cast<std::size_t>(2 * kInputRate));
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] = static_cast<float>(
            0.5 * std::sin(2.0 * std::numbers::pi * 10000.0 * static_cast<double>(i) / kInputRate));
    }
    const std::vector<float> output = convert(tone);
    const double leak = rms(output, 1000, output.size() - 1000);
    return 20.0 * std::log10(std::max(leak, 1e-30) / rms(tone, 0, tone.size()));
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t count = kSeconds * static_cast<std::size_t>(kInputRate);
    std::vector<float> input;
    std::string source = "synthetic speech-like mix";
    if (argc > 1) {
        input = to_length(read_speech(argv[1]), count);
        source = "espeak-ng speech";
    }
    if (input.empty()) {
        input = synthetic_speech(count);
        source = "synthetic speech-like mix";
    }

    double checksum = 0.0;
    milliseconds(run_ours, input, checksum);  // warm-up: page faults, caches, libsoxr's set-up
    milliseconds(run_soxr, input, checksum);
    std::vector<double> ours;
    std::vector<double> anchor;
    for (int run = 0; run < kRuns; ++run) {  // interleaved, so drift hits both alike
        ours.push_back(milliseconds(run_ours, input, checksum));
        anchor.push_back(milliseconds(run_soxr, input, checksum));
    }
    const double ours_ms = median(ours);
    const double anchor_ms = median(anchor);
    const double ours_db = stop_band_db(run_ours);
    const double anchor_db = stop_band_db(run_soxr);

    std::printf("# resample: 60 s of 48 kHz %s to 16 kHz; anchor libsoxr SOXR_VHQ, 1 thread\n",
                source.c_str());
    std::printf("# median of %d runs each, interleaved (output checksum %.3g)\n", kRuns, checksum);
    std::printf("%-34s %12.2f ms %12.2f ms %10.2f\n", "resample 48k->16k time", ours_ms, anchor_ms,
                ours_ms / anchor_ms);
    // For levels the ratio is a difference in dB: positive means ours lets more through.
    std::printf("%-34s %12.1f dB %12.1f dB %+7.1f dB\n", "resample 10 kHz tone stop band", ours_db, anchor_db,
                ours_db - anchor_db);
    return 0;
}
