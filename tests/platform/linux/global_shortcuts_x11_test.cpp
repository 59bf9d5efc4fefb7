// Global shortcuts on a real X server: a private Xvfb, keys pressed with xdotool (XTest, as the X
// server sees a keyboard), and a second X client of the test's own that holds grabs first.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../../support/private_display.h"
#include "platform/desktop.h"
#include "platform/global_shortcuts.h"

// Last: Xlib's macros (None, Bool) clash with names in the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace tq::platform {
namespace {

using Event = std::pair<ShortcutId, ShortcutState>;
constexpr auto kPatience = std::chrono::seconds(10);

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

class Events {
public:
    void add(ShortcutId id, ShortcutState state) {
        std::lock_guard lock(m_mutex);
        m_events.emplace_back(id, state);
        m_changed.notify_all();
    }
    // Waits for `count` events and answers all that came, taking them.
    std::vector<Event> take(std::size_t count) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, kPatience, [&] { return m_events.size() >= count; });
        return std::exchange(m_events, {});
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

// Another X client, which grabs combinations on the root window with Xlib.
class OtherClient {
public:
    OtherClient() : m_display(XOpenDisplay(nullptr)) {}
    ~OtherClient() {
        if (m_display != nullptr) XCloseDisplay(m_display);
    }
    // Grabs the key under exactly these modifiers; false when the server refused (BadAccess).
    bool grab(KeySym sym, unsigned modifiers) {
        s_failed = false;
        XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) {
            s_failed = true;
            return 0;
        });
        XGrabKey(m_display, XKeysymToKeycode(m_display, sym), modifiers, DefaultRootWindow(m_display), False,
                 GrabModeAsync, GrabModeAsync);
        XSync(m_display, False);
        XSetErrorHandler(previous);
        return !s_failed;
    }
    void ungrab_all() {
        XUngrabKey(m_display, AnyKey, AnyModifier, DefaultRootWindow(m_display));
        XSync(m_display, False);
    }
    // Grabs the key with and without Caps Lock and Num Lock (Mod2 on Xvfb's keymap).
    bool grab_every_lock_variant(KeySym sym, unsigned modifiers) {
        for (const unsigned locks :
             {0U, unsigned{LockMask}, unsigned{Mod2Mask}, unsigned{LockMask | Mod2Mask}}) {
            if (!grab(sym, modifiers | locks)) return false;
        }
        return true;
    }

private:
    static inline bool s_failed = false;
    Display* m_display;
};

class GlobalShortcutsX11Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string display;
        s_xvfb = testing::start_private_xvfb(display, "640x480x24");
        ASSERT_GT(s_xvfb, 0) << "Xvfb did not start";
        ::setenv("DISPLAY", display.c_str(), 1);
        // Auto-repeat on and fast, so that a held key repeats within the test's hold.
        // Held open for the whole suite: Xvfb resets itself, settings and all, when its last client goes.
        s_keeper = XOpenDisplay(nullptr);
        Display* x = s_keeper;
        ASSERT_NE(x, nullptr);
        XKeyboardControl control{};
        control.auto_repeat_mode = AutoRepeatModeOn;
        XChangeKeyboardControl(x, KBAutoRepeatMode, &control);
        ASSERT_TRUE(XkbSetAutoRepeatRate(x, XkbUseCoreKbd, 100, 20));
        XSync(x, False);
    }
    static void TearDownTestSuite() {
        if (s_keeper != nullptr) XCloseDisplay(s_keeper);
        testing::stop_child(s_xvfb);
    }

    void SetUp() override {
        auto made =
            create_global_shortcuts([this](ShortcutId id, ShortcutState state) { events.add(id, state); });
        ASSERT_TRUE(made) << made.error();
        shortcuts = std::move(*made);
        // The marker: pressing it after an action shows that every event of the action has come.
        ASSERT_TRUE(shortcuts->grab(kMarker, parse_shortcut("Ctrl+Alt+M").value(), "Ctrl+Alt+M"));
    }

    std::expected<void, std::string> grab(ShortcutId id, const std::string& text) {
        return shortcuts->grab(id, parse_shortcut(text).value(), text);
    }
    // The events that the keys gave, up to the marker's (which is left out).
    std::vector<Event> after(const std::string& xdotool_args) {
        EXPECT_TRUE(run("xdotool " + xdotool_args + " key ctrl+alt+m"));
        std::vector<Event> all;
        while (all.size() < 2 || all.back() != Event{kMarker, ShortcutState::Released}) {
            auto more = events.take(1);
            if (more.empty()) break;
            all.insert(all.end(), more.begin(), more.end());
        }
        std::erase_if(all, [](const Event& e) { return e.first == kMarker; });
        return all;
    }

    static constexpr ShortcutId kMarker = 99;
    static inline pid_t s_xvfb = -1;
    static inline Display* s_keeper = nullptr;
    Events events;
    std::unique_ptr<GlobalShortcuts> shortcuts;
};

