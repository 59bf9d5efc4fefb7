/*
 * Drives the native indicator popup through a fake window that records its show, hide and repaint
 * calls and paints from native_indicator_frame. Statuses arrive through the set_indicator_status
 * command or apply_indicator_status directly, and audio-level events set the bar heights. Each
 * status gets a number, so a delayed change through apply_indicator_status_if_latest applies only
 * if no newer status came. Show failures go to startup.log in the data folder. The cancel tests
 * hold the 800 ms wait on a gate to order the delayed hide against later statuses. The live
 * transcript reaches only a window labelled indicator.
 */
#include "lib/native_indicator.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/audio_recorder.h"
#include "dispatch_once.h"
#include "fake_app_handle.h"
#include "lib/app_state.h"
#include "lib/dictation.h"
#include "lib/indicator_geometry.h"
#include "platform/fake/audio_input_fake.h"
#include "platform/fake/indicator_window_fake.h"

namespace tq {
namespace {

using platform::FakeIndicatorWindow;
using testing::FakeAppHandle;

// A missing log file gives an empty vector, because reading a stream that failed to open yields no
// lines.
std::vector<std::string> log_lines(const std::filesystem::path& dir) {
    std::ifstream in(dir / "startup.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The popup is process-wide: each test installs a fresh fake window.
class NativeIndicatorTest : public ::testing::Test {
protected:
    NativeIndicatorTest() {
        // The level and the window are process-wide, so each test resets the level to 0 and
        // installs its own fake. The folder is removed so the log starts empty.
        set_native_indicator_level(0.0F);
        use_indicator_window(window);
        app.data_dir = dir;
        std::filesystem::remove_all(dir);
    }
    ~NativeIndicatorTest() override { std::filesystem::remove_all(dir); }

    std::shared_ptr<FakeIndicatorWindow> window =
        std::make_shared<FakeIndicatorWindow>([] { return native_indicator_frame(); });
    FakeAppHandle app;
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "tq-native-indicator-test";
};

TEST_F(NativeIndicatorTest, IdleFirstCreatesNothingAndSucceeds) {
    auto answer = testing::dispatch_once(app, "set_indicator_status", {{"status", "idle"}});
    EXPECT_TRUE(answer.resolved);
    EXPECT_EQ(answer.text, "null");
    // Going idle before any show creates no window at all.
    EXPECT_FALSE(window->created);
}

TEST_F(NativeIndicatorTest, ShowsPlaceAndLabelThePopupForTheCurrentScreen) {
    auto answer = testing::dispatch_once(app, "set_indicator_status", {{"status", "processing"}});
    EXPECT_TRUE(answer.resolved);
    // The label is upper case, with the violet bar for processing.
    EXPECT_EQ(window->paint().label, "PROCESSING");
    EXPECT_EQ(window->paint().bar, kIndicatorViolet);

    ASSERT_TRUE(apply_indicator_status(app, "idle"));
    EXPECT_FALSE(window->visible);
    EXPECT_EQ(window->paint().label, "PROCESSING");  // hiding keeps the label

    // The fake's screen is replaced so the next show must compute a new position for it.
    window->screen = {1920, 0, 250, 1000};  // a primary screen right of another one
    // The capitalised "Processing" gets the RECORDING label, so status names are matched exactly
    // as written.
    ASSERT_TRUE(apply_indicator_status(app, "Processing"));
    EXPECT_TRUE(window->visible);
    EXPECT_EQ(window->paint().label, "RECORDING");
    // The first show, the hide and the second show, with the position following the changed
    // screen.
    EXPECT_EQ(window->recorded(), (std::vector<std::string>{"show_at 810,778", "hide", "show_at 1920,720"}));
}

TEST_F(NativeIndicatorTest, LevelsFeedTheBarsAndIdleResetsThem) {
    ASSERT_TRUE(apply_indicator_status(app, "recording"));
    // Levels reach the popup only through this listener, which passes the raw event payload on.
    app.listen_any("audio-level", [](const std::string& payload) { on_audio_level_event(payload); });

    // A level of 2.5 makes every bar at least 23 tall and requests a repaint.
    app.emit("audio-level", "2.5");
    for (const auto& bar : window->paint().bars) EXPECT_GE(bar.bottom - bar.top, 23);
    EXPECT_EQ(window->recorded().back(), "repaint");

    // A payload that is not a number drops every bar to the 5-pixel minimum.
    app.emit("audio-level", "not a number");
    for (const auto& bar : window->paint().bars) EXPECT_EQ(bar.bottom - bar.top, 5);

    // A level is set first so the later reset to 5 is visible.
    app.emit("audio-level", "1.0");
    ASSERT_TRUE(apply_indicator_status(app, "idle"));
    ASSERT_TRUE(apply_indicator_status(app, "recording"));
    // Passing through idle clears the level, so the new recording starts at the minimum height.
    for (const auto& bar : window->paint().bars) EXPECT_EQ(bar.bottom - bar.top, 5);
}

TEST_F(NativeIndicatorTest, AShowFailureIsLoggedAndPassedOnUnchanged) {
    // Setting fail_with makes the show fail. The command must reject with exactly this text and
    // log it once, with the prefix.
    window->fail_with = "SetWindowPos failed: Access denied. (0x80070005)";
    auto answer = testing::dispatch_once(app, "set_indicator_status", {{"status", "error"}});
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.text, "SetWindowPos failed: Access denied. (0x80070005)");
    EXPECT_EQ(log_lines(dir),
              (std::vector<std::string>{
                  "native indicator failed: SetWindowPos failed: Access denied. (0x80070005)"}));
}

TEST_F(NativeIndicatorTest, ADelayedStatusAppliesOnlyWhileItsPredecessorIsTheLast) {
    ASSERT_TRUE(apply_indicator_status(app, "cancelled"));
    // The number belongs to the cancelled status and becomes stale once error follows it.
    const auto cancelled = indicator_status_number();
    ASSERT_TRUE(apply_indicator_status(app, "error"));
    // The stale number is refused, so the popup stays visible and keeps ERROR.
    EXPECT_FALSE(apply_indicator_status_if_latest(app, cancelled, "idle"));
    EXPECT_TRUE(window->visible);
    EXPECT_EQ(window->paint().label, "ERROR");

    // The current number applies, and idle hides the popup.
    EXPECT_TRUE(apply_indicator_status_if_latest(app, indicator_status_number(), "idle"));
    EXPECT_FALSE(window->visible);
}

// The cancel's hide 800 ms later, through the commands as the page calls them, with the wait held
// until the test lets it end.
class CancelResetTest : public NativeIndicatorTest {
protected:
    CancelResetTest() {
        // The recorder gets a fake input and no-op sleep and report hooks, so creating it needs no
        // hardware and never waits.
        audio::RecorderDeps deps;
        deps.input = std::make_shared<platform::fake::FakeAudioInput>();
        deps.normalize_capture_volume = [](const std::string&) { return true; };
        deps.now = [] { return audio::Clock::now(); };
        deps.sleep = [](std::chrono::milliseconds) {};
        deps.report = [](const std::string&) {};
        app.manage(std::make_shared<AppState>(audio::create_recorder(std::move(deps))));

        // Starting from the default services, the tray and report hooks are stubbed out.
        auto services = std::make_shared<DictationServices>(default_dictation_services());
        services->set_tray_icon = [](AppState&, bool) { return std::expected<void, std::string>{}; };
        services->report = [](const std::string&) {};
        // The sleep blocks until run_resets opens the gate, which holds every cancel's delayed
        // reset at its wait.
        services->sleep = [gate = gate](std::chrono::milliseconds) {
            std::unique_lock lock(gate->mutex);
            gate->changed.wait(lock, [&] { return gate->open; });
        };
        // This wraps the real conditional apply, then counts the finished reset under the mutex
        // and wakes run_resets.
        services->apply_indicator_status_if_latest = [gate = gate](host::AppHandle& handle, std::uint64_t number,
                                                                   const std::string& status) {
            const bool applied = apply_indicator_status_if_latest(handle, number, status);
            std::lock_guard lock(gate->mutex);
            ++gate->resets;
            gate->changed.notify_all();
            return applied;
        };
        app.manage(services);
    }

    // Lets the waiting resets go and waits until `count` of them have run.
    void run_resets(int count) {
        // Opening the gate and waiting for the count both use the one condition variable. The 20 s
        // bound turns a hang into a failure.
        std::unique_lock lock(gate->mutex);
        gate->open = true;
        gate->changed.notify_all();
        ASSERT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(20), [&] { return gate->resets == count; }));
    }

