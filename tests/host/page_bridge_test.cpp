// The page bridge as a page meets it: pages served from the asset scheme, invoke, channels and
// events through the real web channel, and the permission check in front of every command.

#include <QWebEnginePage>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "host/qt/page_bridge.h"
#include "host/qt/web_window.h"
#include "host_test_support.h"

namespace tq::host::test {
namespace {

using nlohmann::json;

// The bridge's answers to calls posted straight into it, as the page would receive them; with
// `only_doc`, those to that document alone.
struct Answer {
    // The document id the bridge named in its answer; record_answers compares it with only_doc
    // when that filter is set.
    QString doc;
    // The call id sent back with the answer, kept as a double because the response signal carries
    // it that way.
    double id;
    // False for a rejection, in which case text holds the rejection text the page would see.
    bool ok;
    QString text;
};

// Connects to the bridge's response signal with context as the receiver, so the connection also
// ends when context is destroyed. answers is captured by reference, so it must outlive the
// connection, and each caller disconnects the returned handle before its vector goes out of scope.
QMetaObject::Connection record_answers(PageBridge* bridge, QObject* context, std::vector<Answer>& answers,
                                       const QString& only_doc = {}) {
    return QObject::connect(
        bridge, &PageBridge::response, context,
        [&answers, only_doc](const QString& doc, double id, bool ok, const QString& text) {
            // An empty only_doc records every answer. With only_doc set to "d", for example, an
            // answer addressed to the page's own document is skipped.
            if (only_doc.isEmpty() || doc == only_doc) answers.push_back({doc, id, ok, text});
        });
}

// Each test starts with an empty command recorder and a main page whose bridge is ready, so
// recorder checks see only the calls made by that test.
class PageBridgeTest : public testing::Test {
protected:
    void SetUp() override {
        // Cleared before the wait, so that nothing left over from an earlier test is counted.
        recorder().clear();
        main_page.wait_until_ready();
    }
    // Declared before main_page because members are initialised in declaration order and main_page
    // is built from app.
    QtApp& app = shared_app();
    PageDriver main_page{app, "main"};
};

TEST_F(PageBridgeTest, ServesThePageWithItsModuleScriptAndStyleSheet) {
    EXPECT_EQ(main_page.eval("location.href"), "tallowquill://localhost/index.html");
    EXPECT_EQ(main_page.eval("window.__moduleLoaded"), "módulo cargado");
    // Polled instead of read once, because the import() that sets this value settles some time
    // after the page reports ready.
    EXPECT_TRUE(app.run_until([&] { return main_page.eval("window.__lazyLoaded") == 42; }, kPatience))
        << "a module loaded with import() on demand";
    EXPECT_EQ(main_page.eval("getComputedStyle(document.body).marginTop"), "17px");

    // The request names the file with %20, which must be decoded to the space in its file name.
    // The promise resolves with the status and body, so both are checked together.
    Outcome spaced = main_page.await(
        "new Promise((ok, fail) => { const r = new XMLHttpRequest(); "
        "r.open('GET', '/assets/with%20space.txt'); r.onload = () => ok([r.status, r.responseText]); "
        "r.onerror = () => fail('error'); r.send(); })");
    EXPECT_EQ(spaced.value, json::array({200, "served with a space\n"})) << spaced.error;

    // The natural size is known only once the served bytes have decoded as an image, so [3, 2]
    // shows the bytes were actually usable and not just answered.
    Outcome image = main_page.await(
        "new Promise((ok, fail) => { const i = new Image(); i.onload = () => "
        "ok([i.naturalWidth, i.naturalHeight]); i.onerror = () => fail('error'); i.src = '/logo.png'; })");
    EXPECT_EQ(image.value, json::array({3, 2})) << image.error;

    // An asset that does not exist must make the script element fire onerror. The promise then
    // rejects with the text passed to fail.
    Outcome missing = main_page.await(
        "new Promise((ok, fail) => { const s = document.createElement('script'); "
        "s.src = '/assets/missing.js'; s.onload = () => ok('loaded'); s.onerror = () => fail('not found'); "
        "document.head.append(s); })");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, "not found");
}

TEST_F(PageBridgeTest, InvokeResolvesWithTheParsedAnswerAndRejectsWithTheErrorText) {
    struct Case {
        std::string call;
        bool ok;
        json expected;
    };
    // expected is the resolved value when ok is true, and otherwise the exact rejection text. A
    // null expected on a failing case means only the text's prefix is checked, as with the
    // unterminated '{' answer.
    const std::vector<Case> cases = {
        {"T.invoke('answer', { json: 'null' })", true, nullptr},
        {"T.invoke('answer', { json: '\"text\"' })", true, "text"},
        {"T.invoke('answer', { json: '[1,2.5,-3]' })", true, json::array({1, 2.5, -3})},
        {"T.invoke('answer', { json: '{\"a\":{\"b\":true}}' })", true, json{{"a", {{"b", true}}}}},
        {"T.invoke('fail', { text: 'kein Gerät \"Mikrofon\" gefunden' })", false,
         "kein Gerät \"Mikrofon\" gefunden"},
        {"T.invoke('later')", true, "from the pool"},
        {"T.invoke('plugin:app|version')", true, "0.1.92"},
        {"T.invoke('plugin:app|name')", true, "Tallowquill"},
        {"T.invoke('plugin:store|set', { key: 'k', value: 1 })", false,
         "invalid arguments for command plugin:store|set: the key rid is missing"},
        {"T.invoke('plugin:nothere|x')", false, "command plugin:nothere|x not found"},
        {"T.invoke('unknown_to_handler')", false, "command unknown_to_handler not found"},
        {"T.invoke('boom')", false, "command boom failed: kaboom"},
        {"T.invoke('silent')", false, "command silent ended without an answer"},
        {"T.invoke('answer', { json: '{' })", false, nullptr},  // checked below by prefix
        {"T.invoke(42)", false, "invalid call: the command name must be text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        Outcome outcome = main_page.await(c.call);
        EXPECT_EQ(outcome.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(outcome.value, c.expected);
        } else {
            // Rejections arrive as plain strings, not Error objects, so the page sees the type
            // "string".
            EXPECT_EQ(outcome.error_type, "string");
            if (!c.expected.is_null())
                EXPECT_EQ(outcome.error, c.expected);
            else
                EXPECT_TRUE(
                    outcome.error.get<std::string>().starts_with("the answer to the call is not JSON: "))
                    << outcome.error;
        }
    }
    // Runs after all the cases: every command that reached a handler must have run off the GUI
    // thread and been tagged with the calling window's label.
    for (const Seen& seen : recorder().all()) {
        EXPECT_FALSE(seen.on_gui_thread) << seen.command << " ran on the GUI thread";
        EXPECT_EQ(seen.window_label, "main");
    }
}

TEST_F(PageBridgeTest, ArgumentsReachTheHandlerIntactAndInOrder) {
    // The middle literal covers escapes, a character outside the Basic Multilingual Plane, 2^53-1
    // (the largest integer a JavaScript double holds exactly), 0.1 and mixed nesting. Any lossy
    // round trip in text or numbers would show up here.
    const std::vector<std::string> args = {
        "{}",
        R"({"text":"ünïcødé 😀 \"q\" \\ \n","n":9007199254740991,"f":0.1,"neg":-12,"nested":[true,null,{"x":[]}]})",
        R"({"customVocabulary":["Tallowquill","Qt"],"speedModeEnabled":false,"language":null})",
    };
    for (const std::string& literal : args) {
        SCOPED_TRACE(literal);
        recorder().clear();
        // The literal is pasted into the script as a JavaScript object literal, so the page builds
        // the object itself before it is sent.
        Outcome outcome = main_page.await("T.invoke('echo', " + literal + ")");
        ASSERT_TRUE(outcome.ok) << outcome.error;
        ASSERT_EQ(recorder().all().size(), 1u);
        // Both what the handler received and what the page got back must equal the literal as
        // parsed natively.
        EXPECT_EQ(std::get<json>(recorder().all()[0].payload), json::parse(literal));
        EXPECT_EQ(outcome.value, json::parse(literal));
    }

