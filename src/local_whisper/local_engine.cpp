/*
 * Turns little-endian 16-bit PCM into English text with a cached whisper.cpp model.
 * transcribe_with_cached_model resolves the model path, and transcribe_pcm_local checks and
 * normalises the audio through prepare_local_audio. cached_local_context then supplies a shared
 * LocalContext, and decode_local_audio runs the passes of kDecodePasses in order until one yields
 * text. The loaded context lives in a LocalContextSlot shared between calls, which
 * warm_local_context can fill ahead of time. Failures come back as user-facing text, and successes
 * and empty results are also logged to standard error.
 */
#include "local_whisper/local_engine.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string_view>
#include <thread>
#include <utility>

#include "audio/pcm_dump.h"
#include "common/processors.h"
#include "common/unicode_text.h"
#include "common/utf8.h"
#include "local_whisper/model_file.h"
#include "whisper.h"

namespace tq::local_whisper {
namespace {

constexpr const char* kModelMissing = "Local model file is missing or invalid";
constexpr const char* kStateFailed = "Failed to create a new whisper context.";
constexpr const char* kNothingTranscribed =
    "Speed mode could not transcribe your speech — speak clearly in English for at least 1 second";

// Durations assume 16000 samples per second, so the shortest accepted recording is 4000 samples,
// exactly 0.25 s.
constexpr double kSampleRate = 16000.0;
constexpr double kMinSeconds = 0.25;
constexpr float kMinPeak = 0.000001f;
constexpr float kTargetPeak = 0.95f;
constexpr float kMinRms = 0.0005f;
constexpr std::size_t kLoggedTextChars = 60;

// The value with `digits` decimals, rounded as printf rounds.
std::string fixed(double value, int digits) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
    return ec == std::errc() ? std::string(buffer, end) : std::string("?");
}

// The shortest text that reads back as the same float: 0 and 0.2.
std::string shortest(float value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string("?");
}

void log_line(const std::string& line) {
    const std::string text = line + "\n";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

// The logical processors this process may use (a container or an affinity mask may give it fewer
// than the machine has: more decoding threads than that spin against each other).
int decoding_threads() { return static_cast<int>(available_processors()); }

// Lets each run_pass own its decoding state through StatePtr, so the state is freed on every
// return path, including the exception paths.
struct StateDeleter {
    void operator()(whisper_state* state) const { whisper_free_state(state); }
};
using StatePtr = std::unique_ptr<whisper_state, StateDeleter>;

whisper_full_params pass_params(const DecodePass& pass) {
    // Every pass fixes English and turns off earlier-text context and timestamps; only best_of,
    // single_segment and temperature come from the DecodePass.
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.greedy.best_of = pass.best_of;
    params.language = "en";
    params.n_threads = decoding_threads();
    params.no_context = true;
    params.no_timestamps = true;
    params.single_segment = pass.single_segment;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.temperature = pass.temperature;
    params.entropy_thold = 2.8f;
    params.logprob_thold = -1.0f;
    params.no_speech_thold = 0.2f;
    return params;
}

// whisper_full_with_state's return codes (1.9.1).
std::string decoding_error_text(int code) {
    std::string_view what;
    // Codes not listed, including -1, fall to the default text; the numeric code is appended in
    // every case.
    switch (code) {
        case -2:
            what = "could not compute the log-mel spectrogram";
            break;
        case -3:
            what = "could not detect the language";
            break;
        case -4:
            what = "too many decoders requested";
            break;
        case -5:
            what = "the audio context is larger than the model allows";
            break;
        case -6:
            what = "the encoder failed";
            break;
        case -7:
            what = "could not allocate the decoder's cache";
            break;
        case -8:
        case -9:
            what = "the decoder failed";
            break;
        default:
            what = "whisper.cpp failed";
            break;
    }
    return std::string(what) + " (whisper.cpp error " + std::to_string(code) + ")";
}

// The first `count` characters of valid UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t count) {
    // Counts code points by skipping continuation bytes: for "né" with count 1 it stops at byte 1,
    // giving "n", and with count 2 it steps over both bytes of é, giving the whole text.
    std::size_t i = 0;
    for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return text.substr(0, i);
}

// One decoding pass: its text (possibly empty) or the failure that ends the transcription.
std::expected<std::string, std::string> run_pass(whisper_context* context, const DecodePass& pass,
                                                 const std::vector<float>& samples) {
    // A fresh state for each pass, so passes share nothing but the read-only context; an exception
    // from whisper_init_state is swallowed and leaves state null, which reports as kStateFailed.
    StatePtr state;
    try {
        state.reset(whisper_init_state(context));
    } catch (...) {
    }
    if (!state) return std::unexpected(kStateFailed);

    try {
        const int code = whisper_full_with_state(context, state.get(), pass_params(pass), samples.data(),
                                                 static_cast<int>(samples.size()));
        if (code != 0) return std::unexpected("Local transcription failed: " + decoding_error_text(code));

        // A negative segment count reserves nothing and skips the loop, which yields empty text.
        const int segments = whisper_full_n_segments_from_state(state.get());
        std::vector<std::string> pieces;
        pieces.reserve(static_cast<std::size_t>(std::max(segments, 0)));
        for (int i = 0; i < segments; ++i) {
            const char* text = whisper_full_get_segment_text_from_state(state.get(), i);
            // A missing or invalid segment fails the whole pass instead of being skipped.
            if (text == nullptr)
                return std::unexpected("The text of segment " + std::to_string(i) + " is missing");
            if (!is_valid_utf8(text)) {
                return std::unexpected("The text of segment " + std::to_string(i) + " is not valid UTF-8");
            }
            pieces.emplace_back(text);
        }
        return join_segment_texts(pieces);
    } catch (const std::exception& e) {
        return std::unexpected(std::string("Local transcription failed: ") + e.what());
    } catch (...) {
        return std::unexpected(std::string("Local transcription failed: unknown error inside whisper.cpp"));
    }
}

}  // namespace

