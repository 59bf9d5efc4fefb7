// The host around the pages: window handles, the tray on a desktop without one, run events and the
// exit (each in a process of its own, since it ends the process), the web profile kept across runs
// and the single running instance.

#include <QDir>
#include <QLocalServer>
#include <QProcess>
#include <QTimer>
#include <QWebEnginePage>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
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

// The tray's quit with the window on screen: the engine's shutdown takes the last window away,
// which must not come back as an exit request (nor as anything else) from a process that is ending.
[[noreturn]] void quit_with_the_window_shown() {
    Context context = test_context();
    context.windows.resize(1);
    auto app = build_alone(std::move(context));
    WebWindow* window = dynamic_cast<QtApp&>(*app).window("main");
    app->run([window](AppHandle& handle, RunEvent& event) {
        std::fprintf(stderr, "run event: %s, window shown: %d\n", describe(event).c_str(),
                     window->isVisible());
        if (event.kind == RunEventKind::Ready) handle.exit_now(0);
    });
    std::_Exit(99);
}

TEST(RunEventTest, QuitWithTheWindowShownEndsWithNoFurtherRunEvent) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    prepare_environment();
    EXPECT_EXIT(quit_with_the_window_shown(), testing::ExitedWithCode(0),
                testing::AllOf(testing::HasSubstr("run event: Ready, window shown: 1\n"),
                               testing::Not(testing::HasSubstr("run event: Exit"))));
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

// A settings write that the page sends while a long command (a local transcription, an upload)
// holds the command thread, then the quit: the tray's Quit, or SIGTERM at a logout, which the run
// turns into the same end. The write is on disk afterwards.
enum class Quit { Tray, Signal };
constexpr const char* kQuitTestIdentifier = "test.tallowquill.quit";

[[noreturn]] void write_a_setting_then_quit(Quit quit) {
    static std::atomic<bool> holding = false;
    Context context = test_context();
    context.identifier = kQuitTestIdentifier;
    context.windows.resize(1);
    for (const char* command : {"hold", "plugin:store|load", "plugin:store|save"}) {
        context.permissions.allowed[command] = {CommandGrant{{"main"}, true}};
    }
    prepare_environment();
    Builder builder(g_argc, g_argv);
    builder.plugin(store_plugin()).invoke_handler([](Invoke& invoke) {
        if (invoke.command != "hold") return false;
        holding = true;
        // The long command itself; the process ends while it runs.
        std::this_thread::sleep_for(std::chrono::minutes(2));
        invoke.resolver->resolve("null");
        return true;
    });
    auto built = builder.build(std::move(context));
    if (!built) {
        std::fprintf(stderr, "build failed: %s\n", built.error().c_str());
        std::_Exit(90);
    }
    auto& app = dynamic_cast<QtApp&>(**built);
    PageDriver page(app, "main");
    page.wait_until_ready();
    const Outcome rid = page.await("T.invoke('plugin:store|load', { path: 'settings.json' })");
    page.eval("(T.invoke('hold'), 0)");
    const bool held = app.run_until([] { return holding.load(); }, kPatience);
    const std::string store = "{ rid: " + rid.value.dump();
    page.eval("(T.invoke('plugin:store|set', " + store + ", key: 'settings', value: { language: 'fr' } }), " +
              "T.invoke('plugin:store|save', " + store + " }), 0)");
    // Refused by the check as soon as it arrives, after the two before it: they have reached the host.
    const Outcome refused = page.await("T.invoke('not_granted')");
    std::fprintf(stderr, "loaded: %d, holding: %d, refused: %d\n", rid.ok, held, !refused.ok);
    if (quit == Quit::Tray) app.exit_now(0);
    ::kill(::getpid(), SIGTERM);
    app.run([](AppHandle&, RunEvent&) {});
    std::_Exit(99);
}

TEST(QuitTest, ASettingWrittenBehindALongCommandIsOnDiskAfterTheQuit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    prepare_environment();  // one data folder for both runs, made and removed here
    const std::filesystem::path file =
        std::filesystem::path(qEnvironmentVariable("TQ_TEST_DATA_ROOT").toStdString()) / "data" /
        kQuitTestIdentifier / "settings.json";
    for (Quit quit : {Quit::Tray, Quit::Signal}) {
        SCOPED_TRACE(quit == Quit::Tray ? "the tray's Quit" : "SIGTERM");
        std::filesystem::remove(file);
        EXPECT_EXIT(write_a_setting_then_quit(quit), testing::ExitedWithCode(0),
                    "loaded: 1, holding: 1, refused: 1\n");
        std::ifstream stored(file);
        EXPECT_EQ(nlohmann::json::parse(stored, nullptr, false),
                  (nlohmann::json{{"settings", {{"language", "fr"}}}}));
    }
}

