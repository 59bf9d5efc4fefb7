#include "host/qt/web_page.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

namespace tq::host {

WebPage::WebPage(QWebEngineProfile* profile, QWidget* view) : QWebEnginePage(profile, view), m_view(view) {}

bool WebPage::javaScriptConfirm(const QUrl& /*securityOrigin*/, const QString& msg) {
    // A hidden window would make a poor parent: the question would follow it out of sight.
    QWidget* parent = m_view != nullptr && m_view->isVisible() ? m_view : nullptr;
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Question, QApplication::applicationName(), msg,
                                                QMessageBox::Ok | QMessageBox::Cancel, parent);
    box->setDefaultButton(QMessageBox::Ok);
    box->setEscapeButton(QMessageBox::Cancel);
    box->setWindowModality(Qt::ApplicationModal);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->show();
    box->raise();
    box->activateWindow();
    const int answer = box->exec();
    // The page or its window may have gone while the dialog ran its own event loop.
    delete box.data();
    return answer == QMessageBox::Ok;
}

}  // namespace tq::host
