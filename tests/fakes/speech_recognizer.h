#pragma once
// Real speech recognition for the stand-ins: pocketsphinx with its US English model, held to a
// small JSGF grammar of the phrases a demonstration or a test says, which it then hears reliably
// (espeak-ng's voice as well as a person's). Without a grammar phrase in the audio it still answers
// the nearest phrase: the grammar is all it knows.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tq::fakes {

class SpeechRecognizer {
public:
    // The grammar (a JSGF file) over the acoustic model and dictionary of pocketsphinx-en-us in
    // `model_dir` (the build's TQ_POCKETSPHINX_MODEL_DIR by default). Refused with why.
    static std::expected<std::unique_ptr<SpeechRecognizer>, std::string> open(
        const std::string& grammar_path);
    static std::expected<std::unique_ptr<SpeechRecognizer>, std::string> open(const std::string& grammar_path,
                                                                              const std::string& model_dir);
    ~SpeechRecognizer();
    SpeechRecognizer(const SpeechRecognizer&) = delete;
    SpeechRecognizer& operator=(const SpeechRecognizer&) = delete;

    // Signed 16-bit little-endian samples, `channels` interleaved, at `sample_rate` (mixed to mono
    // and brought to 16 kHz first): the words heard, in lower case, or "" when it heard none.
    // One recording at a time; callers on other threads wait.
    std::expected<std::string, std::string> recognize(std::string_view pcm, std::uint32_t sample_rate,
                                                      std::uint16_t channels);

private:
    struct Decoder;
    explicit SpeechRecognizer(std::unique_ptr<Decoder> decoder);

    std::mutex m_mutex;
    std::unique_ptr<Decoder> m_decoder;
};

}  // namespace tq::fakes