// A development build: the main window loads its page from the development server named in the
// build settings, and that page's commands pass the check that only the program's own pages pass.
[[noreturn]] void run_from_development_server() {
    // The server's port goes into the configuration, so it listens before the host is built.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 8) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::fprintf(stderr, "no loopback listener: %s\n", std::strerror(errno));
        std::_Exit(92);
    }
    Context context = test_context();
    context.windows.resize(1);
    context.build = {"../dist", "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)), true};
    auto app = build_alone(std::move(context));
    LoopbackPage server(listener, "<!doctype html><title>development page</title>");
    PageDriver page(dynamic_cast<QtApp&>(*app), "main");
    page.wait_until_ready();
    std::fprintf(stderr, "loaded %s\n", page.eval("location.href").dump().c_str());
    // Granted to the program's own pages only; answered by the host itself.
    Outcome version = page.await("T.invoke('plugin:app|version')");
    std::fprintf(stderr, "version %s: %s\n", version.ok ? "resolved" : "rejected",
                 (version.ok ? version.value : version.error).dump().c_str());
    app->handle().exit_now(0);
    std::_Exit(99);
}

TEST(DevelopmentBuildTest, TheMainWindowLoadsFromTheDevelopmentServerAndItsPageMayCall) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    prepare_environment();
    EXPECT_EXIT(run_from_development_server(), testing::ExitedWithCode(0),
                "loaded \"http://127\\.0\\.0\\.1:[0-9]+/index\\.html\"\n"
                "version resolved: \"0\\.1\\.92\"\n");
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

