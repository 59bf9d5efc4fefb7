/*
 * Starts the program in a fixed order: web-view environment variables, the host's plug-ins, the
 * shared AppState holding a new recorder, the command handlers, then the packaged context built on
 * a thread with a larger stack, and finally the host's event loop. Failures go through fatal,
 * which prints and aborts. The one exception is a failed context build, which exits with code 101.
 * The context must exist before builder.build, which takes it by move.
 */
#include "app/run_app.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio/audio_recorder.h"
#include "common/utf8.h"
#include "host/asset_table.h"
#include "host/plugins.h"
#include "lib/app_context.h"
#include "lib/app_state.h"
#include "lib/dispatcher.h"
#include "lib/shell.h"

namespace tq {
namespace {

// 8 * 1024 * 1024 = 8388608 bytes for the context-building thread, passed to
// pthread_attr_setstacksize.
constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;

// Flushes before abort because abort ends the process without the normal exit path, which could
// leave the message unwritten.
[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

// Overwrites any existing value and reports success as a bool on both the Windows and POSIX
// branches.
bool set_env(const char* name, const std::string& value) {
#ifdef _WIN32
    return _putenv_s(name, value.c_str()) == 0;
#else
    return ::setenv(name, value.c_str(), 1) == 0;
#endif
}

// Shared between build_context_on_thread and its thread. build points at the caller's function,
// which stays alive because the caller joins before returning. context is filled on success, error
// on an exception.
struct ThreadResult {
    const std::function<host::Context()>* build;
    std::optional<host::Context> context;
    std::string error;
};

// Catches every exception so that none leaves the C thread entry point; a failure is left as an
// empty context plus error text.
void* config_thread_main(void* arg) {
    auto* result = static_cast<ThreadResult*>(arg);
    try {
        result->context = (*result->build)();
    } catch (const std::exception& e) {
        result->error = e.what();
    } catch (...) {
        result->error = "unknown failure";
    }
    return nullptr;
}

}  // namespace

// Only a failure to set a variable returns false. A missing or non-UTF-8 APPDATA skips the data
// folder and still succeeds. A folder that could not be created is ignored, and the variable is
// set anyway.
bool prepare_webview_environment() {
    if (!set_env("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--disable-gpu")) return false;
    const char* appdata = std::getenv("APPDATA");
    if (appdata == nullptr || !is_valid_utf8(appdata)) return true;
    std::filesystem::path folder = std::filesystem::path(appdata) / "com.pell.tallowquill" / "WebView2";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return set_env("WEBVIEW2_USER_DATA_FOLDER", folder.string());
}

// Each plugin call returns the builder, so the chain registers the plug-ins in the order written.
void register_plugins(host::Builder& builder) {
    builder.plugin(host::single_instance_plugin(on_second_instance))
        .plugin(host::global_shortcut_plugin())
        .plugin(host::store_plugin())
        .plugin(host::autostart_plugin({}))
        .plugin(host::updater_plugin())
        .plugin(host::notification_plugin())
        .plugin(host::opener_plugin(true));
}

host::Context build_context_on_thread(const std::function<host::Context()>& build) {
    ThreadResult result{&build, std::nullopt, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kConfigThreadStack);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, config_thread_main, &result);
    pthread_attr_destroy(&attr);
    if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    // The join comes before reading result, so the context and error are only read after the
    // thread has finished writing them.
    pthread_join(thread, nullptr);
    // An empty context means build threw, and error holds its text.
    if (!result.context) {
        std::fprintf(stderr, "building the packaged application context failed: %s\n", result.error.c_str());
        std::fflush(stderr);
        std::exit(101);
    }
    return std::move(*result.context);
}

void run_app(int& argc, char** argv) {
    if (!prepare_webview_environment()) fatal("failed to set the web view's environment variables");

    host::Builder builder(argc, argv);
    register_plugins(builder);
    // The shared state owns a recorder built with all real dependencies.
    builder.manage(std::make_shared<AppState>(audio::create_recorder()));
    builder.setup(setup_app).invoke_handler(dispatch_command);

    host::Context context =
        build_context_on_thread([] { return app_context_thread(host::embedded_assets()); });

    auto app = builder.build(std::move(context));
    if (!app) fatal("error while building the application: " + app.error());
    (*app)->run(on_run_event);
    std::abort();  // not reached: run() ends the process (the compiler cannot tell through the interface)
}

}  // namespace tq
