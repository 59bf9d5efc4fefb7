/*
 * Drives the dictation commands (start_recording, stop_recording, cancel_recording) together with
 * choose_engine, audio_duration_seconds and the last-transcription store, using a scripted
 * microphone and scripted DictationServices. fake_services turns every service into a lambda that
 * logs its call into a shared Script under the Script's mutex and answers from the Script's
 * fields. A test sets those fields before a command, then compares the logged call sequence and
 * the standard-error lines afterwards. The DictationTest fixture owns an AppState whose recorder
 * captures from the scripted input. Its destructor blocks until every capture thread has let go of
 * the shared `alive` pointer. Table-driven tests swap in a new Script and new services for each
 * case, and fresh_state replaces the AppState after ending its capture.
 */
#include "lib/dictation.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../support/poison_slot.h"
#include "audio/audio_recorder.h"
#include "fake_app_handle.h"
#include "lib/state_slots.h"
#include "platform/fake/audio_input_fake.h"

namespace tq {
namespace {

using namespace std::chrono_literals;
using platform::InputConfig;
using platform::InputConfigRange;
using platform::SampleFormatTag;
using platform::fake::FakeAudioDevice;
using platform::fake::FakeAudioInput;
using streaming_stt::StreamingConfig;
using streaming_stt::StreamingProvider;
using streaming_stt::StreamingSession;
using testing::poison_slot;

// Spliced into the expected messages exactly as the command code writes them, so a comparison
// fails on any other character.
const std::string kDash = "\u2014";
// Used both as a whole expected error and inside the wrapped cloud-batch messages, so both forms
// track the library constant.
const std::string kNoToken = kNotAuthenticated;

// What the stand-in services answer and what they were asked, shared with the threads the commands
// start (the local worker, the cancel's reset thread).
struct Script {
    // Guards every field below, because the local worker thread and the cancel's reset thread
    // touch the Script while the test thread reads it.
    std::mutex mutex;
    // Notified whenever an entry is pushed to calls, so wait_for_call and the cancel test can
    // block until a background thread logs a given entry.
    std::condition_variable changed;
    std::vector<std::string> calls;  // in call order
    std::vector<std::string> lines;  // standard error

    // The window the start should save as its target; RefusedStartsSayWhyAndStartNothing gives
    // each case its own value to prove the save happens even when the start is refused.
    WindowId foreground = 0x5A;
    bool model_ready = true;
    // A default-constructed expected<void> holds a value, so the token check passes unless a test
    // stores an error.
    std::expected<void, std::string> token_check{};
    std::vector<StreamingConfig> configs;
    std::vector<streaming_stt::LiveTranscriptPost> posts;
    std::vector<streaming_stt::SharedText> sessions;  // identifies each session by its interim text
    // The receiving end of each session's audio channel, kept so tests can try_recv the chunks the
    // tap sends and check is_closed once the session and tap are gone.
    std::vector<audio::AudioReceiver> receivers;
    // Padded with spaces so EachEngineAnswersItsTextAsReturned can show that a streamed text is
    // returned untrimmed.
    std::expected<std::optional<std::string>, std::string> finished =
        std::optional<std::string>(" streamed ");
    std::expected<std::string, std::string> uploaded = std::string("uploaded");
    std::vector<std::size_t> upload_sizes;
    // Copied out under the lock and run after it is released, so a worker that throws or takes
    // long never holds the mutex.
    std::function<std::expected<std::string, std::string>()> local_work = [] {
        return std::expected<std::string, std::string>("local text");
    };
    std::vector<std::size_t> local_sizes;
    std::vector<std::optional<std::string>> local_languages;
    std::thread::id local_thread;
    std::optional<std::string> tray_error;
    std::optional<std::string> indicator_error;
    std::uint64_t indicator_number = 0;  // counts the popup statuses, as the popup does
    std::vector<std::chrono::milliseconds> sleeps;
    // When false, sleep only records the requested duration and returns at once; the cancel test
    // sets it so the 800 ms reset really waits.
    bool real_sleep = false;
    std::chrono::steady_clock::duration tick{};  // how far the clock moves at each reading
    // Starts at the clock's epoch; now hands out this value and then advances it by tick.
    std::chrono::steady_clock::time_point clock{};

    // Push and notify under one lock, so a waiter that wakes is guaranteed to see the new entry.
    void record(const std::string& call) {
        std::lock_guard lock(mutex);
        calls.push_back(call);
        changed.notify_all();
    }
    // Returns a copy, so callers can compare or slice it without holding the mutex.
    std::vector<std::string> taken_calls() {
        std::lock_guard lock(mutex);
        return calls;
    }
    // Waits up to 20 s for at least one matching entry and returns false on timeout, so an
    // ASSERT_TRUE turns a hung background thread into a test failure.
    bool wait_for_call(const std::string& call) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return std::count(calls.begin(), calls.end(), call) > 0; });
    }
    // Names a session "#n" by the 1-based position of its interim_text pointer in sessions; a
    // session started under an earlier Script gets "#?".
    std::string session_name(const StreamingSession& session) {
        std::lock_guard lock(mutex);
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            if (sessions[i] == session.interim_text) return "#" + std::to_string(i + 1);
        }
        return "#?";
    }
};

