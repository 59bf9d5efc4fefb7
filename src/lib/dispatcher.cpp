/*
 * Turns each native command call from the page into a typed C++ call and answers it exactly once.
 * kCommands pairs every command name with a body, and its order must match kCommandDecls because
 * one index serves both tables. dispatch_command finds that index, extract_args converts the
 * page's values to ArgValue alternatives, and bound passes them together with the host's AppHandle
 * and AppState to the body in declared order. run turns argument errors, body errors and
 * exceptions into rejections, and answer resolves or rejects the call. download_model is the only
 * command taken off the command thread: it runs as a pool task that owns the moved call.
 */
#include "lib/dispatcher.h"

#include <array>
#include <cstddef>
#include <exception>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/app_handle.h"
#include "lib/app_state.h"
#include "lib/audio_commands.h"
#include "lib/command_args.h"
#include "lib/dictation.h"
#include "lib/json_forms.h"
#include "lib/local_commands.h"
#include "lib/native_indicator.h"
#include "lib/shell.h"
#include "lib/state_slots.h"
#include "lib/text_insertion.h"
#include "local_whisper/model_download.h"
#include "local_whisper/model_file.h"

namespace tq {

namespace {

// A body's answer: the result as JSON text, or the error text for the page.
using Reply = std::expected<std::string, std::string>;
using Body = Reply (*)(host::Invoke& call, std::vector<ArgValue>& values);

// JSON text for null: commands that have no result resolve with it, and getters use it for an
// absent value.
constexpr const char* kNullResult = "null";

// --- binding extracted values to a typed body --------------------------------------------------------

template <ArgKind K>
struct ArgType;
// Maps each extracted argument kind to its ArgValue alternative. App and State have no entry
// because bound injects them instead of reading them from the call.
template <>
struct ArgType<ArgKind::Text> {
    using type = std::string;
};
template <>
struct ArgType<ArgKind::OptionalText> {
    using type = std::optional<std::string>;
};
template <>
struct ArgType<ArgKind::Bool> {
    using type = bool;
};
template <>
struct ArgType<ArgKind::OptionalBool> {
    using type = std::optional<bool>;
};
template <>
struct ArgType<ArgKind::OptionalTexts> {
    using type = std::optional<std::vector<std::string>>;
};
template <>
struct ArgType<ArgKind::Bytes> {
    using type = std::vector<std::uint8_t>;
};
template <>
struct ArgType<ArgKind::Metrics> {
    using type = SessionMetrics;
};
template <>
struct ArgType<ArgKind::Channel> {
    using type = std::shared_ptr<host::Channel>;
};

// Is evaluated at compile time inside if constexpr, so a command whose declaration has no App or
// State compiles without the handle and state checks.
template <std::size_t N>
constexpr bool declares(const ArgDecl (&args)[N], ArgKind kind) {
    for (const ArgDecl& arg : args) {
        if (arg.kind == kind) return true;
    }
    return false;
}

// Raw pointers that are valid only during one bound call; the AppState behind state is kept alive
// by the shared_ptr that bound holds.
struct Injected {
    host::AppHandle* app = nullptr;
    AppState* state = nullptr;
};

// The parentheses make decltype(auto) deduce a reference, so the body gets the host's own
// AppHandle and AppState and not copies.
template <const auto& Args, std::size_t I>
decltype(auto) arg_at(const Injected& injected, std::vector<ArgValue>& values) {
    constexpr ArgKind kind = Args[I].kind;
    if constexpr (kind == ArgKind::App) {
        return (*injected.app);
    } else if constexpr (kind == ArgKind::State) {
        return (*injected.state);
    } else {
        // Moves the value out of values, which is harmless because each index is read once. If the
        // alternative did not match, std::get would throw std::bad_variant_access and run would
        // turn that into a rejection.
        return std::move(std::get<typename ArgType<kind>::type>(values[I]));
    }
}

// Calls Fn with the command's arguments in declared order: App and State come from the host, the
// others from the extracted values (whose alternatives match the declaration by construction).
template <const auto& Args, auto Fn>
Reply bound(host::Invoke& call, std::vector<ArgValue>& values) {
    // The app pointer is taken even when unused; the null check below runs only for commands that
    // inject App or State.
    Injected injected{call.app, nullptr};
    // Holds a reference to the state for the whole body, so the raw pointer in injected stays
    // valid.
    std::shared_ptr<AppState> state;
    if constexpr (declares(Args, ArgKind::App) || declares(Args, ArgKind::State)) {
        if (call.app == nullptr) return std::unexpected("the application handle is not available");
    }
    if constexpr (declares(Args, ArgKind::State)) {
        state = call.app->state<AppState>();
        if (state == nullptr) return std::unexpected("the application state is not available");
        injected.state = state.get();
    }
    // Expands the index pack so Fn gets one argument per declared entry, in order. For example,
    // kAppAndState gives I = 0, 1, which calls cancel_recording_command(app, state); the parameter
    // order of each body must therefore match its declaration.
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return Fn(arg_at<Args, I>(injected, values)...);
    }
    (std::make_index_sequence<std::size(Args)>{});
}

// --- bodies ------------------------------------------------------------------------------------------

Reply set_tray_icon_command(AppState& state, bool recording) {
    // Each setter body follows this pattern: its error text becomes the rejection as it is, and
    // success resolves with null.
    if (auto done = set_tray_icon(state, recording); !done) return std::unexpected(std::move(done.error()));
    return kNullResult;
}

Reply set_last_error_command(AppState& state, std::optional<std::string> message) {
    if (auto done = set_last_error(state, std::move(message)); !done)
        return std::unexpected(std::move(done.error()));
    return kNullResult;
}

Reply set_auth_token_command(AppState& state, std::optional<std::string> token) {
    if (auto done = set_auth_token(state, token); !done) return std::unexpected(std::move(done.error()));
    return kNullResult;
}

Reply set_last_session_metrics_command(AppState& state, SessionMetrics metrics) {
    // set_last_session_metrics reports no failure, so this command always resolves with null.
    set_last_session_metrics(state, std::move(metrics));
    return kNullResult;
}

Reply set_indicator_status_command(host::AppHandle& app, std::string status) {
    if (auto done = apply_indicator_status(app, status); !done) return std::unexpected(std::move(done.error()));
    return kNullResult;
}

// State is the middle parameter because kPasteText declares it there; moving it would misbind the
// arguments.
Reply paste_text_command(std::string text, AppState& state, std::optional<std::string> insert_mode) {
    if (auto done = paste_text(state, text, insert_mode); !done) return std::unexpected(std::move(done.error()));
    return kNullResult;
}

// Only an exception can fail this body; run catches it.
Reply get_focused_app_command(AppState& state) { return dump_json(json_form(get_focused_app(state))); }

Reply get_model_status_command(host::AppHandle& app) {
    auto status = local_whisper::local_model_status(app);
    if (!status) return std::unexpected(std::move(status.error()));
    return dump_json(json_form(*status));
}

// Runs on a worker task. The model path needs the application handle, which the page does not pass.
Reply download_model_command(host::Invoke& call, std::vector<ArgValue>& values) {
    if (call.app == nullptr) return std::unexpected("the application handle is not available");
    auto state = call.app->state<AppState>();
    if (state == nullptr) return std::unexpected("the application state is not available");
    // Relies on the second declared argument of download_model being the Channel. The lambda's
    // reference to it stays valid because values outlives the whole download_model call.
    const auto& channel = std::get<std::shared_ptr<host::Channel>>(values[1]);
    auto progress = [&channel](std::uint8_t percent) {
        try {
            channel->send(std::to_string(percent));
        } catch (...) {
            // A page that can no longer hear progress still gets its model.
        }
    };
    // The download uses the state's local_context, which is shared with the other local-model
    // commands.
    if (auto done = local_whisper::download_model(*call.app, state->local_context, progress); !done)
        return std::unexpected(std::move(done.error()));
    return kNullResult;
}

Reply get_last_session_metrics_command(AppState& state) {
    auto metrics = get_last_session_metrics(state);
    if (!metrics) return std::unexpected(std::move(metrics.error()));
    // A state with no metrics yet resolves with null, not a rejection.
    if (!*metrics) return kNullResult;
    return dump_json(json_form(**metrics));
}

// The dictation's outside operations: those the host manages, when it does (tests against loopback
// stand-ins), otherwise the real ones.
DictationServices dictation_services(host::AppHandle& app) {
    // Returns a copy each time, so a command keeps using the set it started with even if the
    // managed one is replaced during the call.
    if (auto managed = app.state<DictationServices>()) return *managed;
    return default_dictation_services();
}

Reply start_recording_command(host::AppHandle& app, AppState& state, std::optional<std::string> language,
                              std::optional<bool> speed_mode_enabled,
                              std::optional<std::string> transcription_mode,
                              std::optional<std::string> transcription_engine,
                              std::optional<std::string> streaming_provider,
                              std::optional<std::vector<std::string>> custom_vocabulary,
                              std::optional<std::string> auth_token_param) {
    // Positional aggregate initialisation: the order must follow the field order of DictationArgs,
    // not the command's argument order.
    const DictationArgs args{std::move(language),           speed_mode_enabled,
                             std::move(transcription_mode), std::move(transcription_engine),
                             std::move(streaming_provider), std::move(custom_vocabulary),
                             std::move(auth_token_param)};
    if (auto started = start_recording(app, state, args, dictation_services(app)); !started) {
        return std::unexpected(std::move(started.error()));
    }
    return kNullResult;
}

Reply stop_recording_command(host::AppHandle& app, AppState& state, std::optional<std::string> language,
                             std::optional<bool> speed_mode_enabled,
                             std::optional<std::string> transcription_mode,
                             std::optional<std::string> transcription_engine,
                             std::optional<std::vector<std::string>> custom_vocabulary,
                             std::optional<std::string> auth_token_param) {
    // stop_recording receives no streaming provider, so its slot is nullopt.
    const DictationArgs args{std::move(language),
                             speed_mode_enabled,
                             std::move(transcription_mode),
                             std::move(transcription_engine),
                             std::nullopt,
                             std::move(custom_vocabulary),
                             std::move(auth_token_param)};
    auto result = stop_recording(app, state, args, dictation_services(app));
    if (!result) return std::unexpected(std::move(result.error()));
    return dump_json(json_form(*result));
}

Reply cancel_recording_command(host::AppHandle& app, AppState& state) {
    if (auto cancelled = cancel_recording(app, state, dictation_services(app)); !cancelled) {
        return std::unexpected(std::move(cancelled.error()));
    }
    return kNullResult;
}

Reply get_last_transcription_command(AppState& state) {
    auto text = get_last_transcription(state);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) return kNullResult;
    // Serialises the text as a JSON string, so quotes and control characters are escaped: the text
    // hi "x" is sent as "hi \"x\"".
    return dump_json(nlohmann::ordered_json(**text));
}

