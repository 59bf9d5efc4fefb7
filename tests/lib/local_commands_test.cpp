// warm_local_model and transcribe_local as the page calls them, and the stop worker's body.

#include "lib/local_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "dispatch_once.h"
#include "fake_app_handle.h"
#include "lib/app_state.h"
#include "local_whisper/model_file.h"
#include "support/memory_limit.h"
#include "support/model_dir.h"

namespace tq {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeAppHandle;
using testing::ModelDir;

// transcribe_local answers with this text dumped as a JSON string, so the comparison below also
// covers quoting.
constexpr const char* kSentence =
    "Every recording made with this model ends the same way, whatever was said: the synthetic weights repeat "
    "one fixed sentence of about thirty tokens, as long as ten seconds of real speech.";

// Each thread of the process has one entry in /proc/self/task, so this counts the live threads.
// This only works where that Linux directory exists.
std::size_t thread_count() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// The detached warm-up thread is the only one these tests start: wait until it is gone.
void wait_for_threads(std::size_t count) {
    // The deadline gives the model load up to five minutes, polling every 10 ms. The final ASSERT
    // fails the test if the count never falls back.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (thread_count() > count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(thread_count(), count) << "the warm-up thread did not end";
}

// One second of a voiced-sounding tone, 16-bit little-endian.
std::vector<std::uint8_t> voiced_second() {
    // The tone has 16000 samples at 16 kHz, mixing 150 Hz and 450 Hz. Its peak is at most 8000 +
    // 4000 = 12000, which fits in int16.
    std::vector<std::uint8_t> pcm;
    for (int i = 0; i < 16000; ++i) {
        const double t = i / 16000.0;
        const auto sample = static_cast<std::int16_t>(8000.0 * std::sin(2.0 * std::numbers::pi * 150.0 * t) +
                                                      4000.0 * std::sin(2.0 * std::numbers::pi * 450.0 * t));
        // The low byte is pushed before the high byte, making the buffer little-endian and 32000
        // bytes long.
        pcm.push_back(static_cast<std::uint8_t>(sample & 0xff));
        pcm.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xff));
    }
    return pcm;
}

class LocalCommandsTest : public ::testing::Test {
protected:
    LocalCommandsTest() {
        // The shared state must be managed before any command runs, because the commands look it
        // up from the handle. data_dir points the commands at the temporary model folder.
        app.manage(state);
        app.data_dir = dir.data_dir;
    }
    // This links the real test model into the expected model path instead of copying it.
    void install_model() {
        fs::create_directories(dir.models());
        fs::create_symlink(TQ_TEST_MODEL, dir.model());
    }

    // 6ull << 30 is 6 × 1073741824 bytes, which is 6 GiB.
    testing::MemoryLimit cap{6ull << 30};
    ModelDir dir;
    FakeAppHandle app;
    std::shared_ptr<AppState> state = std::make_shared<AppState>(audio::create_recorder());
};

TEST_F(LocalCommandsTest, WarmUpWithoutAModelAnswersNullAndLoadsNothing) {
    const std::size_t before = thread_count();
    ::testing::internal::CaptureStderr();
    // warm_local_model answers at once; the loading happens on a detached thread.
    auto answer = testing::dispatch_once(app, "warm_local_model", json::object());
    // Waiting for the thread count to fall back to its starting value ensures the warm-up body has
    // ended before stderr and the context slot are checked.
    wait_for_threads(before);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(answer.resolved);
    EXPECT_EQ(answer.text, "null");
    // lock() yields a guard whose value is the slot's shared_ptr; null means nothing was loaded.
    EXPECT_EQ(*state->local_context.lock(), nullptr);

    auto transcribed =
        testing::dispatch_once(app, "transcribe_local", json{{"audioBytes", json::array({1, 2, 3})}});
    EXPECT_FALSE(transcribed.resolved);
    EXPECT_EQ(transcribed.text, "Local model is not downloaded");
}

TEST_F(LocalCommandsTest, WarmUpLoadsTheModelThatTheNextTranscriptionUses) {
    install_model();
    const std::size_t before = thread_count();
    // The answer resolves null before the load ends, which is why the thread wait follows it.
    auto answer = testing::dispatch_once(app, "warm_local_model", json::object());
    EXPECT_TRUE(answer.resolved);
    EXPECT_EQ(answer.text, "null");
    wait_for_threads(before);
    // This copy keeps the pointer so the identity check at the end can compare against it.
    const std::shared_ptr<local_whisper::LocalContext> warmed = *state->local_context.lock();
    ASSERT_NE(warmed, nullptr);

    auto transcribed = testing::dispatch_once(app, "transcribe_local", json{{"audioBytes", voiced_second()}});
    EXPECT_TRUE(transcribed.resolved) << transcribed.text;
    EXPECT_EQ(transcribed.text, json(kSentence).dump());
    // The same pointer shows that the transcription reused the warmed context and did not load a
    // second one.
    EXPECT_EQ(*state->local_context.lock(), warmed);
}

TEST_F(LocalCommandsTest, WarmUpFailureGoesToStandardErrorOnly) {
    ModelDir::make_model(dir.model());  // the header of a model, then zeros
    ::testing::internal::CaptureStderr();
    // This calls the thread body directly and synchronously, so its stderr can be captured without
    // waiting for a thread.
    run_warm_up_thread(app);
    const std::string log = ::testing::internal::GetCapturedStderr();
    // find, rather than equality, tolerates other stderr output. The line nests three prefixes:
    // warm-up, model load and context creation.
    EXPECT_NE(log.find("[TQ] Local model warm-up failed: Failed to load local model: Failed to create a new "
                       "whisper context.\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(*state->local_context.lock(), nullptr);
}

TEST_F(LocalCommandsTest, StopWorkerPassesTheEnginesAnswerOn) {
    // The stop checks for the model itself; its worker goes straight to the engine.
    EXPECT_EQ(run_local_transcription_thread(app, voiced_second(), std::nullopt).error(),
              "Local model file is missing or invalid");
    install_model();
    // With a model present, three bytes (an odd count) give the payload-length error.
    EXPECT_EQ(run_local_transcription_thread(app, {1, 2, 3}, std::nullopt).error(),
              "Invalid PCM payload length");
    // A language other than English is refused by name, with the requested code quoted.
    EXPECT_EQ(
        run_local_transcription_thread(app, voiced_second(), "de").error(),
        "Speed mode uses an English-only model (ggml-base.en). Switch Language to English or turn off Speed "
        "mode (current: de).");
    // None of these failed runs left a context in the slot.
    EXPECT_EQ(*state->local_context.lock(), nullptr);

    // This handle never had manage() called on it, and its model is present, so the only possible
    // failure is the missing state.
    FakeAppHandle no_state;
    no_state.data_dir = dir.data_dir;
    EXPECT_EQ(run_local_transcription_thread(no_state, voiced_second(), std::nullopt).error(),
              "the application state is not available");
}

}  // namespace
}  // namespace tq
