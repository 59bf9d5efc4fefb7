/*
 * Returns the build settings as views of compiled-in constants, and reads the test certificate
 * file on each request, so a file written after startup is still seen.
 */
#include "common/build_settings.h"

#include <fstream>
#include <sstream>

namespace tq {

std::string_view vendor_api_base() noexcept { return TQ_VENDOR_API_BASE; }

std::string_view model_host() noexcept { return TQ_MODEL_HOST; }

std::string_view dev_server_url() noexcept { return TQ_DEV_SERVER_URL; }

std::string_view test_ca_file() noexcept { return TQ_TEST_CA_FILE; }

std::optional<std::chrono::milliseconds> test_batch_timeout() noexcept {
    constexpr long long kMilliseconds = TQ_TEST_BATCH_TIMEOUT_MS;
    // Chosen at compile time: a setting of 0 or below takes the nullopt path, meaning no test
    // limit.
    if constexpr (kMilliseconds > 0) return std::chrono::milliseconds{kMilliseconds};
    return std::nullopt;
}

std::optional<std::string> test_ca_pem() { return read_ca_file(test_ca_file()); }

std::optional<std::string> read_ca_file(std::string_view path) {
    if (path.empty()) return std::nullopt;
    std::ifstream file{std::string(path), std::ios::binary};
    if (!file) return std::nullopt;
    std::ostringstream text;
    if (!(text << file.rdbuf())) return std::nullopt;  // empty, or not readable (a folder)
    return std::move(text).str();
}

}  // namespace tq
