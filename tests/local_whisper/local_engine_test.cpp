// The local engine: the guards before the model, segment joining, the cached context, and
// decoding with whisper.cpp's weightless test model and with the full-size synthetic model.

#include "local_whisper/local_engine.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "lib/fake_app_handle.h"
#include "local_whisper/model_file.h"
#include "support/memory_limit.h"
#include "support/model_dir.h"
#include "support/poison_slot.h"

namespace tq::local_whisper {
namespace {

namespace fs = std::filesystem;
using testing::FakeAppHandle;
using testing::MemoryLimit;
using testing::ModelDir;

// Loading the base model and decoding needs well under this; a file that makes whisper.cpp reach
// for gigabytes fails instead.
constexpr std::uint64_t kAddressSpaceCap = 6ull << 30;

// 3,999 samples at 16 kHz are just under 0.25 s, printed with one decimal as 0.2s.
constexpr const char* kTooShort03 = "Recording too short (0.2s) — hold the hotkey longer and speak clearly";
constexpr const char* kNoSpeech =
    "No speech detected — check Settings → Audio input device and speak while recording";
constexpr const char* kModelMissing = "Local model file is missing or invalid";
constexpr const char* kNothing =
    "Speed mode could not transcribe your speech — speak clearly in English for at least 1 second";

// 16-bit little-endian PCM of a voiced-sounding signal: a 150 Hz fundamental with harmonics whose
// loudness swells like syllables, peaking at `peak` of full scale.
std::vector<std::uint8_t> voiced_pcm(std::size_t samples, double peak = 0.8) {
    // Two passes: the signal is built first and then divided by its largest magnitude, so the
    // output peak lands exactly on peak times full scale.
    std::vector<double> signal(samples);
    double largest = 0.0;
    for (std::size_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        double value = 0.0;
        // Eight harmonics of 150 Hz, each at 1/h of the fundamental's amplitude.
        for (int h = 1; h <= 8; ++h) value += std::sin(2.0 * std::numbers::pi * 150.0 * h * t) / h;
        // A 3 Hz envelope swinging between 0.2 and 1.0 makes the loudness rise and fall.
        value *= 0.6 + 0.4 * std::sin(2.0 * std::numbers::pi * 3.0 * t);
        signal[i] = value;
        largest = std::max(largest, std::fabs(value));
    }
    std::vector<std::uint8_t> pcm;
    pcm.reserve(samples * 2);
    for (double value : signal) {
        const auto sample = static_cast<std::int16_t>(std::lround(value / largest * peak * 32767.0));
        // The low byte is written first, which makes the output little-endian.
        pcm.push_back(static_cast<std::uint8_t>(sample & 0xff));
        pcm.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xff));
    }
    return pcm;
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// --- guards -------------------------------------------------------------------------------------

TEST(LocalEngineGuards, RunInOrderBeforeTheModelIsTouched) {
    const std::string wrong_language =
        "Speed mode uses an English-only model (ggml-base.en). Switch Language to English or turn off Speed "
        "mode (current: ";
    struct Case {
        const char* name;
        std::vector<std::uint8_t> pcm;
        std::optional<std::string> language;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"odd byte count", {1, 2, 3}, std::nullopt, "Invalid PCM payload length"},
        {"odd and wrong language", {1}, "fr", "Invalid PCM payload length"},
        {"empty", {}, std::nullopt, "No audio samples to transcribe"},
        {"3,999 samples", voiced_pcm(3999), std::nullopt, kTooShort03},
        {"4,000 samples pass the duration guard", voiced_pcm(4000), std::nullopt, kModelMissing},
        {"short and silent", std::vector<std::uint8_t>(200, 0), std::nullopt,
         "Recording too short (0.0s) — hold the hotkey longer and speak clearly"},
        {"one second of zeros", std::vector<std::uint8_t>(32000, 0), std::nullopt, kNoSpeech},
        {"silent with a wrong language", std::vector<std::uint8_t>(32000, 0), "fr", kNoSpeech},
        {"speech at 1 % of full scale", voiced_pcm(16000, 0.01), std::nullopt, kModelMissing},
        {"no language", voiced_pcm(16000), std::nullopt, kModelMissing},
        {"en with blanks", voiced_pcm(16000), " en ", kModelMissing},
        {"auto", voiced_pcm(16000), "auto", kModelMissing},
        {"empty language", voiced_pcm(16000), "", kModelMissing},
        {"blank language", voiced_pcm(16000), " \t", kModelMissing},
        {"EN", voiced_pcm(16000), "EN", wrong_language + "EN)."},
        {"Auto", voiced_pcm(16000), "Auto", wrong_language + "Auto)."},
        {"fr with blanks", voiced_pcm(16000), "\u00a0fr\n", wrong_language + "fr)."},
    };
    // One slot serves every case and must still be empty at the end, since no case reached
    // loading.
    LocalContextSlot slot;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The path does not exist, so every case that clears the guards ends at kModelMissing.
        auto result = transcribe_pcm_local(slot, "/nonexistent/ggml-base.en.bin", c.pcm, c.language);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.expected);
    }
    EXPECT_EQ(*slot.lock(), nullptr);
}

