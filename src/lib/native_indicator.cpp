#include "lib/native_indicator.h"

namespace tq {

void on_audio_level_event(const std::string& payload_json) {
    // The popup is not part of this build yet: levels are accepted and dropped.
    (void)payload_json;
}

}  // namespace tq
