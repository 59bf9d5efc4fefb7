// The notification plug-in: registered under "notification" so the permission tables can name it,
// but it answers no page command; the native side notifies through host/notifier.h.
#include "host/plugins.h"

namespace tq::host {
namespace {

class NotificationPlugin final : public Plugin {
public:
    [[nodiscard]] std::string name() const override { return "notification"; }
    bool handle(Invoke& /*invoke*/) override { return false; }
};

}  // namespace

std::unique_ptr<Plugin> notification_plugin() { return std::make_unique<NotificationPlugin>(); }

}  // namespace tq::host