TEST(LocalEngineGuards, QuietSpeechIsScaledToItsPeakAndMeasuredAfterwards) {
    // Peak 328/32768 (1 % of full scale) becomes 0.95.
    auto audio = prepare_local_audio(voiced_pcm(16000, 0.01), std::nullopt);
    ASSERT_TRUE(audio.has_value()) << audio.error();
    const auto [low, high] = std::minmax_element(audio->samples.begin(), audio->samples.end());
    EXPECT_FLOAT_EQ(std::max(-*low, *high), 0.95f);
    // 16,000 samples at 16 kHz are exactly one second.
    EXPECT_DOUBLE_EQ(audio->duration_seconds, 1.0);
    auto loud = prepare_local_audio(voiced_pcm(16000, 0.9), std::nullopt);
    ASSERT_TRUE(loud.has_value());
    // rms is measured after scaling, so the 1 % and 90 % inputs end within 0.01 of each other.
    EXPECT_NEAR(audio->rms, loud->rms, 0.01f);
}

TEST(LocalEngineJoin, JoinsTrimmedSegmentsWithOneBlank) {
    struct Case {
        std::vector<std::string> pieces;
        std::string expected;
    };
    // Each piece is trimmed of Unicode white space, including U+3000 and U+00A0. Empty results are
    // dropped, and the rest are joined with single blanks.
    const std::vector<Case> cases = {
        {{" Hello", "world. "}, "Hello world."},
        {{"", " Hello", "", "world."}, "Hello world."},
        {{"Hello", " ", "world"}, "Hello world"},  // the blank piece leaves a blank: no second one
        {{" \n"}, ""},
        {{}, ""},
        {{"\u3000Zwei\u00a0", "Teile"}, "Zwei Teile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(join_segment_texts(c.pieces), c.expected);
    }
}

// --- the cached context ---------------------------------------------------------------------------

TEST(LocalEngineContext, RefusesAFileOfAnotherSizeOrContent) {
    ModelDir dir;
    LocalContextSlot slot;
    // A missing file and a file one byte short of kModelBytes are both refused as missing, before
    // any loading.
    EXPECT_EQ(cached_local_context(slot, dir.model()).error(), kModelMissing);
    ModelDir::make_file(dir.model(), kModelBytes - 1);
    EXPECT_EQ(cached_local_context(slot, dir.model()).error(), kModelMissing);

    // The right size but not a model: refused by the layout check before whisper.cpp sees it.
    MemoryLimit cap(kAddressSpaceCap);
    ModelDir::make_file(dir.model(), kModelBytes);
    ::testing::internal::CaptureStderr();
    auto loaded = cached_local_context(slot, dir.model());
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(loaded.has_value());
    // The load failure is reported under its own prefix, and the layout rejection goes to stderr
    // only.
    EXPECT_EQ(loaded.error(), "Failed to load local model: Failed to create a new whisper context.");
    EXPECT_NE(log.find("[TQ] Local model file rejected: not a ggml model file (bad magic number)"),
              std::string::npos)
        << log;
    EXPECT_EQ(*slot.lock(), nullptr);
}

// --- decoding with the weightless model -------------------------------------------------------------

TEST(LocalEngineDecoding, WeightlessModelGivesNoTextAndKeepsTheInputForDiagnosis) {
    MemoryLimit cap(kAddressSpaceCap);
    // TQ_WEIGHTLESS_MODEL is a path supplied by the build.
    auto context = LocalContext::load(TQ_WEIGHTLESS_MODEL);
    ASSERT_TRUE(context.has_value()) << context.error();

    ModelDir dir;
    const fs::path dump = dir.root / "failed.pcm";
    const auto pcm = voiced_pcm(16000, 0.02);
    auto audio = prepare_local_audio(pcm, "en");
    ASSERT_TRUE(audio.has_value()) << audio.error();

    ::testing::internal::CaptureStderr();
    // The original bytes are passed alongside the prepared audio so they can be written to the
    // dump path when decoding gives no text.
    auto text = decode_local_audio(**context, *audio, pcm, dump);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error(), kNothing);
    EXPECT_NE(log.find("[TQ] Local transcription empty (1.0s audio, rms=0."), std::string::npos) << log;
    // 16,000 samples of 16-bit audio make 32,000 bytes.
    EXPECT_NE(log.find(", bytes=32000)\n"), std::string::npos) << log;

    // The bytes as received, not the normalised samples, readable by the owner only.
    EXPECT_EQ(read_bytes(dump), pcm);
    struct stat info {};
    ASSERT_EQ(::stat(dump.c_str(), &info), 0);
    // Only the permission bits are compared: read and write for the owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(LocalEngineDecoding, AnExceptionInsideWhisperCppBecomesAFailure) {
    // A vocabulary without the blank token: whisper.cpp's blank suppression throws std::out_of_range
    // at the first decoding step. The layout check cannot know; the process must live on.
    ModelDir dir;
    std::vector<std::uint8_t> bytes = read_bytes(TQ_WEIGHTLESS_MODEL);
    const std::vector<std::uint8_t> blank_token = {1, 0, 0, 0, ' ', 1, 0, 0, 0, 0x7f};  // ids 220, 221
    auto found = std::search(bytes.begin(), bytes.end(), blank_token.begin(), blank_token.end());
    // If the entry is not found the edit would change nothing, so the test stops here.
    ASSERT_NE(found, bytes.end());
    found[4] = '~';
    const fs::path model = dir.root / "made-up.bin";
    std::ofstream(model, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    MemoryLimit cap(kAddressSpaceCap);
    auto context = LocalContext::load(model);
    ASSERT_TRUE(context.has_value()) << context.error();
    const auto pcm = voiced_pcm(16000);
    auto audio = prepare_local_audio(pcm, std::nullopt);
    ASSERT_TRUE(audio.has_value());
    auto text = decode_local_audio(**context, *audio, pcm, dir.root / "failed.pcm");
    ASSERT_FALSE(text.has_value());
    // The exception's what() text follows the "Local transcription failed: " prefix. No dump is
    // written for an exception, unlike for empty text.
    EXPECT_EQ(text.error(), "Local transcription failed: map::at");
    EXPECT_FALSE(fs::exists(dir.root / "failed.pcm"));
}

// --- the full-size synthetic model ------------------------------------------------------------------

class SyntheticModel : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so the address-space cap is in force before
    // the directory and slot exist. The symlink puts the test model where dir.model() expects it,
    // and data_dir lets the app handle find it.
    SyntheticModel() {
        fs::create_directories(dir.models());
        fs::create_symlink(TQ_TEST_MODEL, dir.model());
        app.data_dir = dir.data_dir;
    }
    MemoryLimit cap{kAddressSpaceCap};
    ModelDir dir;
    FakeAppHandle app;
    LocalContextSlot slot;
};

