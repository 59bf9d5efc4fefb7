#pragma once
// Fetches the local model file over HTTPS into "ggml-base.en.bin.part" beside the model, accepts it
// only at exactly kModelBytes and renames it into place, then empties the cached recognition context
// so that the next local transcription loads the new file.
//
// Blocking; runs on a worker thread (never on the command thread). One download runs at a time in
// the process: a second call while one runs is refused at once and touches no file. Every failure
// is a user-facing text; see download_model_from for which files a failure leaves behind.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "common/http_client.h"
#include "common/slot.h"
#include "host/app_handle.h"
#include "local_whisper/local_context.h"

namespace tq::local_whisper {

// Receives each progress percentage (0 to 100) on the downloading thread; it must not throw.
using ProgressFn = std::function<void(std::uint8_t percent)>;

inline constexpr const char* kModelPathOnHost = "/ravelmoor/whisper.cpp/resolve/main/ggml-base.en.bin";
inline constexpr const char* kDownloadAlreadyRunning = "A model download is already running";

// model_host() followed by kModelPathOnHost.
[[nodiscard]] std::string model_download_url();

// received * 100 / total (integer division, the product saturating), capped at 100. total >= 1.
[[nodiscard]] std::uint8_t progress_percent(std::uint64_t received, std::uint64_t total) noexcept;

// The client settings of a real download: no limit on the whole transfer, which may take as long as
// the connection needs, but one of 60 s on a transfer that delivers nothing, and one on a transfer
// that delivers fewer than 1,000 bytes in 60 s.
[[nodiscard]] http::ClientOptions default_download_options();

// Downloads from model_download_url() with default_download_options().
[[nodiscard]] std::expected<void, std::string> download_model(
    const host::AppHandle& app, Slot<std::shared_ptr<LocalContext>>& local_context,
    const ProgressFn& on_progress);

// download_model with the URL and the client's options given (tests point it at a loopback server).
//
// Progress: only 100 when the model is already there (no request is made); otherwise 0, each new
// percentage of kModelBytes as the body arrives, and 100 after the rename.
// Size: an answer that declares a Content-Length other than kModelBytes is refused before the
// partial file is made; a body is never written past kModelBytes (one without a declared length
// that runs on is ended there).
// Files: a stale partial file is deleted before the request; a failed stream or rename leaves the
// partial file; a failed write or close, a body of another size, or a transfer that stalls
// (nothing arrives for the options' stall limit, or too little within their low-speed window)
// deletes it; the model file is replaced only by a complete file of exactly kModelBytes. The cached
// context is emptied only on success (a poisoned slot is left alone).
[[nodiscard]] std::expected<void, std::string> download_model_from(
    const host::AppHandle& app, Slot<std::shared_ptr<LocalContext>>& local_context,
    const ProgressFn& on_progress, const std::string& url, http::ClientOptions options);

}  // namespace tq::local_whisper
