#pragma once
// Settings fixed when the program is built (CMake cache variables), shared by every engine.

#include <string_view>

namespace tq {

// Scheme and host of the vendor's transcription API, without a trailing slash; every vendor path
// ("/transcribe", ...) is appended to it. The default names no real host.
[[nodiscard]] constexpr std::string_view vendor_api_base() noexcept { return TQ_VENDOR_API_BASE; }

}  // namespace tq
