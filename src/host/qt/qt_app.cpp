#include "host/qt/qt_app.h"

#include <QApplication>
#include <QEventLoop>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QThread>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <set>

#include "host/qt/asset_scheme.h"
#include "host/qt/bridge_script.h"
#include "host/qt/call_router.h"
#include "host/qt/core_plugins.h"
#include "host/qt/download_saver.h"
#include "host/qt/exit_at_once.h"
#include "host/qt/gui_thread.h"
#include "host/qt/page_bridge.h"
#include "host/qt/termination_signals.h"
#include "host/qt/tray_icon.h"
#include "host/qt/web_window.h"
#include "platform/app_data_dir.h"

namespace tq::host {
namespace {

QString to_qstring(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

std::string describe_exception() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

void set_default_window_icon(const std::vector<std::uint8_t>& rgba) {
    constexpr int kSide = 16;
    if (rgba.empty()) return;
    if (rgba.size() != std::size_t(kSide * kSide * 4)) {
        std::fprintf(stderr, "the default window icon is not 16 x 16 RGBA (%zu bytes); it is ignored\n",
                     rgba.size());
        return;
    }
    QImage image(rgba.data(), kSide, kSide, kSide * 4, QImage::Format_RGBA8888);
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(image.copy())));
}

}  // namespace

QtApp::QtApp(Context context, std::map<std::type_index, std::any> state,
             std::vector<std::unique_ptr<Plugin>> plugins, CommandHandler handler,
             std::unique_ptr<QApplication> qapp)
    : m_context(std::move(context)),
      m_state(std::move(state)),
      m_plugins(std::move(plugins)),
      m_app_plugin(app_plugin(m_context, qVersion())),
      m_handler(std::move(handler)),
      m_qapp(std::move(qapp)),
      m_gui_context(std::make_unique<QObject>()),
      m_gui(std::make_shared<GuiThread>(m_gui_context.get())),
      m_document_key(new_document_key()) {
    m_pool.setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
    std::vector<Plugin*> plugins_by_name{m_app_plugin.get()};
    for (auto& plugin : m_plugins) plugins_by_name.push_back(plugin.get());
    m_router = std::make_unique<CallRouter>(m_context, *this, m_events, std::move(plugins_by_name), m_handler,
                                            m_executor, m_store_executor);
}

QtApp::~QtApp() {
    before_ending_at_once({});
    m_gui->close();
    m_executor.stop();
    m_store_executor.stop();
    m_pool.waitForDone();
    // The program's state and the plug-ins may hold GUI objects (the tray icon, a local server):
    // they go while the application still exists.
    m_state.clear();
    m_router.reset();
    m_plugins.clear();
    m_trays.clear();
    shut_down_web_engine();
}

std::expected<void, std::string> QtApp::start(SetupHook setup) {
    QApplication::setApplicationName(to_qstring(m_context.product_name));
    QApplication::setApplicationVersion(to_qstring(m_context.version));
    QApplication::setQuitOnLastWindowClosed(false);
    set_default_window_icon(m_context.default_window_icon);
    // The program decides whether the last window closing ends it.
    QObject::connect(qApp, &QGuiApplication::lastWindowClosed, m_gui_context.get(),
                     [this] { exit_on_gui(std::nullopt); });

    // Plug-ins first: a second start of the program ends here, before any window exists.
    for (auto& plugin : m_plugins) {
        try {
            plugin->setup(*this);
        } catch (...) {
            return std::unexpected("plug-in " + plugin->name() + " failed to start: " + describe_exception());
        }
    }
    if (auto created = create_profile(); !created) return created;
    if (auto created = create_windows(); !created) return created;
    // Asked to end by the system: quit as the tray does (with code 0, so it is not the kind of
    // request that keeps the program in the tray).
    quit_on_termination_signals(m_gui_context.get(), [this] { exit_on_gui(0); });
    // The display going away ends the process through exit() inside Qt: end it as the quit does,
    // after the settings writes already under way.
    before_ending_at_once([this] { finish_store_writes(); });
    end_at_once_on_exit();
    if (setup) {
        try {
            if (auto done = setup(*this); !done) return done;
        } catch (...) {
            return std::unexpected("the setup hook failed: " + describe_exception());
        }
    }
    return {};
}

