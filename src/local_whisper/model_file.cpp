#include "local_whisper/model_file.h"

#include <system_error>

#include "common/http_client.h"
#include "common/io_error.h"

namespace tq::local_whisper {

namespace {

// The path as UTF-8 for the page: the bytes of a POSIX path need not be UTF-8, and the status must
// stay valid text, so invalid sequences become U+FFFD.
std::string path_text(const std::filesystem::path& path) {
    return http::body_as_text(http::Response{0, path.string()});
}

}  // namespace

std::uint64_t file_size_or_zero(const std::filesystem::path& path) noexcept {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error) return 0;
    if (std::filesystem::is_directory(status)) return 0;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::uint64_t>(size);
}

std::expected<std::filesystem::path, std::string> local_model_path(const host::AppHandle& app) {
    const auto data_dir = app.app_data_dir();
    if (!data_dir || data_dir->empty()) return std::unexpected(std::string("unknown path"));
    std::filesystem::path folder = *data_dir / "models";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected(io_error_text(error));
    return folder / kModelFileName;
}

bool is_local_model_ready(const host::AppHandle& app) {
    const auto path = local_model_path(app);
    if (!path) return false;
    std::error_code error;
    const auto size = std::filesystem::file_size(*path, error);
    return !error && size == kModelBytes;
}

std::expected<ModelStatus, std::string> local_model_status(const host::AppHandle& app) {
    auto path = local_model_path(app);
    if (!path) return std::unexpected(std::move(path.error()));
    ModelStatus status;
    status.path = path_text(*path);
    status.bytes = file_size_or_zero(*path);
    status.downloaded = status.bytes == kModelBytes;
    return status;
}

}  // namespace tq::local_whisper
