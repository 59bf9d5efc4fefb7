// The host around the pages: window handles, the tray on a desktop without one, run events and the
// exit (each in a process of its own, since it ends the process), the web profile kept across runs
// and the single running instance.

#include <QDir>
#include <QLocalServer>
#include <QProcess>
#include <QTimer>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "host/plugins.h"
#include "host/qt/process_env.h"
#include "host/qt/web_window.h"
#include "host_test_support.h"

namespace tq::host::test {
namespace {

TEST(WindowTest, HandlesShowHideAndCloseRequestsFromAnyThread) {
    QtApp& app = shared_app();
    EXPECT_EQ(app.get_webview_window("absent"), nullptr);
    auto other = app.get_webview_window("other");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->label(), "other");
    EXPECT_EQ(app.window("other")->windowTitle(), "window other");
    EXPECT_EQ(app.window("other")->size(), QSize(640, 400));

    auto prevent = std::make_shared<bool>(true);
    auto requests = std::make_shared<int>(0);
    other->on_window_event([prevent, requests](const WindowEvent& event) {
        if (event.kind != WindowEventKind::CloseRequested) return;
        ++*requests;
        *event.prevent_close = *prevent;
    });
    EXPECT_FALSE(app.window("other")->close());
    EXPECT_EQ(*requests, 1);
    EXPECT_EQ(other->is_visible(), true) << "a prevented close keeps the window";

    *prevent = false;
    EXPECT_TRUE(app.window("other")->close());
    EXPECT_EQ(other->is_visible(), false);

    // From a worker thread, the handle hands its work to the GUI thread and waits for it.
    std::vector<bool> seen;
    std::atomic<bool> done = false;
    std::thread worker([&] {
        (void)other->show();
        seen.push_back(other->is_visible().value_or(false));
        (void)other->hide();
        seen.push_back(other->is_visible().value_or(true));
        (void)other->show();
        done = true;
    });
    app.run_until([&] { return done.load(); }, kPatience);
    worker.join();
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    other->on_window_event({});

    PageDriver(app, "other").wait_until_ready();
    other->eval_script("document.title = 'set by a script'");
    EXPECT_TRUE(
        app.run_until([&] { return app.window("other")->page()->title() == "set by a script"; }, kPatience));
}

TEST(TrayTest, ADesktopWithoutATrayIsReportedClearly) {
    QtApp& app = shared_app();
    TrayConfig config;
    config.id = "tallowquill";
    config.icon_png = {0x89, 'P', 'N', 'G'};
    auto tray = app.build_tray(config);
    ASSERT_FALSE(tray.has_value());
    EXPECT_EQ(tray.error(), "no system tray is available on this desktop");
}

// --- the process ends: each EXPECT_EXIT runs its statement in a fresh process of this test binary.

int g_argc = 1;
char g_name[] = "host_tests";
char* g_argv[] = {g_name, nullptr};

std::unique_ptr<App> build_alone(Context context) {
    prepare_environment();
    Builder builder(g_argc, g_argv);
    auto app = builder.build(std::move(context));
    if (!app) {
        std::fprintf(stderr, "build failed: %s\n", app.error().c_str());
        std::_Exit(90);
    }
    return std::move(*app);
}

std::string describe(const RunEvent& event) {
    switch (event.kind) {
        case RunEventKind::Ready:
            return "Ready";
        case RunEventKind::Exit:
            return "Exit";
        case RunEventKind::ExitRequested:
            return "ExitRequested(" + (event.exit_code ? std::to_string(*event.exit_code) : "none") + ")";
    }
    return "?";
}

// The window is created hidden; shown and closed, it was the last window, which requests an exit
// without a code. The handler refuses that one, a later one without code, and one with code 3;
// an exit with code 5, requested from a worker thread, goes ahead.
[[noreturn]] void run_exit_script() {
    Context context = test_context();
    context.windows = {{"main", "index.html", "Tallowquill", 900, 560, false}};
    auto app = build_alone(std::move(context));
    WebWindow* window = dynamic_cast<QtApp&>(*app).window("main");
    if (window->isVisible() || window->windowTitle() != "Tallowquill" || window->size() != QSize(900, 560)) {
        std::fprintf(stderr, "the window is not as configured\n");
        std::_Exit(91);
    }
    auto events = std::make_shared<std::string>();
    auto requests = std::make_shared<int>(0);
    app->run([=](AppHandle& handle, RunEvent& event) {
        *events += (events->empty() ? "" : ", ") + describe(event);
        if (event.kind == RunEventKind::Ready) {
            window->show();
            QTimer::singleShot(0, window, [window] { window->close(); });
        } else if (event.kind == RunEventKind::ExitRequested) {
            int step = ++*requests;
            *event.prevent_exit = step < 4;
            if (step == 1) QTimer::singleShot(0, [&handle] { handle.request_exit_without_code(); });
            if (step == 2) QTimer::singleShot(0, [&handle] { handle.exit(3); });
            if (step == 3) std::thread([&handle] { handle.exit(5); }).detach();
        } else if (event.kind == RunEventKind::Exit) {
            std::fprintf(stderr, "run events: %s.\n", events->c_str());
        }
    });
    std::_Exit(99);  // run() does not come back
}

[[noreturn]] void run_unrefused_request() {
    auto app = build_alone(test_context());
    auto events = std::make_shared<std::string>();
    app->run([=](AppHandle& handle, RunEvent& event) {
        *events += (events->empty() ? "" : ", ") + describe(event);
        if (event.kind == RunEventKind::Ready) handle.request_exit_without_code();
        if (event.kind == RunEventKind::Exit) std::fprintf(stderr, "run events: %s.\n", events->c_str());
    });
    std::_Exit(99);
}

TEST(RunEventTest, ExitRequestsFollowThePreventFlagAndTheExitEndsWithItsCode) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    prepare_environment();  // the data folder is made (and removed) here, not in each run
    EXPECT_EXIT(run_exit_script(), testing::ExitedWithCode(5),
                "run events: Ready, ExitRequested\\(none\\), ExitRequested\\(none\\), ExitRequested\\(3\\), "
                "ExitRequested\\(5\\), Exit\\.");
    EXPECT_EXIT(run_unrefused_request(), testing::ExitedWithCode(0),
                "run events: Ready, ExitRequested\\(none\\), Exit\\.");
}