const Event kPressed1{1, ShortcutState::Pressed}, kReleased1{1, ShortcutState::Released};

TEST_F(GlobalShortcutsX11Test, APressAndItsReleaseArriveInOrderWhateverTheLocks) {
    ASSERT_TRUE(grab(1, "Ctrl+Space"));
    ASSERT_TRUE(grab(2, "Escape"));
    EXPECT_EQ(after("key ctrl+space"), (std::vector<Event>{kPressed1, kReleased1}));
    EXPECT_EQ(after("key Escape"),
              (std::vector<Event>{{2, ShortcutState::Pressed}, {2, ShortcutState::Released}}));
    EXPECT_EQ(after("key shift+space key space"), std::vector<Event>{});  // other modifiers: not ours
    // With Caps Lock and Num Lock on, the server counts them as modifiers; the shortcut still works.
    EXPECT_EQ(after("key Caps_Lock key Num_Lock key ctrl+space key Caps_Lock key Num_Lock"),
              (std::vector<Event>{kPressed1, kReleased1}));
}

TEST_F(GlobalShortcutsX11Test, AHeldKeyGivesOnePressAndOneRelease) {
    ASSERT_TRUE(grab(1, "Ctrl+Shift+V"));
    EXPECT_EQ(after("keydown ctrl+shift+v sleep 0.5 keyup ctrl+shift+v"),
              (std::vector<Event>{kPressed1, kReleased1}));
}

TEST_F(GlobalShortcutsX11Test, ACombinationAnotherClientHoldsIsRefusedAndLeavesNoGrab) {
    OtherClient other;
    ASSERT_TRUE(other.grab(XK_space, ControlMask));  // the plain combination only, not its lock variants
    auto refused = grab(1, "Ctrl+Space");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Cannot register shortcut \"Ctrl+Space\": another program already holds this key combination");
    // Had one of our lock variants stayed grabbed, the other client could not take it now.
    EXPECT_TRUE(other.grab_every_lock_variant(XK_space, ControlMask));
    EXPECT_EQ(after("key ctrl+space"), std::vector<Event>{});
}

TEST_F(GlobalShortcutsX11Test, ReleaseFreesTheCombination) {
    ASSERT_TRUE(grab(1, "Ctrl+Shift+K"));
    OtherClient other;
    EXPECT_FALSE(other.grab(XK_k, ControlMask | ShiftMask));
    shortcuts->release(1);
    EXPECT_TRUE(other.grab_every_lock_variant(XK_k, ControlMask | ShiftMask));
    other.ungrab_all();
    EXPECT_EQ(after("key ctrl+shift+k"), std::vector<Event>{});
}

TEST_F(GlobalShortcutsX11Test, TheProgramsOwnKeystrokesGiveNoEventAndTheShortcutsComeBack) {
    ASSERT_TRUE(grab(1, "Ctrl+V"));
    ASSERT_TRUE(grab(2, "Shift+A"));
    {
        auto synthesizer = desktop().create_synthesizer();
        ASSERT_TRUE(synthesizer) << synthesizer.error();
        ASSERT_TRUE((*synthesizer)->press(Key::control()));
        ASSERT_TRUE((*synthesizer)->press(Key::of(U'v')));
        ASSERT_TRUE((*synthesizer)->release(Key::of(U'v')));
        ASSERT_TRUE((*synthesizer)->release(Key::control()));
        ASSERT_TRUE((*synthesizer)->type_text("A paste, typed: AAA"));
        // While the keys go out, the combination is free: the program's grabs stepped aside.
        OtherClient other;
        EXPECT_TRUE(other.grab(XK_v, ControlMask));
        other.ungrab_all();
    }
    // Wait out the moment after the keys, in which late events still count as the program's own.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(after(""), std::vector<Event>{});
    EXPECT_EQ(after("key ctrl+v"), (std::vector<Event>{kPressed1, kReleased1}));
}

}  // namespace
}  // namespace tq::platform
