#pragma once
// The audio commands' bodies: device list and choice, recorder format, the debug dump of the last
// recording and the health snapshot.
//
// Run on the command thread. Each takes the `recorder` slot before the recorder's own locks and
// answers the JSON text of its result or the error text, unchanged, for the dispatcher's table.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/app_handle.h"
#include "lib/app_state.h"

namespace tq {

using CommandReply = std::expected<std::string, std::string>;

// The names of the input devices that can be named, in the audio layer's order. The recorder slot
// is held only to reach the layer, whatever its poisoned flag says (the layer never changes).
[[nodiscard]] std::expected<std::vector<std::string>, std::string> list_audio_devices(AppState& state);

// get_audio_devices takes no state argument: it finds the state through the handle.
[[nodiscard]] CommandReply get_audio_devices_command(host::AppHandle* app);
// A blank name (Unicode white space only) selects the default device; others are kept as given.
[[nodiscard]] CommandReply set_audio_device_command(AppState& state, std::optional<std::string> name);
[[nodiscard]] CommandReply get_audio_format_info_command(AppState& state);
// Ends any capture and writes the recording as 16 kHz mono PCM to /tmp/tq_last_recording.pcm.
[[nodiscard]] CommandReply save_last_recording_command(AppState& state);
// The snapshot fails as a whole when the devices cannot be listed or the format cannot be read.
[[nodiscard]] CommandReply get_health_snapshot_command(AppState& state);

// save_last_recording's work with the file's path given; answers the saved-recording text.
[[nodiscard]] std::expected<std::string, std::string> save_last_recording(AppState& state,
                                                                          const std::filesystem::path& path);

}  // namespace tq
