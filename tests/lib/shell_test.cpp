/*
 * Tests the application shell. setup_app must show and focus the main window, build the tray and
 * write a fixed sequence of startup.log lines that later runs append to. A failed tray must not
 * stop setup, while a missing main window does. The tests also cover tray icon switching,
 * including the error once its lock is poisoned, and the toggle and show rules for the control
 * center window. They also cover close-to-hide, which tray clicks and menu items act, and how run
 * events are logged and which exit requests are prevented. Each test gets its own temporary data
 * folder and a fake handle with a main window.
 */
#include "lib/shell.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "fake_app_handle.h"
#include "lib/startup_log.h"
#include "lib/tray_images.h"

namespace tq {
namespace {

namespace fs = std::filesystem;
using testing::FakeAppHandle;
using testing::FakeWindow;

class Shell : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name make each folder unique, so concurrent runs do not share a
        // log. The folder is removed before and after each test.
        m_dir = fs::temp_directory_path() / ("tq-shell-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        // The log lives in this subfolder, which the unwritable-folder test replaces with a file.
        app.data_dir = m_dir / "com.pell.tallowquill";
        state = std::make_shared<AppState>(audio::create_recorder());
        app.manage(state);
        main = app.add_window("main");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::vector<std::string> log_lines() const {
        // A log that was never written gives an empty vector.
        std::ifstream file(*app.data_dir / "startup.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        return lines;
    }

    fs::path m_dir;
    FakeAppHandle app;
    std::shared_ptr<AppState> state;
    std::shared_ptr<FakeWindow> main;
};

TEST_F(Shell, SetupShowsTheWindowBuildsTheTrayAndLogsInOrderAcrossRuns) {
    ASSERT_TRUE(setup_app(app).has_value());
    // The second run adds its four lines after the first four instead of replacing them.
    ASSERT_TRUE(setup_app(app).has_value());  // a second run appends to the same file
    const std::vector<std::string> one_run = {"setup start", "using native Win32 recording indicator",
                                              "tray icon created", "setup ok"};
    std::vector<std::string> two_runs = one_run;
    two_runs.insert(two_runs.end(), one_run.begin(), one_run.end());
    EXPECT_EQ(log_lines(), two_runs);

    EXPECT_TRUE(main->visible);
    EXPECT_TRUE(main->focused);
    // The tray uses the idle image, no tooltip or title, and two enabled items: quit first, then
    // show.
    ASSERT_TRUE(app.tray_config.has_value());
    EXPECT_EQ(app.tray_config->id, "tallowquill");
    EXPECT_EQ(app.tray_config->icon_png, idle_tray_png());
    EXPECT_FALSE(app.tray_config->tooltip.has_value());
    EXPECT_FALSE(app.tray_config->title.has_value());
    ASSERT_EQ(app.tray_config->menu.size(), 2u);
    EXPECT_EQ(app.tray_config->menu[0].id, "quit");
    EXPECT_EQ(app.tray_config->menu[0].text, "Quit Tallowquill");
    EXPECT_EQ(app.tray_config->menu[1].id, "show");
    EXPECT_EQ(app.tray_config->menu[1].text, "Control Center");
    EXPECT_TRUE(app.tray_config->menu[0].enabled && app.tray_config->menu[1].enabled);
    // The state's tray slot holds the same handle the fake created, which set_tray_icon later
    // uses.
    EXPECT_EQ(*state->tray_icon.lock(), app.tray);
}

TEST_F(Shell, MissingMainWindowFailsSetupAfterTheFirstLine) {
    app.windows.clear();
    // With no windows, setup fails with an error naming "main" and logs nothing after "setup
    // start".
    auto result = setup_app(app);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find("main"), std::string::npos);
    EXPECT_EQ(log_lines(), std::vector<std::string>{"setup start"});
}

TEST_F(Shell, FailedTrayIsLoggedAndSetupGoesOn) {
    // The tray failure is logged with its reason, and setup still ends with "setup ok".
    app.tray_fail_with = "no system tray";
    ASSERT_TRUE(setup_app(app).has_value());
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{"setup start", "using native Win32 recording indicator",
                                        "tray icon failed (continuing): no system tray", "setup ok"}));
    // The tray slot was never filled, so switching the icon reports the missing handle.
    auto answer = set_tray_icon(*state, true);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "Tray handle not initialised");
}

TEST_F(Shell, UnwritableDataFolderStillEchoesToStandardError) {
    fs::create_directories(m_dir);
    { std::ofstream(m_dir / "com.pell.tallowquill") << "a file where the folder should be"; }
    ::testing::internal::CaptureStderr();
    append_startup_log(app, "setup start");
    // The line is still echoed to stderr with the "[TQ] " prefix and a newline.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[TQ] setup start\n");
    // With no data folder at all, the echo still happens.
    app.data_dir.reset();
    ::testing::internal::CaptureStderr();
    append_startup_log(app, "setup ok");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[TQ] setup ok\n");
}

TEST_F(Shell, SetTrayIconSwitchesImagesAndReportsPoison) {
    ASSERT_TRUE(setup_app(app).has_value());
    ASSERT_TRUE(set_tray_icon(*state, true).has_value());
    ASSERT_TRUE(set_tray_icon(*state, false).has_value());
    // The icons are recorded in call order: the recording image, then the idle one.
    EXPECT_EQ(app.tray->icons,
              (std::vector<std::vector<std::uint8_t>>{recording_tray_png(), idle_tray_png()}));

    app.tray->fail_with = "icon rejected";
    // The tray's own failure text is passed through unchanged.
    EXPECT_EQ(set_tray_icon(*state, true).error(), "icon rejected");

    // Throwing while the guard is held leaves the tray slot poisoned; the guard is released during
    // unwinding.
    try {
        auto guard = state->tray_icon.lock();
        throw std::runtime_error("fault while holding the tray slot");
    } catch (const std::runtime_error&) {
    }
    // Every later use of the slot reports the poison instead of touching the tray.
    EXPECT_EQ(set_tray_icon(*state, true).error(), "poisoned lock: another task failed inside");
}

