#pragma once
// What a stop takes from the recorder: 16-bit little-endian mono PCM at 16000 Hz.

#include <cstdint>
#include <vector>

namespace tq::audio {

struct RecordedPcm {
    std::vector<std::uint8_t> bytes;
    std::uint32_t sample_rate = 16000;
    std::uint16_t channels = 1;
};

}  // namespace tq::audio