// Without a private runtime folder the socket goes to the user's cache folder, or, when that path
// is too long for a socket address, to the temporary folder; two real starts meet there either way.
TEST(SingleInstanceTest, TwoStartsMeetWithoutAPrivateRuntimeFolder) {
    prepare_environment();
    const std::string identifier = "tq.meet-" + std::to_string(::getpid());
    const std::filesystem::path root = qEnvironmentVariable("TQ_TEST_DATA_ROOT").toStdString();
    const std::filesystem::path tmp = root / "meet-tmp";
    std::filesystem::create_directories(tmp);
    struct Case {
        std::string name;
        std::filesystem::path home;
        std::filesystem::path socket;
    };
    const std::filesystem::path short_home = root / "meet-home";
    const std::filesystem::path long_home = root / std::string(100, 'h');
    const std::vector<Case> cases = {
        {"home cache", short_home, short_home / ".cache" / identifier / "instance"},
        {"path too long: temporary folder", long_home,
         tmp / (identifier + "-" + std::to_string(::geteuid())) / (identifier + ".instance")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(c.home);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("XDG_RUNTIME_DIR");
        env.remove("XDG_CACHE_HOME");
        env.insert("HOME", QString::fromStdString(c.home.string()));
        env.insert("TMPDIR", QString::fromStdString(tmp.string()));
        QProcess first;
        first.setProcessEnvironment(env);
        first.start(helper_path(), {QString::fromStdString(identifier), "--wait"});
        ASSERT_TRUE(first.waitForReadyRead(int(std::chrono::milliseconds(kPatience).count()))) << first.readAllStandardError().toStdString();
        EXPECT_EQ(first.readLine().toStdString(), "first instance\n");
        struct stat info {};
        EXPECT_EQ(::lstat(c.socket.c_str(), &info), 0) << c.socket;
        EXPECT_TRUE(S_ISSOCK(info.st_mode));

        QProcess second;
        second.setProcessEnvironment(env);
        second.start(helper_path(), {QString::fromStdString(identifier), "from-the-second"});
        ASSERT_TRUE(second.waitForFinished(int(std::chrono::milliseconds(kPatience).count())));
        EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
        EXPECT_EQ(second.readAllStandardOutput().toStdString(), "") << "it never became a first instance";

        ASSERT_TRUE(first.waitForFinished(int(std::chrono::milliseconds(kPatience).count())));
        EXPECT_EQ(first.exitCode(), 4) << first.readAllStandardError().toStdString();
        EXPECT_EQ(first.readAllStandardOutput().toStdString(),
                  "second start:\n" + helper_path().toStdString() + "\n" + identifier + "\nfrom-the-second\n");
    }
}

TEST(SingleInstanceTest, AStaleSocketDoesNotStopTheFirstStart) {
    prepare_environment();
    const std::string identifier = "test.tallowquill.stale-" + std::to_string(::getpid());
    // A socket file nobody listens on, as a crashed run leaves it.
    auto name = instance_socket_name(identifier);
    ASSERT_TRUE(name.has_value()) << name.error();
    const std::string& path = *name;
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

// Another user's process: root takes the uid of "nobody" (without root the tests are skipped).
std::optional<uid_t> nobody_uid() {
    if (::geteuid() != 0) return std::nullopt;
    const passwd* nobody = ::getpwnam("nobody");
    return nobody != nullptr ? std::optional<uid_t>(nobody->pw_uid) : std::nullopt;
}

sockaddr_un unix_address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

TEST(SingleInstanceTest, TheRunningInstanceIgnoresAnotherUsersProcess) {
    auto nobody = nobody_uid();
    if (!nobody) GTEST_SKIP() << "needs root and a user \"nobody\"";
    QtApp& app = shared_app();
    second_starts().clear();
    auto name = instance_socket_name(app.context().identifier);
    ASSERT_TRUE(name.has_value()) << name.error();
    // The folder keeps other users out; opened here, the check on the connection must still hold.
    const std::filesystem::path folder = std::filesystem::path(*name).parent_path();
    ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);
    ASSERT_EQ(::chmod(name->c_str(), 0777), 0);
    const sockaddr_un address = unix_address(*name);
    pid_t child = ::fork();
    if (child == 0) {
        // Only system calls from here: the parent has threads.
        ::alarm(20);
        if (::syscall(SYS_setresuid, *nobody, *nobody, *nobody) != 0) ::_exit(2);
        int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
        const char message[] = "{\"args\":[\"intruder\"],\"cwd\":\"/\"}\n";
        (void)::write(socket, message, sizeof message - 1);
        char answer[8];
        ::_exit(::read(socket, answer, sizeof answer) > 0 ? 4 : 0);  // the instance answers "ok\n"
    }
    int status = -1;
    app.run_until([&] { return ::waitpid(child, &status, WNOHANG) == child; }, kPatience);
    app.run_until([] { return !second_starts().empty(); }, std::chrono::milliseconds(200));
    ::chmod(folder.c_str(), 0700);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_TRUE(second_starts().empty()) << "handed on: " << second_starts().front().args.front();
}

TEST(SingleInstanceTest, ASecondStartHandsNothingToAnotherUsersSocket) {
    auto nobody = nobody_uid();
    if (!nobody) GTEST_SKIP() << "needs root and a user \"nobody\"";
    prepare_environment();
    const std::string identifier = "test.tallowquill.foreign-" + std::to_string(::getpid());
    auto name = instance_socket_name(identifier);
    ASSERT_TRUE(name.has_value()) << name.error();
    // The socket's file is made here; the listening process runs as the other user.
    const sockaddr_un address = unix_address(*name);
    int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    int seen[2];
    ASSERT_EQ(::pipe(seen), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::alarm(30);
        if (::syscall(SYS_setresuid, *nobody, *nobody, *nobody) != 0) ::_exit(2);
        if (::listen(server, 4) != 0) ::_exit(3);
        ::write(seen[1], "L", 1);
        for (;;) {  // per connection: "D" when it carried data, "-" when it closed unused
            int connection = ::accept(server, nullptr, nullptr);
            char byte;
            (void)::write(seen[1], ::read(connection, &byte, 1) > 0 ? "D" : "-", 1);
            ::close(connection);
        }
    }
    ::close(server);
    ::close(seen[1]);
    char ready = 0;
    ASSERT_EQ(::read(seen[0], &ready, 1), 1);

    FILE* start = ::popen((helper_path().toStdString() + " " + identifier).c_str(), "r");
    ASSERT_NE(start, nullptr);
    char output[64] = {};
    std::size_t length = std::fread(output, 1, sizeof output - 1, start);
    int status = ::pclose(start);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    std::string connections;
    char byte;
    while (::read(seen[0], &byte, 1) == 1) connections += byte;
    ::close(seen[0]);
    ::unlink(name->c_str());
    EXPECT_EQ(std::string(output, length), "first instance\n") << "the start stays the first";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    EXPECT_THAT(connections, testing::MatchesRegex("-+"))
        << "it connected, saw the stranger and sent nothing";
}

}  // namespace
}  // namespace tq::host::test
