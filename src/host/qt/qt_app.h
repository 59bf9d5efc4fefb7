#pragma once
// The Qt implementation of the host: the application (event loop, run events, exit) and the handle
// the program works with (windows, tray, events, state, worker pool). Built by Builder::build on
// the main thread, which becomes the GUI thread; AppHandle methods may be called from any thread.
//
// Threads: the GUI thread runs windows, pages, tray and bridge; page commands run on one serial
// command thread, the key-value store's calls on a serial thread of their own; spawn() runs tasks on
// a small pool. The GUI thread never waits for another thread, except at the very end: every way
// the process ends waits, at most kStoreWritesAtExit, for the store calls that reached the host, so a
// setting the page wrote before a quit is on disk after it.

#include <any>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include <QThreadPool>

#include "host/builder.h"
#include "host/qt/event_hub.h"
#include "host/qt/serial_executor.h"

class QApplication;
class QObject;
class QWebEngineProfile;

namespace tq::host {

class CallRouter;
class GuiThread;
class QtTrayIcon;
class QtWebviewWindow;
class WebWindow;

class QtApp final : public App, public AppHandle {
public:
    static constexpr std::chrono::milliseconds kStoreWritesAtExit{2000};

    // qapp: the application object when this host created it (it then ends with the host).
    QtApp(Context context, std::map<std::type_index, std::any> state,
          std::vector<std::unique_ptr<Plugin>> plugins, CommandHandler handler,
          std::unique_ptr<QApplication> qapp);
    ~QtApp() override;

    // Plug-in setup in order, then the web profile, the windows with their bridges and the setup
    // hook. Fails with the text of the first failure.
    [[nodiscard]] std::expected<void, std::string> start(SetupHook setup);

    // --- App
    AppHandle& handle() override { return *this; }
    [[noreturn]] void run(RunEventHandler on_run_event) override;

    // --- AppHandle
    [[nodiscard]] const Context& context() const override { return m_context; }
    [[nodiscard]] std::shared_ptr<WebviewWindow> get_webview_window(std::string_view label) override;
    [[nodiscard]] std::optional<std::filesystem::path> app_data_dir() const override;
    std::expected<std::shared_ptr<TrayIcon>, std::string> build_tray(TrayConfig config) override;
    void emit(std::string_view event, const std::string& payload_json) override;
    void listen_any(std::string_view event,
                    std::function<void(const std::string& payload_json)> handler) override;
    void exit(int code) override;
    void request_exit_without_code() override;
    [[noreturn]] void exit_now(int code) override;
    void spawn(std::function<void()> task) override;
    void run_on_main_thread(std::function<void()> task) override;
    [[nodiscard]] std::shared_ptr<platform::GuiRunner> gui_runner() override;

    // --- for tests: drive the event loop without run(), and reach the Qt objects.
    void set_run_event_handler(RunEventHandler handler) { m_run_handler = std::move(handler); }
    // Processes events until done() holds or the limit passes; answers done().
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit);
    [[nodiscard]] WebWindow* window(std::string_view label) const;
    [[nodiscard]] const std::vector<std::shared_ptr<QtTrayIcon>>& trays() const { return m_trays; }

protected:
    [[nodiscard]] const std::map<std::type_index, std::any>& managed_state() const override {
        return m_state;
    }

private:
    std::expected<void, std::string> create_profile();
    std::expected<void, std::string> create_windows();
    void exit_on_gui(std::optional<int> code);
    void dispatch_run_event(RunEvent& event);
    // Pages, then the profile, then the QApplication when it is ours.
    void shut_down_web_engine();
    [[noreturn]] void end_process(int code);
    // Waits for the store calls that reached the host, at most kStoreWritesAtExit.
    void finish_store_writes();

    Context m_context;
    std::map<std::type_index, std::any> m_state;
    std::vector<std::unique_ptr<Plugin>> m_plugins;
    std::unique_ptr<Plugin> m_app_plugin;
    CommandHandler m_handler;
    std::unique_ptr<QApplication> m_qapp;

    std::unique_ptr<QObject> m_gui_context;
    std::shared_ptr<GuiThread> m_gui;
    EventHub m_events;
    SerialExecutor m_executor;
    SerialExecutor m_store_executor;
    QThreadPool m_pool;
    std::unique_ptr<CallRouter> m_router;

    // What the bridge of the program's own documents sends with each call (bridge_script.h).
    const std::string m_document_key;
    std::unique_ptr<QWebEngineProfile> m_profile;
    std::vector<std::unique_ptr<WebWindow>> m_windows;
    std::map<std::string, std::shared_ptr<QtWebviewWindow>, std::less<>> m_window_handles;
    std::vector<std::shared_ptr<QtTrayIcon>> m_trays;

    RunEventHandler m_run_handler;
    bool m_running = false;  // inside run()'s event loop
    bool m_exiting = false;
    bool m_tearing_down = false;  // the pages and the engine are going: no more run events
    int m_exit_code = 0;
};

}  // namespace tq::host