TEST_F(Shell, ToggleAndShowFollowVisibility) {
    // Toggling hides a visible window and shows and focuses a hidden one.
    main->visible = true;
    toggle_control_center(app);
    EXPECT_FALSE(main->visible);
    toggle_control_center(app);
    EXPECT_TRUE(main->visible);
    EXPECT_TRUE(main->focused);

    // A second start never hides: it shows and focuses, visible or not.
    main->calls.clear();
    // The arguments and working directory do not change the outcome: a second start only shows and
    // focuses.
    on_second_instance(app, {"tallowquill", "--flag"}, "/tmp");
    EXPECT_EQ(main->calls, (std::vector<std::string>{"show", "set_focus"}));

    // A failing visibility question leads to a show.
    main->calls.clear();
    // With fail_with set, the visibility question fails and a show is tried. The show also fails,
    // and its text is logged.
    main->fail_with = "window gone";
    toggle_control_center(app);
    EXPECT_EQ(main->calls, std::vector<std::string>{"show"});
    EXPECT_EQ(log_lines().back(), "Failed to show Control Center: window gone");

    // Without the main window, both toggle and show log the same not-found line.
    app.windows.clear();
    toggle_control_center(app);
    show_control_center(app);
    auto lines = log_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Control Center window not found");
    EXPECT_EQ(lines.back(), "Control Center window not found");
}

TEST_F(Shell, ClosingTheWindowOnlyHidesIt) {
    ASSERT_TRUE(setup_app(app).has_value());
    ASSERT_TRUE(main->visible);
    // send reports true for the close request, which hides the window instead of closing it, and
    // false for a focus event, which is left alone.
    EXPECT_TRUE(main->send(host::WindowEventKind::CloseRequested));
    EXPECT_FALSE(main->visible);
    EXPECT_FALSE(main->send(host::WindowEventKind::Focused));
}

TEST_F(Shell, TrayClickRuleAndMenu) {
    ASSERT_TRUE(setup_app(app).has_value());
    struct Case {
        host::TrayIconEvent event;
        bool toggles;
    };
    using K = host::TrayEventKind;
    using B = host::MouseButton;
    using S = host::ButtonState;
    // Only a left-button release on a single click toggles. Presses, other buttons, double clicks
    // and hover events do not.
    const Case cases[] = {
        {{K::Click, B::Left, S::Up}, true},        {{K::Click, B::Left, S::Down}, false},
        {{K::Click, B::Right, S::Up}, false},      {{K::Click, B::Middle, S::Up}, false},
        {{K::DoubleClick, B::Left, S::Up}, false}, {{K::Enter, B::Left, S::Up}, false},
        {{K::Move, B::Left, S::Up}, false},        {{K::Leave, B::Left, S::Up}, false},
    };
    for (const Case& c : cases) {
        // The trace packs kind, button and state into one number as digits, so a failing row can
        // be identified as long as each enum stays below 10.
        SCOPED_TRACE(static_cast<int>(c.event.kind) * 100 + static_cast<int>(c.event.button) * 10 +
                     static_cast<int>(c.event.state));
        bool before = main->visible;
        app.tray_config->on_tray_icon_event(c.event);
        EXPECT_EQ(main->visible != before, c.toggles);
    }

    main->visible = true;
    // The "show" item toggles, so a visible window is hidden. An unknown id does nothing.
    app.tray_config->on_menu_event("show");
    EXPECT_FALSE(main->visible);
    app.tray_config->on_menu_event("unknown");
    EXPECT_FALSE(main->visible);

    auto lines_before = log_lines();
    try {
        // The fake ends the process by throwing ExitNow, so quit's exit code can be checked here.
        app.tray_config->on_menu_event("quit");
        FAIL() << "quit must end the process";
    } catch (const testing::ExitNow& exit) {
        EXPECT_EQ(exit.code, 0);
    }
    // Quit writes nothing to the log before exiting.
    EXPECT_EQ(log_lines(), lines_before);  // nothing more is logged
}

TEST_F(Shell, RunEvents) {
    struct Case {
        host::RunEventKind kind;
        std::optional<int> code;
        const char* line;
        bool prevented;
    };
    // Only an exit request without a code is prevented. The lines spell the optional code as None
    // or Some(n). Ready logs nothing.
    const Case cases[] = {
        {host::RunEventKind::ExitRequested, std::nullopt, "exit requested (code=None)", true},
        {host::RunEventKind::ExitRequested, 0, "exit requested (code=Some(0))", false},
        {host::RunEventKind::ExitRequested, 3, "exit requested (code=Some(3))", false},
        {host::RunEventKind::Exit, std::nullopt, "application exit", false},
        {host::RunEventKind::Ready, std::nullopt, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line ? c.line : "ready");
        auto before = log_lines().size();
        bool prevent = false;
        // The event carries a pointer to prevent, which on_run_event sets to stop the exit.
        host::RunEvent event{c.kind, c.code, &prevent};
        on_run_event(app, event);
        EXPECT_EQ(prevent, c.prevented);
        auto lines = log_lines();
        if (c.line) {
            ASSERT_EQ(lines.size(), before + 1);
            EXPECT_EQ(lines.back(), c.line);
        } else {
            EXPECT_EQ(lines.size(), before);
        }
    }
}

}  // namespace
}  // namespace tq
