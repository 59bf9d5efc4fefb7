/*
 * Builds one host per test process and keeps it in g_app, with single-instance, store and
 * recording opener plugins and test_command as the invoke handler, which records every call in
 * recorder() and answers according to the command name. shared_app runs prepare_environment before
 * the first build, so the environment variables are set before the host and its Qt application
 * exist. LoopbackPage answers every HTTP request on the loopback interface with one fixed
 * document. PageDriver runs scripts in a window's page and spins the host's event loop until an
 * answer arrives or kPatience runs out. A global gtest environment destroys the host after the
 * last test, then deletes the data folder if this process created it.
 */
#include "host_test_support.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <QThread>
#include <QWebEnginePage>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

#include <unistd.h>

#include "host/asset_table.h"
#include "host/plugins.h"
#include "host/qt/opener_plugin.h"
#include "host/qt/web_window.h"

namespace tq::host::test {
namespace {

using nlohmann::json;

std::unique_ptr<App> g_app;
// Set only when this process created the data root; a root inherited through TQ_TEST_DATA_ROOT is
// left in place for the process that made it.
std::optional<std::filesystem::path> g_created_data_root;

class SharedAppEnvironment final : public testing::Environment {
public:
    // The host is destroyed before its data folder is removed; the error_code overload means a
    // failed removal is ignored rather than thrown.
    void TearDown() override {
        g_app.reset();
        std::error_code ignored;
        if (g_created_data_root) std::filesystem::remove_all(*g_created_data_root, ignored);
    }
};
// Registered during static initialisation, so it is in place before any test runs; gtest takes
// ownership of the environment object.
[[maybe_unused]] testing::Environment* const g_environment =
    testing::AddGlobalTestEnvironment(new SharedAppEnvironment);

// A payload that is not JSON reads as an empty object, so a command that needs a key then throws
// json's out_of_range from at(), just as "boom" throws.
const json& object_args(const Invoke& invoke) {
    static const json kEmpty = json::object();
    const json* args = std::get_if<json>(&invoke.payload);
    return args != nullptr ? *args : kEmpty;
}

// Every call is recorded before dispatch, so commands that fall through to return false also show
// up in recorder().
bool test_command(Invoke& invoke) {
    recorder().add(
        {invoke.command, invoke.window_label, QThread::currentThread() == qApp->thread(), invoke.payload});
    const std::string& command = invoke.command;
    const json& args = object_args(invoke);
    if (command == "echo") {
        invoke.resolver->resolve(args.dump());
    } else if (command == "answer") {
        invoke.resolver->resolve(args.at("json").get<std::string>());
    } else if (command == "fail") {
        invoke.resolver->reject(args.at("text").get<std::string>());
    } else if (command == "raw") {
        const auto* raw = std::get_if<RawPayload>(&invoke.payload);
        // For a raw payload, answers its bytes as JSON; any other payload answers "not raw", which
        // lets a test tell which form reached the handler.
        invoke.resolver->resolve(raw != nullptr ? json(raw->bytes).dump() : "\"not raw\"");
    } else if (command == "chan") {
        // Sends three messages, n = 1 to 3, on the page's channel before resolving, so the page
        // receives the progress events ahead of the answer; the unknown id 4242 checks that the
        // lookup returns null.
        auto channel = invoke.channel(args.at("onProgress").at("__tqChannel").get<std::uint32_t>());
        bool stranger_is_null = invoke.channel(4242) == nullptr;
        for (int n = 1; n <= 3; ++n) channel->send(json{{"n", n}}.dump());
        invoke.resolver->resolve(json{{"strangerIsNull", stranger_is_null}}.dump());
    } else if (command == "later") {
        // Answers after the handler has already returned true; the resolver is captured by shared
        // pointer, so it stays alive inside the spawned task.
        invoke.app->spawn([resolver = invoke.resolver] { resolver->resolve("\"from the pool\""); });
    } else if (command == "boom") {
        throw std::runtime_error("kaboom");
    } else if (command == "silent") {
        // Claims the call and never answers it.
    } else {
        // Returning false leaves the command unclaimed by this handler.
        return false;
    }
    return true;
}

}  // namespace

void prepare_environment(const char* platform) {
    qputenv("QT_QPA_PLATFORM", platform);
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--disable-gpu");
    // Only the first process makes the folder; child processes inherit TQ_TEST_DATA_ROOT and
    // therefore share the same folder.
    if (!qEnvironmentVariableIsSet("TQ_TEST_DATA_ROOT")) {
        std::string pattern = (std::filesystem::temp_directory_path() / "tq-host-test-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, which is why the writable buffer of pattern is
        // passed.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        qputenv("TQ_TEST_DATA_ROOT", QByteArray::fromStdString(pattern));
        g_created_data_root = pattern;
    }
    std::filesystem::path root = qEnvironmentVariable("TQ_TEST_DATA_ROOT").toStdString();
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((root / "data").string()));
    qputenv("WEBVIEW2_USER_DATA_FOLDER", QByteArray::fromStdString((root / "webview").string()));
    // The single-instance socket goes in here too (mkdtemp made it private to this user).
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(root.string()));
}