    recorder().clear();
    ASSERT_TRUE(main_page.await("T.invoke('echo')").ok);
    EXPECT_EQ(std::get<json>(recorder().all().at(0).payload), json::object()) << "absent arguments are {}";

    // Twenty calls without waiting: the handler sees them one by one, in the order they were made.
    recorder().clear();
    // Promise.all waits for all twenty calls, but they are all started at once without awaiting
    // each other.
    ASSERT_TRUE(
        main_page.await("Promise.all(Array.from({ length: 20 }, (_, i) => T.invoke('echo', { i })))").ok);
    std::vector<Seen> seen = recorder().all();
    ASSERT_EQ(seen.size(), 20u);
    // Entry i must carry i, which ties the recorder's order to the order Array.from created the
    // calls.
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(std::get<json>(seen[i].payload).at("i"), i);

    // An object that refers to itself cannot be turned into JSON text, so the call rejects with
    // the invalid-arguments prefix for echo.
    Outcome cyclic = main_page.await("(() => { const a = {}; a.self = a; return T.invoke('echo', a); })()");
    EXPECT_FALSE(cyclic.ok);
    EXPECT_TRUE(cyclic.error.get<std::string>().starts_with("invalid arguments for command echo: "))
        << cyclic.error;
}

TEST_F(PageBridgeTest, RawBytesArriveAsARawPayload) {
    struct Case {
        std::string bytes;
        json expected;
    };
    // Covers a typed array, a bare ArrayBuffer, a subarray view whose offset must be honoured
    // (elements 1 and 2 of [1..5] give [2, 3]), an empty array and a 100000-byte payload.
    const std::vector<Case> cases = {
        {"new Uint8Array([0, 1, 2, 255, 128])", json::array({0, 1, 2, 255, 128})},
        {"new Uint8Array([9, 8, 7]).buffer", json::array({9, 8, 7})},
        {"new Uint8Array([1, 2, 3, 4, 5]).subarray(1, 3)", json::array({2, 3})},
        {"new Uint8Array(0)", json::array()},
        {"new Uint8Array(100000).fill(200)", json(std::vector<int>(100000, 200))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        Outcome outcome = main_page.await("T.invoke('raw', " + c.bytes + ")");
        ASSERT_TRUE(outcome.ok) << outcome.error;
        EXPECT_EQ(outcome.value, c.expected);
        ASSERT_FALSE(recorder().all().empty());
        // The recorder is not cleared between cases, so back() is the call just made; it must be a
        // RawPayload, not parsed JSON.
        EXPECT_TRUE(std::holds_alternative<RawPayload>(recorder().all().back().payload));
    }
}

TEST_F(PageBridgeTest, ChannelMessagesReachOnmessageBeforeTheCallSettles) {
    Outcome outcome = main_page.await(
        "(async () => { const got = []; const ch = new T.Channel(); ch.onmessage = (m) => got.push(m); "
        "const answer = await T.invoke('chan', { onProgress: ch }); return { answer, got, id: ch.id, json: "
        "JSON.stringify(ch) }; })()");
    ASSERT_TRUE(outcome.ok) << outcome.error;
    // The chan handler reports here whether it can look up a channel id that was not in this
    // call's arguments.
    EXPECT_EQ(outcome.value.at("answer"), json({{"strangerIsNull", true}}))
        << "a channel the call did not pass is unknown";
    // The three messages are already in got when the invoke's await returns, so they reached
    // onmessage before the call settled.
    EXPECT_EQ(outcome.value.at("got"), json::parse(R"([{"n":1},{"n":2},{"n":3}])"));
    // A channel serialises to an object holding only __tqChannel and its id. That is the shape
    // channel_ids_in accepts on the host side.
    EXPECT_EQ(outcome.value.at("json"), json({{"__tqChannel", outcome.value.at("id")}}).dump());
}

TEST_F(PageBridgeTest, AClosedChannelIsForgottenAndGetsNoMoreMessages) {
    Outcome outcome = main_page.await(
        "(async () => { const got = []; const ch = new T.Channel(); ch.onmessage = (m) => got.push(m); "
        "ch.close(); await T.invoke('chan', { onProgress: ch }); return got; })()");
    ASSERT_TRUE(outcome.ok) << outcome.error;
    // Because the channel is closed before the call, the messages chan sends find no listener and
    // got stays empty, while the call itself still resolves.
    EXPECT_EQ(outcome.value, json::array());
}

TEST_F(PageBridgeTest, EventsReachListenersUntilTheyUnlisten) {
    ASSERT_TRUE(main_page
                    .await("(async () => { window.got = []; window.syncs = 0; "
                           "window.stopTick = await T.listen('tick', (e) => window.got.push(e)); "
                           "await T.listen('sync', () => { window.syncs += 1; }); })()")
                    .ok);
    // A native emit is delivered in order with the other deliveries of that page: after a "sync"
    // arrived, every earlier event has been delivered too.
    auto sync = [&](int expected) {
        app.emit("sync", "null");
        // Gives false on timeout, so each caller wraps it in ASSERT_TRUE.
        return app.run_until([&] { return main_page.eval("window.syncs") == expected; }, kPatience);
    };

    app.emit("tick", R"({"n":1})");
    ASSERT_TRUE(sync(1));
    json got = main_page.eval("window.got");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].at("event"), "tick");
    EXPECT_EQ(got[0].at("payload"), json({{"n", 1}}));
    // The event id must be an unsigned number, not text.
    EXPECT_TRUE(got[0].at("id").is_number_unsigned());

    // A page emit reaches native listeners and the page's own listeners.
    // Native listeners stay for the life of the host, so this one owns what it records.
    auto native_payloads = std::make_shared<std::vector<std::string>>();
    app.listen_any("hello",
                   [native_payloads](const std::string& payload) { native_payloads->push_back(payload); });
    ASSERT_TRUE(main_page
                    .await("(async () => { window.hellos = []; await T.listen('hello', (e) => "
                           "window.hellos.push(e.payload)); "
                           "await T.emit('hello', { from: 'page' }); })()")
                    .ok);
    // The native listener has already seen the page's emit by the time T.emit resolves, so no
    // waiting is needed here.
    ASSERT_EQ(native_payloads->size(), 1u);
    EXPECT_EQ(json::parse(native_payloads->front()), json({{"from", "page"}}));
    // The page's own "hello" listener is asynchronous, so it is checked only after the next sync.
    ASSERT_TRUE(sync(2));
    EXPECT_EQ(main_page.eval("window.hellos"), json::parse(R"([{"from":"page"}])"));

    // emit_to reaches the windows with that label only.
    ASSERT_TRUE(
        main_page
            .await("T.invoke('plugin:event|emit_to', { target: 'elsewhere', event: 'tick', payload: 2 })")
            .ok);
    // Only this second emit_to targets "main", so got gains payload 3 and never 2.
    ASSERT_TRUE(
        main_page.await("T.invoke('plugin:event|emit_to', { target: 'main', event: 'tick', payload: 3 })")
            .ok);
    ASSERT_TRUE(sync(3));
    EXPECT_EQ(main_page.eval("window.got.map((e) => e.payload)"), json::parse(R"([{"n":1},3])"));

    // stopTick is the unlisten function that T.listen resolved with earlier.
    ASSERT_TRUE(main_page.await("window.stopTick()").ok);
    app.emit("tick", R"({"n":4})");
    ASSERT_TRUE(sync(4));
    // Still two, because tick 4 was emitted after the unlisten, and sync(4) shows it would have
    // arrived by now.
    EXPECT_EQ(main_page.eval("window.got.length"), 2) << "no delivery after unlisten";

    // Spaces are outside the allowed character set, so the listen call rejects with the full rule
    // in its text.
    Outcome bad_name = main_page.await("T.listen('no spaces allowed', () => {})");
    EXPECT_FALSE(bad_name.ok);
    EXPECT_EQ(
        bad_name.error,
        "invalid arguments for command plugin:event|listen: the event name must be non-empty and hold only "
        "letters, digits, '-', '/', ':' and '_'");
}

