#pragma once
// Builds and runs the desktop host: plug-ins, managed state, setup hook, command handler, then the
// Qt event loop on the calling (main) thread.

#include <any>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "host/app_handle.h"
#include "host/context.h"
#include "host/invoke.h"
#include "host/plugin.h"

namespace tq::host {

using SetupHook = std::function<std::expected<void, std::string>(AppHandle&)>;
using RunEventHandler = std::function<void(AppHandle&, RunEvent&)>;

class App {
public:
    virtual ~App() = default;
    [[nodiscard]] virtual AppHandle& handle() = 0;
    // Runs the event loop; ends the process when the loop ends. Never returns.
    [[noreturn]] virtual void run(RunEventHandler on_run_event) = 0;
};

class Builder {
public:
    Builder(int& argc, char** argv);

    Builder& plugin(std::unique_ptr<Plugin> plugin);
    template <typename T>
    Builder& manage(std::shared_ptr<T> state) {
        m_state[std::type_index(typeid(T))] = std::move(state);
        return *this;
    }
    Builder& setup(SetupHook hook);
    Builder& invoke_handler(CommandHandler handler);
    // Names of the registered plug-ins, in registration order.
    [[nodiscard]] std::vector<std::string> plugin_names() const;

    // Creates the GUI application, the plug-ins and the windows of the context, then runs the
    // setup hook. Fails with the host's text.
    [[nodiscard]] std::expected<std::unique_ptr<App>, std::string> build(Context context);

private:
    int& m_argc;
    char** m_argv;
    std::vector<std::unique_ptr<Plugin>> m_plugins;
    std::map<std::type_index, std::any> m_state;
    SetupHook m_setup;
    CommandHandler m_handler;
};

}  // namespace tq::host
