#pragma once
// The capture-volume normalisation over the platform's capture-volume seam: which endpoint belongs
// to the recorded device, when its level and this process's session count as too low, and what is
// raised. Pure decisions; every system call goes through the seam, so a fake drives all of it.

#include "platform/capture_volume.h"

#include <ostream>
#include <string>
#include <string_view>

namespace tq::audio {

// A level or volume at or below this counts as too low (single precision, like the system's own).
inline constexpr float kCaptureLowThreshold = 0.02F;
// What a too-low level or volume is raised to.
inline constexpr float kCaptureTargetLevel = 0.10F;

// Whether an endpoint's name belongs to the wanted device: after Unicode white-space trimming and
// the full lower-case mapping the two are equal or one contains the other. A wanted name that is
// blank therefore matches every endpoint.
[[nodiscard]] bool device_names_match(std::string_view wanted, std::string_view endpoint_name);

// Unmutes the session and raises its volume to the target when it is at or below the threshold.
// True when the session is left unmuted and above the threshold. A failed read counts as volume
// 0.0 or as not muted.
[[nodiscard]] bool ensure_session_volume(platform::SessionVolume& session);

// Finds the endpoint of device_name (the default one when it matches, else the first active one
// that matches, else the default one), raises its master level when too low, and makes this
// process's session on it ready. True when the session is ready, or else when this call raised the
// endpoint level. Problems are written to `errors`, one line each; nothing is thrown.
[[nodiscard]] bool normalize_capture_volume(platform::CaptureVolumeSystem& system,
                                            const std::string& device_name, std::ostream& errors);

}  // namespace tq::audio
