/*
 * Collects plug-ins, a setup hook and a command handler, then build() prepares the web engine,
 * makes sure a QApplication exists, and starts a QtApp with everything collected. build moves the
 * plug-ins, handler, hook and state into the app, so the Builder holds none of them afterwards.
 * plugin_names reports the registered plug-ins in registration order.
 */
#include "host/builder.h"

#include <QApplication>

#include "host/qt/asset_scheme.h"
#include "host/qt/process_env.h"
#include "host/qt/qt_app.h"

namespace tq::host {

Builder::Builder(int& argc, char** argv) : m_argc(argc), m_argv(argv) {}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
    // Plug-ins keep the order they were registered in.
    m_plugins.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    m_setup = std::move(hook);
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    m_handler = std::move(handler);
    return *this;
}

std::vector<std::string> Builder::plugin_names() const {
    std::vector<std::string> names;
    for (const auto& plugin : m_plugins) names.push_back(plugin->name());
    return names;
}

std::expected<std::unique_ptr<App>, std::string> Builder::build(Context context) {
    // The engine reads its environment and its schemes once, when it starts.
    prepare_web_engine_environment();
    register_asset_scheme();
    std::unique_ptr<QApplication> qapp;
    // An existing QApplication is reused and qapp stays null, so the app owns only an application
    // it created. An existing application of another kind is refused.
    if (QCoreApplication::instance() == nullptr) {
        // This attribute must be set before the QApplication is constructed.
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        qapp = std::make_unique<QApplication>(m_argc, m_argv);
    } else if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        return std::unexpected(
            std::string("the host needs a QApplication, and another kind of application exists"));
    }
    auto app = std::make_unique<QtApp>(std::move(context), std::move(m_state), std::move(m_plugins),
                                       std::move(m_handler), std::move(qapp));
    // A failed start returns its message, and the half-started app is destroyed here.
    if (auto started = app->start(std::move(m_setup)); !started) return std::unexpected(started.error());
    return app;
}

}  // namespace tq::host
