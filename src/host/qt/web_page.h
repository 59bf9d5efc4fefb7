#pragma once
// The page of a program window: the engine's page with the program's own answers to the page's
// dialogs and navigations. GUI thread.

#include <functional>

#include <QWebEnginePage>

namespace tq::host {

struct BuildSettings;

enum class NavigationVerdict {
    Load,         // the page goes there
    OpenOutside,  // the page stays; the address goes to the system's browser
    Drop,         // the page stays, and nothing else happens
};

// What becomes of a navigation in a program window. The program's own documents (is_own_url) load,
// and so do the loads the program starts itself (NavigationTypeTyped, which no page can ask for).
// The main frame goes nowhere else: an http or https address is handed to the system's browser,
// any other is dropped. Frames inside a page are left to the engine's own rules.
[[nodiscard]] NavigationVerdict navigation_verdict(const QUrl& url, QWebEnginePage::NavigationType type,
                                                   bool main_frame, const BuildSettings& build);

class WebPage final : public QWebEnginePage {
public:
    // build outlives the page.
    WebPage(QWebEngineProfile* profile, QWidget* view, const BuildSettings& build);

    // Where the addresses that navigation_verdict sends outside go; without it they are dropped.
    void set_outside_handler(std::function<void(const QUrl&)> open_outside) {
        m_open_outside = std::move(open_outside);
    }

protected:
    // window.confirm: a modal question with OK and Cancel in front of every other window, also
    // when the program's window is hidden (the user is dictating into another program); OK
    // (the default, Return) answers true, Cancel (Escape) or closing it false. Blocks the page
    // until answered.
    bool javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) override;
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    QWidget* m_view;
    const BuildSettings& m_build;
    std::function<void(const QUrl&)> m_open_outside;
};

}  // namespace tq::host