// Each lambda captures the shared_ptr, so the Script stays alive for as long as any copy of the
// services, or a thread running one, still exists.
DictationServices fake_services(const std::shared_ptr<Script>& s) {
    DictationServices d;
    d.foreground_window = [s] {
        std::lock_guard lock(s->mutex);
        return s->foreground;
    };
    d.is_local_model_ready = [s](const host::AppHandle&) {
        std::lock_guard lock(s->mutex);
        return s->model_ready;
    };
    // Logs the token exactly as passed, which lets
    // StreamingStartHandsTheSessionTheTapAndTheSettings see that "  tok  " reaches the check
    // untrimmed.
    d.check_stream_token = [s](const std::string& token) {
        s->record("check_stream_token " + token);
        std::lock_guard lock(s->mutex);
        return s->token_check;
    };
    d.start_streaming_session =
        [s](host::AppHandle&, StreamingConfig config,
            streaming_stt::LiveTranscriptPost post) -> std::expected<StreamingSession, std::string> {
        s->record("start_streaming_session");
        // Refusing AssemblyAI configs lets RefusedStartsSayWhyAndStartNothing observe how the
        // start wraps a failed session start.
        if (config.provider == StreamingProvider::AssemblyAI) {
            return std::unexpected("AssemblyAI streaming is not available yet; use Deepgram or batch mode");
        }
        // tx goes into the session for the recorder's tap to write to; rx is kept in the Script so
        // the test can read what was sent.
        auto [tx, rx] = audio::make_audio_channel();
        // A session with no thread behind it: the channel and the two texts only.
        StreamingSession session{tx,
                                 nullptr,
                                 nullptr,
                                 std::make_shared<Slot<std::string>>(),
                                 std::make_shared<Slot<std::optional<std::string>>>(),
                                 16000};
        // configs, posts, sessions and receivers grow together, so index i always refers to the
        // session named "#" followed by i + 1.
        std::lock_guard lock(s->mutex);
        s->configs.push_back(std::move(config));
        s->posts.push_back(std::move(post));
        s->sessions.push_back(session.interim_text);
        s->receivers.push_back(std::move(rx));
        return session;
    };
    // Logs which session was finished and returns the scripted result; tests set finished to no
    // text, blanks or an error.
    d.finish_streaming_session = [s](StreamingSession session) {
        s->record("finish " + s->session_name(session));
        std::lock_guard lock(s->mutex);
        return s->finished;
    };
    d.stop_streaming_session = [s](StreamingSession session) {
        s->record("stop " + s->session_name(session));
    };
    // The logged entry packs rate/channels, the language or "-", and the token, for example
    // "transcribe_batch 16000/1 fr tok".
    d.transcribe_batch = [s](std::vector<std::uint8_t> pcm, std::uint32_t rate, std::uint16_t channels,
                             const std::optional<std::string>& language, const std::string& token,
                             const std::optional<std::vector<std::string>>&) {
        s->record("transcribe_batch " + std::to_string(rate) + "/" + std::to_string(channels) + " " +
                  language.value_or("-") + " " + token);
        std::lock_guard lock(s->mutex);
        s->upload_sizes.push_back(pcm.size());
        return s->uploaded;
    };
    // Records the calling thread's id so
    // LocalStopRunsTheWorkerOnItsOwnThreadAndSaysSoOnStandardError can check that the worker did
    // not run on the test thread.
    d.run_local_transcription = [s](host::AppHandle&, std::vector<std::uint8_t> pcm,
                                    std::optional<std::string> language) {
        s->record("local");
        std::function<std::expected<std::string, std::string>()> work;
        {
            std::lock_guard lock(s->mutex);
            s->local_sizes.push_back(pcm.size());
            s->local_languages.push_back(language);
            s->local_thread = std::this_thread::get_id();
            work = s->local_work;
        }
        return work();
    };
    // The call is logged before the scripted error is checked, so the call lists show every
    // attempt, including failed ones.
    d.set_tray_icon = [s](AppState&, bool recording) -> std::expected<void, std::string> {
        s->record(recording ? "tray recording" : "tray idle");
        std::lock_guard lock(s->mutex);
        if (s->tray_error) return std::unexpected(*s->tray_error);
        return {};
    };
    // The counter goes up on every attempt, failing or not, so any later status makes an earlier
    // number stale.
    d.apply_indicator_status = [s](host::AppHandle&,
                                   const std::string& status) -> std::expected<void, std::string> {
        s->record("indicator " + status);
        std::lock_guard lock(s->mutex);
        ++s->indicator_number;
        if (s->indicator_error) return std::unexpected(*s->indicator_error);
        return {};
    };
    d.indicator_status_number = [s] {
        std::lock_guard lock(s->mutex);
        return s->indicator_number;
    };
    // Applies the status only if no other status came since the caller read the number. Otherwise
    // it logs "<status> withheld" and returns false.
    d.apply_indicator_status_if_latest = [d_apply = d.apply_indicator_status, s](
                                             host::AppHandle& app, std::uint64_t number, const std::string& status) {
        {
            std::lock_guard lock(s->mutex);
            if (number != s->indicator_number) {
                // Pushed directly, not through record, because record would lock the mutex this
                // scope already holds; the same mutex is released before d_apply, which locks it
                // again.
                s->calls.push_back("indicator " + status + " withheld");
                s->changed.notify_all();
                return false;
            }
        }
        (void)d_apply(app, status);
        return true;
    };
    // Collects what the commands write to standard error, in order, for the lines() comparisons.
    d.report = [s](const std::string& line) {
        std::lock_guard lock(s->mutex);
        s->lines.push_back(line);
    };
    // The duration is stored under the lock, but the real wait happens outside it, so other
    // threads can keep logging calls meanwhile.
    d.sleep = [s](std::chrono::milliseconds duration) {
        bool real = false;
        {
            std::lock_guard lock(s->mutex);
            s->sleeps.push_back(duration);
            real = s->real_sleep;
        }
        if (real) std::this_thread::sleep_for(duration);
    };
    // Each reading returns the current value, then advances by tick. With a tick of 1234 ms 999
    // us, EachEngineAnswersItsTextAsReturned expects the elapsed field to be 1234.
    d.now = [s] {
        std::lock_guard lock(s->mutex);
        const auto now = s->clock;
        s->clock += s->tick;
        return now;
    };
    return d;
}

