#pragma once
// The local recognition engine: the cached model context, the warm-up, and the transcription of a
// finished recording (16-bit signed little-endian PCM, mono, 16 kHz) with whisper.cpp.
//
// A transcription runs fixed guards, takes the cached context (loading the model when the slot is
// empty), then tries the four decoding passes of kDecodePasses in order and returns the text of
// the first pass that yields any. The slot's mutex is held only to read or replace the slot, never
// while loading or decoding; any number of threads may transcribe at once, sharing one context.
// Failures are the user-facing texts; exceptions thrown inside whisper.cpp become failures too.
// Diagnostic lines ("[TQ] ...") go to standard error.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/slot.h"
#include "host/app_handle.h"
#include "local_whisper/local_context.h"

namespace tq::local_whisper {

using LocalContextSlot = Slot<std::shared_ptr<LocalContext>>;

struct DecodePass {
    float temperature;
    bool single_segment;
    std::int32_t best_of;
};

// Tried in this order; the first pass with text ends the transcription.
inline constexpr std::array<DecodePass, 4> kDecodePasses = {{
    {0.0f, true, 1},
    {0.0f, false, 1},
    {0.0f, false, 3},
    {0.2f, false, 1},
}};

// Where the input of a transcription that gave no text is kept for diagnosis (owner-only).
inline constexpr const char* kFailedLocalDumpPath = "/tmp/tq_failed_local.pcm";

// The slot's context, or the model loaded from `model_path` (which must be exactly kModelBytes
// long) and stored in the slot. A poisoned slot is neither read nor written: the model is loaded
// for this caller alone.
[[nodiscard]] std::expected<std::shared_ptr<LocalContext>, std::string> cached_local_context(
    LocalContextSlot& slot, const std::filesystem::path& model_path);

// Loads the model into the slot ahead of the first dictation; does nothing when the model is not
// downloaded.
[[nodiscard]] std::expected<void, std::string> warm_local_context(LocalContextSlot& slot,
                                                                  const host::AppHandle& app);

[[nodiscard]] std::expected<std::string, std::string> transcribe_pcm_local(
    LocalContextSlot& slot, const std::filesystem::path& model_path, std::span<const std::uint8_t> pcm,
    const std::optional<std::string>& language);

// transcribe_pcm_local with the model path of the application data directory.
[[nodiscard]] std::expected<std::string, std::string> transcribe_with_cached_model(
    const host::AppHandle& app, LocalContextSlot& slot, std::span<const std::uint8_t> pcm,
    const std::optional<std::string>& language);

// --- the two halves of transcribe_pcm_local --------------------------------------------------------

// The samples as whisper.cpp takes them, peak-normalised, with the figures the log lines show.
struct PreparedAudio {
    std::vector<float> samples;
    double duration_seconds = 0.0;
    float rms = 0.0f;
};

// The guards before the model is touched, in order: byte count, samples, duration, loudness,
// language.
[[nodiscard]] std::expected<PreparedAudio, std::string> prepare_local_audio(
    std::span<const std::uint8_t> pcm, const std::optional<std::string>& language);

// The decoding passes over prepared audio. When none yields text, `pcm` (the input exactly as
// received) is written to `dump_path`, owner-only and without following a link placed there.
[[nodiscard]] std::expected<std::string, std::string> decode_local_audio(
    const LocalContext& context, const PreparedAudio& audio, std::span<const std::uint8_t> pcm,
    const std::filesystem::path& dump_path = kFailedLocalDumpPath);

// The pieces of text joined as the passes join segment texts: empty pieces skipped, the rest
// trimmed and separated by one blank unless the text so far already ends with one; the whole trimmed.
[[nodiscard]] std::string join_segment_texts(const std::vector<std::string>& pieces);

}  // namespace tq::local_whisper
