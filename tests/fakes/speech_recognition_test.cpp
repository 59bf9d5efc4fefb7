// The stand-ins' speech recognition on espeak-ng speech of the demonstration's phrases: the
// recogniser on its own, at the program's 16 kHz mono and at the microphone's 48 kHz stereo, and the
// stand-in process started with --recognize, through the program's batch and streaming engines.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "common/build_settings.h"
#include "fakes/speech_recognizer.h"
#include "lib/batch_engine.h"
#include "support/relay_session.h"
#include "support/temp_dir.h"
#include "support/vendor_service_process.h"

namespace tq {
namespace {

using testing::VendorServiceProcess;

constexpr const char* kGreeting = "hello world";
constexpr const char* kPangram = "the quick brown fox jumps over the lazy dog";

// `words` spoken by espeak-ng as raw signed 16-bit samples at `rate` with `channels`, between half
// a second of silence on each side as a recording has; empty when espeak-ng or sox failed.
std::vector<std::uint8_t> speech(const testing::TempDir& dir, const std::string& words, int rate,
                                 int channels) {
    const auto spoken = dir.path() / "spoken.wav";
    const auto raw = dir.path() / "speech.raw";
    const std::string make = "espeak-ng -v en-us -s 140 -w '" + spoken.string() + "' '" + words +
                             "' && sox '" + spoken.string() + "' -r " + std::to_string(rate) + " -c " +
                             std::to_string(channels) + " -b 16 -e signed-integer -t raw '" + raw.string() +
                             "' pad 0.5 0.5";
    if (std::system(make.c_str()) != 0) return {};
    std::ifstream file(raw, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string_view bytes_of(const std::vector<std::uint8_t>& pcm) {
    return {reinterpret_cast<const char*>(pcm.data()), pcm.size()};
}

TEST(SpeechRecognizer, HearsThePhrasesOfItsGrammar) {
    const testing::TempDir dir("tq-speech");
    auto recognizer = fakes::SpeechRecognizer::open(TQ_DEMO_GRAMMAR);
    ASSERT_TRUE(recognizer) << recognizer.error();
    struct Case {
        const char* words;
        int rate;
        int channels;
    };
    for (const Case& spoken :
         {Case{kGreeting, 16000, 1}, Case{kPangram, 16000, 1}, Case{kPangram, 48000, 2}}) {
        const auto pcm = speech(dir, spoken.words, spoken.rate, spoken.channels);
        ASSERT_FALSE(pcm.empty()) << "espeak-ng or sox failed";
        const auto heard = (*recognizer)
                               ->recognize(bytes_of(pcm), static_cast<std::uint32_t>(spoken.rate),
                                           static_cast<std::uint16_t>(spoken.channels));
        ASSERT_TRUE(heard) << heard.error();
        EXPECT_EQ(*heard, spoken.words) << spoken.rate << " Hz, " << spoken.channels << " channels";
    }
}

TEST(SpeechRecognizer, AMissingGrammarOrModelIsRefusedWithItsPath) {
    const auto no_grammar = fakes::SpeechRecognizer::open("/nonexistent/phrases.gram");
    ASSERT_FALSE(no_grammar);
    EXPECT_NE(no_grammar.error().find("/nonexistent/phrases.gram is missing"), std::string::npos)
        << no_grammar.error();
    const auto no_model = fakes::SpeechRecognizer::open(TQ_DEMO_GRAMMAR, "/nonexistent/model");
    ASSERT_FALSE(no_model);
    EXPECT_NE(no_model.error().find("pocketsphinx-en-us"), std::string::npos) << no_model.error();
}

// The stand-in answers what was said, through both engines; silence is still "".
TEST(RecognizingVendorService, TheBatchAndTheRelayAnswerWhatWasSaid) {
    const testing::TempDir dir("tq-speech");
    const auto greeting = speech(dir, kGreeting, 16000, 1);
    const auto pangram = speech(dir, kPangram, 16000, 1);
    ASSERT_FALSE(greeting.empty() || pangram.empty()) << "espeak-ng or sox failed";
    VendorServiceProcess service({"--recognize", TQ_DEMO_GRAMMAR});
    const auto token = VendorServiceProcess::access_token();

    const auto uploaded =
        transcribe_batch(greeting, 16000, 1, "en", token, std::nullopt,
                         {service.api_base(), std::chrono::seconds(20), read_ca_file(service.cert_path())});
    ASSERT_TRUE(uploaded) << uploaded.error();
    EXPECT_EQ(*uploaded, kGreeting);

    testing::FakeAppHandle app;
    const std::string host = service.api_base().substr(std::string("https://").size());
    const streaming_stt::RelayEndpoint relay{"wss://" + host + "/transcribe/stream",
                                             read_ca_file(service.cert_path())};
    const auto [streamed, streamed_text] = testing::stream_through_relay(app, relay, pangram, token);
    ASSERT_TRUE(streamed) << streamed.error();
    EXPECT_EQ(streamed_text, kPangram);

    const auto [silent, silent_text] =
        testing::stream_through_relay(app, relay, VendorServiceProcess::pcm(false), token);
    ASSERT_TRUE(silent) << silent.error();
    EXPECT_EQ(silent_text, std::nullopt);
}

}  // namespace
}  // namespace tq