// AppState on a scripted microphone (16 kHz mono i16 unless a test says otherwise) and the stand-in
// services. Each capture thread is waited for before the fixture goes.
class DictationTest : public ::testing::Test {
protected:
    DictationTest() {
        // A single listing of mono I16 from 8000 to 48000 Hz, so the 16 kHz mono capture that
        // streaming needs is available by default.
        mic->set_config_listings({std::vector<InputConfigRange>{{1, 8000, 48000, SampleFormatTag::I16}}});
        input->set_devices({mic});
        input->set_default(mic);
        // Registers the state with the app handle; fresh_state repeats this so the handle points
        // at the replacement.
        app.manage(state);
    }

    // Capture is ended first; the loop below then waits until the capture threads have exited.
    ~DictationTest() override {
        end_capture();
        // Each capture thread holds a copy of the volume function: the count says how many still run.
        const auto guard = std::chrono::steady_clock::now() + 20s;
        // Two references belong to the fixture's own pointer and the copy captured in the current
        // state's recorder deps; any more keep the loop waiting.
        while (alive.use_count() > 2) {
            if (std::chrono::steady_clock::now() > guard) {
                ADD_FAILURE() << "a capture thread did not end";
                // The process is aborted rather than the test returned from, because returning
                // would destroy objects a still-running capture thread may use.
                std::abort();
            }
            std::this_thread::sleep_for(1ms);
        }
    }

    // Builds a recorder on the scripted input. Its volume normalizer carries a copy of `alive` and
    // always reports success. It uses the real clock and a 200 us sleep, so capture loops poll
    // quickly.
    std::shared_ptr<AppState> make_state() {
        audio::RecorderDeps deps;
        deps.input = input;
        deps.normalize_capture_volume = [a = alive](const std::string&) { return true; };
        deps.now = [] { return audio::Clock::now(); };
        deps.sleep = [](std::chrono::milliseconds) { std::this_thread::sleep_for(200us); };
        deps.report = [](const std::string&) {};
        return std::make_shared<AppState>(audio::create_recorder(std::move(deps)));
    }

    // Clears the recording flag so the capture thread ends. When a test has poisoned the recorder
    // slot, the lock gives no access and the step is skipped.
    void end_capture() {
        auto recorder = state->recorder.lock();
        if (!recorder.poisoned()) recorder->recording->store(false);
    }
    // A new AppState in place of the current one, whose capture is ended.
    void fresh_state() {
        // The old state's capture is ended before it is dropped, so its thread can exit and
        // release `alive`.
        end_capture();
        state = make_state();
        app.manage(state);
    }

    // Puts n samples in the recording, as a capture would have left them.
    void recorded_samples(std::size_t n) {
        // Each i16 sample counts as 2 bytes: 49 samples make the 98 bytes of the "too short"
        // message, and 50 make 100 bytes, which are accepted.
        auto recorder = state->recorder.lock();
        *recorder->samples->lock() = std::vector<std::int16_t>(n, 100);
    }
    bool capture_running() { return state->recorder.lock()->recording->load(); }
    // True while a streaming session is attached to the capture; the failure tests check that the
    // tap is cleared together with the session.
    bool tap_attached() { return *state->recorder.lock()->stream_tap->lock() != nullptr; }
    bool session_held() { return state->streaming_session.lock()->has_value(); }
    std::vector<std::string> lines() {
        std::lock_guard lock(script->mutex);
        return script->lines;
    }

    // Only the engine name and token are set. Passing std::nullopt for the token leaves the
    // argument absent, which the "without a token" cases rely on.
    static DictationArgs engine(const std::string& name, std::optional<std::string> token = "tok") {
        DictationArgs args;
        args.transcription_engine = name;
        args.auth_token_param = std::move(token);
        return args;
    }

    // Members are initialised in declaration order: script precedes services, and alive, input and
    // mic precede state, because make_state reads them.
    std::shared_ptr<Script> script = std::make_shared<Script>();
    DictationServices services = fake_services(script);
    std::shared_ptr<int> alive = std::make_shared<int>(0);
    std::shared_ptr<FakeAudioInput> input = std::make_shared<FakeAudioInput>();
    std::shared_ptr<FakeAudioDevice> mic = std::make_shared<FakeAudioDevice>("Microphone");
    testing::FakeAppHandle app;
    std::shared_ptr<AppState> state = make_state();
};