TEST_F(PageBridgeTest, RefusedCallsNeverReachTheHandler) {
    PageDriver other(app, "other");
    PageDriver remote(app, "remote");
    other.wait_until_ready();
    remote.wait_until_ready();
    // A page served over local HTTP; its url() is loaded into the remote window as a document that
    // is not one of the application's own.
    LoopbackPage web;

    struct Case {
        PageDriver* page;
        std::string url;  // loaded first when not empty
        std::string command;
        std::string refusal;
    };
    // Three kinds of refusal: a command no permission grants, a window holding no grant for a
    // command others may use, and a foreign document, whether it comes from http or a data: URL.
    const std::vector<Case> cases = {
        {&main_page, "", "secret", "secret not allowed on window \"main\": no permission grants it"},
        {&other, "", "echo", "echo not allowed on window \"other\": it holds no grant for it"},
        {&other, "", "plugin:event|listen",
         "plugin:event|listen not allowed on window \"other\": it holds no grant for it"},
        {&remote, web.url(), "echo", "echo not allowed from a page that is not one of the application's own"},
        {&remote, "data:text/html,<p>inline</p>", "echo",
         "echo not allowed from a page that is not one of the application's own"},
    };
    for (const Case& c : cases) {
        // The trace is built before any load, so it shows the address the window had before this
        // case.
        SCOPED_TRACE(c.command + " from " + c.page->eval("location.href").dump());
        if (!c.url.empty()) c.page->load(c.url);
        Outcome outcome = c.page->await("T.invoke('" + c.command + "', { text: 'x' })");
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.error, c.refusal);
    }
    // Every refusal happens in front of the handler, so nothing is recorded. front() in the
    // message is evaluated only when the expectation fails, which is when the list is not empty.
    EXPECT_TRUE(recorder().all().empty()) << "the handler ran for " << recorder().all().front().command;

    // The check looks at the document that is loaded now: back on its own page, the window may call.
    remote.load("tallowquill://localhost/index.html");
    EXPECT_TRUE(remote.await("T.invoke('echo', {})").ok);
}

