// One whole dictation in-process, through the dispatcher as the page calls it:
// espeak-ng speech played into the private PulseAudio daemon's fake microphone
// (tests/support/with-pulseaudio) is recorded by the real recorder, uploaded by
// the batch engine to the loopback transcription stand-in, and the answer is
// pasted into another program's window on a private Xvfb with openbox. The
// commands run on a thread of their own, as on the command thread, while this
// thread runs the GUI.

#include <QApplication>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "../support/microphone_player.h"
#include "../support/target_window.h"
#include "../support/temp_dir.h"
#include "audio/audio_recorder.h"
#include "dispatch_once.h"
#include "fake_app_handle.h"
#include "fakes/vendor_server.h"
#include "lib/app_state.h"
#include "lib/batch_engine.h"
#include "lib/dictation.h"
#include "lib/native_indicator.h"
#include "platform/desktop.h"
#include "platform/fake/indicator_window_fake.h"

namespace tq {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::desktop;
using testing::dispatch_once;
using testing::FakeAppHandle;
using testing::FakeResolver;

constexpr auto kPatience = 20s;
const std::string kSpoken = "hello world, this is a test";

bool wait_until(const std::function<bool()>& condition) { return testing::pump_until(condition, kPatience); }

// Runs one page call on another thread while this (the GUI) thread keeps
// serving the clipboard.
FakeResolver::Answer call_command(FakeAppHandle& app, const std::string& command, nlohmann::json args) {
    auto answer =
        std::async(std::launch::async, [&] { return dispatch_once(app, command, std::move(args)); });
    EXPECT_TRUE(wait_until([&] { return answer.wait_for(0s) == std::future_status::ready; }));
    return answer.get();
}

double rms_of(const std::string& bytes) {
    double sum = 0;
    const std::size_t n = bytes.size() / 2;
    for (std::size_t i = 0; i < n; ++i) {
        const auto s = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                                 static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8);
        sum += (s / 32768.0) * (s / 32768.0);
    }
    return n == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(n));
}

class WholeDictationTest : public ::testing::Test {
protected:
    WholeDictationTest() { use_indicator_window(popup); }
    ~WholeDictationTest() override {
        for (testing::TargetWindow* target : {&a, &b}) testing::stop_child(target->pid);
    }

    void start(testing::TargetWindow& target, const std::string& title) {
        testing::start_target_window(target, TQ_TEXT_TARGET_WINDOW, title, dir / (title + ".state"), true,
                                     kPatience);
    }

    testing::TempDir temp{"tq-dictation"};
    fs::path dir = temp.path();
    std::shared_ptr<platform::FakeIndicatorWindow> popup =
        std::make_shared<platform::FakeIndicatorWindow>([] { return native_indicator_frame(); });
    testing::TargetWindow a;
    testing::TargetWindow b;
};