TEST(ChooseEngineTest, TheEngineArgumentDecidesTrimmedElseSpeedModeElseTheMode) {
    struct Case {
        std::optional<std::string> engine;
        std::optional<bool> speed;
        std::optional<std::string> mode;
        EngineKind expected;
    };
    // A trimmed engine argument in exact lower case wins over everything, as " local " over mode
    // "streaming" shows. Otherwise speed true gives Local, and speed false falls to the mode,
    // which must be exactly "streaming". Anything else gives Batch.
    const std::vector<Case> cases = {
        {" local ", std::nullopt, "streaming", EngineKind::Local},
        {"\u3000batch\n", true, std::nullopt, EngineKind::Batch},
        {"streaming", true, std::nullopt, EngineKind::Streaming},
        {"Local", std::nullopt, std::nullopt, EngineKind::Batch},
        {"Local", true, std::nullopt, EngineKind::Local},
        {"Local", false, "streaming", EngineKind::Streaming},
        {std::nullopt, std::nullopt, " streaming", EngineKind::Batch},
        {std::nullopt, std::nullopt, "Streaming", EngineKind::Batch},
        {std::nullopt, false, "streaming", EngineKind::Streaming},
        {std::nullopt, std::nullopt, std::nullopt, EngineKind::Batch},
    };
    for (const Case& c : cases) {
        // Labels each case by engine and mode, since several cases share the same expected kind.
        SCOPED_TRACE(c.engine.value_or("<absent>") + " / " + c.mode.value_or("<absent>"));
        EXPECT_EQ(choose_engine(c.engine, c.speed, c.mode), c.expected);
    }
}

TEST(AudioDurationTest, BytesOverTwiceChannelsTimesRate) {
    // One second is 16000 samples times 2 bytes; the last two lines show that a zero rate or zero
    // channels give 0 instead of a division by zero.
    EXPECT_DOUBLE_EQ(audio_duration_seconds(32000, 16000, 1), 1.0);
    EXPECT_DOUBLE_EQ(audio_duration_seconds(48000, 16000, 1), 1.5);
    EXPECT_DOUBLE_EQ(audio_duration_seconds(64000, 16000, 2), 1.0);
    EXPECT_DOUBLE_EQ(audio_duration_seconds(32000, 0, 1), 0.0);
    EXPECT_DOUBLE_EQ(audio_duration_seconds(32000, 16000, 0), 0.0);
}

// Refused starts: the exact text, and nothing started; only the target window moved.
TEST_F(DictationTest, RefusedStartsSayWhyAndStartNothing) {
    struct Case {
        std::string name;
        DictationArgs args;
        std::function<void(Script&)> prepare;
        std::string error;
        std::vector<std::string> calls;
    };
    // af is refused for streaming, and " my " is refused after trimming, while "MY" in the next
    // test is accepted. The lower-case "assemblyai" selects the provider the scripted session
    // refuses.
    DictationArgs af = engine("streaming");
    af.language = "af";
    DictationArgs my = engine("streaming");
    my.language = " my ";
    DictationArgs assembly = engine("streaming");
    assembly.streaming_provider = "assemblyai";
    // The expected calls show the order of the checks: model, token and language refusals come
    // before any service call, and the token check comes before the session start.
    const std::vector<Case> cases = {
        {"local without the model",
         engine(" local "),
         [](Script& s) { s.model_ready = false; },
         "Local model is not downloaded. Download Speed Mode in Transcription settings, or switch to a cloud "
         "engine.",
         {}},
        {"batch without a token",
         engine("batch", std::nullopt),
         {},
         "Cloud batch is unavailable (" + kNoToken + "). You are offline " + kDash +
             " switch to Local (Speed Mode) in Transcription settings to continue.",
         {}},
        {"streaming in af",
         af,
         {},
         "Streaming is not supported for this language. Switch to Batch (Groq cloud) or download the local "
         "model.",
         {}},
        {"streaming in my, trimmed",
         my,
         {},
         "Streaming is not supported for this language. Switch to Batch (Groq cloud) or download the local "
         "model.",
         {}},
        {"streaming without a token", engine("streaming", "  "), {}, kNoToken, {}},
        {"stream token refused",
         engine("streaming"),
         [](Script& s) {
             s.token_check = std::unexpected("Stream token endpoint returned 401 Unauthorized");
         },
         "Streaming is unavailable (Stream token endpoint returned 401 Unauthorized). You are offline or not "
         "signed in " +
             kDash + " switch to Local (Speed Mode) in Transcription settings to continue.",
         {"check_stream_token tok"}},
        {"assemblyai",
         assembly,
         {},
         "Could not start Streaming (Deepgram) (AssemblyAI streaming is not available yet; use Deepgram or "
         "batch mode). Switch engines in Transcription settings instead of relying on automatic fallback.",
         {"check_stream_token tok", "start_streaming_session"}},
    };
    // Each case gets a new foreground value, so a target left over from the previous case cannot
    // satisfy the check.
    WindowId window = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Script per case starts with an empty call list, and the services are rebuilt to
        // point at it.
        script = std::make_shared<Script>();
        script->foreground = ++window;
        if (c.prepare) c.prepare(*script);
        services = fake_services(script);
        *state->auth_token.lock() = std::nullopt;

        auto started = start_recording(app, *state, c.args, services);
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(started.error(), c.error);
        EXPECT_EQ(script->taken_calls(), c.calls);
        // The target window is saved even though the start was refused.
        EXPECT_EQ(*state->target_window.lock(), window);
        EXPECT_FALSE(capture_running());
        EXPECT_FALSE(session_held());
        EXPECT_FALSE(tap_attached());
    }

    // The capture's own failure passes unchanged.
    script = std::make_shared<Script>();
    services = fake_services(script);
    // With no devices and no default, opening the capture fails; the empty call list shows a batch
    // start calls no service before the capture is open.
    input->set_devices({});
    input->set_default(nullptr);
    auto started = start_recording(app, *state, engine("batch"), services);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), "No input device found");
    EXPECT_EQ(script->taken_calls(), std::vector<std::string>{});
}

