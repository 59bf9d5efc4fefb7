#pragma once
// Desktop notifications that the native side may show (no page command is granted for them).
// Linux: org.freedesktop.Notifications on the session bus (QtDBus); Windows: a balloon of the
// program's tray icon. Any thread; notify() waits for the desktop's answer at most a few seconds.

#include <expected>
#include <memory>
#include <string>

namespace tq::host {

class AppHandle;

class Notifier {
public:
    virtual ~Notifier() = default;
    virtual std::expected<void, std::string> notify(const std::string& title, const std::string& body) = 0;
};

// app must outlive the notifier; its product name is the notifications' application name.
[[nodiscard]] std::unique_ptr<Notifier> desktop_notifier(AppHandle& app);

}  // namespace tq::host
