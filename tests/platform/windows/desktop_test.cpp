// The Win32 desktop under Wine: a window of the test with an EDIT control receives typed text and
// the paste chord; the clipboard is read back; the foreground window is described.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/utf16.h"
#include "message_pump.h"
#include "platform/desktop.h"

namespace {

using tq::platform::desktop;
using tq::platform::Key;
using tq::platform::WindowHandle;

constexpr const wchar_t* kClassName = L"TallowquillDesktopTestWindow";
// The title mixes accented Latin and CJK text. Read-back of the title and the cutting of it to a
// unit count both depend on it.
const std::string kTitle = "Grüße — 東京 ✓ test window";

using tq::testing::pump_until;

// wchar_t is 16 bits on Windows, so UTF-16 code units copy one-to-one between std::u16string and
// std::wstring.
std::wstring wide(const std::string& utf8) {
    const std::u16string text = tq::utf8_to_utf16(utf8);
    return std::wstring(text.begin(), text.end());
}

std::string utf8(const std::wstring& text) {
    return tq::utf16_to_utf8(std::u16string(text.begin(), text.end()));
}

class WindowsDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kClassName;
        RegisterClassW(&wc);  // fails harmlessly when an earlier test registered it
        // The window is created visible so that it can be made the foreground window.
        m_window = CreateWindowExW(0, kClassName, wide(kTitle).c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100,
                                   100, 400, 120, nullptr, nullptr, wc.hInstance, nullptr);
        ASSERT_NE(m_window, nullptr);
        m_edit = CreateWindowExW(0, L"EDIT", L"",
                                 WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL, 10,
                                 10, 360, 24, m_window, nullptr, wc.hInstance, nullptr);
        ASSERT_NE(m_edit, nullptr);
        // Synthesised keys go to the focused window, so every test starts with this window in the
        // foreground and its edit focused.
        ASSERT_TRUE(desktop().set_foreground_window(handle()));
        SetFocus(m_edit);
        ASSERT_TRUE(pump_until([&] { return GetForegroundWindow() == m_window && GetFocus() == m_edit; }));
    }
    void TearDown() override {
        // Skipped when a test has already destroyed the window. Destroying the parent also
        // destroys the EDIT child.
        if (m_window != nullptr) DestroyWindow(m_window);
    }

    WindowHandle handle() const { return reinterpret_cast<WindowHandle>(m_window); }

    std::string edit_text() const {
        // One extra unit makes room for the terminator GetWindowTextW writes. The resize then
        // keeps only the count it returned, which excludes the terminator.
        std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(m_edit)) + 1, L'\0');
        text.resize(
            static_cast<std::size_t>(GetWindowTextW(m_edit, text.data(), static_cast<int>(text.size()))));
        return utf8(text);
    }

    static std::string clipboard_text() {
        // Marker strings are returned instead of failing, so a failed comparison prints which step
        // went wrong.
        if (!OpenClipboard(nullptr)) return "<clipboard not opened>";
        std::string text = "<no CF_UNICODETEXT>";
        if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
            // GlobalLock yields the null-terminated UTF-16 text. The text is unlocked before the
            // clipboard is closed.
            if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
                text = utf8(chars);
                GlobalUnlock(data);
            }
        }
        CloseClipboard();
        return text;
    }

    HWND m_window = nullptr;
    HWND m_edit = nullptr;
};

TEST_F(WindowsDesktopTest, TypesAnyUnicodeTextIntoTheFocusedEdit) {
    // The text adds an emoji outside the BMP to accented and CJK characters; the edit must end up
    // holding exactly this text.
    const std::string text = "Grüße — 東京 ✓ 😀 é€";
    auto synthesizer = desktop().create_synthesizer();
    ASSERT_TRUE(synthesizer) << synthesizer.error();
    ASSERT_TRUE((*synthesizer)->type_text(text));
    EXPECT_TRUE(pump_until([&] { return edit_text() == text; }))
        << "the edit holds \"" << edit_text() << "\"";
}

TEST_F(WindowsDesktopTest, EachLineBreakIsOneReturn) {
    auto synthesizer = desktop().create_synthesizer();
    ASSERT_TRUE(synthesizer);
    // "\n" and "\r\n" are each typed as one Return, which a multiline edit stores as CRLF. Typing
    // "\r\n" as two keys would leave an extra line break.
    ASSERT_TRUE((*synthesizer)->type_text("one\ntwo\r\nthree"));
    EXPECT_TRUE(pump_until([&] { return edit_text() == "one\r\ntwo\r\nthree"; }))
        << "the edit holds \"" << edit_text() << "\"";
}