TEST_F(DictationTest, StreamingStartHandsTheSessionTheTapAndTheSettings) {
    // The window receives the script that the posted interim text produces once main-thread tasks
    // run.
    app.add_window("indicator");
    // The padded token goes to the token check and into the config unchanged.
    DictationArgs args = engine("streaming", "  tok  ");
    args.language = "MY";  // another case is another language
    // This mixed-case name ends up as Deepgram in the config, while the lower-case "assemblyai" in
    // the refused starts selects AssemblyAI.
    args.streaming_provider = "AssemblyAI";
    args.custom_vocabulary = std::vector<std::string>{"Tallowquill", "whisper"};

    ASSERT_TRUE(start_recording(app, *state, args, services).has_value());
    // On a successful start, the tray and the popup are set only after the session exists.
    EXPECT_EQ(script->taken_calls(),
              (std::vector<std::string>{"check_stream_token   tok  ", "start_streaming_session",
                                        "tray recording", "indicator recording"}));
    ASSERT_EQ(script->configs.size(), 1u);
    const StreamingConfig& config = script->configs[0];
    EXPECT_EQ(config.language, "MY");
    EXPECT_EQ(config.keywords, (std::vector<std::string>{"Tallowquill", "whisper"}));
    EXPECT_EQ(config.token, "  tok  ");
    EXPECT_EQ(config.sample_rate, 16000u);
    EXPECT_EQ(config.provider, StreamingProvider::Deepgram);
    EXPECT_EQ(*state->target_window.lock(), 0x5A);
    EXPECT_TRUE(session_held());
    EXPECT_TRUE(capture_running());

    // The microphone's samples reach the session in 200 ms chunks through the tap.
    auto stream = mic->wait_for_stream();
    ASSERT_NE(stream, nullptr);
    // 3200 samples at 16 kHz are 200 ms, or 6400 bytes as i16, and they arrive as one chunk.
    const std::vector<std::int16_t> samples(3200, 7);
    stream->feed(std::span<const std::int16_t>(samples));
    // try_recv does not block, so the chunk must already have been sent by the time feed returned.
    auto chunk = script->receivers[0].try_recv();
    ASSERT_TRUE(chunk.has_value());
    EXPECT_EQ(chunk->size(), 6400u);

    // Interim texts are posted to the main thread for the popup's page.
    script->posts[0]("hello wor");
    EXPECT_TRUE(app.windows["indicator"]->scripts.empty());
    EXPECT_EQ(app.run_main_thread_tasks(), 1u);
    ASSERT_EQ(app.windows["indicator"]->scripts.size(), 1u);
    // The interim text appears quoted inside the script run in the popup window.
    EXPECT_NE(app.windows["indicator"]->scripts[0].find("\"hello wor\""), std::string::npos);

    // A second start replaces the session; the first is released, not waited for.
    ASSERT_TRUE(start_recording(app, *state, args, services).has_value());
    EXPECT_EQ(script->sessions.size(), 2u);
    EXPECT_EQ(state->streaming_session.lock()->value().interim_text, script->sessions[1]);
    EXPECT_EQ(std::count(script->calls.begin(), script->calls.end(), "stop #1"), 0);
}

TEST_F(DictationTest, StreamingStartWithoutSixteenKilohertzMonoEndsWhatItBegan) {
    // The microphone now offers only 48 kHz stereo F32, which cannot give streaming its 16 kHz
    // mono.
    mic->set_config_listings({std::vector<InputConfigRange>{{2, 48000, 48000, SampleFormatTag::F32}}});
    mic->set_default_config(InputConfig{2, 48000, SampleFormatTag::F32});

    auto started = start_recording(app, *state, engine("streaming"), services);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(
        started.error(),
        "This microphone does not support 16 kHz capture required for streaming. Switch to Batch or Local "
        "in Transcription settings.");
    // The session is started before the capture opens, so the failure has to stop #1 again.
    EXPECT_EQ(script->taken_calls(),
              (std::vector<std::string>{"check_stream_token tok", "start_streaming_session", "stop #1"}));
    EXPECT_FALSE(capture_running());
    EXPECT_FALSE(session_held());

    // The batch engine records from the same microphone at its own rate.
    ASSERT_TRUE(start_recording(app, *state, engine("batch"), services).has_value());
    EXPECT_TRUE(capture_running());
}

