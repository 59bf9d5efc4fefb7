#pragma once
// The system's own choice of default microphone, where Qt Multimedia does not report it.
//
// On Linux Qt 6.4 names the first PulseAudio source as its default; the sound server is asked
// instead. Any thread; blocks for at most about two seconds when the server does not answer.

#include <optional>
#include <string>

namespace tq::platform::qt {

// The id (as QAudioDevice::id() spells it) of the system's default input device; empty when the
// system does not say, and Qt's own default is to be used.
[[nodiscard]] std::optional<std::string> system_default_input_id();

}  // namespace tq::platform::qt