TEST_F(PageBridgeTest, CallsOfAForeignDocumentThatGoesBackNeverRun) {
    // The foreign document sends its calls right after history.back(): they reach the host while
    // the window is already on its way back to its own page.
    constexpr int kQueued = 20;
    // The foreign script makes one call, then goes back once that call settles and fires kQueued
    // more calls. Each call catches its own rejection, so no unhandled rejection is raised in the
    // page.
    LoopbackPage web(
        "<!doctype html><title>foreign</title><script>const T = window.__TALLOWQUILL__;"
        "T.invoke('echo', { foreign: -1 }).catch(() => {}).finally(() => { history.back();"
        "for (let i = 0; i < " +
        std::to_string(kQueued) + "; i++) T.invoke('echo', { foreign: i }).catch(() => {}); });</script>");
    PageDriver remote(app, "remote");
    // Loaded first so the window has its own page in history for history.back() to return to.
    remote.load("tallowquill://localhost/index.html");
    auto* bridge = remote.page()->findChild<PageBridge*>();
    ASSERT_NE(bridge, nullptr);
    int refused = 0;
    auto counting = QObject::connect(
        bridge, &PageBridge::response, remote.page(),
        [&](const QString&, double, bool ok, const QString& text) {
            // Counts only this exact refusal text, so failures of any other kind do not add to
            // refused.
            if (!ok && text == "echo not allowed from a page that is not one of the application's own")
                ++refused;
        });
    // Counts echo calls whose JSON arguments hold "foreign". The later echo with {} from the
    // window's own page does not count.
    auto foreign_calls_run = [] {
        int run = 0;
        for (const Seen& seen : recorder().all()) {
            const json* args = std::get_if<json>(&seen.payload);
            if (seen.command == "echo" && args != nullptr && args->contains("foreign")) ++run;
        }
        return run;
    };
    recorder().clear();
    remote.page()->setUrl(QUrl(QString::fromStdString(web.url())));
    // Each of the calls (the first one and those after history.back()) is refused or runs.
    ASSERT_TRUE(app.run_until([&] { return refused + foreign_calls_run() == kQueued + 1; }, kPatience))
        << refused << " refused, " << foreign_calls_run() << " run";
    // Disconnected here because refused is destroyed before remote's page, which is the
    // connection's context.
    QObject::disconnect(counting);
    // None of the 21 ran: every one was refused, including those that arrived while the window was
    // going back.
    EXPECT_EQ(foreign_calls_run(), 0);

    const QUrl own("tallowquill://localhost/index.html");
    ASSERT_TRUE(app.run_until([&] { return remote.page()->url() == own; }, kPatience));
    remote.wait_until_ready();
    EXPECT_TRUE(remote.await("T.invoke('echo', {})").ok) << "back on its own page, the window may call";
    // Still zero after the own page's call, so no foreign call ran late behind it.
    EXPECT_EQ(foreign_calls_run(), 0);
}

