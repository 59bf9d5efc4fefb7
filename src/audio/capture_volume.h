#pragma once
// Capture-volume normalisation: raises a near-silent capture endpoint and this process's own
// capture session on it to a usable level. Runs on the capture thread; never fails (problems go to
// standard error and count as not ready).

#include <string>

namespace tq::audio {

// True when this process's capture session on the endpoint matching device_name is unmuted and
// above the low threshold, or when this call raised the endpoint's level.
[[nodiscard]] bool normalize_capture_volume(const std::string& device_name);

}  // namespace tq::audio