std::expected<void, std::string> QtApp::create_profile() {
    m_profile = std::make_unique<QWebEngineProfile>(QStringLiteral("Default"));
    std::optional<std::filesystem::path> folder;
    if (QString configured = qEnvironmentVariable("WEBVIEW2_USER_DATA_FOLDER"); !configured.isEmpty()) {
        folder = std::filesystem::path(configured.toStdString());
    } else if (auto base = app_data_dir()) {
        folder = *base / "WebView2";
    }
    // Without a folder the engine's default location for a named profile is used.
    if (folder) {
        m_profile->setPersistentStoragePath(QString::fromStdString(folder->string()));
        m_profile->setCachePath(QString::fromStdString((*folder / "Cache").string()));
    }
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    QWebEngineSettings* settings = m_profile->settings();
    settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);
    // Our scheme is local content, which the engine keeps from remote hosts by default; the
    // program's pages talk to the vendor's services and the sign-in service themselves. The setting
    // concerns local content only (here: our scheme's pages); CORS and certificate checks still
    // apply to what they fetch.
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    // navigator.clipboard.writeText for the page's "Copy" links.
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
    save_downloads_to_download_folder(*m_profile, m_context.build);
    m_profile->installUrlSchemeHandler(kAssetScheme,
                                       new AssetSchemeHandler(m_context.assets, m_profile.get()));

    if (auto added = add_bridge_scripts(*m_profile->scripts(), m_context.build, m_document_key); !added) {
        return added;
    }
    for (const auto& plugin : m_plugins) {
        std::string source = plugin->page_script();
        if (source.empty()) continue;
        QWebEngineScript script;
        script.setName(to_qstring("tallowquill-plugin-" + plugin->name()));
        script.setSourceCode(to_qstring(source));
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(QWebEngineScript::MainWorld);
        script.setRunsOnSubFrames(false);
        m_profile->scripts()->insert(script);
    }
    return {};
}

std::expected<void, std::string> QtApp::create_windows() {
    std::set<std::string> labels;
    for (const WindowConfig& config : m_context.windows) {
        if (!labels.insert(config.label).second) {
            return std::unexpected("the window label " + config.label + " is used twice");
        }
    }
    for (const WindowConfig& config : m_context.windows) {
        auto window = std::make_unique<WebWindow>(config.label, m_profile.get(), m_context.build);
        window->setWindowTitle(to_qstring(config.title));
        window->resize(qRound(config.width), qRound(config.height));
        PageBridge::attach(window->page(), config.label, m_context.build, m_document_key, m_gui, *m_router,
                           m_events);
        window->setUrl(page_url(m_context.build, config.url));
        if (config.visible) window->show();
        m_window_handles.emplace(config.label, std::make_shared<QtWebviewWindow>(window.get(), m_gui));
        m_windows.push_back(std::move(window));
    }
    return {};
}

void QtApp::run(RunEventHandler on_run_event) {
    m_run_handler = std::move(on_run_event);
    int code = m_exit_code;
    if (!m_exiting) {
        QTimer::singleShot(0, m_gui_context.get(), [this] {
            RunEvent ready{RunEventKind::Ready, std::nullopt, nullptr};
            dispatch_run_event(ready);
        });
        m_running = true;
        int loop_code = QApplication::exec();
        m_running = false;
        code = m_exiting ? m_exit_code : loop_code;
    }
    RunEvent exit_event{RunEventKind::Exit, std::nullopt, nullptr};
    dispatch_run_event(exit_event);
    // Threads still busy with commands are not waited for.
    end_process(code);
}

void QtApp::end_process(int code) {
    m_gui->close();
    // The engine's shutdown still delivers what the pages sent until now: store calls among it
    // reach the store's thread before the wait below.
    shut_down_web_engine();
    finish_store_writes();
    std::fflush(nullptr);
    std::_Exit(code);
}

void QtApp::finish_store_writes() {
    if (!m_store_executor.finish_posted(kStoreWritesAtExit)) {
        std::fprintf(stderr,
                     "[TQ] the settings store was still busy after %lld ms; the process ends anyway\n",
                     static_cast<long long>(kStoreWritesAtExit.count()));
    }
}

