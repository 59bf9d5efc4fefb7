/*
 * Puts the program's icon and menu in the system tray and turns clicks on the icon into the
 * program's tray events. create checks for a tray and decodes the image before anything is built,
 * and the private constructor wires the menu's actions and the icon's activation to the configured
 * callbacks. activated reports each click, and on a left click it opens the same menu Qt opens for
 * a right click. set_icon_png decodes on the caller's thread and hands only setIcon to the GUI
 * thread.
 */
#include "host/qt/tray_icon.h"

#include <QAction>
#include <QBuffer>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QKeySequence>
#include <QMenu>
#include <QPixmap>
#include <QTimer>
#include <QWindow>

#include <memory>

#include "host/qt/gui_thread.h"

namespace tq::host {

// Wraps the bytes in a read-only QBuffer and reads them as png only; an empty or damaged vector
// gives a null image, and the reader's errorString becomes the message.
std::expected<QImage, std::string> decode_png(const std::vector<std::uint8_t>& png) {
    QByteArray bytes(reinterpret_cast<const char*>(png.data()), qsizetype(png.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    QImage image = reader.read();
    if (image.isNull())
        return std::unexpected("the PNG image cannot be decoded: " + reader.errorString().toStdString());
    return image;
}

// Every reported reason arrives as a released button, and a double click counts as the left
// button; Unknown yields nothing, so activated sends no event for it.
std::optional<TrayIconEvent> tray_event_for(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
        case QSystemTrayIcon::Trigger:
            return TrayIconEvent{TrayEventKind::Click, MouseButton::Left, ButtonState::Up};
        case QSystemTrayIcon::Context:
            return TrayIconEvent{TrayEventKind::Click, MouseButton::Right, ButtonState::Up};
        case QSystemTrayIcon::MiddleClick:
            return TrayIconEvent{TrayEventKind::Click, MouseButton::Middle, ButtonState::Up};
        case QSystemTrayIcon::DoubleClick:
            return TrayIconEvent{TrayEventKind::DoubleClick, MouseButton::Left, ButtonState::Up};
        case QSystemTrayIcon::Unknown:
            break;
    }
    return std::nullopt;
}

// The tray check and the decode come first, so a failure builds no icon; the constructor is
// private, which is why the shared_ptr is made with new rather than make_shared.
std::expected<std::shared_ptr<QtTrayIcon>, std::string> QtTrayIcon::create(TrayConfig config,
                                                                           std::shared_ptr<GuiThread> gui) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        return std::unexpected(std::string("no system tray is available on this desktop"));
    }
    auto image = decode_png(config.icon_png);
    if (!image) return std::unexpected(image.error());
    std::shared_ptr<QtTrayIcon> tray(new QtTrayIcon(std::move(config), std::move(gui)));
    tray->m_icon->setIcon(QIcon(QPixmap::fromImage(*image)));
    tray->m_icon->show();
    return tray;
}

QtTrayIcon::QtTrayIcon(TrayConfig config, std::shared_ptr<GuiThread> gui)
    : m_config(std::move(config)),
      m_gui(std::move(gui)),
      m_menu(std::make_unique<QMenu>()),
      m_icon(std::make_unique<QSystemTrayIcon>()) {
    for (const MenuItemConfig& item : m_config.menu) {
        QAction* action = m_menu->addAction(QString::fromStdString(item.text));
        action->setEnabled(item.enabled);
        if (item.accelerator) action->setShortcut(QKeySequence(QString::fromStdString(*item.accelerator)));
        // The action belongs to m_menu, which this object destroys, so the connection ends with
        // it; the id is copied, and on_menu_event is looked up again at each trigger.
        QObject::connect(action, &QAction::triggered, [this, id = item.id] {
            if (m_config.on_menu_event) m_config.on_menu_event(id);
        });
    }
    // m_menu is declared before m_icon and so already exists here; the icon keeps only this raw
    // pointer to it.
    m_icon->setContextMenu(m_menu.get());
    if (m_config.tooltip) m_icon->setToolTip(QString::fromStdString(*m_config.tooltip));
    QObject::connect(m_icon.get(), &QSystemTrayIcon::activated,
                     [this](QSystemTrayIcon::ActivationReason reason) { activated(reason); });
}

QtTrayIcon::~QtTrayIcon() {
    // The icon refers to the menu: it goes first.
    m_icon.reset();
    m_menu.reset();
}

void QtTrayIcon::activated(QSystemTrayIcon::ActivationReason reason) {
    // Read before the handler runs, because the handler may hide the focused window, and the check
    // below looks for exactly that.
    QWindow* focused_before = QGuiApplication::focusWindow();
    auto event = tray_event_for(reason);
    if (event && m_config.on_tray_icon_event) m_config.on_tray_icon_event(*event);
    // Qt opens the menu itself for a right click only; the program's menu opens on the left button too.
    if (reason != QSystemTrayIcon::Trigger || m_menu->isVisible()) return;
    QMenu* menu = m_menu.get();
    // Checks visibility again, because this may run up to a second later, when the menu may
    // already be open.
    auto open = [menu] {
        if (!menu->isVisible()) menu->popup(QCursor::pos());
    };
    // When the click hid our focused window, the window manager deactivates the application a moment
    // later, and that closes any open popup: open the menu once the deactivation has arrived.
    if (focused_before != nullptr && !focused_before->isVisible() &&
        QGuiApplication::applicationState() == Qt::ApplicationActive) {
        // Shared by the state slot and the timer: disconnect returns true only for whichever runs
        // first, so the menu opens once. Example: the click hides the window, the state turns
        // inactive a few milliseconds later and the slot opens the menu; the timer's disconnect
        // then returns false.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, menu,
                                       [connection, open](Qt::ApplicationState state) {
                                           if (state == Qt::ApplicationActive) return;
                                           QObject::disconnect(*connection);
                                           open();
                                       });
        // Without a window manager no deactivation comes.
        QTimer::singleShot(1000, menu, [connection, open] {
            // Both connections use menu as their context, so neither runs once the menu is
            // destroyed.
            if (QObject::disconnect(*connection)) open();
        });
        return;
    }
    open();
}

// The decode runs on the caller's thread, and the lambda borrows image by reference for the
// blocking call; a false from run_blocking is reported as shutdown.
std::expected<void, std::string> QtTrayIcon::set_icon_png(const std::vector<std::uint8_t>& png) {
    auto image = decode_png(png);
    if (!image) return std::unexpected(image.error());
    bool ran = m_gui->run_blocking([&] { m_icon->setIcon(QIcon(QPixmap::fromImage(*image))); });
    if (!ran) return std::unexpected(std::string("the application is shutting down"));
    return {};
}

}  // namespace tq::host
