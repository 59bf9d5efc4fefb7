#include "audio/capture_volume.h"

#include "audio/capture_volume_algorithm.h"
#include "platform/capture_volume.h"

#include <iostream>

namespace tq::audio {

bool normalize_capture_volume(const std::string& device_name) {
    // A fresh system per call: nothing of the sound system is held between calls.
    const std::unique_ptr<platform::CaptureVolumeSystem> system = platform::create_capture_volume_system();
    return normalize_capture_volume(*system, device_name, std::cerr);
}

}  // namespace tq::audio
