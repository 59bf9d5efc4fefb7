#pragma once
// The local model file: where it lives, when it counts as present, and the status the Control
// Center shows. The file counts as the model at exactly kModelBytes and with the model's header (the
// ggml magic and the English base model's hyperparameters); the rest of it is checked when it loads.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "host/app_handle.h"

namespace tq::local_whisper {

inline constexpr std::uint64_t kModelBytes = 147'964'211;
inline constexpr const char* kModelFileName = "ggml-base.en.bin";

struct ModelStatus {
    bool downloaded = false;  // bytes == expected_bytes, and the file starts with the model's header
    std::string path;         // the model path as UTF-8 (invalid parts as U+FFFD)
    std::uint64_t bytes = 0;  // size of whatever the path names; 0 when unreadable
    std::uint64_t expected_bytes = kModelBytes;

    friend bool operator==(const ModelStatus&, const ModelStatus&) = default;
};

// <app data>/models/ggml-base.en.bin; creates the models folder (and its parents) on each call.
// "unknown path" when the application data directory cannot be determined; the system's text when
// the folder cannot be created.
[[nodiscard]] std::expected<std::filesystem::path, std::string> local_model_path(const host::AppHandle& app);

// The path resolves and names a file of exactly kModelBytes with the model's header. Never fails.
[[nodiscard]] bool is_local_model_ready(const host::AppHandle& app);

[[nodiscard]] std::expected<ModelStatus, std::string> local_model_status(const host::AppHandle& app);

// The size of what the path names, 0 when its metadata cannot be read.
[[nodiscard]] std::uint64_t file_size_or_zero(const std::filesystem::path& path) noexcept;

}  // namespace tq::local_whisper