// --- the table ---------------------------------------------------------------------------------------

struct Command {
    // Must equal the command name the page sends; dispatch_command compares the two exactly.
    std::string_view name;
    Body body;
    bool on_worker = false;  // runs as a task on the host's worker pool, not on the command thread
};

// Same order as kCommandDecls.
constexpr std::array<Command, 21> kCommands = {{
    {"paste_text", bound<args::kPasteText, paste_text_command>},
    {"set_tray_icon", bound<args::kSetTrayIcon, set_tray_icon_command>},
    {"stop_recording", bound<args::kStopRecording, stop_recording_command>},
    {"set_last_error", bound<args::kSetLastError, set_last_error_command>},
    {"set_auth_token", bound<args::kSetAuthToken, set_auth_token_command>},
    {"download_model", download_model_command, true},
    {"start_recording", bound<args::kStartRecording, start_recording_command>},
    {"get_focused_app", bound<args::kStateOnly, get_focused_app_command>},
    {"cancel_recording", bound<args::kAppAndState, cancel_recording_command>},
    {"set_audio_device", bound<args::kSetAudioDevice, set_audio_device_command>},
    {"transcribe_local", bound<args::kTranscribeLocal, transcribe_local_command>},
    {"warm_local_model", bound<args::kAppOnly, warm_local_model_command>},
    {"get_model_status", bound<args::kAppOnly, get_model_status_command>},
    {"get_audio_devices",
     [](host::Invoke& call, std::vector<ArgValue>&) -> Reply { return get_audio_devices_command(call.app); }},
    {"save_last_recording", bound<args::kStateOnly, save_last_recording_command>},
    {"get_health_snapshot", bound<args::kStateOnly, get_health_snapshot_command>},
    {"set_indicator_status", bound<args::kSetIndicatorStatus, set_indicator_status_command>},
    {"get_audio_format_info", bound<args::kStateOnly, get_audio_format_info_command>},
    {"get_last_transcription", bound<args::kStateOnly, get_last_transcription_command>},
    {"set_last_session_metrics", bound<args::kSetLastSessionMetrics, set_last_session_metrics_command>},
    {"get_last_session_metrics", bound<args::kStateOnly, get_last_session_metrics_command>},
}};

