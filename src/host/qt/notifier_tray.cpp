// Notifications as a balloon of the program's tray icon (Windows has no notification bus that Qt
// reaches).
#include <QString>
#include <QSystemTrayIcon>

#include <future>

#include "host/app_handle.h"
#include "host/notifier.h"
#include "host/qt/qt_app.h"
#include "host/qt/tray_icon.h"

namespace tq::host {
namespace {

class TrayNotifier final : public Notifier {
public:
    explicit TrayNotifier(AppHandle& app) : m_app(app) {}

    std::expected<void, std::string> notify(const std::string& title, const std::string& body) override {
        // Only a QtApp owns tray icons; any other AppHandle fails here.
        auto* host = dynamic_cast<QtApp*>(&m_app);
        if (host == nullptr)
            return std::unexpected(std::string("the notification was not shown: no tray icon"));
        // Shared so the queued task owns the promise: if the task is dropped unrun, the promise
        // dies unset and get() throws future_error.
        auto shown = std::make_shared<std::promise<bool>>();
        std::future<bool> result = shown->get_future();
        // The trays belong to the GUI thread.
        m_app.run_on_main_thread(
            [host, shown, title = QString::fromStdString(title), body = QString::fromStdString(body)] {
                // With no tray the task answers false, so the caller is not left waiting.
                if (host->trays().empty()) {
                    shown->set_value(false);
                    return;
                }
                // Only the first tray icon shows the balloon.
                host->trays().front()->qt_icon()->showMessage(title, body, QSystemTrayIcon::Information);
                shown->set_value(true);
            });
        try {
            // Blocks this thread until the GUI thread has run or dropped the task.
            if (result.get()) return {};
        } catch (const std::future_error&) {
            return std::unexpected(
                std::string("the notification was not shown: the application is shutting down"));
        }
        // Reached when the task ran but found no tray icon.
        return std::unexpected(std::string("the notification was not shown: the program has no tray icon"));
    }

private:
    AppHandle& m_app;
};

}  // namespace

std::unique_ptr<Notifier> desktop_notifier(AppHandle& app) { return std::make_unique<TrayNotifier>(app); }

}  // namespace tq::host
