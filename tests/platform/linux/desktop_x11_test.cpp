// Text insertion on a real X11 desktop: a private Xvfb with openbox, two windows of another program
// (text_target_window) and the program's clipboard served by this process's Qt event loop. The
// commands run on a thread of their own, as on the command thread, while this thread runs the GUI.

#include <QApplication>
#include <QClipboard>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "../../support/target_window.h"
#include "audio/audio_recorder.h"
#include "lib/app_state.h"
#include "lib/text_insertion.h"
#include "platform/desktop.h"

namespace tq {
namespace {

using platform::desktop;
using platform::Key;
using platform::WindowHandle;

constexpr auto kPatience = std::chrono::seconds(15);
const std::string kText = "Grüße — 東京 ✓";

bool wait_until(const std::function<bool()>& condition) { return testing::pump_until(condition, kPatience); }

// Runs the call on another thread (the desktop hands the clipboard to this, the GUI thread).
template <typename F>
auto from_command_thread(F call) {
    auto result = std::async(std::launch::async, std::move(call));
    wait_until([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return result.get();
}

bool succeeds(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

using Target = testing::TargetWindow;

class DesktopX11Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { start_desktop(true); }

    static void start_desktop(bool window_manager) {
        s_window_manager = window_manager;
        std::string display;
        s_xvfb = testing::start_private_xvfb(display, "1280x720x24");
        ASSERT_GT(s_xvfb, 0) << "Xvfb did not start";
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        if (window_manager) {
            s_openbox = testing::spawn_quiet({"openbox"});
            ASSERT_TRUE(wait_for_command("xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'"))
                << "openbox did not come up";
        }
        static int argc = 1;
        static char name[] = "desktop_x11_test";
        static char* argv[] = {name, nullptr};
        s_app = new QApplication(argc, argv);

        s_dir = std::filesystem::temp_directory_path() / ("tq-desktop-x11-" + std::to_string(::getpid()));
        std::filesystem::create_directories(s_dir);
        start(s_a, "Target A — Grüße");
        start(s_b, "Target B");
    }

    static void TearDownTestSuite() {
        for (Target* target : {&s_a, &s_b}) testing::stop_child(target->pid);
        delete s_app;
        testing::stop_child(s_openbox);
        s_openbox = -1;
        testing::stop_child(s_xvfb);
        std::filesystem::remove_all(s_dir);
    }

    static bool wait_for_command(const std::string& command) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!succeeds(command)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    // Starts a target window and waits until it is shown (and, with a window manager, in front).
    static void start(Target& target, const std::string& title) {
        testing::start_target_window(
            target, TQ_TEXT_TARGET_WINDOW, title,
            s_dir / (std::to_string(reinterpret_cast<std::uintptr_t>(&target)) + ".state"), s_window_manager,
            kPatience);
    }

    // Another window takes the focus, as when the user switched windows during the recording.
    static void bring_forward(const Target& target) {
        ASSERT_TRUE(desktop().set_foreground_window(target.window));
        ASSERT_TRUE(wait_until([&] { return desktop().foreground_window() == target.window; }));
    }

    void save_target(WindowHandle window) { *state.target_window.lock() = window; }

    AppState state{audio::create_recorder()};
    static inline pid_t s_xvfb = -1;
    static inline pid_t s_openbox = -1;
    static inline bool s_window_manager = true;
    static inline QApplication* s_app = nullptr;
    static inline std::filesystem::path s_dir;
    static inline Target s_a;
    static inline Target s_b;
};

TEST_F(DesktopX11Test, EachModePutsTheTextIntoTheSavedWindowThoughAnotherTookTheFocus) {
    std::string expected = s_a.text();
    for (const char* mode : {"paste", "plain_text", "type"}) {
        SCOPED_TRACE(mode);
        save_target(s_a.window);
        bring_forward(s_b);
        const auto done = from_command_thread([&] { return paste_text(state, kText, mode); });
        ASSERT_TRUE(done) << done.error();
        expected += kText;
        EXPECT_TRUE(wait_until([&] { return s_a.text() == expected; })) << "A holds \"" << s_a.text() << "\"";
        EXPECT_EQ(s_b.text(), "");
        EXPECT_EQ(desktop().foreground_window(), s_a.window);
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), kText)
            << "the text stays on the clipboard";
        EXPECT_EQ(*state.target_window.lock(), s_a.window);
    }
}

// A busy window manager may take longer to switch windows than the pause after the request: the
// text still goes to the saved window, not to the one that was in front.
TEST_F(DesktopX11Test, TheTextWaitsForASlowWindowManagerToBringTheSavedWindowForward) {
    save_target(s_a.window);
    bring_forward(s_b);
    const std::string expected = s_a.text() + "slow";
    ASSERT_EQ(::kill(s_openbox, SIGSTOP), 0);
    std::thread resume([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        ::kill(s_openbox, SIGCONT);
    });
    const auto done = from_command_thread([&] { return paste_text(state, "slow", "type"); });
    resume.join();
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(wait_until([&] { return s_a.text() == expected; })) << "A holds \"" << s_a.text() << "\"";
    EXPECT_EQ(s_b.text(), "");
}

TEST_F(DesktopX11Test, GetFocusedAppDescribesTheSavedWindowElseTheOneInFront) {
    const std::string exe = std::filesystem::path(TQ_TEXT_TARGET_WINDOW).filename();
    save_target(s_a.window);
    bring_forward(s_b);
    EXPECT_EQ(get_focused_app(state), (FocusedApp{s_a.title, "texttarget", exe}));
    save_target(0);
    EXPECT_EQ(get_focused_app(state), (FocusedApp{s_b.title, "texttarget", exe}));
    EXPECT_EQ(desktop().window_process_id(s_b.window), static_cast<std::uint32_t>(s_b.pid));
}

// Tk, some Java and older X programs never set _NET_WM_PID: the process still comes from the X
// server, so per-application overrides match them too.
TEST_F(DesktopX11Test, AWindowWithoutItsProcessPropertyStillNamesItsExecutable) {
    ASSERT_TRUE(succeeds("xprop -id " + std::to_string(s_b.window) + " -remove _NET_WM_PID"));
    ASSERT_FALSE(succeeds("xprop -id " + std::to_string(s_b.window) + " _NET_WM_PID | grep -q ="));
    EXPECT_EQ(desktop().window_process_id(s_b.window), static_cast<std::uint32_t>(s_b.pid));
    save_target(s_b.window);
    EXPECT_EQ(get_focused_app(state).exe, std::filesystem::path(TQ_TEXT_TARGET_WINDOW).filename());
}

// On a German (QWERTZ) layout the keys of y and z trade places: typing and a chord's character key
// must both follow the layout in force, not the key positions of US English.
TEST_F(DesktopX11Test, KeysFollowTheCurrentKeyboardLayout) {
    ASSERT_TRUE(succeeds("setxkbmap de"));
    save_target(s_a.window);
    std::string expected = s_a.text();
    const auto typed = from_command_thread([&] { return paste_text(state, "zy ö", "type"); });
    EXPECT_TRUE(typed) << typed.error();
    expected += "zy ö";
    EXPECT_TRUE(wait_until([&] { return s_a.text() == expected; })) << "A holds \"" << s_a.text() << "\"";

    const auto pressed = from_command_thread([&] { return send_key_chord(desktop(), {Key::of(U'z')}); });
    EXPECT_TRUE(pressed) << pressed.error();
    expected += "z";
    EXPECT_TRUE(wait_until([&] { return s_a.text() == expected; })) << "A holds \"" << s_a.text() << "\"";
    EXPECT_TRUE(succeeds("setxkbmap us"));
}

TEST_F(DesktopX11Test, AKeyThatNoLayoutHasFailsWithAText) {
    const auto pressed = from_command_thread([&] {
        return send_key_chord(desktop(), {Key::control(), Key::of(U'東')});
    });
    ASSERT_FALSE(pressed);
    EXPECT_EQ(pressed.error(), "no key types \"東\" in the current keyboard layout");
}

// Without a window manager the input focus tells the foreground window, and a window is brought
// forward by giving it the input focus.
class DesktopX11WithoutWindowManagerTest : public DesktopX11Test {
protected:
    static void SetUpTestSuite() { start_desktop(false); }
};

TEST_F(DesktopX11WithoutWindowManagerTest, TheInputFocusIsTheForegroundWindow) {
    const std::string exe = std::filesystem::path(TQ_TEXT_TARGET_WINDOW).filename();
    bring_forward(s_b);
    EXPECT_EQ(get_focused_app(state), (FocusedApp{s_b.title, "texttarget", exe}));
    save_target(s_a.window);
    const auto done = from_command_thread([&] { return paste_text(state, kText, "type"); });
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(wait_until([&] { return s_a.text() == kText; })) << "A holds \"" << s_a.text() << "\"";
    EXPECT_EQ(s_b.text(), "");
    EXPECT_EQ(desktop().foreground_window(), s_a.window);
}

}  // namespace
}  // namespace tq
