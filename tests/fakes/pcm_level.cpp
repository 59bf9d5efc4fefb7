/*
 * Reads 16-bit PCM WAV data and measures its level. read_wav walks the RIFF chunks, takes the
 * format from "fmt " and returns the first "data" chunk with its rate and channel count.
 * measure_pcm turns the little-endian samples into a peak magnitude, an RMS and a duration, and
 * measure_wav chains the two and passes any error on.
 */
#include "fakes/pcm_level.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tq::fakes {
namespace {

std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    // Counts i down, so the last byte ends up most significant: bytes 0x34 0x12 give 0x1234.
    for (std::size_t i = size; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

}  // namespace

PcmLevel measure_pcm(std::string_view bytes, std::uint32_t sample_rate, std::uint16_t channels) {
    PcmLevel level;
    // Samples of all channels are measured together, and an odd trailing byte is ignored.
    const std::size_t samples = bytes.size() / 2;
    if (samples == 0) return level;
    double sum = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        const auto sample = static_cast<std::int16_t>(little_endian(bytes, i * 2, 2));
        // The sample is widened before abs so that -32768 gives 32768, which an int16 cannot hold.
        const auto magnitude = static_cast<std::uint32_t>(std::abs(static_cast<int>(sample)));
        level.peak = std::max(level.peak, magnitude);
        sum += static_cast<double>(sample) * sample;
    }
    level.rms = std::sqrt(sum / static_cast<double>(samples));
    if (sample_rate > 0 && channels > 0) {
        // For example, 96000 bytes are 48000 samples; with 2 channels at 24000 Hz that is one
        // second.
        level.seconds = static_cast<double>(samples) / channels / sample_rate;
    }
    return level;
}

std::expected<WavAudio, std::string> read_wav(std::string_view file) {
    if (file.size() < 12 || file.substr(0, 4) != "RIFF" || file.substr(8, 4) != "WAVE") {
        return std::unexpected(std::string("not a RIFF/WAVE file"));
    }
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    bool have_format = false;
    for (std::size_t at = 12; at + 8 <= file.size();) {
        const std::string_view id = file.substr(at, 4);
        const std::size_t size = little_endian(file, at + 4, 4);
        const std::size_t body = at + 8;
        if (id == "fmt ") {
            if (size < 16 || body + 16 > file.size()) return std::unexpected(std::string("short fmt chunk"));
            // Format tag 1 means integer PCM, and the 16-bit field at body + 14 is bits per
            // sample.
            if (little_endian(file, body, 2) != 1 || little_endian(file, body + 14, 2) != 16) {
                return std::unexpected(std::string("not 16-bit PCM"));
            }
            channels = static_cast<std::uint16_t>(little_endian(file, body + 2, 2));
            sample_rate = little_endian(file, body + 4, 4);
            have_format = true;
        } else if (id == "data") {
            if (!have_format) return std::unexpected(std::string("data before fmt"));
            // The data size is clipped to what the file holds, so a truncated file still yields
            // its samples.
            return WavAudio{file.substr(body, std::min(size, file.size() - body)), sample_rate, channels};
        }
        // A chunk of odd size is followed by one pad byte, so the next chunk starts at an even
        // offset.
        at = body + size + (size & 1);
    }
    return std::unexpected(std::string("no data chunk"));
}

std::expected<PcmLevel, std::string> measure_wav(std::string_view file) {
    const auto audio = read_wav(file);
    if (!audio) return std::unexpected(audio.error());
    return measure_pcm(audio->samples, audio->sample_rate, audio->channels);
}

}  // namespace tq::fakes
