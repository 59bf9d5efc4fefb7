#pragma once
// Settings fixed when the program is built (CMake cache variables), shared by every engine. They
// live in one translation unit, so changing one rebuilds that file alone.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tq {

// Scheme and host of the vendor's transcription API, without a trailing slash; every vendor path
// ("/transcribe", ...) is appended to it. The default names no real host.
[[nodiscard]] std::string_view vendor_api_base() noexcept;

// Scheme and host that serve the local model file, without a trailing slash; the model download
// appends the file's path. The default names no real host.
[[nodiscard]] std::string_view model_host() noexcept;

// The development page server a development build loads its pages from ("http://localhost:1420"),
// or empty in a packaged build, whose pages come from the embedded asset table.
[[nodiscard]] std::string_view dev_server_url() noexcept;

// Test builds only: the PEM file of a loopback stand-in's certificate, trusted beside the system's
// authorities by the vendor and model requests. Empty in a shipped build.
[[nodiscard]] std::string_view test_ca_file() noexcept;

// The certificate of test_ca_file() as it is now (the stand-in writes it after the build, so each
// request reads it afresh); nothing when the build names no file or the file cannot be read.
[[nodiscard]] std::optional<std::string> test_ca_pem();

// Test builds only: the batch upload's time limit in place of the shipped one; nothing in a shipped
// build.
[[nodiscard]] std::optional<std::chrono::milliseconds> test_batch_timeout() noexcept;

// The text of a PEM file, or nothing for an empty path or a file that is empty or cannot be read.
[[nodiscard]] std::optional<std::string> read_ca_file(std::string_view path);

}  // namespace tq
