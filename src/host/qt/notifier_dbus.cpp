// Notifications through org.freedesktop.Notifications on the session bus.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "host/app_handle.h"
#include "host/context.h"
#include "host/notifier.h"

namespace tq::host {
namespace {

// Milliseconds the blocking Notify call may take; past that the reply is an error and notify()
// fails.
constexpr int kReplyMs = 5000;

class DbusNotifier final : public Notifier {
public:
    explicit DbusNotifier(std::string app_name) : m_app_name(QString::fromStdString(app_name)) {}

    std::expected<void, std::string> notify(const std::string& title, const std::string& body) override {
        // The session bus is fetched on each call, so an unreachable bus is reported per
        // notification.
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            return std::unexpected(
                "the notification was not shown: the desktop's session bus is not reachable (" +
                bus.lastError().message().toStdString() + ")");
        }
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
        // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the
        // server's default).
        call << m_app_name << 0u << QString() << QString::fromStdString(title) << QString::fromStdString(body)
             << QStringList() << QVariantMap() << -1;
        // QDBus::Block waits without an event loop, so the calling thread stalls for up to
        // kReplyMs.
        const QDBusMessage reply = bus.call(call, QDBus::Block, kReplyMs);
        // A successful reply carries the notification's id, which is not used.
        if (reply.type() == QDBusMessage::ErrorMessage) {
            return std::unexpected("the notification was not shown: " + reply.errorMessage().toStdString() +
                                   " (" + reply.errorName().toStdString() + ")");
        }
        return {};
    }

private:
    QString m_app_name;
};

}  // namespace

std::unique_ptr<Notifier> desktop_notifier(AppHandle& app) {
    // The product name is what the notification server shows as the sending application.
    return std::make_unique<DbusNotifier>(app.context().product_name);
}

}  // namespace tq::host
