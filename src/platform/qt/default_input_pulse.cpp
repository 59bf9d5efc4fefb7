/*
 * Asks the PulseAudio server for the name of its default source, using a private main loop polled
 * right here, so no extra thread or Qt event loop is needed. The connection is driven until the
 * context is ready, then a server-info request is driven until it completes. Any failure, refusal
 * or timeout yields nothing.
 */
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>

#include <chrono>
#include <memory>

#include "platform/qt/default_input.h"

namespace tq::platform::qt {
namespace {

using Clock = std::chrono::steady_clock;
// One deadline covers both the connection and the query. It is checked only before each poll, so
// the wait can run up to one poll past it.
constexpr auto kAnswerLimit = std::chrono::seconds(2);
constexpr int kPollMicroseconds = 100'000;

struct MainloopFree {
    void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
};
struct ContextRelease {
    void operator()(pa_context* context) const {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};
struct OperationUnref {
    void operator()(pa_operation* operation) const { pa_operation_unref(operation); }
};

// One round of the loop, waiting at most 100 ms; false when the loop failed or time is up.
bool iterate(pa_mainloop* loop, Clock::time_point deadline) {
    if (Clock::now() >= deadline) return false;
    if (pa_mainloop_prepare(loop, kPollMicroseconds) < 0) return false;
    if (pa_mainloop_poll(loop) < 0) return false;
    return pa_mainloop_dispatch(loop) >= 0;
}

}  // namespace

std::optional<std::string> system_default_input_id() {
    std::unique_ptr<pa_mainloop, MainloopFree> loop(pa_mainloop_new());
    if (!loop) return std::nullopt;
    // Declared after the loop, so the context is disconnected and released before the loop it uses
    // is freed.
    std::unique_ptr<pa_context, ContextRelease> context(
        pa_context_new(pa_mainloop_get_api(loop.get()), "tallowquill-default-source"));
    if (!context) return std::nullopt;
    // With autospawn off, a missing server means a failure here or later; no server is started.
    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return std::nullopt;

    const auto deadline = Clock::now() + kAnswerLimit;
    for (;;) {
        pa_context_state_t state = pa_context_get_state(context.get());
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state)) return std::nullopt;
        if (!iterate(loop.get(), deadline)) return std::nullopt;
    }

    std::optional<std::string> name;
    auto on_info = [](pa_context*, const pa_server_info* info, void* out) {
        // A server with no default source, or an empty name, leaves name empty, so the caller
        // falls back to Qt's default.
        if (info != nullptr && info->default_source_name != nullptr && info->default_source_name[0] != '\0') {
            *static_cast<std::optional<std::string>*>(out) = std::string(info->default_source_name);
        }
    };
    std::unique_ptr<pa_operation, OperationUnref> operation(
        pa_context_get_server_info(context.get(), on_info, &name));
    if (!operation) return std::nullopt;
    while (pa_operation_get_state(operation.get()) == PA_OPERATION_RUNNING) {
        if (!iterate(loop.get(), deadline)) return std::nullopt;
    }
    return name;
}

}  // namespace tq::platform::qt
