#pragma once
// Runs the program's capture-volume entry point with standard error caught, for the platform tests.

#include <iostream>
#include <sstream>
#include <string>

#include "audio/capture_volume.h"

namespace tq::testing {

struct Outcome {
    bool ready;
    std::string errors;
};

inline Outcome normalize(const std::string& device_name) {
    std::ostringstream errors;
    std::streambuf* const original = std::cerr.rdbuf(errors.rdbuf());
    const bool ready = tq::audio::normalize_capture_volume(device_name);
    std::cerr.rdbuf(original);
    return {ready, errors.str()};
}

}  // namespace tq::testing
