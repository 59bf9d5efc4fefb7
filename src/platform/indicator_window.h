#pragma once
// The recording indicator's popup: a frameless 300 x 86 window that stays on top, is never activated
// and is absent from the taskbar. The program decides what it shows; the window only places itself
// and paints the frame it is given.
//
// The window asks its frame source for a frame at every paint, on the thread that owns and paints the
// window (the GUI thread, or a thread of the popup's own); the source must therefore be cheap and
// thread-safe. show_at(), hide() and repaint() may be called from any thread, also one that runs no
// message loop: an implementation hands the work to the thread that owns the window. show_at() may
// wait for it to report the outcome; repaint() does not wait, and neither does hide() where the
// owner could be busy (after a hide() returns, the window is hidden or soon will be). Where the
// window lives on the program's GUI thread, every call returns at once without effect once that
// thread's event loop has ended for good (the program is ending), and show_at() then fails.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/gui_runner.h"

namespace tq::platform {

inline constexpr int kIndicatorWidth = 300;
inline constexpr int kIndicatorHeight = 86;
inline constexpr int kIndicatorBars = 12;

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Client coordinates; right and bottom are exclusive.
struct PixelRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// Everything one paint draws: the background, one line of text whose top-left corner is at
// (label_x, label_y) in the default font, and the bars.
struct IndicatorFrame {
    Rgb background;
    Rgb text;
    std::string label;  // UTF-8
    int label_x = 0;
    int label_y = 0;
    Rgb bar;
    std::array<PixelRect, kIndicatorBars> bars{};
};

// A screen's place in the desktop's coordinates (those show_at() takes) and its size. The primary
// screen need not start at (0, 0): on X11 any monitor may be the primary one.
struct ScreenArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const ScreenArea&, const ScreenArea&) = default;
};

using IndicatorFrameSource = std::function<IndicatorFrame()>;

class IndicatorWindow {
public:
    virtual ~IndicatorWindow() = default;

    // The primary screen's area, read anew at each call; all zero when it cannot be read.
    [[nodiscard]] virtual ScreenArea primary_screen() = 0;
    // Creates the window on first use, places it at (x, y) on top, shows it without activating it and
    // repaints it. Fails with the platform call's text; the window then does not appear.
    [[nodiscard]] virtual std::expected<void, std::string> show_at(int x, int y) = 0;
    // Hides the window if it exists; never fails.
    virtual void hide() = 0;
    // Asks for a repaint of the whole window if it exists.
    virtual void repaint() = 0;
};

// The implementation of the target system; the window itself is created on the first show_at().
// `gui`: the GUI thread, for an implementation whose window lives there (Qt); one with a thread of its
// own (Windows) does not use it. Without it the Qt popup never appears.
[[nodiscard]] std::unique_ptr<IndicatorWindow> create_indicator_window(IndicatorFrameSource source,
                                                                       std::shared_ptr<GuiRunner> gui);

}  // namespace tq::platform