// A streaming start whose microphone cannot be opened ends the live session and its tap: the next
// recording, here with the offline engine, sends nothing to the relay.
TEST_F(DictationTest, StreamingStartWhoseCaptureFailsEndsTheSessionAndItsTap) {
    // The microphone is still listed, but no default is set, so the capture cannot open after the
    // session has started.
    input->set_default(nullptr);
    auto started = start_recording(app, *state, engine("streaming"), services);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), "No input device found");
    EXPECT_EQ(script->taken_calls(),
              (std::vector<std::string>{"check_stream_token tok", "start_streaming_session", "stop #1"}));
    EXPECT_FALSE(session_held());
    EXPECT_FALSE(tap_attached());
    EXPECT_FALSE(capture_running());

    input->set_default(mic);
    // The local engine is started afterwards, with the default restored, to show that nothing from
    // the old session remains attached.
    ASSERT_TRUE(start_recording(app, *state, engine("local"), services).has_value());
    auto stream = mic->wait_for_stream();
    ASSERT_NE(stream, nullptr);
    // 9600 samples are three 200 ms chunks, which would reach receiver 0 if the tap were still
    // attached.
    const std::vector<std::int16_t> samples(3200 * 3, 7);
    stream->feed(std::span<const std::int16_t>(samples));
    auto stopped = stop_recording(app, *state, engine("local"), services);
    ASSERT_TRUE(stopped.has_value()) << stopped.error();
    EXPECT_EQ(stopped->text, "local text");
    EXPECT_FALSE(script->receivers[0].try_recv().has_value());
    EXPECT_TRUE(script->receivers[0].is_closed());  // the session and the tap let go of it
}

TEST_F(DictationTest, TrayAndPopupFailuresAreReportedAndNeverFailACommand) {
    // Both the tray and the popup fail on every call for the rest of this test.
    script->tray_error = "Tray handle not initialised";
    script->indicator_error = "no screen";
    ASSERT_TRUE(start_recording(app, *state, engine("batch"), services).has_value());
    recorded_samples(100);
    ASSERT_TRUE(stop_recording(app, *state, engine("batch"), services).has_value());
    ASSERT_TRUE(cancel_recording(app, *state, services).has_value());
    // The cancel's delayed reset goes through apply_indicator_status_if_latest, which discards the
    // failure, so it adds no seventh line.
    ASSERT_TRUE(script->wait_for_call("indicator idle"));
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "Failed to set recording tray icon: Tray handle not initialised",
                           "Failed to set indicator status: no screen",
                           "Failed to reset tray icon: Tray handle not initialised",
                           "Failed to set indicator status: no screen",
                           "Failed to reset tray icon after cancel: Tray handle not initialised",
                           "Failed to show cancelled indicator: no screen",
                       }));
}

// Failed stops: the exact text; the tray and popup were set before anything could fail.
TEST_F(DictationTest, FailedStopsSayWhy) {
    struct Case {
        std::string name;
        std::string start_engine;  // empty: no start
        DictationArgs stop_args;
        std::size_t samples;
        std::function<void(Script&)> prepare;
        std::string error;
        std::vector<std::string> calls_after_start;
    };
    // 49 recorded samples give the 98 bytes named here.
    const std::string too_short = "Audio too short or empty (98 bytes)";
    const std::vector<Case> cases = {
        {"nothing recorded",
         "",
         engine("batch"),
         0,
         {},
         "No audio captured",
         {"tray idle", "indicator processing"}},
        {"98 bytes", "", engine("batch"), 49, {}, too_short, {"tray idle", "indicator processing"}},
        {"98 bytes with a live session",
         "streaming",
         engine("streaming"),
         49,
         {},
         too_short,
         {"tray idle", "indicator processing", "stop #1"}},
        {"batch start, streaming stop",
         "batch",
         engine("streaming"),
         50,
         {},
         "Streaming (Deepgram) did not start. Switch engines in Transcription settings " + kDash +
             " automatic fallback is disabled.",
         {"tray idle", "indicator processing"}},
        {"streaming stop without a token",
         "streaming",
         engine("streaming", std::nullopt),
         50,
         {},
         kNoToken,
         {"tray idle", "indicator processing"}},
        {"stream of blanks",
         "streaming",
         engine("streaming"),
         50,
         [](Script& s) { s.finished = std::optional<std::string>(" \t\u00a0 "); },
         "Streaming (Deepgram) returned no text. Switch to Batch (Groq cloud) or Local (Speed Mode) in "
         "Transcription settings.",
         {"tray idle", "indicator processing", "finish #1"}},
        {"stream without text",
         "streaming",
         engine("streaming"),
         50,
         [](Script& s) { s.finished = std::optional<std::string>(); },
         "Streaming (Deepgram) returned no text. Switch to Batch (Groq cloud) or Local (Speed Mode) in "
         "Transcription settings.",
         {"tray idle", "indicator processing", "finish #1"}},
        {"stream failed",
         "streaming",
         engine("streaming"),
         50,
         [](Script& s) { s.finished = std::unexpected(kPoisonedLock); },
         kPoisonedLock,
         {"tray idle", "indicator processing", "finish #1"}},
        {"batch stop without a token",
         "batch",
         engine("batch", std::nullopt),
         50,
         {},
         "Cloud batch is unavailable (" + kNoToken + "). You are offline " + kDash +
             " switch to Local (Speed Mode) in Transcription settings.",
         {"tray idle", "indicator processing"}},
        {"upload failed",
         "batch",
         engine("batch"),
         50,
         [](Script& s) {
             s.uploaded = std::unexpected("Transcription API error 500 Internal Server Error: x");
         },
         "Transcription API error 500 Internal Server Error: x",
         {"tray idle", "indicator processing", "transcribe_batch 16000/1 - tok"}},
        {"local model gone",
         "batch",
         engine("local"),
         50,
         [](Script& s) { s.model_ready = false; },
         "Local model is not downloaded. Switch to a cloud engine in Transcription settings.",
         {"tray idle", "indicator processing"}},
        {"local engine failed",
         "batch",
         engine("local"),
         50,
         [](Script& s) {
             s.local_work = [] {
                 return std::expected<std::string, std::string>(std::unexpected("Audio too quiet"));
             };
         },
         "Audio too quiet",
         {"tray idle", "indicator processing", "local"}},
        {"local worker threw",
         "batch",
         engine("local"),
         50,
         [](Script& s) {
             s.local_work = []() -> std::expected<std::string, std::string> {
                 throw std::runtime_error("boom");
             };
         },
         "Local transcription thread panicked",
         {"tray idle", "indicator processing", "local"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script = std::make_shared<Script>();
        services = fake_services(script);
        *state->last_transcription.lock() = "before";
        if (!c.start_engine.empty()) {
            ASSERT_TRUE(start_recording(app, *state, engine(c.start_engine), services).has_value());
        }
        *state->auth_token.lock() = std::nullopt;
        if (c.prepare) c.prepare(*script);
        recorded_samples(c.samples);
        // Only the calls made by the stop itself are compared; the start's calls are cut off by
        // this count.
        const std::size_t calls_before_stop = script->taken_calls().size();

        auto stopped = stop_recording(app, *state, c.stop_args, services);
        ASSERT_FALSE(stopped.has_value());
        EXPECT_EQ(stopped.error(), c.error);
        const auto calls = script->taken_calls();
        EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(calls_before_stop),
                                           calls.end()),
                  c.calls_after_start);
        EXPECT_FALSE(capture_running());
        EXPECT_FALSE(session_held());
        EXPECT_FALSE(tap_attached());
        EXPECT_EQ(get_last_transcription(*state).value(), "before");
    }
}