TEST_F(SyntheticModel, IsReadyLoadsOnceAndKeepsTheContext) {
    EXPECT_TRUE(is_local_model_ready(app));
    ASSERT_TRUE(warm_local_context(slot, app).has_value());
    // The copy taken here keeps the warmed context alive for the pointer comparisons below.
    const std::shared_ptr<LocalContext> warmed = *slot.lock();
    ASSERT_NE(warmed, nullptr);

    // A later call takes the cached context instead of loading again.
    auto again = cached_local_context(slot, dir.model());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->get(), warmed.get());

    // A poisoned slot is neither trusted nor written: the caller gets a context of its own.
    testing::poison_slot(slot);
    auto own = cached_local_context(slot, dir.model());
    ASSERT_TRUE(own.has_value()) << own.error();
    EXPECT_NE(own->get(), warmed.get());
    // The poisoned slot still holds the warmed context: the second load was not stored.
    EXPECT_EQ(slot.lock()->get(), warmed.get());
}

TEST_F(SyntheticModel, FirstPassYieldsText) {
    // The synthetic decoder says this whatever it hears, then ends the segment.
    const std::string sentence =
        "Every recording made with this model ends the same way, whatever was said: the synthetic weights "
        "repeat one fixed sentence of about thirty tokens, as long as ten seconds of real speech.";
    ::testing::internal::CaptureStderr();
    auto text = transcribe_with_cached_model(app, slot, voiced_pcm(16000), "en");
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(text.has_value()) << text.error() << "\n" << log;
    EXPECT_EQ(*text, sentence);
    EXPECT_NE(log.find("[TQ] Local transcription OK (1.0s audio, rms=0."), std::string::npos) << log;
    // The log names the pass and shows the start of the text, here its first 60 characters.
    EXPECT_NE(log.find(", pass single=true temp=0): " + sentence.substr(0, 60) + "\n"), std::string::npos)
        << log;
    EXPECT_NE(*slot.lock(), nullptr);
}

TEST(LocalEngineWarmUp, DoesNothingWithoutAModel) {
    ModelDir dir;
    FakeAppHandle app;
    app.data_dir = dir.data_dir;
    LocalContextSlot slot;
    // With no model file, warming succeeds without loading and the slot stays empty.
    EXPECT_TRUE(warm_local_context(slot, app).has_value());
    EXPECT_EQ(*slot.lock(), nullptr);

    app.data_dir.reset();
    EXPECT_TRUE(warm_local_context(slot, app).has_value());
    // Without a data directory warming still succeeds, but transcription fails because the model
    // path cannot be found.
    EXPECT_EQ(transcribe_with_cached_model(app, slot, voiced_pcm(16000), std::nullopt).error(),
              "unknown path");
}

}  // namespace
}  // namespace tq::local_whisper
