// The indicator popup as a real Win32 window under Wine: class, styles, placement without taking the
// foreground, GDI pixels read back from the screen, and the form of the failure texts.
#include "platform/windows/indicator_window_windows.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <future>
#include <string>
#include <thread>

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
constexpr Rgb kGreen{0, 255, 136};
// Creating the first window of a Wine process can take a second on a busy machine.
constexpr std::chrono::milliseconds kPatience{20000};

// What the program paints while "PROCESSING": twelve 13-pixel violet bars.
IndicatorFrame processing_frame() {
    IndicatorFrame frame;
    frame.background = kBackground;
    frame.text = kGreen;
    frame.label = "PROCESSING";
    frame.label_x = 105;
    frame.label_y = 24;
    frame.bar = kViolet;
    for (int i = 0; i < 12; ++i) frame.bars[i] = PixelRect{104 + 8 * i, 57, 108 + 8 * i, 70};
    return frame;
}

using tq::testing::wait_until;

// Like the program's command thread: runs `work`, then stays alive without ever dispatching a
// message until the object goes.
class ThreadWithoutLoop {
public:
    explicit ThreadWithoutLoop(std::function<void()> work)
        : m_thread([this, work = std::move(work)] {
              work();
              m_release.get_future().wait();
          }) {}
    ~ThreadWithoutLoop() {
        m_release.set_value();
        m_thread.join();
    }
    ThreadWithoutLoop(const ThreadWithoutLoop&) = delete;
    ThreadWithoutLoop& operator=(const ThreadWithoutLoop&) = delete;

private:
    std::promise<void> m_release;
    std::thread m_thread;
};

struct JoinedThread {
    std::thread thread;
    ~JoinedThread() {
        if (thread.joinable()) thread.join();
    }
};

COLORREF screen_pixel(int x, int y) {
    HDC screen = GetDC(nullptr);
    const COLORREF pixel = GetPixel(screen, x, y);
    ReleaseDC(nullptr, screen);
    return pixel;
}

COLORREF colour(Rgb c) { return RGB(c.r, c.g, c.b); }

TEST(WindowsIndicatorWindow, ShowsPlacedOnTopWithoutActivationAndPaintsTheBars) {
    WindowsIndicatorWindow popup(processing_frame, kPatience);
    EXPECT_EQ(popup.hwnd(), nullptr);
    popup.hide();  // nothing to hide yet
    EXPECT_EQ(popup.hwnd(), nullptr);

    const auto screen = popup.primary_screen();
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
    // The caller dispatches nothing: the popup paints by itself.
    ASSERT_TRUE(wait_until([&] { return screen_pixel(490 + 104, 576 + 63) == violet; })) << "never painted";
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

    // A second show reuses the window and only moves it. A hide only hands the work over; a show
    // returns once the window is placed.
    popup.hide();
    EXPECT_TRUE(wait_until([&] { return !IsWindowVisible(hwnd); }));
    ASSERT_TRUE(popup.show_at(0, 100));
    EXPECT_EQ(popup.hwnd(), hwnd);
    EXPECT_TRUE(IsWindowVisible(hwnd));
    GetWindowRect(hwnd, &rect);
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 100);
    popup.hide();
}

// The program shows the popup from its command thread, which runs no message loop, and hides it after a
// cancel from a short-lived thread of its own. The popup still paints, and the hide neither waits for
// the command thread nor leaves the window on screen.
TEST(WindowsIndicatorWindow, ShownFromAThreadWithoutALoopPaintsAndHidesFromAnotherAtOnce) {
    HWND hwnd = nullptr;
    {
        std::atomic<bool> recording{false};  // the label and bar colour change between paints
        WindowsIndicatorWindow popup(
            [&] {
                IndicatorFrame frame = processing_frame();
                if (recording) {
                    frame.label = "RECORDING";
                    frame.bar = kGreen;
                }
                return frame;
            },
            kPatience);
        JoinedThread reset;  // joined last: with a hide stuck on the command thread, after that one ends
        std::promise<std::expected<void, std::string>> shown;
        auto shown_result = shown.get_future();
        ThreadWithoutLoop command([&] { shown.set_value(popup.show_at(490, 576)); });
        const auto result = shown_result.get();
        ASSERT_TRUE(result) << result.error();
        hwnd = popup.hwnd();
        ASSERT_NE(hwnd, nullptr);
        EXPECT_TRUE(IsWindowVisible(hwnd));

        const COLORREF violet = colour(kViolet);
        const COLORREF background = colour(kBackground);
        EXPECT_TRUE(wait_until([&] {
            for (int i = 0; i < 12; ++i) {
                if (screen_pixel(490 + 104 + 8 * i, 576 + 63) != violet) return false;
            }
            return screen_pixel(490 + 1, 576 + 1) == background &&
                   screen_pixel(490 + 104 + 4, 576 + 63) == background;
        })) << "the bars were never painted (a black box)";

        // A level arriving on the capture thread repaints the bars.
        recording = true;
        std::thread([&] { popup.repaint(); }).join();
        EXPECT_TRUE(wait_until([&] { return screen_pixel(490 + 104 + 8 * 11, 576 + 63) == colour(kGreen); }))
            << "a repaint never reached the window";

        std::atomic<bool> hide_returned{false};
        std::atomic<long long> hide_ms{-1};
        reset.thread = std::thread([&] {
            const auto start = std::chrono::steady_clock::now();
            popup.hide();
            hide_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                            start)
                          .count();
            hide_returned = true;
        });
        // A hang check, not a timing test: the hide only has to hand the work over.
        ASSERT_TRUE(wait_until([&] { return hide_returned.load(); }))
            << "hide() waits for the command thread";
        EXPECT_LT(hide_ms.load(), 2000);
        EXPECT_TRUE(wait_until([&] { return !IsWindowVisible(hwnd); }));
        EXPECT_TRUE(wait_until([&] { return screen_pixel(490 + 104, 576 + 63) != violet; }))
            << "still on screen";
        EXPECT_TRUE(IsWindow(hwnd));  // hidden, kept for the next show
    }
    // The object takes its window along.
    EXPECT_FALSE(IsWindow(hwnd));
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
