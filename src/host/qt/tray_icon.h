#pragma once
// The tray icon: a QSystemTrayIcon with its menu. Clicks are reported as tray events; a left-button
// click also opens the menu at the pointer, as a right click does. The icon lives on the GUI thread;
// set_icon_png may be called from any thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QSystemTrayIcon>

#include "host/app_handle.h"

class QMenu;

namespace tq::host {

class GuiThread;

// The PNG's pixels, or the decoder's complaint.
[[nodiscard]] std::expected<QImage, std::string> decode_png(const std::vector<std::uint8_t>& png);

// How Qt's activation reasons reach the program; nothing for reasons it does not report.
[[nodiscard]] std::optional<TrayIconEvent> tray_event_for(QSystemTrayIcon::ActivationReason reason);

class QtTrayIcon final : public TrayIcon {
public:
    // GUI thread. Fails when the desktop has no tray or the image does not decode.
    [[nodiscard]] static std::expected<std::shared_ptr<QtTrayIcon>, std::string> create(
        TrayConfig config, std::shared_ptr<GuiThread> gui);
    ~QtTrayIcon() override;

    std::expected<void, std::string> set_icon_png(const std::vector<std::uint8_t>& png) override;

    [[nodiscard]] QSystemTrayIcon* qt_icon() const { return m_icon.get(); }
    [[nodiscard]] QMenu* menu() const { return m_menu.get(); }

private:
    QtTrayIcon(TrayConfig config, std::shared_ptr<GuiThread> gui);
    void activated(QSystemTrayIcon::ActivationReason reason);

    TrayConfig m_config;
    std::shared_ptr<GuiThread> m_gui;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
};

}  // namespace tq::host