TEST_F(WholeDictationTest, SpeechIsRecordedUploadedAndPastedIntoTheWindowOfTheStart) {
    const fs::path speech = testing::make_speech(dir, kSpoken);
    ASSERT_TRUE(fs::exists(speech));
    fakes::VendorServer server({200, nlohmann::json{{"text", kSpoken}}.dump()});

    FakeAppHandle app;
    auto state = std::make_shared<AppState>(audio::create_recorder());
    auto tray = std::make_shared<testing::FakeTrayIcon>();
    *state->tray_icon.lock() = tray;
    app.manage(state);
    // The real services, with the upload sent to the stand-in.
    auto services = std::make_shared<DictationServices>(default_dictation_services());
    services->transcribe_batch = [&server](std::vector<std::uint8_t> pcm, std::uint32_t rate,
                                           std::uint16_t channels, const std::optional<std::string>& language,
                                           const std::string& token,
                                           const std::optional<std::vector<std::string>>& vocabulary) {
        return transcribe_batch(std::move(pcm), rate, channels, language, token, vocabulary,
                                BatchUploadSettings{server.base_url(), 60s, server.ca_pem()});
    };
    app.manage(services);

    ASSERT_NO_FATAL_FAILURE(start(b, "Other"));
    ASSERT_NO_FATAL_FAILURE(start(a, "Notes"));
    testing::MicrophonePlayer player(speech);
    ASSERT_TRUE(player.started());
    std::this_thread::sleep_for(500ms);

    const nlohmann::json settings = {
        {"language", "en"}, {"transcriptionEngine", "batch"}, {"authTokenParam", "test-token"}};
    auto started = call_command(app, "start_recording", settings);
    ASSERT_TRUE(started.resolved) << started.text;
    EXPECT_EQ(started.text, "null");
    EXPECT_EQ(*state->target_window.lock(), a.window);
    EXPECT_EQ(popup->paint().label, "RECORDING");

    // The null sink's monitor starts delivering about 1.3 s after the recording
    // connects; record 2.5 s of audio from then on. Meanwhile the user moves to
    // another window.
    ASSERT_TRUE(wait_until([&] { return !state->recorder.lock()->samples->lock()->empty(); }));
    ASSERT_TRUE(desktop().set_foreground_window(b.window));
    const auto recording_until = std::chrono::steady_clock::now() + 2500ms;
    wait_until([&] { return std::chrono::steady_clock::now() > recording_until; });

    auto stopped = call_command(app, "stop_recording", settings);
    ASSERT_TRUE(stopped.resolved) << stopped.text;
    const auto result = nlohmann::json::parse(stopped.text);
    EXPECT_EQ(result["text"], kSpoken);
    EXPECT_EQ(result["source"], "cloud");
    EXPECT_GT(result["audio_duration_seconds"].get<double>(), 2.0);
    EXPECT_LT(result["transcription_ms"].get<std::uint64_t>(), 60'000u);
    EXPECT_EQ(popup->paint().label, "PROCESSING");
    EXPECT_EQ(tray->icons.size(), 2u);

    // The stand-in received the recording as 16 kHz mono PCM with the token and
    // the language.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer test-token");
    std::string audio;
    std::string language;
    for (const auto& part :
         fakes::parse_multipart(requests[0].headers.at("content-type"), requests[0].body)) {
        if (part.name == "audio") audio = part.value;
        if (part.name == "language") language = part.value;
    }
    EXPECT_EQ(language, "en");
    EXPECT_DOUBLE_EQ(static_cast<double>(audio.size()) / 32000.0,
                     result["audio_duration_seconds"].get<double>());
    EXPECT_GT(rms_of(audio), 0.02) << "the upload holds silence, not the speech";

    // The page pastes the text; it goes to the window that was in front at the
    // start.
    auto pasted = call_command(app, "paste_text", {{"text", result["text"]}});
    ASSERT_TRUE(pasted.resolved) << pasted.text;
    EXPECT_TRUE(wait_until([&] { return a.text() == kSpoken; })) << "Notes holds \"" << a.text() << "\"";
    EXPECT_EQ(b.text(), "");

    auto last = call_command(app, "get_last_transcription", nlohmann::json::object());
    ASSERT_TRUE(last.resolved) << last.text;
    EXPECT_EQ(last.text, nlohmann::json(kSpoken).dump());
}

}  // namespace
}  // namespace tq

// A private display with a window manager, then the GUI application the program
// always has.
int main(int argc, char** argv) {
    std::string display;
    const pid_t xvfb = tq::testing::start_private_xvfb(display, "1280x720x24");
    if (xvfb <= 0) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    const pid_t openbox = tq::testing::spawn_quiet({"openbox"});
    for (int i = 0; i < 200 && std::system("xprop -root _NET_SUPPORTING_WM_CHECK "
                                           "2>/dev/null | grep -q 'window id'") != 0;
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    int status = 1;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    tq::testing::stop_child(openbox);
    tq::testing::stop_child(xvfb);
    return status;
}
