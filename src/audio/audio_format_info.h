#pragma once
// The input format that the recorder negotiated last: what get_audio_format_info, the health
// snapshot and the "audio-format-info" event report.

#include <cstdint>
#include <string>

namespace tq::audio {

struct AudioFormatInfo {
    std::uint32_t sample_rate = 0;  // Hz
    std::uint16_t channels = 0;
    std::string sample_format;  // sample-format word, e.g. "i16", "f32"

    friend bool operator==(const AudioFormatInfo&, const AudioFormatInfo&) = default;
};

}  // namespace tq::audio