// The setup hook runs once the windows exist (hidden until shown); its error fails the build.
[[noreturn]] void build_with_refusing_setup() {
    prepare_environment();
    Context context = test_context();
    context.windows = {{"main", "index.html", "Tallowquill", 900, 560, false}};
    Builder builder(g_argc, g_argv);
    builder.setup([](AppHandle& app) -> std::expected<void, std::string> {
        auto main = app.get_webview_window("main");
        return std::unexpected("refused; main window present: " + std::to_string(main != nullptr) +
                               ", visible: " + std::to_string(main && main->is_visible().value_or(true)));
    });
    auto app = builder.build(std::move(context));
    std::fprintf(stderr, "build: %s\n", app ? "succeeded" : app.error().c_str());
    std::_Exit(0);
}

TEST(BuildTest, ASetupErrorFailsTheBuildWithItsText) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    prepare_environment();
    EXPECT_EXIT(build_with_refusing_setup(), testing::ExitedWithCode(0),
                "build: refused; main window present: 1, visible: 0\n");
}

// A run that evaluates a script in its page and ends at once, the way its program ends it: through
// an exit request (run events, then the end) or exit_now (as the tray's quit does).
enum class Ending { Exit, ExitNow };
[[noreturn]] void run_page_script(const std::string& script, Ending ending) {
    Context context = test_context();
    context.windows.resize(1);
    auto app = build_alone(std::move(context));
    auto& qt = dynamic_cast<QtApp&>(*app);
    PageDriver page(qt, "main");
    page.wait_until_ready();
    std::fprintf(stderr, "page says: %s\n", page.eval(script).dump().c_str());
    if (ending == Ending::ExitNow) app->handle().exit_now(0);
    app->handle().exit(0);
    app->run([](AppHandle&, RunEvent&) {});
    std::_Exit(99);
}

TEST(ProfileTest, WhatThePageStoresIsKeptAcrossRuns) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    prepare_environment();  // one data folder for all runs, made and removed here
    EXPECT_EXIT(run_page_script("(localStorage.setItem('session', 'one'), 'stored')", Ending::Exit),
                testing::ExitedWithCode(0), "page says: \"stored\"");
    EXPECT_EXIT(
        run_page_script("[localStorage.getItem('session'), localStorage.setItem('session', 'two')][0]",
                        Ending::ExitNow),
        testing::ExitedWithCode(0), "page says: \"one\"");
    EXPECT_EXIT(run_page_script("localStorage.getItem('session')", Ending::Exit), testing::ExitedWithCode(0),
                "page says: \"two\"");
}

// --- single instance

QString helper_path() { return QStringLiteral(TQ_SECOND_INSTANCE_HELPER); }

TEST(SingleInstanceTest, ASecondStartHandsItsArgumentsToTheFirstAndEnds) {
    QtApp& app = shared_app();
    second_starts().clear();
    QProcess second;
    second.setWorkingDirectory(QDir::tempPath());
    second.start(helper_path(), {QString::fromStdString(app.context().identifier), "--flag", "wört"});
    ASSERT_TRUE(app.run_until([&] { return second.state() == QProcess::NotRunning; }, kPatience));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    ASSERT_TRUE(app.run_until([] { return !second_starts().empty(); }, kPatience));
    const SecondStart& start = second_starts().front();
    EXPECT_EQ(start.args, (std::vector<std::string>{helper_path().toStdString(), app.context().identifier,
                                                    "--flag", "wört"}));
    EXPECT_EQ(start.cwd, QDir::tempPath().toStdString());
}

TEST(SingleInstanceTest, AStaleSocketDoesNotStopTheFirstStart) {
    prepare_environment();
    const std::string identifier = "test.tallowquill.stale-" + std::to_string(::getpid());
    // A socket file nobody listens on, as a crashed run leaves it.
    const std::string path =
        (QDir::tempPath() + "/").toStdString() + identifier + "-" + user_id_text() + ".instance";
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ::unlink(path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ::close(fd);

    FILE* first = ::popen((helper_path().toStdString() + " " + identifier).c_str(), "r");
    ASSERT_NE(first, nullptr);
    char output[64] = {};
    std::size_t length = std::fread(output, 1, sizeof output - 1, first);
    int status = ::pclose(first);
    ::unlink(path.c_str());
    EXPECT_EQ(std::string(output, length), "first instance\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
}

}  // namespace
}  // namespace tq::host::test
