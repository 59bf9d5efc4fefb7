// A start of a program with the single-instance plug-in, for the tests:
// host_second_instance <identifier> [--wait] [args...]. A second start ends inside the plug-in with
// code 0. A first start prints that it is the first; without --wait it then ends with code 3, with
// --wait it waits (at most 30 s) for a second start, prints "second start:" and the arguments it was
// handed, one a line, and ends with code 4.
// The socket goes where the caller's environment puts it: XDG_RUNTIME_DIR is kept as it was given.

#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "host/app_handle.h"
#include "host/builder.h"
#include "host/plugins.h"
#include "host_test_support.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const bool wait = argc > 2 && std::string(argv[2]) == "--wait";
    std::optional<std::string> runtime;
    if (const char* given = std::getenv("XDG_RUNTIME_DIR")) runtime = given;
    tq::host::test::prepare_environment();
    if (runtime)
        ::setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
    tq::host::Context context;
    context.identifier = argv[1];
    tq::host::Builder builder(argc, argv);
    builder.plugin(tq::host::single_instance_plugin(
        [](tq::host::AppHandle& app, std::vector<std::string> args, std::string /*cwd*/) {
            std::printf("second start:\n");
            for (const std::string& arg : args) std::printf("%s\n", arg.c_str());
            std::fflush(stdout);
            app.exit_now(4);
        }));
    auto app = builder.build(std::move(context));
    if (!app) {
        std::fprintf(stderr, "%s\n", app.error().c_str());
        return 1;
    }
    std::printf("first instance\n");
    std::fflush(stdout);
    if (!wait) (*app)->handle().exit_now(3);
    QTimer::singleShot(30000, [&] { (*app)->handle().exit_now(5); });
    (*app)->run({});
}
