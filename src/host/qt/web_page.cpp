/*
 * Decides where a program window's page may go and answers the page's confirm dialogs.
 * navigation_verdict is the rule as a pure function, and acceptNavigationRequest applies it: http
 * and https addresses go to the handler set through set_outside_handler, and the rest are refused
 * with a line on stderr.
 */
#include "host/qt/web_page.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

#include <cstdio>

#include "host/qt/asset_scheme.h"

namespace tq::host {

NavigationVerdict navigation_verdict(const QUrl& url, QWebEnginePage::NavigationType type, bool main_frame,
                                     const BuildSettings& build) {
    // The order matters, because subframes, typed loads and the program's own pages load before
    // the scheme is looked at. Example: a main-frame link to an https address gives OpenOutside, a
    // mailto address gives Drop, and any address inside an iframe gives Load.
    if (!main_frame || type == QWebEnginePage::NavigationTypeTyped || is_own_url(url, build))
        return NavigationVerdict::Load;
    if (url.scheme() == QStringLiteral("http") || url.scheme() == QStringLiteral("https"))
        return NavigationVerdict::OpenOutside;
    return NavigationVerdict::Drop;
}

WebPage::WebPage(QWebEngineProfile* profile, QWidget* view, const BuildSettings& build)
    : QWebEnginePage(profile, view), m_view(view), m_build(build) {}

bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    switch (navigation_verdict(url, type, isMainFrame, m_build)) {
        case NavigationVerdict::Load:
            return true;
        case NavigationVerdict::OpenOutside:
            if (m_open_outside) {
                m_open_outside(url);
                return false;
            }
            // With no handler set, OpenOutside falls through to the same refusal and log line as
            // Drop.
            break;
        case NavigationVerdict::Drop:
            break;
    }
    std::fprintf(stderr,
                 "the page's navigation to %s was refused: it is not one of the program's own pages\n",
                 url.toString(QUrl::FullyEncoded).left(200).toUtf8().constData());
    return false;
}

bool WebPage::javaScriptConfirm(const QUrl& /*securityOrigin*/, const QString& msg) {
    // A hidden window would make a poor parent: the question would follow it out of sight.
    QWidget* parent = m_view != nullptr && m_view->isVisible() ? m_view : nullptr;
    // Held in a QPointer: if something deletes the box while exec runs, box reads null and the
    // delete below does nothing.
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
