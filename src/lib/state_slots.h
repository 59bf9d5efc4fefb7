#pragma once
// The bearer-token, last-error and session-metrics slots of AppState and the operations on them.
//
// Each operation takes one slot lock for its one step and never interprets what it stores. They run
// on the command thread (resolve_auth_token inside the recording commands) but are safe on any
// thread. Errors are the page's texts, passed on unchanged; the token never appears in any of them.

#include <expected>
#include <optional>
#include <string>

#include "lib/app_state.h"
#include "lib/session_metrics.h"

namespace tq {

inline constexpr const char* kNotAuthenticated =
    "Not authenticated \u2014 sign in to use cloud transcription";

// Caches the token, or clears the cache when the token is absent or blank. A token that is kept is
// kept exactly as given, surrounding white space included. Error: kPoisonedLock (cache untouched).
[[nodiscard]] std::expected<void, std::string> set_auth_token(AppState& state,
                                                              const std::optional<std::string>& token);

// The bearer token for a cloud request: the one passed with the call when it is not blank (which then
// also replaces the cached one), otherwise the cached one. A poisoned cache counts as empty and is
// left alone. Error: kNotAuthenticated when neither holds a token that is not blank.
[[nodiscard]] std::expected<std::string, std::string> resolve_auth_token(
    AppState& state, const std::optional<std::string>& auth_token_param);

// Stores the page's last error text as given: absent clears it, blank texts are kept as they are.
// Error: kPoisonedLock (slot untouched).
[[nodiscard]] std::expected<void, std::string> set_last_error(AppState& state,
                                                              std::optional<std::string> message);

// Replaces the stored metrics. Best effort: with a poisoned slot the new value is dropped silently.
void set_last_session_metrics(AppState& state, SessionMetrics metrics);

// The stored metrics, or nullopt before the first report. Error: kPoisonedLock.
[[nodiscard]] std::expected<std::optional<SessionMetrics>, std::string> get_last_session_metrics(
    AppState& state);

}  // namespace tq
