/*
 * A web view window reports its close, focus, resize and move events to one handler, and a handle
 * runs the program's window calls on the GUI thread. Every handle call except eval_script goes
 * through with_window, which blocks on the GUI thread and uses a QPointer to tell a destroyed
 * window from a stopped host. eval_script only posts its work and does not wait.
 */
#include "host/qt/web_window.h"

#include <QCloseEvent>
#include <QWebEngineProfile>

#include "host/qt/gui_thread.h"
#include "host/qt/web_page.h"

namespace tq::host {

WebWindow::WebWindow(std::string label, QWebEngineProfile* profile, const BuildSettings& build)
    : m_label(std::move(label)) {
    setPage(new WebPage(profile, this, build));
}

void WebWindow::closeEvent(QCloseEvent* event) {
    // The handler vetoes the close by setting this flag through the event's pointer; with no
    // handler set, the close is accepted.
    bool prevent = false;
    if (m_handler) m_handler(WindowEvent{WindowEventKind::CloseRequested, &prevent});
    if (prevent)
        event->ignore();
    else
        event->accept();
}

void WebWindow::changeEvent(QEvent* event) {
    QWebEngineView::changeEvent(event);
    if (event->type() == QEvent::ActivationChange) {
        report(isActiveWindow() ? WindowEventKind::Focused : WindowEventKind::Unfocused);
    }
}

void WebWindow::resizeEvent(QResizeEvent* event) {
    QWebEngineView::resizeEvent(event);
    report(WindowEventKind::Resized);
}

void WebWindow::moveEvent(QMoveEvent* event) {
    QWebEngineView::moveEvent(event);
    report(WindowEventKind::Moved);
}

// Only close requests carry a flag, so every other event passes nullptr.
void WebWindow::report(WindowEventKind kind) {
    if (m_handler) m_handler(WindowEvent{kind, nullptr});
}

QtWebviewWindow::QtWebviewWindow(WebWindow* window, std::shared_ptr<GuiThread> gui)
    : m_window(window), m_label(window->label()), m_gui(std::move(gui)) {}

std::expected<void, std::string> QtWebviewWindow::with_window(const std::function<void(WebWindow&)>& fn) {
    bool present = false;
    bool ran = m_gui->run_blocking([&] {
        if (!m_window) return;
        present = true;
        fn(*m_window);
    });
    if (!ran) return std::unexpected(std::string("the application is shutting down"));
    if (!present) return std::unexpected("the window " + m_label + " no longer exists");
    return {};
}

std::expected<void, std::string> QtWebviewWindow::show() {
    return with_window([](WebWindow& w) {
        w.show();
        w.raise();
        w.activateWindow();
    });
}

std::expected<void, std::string> QtWebviewWindow::hide() {
    return with_window([](WebWindow& w) { w.hide(); });
}

std::expected<void, std::string> QtWebviewWindow::set_focus() {
    return with_window([](WebWindow& w) {
        // Clears only the minimized bit, so a maximized window comes back maximized.
        if (w.isMinimized()) w.setWindowState(w.windowState() & ~Qt::WindowMinimized);
        w.raise();
        w.activateWindow();
        w.setFocus();
    });
}

std::expected<bool, std::string> QtWebviewWindow::is_visible() {
    bool visible = false;
    auto done = with_window([&](WebWindow& w) { visible = w.isVisible(); });
    if (!done) return std::unexpected(done.error());
    return visible;
}

// Errors are dropped; if the window is gone, the handler is discarded unused.
void QtWebviewWindow::on_window_event(std::function<void(const WindowEvent&)> handler) {
    (void)with_window([&](WebWindow& w) { w.set_event_handler(std::move(handler)); });
}

void QtWebviewWindow::eval_script(const std::string& script) {
    // Posts without waiting: the QPointer is copied and checked only when the task runs, since the
    // window may be destroyed in between.
    m_gui->post([window = m_window, source = QString::fromStdString(script)] {
        if (window) window->page()->runJavaScript(source);
    });
}

}  // namespace tq::host
