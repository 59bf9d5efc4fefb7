#pragma once
// Device list, recorder format and last error in one record: the answer of get_health_snapshot.

#include <optional>
#include <string>
#include <vector>

#include "audio/audio_format_info.h"

namespace tq {

struct HealthSnapshot {
    std::vector<std::string> audio_devices;
    audio::AudioFormatInfo audio_format;  // always present: a snapshot without it fails as a whole
    std::optional<std::string> last_error;

    friend bool operator==(const HealthSnapshot&, const HealthSnapshot&) = default;
};

}  // namespace tq
