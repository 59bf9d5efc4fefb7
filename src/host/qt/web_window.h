#pragma once
// A top-level window holding one web view, and the WebviewWindow handle the program gets for it.
// The widget lives on the GUI thread; the handle may be used from any thread (it hands its work to
// the GUI thread and waits for it).

#include <functional>
#include <memory>
#include <string>

#include <QPointer>
#include <QWebEngineView>

#include "host/app_handle.h"

class QWebEngineProfile;

namespace tq::host {

struct BuildSettings;
class GuiThread;

class WebWindow final : public QWebEngineView {
public:
    // The page belongs to the window and uses the profile, which must outlive it, as must build.
    WebWindow(std::string label, QWebEngineProfile* profile, const BuildSettings& build);
    [[nodiscard]] const std::string& label() const { return m_label; }
    void set_event_handler(std::function<void(const WindowEvent&)> handler) {
        m_handler = std::move(handler);
    }

protected:
    // A close asks the handler first; when it prevents the close, the window stays as it was.
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void report(WindowEventKind kind);

    std::string m_label;
    std::function<void(const WindowEvent&)> m_handler;
};

class QtWebviewWindow final : public WebviewWindow {
public:
    QtWebviewWindow(WebWindow* window, std::shared_ptr<GuiThread> gui);
    [[nodiscard]] std::string label() const override { return m_label; }
    std::expected<void, std::string> show() override;
    std::expected<void, std::string> hide() override;
    std::expected<void, std::string> set_focus() override;
    std::expected<bool, std::string> is_visible() override;
    void on_window_event(std::function<void(const WindowEvent&)> handler) override;
    void eval_script(const std::string& script) override;

private:
    // Runs fn with the window on the GUI thread; the error text when the window or host is gone.
    std::expected<void, std::string> with_window(const std::function<void(WebWindow&)>& fn);

    QPointer<WebWindow> m_window;
    std::string m_label;
    std::shared_ptr<GuiThread> m_gui;
};

}  // namespace tq::host