// run uses one index into both kCommands and kCommandDecls, so a name mismatch at any position
// would extract one command's arguments for another command's body. This check stops that at
// compile time.
constexpr bool table_matches_decls() {
    for (std::size_t i = 0; i < kCommands.size(); ++i) {
        if (kCommands[i].name != kCommandDecls[i].name) return false;
    }
    return true;
}
static_assert(table_matches_decls(), "kCommands must list the commands of kCommandDecls in the same order");

// --- running and answering ---------------------------------------------------------------------------

Reply run(host::Invoke& call, std::size_t index) {
    try {
        // Failures in argument extraction (a missing or wrongly typed argument) reach the page as
        // the extractor's text, without running the body.
        auto values = extract_args(call, kCommandDecls[index]);
        if (!values) return std::unexpected(std::move(values.error()));
        return kCommands[index].body(call, *values);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    } catch (...) {
        // Exceptions that are not std::exception carry no text, so the command name gives the page
        // something to show.
        return std::unexpected(call.command + " failed with an unknown error");
    }
}

void answer(host::Invoke& call, const Reply& reply) {
    // A call without a resolver expects no answer; it still counts as handled.
    if (call.resolver == nullptr) return;
    try {
        // A resolver that throws is ignored, so a broken page cannot take down the command thread
        // or a worker task.
        if (reply) {
            call.resolver->resolve(*reply);
        } else {
            call.resolver->reject(reply.error());
        }
    } catch (...) {
        // The page can no longer be told anything; the caller's thread must live on regardless.
    }
}

}  // namespace

