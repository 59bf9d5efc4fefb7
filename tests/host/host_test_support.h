#pragma once
// What the host tests that run a web engine share: a headless environment with private data
// folders, the test configuration (windows "main", "other" and "remote", a permission table, the
// fixture page), one host per test process and a driver for scripts in its pages.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <QTcpServer>

#include <nlohmann/json.hpp>

#include "host/context.h"
#include "host/qt/qt_app.h"

class QWebEnginePage;

namespace tq::host::test {

inline constexpr std::chrono::seconds kPatience{30};

// The Qt platform (offscreen unless a test has a display), no sandbox, web data, application data
// and the runtime folder (the single-instance socket) in a fresh temporary folder (kept across the processes
// of one death test through the environment).
void prepare_environment(const char* platform = "offscreen");

// The commands the test handler saw, in order.
struct Seen {
    std::string command;
    std::string window_label;
    bool on_gui_thread;
    Payload payload;
};
class Recorder {
public:
    void add(Seen seen);
    [[nodiscard]] std::vector<Seen> all() const;
    [[nodiscard]] bool saw(std::string_view command) const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<Seen> m_seen;
};

struct SecondStart {
    std::vector<std::string> args;
    std::string cwd;
};

// The configuration of the shared host; identifier unique to the process.
[[nodiscard]] Context test_context();

// The host shared by the tests of this process (built on first use, on that platform; torn down
// after the last test, or earlier by shut_down_shared_app).
QtApp& shared_app(const char* platform = "offscreen");
void shut_down_shared_app();
Recorder& recorder();
// Second starts that reached the shared host's single-instance handler (GUI thread only).
std::vector<SecondStart>& second_starts();
// The addresses that the shared host's opener handed to the system (a recording stand-in).
std::vector<std::string> opened_urls();
void clear_opened_urls();

struct Outcome {
    bool ok = false;
    nlohmann::json value;  // resolved value
    nlohmann::json error;  // rejection reason, as the page saw it
    std::string error_type;
};

// A web page on the loopback interface, the same document for every request: a page that is not
// one of the program's own (unless a development build names this server). GUI thread.
class LoopbackPage {
public:
    explicit LoopbackPage(
        std::string html = "<!doctype html><title>elsewhere</title><p>a page from the web</p>");
    // Serves on a socket that listens already (its port was needed before the host existed).
    LoopbackPage(qintptr listening_socket, std::string html);
    // "http://127.0.0.1:<port>/"
    [[nodiscard]] std::string url() const;
    // The requests it has answered.
    [[nodiscard]] int requests() const { return m_requests; }

private:
    void serve();

    QTcpServer m_server;
    std::string m_html;
    int m_requests = 0;
};

// Runs scripts in one window's page. Expressions may use T, the page's bridge object.
class PageDriver {
public:
    PageDriver(QtApp& app, std::string_view label);
    QWebEnginePage* page() const { return m_page; }
    // Waits until the document is complete and the bridge is present.
    void wait_until_ready();
    // Loads a URL into the page and waits until it is ready.
    void load(const std::string& url);
    // The value of a synchronous expression, through JSON.
    nlohmann::json eval(const std::string& expression);
    // Waits for the promise of an expression to settle.
    Outcome await(const std::string& expression);

private:
    QtApp& m_app;
    QWebEnginePage* m_page;
    int m_next_slot = 1;
};

}  // namespace tq::host::test
