/*
 * Wraps a pocketsphinx decoder that recognizes whole recordings against a JSGF grammar. open
 * checks that the grammar, the en-us acoustic model and the dictionary exist, then builds the
 * decoder settings and the decoder, returning an error that names what was missing or refused.
 * recognize converts interleaved 16-bit PCM of any rate and channel count to mono 16 kHz, then
 * decodes it as one utterance under a mutex, so callers on several threads share one decoder one
 * at a time.
 */
#include "fakes/speech_recognizer.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <filesystem>
#include <vector>

namespace tq::fakes {
namespace {

// Deleters that let unique_ptr release the pocketsphinx objects through their own free functions.
struct ConfigFree {
    void operator()(cmd_ln_t* config) const { cmd_ln_free_r(config); }
};
struct DecoderFree {
    void operator()(ps_decoder_t* decoder) const { ps_free(decoder); }
};

constexpr std::uint32_t kRate = 16000;

// Mono 16 kHz samples: the channels averaged, other rates linearly interpolated.
std::vector<int16> to_mono_16k(std::string_view pcm, std::uint32_t sample_rate, std::uint16_t channels) {
    // Integer division drops an odd last byte and any incomplete frame; for example, 10 bytes of
    // stereo give 2 frames.
    const std::size_t frames = pcm.size() / 2 / channels;
    std::vector<double> mono(frames);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        double sum = 0;
        for (std::size_t channel = 0; channel < channels; ++channel) {
            const std::size_t at = (frame * channels + channel) * 2;
            // Builds each sample from its bytes, low byte first, and the int16 cast restores the
            // sign; 0x00 0x80 gives -32768.
            sum += static_cast<std::int16_t>(static_cast<unsigned char>(pcm[at]) |
                                             static_cast<unsigned char>(pcm[at + 1]) << 8);
        }
        mono[frame] = sum / channels;
    }
    if (sample_rate == kRate || frames == 0) return {mono.begin(), mono.end()};
    // The output length scales with the rate; 48000 frames at 48 kHz give 16000.
    std::vector<int16> resampled(frames * kRate / sample_rate);
    for (std::size_t i = 0; i < resampled.size(); ++i) {
        // At 48 kHz, output i reads input 3i exactly, with weight 0. At 22050 Hz, output 1 sits at
        // 1.378, mixing 62% of input 1 with 38% of input 2.
        const double position = static_cast<double>(i) * sample_rate / kRate;
        const auto before = static_cast<std::size_t>(position);
        // Clamped so the last outputs never read past the final frame.
        const std::size_t after = std::min(before + 1, frames - 1);
        const double weight = position - static_cast<double>(before);
        resampled[i] = static_cast<int16>(mono[before] * (1 - weight) + mono[after] * weight);
    }
    return resampled;
}

}  // namespace

struct SpeechRecognizer::Decoder {
    std::unique_ptr<ps_decoder_t, DecoderFree> decoder;
};

SpeechRecognizer::SpeechRecognizer(std::unique_ptr<Decoder> decoder) : m_decoder(std::move(decoder)) {}
SpeechRecognizer::~SpeechRecognizer() = default;

std::expected<std::unique_ptr<SpeechRecognizer>, std::string> SpeechRecognizer::open(
    const std::string& grammar_path) {
    return open(grammar_path, TQ_POCKETSPHINX_MODEL_DIR);
}

std::expected<std::unique_ptr<SpeechRecognizer>, std::string> SpeechRecognizer::open(
    const std::string& grammar_path, const std::string& model_dir) {
    const std::filesystem::path model(model_dir);
    const std::string hmm = (model / "en-us").string();
    const std::string dict = (model / "cmudict-en-us.dict").string();
    for (const std::string& needed : {grammar_path, hmm, dict}) {
        if (!std::filesystem::exists(needed)) {
            return std::unexpected("speech recognition: " + needed +
                                   " is missing (the grammar, or the pocketsphinx-en-us package)");
        }
    }
    // pocketsphinx reports every step of loading on stderr; its failures reach us as null results.
    err_set_logfp(nullptr);
    std::unique_ptr<cmd_ln_t, ConfigFree> config(
        cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-dict", dict.c_str(), "-jsgf",
                    grammar_path.c_str(), "-samprate", "16000", nullptr));
    if (!config) return std::unexpected(std::string("speech recognition: the decoder settings were refused"));
    auto decoder = std::make_unique<Decoder>();
    decoder->decoder.reset(ps_init(config.get()));
    if (!decoder->decoder) {
        return std::unexpected("speech recognition: cannot load the grammar " + grammar_path +
                               " (a JSGF file whose words are all in the dictionary)");
    }
    return std::unique_ptr<SpeechRecognizer>(new SpeechRecognizer(std::move(decoder)));
}

std::expected<std::string, std::string> SpeechRecognizer::recognize(std::string_view pcm,
                                                                    std::uint32_t sample_rate,
                                                                    std::uint16_t channels) {
    if (sample_rate == 0 || channels == 0) {
        return std::unexpected(std::string("speech recognition: no sample rate or channel count"));
    }
    const std::vector<int16> samples = to_mono_16k(pcm, sample_rate, channels);
    // Conversion happens before the lock is taken; only the decoding is serialized.
    std::lock_guard lock(m_mutex);
    ps_decoder_t* decoder = m_decoder->decoder.get();
    if (ps_start_utt(decoder) < 0)
        return std::unexpected(std::string("speech recognition: cannot start an utterance"));
    // The whole recording is passed in one call, marked as a complete utterance.
    const bool processed = ps_process_raw(decoder, samples.data(), samples.size(), FALSE, TRUE) >= 0;
    // The utterance is ended even when processing failed, so the next recognize can start a new
    // one.
    ps_end_utt(decoder);
    if (!processed) return std::unexpected(std::string("speech recognition: the audio was refused"));
    int32 score = 0;
    const char* heard = ps_get_hyp(decoder, &score);
    // No hypothesis, meaning nothing in the grammar matched, becomes an empty transcript rather
    // than an error.
    return std::string(heard != nullptr ? heard : "");
}

}  // namespace tq::fakes