TEST_F(PageBridgeTest, ACallWithoutTheOwnDocumentsKeyIsRefusedWhateverDocumentItNames) {
    auto* bridge = main_page.page()->findChild<PageBridge*>();
    ASSERT_NE(bridge, nullptr);
    std::vector<Answer> answers;
    auto recording = record_answers(bridge, main_page.page(), answers);
    // The own document's id is no secret: every answer to it names it.
    ASSERT_TRUE(main_page.await("T.invoke('echo', {})").ok);
    ASSERT_FALSE(answers.empty());
    // The document id is taken from a real answer, so the posted messages name the own document
    // exactly.
    const std::string own_doc = answers.back().doc.toStdString();
    answers.clear();
    recorder().clear();

    // Each variant leaves out the key the page's own calls carry or replaces it with a wrong
    // value, while doc still names the own document.
    const std::vector<std::string> keys = {"", R"(,"key":"")", R"(,"key":"forged")", R"(,"key":42)",
                                           R"(,"key":"00000000000000000000000000000000")"};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // args is JSON text inside a string, as the page posts it, and each message gets a
        // distinct id from 9000 upward.
        bridge->post(QString::fromStdString(R"({"doc":")" + own_doc + R"(","id":)" +
                                            std::to_string(9000 + i) + R"(,"cmd":"echo","args":"{}")" +
                                            keys[i] + "}"));
    }
    // One answer per posted message; this would time out if any of them were dropped.
    ASSERT_TRUE(app.run_until([&] { return answers.size() == keys.size(); }, kPatience));
    QObject::disconnect(recording);
    // Each refusal is addressed to the own document but uses the foreign-page text, since without
    // the right key the call is not treated as coming from that document.
    for (const Answer& answer : answers) {
        EXPECT_EQ(answer.doc.toStdString(), own_doc);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text.toStdString(),
                  "echo not allowed from a page that is not one of the application's own");
    }
    EXPECT_FALSE(recorder().saw("echo"));
    EXPECT_TRUE(main_page.await("T.invoke('echo', {})").ok) << "the page's own calls still run";
}

