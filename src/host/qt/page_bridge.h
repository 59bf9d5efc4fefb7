#pragma once
// The native end of one page's bridge: the object the page's script reaches over the web channel.
// It reads each call, tells the router who called (window label, whether the document that sent it
// is one of the program's own: it carries the key that only their bridge holds, bridge_script.h)
// and carries answers, channel messages and events back to the page through its signals. Lives on
// the GUI thread, as a child of its page.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <QObject>
#include <QPointer>
#include <QString>

class QUrl;
class QWebEnginePage;

namespace tq::host {

struct BuildSettings;
class CallRouter;
class EventHub;
class GuiThread;
class PageEndpoint;
struct PageMessage;

class PageBridge final : public QObject {
    Q_OBJECT
public:
    // build: outlives the bridge (it says which documents are the program's own). document_key: the
    // key of the own documents' bridge (not empty).
    PageBridge(QWebEnginePage* page, std::string window_label, const BuildSettings& build,
               std::string document_key, std::shared_ptr<GuiThread> gui, CallRouter& router,
               EventHub& events);
    ~PageBridge() override;

    // One call from the page (the JSON envelope of page_message.h).
    Q_INVOKABLE void post(const QString& message);

    // A new window that the page asked for (a link with target "_blank", window.open) is not made:
    // its address goes to "plugin:opener|open_url" as a call of this page, through the same
    // permission check and scope as any other. A refusal is written to standard error.
    void open_new_window(const QUrl& url);

    // Sets up a web channel for the page with this bridge as "tallowquill", and sends its new-window
    // requests, and the navigations of a WebPage that go to the system's browser, to open_new_window.
    static PageBridge* attach(QWebEnginePage* page, std::string window_label, const BuildSettings& build,
                              std::string document_key, std::shared_ptr<GuiThread> gui, CallRouter& router,
                              EventHub& events);

Q_SIGNALS:
    void response(const QString& doc, double callId, bool ok, const QString& text);
    void channelMessage(const QString& doc, double channelId, const QString& json);
    void eventMessage(const QString& doc, double handlerId, const QString& json);

private:
    std::shared_ptr<PageEndpoint> endpoint_for(const std::string& doc);
    [[nodiscard]] bool carries_document_key(const PageMessage& message) const;

    QWebEnginePage* m_page;
    std::string m_window_label;
    const BuildSettings& m_build;
    std::string m_document_key;
    std::shared_ptr<GuiThread> m_gui;
    CallRouter& m_router;
    EventHub& m_events;
    std::string m_doc;
    // Counts the documents seen; the channels of a document are open while it is the latest.
    std::shared_ptr<std::atomic<std::uint64_t>> m_document_number =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<PageEndpoint> m_endpoint;
};

}  // namespace tq::host
