#pragma once
// The page of a program window: the engine's page with the program's own answers to the page's
// dialogs. GUI thread.

#include <QWebEnginePage>

namespace tq::host {

class WebPage final : public QWebEnginePage {
public:
    WebPage(QWebEngineProfile* profile, QWidget* view);

protected:
    // window.confirm: a modal question with OK and Cancel in front of every other window, also
    // when the program's window is hidden (the user is dictating into another program); OK
    // (the default, Return) answers true, Cancel (Escape) or closing it false. Blocks the page
    // until answered.
    bool javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) override;

private:
    QWidget* m_view;
};

}  // namespace tq::host
