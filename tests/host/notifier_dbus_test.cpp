// Desktop notifications over D-Bus, received by a stand-in notification service on a private
// session bus (a dbus-daemon of the test's own).

#include <signal.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>

#include "../lib/fake_app_handle.h"
#include "host/notifier.h"

namespace tq::host {
namespace {

// The Notify calls it receives, answered with notification id 7.
class FakeNotificationService final : public QDBusVirtualObject {
public:
    // Only Notify calls are recorded and answered. Returning false for any other member leaves
    // that message unhandled.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("Notify")) return false;
        {
            std::lock_guard lock(m_mutex);
            m_calls.push_back(message);
        }
        // The reply carries an unsigned 32-bit id, the type that Notify returns.
        connection.send(message.createReply(QVariant::fromValue(7u)));
        return true;
    }
    QString introspect(const QString& /*path*/) const override { return {}; }
    // Returns a copy taken under the lock, so calls recorded while the test reads cannot race with
    // the read.
    std::vector<QDBusMessage> calls() {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    std::mutex m_mutex;
    std::vector<QDBusMessage> m_calls;
};

class NotifierDbusTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // --fork makes the daemon detach, so the shell that popen runs returns. The daemon prints
        // the bus address and then its pid, one per line, and both are read here.
        FILE* daemon =
            ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
        char address[512] = {};
        char pid[32] = {};
        if (daemon != nullptr && std::fgets(address, sizeof address, daemon) &&
            std::fgets(pid, sizeof pid, daemon)) {
            s_address = QString::fromUtf8(address).trimmed();
            s_daemon_pid = std::atoi(pid);
        }
        if (daemon != nullptr) ::pclose(daemon);
        // Set before the process's first use of the session bus.
        if (!s_address.isEmpty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", s_address.toUtf8().constData(), 1);
    }
    static void TearDownTestSuite() {
        // Only a daemon this suite started is stopped. After a failed start the pid stays 0.
        if (s_daemon_pid > 0) ::kill(s_daemon_pid, SIGTERM);
    }

    void SetUp() override {
        // Every test skips when the suite has no private bus, so the runner's own session bus is
        // never used.
        if (s_address.isEmpty()) GTEST_SKIP() << "dbus-daemon could not be started";
    }

    // notify() on a thread of its own while this one serves the stand-in.
    std::expected<void, std::string> notify(Notifier& notifier, const std::string& title,
                                            const std::string& body) {
        auto result = std::async(std::launch::async, [&] { return notifier.notify(title, body); });
        while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
            QCoreApplication::processEvents();
        return result.get();
    }

    static inline QString s_address;
    static inline int s_daemon_pid = 0;
    // argc and argv are declared before qapp so they exist first. QCoreApplication holds on to
    // argc by reference, so they must live as long as it does.
    int argc = 1;
    char name[16] = "notifier_tests";
    char* argv[2] = {name, nullptr};
    QCoreApplication qapp{argc, argv};
};

TEST_F(NotifierDbusTest, NotifySendsTheTitleAndBodyToTheNotificationService) {
    host::Context context;
    context.product_name = "Tallowquill";
    tq::testing::FakeAppHandle app(context);
    auto notifier = desktop_notifier(app);

    // Before any service owns the notification name, the call fails, and the bus's ServiceUnknown
    // error name appears in the message.
    auto nobody = notify(*notifier, "Tallowquill", "no service yet");
    ASSERT_FALSE(nobody.has_value());
    EXPECT_TRUE(nobody.error().starts_with("the notification was not shown: ")) << nobody.error();
    EXPECT_NE(nobody.error().find("org.freedesktop.DBus.Error.ServiceUnknown"), std::string::npos)
        << nobody.error();

    // A second, named connection to the same private bus plays the notification service, separate
    // from the notifier's own connection.
    QDBusConnection service = QDBusConnection::connectToBus(s_address, QStringLiteral("fake-notifications"));
    ASSERT_TRUE(service.isConnected());
    FakeNotificationService fake;
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.Notifications")));
    ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &fake));

    auto sent = notify(*notifier, "Update ready", "Version 0.2.0 — restart to use it");
    EXPECT_TRUE(sent.has_value()) << sent.error();
    auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u);
    // The standard Notify arguments are app name, replaces id, icon, summary, body, actions, hints
    // and expire timeout. A replaces id of 0 asks for a new notification, and -1 leaves the
    // timeout to the server.
    const QList<QVariant> args = calls[0].arguments();
    ASSERT_EQ(args.size(), 8);
    EXPECT_EQ(calls[0].interface(), QStringLiteral("org.freedesktop.Notifications"));
    EXPECT_EQ(args[0].toString(), QStringLiteral("Tallowquill"));
    EXPECT_EQ(args[1].toUInt(), 0u);
    EXPECT_EQ(args[3].toString(), QStringLiteral("Update ready"));
    EXPECT_EQ(args[4].toString(), QString::fromUtf8("Version 0.2.0 — restart to use it"));
    EXPECT_EQ(args[7].toInt(), -1);
    EXPECT_EQ(calls[0].signature(), QStringLiteral("susssasa{sv}i"));

    // Unregistered before fake goes out of scope, so the connection keeps no pointer to it.
    service.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
}

}  // namespace
}  // namespace tq::host