TEST_F(DictationTest, EachEngineAnswersItsTextAsReturned) {
    struct Case {
        std::string start_engine;
        DictationArgs stop_args;
        std::function<void(Script&)> prepare;
        TranscriptionResult expected;
        std::vector<std::string> engine_calls;
    };
    DictationArgs batch_in_french = engine("batch");
    batch_in_french.language = "fr";
    const std::vector<Case> cases = {
        {"streaming", engine("streaming"), {}, {" streamed ", "stream", 1234, 0.0}, {"finish #1"}},
        // The live session of a streaming start is stopped and the recording uploaded.
        {"streaming",
         batch_in_french,
         {},
         {"uploaded", "cloud", 1234, 0.0},
         {"stop #1", "transcribe_batch 16000/1 fr tok"}},
        {"batch",
         engine("batch"),
         [](Script& s) { s.uploaded = std::string(); },
         {"", "cloud", 1234, 0.0},
         {"transcribe_batch 16000/1 - tok"}},
        {"batch", engine("local"), {}, {"local text", "local", 1234, 0.0}, {"local"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.source + " after a " + c.start_engine + " start");
        script = std::make_shared<Script>();
        script->tick = 1234ms + 999us;
        services = fake_services(script);
        if (c.prepare) c.prepare(*script);
        ASSERT_TRUE(start_recording(app, *state, engine(c.start_engine), services).has_value());
        recorded_samples(50);
        const std::size_t calls_before_stop = script->taken_calls().size();

        auto stopped = stop_recording(app, *state, c.stop_args, services);
        ASSERT_TRUE(stopped.has_value()) << stopped.error();
        TranscriptionResult expected = c.expected;
        // 50 samples are 100 bytes; at 16 kHz mono that is 100 / (2 * 16000) seconds.
        expected.audio_duration_seconds = 100.0 / 32000.0;
        EXPECT_EQ(*stopped, expected);
        auto calls = script->taken_calls();
        // Removes the start's calls plus the stop's leading tray and popup calls, leaving only the
        // engine's calls.
        calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(calls_before_stop) + 2);
        EXPECT_EQ(calls, c.engine_calls);
        EXPECT_EQ(get_last_transcription(*state).value(), expected.text);
        EXPECT_FALSE(capture_running());
        EXPECT_FALSE(session_held());
    }
}

TEST_F(DictationTest, LocalStopRunsTheWorkerOnItsOwnThreadAndSaysSoOnStandardError) {
    // No start comes first: a stop works from the recorded samples alone. 24000 samples are 48000
    // bytes, which is 1.5 s at 16 kHz mono.
    recorded_samples(24000);
    DictationArgs args = engine("local");
    args.language = "en";
    auto stopped = stop_recording(app, *state, args, services);
    ASSERT_TRUE(stopped.has_value()) << stopped.error();
    EXPECT_DOUBLE_EQ(stopped->audio_duration_seconds, 1.5);
    // The line reports the byte count and the duration computed from it.
    EXPECT_EQ(lines(), std::vector<std::string>{"[TQ] Local engine stop: 48000 bytes (1.5s PCM)"});
    EXPECT_EQ(script->local_sizes, std::vector<std::size_t>{48000});
    EXPECT_EQ(script->local_languages, std::vector<std::optional<std::string>>{"en"});
    EXPECT_NE(script->local_thread, std::this_thread::get_id());
}