TEST_F(WindowsDesktopTest, TheClipboardHoldsTheTextAndControlVPastesIt) {
    const std::string text = "Grüße — 東京 ✓";
    ASSERT_TRUE(desktop().set_clipboard_text(text));
    EXPECT_EQ(clipboard_text(), text);
    {
        auto synthesizer = desktop().create_synthesizer();
        ASSERT_TRUE(synthesizer);
        // Control is pressed before v and released after it, as the chord is normally typed. The
        // synthesiser leaves scope before the wait.
        for (const Key& key : {Key::control(), Key::of(U'v')}) ASSERT_TRUE((*synthesizer)->press(key));
        for (const Key& key : {Key::of(U'v'), Key::control()}) ASSERT_TRUE((*synthesizer)->release(key));
    }
    EXPECT_TRUE(pump_until([&] { return edit_text() == text; }))
        << "the edit holds \"" << edit_text() << "\"";
}

// Shift is still down when the first synthesiser goes: a is typed as "A", b after it as "b".
TEST_F(WindowsDesktopTest, ReleasingTheSynthesizerLetsGoOfHeldKeys) {
    {
        auto synthesizer = desktop().create_synthesizer();
        ASSERT_TRUE(synthesizer);
        ASSERT_TRUE((*synthesizer)->press(Key::shift()));
        ASSERT_TRUE((*synthesizer)->press(Key::of(U'a')));
        ASSERT_TRUE((*synthesizer)->release(Key::of(U'a')));
    }
    auto synthesizer = desktop().create_synthesizer();
    ASSERT_TRUE(synthesizer);
    ASSERT_TRUE((*synthesizer)->press(Key::of(U'b')));
    ASSERT_TRUE((*synthesizer)->release(Key::of(U'b')));
    // "Ab" shows that Shift was let go when the first synthesiser was destroyed; a held Shift
    // would have typed "B".
    EXPECT_TRUE(pump_until([&] { return edit_text() == "Ab"; }))
        << "the edit holds \"" << edit_text() << "\"";
}

TEST_F(WindowsDesktopTest, ACharacterWithoutAKeyFailsWithAText) {
    auto synthesizer = desktop().create_synthesizer();
    ASSERT_TRUE(synthesizer);
    // 東 has no key on the layout, so press fails, and its error text names the character.
    const auto pressed = (*synthesizer)->press(Key::of(U'東'));
    ASSERT_FALSE(pressed);
    EXPECT_EQ(pressed.error(), "no key types \"東\" in the current keyboard layout");
}

TEST_F(WindowsDesktopTest, DescribesTheForegroundWindowAndItsProcess) {
    ASSERT_EQ(desktop().foreground_window(), handle());
    EXPECT_EQ(tq::utf16_to_utf8(desktop().window_title(handle(), 511)), kTitle);
    // The limit counts UTF-16 units. Five units give "Grüße" because ü and ß are one unit each.
    EXPECT_EQ(tq::utf16_to_utf8(desktop().window_title(handle(), 5)), "Grüße")
        << "cut to the units asked for";
    EXPECT_EQ(tq::utf16_to_utf8(desktop().window_class(handle(), 255)), utf8(kClassName));
    const std::uint32_t process = desktop().window_process_id(handle());
    EXPECT_EQ(process, GetCurrentProcessId());

    const auto path = desktop().process_image_path(process, 1023);
    ASSERT_TRUE(path);
    const std::string image = tq::utf16_to_utf8(*path);
    EXPECT_TRUE(image.ends_with("\\platform_windows_tests.exe")) << image;
    // A limit of path->size() - 1 fails and path->size() succeeds, so the limit counts the path's
    // units without a terminator.
    EXPECT_FALSE(desktop().process_image_path(process, path->size() - 1)) << "a path that does not fit";
    EXPECT_TRUE(desktop().process_image_path(process, path->size()));

    SCOPED_TRACE("a window and a process that do not exist");
    // The handle is kept past DestroyWindow so that each call meets a window that no longer
    // exists. m_window is cleared so TearDown does not destroy it again.
    const WindowHandle gone = handle();
    DestroyWindow(m_window);
    m_window = nullptr;
    EXPECT_EQ(desktop().window_title(gone, 511), u"");
    EXPECT_EQ(desktop().window_class(gone, 255), u"");
    EXPECT_EQ(desktop().window_process_id(gone), 0u);
    EXPECT_FALSE(desktop().set_foreground_window(gone));
    EXPECT_FALSE(desktop().process_image_path(0xFFFFFFF0u, 1023));
}

}  // namespace
