// The level check that decides whether the stand-ins answer a transcript: speech must count as sound,
// a silent microphone must not.

#include "fakes/pcm_level.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace tq::fakes {
namespace {

// Writes each sample as two bytes, low byte first, which is the layout measure_pcm reads; for
// example 300 (0x012C) becomes 0x2C then 0x01, and -1 becomes 0xFF 0xFF.
std::string pcm(const std::vector<std::int16_t>& samples) {
    std::string bytes;
    for (const auto s : samples) {
        bytes += static_cast<char>(s & 0xFF);
        bytes += static_cast<char>((s >> 8) & 0xFF);
    }
    return bytes;
}

// A 440 Hz sine sampled at 16 kHz (about 36 samples per cycle) whose rms is amplitude / sqrt(2);
// an amplitude of 6000 gives about 4243, far above has_sound's 150.
std::vector<std::int16_t> tone(std::size_t count, double amplitude) {
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] =
            static_cast<std::int16_t>(amplitude * std::sin(2 * std::numbers::pi * 440.0 * i / 16000.0));
    }
    return samples;
}

std::string le(std::uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// A minimal WAVE file: a 16-byte fmt chunk for mono 16 kHz (byte rate 32000, block align 2), then
// the optional extra chunk, then data. The reader must therefore skip a chunk it does not use.
// `format` and `bits` let a test write a header that is not 16-bit PCM.
std::string wav(const std::string& data, std::uint16_t format = 1, std::uint16_t bits = 16,
                const std::string& extra_chunk = {}) {
    const std::string fmt =
        "fmt " + le(16, 4) + le(format, 2) + le(1, 2) + le(16000, 4) + le(32000, 4) + le(2, 2) + le(bits, 2);
    const std::string body =
        "WAVE" + fmt + extra_chunk + "data" + le(static_cast<std::uint32_t>(data.size()), 4) + data;
    return "RIFF" + le(static_cast<std::uint32_t>(body.size()), 4) + body;
}

TEST(PcmLevel, TellsSoundFromSilence) {
    const auto speech = measure_pcm(pcm(tone(16000, 6000)), 16000, 1);
    EXPECT_NEAR(speech.seconds, 1.0, 1e-9);
    EXPECT_NEAR(speech.rms, 6000 / std::sqrt(2.0), 50);
    EXPECT_TRUE(speech.has_sound());

    EXPECT_FALSE(measure_pcm(pcm(std::vector<std::int16_t>(16000, 0)), 16000, 1).has_sound());
    // Amplitude 40 gives an rms of about 28 and a peak of 40, below both thresholds (150 and
    // 2000).
    EXPECT_FALSE(measure_pcm(pcm(tone(16000, 40)), 16000, 1).has_sound()) << "hiss of a quiet microphone";
    EXPECT_FALSE(measure_pcm("", 16000, 1).has_sound());

    // A short word in a long silence still counts, by its peak.
    auto word = std::vector<std::int16_t>(64000, 0);
    const auto burst = tone(1600, 12000);
    std::copy(burst.begin(), burst.end(), word.begin() + 30000);
    EXPECT_TRUE(measure_pcm(pcm(word), 16000, 1).has_sound());
}

TEST(PcmLevel, ExtremeSamplesDoNotOverflow) {
    // -32768 has magnitude 32768, one more than any positive int16. The rms is sqrt((32768² +
    // 32767²) / 2), about 32767.5.
    const auto level = measure_pcm(pcm({-32768, 32767}), 16000, 1);
    EXPECT_EQ(level.peak, 32768u);
    EXPECT_NEAR(level.rms, 32767.5, 1);
}

TEST(PcmLevel, ReadsTheDataChunkOfAWavFile) {
    // The LIST chunk declares 3 bytes and carries a pad byte, because RIFF chunks are padded to an
    // even length. The reader must step over 4 bytes to find data. 8000 samples at 16000 Hz give
    // 0.5 s.
    const auto level =
        measure_wav(wav(pcm(tone(8000, 6000)), 1, 16, "LIST" + le(3, 4) + std::string("abc\0", 4)));
    ASSERT_TRUE(level) << level.error();
    EXPECT_NEAR(level->seconds, 0.5, 1e-9);
    EXPECT_TRUE(level->has_sound());
    // A valid header followed by no chunks at all.
    EXPECT_EQ(measure_wav("RIFF....WAVE").error(), "no data chunk");
    EXPECT_EQ(measure_wav(pcm(tone(100, 6000))).error(), "not a RIFF/WAVE file");
    EXPECT_EQ(measure_wav(wav(pcm(tone(100, 6000)), 3)).error(), "not 16-bit PCM");
    EXPECT_EQ(measure_wav(wav(pcm(tone(100, 6000)), 1, 8)).error(), "not 16-bit PCM");
}

}  // namespace
}  // namespace tq::fakes