bool dispatch_command(host::Invoke& invoke) {
    std::size_t index = 0;
    while (index < kCommands.size() && kCommands[index].name != invoke.command) ++index;
    // An unknown name is left unanswered so that another handler can take the call.
    if (index == kCommands.size()) return false;

    // Every command except download_model runs here, one at a time on the calling thread, and is
    // answered before return.
    if (!kCommands[index].on_worker) {
        answer(invoke, run(invoke, index));
        return true;
    }
    // Checked before spawning because the pool is reached through this handle.
    if (invoke.app == nullptr) {
        answer(invoke, std::unexpected("the application handle is not available"));
        return true;
    }
    // The task takes the call over whole: copying the page's arguments would cost a recursion as deep
    // as their nesting. Should the pool refuse the task, the call is answered here instead.
    host::AppHandle* app = invoke.app;
    // Copies only what answer needs, before the move. If spawn throws, the closure that owns the
    // call is destroyed, and only this copy can still reject the call.
    host::Invoke fallback;
    fallback.command = invoke.command;
    fallback.resolver = invoke.resolver;
    try {
        // mutable because run and answer take the owned call by non-const reference.
        app->spawn([call = std::move(invoke), index]() mutable { answer(call, run(call, index)); });
    } catch (const std::exception& e) {
        answer(fallback, std::unexpected(std::string(e.what())));
    } catch (...) {
        answer(fallback, std::unexpected(fallback.command + " could not be started"));
    }
    return true;
}

}  // namespace tq