void QtApp::shut_down_web_engine() {
    m_tearing_down = true;
    // The engine is this process: local storage and cookies that a page wrote reach the disk only
    // when the work already queued for this thread has run and the engine's own shutdown (in the
    // application's destructor) has waited for its storage tasks. Pages go before their profile.
    auto drain = [] {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    drain();
    m_window_handles.clear();
    m_windows.clear();
    drain();
    m_profile.reset();
    drain();
    m_qapp.reset();
}

std::shared_ptr<WebviewWindow> QtApp::get_webview_window(std::string_view label) {
    // The windows are made once, while the host is built, and never change afterwards.
    auto found = m_window_handles.find(label);
    return found == m_window_handles.end() ? nullptr : found->second;
}

std::optional<std::filesystem::path> QtApp::app_data_dir() const {
    auto base = platform::user_data_base_dir();
    if (!base || m_context.identifier.empty()) return std::nullopt;
    return *base / m_context.identifier;
}

std::expected<std::shared_ptr<TrayIcon>, std::string> QtApp::build_tray(TrayConfig config) {
    std::expected<std::shared_ptr<TrayIcon>, std::string> result =
        std::unexpected(std::string("the application is shutting down"));
    m_gui->run_blocking([&] {
        auto tray = QtTrayIcon::create(std::move(config), m_gui);
        if (!tray) {
            result = std::unexpected(tray.error());
            return;
        }
        m_trays.push_back(*tray);
        result = std::shared_ptr<TrayIcon>(*tray);
    });
    return result;
}

void QtApp::emit(std::string_view event, const std::string& payload_json) {
    m_events.emit(event, payload_json);
}

void QtApp::listen_any(std::string_view event, std::function<void(const std::string& payload_json)> handler) {
    m_events.listen_any(std::string(event), std::move(handler));
}

void QtApp::exit(int code) {
    m_gui->run_blocking([&] { exit_on_gui(code); });
}

void QtApp::request_exit_without_code() {
    m_gui->run_blocking([&] { exit_on_gui(std::nullopt); });
}

void QtApp::exit_now(int code) {
    // No run event and no clean-up of the program; on the GUI thread the web engine still writes
    // what the pages stored, which would otherwise be lost with the process.
    if (m_gui->on_gui_thread() && !m_gui->closed()) end_process(code);
    finish_store_writes();
    std::fflush(nullptr);
    std::_Exit(code);
}

void QtApp::spawn(std::function<void()> task) {
    m_pool.start([task = std::move(task)] {
        try {
            task();
        } catch (...) {
            std::fprintf(stderr, "a background task failed: %s\n", describe_exception().c_str());
        }
    });
}

void QtApp::run_on_main_thread(std::function<void()> task) {
    m_gui->post([task = std::move(task)] {
        try {
            task();
        } catch (...) {
            std::fprintf(stderr, "a main-thread task failed: %s\n", describe_exception().c_str());
        }
    });
}

std::shared_ptr<platform::GuiRunner> QtApp::gui_runner() { return m_gui; }

void QtApp::exit_on_gui(std::optional<int> code) {
    // While the engine shuts down, its windows go and Qt reports the last one closed: the process
    // is ending already, and nothing more is asked or logged.
    if (m_exiting || m_tearing_down) return;
    bool prevent = false;
    RunEvent requested{RunEventKind::ExitRequested, code, &prevent};
    dispatch_run_event(requested);
    if (prevent) return;
    m_exiting = true;
    m_exit_code = code.value_or(0);
    if (m_running) QCoreApplication::exit(m_exit_code);
}

void QtApp::dispatch_run_event(RunEvent& event) {
    if (!m_run_handler) return;
    try {
        m_run_handler(*this, event);
    } catch (...) {
        std::fprintf(stderr, "the run-event handler failed: %s\n", describe_exception().c_str());
    }
}

bool QtApp::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    if (done()) return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    return done();
}

WebWindow* QtApp::window(std::string_view label) const {
    for (const auto& window : m_windows) {
        if (window->label() == label) return window.get();
    }
    return nullptr;
}

}  // namespace tq::host
