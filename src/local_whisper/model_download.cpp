#include "local_whisper/model_download.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/build_settings.h"
#include "common/io_error.h"
#include "local_whisper/model_file.h"

namespace tq::local_whisper {

namespace {

// Set while a download runs anywhere in the process: two downloads would write one partial file.
std::atomic_flag g_download_running;

// Holds the process-wide download flag for one call, when it was free.
class DownloadClaim {
public:
    DownloadClaim() : m_held(!g_download_running.test_and_set(std::memory_order_acquire)) {}
    ~DownloadClaim() {
        if (m_held) g_download_running.clear(std::memory_order_release);
    }
    DownloadClaim(const DownloadClaim&) = delete;
    DownloadClaim& operator=(const DownloadClaim&) = delete;
    [[nodiscard]] bool held() const noexcept { return m_held; }

private:
    bool m_held;
};

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The system's text for the error the last C library call left in errno.
std::string last_io_error_text() {
    const int code = errno != 0 ? errno : EIO;
    return io_error_text(std::error_code(code, std::system_category()));
}

void report(const ProgressFn& on_progress, std::uint8_t percent) noexcept {
    if (!on_progress) return;
    try {
        on_progress(percent);
    } catch (...) {
        // Progress is a courtesy to the page; the download goes on without it.
    }
}

// Drops the slot's reference to the cached context. The context itself is released after the lock,
// so a last reference never frees a whole model while the slot is held.
void clear_cached_context(Slot<std::shared_ptr<LocalContext>>& local_context) {
    std::shared_ptr<LocalContext> dropped;
    auto guard = local_context.lock();
    if (guard.poisoned()) return;
    dropped = std::exchange(*guard, nullptr);
}

// The working state of one transfer, reached from the stream handlers.
struct Transfer {
    std::filesystem::path partial;
    std::uint64_t received = 0;  // never more than kModelBytes
    std::uint8_t last_sent = 0;
    FilePtr file;
    std::optional<std::string> failure;  // why a handler stopped the transfer
};

}  // namespace

std::string model_download_url() { return std::string(model_host()) + kModelPathOnHost; }

std::uint8_t progress_percent(std::uint64_t received, std::uint64_t total) noexcept {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t scaled = received > kMax / 100 ? kMax : received * 100;
    return static_cast<std::uint8_t>(
        std::min<std::uint64_t>(scaled / std::max<std::uint64_t>(total, 1), 100));
}

http::ClientOptions default_download_options() {
    http::ClientOptions options;
    options.total_timeout = std::chrono::milliseconds::zero();
    // A host that goes silent would otherwise hold the download, and with it every later one, forever.
    options.stall_timeout = std::chrono::seconds(60);
    // Nor may one that sends a byte now and then, which the stall limit alone would let through.
    options.low_speed_bytes = 1000;
    options.low_speed_window = std::chrono::seconds(60);
    options.extra_ca_pem = test_ca_pem();
    return options;
}

std::expected<void, std::string> download_model(const host::AppHandle& app,
                                                Slot<std::shared_ptr<LocalContext>>& local_context,
                                                const ProgressFn& on_progress) {
    return download_model_from(app, local_context, on_progress, model_download_url(),
                               default_download_options());
}

std::expected<void, std::string> download_model_from(const host::AppHandle& app,
                                                     Slot<std::shared_ptr<LocalContext>>& local_context,
                                                     const ProgressFn& on_progress, const std::string& url,
                                                     http::ClientOptions options) {
    DownloadClaim claim;
    if (!claim.held()) return std::unexpected(std::string(kDownloadAlreadyRunning));

    auto model_path = local_model_path(app);
    if (!model_path) return std::unexpected(std::move(model_path.error()));

    if (is_local_model_ready(app)) {
        report(on_progress, 100);
        clear_cached_context(local_context);
        return {};
    }
    report(on_progress, 0);

    Transfer transfer;
    transfer.partial = *model_path;
    transfer.partial.replace_extension(".bin.part");
    std::error_code ignored;
    std::filesystem::remove(transfer.partial, ignored);  // left by an earlier attempt, if any

    auto client = http::HttpClient::create(std::move(options));
    if (!client) return std::unexpected("Model download failed: " + client.error());

    http::StreamHandlers handlers;
    handlers.on_response = [&transfer](long status, std::optional<std::uint64_t> content_length) {
        if (status < 200 || status > 299) {
            transfer.failure = "Model download failed with status " + std::to_string(status) + " " +
                               std::string(http::reason_phrase(status));
            return false;
        }
        // Refused before anything is written: a host that announces another size does not send the
        // model, and a large one would only fill the disk.
        if (content_length && *content_length != kModelBytes) {
            transfer.failure = "Model download failed: the host announced " + std::to_string(*content_length) +
                               " bytes, expected " + std::to_string(kModelBytes);
            return false;
        }
        transfer.file.reset(std::fopen(transfer.partial.c_str(), "wb"));
        if (!transfer.file) {
            transfer.failure = last_io_error_text();
            return false;
        }
        return true;
    };
    handlers.on_data = [&transfer, &on_progress](std::string_view piece) {
        // Without a declared length only the model's size bounds the body; no byte past it is written.
        if (piece.size() > kModelBytes - transfer.received) {
            transfer.failure = "Model download failed: the host sent more than " + std::to_string(kModelBytes) +
                               " bytes";
            return false;
        }
        errno = 0;
        if (std::fwrite(piece.data(), 1, piece.size(), transfer.file.get()) != piece.size()) {
            transfer.failure = last_io_error_text();
            return false;
        }
        transfer.received += piece.size();
        const std::uint8_t percent = progress_percent(transfer.received, kModelBytes);
        if (percent != transfer.last_sent) {
            transfer.last_sent = percent;
            report(on_progress, percent);
        }
        return true;
    };

    auto streamed = client->get_streamed(url, handlers);
    if (!streamed && streamed.error().where == http::StreamFailure::Stalled) {
        transfer.file.reset();
        std::filesystem::remove(transfer.partial, ignored);
        return std::unexpected("Model download failed: " + streamed.error().text +
                               ". Check your connection and try again.");
    }
    if (!streamed) {
        transfer.file.reset();  // the partial file stays, closed, for the next attempt to delete
        const bool before_answer = streamed.error().where == http::StreamFailure::Request;
        return std::unexpected((before_answer ? "Model download failed: " : "Download stream error: ") +
                               streamed.error().text);
    }
    if (transfer.failure) {
        // A write that failed (most often a full disk) or a body longer than the model: the partial
        // file would only keep the room it took, since no download resumes from it. Without an
        // answer of 2xx, or with a length refused, there is none.
        transfer.file.reset();
        std::filesystem::remove(transfer.partial, ignored);
        return std::unexpected(std::move(*transfer.failure));
    }

    if (!transfer.file)
        return std::unexpected(std::string("Model download failed: no answer from the model host"));
    // Buffered bytes reach the file only here, so a failing close is a failed write.
    errno = 0;
    if (std::fclose(transfer.file.release()) != 0) {
        std::string failure = last_io_error_text();
        std::filesystem::remove(transfer.partial, ignored);
        return std::unexpected(std::move(failure));
    }

    const std::uint64_t size = file_size_or_zero(transfer.partial);
    if (size != kModelBytes) {
        std::filesystem::remove(transfer.partial, ignored);
        return std::unexpected("Downloaded model size mismatch: got " + std::to_string(size) +
                               " bytes, expected " + std::to_string(kModelBytes));
    }
    if (std::filesystem::exists(*model_path, ignored)) std::filesystem::remove(*model_path, ignored);
    std::error_code renamed;
    std::filesystem::rename(transfer.partial, *model_path, renamed);
    if (renamed) return std::unexpected(io_error_text(renamed));
    report(on_progress, 100);

    clear_cached_context(local_context);
    return {};
}

}  // namespace tq::local_whisper
