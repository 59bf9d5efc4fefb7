// The plug-ins whose work comes later: registered under their names, so the permission tables and
// the page address them as usual, and every command answers that it is not available yet.
#include "host/plugins.h"

namespace tq::host {
namespace {

class UnavailablePlugin final : public Plugin {
public:
    explicit UnavailablePlugin(std::string name) : m_name(std::move(name)) {}
    [[nodiscard]] std::string name() const override { return m_name; }
    bool handle(Invoke& invoke) override {
        invoke.resolver->reject("plugin:" + m_name + "|" + invoke.command + " is not available yet");
        return true;
    }

private:
    std::string m_name;
};

}  // namespace

std::unique_ptr<Plugin> global_shortcut_plugin() {
    return std::make_unique<UnavailablePlugin>("global-shortcut");
}
std::unique_ptr<Plugin> updater_plugin() { return std::make_unique<UnavailablePlugin>("updater"); }

}  // namespace tq::host
