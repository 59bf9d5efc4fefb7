// Start at login, "plugin:autostart|<command>": enable {} -> null, disable {} -> null,
// is_enabled {} -> boolean. The entry starts this executable with the launch arguments given at
// registration (platform/autostart.h says where each system keeps it).
#include "host/qt/autostart_plugin.h"

#include "host/app_handle.h"
#include "host/context.h"
#include "host/plugins.h"

namespace tq::host {
namespace {

// Keeps the launch arguments and the factory until setup, when the app's context is available to
// build the platform entry. m_autostart stays null if setup never ran or if the factory returned
// null.
class AutostartPlugin final : public Plugin {
public:
    AutostartPlugin(std::vector<std::string> launch_args, AutostartFactory factory)
        : m_launch_args(std::move(launch_args)), m_factory(std::move(factory)) {}

    [[nodiscard]] std::string name() const override { return "autostart"; }

    // The entry starts the current executable with the launch arguments given at registration.
    void setup(AppHandle& app) override {
        m_autostart = m_factory(platform::AutostartEntry{app.context().identifier, app.context().product_name,
                                                         platform::current_executable(), m_launch_args});
    }

    bool handle(Invoke& invoke) override {
        const std::string& command = invoke.command;
        // Any other command returns false, so the caller can report it as unknown to this plug-in.
        if (command != "enable" && command != "disable" && command != "is_enabled") return false;
        // A missing entry still claims the three known commands, answering each with a rejection.
        if (!m_autostart) {
            invoke.resolver->reject("start at login is not set up");
            return true;
        }
        if (command == "is_enabled") {
            auto enabled = m_autostart->is_enabled();
            // Results are written as JSON text, hence the literals true and false. A platform
            // error becomes the rejection message.
            if (enabled)
                invoke.resolver->resolve(*enabled ? "true" : "false");
            else
                invoke.resolver->reject(enabled.error());
            return true;
        }
        // enable and disable share one answer: JSON null on success, or the platform's message on
        // failure.
        auto done = command == "enable" ? m_autostart->enable() : m_autostart->disable();
        if (done)
            invoke.resolver->resolve("null");
        else
            invoke.resolver->reject(done.error());
        return true;
    }

private:
    std::vector<std::string> m_launch_args;
    AutostartFactory m_factory;
    std::unique_ptr<platform::Autostart> m_autostart;
};

}  // namespace

std::unique_ptr<Plugin> autostart_plugin_with(std::vector<std::string> launch_args,
                                              AutostartFactory factory) {
    return std::make_unique<AutostartPlugin>(std::move(launch_args), std::move(factory));
}

std::unique_ptr<Plugin> autostart_plugin(std::vector<std::string> launch_args) {
    // The production form uses the platform's own entry maker as the factory.
    return autostart_plugin_with(std::move(launch_args), platform::make_autostart);
}

}  // namespace tq::host
