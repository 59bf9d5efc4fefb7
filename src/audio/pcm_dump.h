#pragma once
// Debug dumps of recordings at fixed paths in a shared folder (/tmp), written so that nobody else
// can redirect or read them.
//
// POSIX; any thread. Errors are the system's I/O error text, "<message> (os error N)", or a refusal
// that names the path.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace tq::audio {

inline constexpr const char* kLastRecordingPath = "/tmp/tq_last_recording.pcm";

// Creates the file or replaces its contents with `bytes`, readable and writable by the owner only.
// Never follows a link at the path (a symbolic link fails with the system's error), never blocks on
// a FIFO, and refuses, without changing it, a file that is not a regular file with one link owned
// by this process's user.
[[nodiscard]] std::expected<void, std::string> write_owner_only_file(const std::filesystem::path& path,
                                                                     std::span<const std::uint8_t> bytes);

// "<message> (os error N)" for an errno value.
[[nodiscard]] std::string os_error_text(int error);

}  // namespace tq::audio