// Listens on a free port chosen by the system; url() reads back that port through serverPort().
LoopbackPage::LoopbackPage(std::string html) : m_html(std::move(html)) {
    m_server.listen(QHostAddress::LocalHost);
    serve();
}

LoopbackPage::LoopbackPage(qintptr listening_socket, std::string html) : m_html(std::move(html)) {
    m_server.setSocketDescriptor(listening_socket);
    serve();
}

std::string LoopbackPage::url() const {
    return "http://127.0.0.1:" + std::to_string(m_server.serverPort()) + "/";
}

// The while loop drains every pending connection on each newConnection signal. Each read discards
// whatever the client sent and answers with the same document, using HTTP/1.0 and Connection:
// close, then disconnects; on disconnection the socket deletes itself later.
void LoopbackPage::serve() {
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                socket->readAll();
                ++m_requests;
                socket->write("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n");
                socket->write(QByteArray::fromStdString(m_html));
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

void Recorder::add(Seen seen) {
    // The mutex is needed because test_command can run off the GUI thread, which is what
    // on_gui_thread records.
    std::lock_guard lock(m_mutex);
    m_seen.push_back(std::move(seen));
}

std::vector<Seen> Recorder::all() const {
    std::lock_guard lock(m_mutex);
    // Returns a copy, so callers can read it without holding the lock.
    return m_seen;
}

bool Recorder::saw(std::string_view command) const {
    std::lock_guard lock(m_mutex);
    for (const auto& seen : m_seen) {
        if (seen.command == command) return true;
    }
    return false;
}

void Recorder::clear() {
    std::lock_guard lock(m_mutex);
    m_seen.clear();
}

Recorder& recorder() {
    static Recorder instance;
    return instance;
}

// Has no lock; it is filled by the single-instance callback, which the header restricts to the GUI
// thread.
std::vector<SecondStart>& second_starts() {
    static std::vector<SecondStart> starts;
    return starts;
}

namespace {
// Guards g_opened between the opener callback in shared_app and the test-side readers.
std::mutex g_opened_mutex;
std::vector<std::string> g_opened;
}  // namespace

std::vector<std::string> opened_urls() {
    std::lock_guard lock(g_opened_mutex);
    return g_opened;
}

void clear_opened_urls() {
    std::lock_guard lock(g_opened_mutex);
    g_opened.clear();
}

Context test_context() {
    Context context;
    context.product_name = "Tallowquill";
    context.version = "0.1.92";
    // The process id makes the identifier differ between test processes running at the same time.
    context.identifier = "test.tallowquill.host-" + std::to_string(::getpid());
    context.package = {"Tallowquill", "0.1.92", "tallowquill"};
    // Each of the three windows loads index.html at 640 by 400 with the title "window <label>".
    for (const char* label : {"main", "other", "remote"}) {
        context.windows.push_back({label, "index.html", std::string("window ") + label, 640, 400, true});
    }
    for (const char* command :
         {"echo", "answer", "fail", "raw", "chan", "later", "boom", "silent", "unknown_to_handler",
          "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
          "plugin:app|version", "plugin:app|name", "plugin:app|host_version", "plugin:store|set",
          "plugin:nothere|x"}) {
        // Only "main" and "remote" are named in the grants; "other" is absent from all of them.
        // The list includes unknown_to_handler and plugin:nothere|x, which are permitted names
        // that no handler claims.
        context.permissions.allowed[command] = {CommandGrant{{"main", "remote"}, true}};
    }
    for (const char* command : {"plugin:opener|open_url", "plugin:opener|reveal_item_in_dir"}) {
        context.permissions.allowed[command] = {CommandGrant{{"main", "remote"}, true}};
    }
    // The opener accepts only addresses with these schemes.
    context.permissions.opener_url_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
    context.assets = embedded_assets();
    return context;
}

void shut_down_shared_app() { g_app.reset(); }

// The platform argument matters only on the first call; later calls return the existing host
// unchanged.
QtApp& shared_app(const char* platform) {
    if (!g_app) {
        prepare_environment(platform);
        // argc and argv are static because a Qt application keeps references to them for as long
        // as it lives.
        static int argc = 1;
        static char name[] = "host_tests";
        static char* argv[] = {name, nullptr};
        Builder builder(argc, argv);
        builder
            .plugin(single_instance_plugin([](AppHandle&, std::vector<std::string> args, std::string cwd) {
                second_starts().push_back({std::move(args), std::move(cwd)});
            }))
            .plugin(store_plugin())
            .plugin(opener_plugin_with(
                true,
                [](AppHandle&, const std::string& url) -> std::expected<void, std::string> {
                    std::lock_guard lock(g_opened_mutex);
                    g_opened.push_back(url);
                    return {};
                }))
            .invoke_handler(test_command);
        auto built = builder.build(test_context());
        // A failed build throws with the builder's error text, so every test that needs the host
        // fails instead of using a null host.
        if (!built) throw std::runtime_error("the test host could not be built: " + built.error());
        g_app = std::move(*built);
    }
    // Throws std::bad_cast if the builder produced a host that is not a QtApp.
    return dynamic_cast<QtApp&>(*g_app);
}

PageDriver::PageDriver(QtApp& app, std::string_view label) : m_app(app), m_page(app.window(label)->page()) {}

void PageDriver::wait_until_ready() {
    // run_until keeps running the event loop, re-evaluating the readiness check, until it returns
    // true or kPatience passes.
    bool ready = m_app.run_until(
        [&] { return eval("document.readyState === 'complete' && !!window.__TALLOWQUILL__") == true; },
        kPatience);
    // ASSERT_TRUE inside a void helper ends only this function, not the calling test.
    ASSERT_TRUE(ready) << "the page did not become ready: " << m_page->url().toString().toStdString();
}

void PageDriver::load(const std::string& url) {
    bool finished = false;
    // The connection is made before setUrl so that an early loadFinished is not missed; it is
    // disconnected before returning because the lambda refers to the local finished.
    auto connection =
        QObject::connect(m_page, &QWebEnginePage::loadFinished, m_page, [&] { finished = true; });
    m_page->setUrl(QUrl(QString::fromStdString(url)));
    // A load that never finishes is not reported here; wait_until_ready then fails the test.
    m_app.run_until([&] { return finished; }, kPatience);
    QObject::disconnect(connection);
    wait_until_ready();
}

json PageDriver::eval(const std::string& expression) {
    std::optional<QString> result;
    m_page->runJavaScript(
        QString::fromStdString("(() => { const T = window.__TALLOWQUILL__; return JSON.stringify((" +
                               expression + ") ?? null); })()"),
        [&](const QVariant& value) { result = value.toString(); });
    // On timeout the answer is a JSON string, which callers cannot mistake for the value they
    // expect.
    if (!m_app.run_until([&] { return result.has_value(); }, kPatience))
        return json("<no answer from the page>");
    // Parsing with exceptions turned off gives a discarded value instead of throwing on text that
    // is not JSON.
    return json::parse(result->toStdString(), nullptr, false);
}

Outcome PageDriver::await(const std::string& expression) {
    // Each call gets its own global slot (the first await uses window.__tqTest1), so several
    // awaits never overwrite each other's result.
    std::string slot = "window.__tqTest" + std::to_string(m_next_slot++);
    eval(
        "(() => { const T = window.__TALLOWQUILL__; " + slot + " = null; Promise.resolve().then(() => (" +
        expression + ")).then((v) => { " + slot +
        " = { ok: true, value: v === undefined ? null : v }; }, (e) => { " + slot +
        " = { ok: false, error: e instanceof Error ? e.message : e, type: typeof e }; }); return true; })()");
    json settled;
    m_app.run_until(
        [&] {
            settled = eval(slot);
            return !settled.is_null();
        },
        kPatience);
    Outcome outcome;
    // The slot is still null, or it holds the timeout string, when the promise did not settle
    // within kPatience.
    if (!settled.is_object()) {
        outcome.error = "the promise did not settle";
        return outcome;
    }
    outcome.ok = settled.value("ok", false);
    outcome.value = settled.value("value", json());
    outcome.error = settled.value("error", json());
    outcome.error_type = settled.value("type", "");
    return outcome;
}

}  // namespace tq::host::test
