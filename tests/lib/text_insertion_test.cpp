// paste_text, send_key_chord and get_focused_app over the recording fake desktop: the order of the
// clipboard, focus, waits and keys per insert mode, the failure rules, and the window description.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../support/poison_slot.h"
#include "audio/audio_recorder.h"
#include "dispatch_once.h"
#include "lib/app_state.h"
#include "lib/text_insertion.h"
#include "platform/fake/desktop_fake.h"

namespace tq {
namespace {

using platform::FakeDesktop;

}  // namespace

// Defining PrintTo in namespace tq lets gtest find it by argument-dependent lookup, so a failing
// FocusedApp comparison prints its three fields.
void PrintTo(const FocusedApp& app, std::ostream* out) {
    *out << "{name \"" << app.name << "\", className \"" << app.className << "\", exe \"" << app.exe << "\"}";
}

namespace {

using platform::Key;
using Log = std::vector<std::string>;

class TextInsertionTest : public ::testing::Test {
protected:
    std::expected<void, std::string> paste(const std::string& text, std::optional<std::string> mode) {
        // The sleep function records "sleep N" in the desktop's own log instead of waiting. Waits
        // then show up interleaved with the desktop calls, and the tests run without delay.
        return paste_text(*state, text, mode, *desktop, [this](std::chrono::milliseconds wait) {
            desktop->note("sleep " + std::to_string(wait.count()));
        });
    }
    // target_window is the window that paste_text brings forward and that get_focused_app
    // describes in preference to the foreground window.
    void save_target(WindowId window) { *state->target_window.lock() = window; }

