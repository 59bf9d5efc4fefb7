#pragma once
// How loud a recording is: the stand-ins answer a transcript only for audio that carries sound.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tq::fakes {

struct PcmLevel {
    double seconds = 0;
    double rms = 0;          // of the 16-bit samples, 0 to 32768
    std::uint32_t peak = 0;  // largest magnitude of a sample
    // Clearly above the floor of a silent microphone (digital silence or a little hiss).
    [[nodiscard]] bool has_sound() const noexcept { return rms >= 150 || peak >= 2000; }
};

// Signed 16-bit little-endian samples, `channels` interleaved; an odd last byte is ignored.
[[nodiscard]] PcmLevel measure_pcm(std::string_view bytes, std::uint32_t sample_rate, std::uint16_t channels);

// The samples of a RIFF/WAVE file of 16-bit PCM (its "data" chunk, a view into `file`) and their format.
struct WavAudio {
    std::string_view samples;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
};
// Anything but 16-bit PCM is refused with why.
[[nodiscard]] std::expected<WavAudio, std::string> read_wav(std::string_view file);

// A RIFF/WAVE file of 16-bit PCM: the level of its "data" chunk. Anything else is refused with why.
[[nodiscard]] std::expected<PcmLevel, std::string> measure_wav(std::string_view file);

}  // namespace tq::fakes