// Empty pieces are skipped, a space goes between pieces unless one is already there, and each
// piece is trimmed: [" Hello", "", "world. "] becomes "Hello world.".
std::string join_segment_texts(const std::vector<std::string>& pieces) {
    std::string joined;
    for (const std::string& piece : pieces) {
        if (piece.empty()) continue;
        if (!joined.empty() && !joined.ends_with(' ')) joined += ' ';
        joined += trim_unicode_whitespace(piece);
    }
    // The final trim removes a trailing space left when the last non-empty piece was white space
    // only.
    return std::string(trim_unicode_whitespace(joined));
}

std::expected<std::shared_ptr<LocalContext>, std::string> cached_local_context(
    LocalContextSlot& slot, const std::filesystem::path& model_path) {
    // The size is checked on every call before the cache is looked at, so a deleted or resized
    // model file fails even while a context is cached.
    std::error_code error;
    const auto size = std::filesystem::file_size(model_path, error);
    if (error || size != kModelBytes) return std::unexpected(kModelMissing);

    {
        auto guard = slot.lock();
        // A poisoned slot counts as empty, so the model is loaded again.
        if (!guard.poisoned() && *guard != nullptr) return *guard;
    }

    // Loaded with no lock held, so two callers racing here can both load; the later store wins,
    // and each caller still gets a working context.
    auto loaded = LocalContext::load(model_path);
    if (!loaded) return std::unexpected("Failed to load local model: " + loaded.error());

    std::shared_ptr<LocalContext> displaced;  // a context loaded meanwhile is freed after the lock
    {
        auto guard = slot.lock();
        // With a poisoned slot the new context is returned to the caller but not cached.
        if (!guard.poisoned()) displaced = std::exchange(*guard, *loaded);
    }
    return std::move(*loaded);
}

std::expected<void, std::string> warm_local_context(LocalContextSlot& slot, const host::AppHandle& app) {
    // Having no model ready is not an error; warming then does nothing.
    if (!is_local_model_ready(app)) return {};
    auto path = local_model_path(app);
    if (!path) return std::unexpected(std::move(path.error()));
    auto context = cached_local_context(slot, *path);
    if (!context) return std::unexpected(std::move(context.error()));
    return {};
}