    // open and resets are read and written only under mutex.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        int resets = 0;
    };
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
};

TEST_F(CancelResetTest, KeepsTheErrorOfAFailedStopThatThePageShowedMeanwhile) {
    ASSERT_TRUE(testing::dispatch_once(app, "cancel_recording", nlohmann::json::object()).resolved);
    // The cancel shows CANCELLED at once; its hide stays blocked at the gate.
    EXPECT_EQ(window->paint().label, "CANCELLED");
    // The page's error gets a newer status number than the cancel's.
    ASSERT_TRUE(testing::dispatch_once(app, "set_indicator_status", {{"status", "error"}}).resolved);

    // The single reset finds a newer status and leaves the error showing.
    run_resets(1);
    EXPECT_TRUE(window->visible);
    EXPECT_EQ(window->paint().label, "ERROR");
}

TEST_F(CancelResetTest, HidesTheCancelledPopupWhenNothingCameSince) {
    ASSERT_TRUE(testing::dispatch_once(app, "cancel_recording", nlohmann::json::object()).resolved);
    ASSERT_TRUE(testing::dispatch_once(app, "cancel_recording", nlohmann::json::object()).resolved);
    // Both resets are still held at the gate, so the popup has not hidden.
    EXPECT_TRUE(window->visible);

    // The first cancel's reset yields to the second's; the second hides the popup.
    run_resets(2);
    EXPECT_FALSE(window->visible);
    EXPECT_EQ(window->recorded().back(), "hide");
}

TEST(LiveTranscript, GoesToAnIndicatorWebViewOnlyWhenOneExists) {
    FakeAppHandle app;
    auto main = app.add_window("main");
    // With only a main window, nothing is sent anywhere.
    push_live_transcript(app, "nothing to see");
    EXPECT_TRUE(main->scripts.empty());

    auto indicator = app.add_window("indicator");
    push_live_transcript(app, "say \"hi\"\n\xC3\xA9");
    // The text goes in as a JavaScript string literal, with quotes and the newline escaped and
    // UTF-8 bytes kept as they are. The call is guarded so a page without setLiveTranscript
    // ignores it.
    EXPECT_EQ(indicator->scripts,
              (std::vector<std::string>{
                  "window.setLiveTranscript && window.setLiveTranscript(\"say \\\"hi\\\"\\n\xC3\xA9\");"}));
    EXPECT_TRUE(main->scripts.empty());
}

}  // namespace
}  // namespace tq