TEST_F(PageBridgeTest, APageThatNavigatesElsewhereStaysAndItsWebAddressGoesToTheBrowser) {
    LoopbackPage web;
    // Cleared first, so the check below sees only the address opened by this test.
    clear_opened_urls();
    // Leaves a marker in the current document, to show later that the document was not replaced.
    ASSERT_EQ(main_page.eval("(window.__stays = 'here')"), "here");
    const std::string away = web.url() + "away?from=page";
    // The comma expression gives the script a plain true result while the navigation starts.
    main_page.eval("(location.href = '" + away + "', true)");
    ASSERT_TRUE(app.run_until([&] { return !opened_urls().empty(); }, kPatience));
    EXPECT_EQ(opened_urls(), std::vector<std::string>{away});
    // The window made no request to the web page, so the navigation was stopped before anything
    // was loaded.
    EXPECT_EQ(web.requests(), 0) << "the window never asked the web page for anything";
    EXPECT_EQ(main_page.page()->url(), QUrl("tallowquill://localhost/index.html"));
    EXPECT_EQ(main_page.eval("window.__stays"), "here") << "the document is still the one that was there";
    EXPECT_TRUE(main_page.await("T.invoke('echo', {})").ok);

    // The program's own navigations still load: a reload makes a new document that may call.
    bool reloaded = false;
    // Set only when the reload finishes successfully; the connection is dropped right after the
    // wait because it captures a local by reference.
    auto connection = QObject::connect(main_page.page(), &QWebEnginePage::loadFinished, main_page.page(),
                                       [&](bool ok) { reloaded = ok; });
    main_page.eval("(location.reload(), true)");
    ASSERT_TRUE(app.run_until([&] { return reloaded; }, kPatience));
    QObject::disconnect(connection);
    main_page.wait_until_ready();
    EXPECT_EQ(main_page.eval("window.__stays ?? 'new document'"), "new document");
    EXPECT_TRUE(main_page.await("T.invoke('echo', {})").ok);
}

TEST_F(PageBridgeTest, AMalformedMessageIsRejectedOrDroppedWithoutHarm) {
    auto* bridge = main_page.page()->findChild<PageBridge*>();
    ASSERT_NE(bridge, nullptr);
    std::vector<Answer> answers;
    // Only answers addressed to doc "d" are recorded, which keeps the page's own calls out of
    // answers.
    auto recording = record_answers(bridge, main_page.page(), answers, "d");
    // Unparseable text carries no doc or id, so there is nothing to address an answer to and the
    // message is dropped.
    bridge->post("not json at all");
    // doc and id can be read but args is cut off, so this message gets a rejection addressed to id
    // 7.
    bridge->post(R"({"doc":"d","id":7,"cmd":"echo","args":"{\"unterminated\": "})");
    ASSERT_TRUE(app.run_until([&] { return !answers.empty(); }, kPatience));
    ASSERT_EQ(answers.size(), 1u) << "a message without a call to answer is dropped";
    EXPECT_EQ(answers[0].id, 7.0);
    EXPECT_FALSE(answers[0].ok);
    EXPECT_TRUE(answers[0].text.startsWith("invalid arguments for command echo: "))
        << answers[0].text.toStdString();
    QObject::disconnect(recording);
    // The rejected call never reached the handler.
    EXPECT_FALSE(recorder().saw("echo"));
    // The page's own bridge still works.
    EXPECT_TRUE(main_page.await("T.invoke('echo', {})").ok);
}

}  // namespace
}  // namespace tq::host::test