std::expected<PreparedAudio, std::string> prepare_local_audio(std::span<const std::uint8_t> pcm,
                                                              const std::optional<std::string>& language) {
    // Two bytes per sample, so an odd length cannot be 16-bit PCM.
    if (pcm.size() % 2 != 0) return std::unexpected("Invalid PCM payload length");

    PreparedAudio audio;
    audio.samples.resize(pcm.size() / 2);
    float peak = 0.0f;
    for (std::size_t i = 0; i < audio.samples.size(); ++i) {
        // Low byte first: the bytes 00 80 give -32768, which becomes -1.0.
        const auto value = static_cast<std::int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
        audio.samples[i] = static_cast<float>(value) / 32768.0f;
        peak = std::max(peak, std::fabs(audio.samples[i]));
    }
    // Scales the loudest sample to kTargetPeak: a peak of 0.1 gets a gain of 9.5, while a peak
    // below kMinPeak, such as all-zero audio, is left as it is.
    if (peak >= kMinPeak) {
        const float gain = kTargetPeak / peak;
        for (float& sample : audio.samples) sample = std::clamp(sample * gain, -1.0f, 1.0f);
    }

    // Checked after normalising, which does nothing to an empty buffer.
    if (audio.samples.empty()) return std::unexpected("No audio samples to transcribe");

    audio.duration_seconds = static_cast<double>(audio.samples.size()) / kSampleRate;
    // 4000 samples give exactly 0.25 s and pass; 3999 samples are rejected and reported as "0.2s".
    if (audio.duration_seconds < kMinSeconds) {
        return std::unexpected("Recording too short (" + fixed(audio.duration_seconds, 1) +
                               "s) — hold the hotkey longer and speak clearly");
    }

    // The RMS is taken after normalisation, so kMinRms judges the level relative to the peak
    // rather than the raw input level; all-zero audio keeps an RMS of 0 and is rejected.
    float sum_of_squares = 0.0f;
    for (float sample : audio.samples) sum_of_squares += sample * sample;
    audio.rms = std::sqrt(sum_of_squares / static_cast<float>(audio.samples.size()));
    if (audio.rms < kMinRms) {
        return std::unexpected(
            "No speech detected — check Settings → Audio input device and speak while recording");
    }

    // After trimming, only a blank value, "en" or "auto" is accepted, compared case-sensitively;
    // the audio checks run first, so a too-short recording is reported as such whatever the
    // language.
    if (language) {
        const std::string_view trimmed = trim_unicode_whitespace(*language);
        if (!trimmed.empty() && trimmed != "en" && trimmed != "auto") {
            return std::unexpected(
                "Speed mode uses an English-only model (ggml-base.en). Switch Language to English or turn "
                "off "
                "Speed mode (current: " +
                std::string(trimmed) + ").");
        }
    }
    // whisper.cpp counts samples in an int.
    if (audio.samples.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::unexpected("Local transcription failed: the recording is too long");
    }
    return audio;
}

std::expected<std::string, std::string> decode_local_audio(const LocalContext& context,
                                                           const PreparedAudio& audio,
                                                           std::span<const std::uint8_t> pcm,
                                                           const std::filesystem::path& dump_path) {
    // The first non-empty text ends the loop, and a failed pass ends the whole transcription
    // without trying the remaining passes.
    for (const DecodePass& pass : kDecodePasses) {
        auto text = run_pass(context.get(), pass, audio.samples);
        if (!text) return std::unexpected(std::move(text.error()));
        if (!text->empty()) {
            // Logs the settings of the successful pass and only the first kLoggedTextChars
            // characters of its text.
            log_line("[TQ] Local transcription OK (" + fixed(audio.duration_seconds, 1) + "s audio, rms=" +
                     fixed(audio.rms, 4) + ", pass single=" + (pass.single_segment ? "true" : "false") +
                     " temp=" + shortest(pass.temperature) +
                     "): " + std::string(first_chars(*text, kLoggedTextChars)));
            return std::move(*text);
        }
    }
    // Reached only when every pass succeeded but returned empty text.
    log_line("[TQ] Local transcription empty (" + fixed(audio.duration_seconds, 1) +
             "s audio, rms=" + fixed(audio.rms, 4) + ", bytes=" + std::to_string(pcm.size()) + ")");
    // For diagnosis only: a failure to keep the dump changes nothing for the user.
    (void)audio::write_owner_only_file(dump_path, pcm);
    return std::unexpected(kNothingTranscribed);
}

std::expected<std::string, std::string> transcribe_pcm_local(LocalContextSlot& slot,
                                                             const std::filesystem::path& model_path,
                                                             std::span<const std::uint8_t> pcm,
                                                             const std::optional<std::string>& language) {
    // The audio is checked before the model is looked up or loaded, so a bad recording fails
    // without touching the model file.
    auto audio = prepare_local_audio(pcm, language);
    if (!audio) return std::unexpected(std::move(audio.error()));
    auto context = cached_local_context(slot, model_path);
    if (!context) return std::unexpected(std::move(context.error()));
    return decode_local_audio(**context, *audio, pcm);
}

std::expected<std::string, std::string> transcribe_with_cached_model(
    const host::AppHandle& app, LocalContextSlot& slot, std::span<const std::uint8_t> pcm,
    const std::optional<std::string>& language) {
    // A path lookup failure is returned before any check of the audio.
    auto path = local_model_path(app);
    if (!path) return std::unexpected(std::move(path.error()));
    return transcribe_pcm_local(slot, *path, pcm, language);
}

}  // namespace tq::local_whisper