// Where a poisoned slot makes a difference: which commands fail and which go on without that step.
TEST_F(DictationTest, PoisonedSlotsFailOrAreSkippedStepByStep) {
    // target_window: the start goes on without saving the target.
    poison_slot(state->target_window);
    EXPECT_TRUE(start_recording(app, *state, engine("batch"), services).has_value());

    // streaming_session: the start releases its new session and goes on; the stop fails; the cancel
    // skips the session.
    fresh_state();
    poison_slot(state->streaming_session);
    // The start still succeeds and the capture runs, even though the new session cannot be stored.
    EXPECT_TRUE(start_recording(app, *state, engine("streaming"), services).has_value());
    EXPECT_TRUE(capture_running());
    recorded_samples(50);
    EXPECT_EQ(stop_recording(app, *state, engine("streaming"), services).error(), kPoisonedLock);
    EXPECT_TRUE(cancel_recording(app, *state, services).has_value());
    EXPECT_FALSE(capture_running());
    // Waits for the cancel's reset thread to log its popup call before the state is replaced.
    ASSERT_TRUE(script->wait_for_call("indicator idle"));

    // last_transcription: the stop still succeeds, the reader fails.
    fresh_state();
    poison_slot(state->last_transcription);
    recorded_samples(50);
    EXPECT_TRUE(stop_recording(app, *state, engine("batch"), services).has_value());
    EXPECT_EQ(get_last_transcription(*state).error(), kPoisonedLock);

    // The recorder's tap slot: no 16 kHz check, the streaming start goes on.
    fresh_state();
    // The tap slot is poisoned before the microphone is made stereo, so the start cannot check for
    // 16 kHz and goes on.
    poison_slot(*state->recorder.lock()->stream_tap);
    mic->set_config_listings({std::vector<InputConfigRange>{{2, 48000, 48000, SampleFormatTag::F32}}});
    EXPECT_TRUE(start_recording(app, *state, engine("streaming"), services).has_value());
    EXPECT_TRUE(session_held());

    // recorder: every command fails.
    auto before = script->taken_calls().size();
    fresh_state();
    poison_slot(state->recorder);
    EXPECT_EQ(start_recording(app, *state, engine("batch"), services).error(), kPoisonedLock);
    EXPECT_EQ(stop_recording(app, *state, engine("batch"), services).error(), kPoisonedLock);
    EXPECT_EQ(cancel_recording(app, *state, services).error(), kPoisonedLock);
    auto calls = script->taken_calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()),
              (std::vector<std::string>{"tray idle", "indicator processing"}));
}

TEST_F(DictationTest, CancelEndsEverythingAndHidesThePopupLater) {
    // The reset thread really sleeps 800 ms, so the start below can run before the reset does.
    script->real_sleep = true;
    ASSERT_TRUE(start_recording(app, *state, engine("streaming"), services).has_value());
    auto stream = mic->wait_for_stream();
    ASSERT_NE(stream, nullptr);
    // 500 samples leave something in the recording for the cancel to clear.
    stream->feed(std::span<const std::int16_t>(std::vector<std::int16_t>(500, 9)));

    const auto cancelled_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(cancel_recording(app, *state, services).has_value());
    auto calls = script->taken_calls();
    // The cancel stops the session first, then sets the tray, then shows "cancelled".
    EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
              (std::vector<std::string>{"stop #1", "tray idle", "indicator cancelled"}));
    EXPECT_FALSE(capture_running());
    EXPECT_FALSE(session_held());
    EXPECT_FALSE(tap_attached());
    EXPECT_TRUE(state->recorder.lock()->samples->lock()->empty());

    // A start right after the cancel has set the popup since: the reset leaves "RECORDING" shown.
    ASSERT_TRUE(start_recording(app, *state, engine("batch"), services).has_value());
    ASSERT_TRUE(script->wait_for_call("indicator idle withheld"));
    EXPECT_GE(std::chrono::steady_clock::now() - cancelled_at, 800ms);
    // Only the cancel's reset sleeps; the batch start records no sleep of its own.
    EXPECT_EQ(script->sleeps, std::vector<std::chrono::milliseconds>{800ms});
    calls = script->taken_calls();
    EXPECT_EQ(calls.back(), "indicator idle withheld");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "indicator idle"), 0);
    EXPECT_TRUE(capture_running());

    // Without a recording the cancel still succeeds and goes through its steps; of two cancels in a
    // row, the later one's reset hides the popup.
    ASSERT_TRUE(cancel_recording(app, *state, services).has_value());
    ASSERT_TRUE(cancel_recording(app, *state, services).has_value());
    EXPECT_FALSE(capture_running());
    // Waits under the lock for both counts together, since each comes from a different reset
    // thread.
    std::unique_lock lock(script->mutex);
    EXPECT_TRUE(script->changed.wait_for(lock, 20s, [&] {
        return std::count(script->calls.begin(), script->calls.end(), "indicator idle withheld") == 2 &&
               std::count(script->calls.begin(), script->calls.end(), "indicator idle") == 1;
    }));
}

TEST_F(DictationTest, TheLastTranscriptionIsNullUntilAStopSucceeds) {
    EXPECT_EQ(get_last_transcription(*state).value(), std::nullopt);
    // Storing returns the stored text, and the getter reads it back; before that, the getter gives
    // std::nullopt.
    EXPECT_EQ(store_last_transcription(*state, "kept"), "kept");
    EXPECT_EQ(get_last_transcription(*state).value(), "kept");
}

}  // namespace
}  // namespace tq
