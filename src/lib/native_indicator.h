#pragma once
// The native recording indicator: an always-on-top popup with the dictation status and level bars.

#include <string>

namespace tq {

// Listener of the "audio-level" event; feeds the popup's level bars.
void on_audio_level_event(const std::string& payload_json);

}  // namespace tq
