// The indicator popup as a real Win32 window under Wine: class, styles, placement without taking the
// foreground, GDI pixels read back from the screen, and the form of the failure texts.
#include "platform/windows/indicator_window_windows.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "message_pump.h"

namespace {

using tq::platform::IndicatorFrame;
using tq::platform::PixelRect;
using tq::platform::Rgb;
using tq::platform::windows::kIndicatorClassName;
using tq::platform::windows::last_error_text;
using tq::platform::windows::WindowsIndicatorWindow;

constexpr Rgb kBackground{15, 15, 20};
constexpr Rgb kViolet{167, 139, 250};

// What the program paints while "PROCESSING": twelve 13-pixel violet bars.
IndicatorFrame processing_frame() {
    IndicatorFrame frame;
    frame.background = kBackground;
    frame.text = {0, 255, 136};
    frame.label = "PROCESSING";
    frame.label_x = 105;
    frame.label_y = 24;
    frame.bar = kViolet;
    for (int i = 0; i < 12; ++i) frame.bars[i] = PixelRect{104 + 8 * i, 57, 108 + 8 * i, 70};
    return frame;
}

using tq::testing::pump_until;

COLORREF screen_pixel(int x, int y) {
    HDC screen = GetDC(nullptr);
    const COLORREF pixel = GetPixel(screen, x, y);
    ReleaseDC(nullptr, screen);
    return pixel;
}

COLORREF colour(Rgb c) { return RGB(c.r, c.g, c.b); }

TEST(WindowsIndicatorWindow, ShowsPlacedOnTopWithoutActivationAndPaintsTheBars) {
    WindowsIndicatorWindow popup(processing_frame);
    EXPECT_EQ(popup.hwnd(), nullptr);
    popup.hide();  // nothing to hide yet
    EXPECT_EQ(popup.hwnd(), nullptr);

    const auto screen = popup.primary_screen_size();
    EXPECT_GT(screen.width, 0);
    EXPECT_GT(screen.height, 0);

    const HWND before = GetForegroundWindow();
    ASSERT_TRUE(popup.show_at(490, 576));
    const HWND hwnd = popup.hwnd();
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(FindWindowW(kIndicatorClassName, nullptr), hwnd);
    EXPECT_EQ(GetWindowLongPtrW(hwnd, GWL_STYLE) & ~WS_CLIPSIBLINGS, WS_POPUP | WS_VISIBLE);
    const LONG_PTR ex = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    EXPECT_EQ(ex & (WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST),
              WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST);
    RECT rect{};
    GetWindowRect(hwnd, &rect);
    EXPECT_EQ(rect.left, 490);
    EXPECT_EQ(rect.top, 576);
    EXPECT_EQ(rect.right - rect.left, 300);
    EXPECT_EQ(rect.bottom - rect.top, 86);
    EXPECT_NE(GetForegroundWindow(), hwnd);
    EXPECT_EQ(GetForegroundWindow(), before);

    const COLORREF violet = colour(kViolet);
    const COLORREF background = colour(kBackground);
    ASSERT_TRUE(pump_until([&] { return screen_pixel(490 + 104, 576 + 63) == violet; })) << "never painted";
    EXPECT_EQ(screen_pixel(490 + 1, 576 + 1), background);
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE("bar " + std::to_string(i));
        const int left = 490 + 104 + 8 * i;
        EXPECT_EQ(screen_pixel(left, 576 + 57), violet);
        EXPECT_EQ(screen_pixel(left + 3, 576 + 69), violet);
        EXPECT_EQ(screen_pixel(left, 576 + 56), background);
        EXPECT_EQ(screen_pixel(left, 576 + 70), background);
        EXPECT_EQ(screen_pixel(left + 4, 576 + 63), background);
    }

    // A second show reuses the window and only moves it.
    popup.hide();
    EXPECT_FALSE(IsWindowVisible(hwnd));
    ASSERT_TRUE(popup.show_at(0, 100));
    EXPECT_EQ(popup.hwnd(), hwnd);
    EXPECT_TRUE(IsWindowVisible(hwnd));
    GetWindowRect(hwnd, &rect);
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 100);
    popup.hide();
}

TEST(WindowsIndicatorWindow, FailureTextsEndWithTheCodeAsAnHresult) {
    // Wine's wording differs from Windows': only the code is compared exactly.
    const struct {
        DWORD code;
        const char* suffix;
    } cases[] = {{ERROR_ACCESS_DENIED, " (0x80070005)"},
                 {ERROR_INVALID_WINDOW_HANDLE, " (0x80070578)"},
                 {ERROR_CLASS_ALREADY_EXISTS, " (0x80070582)"}};
    for (const auto& c : cases) {
        const std::string text = last_error_text(c.code);
        SCOPED_TRACE(text);
        ASSERT_GT(text.size(), std::string(c.suffix).size());
        EXPECT_EQ(text.substr(text.size() - std::string(c.suffix).size()), c.suffix);
        EXPECT_NE(text.front(), ' ');  // the system's message comes first
    }
}

}  // namespace