    // Loops replace this pointer per case. paste dereferences it on every call, so the replacement
    // takes effect.
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    std::shared_ptr<AppState> state = std::make_shared<AppState>(audio::create_recorder());
};

// The expected log for a chord: the synthesizer is created, keys are pressed in order and released
// in reverse, then the synthesizer is released.
const Log kCtrlV = {"create",    "press Control",   "press v",
                    "release v", "release Control", "released synthesizer"};
const Log kCtrlShiftV = {"create",    "press Control", "press Shift",     "press v",
                         "release v", "release Shift", "release Control", "released synthesizer"};

// head is taken by value, so callers' logs are never changed.
Log joined(Log head, const Log& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST_F(TextInsertionTest, EachInsertModeSendsItsKeysAfterTheClipboardAndTheWaits) {
    struct Case {
        std::optional<std::string> mode;
        Log after_clipboard;
    };
    const Log paste_keys = joined({"sleep 100"}, kCtrlV);
    // Only the exact lowercase "plain_text" and "type" choose other modes. Case variants, padded
    // text, the empty string and an absent mode all fall back to paste. Both paste modes wait 100
    // ms before the chord, whereas type mode types the text directly with no such wait.
    const std::vector<Case> cases = {
        {std::nullopt, paste_keys},
        {"paste", paste_keys},
        {"Paste", paste_keys},
        {"TYPE", paste_keys},
        {" type", paste_keys},
        {"plain_text ", paste_keys},
        {"", paste_keys},
        {"plain_text", joined({"sleep 100"}, kCtrlShiftV)},
        {"type", {"create", "type Grüße — 東京 ✓", "released synthesizer"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode.value_or("(absent)"));
        // A fresh desktop per case starts the log empty.
        desktop = std::make_shared<FakeDesktop>();
        ASSERT_TRUE(paste("Grüße — 東京 ✓", c.mode));
        // Every mode first sets the clipboard and then waits 50 ms.
        EXPECT_EQ(desktop->recorded(), joined({"clipboard Grüße — 東京 ✓", "sleep 50"}, c.after_clipboard));
        // The clipboard still holds the inserted text afterwards.
        EXPECT_EQ(desktop->clipboard, "Grüße — 東京 ✓");
    }
}

// With a saved window, the 50 ms wait is followed by a foreground request and a 200 ms wait, then
// the usual 100 ms wait and the keys. The saved target is not cleared by pasting.
TEST_F(TextInsertionTest, ASavedWindowIsBroughtForwardBeforeTheKeysAndStaysSaved) {
    desktop->windows[42] = {};
    save_target(42);
    ASSERT_TRUE(paste("hello", "paste"));
    EXPECT_EQ(desktop->recorded(),
              joined({"clipboard hello", "sleep 50", "foreground 42", "sleep 200", "sleep 100"}, kCtrlV));
    EXPECT_EQ(desktop->foreground, 42);
    EXPECT_EQ(*state->target_window.lock(), 42);
}

TEST_F(TextInsertionTest, AFocusStepThatCannotHappenIsNotReported) {
    SCOPED_TRACE("a refused or vanished window: asked for, waited for, then the keys go anyway");
    save_target(7);  // no such window
    // Window 7 does not exist, yet the foreground request and the 200 ms wait still happen, and
    // typing proceeds with no error.
    ASSERT_TRUE(paste("a", "type"));
    EXPECT_EQ(desktop->recorded(), Log({"clipboard a", "sleep 50", "foreground 7", "sleep 200", "create",
                                        "type a", "released synthesizer"}));

    SCOPED_TRACE("a poisoned target lock: no focus change and no wait");
    desktop = std::make_shared<FakeDesktop>();
    // state carries over from the first part, so it is the same target slot that gets poisoned.
    // paste then skips both the foreground request and the 200 ms wait and still succeeds.
    testing::poison_slot(state->target_window);
    ASSERT_TRUE(paste("b", std::nullopt));
    EXPECT_EQ(desktop->recorded(), joined({"clipboard b", "sleep 50", "sleep 100"}, kCtrlV));
}

TEST_F(TextInsertionTest, FailuresAnswerTheDesktopsTextAndKeepTheClipboard) {
    struct Case {
        const char* name;
        std::optional<std::string> mode;
        std::function<void(FakeDesktop&)> script;
        std::string error;
        Log after_waits;  // what follows "clipboard x", "sleep 50" (and "sleep 100" in the paste modes)
    };
    // In every failure the error is the desktop's text verbatim and the clipboard keeps "x". The
    // synthesizer is released whenever it was created, so a failed create logs nothing after
    // "create". Each key whose release failed is followed later by a "let go" entry.
    const std::vector<Case> cases = {
        {"synthesiser not created, paste",
         "paste",
         [](FakeDesktop& d) { d.fail_create = "no X display"; },
         "no X display",
         {"create"}},
        {"synthesiser not created, type",
         "type",
         [](FakeDesktop& d) { d.fail_create = "no X display"; },
         "no X display",
         {"create"}},
        {"typing fails",
         "type",
         [](FakeDesktop& d) { d.fail_type = "typing failed"; },
         "typing failed",
         {"create", "type x", "released synthesizer"}},
        {"the first press fails: nothing to release",
         "paste",
         [](FakeDesktop& d) { d.fail_press["Control"] = "Control refused"; },
         "Control refused",
         {"create", "press Control", "released synthesizer"}},
        {"Shift fails: Control is let go, v never pressed",
         "plain_text",
         [](FakeDesktop& d) {
             // The Control release failure is hidden by the earlier press failure: the answer
             // stays "Shift refused".
             d.fail_press["Shift"] = "Shift refused";
             d.fail_release["Control"] = "ignored";
         },
         "Shift refused",
         {"create", "press Control", "press Shift", "release Control", "let go Control",
          "released synthesizer"}},
        {"two releases fail: all are tried, the first text wins",
         "plain_text",
         [](FakeDesktop& d) {
             // Releases still run v, Shift, Control after v fails, and both failed keys get a "let
             // go" entry.
             d.fail_release["v"] = "v stuck";
             d.fail_release["Control"] = "Control stuck";
         },
         "v stuck",
         {"create", "press Control", "press Shift", "press v", "release v", "release Shift",
          "release Control", "let go v", "let go Control", "released synthesizer"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desktop = std::make_shared<FakeDesktop>();
        c.script(*desktop);
        auto result = paste("x", c.mode);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        const Log waits =
            c.mode == "type" ? Log{"clipboard x", "sleep 50"} : Log{"clipboard x", "sleep 50", "sleep 100"};
        EXPECT_EQ(desktop->recorded(), joined(waits, c.after_waits));
        EXPECT_EQ(desktop->clipboard, "x");
    }
}

// A clipboard failure returns at once: not even the saved window 42 is brought forward.
TEST_F(TextInsertionTest, AClipboardFailureStopsEverything) {
    desktop->windows[42] = {};
    save_target(42);
    desktop->fail_clipboard = "another program holds the clipboard";
    auto result = paste("x", "type");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "another program holds the clipboard");
    EXPECT_EQ(desktop->recorded(), Log{"clipboard x"});
}

TEST_F(TextInsertionTest, SendKeyChordPressesInOrderAndReleasesInReverse) {
    // Key::of takes a char32_t code point, and the log names that key by its character.
    ASSERT_TRUE(send_key_chord(*desktop, {Key::control(), Key::shift(), Key::of(U'a')}));
    EXPECT_EQ(desktop->recorded(), Log({"create", "press Control", "press Shift", "press a", "release a",
                                        "release Shift", "release Control", "released synthesizer"}));
}

// --- get_focused_app ---------------------------------------------------------------------------------

class FocusedAppTest : public TextInsertionTest {
protected:
    // Each window holds a title, a class name and a process id, and process_images maps a process
    // id to its image path. Window 20 is in front, while window 10 exists but is not.
    FocusedAppTest() {
        desktop->windows[10] = {u"Untitled - Notepad", u"Notepad", 100};
        desktop->windows[20] = {u"Command Prompt", u"ConsoleWindowClass", 200};
        desktop->process_images[100] = u"C:\\Windows\\System32\\notepad.exe";
        desktop->process_images[200] = u"C:\\Windows\\System32\\cmd.exe";
        desktop->foreground = 20;
    }
};

// The saved window wins even though another window is in front. Reading it leaves the slot set. A
// poisoned slot falls back to the foreground window, as having no saved window does. exe is only
// the last path component.
TEST_F(FocusedAppTest, DescribesTheSavedWindowElseTheForegroundOne) {
    const FocusedApp console{"Command Prompt", "ConsoleWindowClass", "cmd.exe"};
    EXPECT_EQ(get_focused_app(*state, *desktop), console) << "nothing saved yet";
    save_target(10);
    EXPECT_EQ(get_focused_app(*state, *desktop), (FocusedApp{"Untitled - Notepad", "Notepad", "notepad.exe"}))
        << "the recording's window, though another is in front";
    EXPECT_EQ(*state->target_window.lock(), 10);
    testing::poison_slot(state->target_window);
    EXPECT_EQ(get_focused_app(*state, *desktop), console) << "poisoned lock";
}

TEST_F(FocusedAppTest, WhatCannotBeReadIsEmpty) {
    struct Case {
        const char* name;
        FakeDesktop::Window window;
        std::optional<std::u16string> image;  // the process's image path; nothing: cannot be opened
        FocusedApp expected;
    };
    const std::u16string long_title(600, u'a');
    const std::u16string long_class(300, u'c');
    // Worked lengths: "C:\\" is 3 units and "\\x.exe" is 6, so 3+1014+6 is 1023 units and 3+1015+6
    // is 1024.
    const std::u16string path_1023 = u"C:\\" + std::u16string(1014, u'd') + u"\\x.exe";
    const std::u16string path_1024 = u"C:\\" + std::u16string(1015, u'd') + u"\\x.exe";
    // Titles are cut to 511 UTF-16 units and class names to 255. A process id of 0 or an image
    // that cannot be read leaves exe empty. Unpaired surrogates become U+FFFD. In the last row,
    // 510 letters plus a pair make 512 units; the cut at 511 leaves a lone high surrogate, which
    // becomes U+FFFD.
    const std::vector<Case> cases = {
        {"process cannot be opened", {u"Title", u"Class", 300}, std::nullopt, {"Title", "Class", ""}},
        {"no process id", {u"Title", u"Class", 0}, u"C:\\a.exe", {"Title", "Class", ""}},
        {"path of 1023 units fits", {u"T", u"C", 300}, path_1023, {"T", "C", "x.exe"}},
        {"path of 1024 units does not", {u"T", u"C", 300}, path_1024, {"T", "C", ""}},
        {"long title and class are cut",
         {long_title, long_class, 0},
         std::nullopt,
         {std::string(511, 'a'), std::string(255, 'c'), ""}},
        {"unpaired surrogates become U+FFFD",
         {u"A\xD800"
          u"B\xDC00"
          u"\xD83D\xDE00",
          u"\xDBFF", 0},
         std::nullopt,
         {"A\uFFFDB\uFFFD\U0001F600", "\uFFFD", ""}},
        {"a title cut inside a pair",
         {std::u16string(510, u'a') + u"\xD83D\xDE00", u"C", 0},
         std::nullopt,
         {std::string(510, 'a') + "\uFFFD", "C", ""}},
    };
    // Window 30 stays the saved target while each case replaces its contents.
    save_target(30);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desktop->windows[30] = c.window;
        // Erasing first keeps the "cannot be opened" rows from inheriting the previous case's
        // image path.
        desktop->process_images.erase(300);
        if (c.image) desktop->process_images[300] = *c.image;
        EXPECT_EQ(get_focused_app(*state, *desktop), c.expected);
    }
    SCOPED_TRACE("a saved window that no longer exists");
    desktop->windows.erase(30);
    // A saved window that has vanished yields an empty FocusedApp; window 20, still in front, is
    // not used instead.
    EXPECT_EQ(get_focused_app(*state, *desktop), FocusedApp{});
}

TEST(ExecutableFileName, IsTheLastPathComponent) {
    // The text after the last backslash or slash is returned, and a trailing separator is dropped
    // first ("C:\\Tools\\" gives "Tools"). When there is no usable last component, as with a root,
    // a bare drive, a trailing ".." or the empty string, the input comes back whole.
    const std::vector<std::pair<std::u16string, std::u16string>> cases = {
        {u"C:\\Windows\\System32\\cmd.exe", u"cmd.exe"},
        {u"/usr/bin/gedit", u"gedit"},
        {u"\\\\?\\C:\\Program Files\\App\\app.exe", u"app.exe"},
        {u"app.exe", u"app.exe"},
        {u"C:\\Tools\\", u"Tools"},
        {u"C:\\", u"C:\\"},
        {u"C:", u"C:"},
        {u"/", u"/"},
        {u"C:\\a\\..", u"C:\\a\\.."},
        {u"", u""},
    };
    for (const auto& [path, name] : cases) {
        // All paths here are ASCII, so narrowing each unit gives a readable failure message.
        EXPECT_EQ(executable_file_name(path), name) << std::string(path.begin(), path.end());
    }
}

// --- the commands through the dispatcher -------------------------------------------------------------

class TextInsertionCommandsTest : public TextInsertionTest {
protected:
    TextInsertionCommandsTest() {
        // The commands take no desktop argument, so the fake is installed as the desktop they use.
        // The destructor removes it so that later tests do not see it.
        app.manage(state);
        platform::use_desktop(desktop);
    }
    ~TextInsertionCommandsTest() override { platform::use_desktop(nullptr); }

    testing::FakeAppHandle app;
};

TEST_F(TextInsertionCommandsTest, PasteTextAnswersNullOrTheFailureText) {
    auto answer =
        testing::dispatch_once(app, "paste_text", {{"text", "hello"}, {"insertMode", "plain_text"}});
    EXPECT_TRUE(answer.resolved);
    EXPECT_EQ(answer.text, "null");
    EXPECT_EQ(desktop->clipboard, "hello");
    // The command does not use the fixture's recording sleep, so no "sleep" entries appear between
    // the clipboard and the keys.
    EXPECT_EQ(desktop->recorded(), joined({"clipboard hello"}, kCtrlShiftV));

    desktop->fail_clipboard = "clipboard busy";
    // A JSON null insertMode is accepted like an absent one. The clipboard failure is answered as
    // a rejection carrying the desktop's text.
    answer = testing::dispatch_once(app, "paste_text", {{"text", "again"}, {"insertMode", nullptr}});
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.text, "clipboard busy");
}

TEST_F(TextInsertionCommandsTest, GetFocusedAppAnswersItsJsonForm) {
    desktop->windows[5] = {u"Grüße — \"東京\"", u"Gedit", 9};
    desktop->process_images[9] = u"/usr/bin/gedit";
    desktop->foreground = 5;
    const auto answer = testing::dispatch_once(app, "get_focused_app", nlohmann::json::object());
    EXPECT_TRUE(answer.resolved);
    EXPECT_EQ(answer.text, R"({"name":"Grüße — \"東京\"","className":"Gedit","exe":"gedit"})");
}

}  // namespace
}  // namespace tq
