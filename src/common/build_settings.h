#pragma once
// Settings fixed when the program is built (CMake cache variables), shared by every engine.

#include <string_view>

namespace tq {

// Scheme and host of the vendor's transcription API, without a trailing slash; every vendor path
// ("/transcribe", ...) is appended to it. The default names no real host.
[[nodiscard]] constexpr std::string_view vendor_api_base() noexcept { return TQ_VENDOR_API_BASE; }

// Scheme and host that serve the local model file, without a trailing slash; the model download
// appends the file's path. The default names no real host.
[[nodiscard]] constexpr std::string_view model_host() noexcept { return TQ_MODEL_HOST; }

// The development page server a development build loads its pages from ("http://localhost:1420"),
// or empty in a packaged build, whose pages come from the embedded asset table.
[[nodiscard]] constexpr std::string_view dev_server_url() noexcept { return TQ_DEV_SERVER_URL; }

}  // namespace tq
