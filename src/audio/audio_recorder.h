#pragma once
// The microphone recorder shared by the dictation commands, the capture thread and the device
// callbacks. Capture itself arrives with the audio module; for now it holds no state.

namespace tq::audio {

struct AudioRecorder {};

[[nodiscard]] inline AudioRecorder create_recorder() { return {}; }

}  // namespace tq::audio
