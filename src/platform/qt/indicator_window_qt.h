#pragma once
// The indicator popup on Qt Widgets (X11): a frameless tool window that bypasses the window manager,
// stays on top and never takes the focus. Owns its widget, which lives on the GUI thread; every call
// reaches that thread through the GUI runner it is given (show_at, hide and the screen query wait,
// repaint does not), which runs nothing once the event loop has ended. Without a runner or a
// QApplication, show_at fails and nothing else happens.

#include <memory>

#include "platform/indicator_window.h"

class QWidget;

namespace tq::platform::qt {

class QtIndicatorWindow : public IndicatorWindow {
public:
    QtIndicatorWindow(IndicatorFrameSource source, std::shared_ptr<GuiRunner> gui);
    ~QtIndicatorWindow() override;

    ScreenArea primary_screen() override;
    std::expected<void, std::string> show_at(int x, int y) override;
    void hide() override;
    void repaint() override;

    // The widget once created (GUI thread only; for tests that grab it).
    [[nodiscard]] QWidget* widget() const;

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

}  // namespace tq::platform::qt
