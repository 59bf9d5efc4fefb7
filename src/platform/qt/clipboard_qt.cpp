/*
 * Writes text to the system clipboard through Qt, always doing the write on the application's
 * thread. When the caller is already on that thread it writes directly; otherwise it makes a
 * blocking queued call that waits for that thread's event loop to run it. Success is judged by
 * whether Qt reports owning the clipboard afterwards.
 */
#include "platform/qt/clipboard_qt.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QString>
#include <QThread>

namespace tq::platform::qt {

std::expected<void, std::string> set_clipboard_text(const std::string& utf8) {
    // A console QCoreApplication makes this cast yield null.
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (app == nullptr) return std::unexpected(std::string("the clipboard needs the GUI application"));
    bool owned = false;
    const auto put = [&] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->setText(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())),
                           QClipboard::Clipboard);
        // On X11 the write only claims the CLIPBOARD selection; another program may hold on to it.
        owned = clipboard->ownsClipboard();
    };
    if (QThread::currentThread() == app->thread()) {
        put();
    } else {
        QMetaObject::invokeMethod(app, put, Qt::BlockingQueuedConnection);
    }
    // If the queued call never ran, owned is still false, so that case also ends here.
    if (!owned) return std::unexpected(std::string("the program could not take over the clipboard"));
    return {};
}

}  // namespace tq::platform::qt
