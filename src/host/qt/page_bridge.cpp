#include "host/qt/page_bridge.h"

#include <QUrl>
#include <QWebChannel>
#include <QWebEngineHistory>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>

#include <atomic>
#include <cstdio>

#include "host/qt/asset_scheme.h"
#include "host/qt/call_router.h"
#include "host/qt/event_hub.h"
#include "host/qt/gui_thread.h"
#include "host/qt/page_message.h"
#include "host/qt/web_page.h"

namespace tq::host {
namespace {

QString to_qstring(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

std::uint64_t next_endpoint_id() {
    static std::atomic<std::uint64_t> counter{1};
    return counter++;
}

// Which document of a page is the current one: each new document takes the next number.
using DocumentNumber = std::shared_ptr<const std::atomic<std::uint64_t>>;

class BridgeChannel final : public Channel {
public:
    BridgeChannel(QPointer<PageBridge> bridge, QString doc, DocumentNumber current, std::uint64_t number,
                  std::uint32_t id, std::shared_ptr<GuiThread> gui)
        : m_bridge(std::move(bridge)),
          m_doc(std::move(doc)),
          m_current(std::move(current)),
          m_number(number),
          m_id(id),
          m_gui(std::move(gui)) {}
    [[nodiscard]] std::uint32_t id() const override { return m_id; }
    [[nodiscard]] bool is_open() const override { return m_current->load() == m_number; }
    void send(const std::string& message_json) override {
        m_gui->post([bridge = m_bridge, doc = m_doc, id = m_id, json = to_qstring(message_json)] {
            if (bridge) Q_EMIT bridge->channelMessage(doc, double(id), json);
        });
    }

private:
    QPointer<PageBridge> m_bridge;
    QString m_doc;
    DocumentNumber m_current;
    std::uint64_t m_number;
    std::uint32_t m_id;
    std::shared_ptr<GuiThread> m_gui;
};

class BridgeEndpoint final : public PageEndpoint {
public:
    BridgeEndpoint(QPointer<PageBridge> bridge, QString doc, DocumentNumber current, std::string label,
                   std::shared_ptr<GuiThread> gui)
        : m_id(next_endpoint_id()),
          m_bridge(std::move(bridge)),
          m_doc(std::move(doc)),
          m_current(std::move(current)),
          m_number(m_current->load()),
          m_label(std::move(label)),
          m_gui(std::move(gui)) {}
    [[nodiscard]] std::uint64_t id() const override { return m_id; }
    [[nodiscard]] std::string window_label() const override { return m_label; }
    void deliver_event(std::uint64_t handler_id, std::string event_json) override {
        m_gui->post([bridge = m_bridge, doc = m_doc, handler_id, json = to_qstring(event_json)] {
            if (bridge) Q_EMIT bridge->eventMessage(doc, double(handler_id), json);
        });
    }
    std::shared_ptr<Channel> channel(std::uint32_t channel_id) override {
        return std::make_shared<BridgeChannel>(m_bridge, m_doc, m_current, m_number, channel_id, m_gui);
    }

private:
    std::uint64_t m_id;
    QPointer<PageBridge> m_bridge;
    QString m_doc;
    DocumentNumber m_current;
    std::uint64_t m_number;
    std::string m_label;
    std::shared_ptr<GuiThread> m_gui;
};

// Answers one call once. A call that no one answered is rejected when the last holder lets go, so
// the page's promise never waits forever.
class BridgeResolver final : public Resolver {
public:
    BridgeResolver(QPointer<PageBridge> bridge, QString doc, std::uint64_t call_id, std::string command,
                   std::shared_ptr<GuiThread> gui)
        : m_bridge(std::move(bridge)),
          m_doc(std::move(doc)),
          m_call_id(call_id),
          m_command(std::move(command)),
          m_gui(std::move(gui)) {}
    ~BridgeResolver() override { reject("command " + m_command + " ended without an answer"); }
    void resolve(const std::string& result_json) override { answer(true, result_json); }
    void reject(const std::string& error_text) override { answer(false, error_text); }

private:
    void answer(bool ok, const std::string& text) {
        if (m_answered.exchange(true)) return;
        m_gui->post([bridge = m_bridge, doc = m_doc, id = m_call_id, ok, text = to_qstring(text)] {
            if (bridge) Q_EMIT bridge->response(doc, double(id), ok, text);
        });
    }

    QPointer<PageBridge> m_bridge;
    QString m_doc;
    std::uint64_t m_call_id;
    std::string m_command;
    std::shared_ptr<GuiThread> m_gui;
    std::atomic<bool> m_answered{false};
};

// Answers a call that the host makes for the page itself: a refusal goes to standard error.
class LoggingResolver final : public Resolver {
public:
    explicit LoggingResolver(std::string what) : m_what(std::move(what)) {}
    void resolve(const std::string& /*result_json*/) override {}
    void reject(const std::string& error_text) override {
        std::fprintf(stderr, "%s: %s\n", m_what.c_str(), error_text.c_str());
    }

private:
    std::string m_what;
};

// Compares in a time that does not depend on where the texts differ.
bool same_text(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// A new-window request or a navigation does not say which document asked for it: the page counts as
// one of the program's own only when both the address it shows and its current history entry (a
// pending one during a history step) are own ones.
bool shows_own_document(QWebEnginePage* page, const BuildSettings& build) {
    return is_own_url(page->url(), build) && is_own_url(page->history()->currentItem().url(), build);
}

}  // namespace

PageBridge::PageBridge(QWebEnginePage* page, std::string window_label, const BuildSettings& build,
                       std::string document_key, std::shared_ptr<GuiThread> gui, CallRouter& router,
                       EventHub& events)
    : QObject(page),
      m_page(page),
      m_window_label(std::move(window_label)),
      m_build(build),
      m_document_key(std::move(document_key)),
      m_gui(std::move(gui)),
      m_router(router),
      m_events(events) {}

PageBridge::~PageBridge() {
    if (m_endpoint) m_events.forget_page(m_endpoint->id());
}

PageBridge* PageBridge::attach(QWebEnginePage* page, std::string window_label, const BuildSettings& build,
                               std::string document_key, std::shared_ptr<GuiThread> gui, CallRouter& router,
                               EventHub& events) {
    auto* bridge = new PageBridge(page, std::move(window_label), build, std::move(document_key),
                                  std::move(gui), router, events);
    auto* channel = new QWebChannel(page);
    channel->registerObject(QStringLiteral("tallowquill"), bridge);
    page->setWebChannel(channel);
    QObject::connect(
        page, &QWebEnginePage::newWindowRequested, bridge,
        [bridge](QWebEngineNewWindowRequest& request) { bridge->open_new_window(request.requestedUrl()); });
    if (auto* web_page = dynamic_cast<WebPage*>(page)) {
        web_page->set_outside_handler([bridge = QPointer<PageBridge>(bridge)](const QUrl& url) {
            if (bridge) bridge->open_new_window(url);
        });
    }
    return bridge;
}

std::shared_ptr<PageEndpoint> PageBridge::endpoint_for(const std::string& doc) {
    if (!m_endpoint || doc != m_doc) {
        // A new document: whatever the previous one registered is gone with it.
        if (m_endpoint) m_events.forget_page(m_endpoint->id());
        m_doc = doc;
        ++*m_document_number;  // the channels of the previous document close
        m_endpoint = std::make_shared<BridgeEndpoint>(QPointer<PageBridge>(this), to_qstring(doc),
                                                      m_document_number, m_window_label, m_gui);
    }
    return m_endpoint;
}

void PageBridge::open_new_window(const QUrl& url) {
    const std::string address = url.toString(QUrl::FullyEncoded).toStdString();
    PageCall call;
    call.command = "plugin:opener|open_url";
    call.payload = nlohmann::json{{"url", address}};
    call.own_page = shows_own_document(m_page, m_build);
    call.page = endpoint_for(m_doc);
    call.resolver = std::make_shared<LoggingResolver>("window " + m_window_label + ": the new window for " +
                                                      address + " was not opened");
    m_router.route(std::move(call));
}

bool PageBridge::carries_document_key(const PageMessage& message) const {
    return !m_document_key.empty() && same_text(message.key, m_document_key);
}

void PageBridge::post(const QString& message) {
    const QByteArray utf8 = message.toUtf8();
    auto parsed = parse_page_message(std::string_view(utf8.constData(), std::size_t(utf8.size())));
    if (!parsed) {
        std::fprintf(stderr, "window %s: a page message was dropped: %s\n", m_window_label.c_str(),
                     parsed.error().c_str());
        return;
    }
    auto resolver = std::make_shared<BridgeResolver>(QPointer<PageBridge>(this), to_qstring(parsed->doc),
                                                     parsed->id, parsed->command, m_gui);
    if (!parsed->payload) {
        resolver->reject(parsed->payload.error());
        return;
    }
    PageCall call;
    call.command = std::move(parsed->command);
    call.payload = std::move(*parsed->payload);
    // Decided by the document that sent the call, never by the address the window shows now: the
    // window may be on its way to another document (a history step, a reload) while the calls of
    // the one it leaves still arrive.
    call.own_page = carries_document_key(*parsed);
    call.page = endpoint_for(parsed->doc);
    call.resolver = std::move(resolver);
    m_router.route(std::move(call));
}

}  // namespace tq::host
