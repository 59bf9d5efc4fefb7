#include "local_whisper/model_file.h"

#include <array>
#include <fstream>
#include <system_error>

#include "common/http_client.h"
#include "common/io_error.h"
#include "local_whisper/model_layout.h"

namespace tq::local_whisper {

namespace {

// The path as UTF-8 for the page: the bytes of a POSIX path need not be UTF-8, and the status must
// stay valid text, so invalid sequences become U+FFFD.
std::string path_text(const std::filesystem::path& path) {
    return http::body_as_text(http::Response{0, path.string()});
}

// The file opens with the ggml magic and the English base model's hyperparameters. A few dozen
// bytes: cheap enough for every readiness query, and enough to tell a damaged or foreign file of
// the right size (zeros, random bytes, another model) from the model.
bool has_model_header(const std::filesystem::path& path) {
    constexpr std::uint32_t kGgmlMagic = 0x67676d6c;
    const auto& expected = kBaseEnShape.hyperparameters;
    std::array<unsigned char, 4 * (1 + kBaseEnShape.hyperparameters.size())> bytes{};
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        return false;
    const auto word = [&](std::size_t index) {
        const unsigned char* b = bytes.data() + 4 * index;
        return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
               std::uint32_t{b[3]} << 24;
    };
    if (word(0) != kGgmlMagic) return false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (static_cast<std::int32_t>(word(i + 1)) != expected[i]) return false;
    }
    return true;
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
    return !error && size == kModelBytes && has_model_header(*path);
}

std::expected<ModelStatus, std::string> local_model_status(const host::AppHandle& app) {
    auto path = local_model_path(app);
    if (!path) return std::unexpected(std::move(path.error()));
    ModelStatus status;
    status.path = path_text(*path);
    status.bytes = file_size_or_zero(*path);
    status.downloaded = status.bytes == kModelBytes && has_model_header(*path);
    return status;
}

}  // namespace tq::local_whisper
