#pragma once
// The indicator popup on Qt Widgets (X11): a frameless tool window that bypasses the window manager,
// stays on top and never takes the focus. Owns its widget, which lives on the GUI thread; calls from
// other threads are handed to that thread (show_at and hide wait, repaint does not). Without a
// QApplication, show_at fails and nothing else happens.

#include <memory>

#include "platform/indicator_window.h"

class QWidget;

namespace tq::platform::qt {

class QtIndicatorWindow : public IndicatorWindow {
public:
    explicit QtIndicatorWindow(IndicatorFrameSource source);
    ~QtIndicatorWindow() override;

    ScreenSize primary_screen_size() override;
    std::expected<void, std::string> show_at(int x, int y) override;
    void hide() override;
    void repaint() override;

    // The widget once created (GUI thread only; for tests that grab it).
    [[nodiscard]] QWidget* widget() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace tq::platform::qt
