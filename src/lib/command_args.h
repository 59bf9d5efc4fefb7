#pragma once
// The native commands' argument lists and the readers that take each argument out of a page call.
//
// Pure: no Qt, no I/O, no shared state; any thread. A page sends one JSON object whose keys are the
// argument names; each reader looks its key up, checks the value's type and answers either the
// value or the host's invalid-arguments text (which names the command and the key and says why).
// Nothing here throws on page input, whatever its shape.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/invoke.h"
#include "lib/session_metrics.h"

namespace tq {

enum class ArgKind {
    App,    // the application handle, supplied by the host (no key)
    State,  // the managed AppState, supplied by the host (no key)
    Text,
    OptionalText,
    Bool,
    OptionalBool,
    OptionalTexts,
    Bytes,
    Metrics,
    Channel,
};

struct ArgDecl {
    ArgKind kind;
    std::string_view key;  // camelCase key in the call's argument object; empty for App and State
};

struct CommandDecl {
    std::string_view name;
    std::span<const ArgDecl> args;  // in extraction order
};

// The arguments of every native command, in the order they are taken out of a call.
namespace args {
inline constexpr ArgDecl kPasteText[] = {
    {ArgKind::Text, "text"}, {ArgKind::State, ""}, {ArgKind::OptionalText, "insertMode"}};
inline constexpr ArgDecl kSetTrayIcon[] = {{ArgKind::State, ""}, {ArgKind::Bool, "recording"}};
inline constexpr ArgDecl kStopRecording[] = {{ArgKind::App, ""},
                                             {ArgKind::State, ""},
                                             {ArgKind::OptionalText, "language"},
                                             {ArgKind::OptionalBool, "speedModeEnabled"},
                                             {ArgKind::OptionalText, "transcriptionMode"},
                                             {ArgKind::OptionalText, "transcriptionEngine"},
                                             {ArgKind::OptionalTexts, "customVocabulary"},
                                             {ArgKind::OptionalText, "authTokenParam"}};
inline constexpr ArgDecl kSetLastError[] = {{ArgKind::State, ""}, {ArgKind::OptionalText, "message"}};
inline constexpr ArgDecl kSetAuthToken[] = {{ArgKind::State, ""}, {ArgKind::OptionalText, "token"}};
inline constexpr ArgDecl kDownloadModel[] = {{ArgKind::State, ""}, {ArgKind::Channel, "onProgress"}};
inline constexpr ArgDecl kStartRecording[] = {{ArgKind::App, ""},
                                              {ArgKind::State, ""},
                                              {ArgKind::OptionalText, "language"},
                                              {ArgKind::OptionalBool, "speedModeEnabled"},
                                              {ArgKind::OptionalText, "transcriptionMode"},
                                              {ArgKind::OptionalText, "transcriptionEngine"},
                                              {ArgKind::OptionalText, "streamingProvider"},
                                              {ArgKind::OptionalTexts, "customVocabulary"},
                                              {ArgKind::OptionalText, "authTokenParam"}};
inline constexpr ArgDecl kStateOnly[] = {{ArgKind::State, ""}};
inline constexpr ArgDecl kAppAndState[] = {{ArgKind::App, ""}, {ArgKind::State, ""}};
inline constexpr ArgDecl kAppOnly[] = {{ArgKind::App, ""}};
inline constexpr ArgDecl kSetAudioDevice[] = {{ArgKind::State, ""}, {ArgKind::OptionalText, "name"}};
inline constexpr ArgDecl kTranscribeLocal[] = {{ArgKind::App, ""},
                                               {ArgKind::State, ""},
                                               {ArgKind::Bytes, "audioBytes"},
                                               {ArgKind::OptionalText, "language"}};
inline constexpr ArgDecl kSetIndicatorStatus[] = {{ArgKind::App, ""}, {ArgKind::Text, "status"}};
inline constexpr ArgDecl kSetLastSessionMetrics[] = {{ArgKind::State, ""}, {ArgKind::Metrics, "metrics"}};
}  // namespace args

inline constexpr std::array<CommandDecl, 21> kCommandDecls = {{
    {"paste_text", args::kPasteText},
    {"set_tray_icon", args::kSetTrayIcon},
    {"stop_recording", args::kStopRecording},
    {"set_last_error", args::kSetLastError},
    {"set_auth_token", args::kSetAuthToken},
    {"download_model", args::kDownloadModel},
    {"start_recording", args::kStartRecording},
    {"get_focused_app", args::kStateOnly},
    {"cancel_recording", args::kAppAndState},
    {"set_audio_device", args::kSetAudioDevice},
    {"transcribe_local", args::kTranscribeLocal},
    {"warm_local_model", args::kAppOnly},
    {"get_model_status", args::kAppOnly},
    {"get_audio_devices", {}},
    {"save_last_recording", args::kStateOnly},
    {"get_health_snapshot", args::kStateOnly},
    {"set_indicator_status", args::kSetIndicatorStatus},
    {"get_audio_format_info", args::kStateOnly},
    {"get_last_transcription", args::kStateOnly},
    {"set_last_session_metrics", args::kSetLastSessionMetrics},
    {"get_last_session_metrics", args::kStateOnly},
}};

// The declaration of the command with exactly this name (case and length must match), or null.
[[nodiscard]] const CommandDecl* find_command_decl(std::string_view name);

// One extracted argument. App and State are left as monostate: the caller supplies them.
using ArgValue = std::variant<std::monostate, std::string, std::optional<std::string>, bool,
                              std::optional<bool>, std::optional<std::vector<std::string>>,
                              std::vector<std::uint8_t>, SessionMetrics, std::shared_ptr<host::Channel>>;

// Takes every argument of the command out of the call, in declared order; the first argument that
// fails rejects the call and later ones are not looked at. Element i of the answer belongs to
// decl.args[i].
[[nodiscard]] std::expected<std::vector<ArgValue>, std::string> extract_args(const host::Invoke& call,
                                                                             const CommandDecl& decl);

// The host's invalid-arguments text.
[[nodiscard]] std::string invalid_args_text(std::string_view command, std::string_view key,
                                            std::string_view reason);

// Single readers. An absent key and a null value count as absent: optional readers answer nullopt,
// required ones reject. A raw byte payload rejects every reader.
[[nodiscard]] std::expected<std::string, std::string> read_text(const host::Invoke& call,
                                                                std::string_view key);
[[nodiscard]] std::expected<std::optional<std::string>, std::string> read_optional_text(
    const host::Invoke& call, std::string_view key);
[[nodiscard]] std::expected<bool, std::string> read_bool(const host::Invoke& call, std::string_view key);
[[nodiscard]] std::expected<std::optional<bool>, std::string> read_optional_bool(const host::Invoke& call,
                                                                                 std::string_view key);
[[nodiscard]] std::expected<std::optional<std::vector<std::string>>, std::string> read_optional_texts(
    const host::Invoke& call, std::string_view key);
// Integers from 0 to 255 only.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> read_bytes(const host::Invoke& call,
                                                                               std::string_view key);
[[nodiscard]] std::expected<SessionMetrics, std::string> read_session_metrics(const host::Invoke& call,
                                                                              std::string_view key);
// The page passes a channel it created as {"__tqChannel": <id>}; unknown ids are rejected.
[[nodiscard]] std::expected<std::shared_ptr<host::Channel>, std::string> read_channel(
    const host::Invoke& call, std::string_view key);

// SessionMetrics from either accepted JSON form: an object with the six keys (format_ms may be
// missing or null), or an array of exactly six elements in field order. The error is the reason
// alone, without the command or key.
[[nodiscard]] std::expected<SessionMetrics, std::string> session_metrics_from_json(
    const nlohmann::json& value);

// The JSON key under which the page passes a channel's id.
inline constexpr std::string_view kChannelKey = "__tqChannel";

}  // namespace tq
